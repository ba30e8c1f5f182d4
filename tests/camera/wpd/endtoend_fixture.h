#pragma once
// The rig of the end-to-end runs: the "CAMERA" thread runs the camera
// processor with the portable-device and EOS drivers, the test thread holds
// the "ui" surface; helpers set a value on every camera, fire them and pull
// one camera out in the middle of its download.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "vekt/msg/messagethread.h"
#include "wpd_camera_fixture.h"

namespace wpd_camera_test {

class PtpEndToEnd : public camera_test::CameraThreadTest {
 protected:
  void installDrivers() override {
    wpd::usb_set_enabled(false);
    wpd_register_classes();
    wpd_sim_reset();
    wpd_sim_command_faults_clear();
    vekt::camera_driver_set_enabled(vekt::CAMERA_DRIVER_PortableDevice, true);
    vekt::camera_driver_set_enabled(vekt::CAMERA_DRIVER_CanonEos, true);
    vekt::wpd_driver_install();
    vekt::eos_driver_install();
  }

  void TearDown() override {
    CameraThreadTest::TearDown();
    wpd_sim_reset();
  }

  // Photos named "ORB_<camera>_<sequence>" into the test's folder, the
  // cards keeping their copies.
  void nameIntoFolder() {
    vekt::cameraoptions_t o;
    o.photoFolder = folder.c_str();
    o.filenameExpression = "ORB_[N2]_[S3]";
    o.generateFilename = true;
    o.defaultStorage = "Both";
    ASSERT_TRUE(vekt::SetOptionsRequest(surface).send(o));
    ASSERT_TRUE(waitUntil([this] { return idle(); }));
  }

  // `count` simulated PTP cameras like `desc` (small photos unless it says
  // otherwise), photos named into the folder, found and connected.
  void startPtpRig(int count, wpd_sim_camera_desc_t desc = wpd_sim_camera_desc_t()) {
    if (desc.photo_width == wpd_sim_camera_desc_t().photo_width) {
      desc.photo_width = 160;
      desc.photo_height = 120;
    }
    nameIntoFolder();
    for (int i = 0; i < count; ++i) ASSERT_GT(wpd_sim_camera_add(&desc), 0);
    ASSERT_TRUE(waitUntil([&] { return surface->cameraCount() == (uint64_t)count && idle(); }));
    ASSERT_TRUE(connectAll(count));
  }

  int64_t downloadedEvents() const {
    return std::count(heard.kinds.begin(), heard.kinds.end(), (int32_t)vekt::CAMERA_EVENT_PhotoDownloaded);
  }

  // The surface's index of the camera with this serial, or -1.
  int64_t cameraWithSerial(const std::string& serial) {
    for (uint64_t i = 0; i < surface->cameraCount(); ++i)
      if (serial == surface->cameraAt((int64_t)i)->serialNumber.text) return (int64_t)i;
    return -1;
  }

  // Sets `type` to `name` on every camera and waits until each shows it.
  void setOnAll(vekt::camera_property_t type, const std::string& name) {
    surface->allCameras = true;
    ASSERT_TRUE(vekt::SetPropertyRequest(surface).send(type, name.c_str()));
    ASSERT_TRUE(waitUntil([&] {
      for (uint64_t i = 0; i < surface->cameraCount(); ++i) {
        const vekt::CameraSettings* s = surface->settingsAt((int64_t)i);
        int32_t want = s->findValue(type, vekt::strview_make(name.c_str()));
        if (want < 0 || s->settings[type].valueIndex != want) return false;
      }
      return idle();
    })) << name;
  }

  // An ISO value that each of the cameras offers, other than the first
  // camera's current one; empty when there is none.
  std::string isoOnEveryCamera(int cameras) {
    surface->currentCamera = vekt::camera_key(surface->cameraAt(0));
    const vekt::camerapropertyentry_t* iso = surface->getProperty(vekt::CAMERA_PROPERTY_Iso);
    for (uint64_t v = 0; v < iso->valueNames.count; ++v) {
      if ((int64_t)v == surface->getSetting(vekt::CAMERA_PROPERTY_Iso)->valueIndex) continue;
      bool everywhere = true;
      for (int i = 0; i < cameras; ++i)
        everywhere =
            everywhere && surface->settingsAt(i)->findValue(vekt::CAMERA_PROPERTY_Iso, iso->valueNames.data[v]) >= 0;
      if (everywhere) return iso->valueNames.data[v].text;
    }
    return std::string();
  }

  // With the storage on "Disk", fires every camera while `pulled` (its
  // simulator number) is unplugged in the middle of its download, and waits
  // until the others' photos are in and the pulled one is gone.
  void fireWhilePulling(int pulled, const std::string& serial, int cameras) {
    setOnAll(vekt::CAMERA_PROPERTY_Storage, "Disk");
    wpd_sim_fault(pulled, 0x1009, WPD_SIM_UNPLUG_IN_DATA, 4096, 1);
    int64_t downloadedBefore = downloadedEvents();
    uint64_t photosBefore = surface->photoCount();
    heard.statuses.clear();
    surface->allCameras = true;
    ASSERT_TRUE(vekt::TakePhotoRequest(surface).send(0.0f));
    ASSERT_TRUE(waitUntil([&] {
      return downloadedEvents() == downloadedBefore + cameras - 1 &&
             std::any_of(heard.statuses.begin(), heard.statuses.end(),
                         [](const std::string& s) { return s.rfind("ERROR: Failed to download: ", 0) == 0; }) &&
             surface->cameraCount() == (uint64_t)cameras - 1 && idle();
    })) << log.get();
    EXPECT_EQ(surface->photoCount(), photosBefore + cameras);
    EXPECT_EQ(cameraWithSerial(serial), -1);
  }

  // Plugs the pulled camera in again and waits until it is found and connected.
  void plugBackAndConnect(int pulled, const std::string& serial, int cameras) {
    ASSERT_TRUE(wpd_sim_camera_plug(pulled));
    ASSERT_TRUE(waitUntil([&] { return cameraWithSerial(serial) >= 0 && idle(); })) << log.get();
    EXPECT_EQ(surface->cameraCount(), (uint64_t)cameras);
    surface->allCameras = false;
    surface->currentCamera = vekt::camera_key(surface->cameraAt(cameraWithSerial(serial)));
    ASSERT_TRUE(vekt::ConnectRequest(surface).send());
    ASSERT_TRUE(waitUntil([&] {
      int64_t at = cameraWithSerial(serial);
      return at >= 0 && surface->cameraAt(at)->isConnected && idle();
    }));
  }
};

}  // namespace wpd_camera_test
