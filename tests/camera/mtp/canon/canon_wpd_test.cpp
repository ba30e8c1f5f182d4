// Canon bodies through the camera processor and its WPD driver: what the
// Canon extension sends to bodies that list less than the simulator's full
// personality, and what becomes of the shots a body stores on the computer.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

#include "camera/wpd/wpd_camera_fixture.h"
#include "canon_rig.h"
#include "platform/wpd/wpd_sim_canon.h"

using namespace vekt;
using namespace wpd_camera_test;

namespace {

class CanonWpd : public WpdCameraTest {
 protected:
  static wpd_sim_camera_desc_t canonDesc() { return mtp_test::canon_body_desc(); }
};

TEST_F(CanonWpd, ABodyThatDoesNotListGetEventIsNeverAskedForEvents) {
  // A Canon by its maker's name that speaks only standard PTP.
  wpd_sim_camera_desc_t d;
  d.manufacturer = "Canon Inc.";
  d.model = "Canon PowerShot";
  startWpd(1, d);
  connectAll();
  EXPECT_TRUE(log.contains("Identified camera as: Canon")) << log.get();
  cycle(60);  // two seconds of polls
  EXPECT_EQ(operations(0x9116), 0u);
  EXPECT_TRUE(camera(0)->isConnected);
}

TEST_F(CanonWpd, AReidentificationWhileADownloadRunsKeepsItsCount) {
  // Two bodies, so downloads run on the download threads.
  startWpd(2, canonDesc());
  connectAll();
  WPDDevice* d = wpd(0);
  // The camera's next events: DeviceInfoChanged, then the shot's transfer.
  const uint8_t changed[] = {12, 0, 0, 0, 0x08, 0x40, 0, 0, 0, 0, 0, 0};
  const uint64_t identifiedBefore = operations(0x1001, 1);
  ASSERT_TRUE(wpd_sim_canon_push_record(1, changed, sizeof changed));
  ASSERT_TRUE(to<TakePhotoRequest>(0).send(0.0f));
  ASSERT_TRUE(cycleUntil([&] { return surface->photoCount() == 1 && surface->photoAt(0)->isDownloaded; }))
      << log.get();
  // The change is not lost: the camera is identified again once the download is delivered.
  ASSERT_TRUE(cycleUntil([&] { return operations(0x1001, 1) > identifiedBefore; })) << log.get();
  cycle(2);
  EXPECT_EQ(d->mtp->pending_downloads, 0);
  EXPECT_FALSE(camera(0)->isBusy);
  EXPECT_TRUE(camera(0)->isConnected);
}

TEST_F(CanonWpd, AShotStoredOnTheComputerOnlyStaysWithTheCameraUntilItIsSaved) {
  startWpd(1, canonDesc());
  connectAll();
  ASSERT_TRUE(cycleUntil([&] {
    strview_t t = wpd(0)->mtp->slots[MTP_SLOT_STORAGE].text;
    return std::string(t.text, t.length) == "Disk";
  })) << log.get();
  // A folder that cannot be written: the photo arrives but is not saved.
  std::string blocker = folder + "/blocker";
  { std::ofstream(blocker) << "a file where the folder would be"; }
  cameraoptions_t o = options();
  std::string blocked = blocker + "/photos";
  o.photoFolder = blocked.c_str();
  ASSERT_TRUE(setOptions(o));
  ASSERT_TRUE(to<TakePhotoRequest>(0).send(0.0f));
  ASSERT_TRUE(cycleUntil([&] {
    bool failed = std::any_of(heard.statuses.begin(), heard.statuses.end(), [](const std::string& s) {
      return s.rfind("ERROR: Failed to download: ORB_00_001.JPG", 0) == 0;
    });
    return surface->photoCount() == 1 && failed && wpd(0)->mtp->pending_downloads == 0;
  })) << log.get();
  cycle(2);
  EXPECT_EQ(operations(0x9117), 0u) << "no TransferComplete for a photo that is not saved";
  EXPECT_EQ(wpd_sim_canon_transfers(1), 1) << "the camera keeps its copy";
  EXPECT_EQ(wpd_sim_canon_cancelled(1), 0);
  // Saved later, the transfer completes.
  o.photoFolder = folder.c_str();
  ASSERT_TRUE(setOptions(o));
  DownloadRequest request = to<DownloadRequest>(0);
  request.photoIndex = 0;
  ASSERT_TRUE(request.sendMessage(request.serialise()));
  ASSERT_TRUE(cycleUntil([&] { return surface->photoAt(0)->isDownloaded && operations(0x9117) == 1; })) << log.get();
  EXPECT_EQ(wpd_sim_canon_transfers(1), 0);
  EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(folder) / "ORB_00_001.JPG"));
}

