// The whole portable-device camera driver over the real libusb path: the
// camera processor runs on its "CAMERA" thread as the application runs it,
// and its one camera is a simulated PTP camera behind a mocked USB device,
// so detection, the session, the settings, the shot and the download all
// go through libusb's usbdevfs URBs. Runs under umockdev-wrapper, as its
// own CTest entry (the USB back end is one per process).

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "camera/wpd/endtoend_fixture.h"
#include "platform/wpd/ptpusb.h"
#include "platform/wpd/usbhost.h"
#include "usbmock.h"

using namespace vekt;

namespace {

bool under_umockdev() {
  const char* preload = std::getenv("LD_PRELOAD");
  return preload && std::strstr(preload, "umockdev");
}

class WpdUsbDriver : public wpd_camera_test::PtpEndToEnd {
 protected:
  // The camera is on the mocked bus before the camera thread starts, so
  // the first detection finds it through libusb.
  void installDrivers() override {
    PtpEndToEnd::installDrivers();
    if (!under_umockdev()) return;
    wpd::usb_set_enabled(true);
    wpd::ptp_set_transfer_timeout_ms(2000);  // libusb's time-outs run in real time
    wpd_sim_camera_desc_t desc;
    desc.attach = false;  // reached only through the mocked USB device
    desc.serial = "USB0042";
    desc.photo_width = 320;
    desc.photo_height = 240;
    if (wpd_sim_camera_add(&desc) != 1) return;
    wpd::usb_identity_t id;
    if (!wpd_sim_camera_usb_identity(1, &id)) return;
    bus = std::make_unique<usbmock::bus_t>();
    if (!bus->add(usbmock::device_of(id), wpd_sim_camera_pipe(1))) bus.reset();
  }

  void TearDown() override {
    PtpEndToEnd::TearDown();  // the camera thread closes the session while the device is there
    wpd::usb_stop();
    bus.reset();
    wpd::ptp_set_transfer_timeout_ms(0);
  }

  std::unique_ptr<usbmock::bus_t> bus;
};

TEST_F(WpdUsbDriver, ACameraOnUsbIsFoundConnectedSetFiredAndItsPhotoSaved) {
  if (!under_umockdev()) GTEST_SKIP() << "needs umockdev-wrapper";
  ASSERT_TRUE(bus) << "the mocked USB device could not be set up";
  nameIntoFolder();

  // Detected through libusb: the camera of the mocked device, by its serial.
  ASSERT_TRUE(waitUntil([this] { return surface->cameraCount() == 1 && idle(); })) << log.get();
  const camera_t* c = surface->cameraAt(0);
  EXPECT_STREQ("USB0042", c->serialNumber.text);
  EXPECT_TRUE(log.contains("USB camera found: Simulated PTP Camera (USB 1209:0001, bus 1 port 1)")) << log.get();

  ASSERT_TRUE(connectAll(1)) << log.get();
  c = surface->cameraAt(0);
  EXPECT_STREQ("Tethra", c->make.text);
  EXPECT_STREQ("Simulated PTP Camera", c->model.text);

  // The settings as the camera gives them, and one changed on it.
  surface->currentCamera = camera_key(c);
  const camerapropertyentry_t* iso = surface->getProperty(CAMERA_PROPERTY_Iso);
  ASSERT_NE(nullptr, iso);
  ASSERT_EQ(7u, iso->valueNames.count);  // 100 to 6400, as the camera lists them
  EXPECT_STREQ("100", iso->valueNames.data[surface->getSetting(CAMERA_PROPERTY_Iso)->valueIndex].text);
  setOnAll(CAMERA_PROPERTY_Iso, "400");
  uint32_t value = 0;
  ASSERT_TRUE(wpd_sim_camera_property(1, 0x500F, &value));
  EXPECT_EQ(400u, value);

  // Fired: the photo comes over USB into the folder, byte for byte.
  surface->allCameras = true;
  ASSERT_TRUE(TakePhotoRequest(surface).send(0.0f));
  ASSERT_TRUE(waitUntil([this] { return downloadedEvents() == 1 && idle(); })) << log.get();
  ASSERT_EQ(1u, surface->photoCount());
  const photo_t* p = surface->photoAt(0);
  ASSERT_TRUE(p->isDownloaded);
  EXPECT_STREQ("ORB_00_001.JPG", p->computedName.text);
  ASSERT_TRUE(std::filesystem::exists(p->filePath.text));
  char simulated[41];
  ASSERT_TRUE(wpd_sim_camera_file_sha1(1, p->originalName.text, simulated, sizeof simulated));
  EXPECT_EQ(simulated, camera_test::sha1_of_file(p->filePath.text));
  EXPECT_GT(bus->submitted(), 20);  // all of it as URBs
}

}  // namespace
