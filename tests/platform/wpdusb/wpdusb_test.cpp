// The libusb back end through the real libusb code, on a umockdev bus
// whose one device is answered by a simulated PTP camera: enumeration and
// the names from string descriptors, claiming, a whole session with an
// event, a time-out, and an unplug.

#include <gtest/gtest.h>
#include <umockdev.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/wpd/ptpusb.h"
#include "platform/wpd/usbhost.h"
#include "platform/wpd/wpd.h"
#include "platform/wpd/wpd_sim.h"
#include "platform/wpd/wpd_sim_faults.h"
#include "support/logcapture.h"
#include "support/wait.h"
#include "usbmock.h"
#include "vekt/camera/wpd/wpdtransport.h"
#include "vekt/core/log.h"

namespace {

std::string narrow(const char16_t* w) {
  std::string s;
  for (; w && *w; ++w) s += (char)*w;
  return s;
}

class Events : public com_object<IPortableDeviceEventCallback> {
 public:
  HRESULT OnEvent(IPortableDeviceValues* p) override {
    GUID id{};
    p->GetGuidValue(WPD_EVENT_PARAMETER_EVENT_ID, &id);
    std::lock_guard<std::mutex> g(lock);
    ids.push_back(id);
    wake.notify_all();
    return S_OK;
  }
  bool wait_for(const GUID& id) {
    std::unique_lock<std::mutex> g(lock);
    return wake.wait_for(g, vekt_test::kWaitCeiling, [&] {
      for (const GUID& i : ids)
        if (i == id) return true;
      return false;
    });
  }
  std::mutex lock;
  std::condition_variable wake;
  std::vector<GUID> ids;
};

// One test: the back end is a process-wide singleton and libusb keeps its
// context, so the steps run in order on one bus.
TEST(WpdUsb, CameraOnTheUsbBusThroughLibusb) {
  const char* preload = std::getenv("LD_PRELOAD");
  if (!preload || !std::strstr(preload, "umockdev")) GTEST_SKIP() << "needs umockdev-wrapper";
  vekt_test::LogCapture log;
  ASSERT_TRUE(vekt::log_open());
  vekt::log_set_sink(vekt_test::LogCapture::sink, &log);
  wpd::ptp_set_transfer_timeout_ms(300);  // libusb's own time-outs run in real time
  wpd_register_classes();
  ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));

  wpd_sim_camera_desc_t desc;
  desc.attach = false;  // reached only through the mocked USB device
  desc.serial = "A1B2C3";
  ASSERT_EQ(1, wpd_sim_camera_add(&desc));
  usbmock::bus_t bus;
  usbmock::device_t dev;
  dev.manufacturer = "Tethra";
  dev.product = "Mock Camera";
  dev.serial = "A1B2C3";
  dev.busy_claims = 1;
  ASSERT_TRUE(bus.add(dev, wpd_sim_camera_pipe(1)));

  // Enumeration, matching and the id from the string descriptors.
  IPortableDeviceManager* m = nullptr;
  ASSERT_EQ(S_OK, CoCreateInstance(CLSID_PortableDeviceManager, nullptr, CLSCTX_INPROC_SERVER, IPortableDeviceManager::iid(), (void**)&m));
  DWORD n = 0;
  ASSERT_EQ(S_OK, m->GetDevices(nullptr, &n));
  ASSERT_EQ(1u, n) << log.get();
  LPWSTR id = nullptr;
  ASSERT_EQ(S_OK, m->GetDevices(&id, &n));
  EXPECT_EQ("usb#vid_1209&pid_0001#A1B2C3#{6ac27878-a6fa-4155-ba85-f98f491d4f33}", narrow(id));
  WCHAR name[64];
  DWORD length = 64;
  ASSERT_EQ(S_OK, m->GetDeviceFriendlyName(id, name, &length));
  EXPECT_EQ("Mock Camera", narrow(name));
  char controller[16];
  ASSERT_TRUE(wpd_controller_of(id, controller, sizeof controller));
  EXPECT_STREQ("usb1", controller);

  // Claiming and a whole session: DeviceInfo, a capture with its event, the photo.
  IPortableDevice* d = nullptr;
  ASSERT_EQ(S_OK, CoCreateInstance(CLSID_PortableDevice, nullptr, CLSCTX_INPROC_SERVER, IPortableDevice::iid(), (void**)&d));
  // Held by another program first: a clear error, then it opens once free.
  EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_BUSY), d->Open(id, nullptr));
  EXPECT_TRUE(log.contains("The camera Mock Camera (USB 1209:0001, bus 1 port 1) is in use by another program")) << log.get();
  ASSERT_EQ(S_OK, d->Open(id, nullptr)) << log.get();
  Events* events = new Events;
  LPWSTR cookie = nullptr;
  ASSERT_EQ(S_OK, d->Advise(0, events, nullptr, &cookie));
  vekt::string_t serial;
  vekt::string_init(&serial);
  int32_t mismatches = 0;
  vekt::wpdtransport_t t;
  t.device = d;
  t.pnp_device_id = id;
  t.serial = &serial;
  t.mismatch_reads = &mismatches;
  vekt::mtpbuffer_t buffer;
  EXPECT_EQ(0x2001u, vekt::wpd_mtp_command_read(0, 0x1001, nullptr, 0, &buffer, &t));
  EXPECT_GT(buffer.length, 100u);
  EXPECT_EQ(0x2001u, vekt::wpd_mtp_command(0, 0x100E, nullptr, 0, &t));
  EXPECT_TRUE(events->wait_for(WPD_EVENT_OBJECT_ADDED));
  uint32_t handle = 1;
  EXPECT_EQ(0x2001u, vekt::wpd_mtp_command_read(0, 0x1009, &handle, 1, &buffer, &t));
  ASSERT_GT(buffer.length, 2u);
  EXPECT_EQ(0xFF, buffer.data[0]);
  EXPECT_EQ(0xD8, buffer.data[1]);

  // A time-out ends the call; the next one goes through.
  wpd_sim_fault(1, 0x1009, WPD_SIM_TIMEOUT, 0, 1);
  EXPECT_EQ(0x2002u, vekt::wpd_mtp_command_read(0, 0x1009, &handle, 1, &buffer, &t));
  EXPECT_TRUE(log.contains("timed out after"));
  EXPECT_EQ(0x2001u, vekt::wpd_mtp_command_read(0, 0x1009, &handle, 1, &buffer, &t));

  // Unplugged: the call fails, the device reports its removal and leaves the list.
  bus.unplug();
  wpd_sim_camera_unplug(1);
  EXPECT_EQ(0x2002u, vekt::wpd_mtp_command_read(0, 0x1009, &handle, 1, &buffer, &t));
  EXPECT_TRUE(events->wait_for(WPD_EVENT_DEVICE_REMOVED));
  EXPECT_TRUE(vekt_test::wait_for(
      [&] {
        m->RefreshDeviceList();
        m->GetDevices(nullptr, &n);
        return n == 0;
      },
      [] {}, std::chrono::milliseconds(50)));

  d->Unadvise(cookie);
  CoTaskMemFree(cookie);
  events->Release();
  d->Release();
  m->Release();
  CoTaskMemFree(id);
  vekt::mtpbuffer_free(&buffer);
  vekt::string_free(&serial);
  EXPECT_GT(bus.submitted(), 10);
  wpd::usb_stop();
  CoUninitialize();
  vekt::log_set_sink(nullptr, nullptr);
  vekt::log_close();
}

}  // namespace