TEST_F(CanonWpd, AMovieStartIsNotUndoneByTheOldStateBeforeTheCameraReportsTheNew) {
  startWpd(1, canonDesc());
  connectAll();
  WPDDevice* w = wpd(0);
  // The camera is busy and reports nothing for a while, as bodies do while
  // a recording starts.
  wpd_sim_fault(1, 0x9116, WPD_SIM_RESPOND, 0x2019, -1);
  ASSERT_TRUE(to<EnableVideoRequest>(0).send(true));
  ASSERT_TRUE(cycleUntil([&] { return w->isIdle(); })) << log.get();
  ASSERT_TRUE(w->mtp->video_recording);
  uint32_t destination = 0;
  ASSERT_TRUE(wpd_sim_canon_property(1, 0xD11C, &destination));
  ASSERT_EQ(destination, 2u) << "movies go to the card";
  cycle(200);  // more than one movie poll, each seeing the state from before the start
  EXPECT_TRUE(w->mtp->video_recording) << log.get();
  ASSERT_TRUE(wpd_sim_canon_property(1, 0xD11C, &destination));
  EXPECT_EQ(destination, 2u) << "the storage is not switched back mid-start";
  // The report comes: the recording runs on.
  wpd_sim_fault(1, 0x9116, WPD_SIM_RESPOND, 0, 0);
  cycle(200);
  EXPECT_TRUE(w->mtp->video_recording);
  EXPECT_TRUE(camera(0)->isVideoEnabled);
  ASSERT_TRUE(wpd_sim_canon_property(1, 0xD11C, &destination));
  EXPECT_EQ(destination, 2u);
}

TEST_F(CanonWpd, ARealEosBodyIsFoundUnderItsModelAndShootsToTheComputer) {
  // On USB every EOS body is "Canon Digital Camera", and it lists no InitiateCapture.
  wpd_sim_camera_desc_t d;
  d.personality = WPD_SIM_CANON_EOS_80D;
  d.photo_width = 160;
  d.photo_height = 120;
  startWpd(1, d);
  ASSERT_EQ(processor->cameras.count, 1u) << log.get();
  EXPECT_TRUE(log.contains("Canon Inc., Canon EOS 80D, Canon EOS 80D, Newly detected")) << log.get();
  connectAll();
  EXPECT_STREQ(camera(0)->name.text, "Canon EOS 80D");
  EXPECT_EQ(wpd(0)->mtp->extension, 1u);
  ASSERT_TRUE(to<TakePhotoRequest>(0).send(0.0f));
  ASSERT_TRUE(cycleUntil([&] { return surface->photoCount() == 1 && surface->photoAt(0)->isDownloaded; })) << log.get();
  EXPECT_TRUE(requester->answers.back().success);
  EXPECT_EQ(operations(0x100E), 0u);
  EXPECT_GT(operations(0x9128), 0u) << "the shot goes out as Canon's remote release";
}

TEST_F(CanonWpd, APowerShotThatTellsItsSettingsOnlyInEventsShowsAndTakesThem) {
  // Its DeviceInfo lists none of the settings and it has no Canon device
  // info: the first GetEvent reply is the only place they are told.
  wpd_sim_camera_desc_t d;
  d.personality = WPD_SIM_CANON_POWERSHOT_G5X;
  startWpd(1, d);
  connectAll();
  EXPECT_TRUE(log.contains("Identified camera as: Canon")) << log.get();
  EXPECT_EQ(operations(0x9108), 0u) << "a body without Canon device info is not asked for it";
  const CameraSettings* s = camera(0)->settings;
  ASSERT_TRUE(cycleUntil([&] {
    for (int t = 0; t < CAMERA_PROPERTY_Count; ++t)
      if (s->properties[t].valueNames.count == 0) return false;
    return true;
  })) << log.get();
  auto shown = [&](camera_property_t t) {
    const camerapropertyentry_t& p = s->properties[t];
    int64_t i = s->settings[t].valueIndex;
    return i >= 0 && (uint64_t)i < p.valueNames.count ? std::string(p.valueNames.data[i].text) : std::string();
  };
  EXPECT_EQ(shown(CAMERA_PROPERTY_Aperture), "5.6");
  EXPECT_EQ(shown(CAMERA_PROPERTY_Iso), "100");
  EXPECT_EQ(shown(CAMERA_PROPERTY_Quality), "JPEG Fine Large");
  EXPECT_TRUE(log.contains("Canon property reported by the camera: Canon_Aperture")) << log.get();
  // A change goes to the camera as Canon's own property write.
  ASSERT_TRUE(to<SetPropertyRequest>(0).send(CAMERA_PROPERTY_Iso, "200"));
  uint32_t iso = 0;
  ASSERT_TRUE(cycleUntil([&] { return wpd_sim_canon_property(1, 0xD103, &iso) && iso == 0x50; })) << log.get();
  ASSERT_TRUE(cycleUntil([&] { return shown(CAMERA_PROPERTY_Iso) == "200"; })) << log.get();
  EXPECT_TRUE(camera(0)->isConnected);
}

}  // namespace
