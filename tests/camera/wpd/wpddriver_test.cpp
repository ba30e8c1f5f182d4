// The portable-device driver with the camera processor: which devices it
// opens, which it leaves to another driver, arrival and removal.

#include <gtest/gtest.h>

#include <string>

#include "wpd_camera_fixture.h"

using namespace vekt;
using namespace wpd_camera_test;

namespace {

class WpdDriverTest : public WpdCameraTest {};

TEST_F(WpdDriverTest, FindsEachCameraOnceAndListsWhatItProbed) {
  log.clear();
  startWpd(2);
  ASSERT_EQ(processor->cameras.count, 2u);
  for (int i = 0; i < 2; ++i) {
    WPDDevice* d = wpd(i);
    ASSERT_NE(d, nullptr);
    EXPECT_TRUE(d->isValid);
    EXPECT_FALSE(d->isConnected);
    EXPECT_TRUE(d->isRegistered());
    EXPECT_STREQ(d->make.text, "Tethra");
    EXPECT_STREQ(d->model.text, "Simulated PTP Camera");
    EXPECT_EQ(std::string(d->serialNumber.text), "SIM00000" + std::to_string(i + 1));
  }
  std::string text = log.get();
  EXPECT_NE(text.find("Number of PTP devices: 2"), std::string::npos);
  EXPECT_NE(text.find("Found 2 new PTP cameras\nTethra, Simulated PTP Camera, Simulated PTP Camera, Newly detected\n"
                      "Tethra, Simulated PTP Camera, Simulated PTP Camera, Newly detected"),
            std::string::npos)
      << text;
  EXPECT_TRUE(heard.heardStatus("2 cameras detected"));

  // A second detection marks both found again and opens nothing new.
  uint32_t sessions = operations(0x1002);
  log.clear();
  ASSERT_TRUE(send(DetectCamerasRequest(requester).serialise()));
  EXPECT_EQ(processor->cameras.count, 2u);
  EXPECT_EQ(operations(0x1002), sessions);
  EXPECT_NE(log.get().find("Found 0 new PTP cameras\nTethra, Simulated PTP Camera, Simulated PTP Camera, Already detected"),
            std::string::npos)
      << log.get();
}

// A body whose manufacturer text holds a surrogate without its other half:
// the name is the rest of the text, none of it swallowed.
TEST_F(WpdDriverTest, AManufacturerWithALoneSurrogateIsListedByTheRestOfItsText) {
  const char16_t units[] = {0xD800, u'H', u'o', u's', u't', 0};
  wpd_sim_camera_desc_t desc;
  desc.manufacturer = "Host";
  desc.usb_manufacturer = "USB Maker";  // the DeviceInfo's name replaces the USB one
  desc.manufacturer_units = units;
  log.clear();
  startWpd(1, desc);
  ASSERT_EQ(processor->cameras.count, 1u);
  EXPECT_STREQ(wpd(0)->make.text, "Host");
  EXPECT_NE(log.get().find("Found 1 new PTP cameras\nHost, Simulated PTP Camera, Simulated PTP Camera, Newly detected"),
            std::string::npos)
      << log.get();
}

TEST_F(WpdDriverTest, NoCamerasEndsThePassAfterTheCount) {
  log.clear();
  startWpd(0);
  EXPECT_EQ(processor->cameras.count, 0u);
  EXPECT_NE(log.get().find("Number of PTP devices: 0"), std::string::npos);
  EXPECT_EQ(log.get().find("new PTP cameras"), std::string::npos);
  EXPECT_TRUE(heard.heardStatus("No cameras detected"));
}

TEST_F(WpdDriverTest, AReleasedDriverDetectsNothing) {
  startWpd(1);
  WPDDriver* driver = wpdDriver();
  ASSERT_NE(driver, nullptr);
  driver->release();
  EXPECT_EQ(driver->deviceManager, nullptr);
  log.clear();
  driver->detect();
  driver->update();
  EXPECT_EQ(log.get().find("Number of PTP devices"), std::string::npos);
  driver->release();  // a second release changes nothing
  ASSERT_TRUE(driver->initialise());
  EXPECT_NE(driver->deviceManager, nullptr);
}

// A Canon body is served by the EOS driver only when that driver's SDK
// lists it; one it does not reach (a real body on USB, where the SDK is a
// stand-in) is served through the portable devices instead of by nobody.
TEST_F(WpdDriverTest, ACanonBodyGoesToTheDriverThatReachesIt) {
  wpd_sim_camera_desc_t canon;
  canon.manufacturer = "Canon Inc.";
  canon.model = "Canon EOS 5D Mark III";
  struct Case {
    bool sdkListsIt;
    const char* status;
  } cases[] = {{false, "Newly detected"}, {true, "Ingored (has native driver support)"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    stopProcessorAndSurface();
    wpd_sim_reset();
    eds_sim_reset();
    if (c.sdkListsIt) {
      eds_sim_camera_desc_t eos;
      eos.description = "Canon EOS 5D Mark III";
      ASSERT_GT(eds_sim_camera_add(&eos), 0);
    }
    log.clear();
    startWpd(1, canon, true);
    ASSERT_EQ(processor->cameras.count, 1u);
    EXPECT_NE(log.get().find(std::string("Canon Inc., Canon EOS 5D Mark III, Canon EOS 5D Mark III, ") + c.status),
              std::string::npos)
        << log.get();
    CameraDevice* d = camera(0);
    EXPECT_STREQ(d->driver->name.text, c.sdkListsIt ? "Canon" : "WPD");
    // Nothing opened the camera through the portable devices when EDSDK has it.
    EXPECT_EQ(operations(0x1002) > 0, !c.sdkListsIt);
  }
}

TEST_F(WpdDriverTest, ArrivalAndRemovalInOneUpdateAnnounceBothAndDetectOnce) {
  startWpd(1);
  WPDDriver* driver = wpdDriver();
  // Both notices reach the driver's manager before it is polled.
  ASSERT_GT(wpd_sim_camera_add(nullptr), 0);
  ASSERT_TRUE(wpd_sim_camera_unplug(1));
  while (platform::pump_one()) {
  }
  heard.statuses.clear();
  processor->detectRequested = false;
  driver->update();
  processThreadMessages();
  ASSERT_EQ(heard.statuses.size(), 2u);
  EXPECT_EQ(heard.statuses[0], "New camera detected...");
  EXPECT_EQ(heard.statuses[1], "WARNING: Camera disconnected...");
  EXPECT_TRUE(processor->detectRequested);
  cycle();
  EXPECT_EQ(heard.countStatus("Detecting cameras..."), 1);
  ASSERT_EQ(processor->cameras.count, 1u);
  EXPECT_STREQ(camera(0)->serialNumber.text, "SIM000002");
}

TEST_F(WpdDriverTest, ACameraWithoutAnIdMatchesNoDevice) {
  startWpd(1);
  WPDDevice* d = wpd(0);
  ASSERT_NE(d, nullptr);
  // As when GetPnPDeviceID failed.
  CoTaskMemFree(d->pnpDeviceId);
  d->pnpDeviceId = nullptr;
  d->link->transport.pnp_device_id = nullptr;
  log.clear();
  ASSERT_TRUE(send(DetectCamerasRequest(requester).serialise()));
  // The device is opened anew, found to be the same camera by its serial,
  // and not listed twice.
  EXPECT_NE(log.get().find("Newly detected"), std::string::npos);
  EXPECT_EQ(processor->cameras.count, 1u);
}

TEST_F(WpdDriverTest, AnUnpluggedCameraIsDroppedAndFoundAgainWhenPluggedBackIn) {
  startWpd(1);
  connectAll();
  std::string serial = camera(0)->serialNumber.text;
  ASSERT_TRUE(wpd_sim_camera_unplug(1));
  ASSERT_TRUE(cycleUntil([this] { return processor->cameras.count == 0; }));
  // Whichever comes first, the removal notice or the device's own event.
  EXPECT_TRUE(heard.heardStatus("WARNING: Camera disconnected...") ||
              heard.heardStatus(std::string("Camera disconnected: ") + "Simulated PTP Camera"));

  ASSERT_TRUE(wpd_sim_camera_plug(1));
  ASSERT_TRUE(cycleUntil([this] { return processor->cameras.count == 1; }));
  EXPECT_TRUE(heard.heardStatus("New camera detected..."));
  EXPECT_EQ(std::string(camera(0)->serialNumber.text), serial);
  connectAll();
}

}  // namespace
