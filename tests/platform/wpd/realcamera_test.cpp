// A PTP camera on a USB port of this machine, when one is attached: it is
// listed, opens, and gives its DeviceInfo through the pass-through
// commands. Without one (or without access to it) the test is skipped.

#include "platform/wpd/usbhost.h"
#include "vekt/camera/mtp/mtpdeviceinfo.h"
#include "vekt/camera/wpd/wpdtransport.h"
#include "wpd_fixture.h"

using namespace wpd_test;

TEST_F(WpdTest, RealUsbCameraAnswersWhenOneIsAttached) {
  wpd::usb_set_enabled(true);
  Ref<IPortableDeviceManager> m(manager());
  std::vector<std::u16string> ids = device_ids(m.p);
  if (ids.empty()) {
    wpd::usb_stop();
    GTEST_SKIP() << "no USB camera attached";
  }
  Ref<IPortableDevice> d;
  ASSERT_EQ(S_OK, CoCreateInstance(CLSID_PortableDevice, nullptr, CLSCTX_INPROC_SERVER, IPortableDevice::iid(), (void**)d.out()));
  HRESULT hr = d->Open(ids[0].c_str(), nullptr);
  if (hr == E_ACCESSDENIED || hr == HRESULT_FROM_WIN32(ERROR_BUSY)) {
    wpd::usb_stop();
    GTEST_SKIP() << "the camera cannot be opened here: " << log.get();
  }
  ASSERT_EQ(S_OK, hr) << log.get();
  vekt::wpdtransport_t t;
  t.device = d.p;
  vekt::mtpbuffer_t buffer;
  EXPECT_EQ(0x2001u, vekt::wpd_mtp_command_read(0, 0x1001, nullptr, 0, &buffer, &t));
  vekt::mtpdeviceinfo_t info;
  vekt::mtpdeviceinfo_init(&info);
  uint64_t position = 0;
  EXPECT_TRUE(vekt::mtpdeviceinfo_read(&info, &buffer, &position));
  EXPECT_GT(info.model.length, 0u);
  vekt::mtpdeviceinfo_free(&info);
  vekt::mtpbuffer_free(&buffer);
  d->Close();
  wpd::usb_stop();
}
