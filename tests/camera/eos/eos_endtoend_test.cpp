// The main road on the simulated SDK: the "CAMERA" thread runs the camera
// processor with the EOS driver, the test thread holds the "ui" surface, and
// four plugged-in cameras are found, connected, set, fired together, and
// their photos downloaded and saved under their expression names.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "msg/message_fixture.h"
#include "eos_fixture.h"
#include "vekt/core/sha1.h"
#include "vekt/core/string.h"
#include "vekt/msg/messagelocation.h"
#include "vekt/msg/messagethread.h"

using namespace vekt;
using namespace camera_test;

namespace {

using message_test::drain_until;

class EosEndToEnd : public CameraThreadTest {
 protected:
  void installDrivers() override {
    clock_drive_start(1, kEosWallStartUs);  // the camera thread's cycles run back to back
    camera_driver_set_enabled(CAMERA_DRIVER_PortableDevice, false);
    camera_driver_set_enabled(CAMERA_DRIVER_CanonEos, true);
    eos_driver_install();
  }
};

TEST_F(EosEndToEnd, FourCamerasAreFoundConnectedSetFiredAndTheirPhotosSaved) {
  const int kCameras = 4;
  eds_sim_camera_desc_t desc;
  desc.photoWidth = 160;  // small test cards keep the digest search quick
  desc.photoHeight = 120;

  cameraoptions_t o;
  o.photoFolder = folder.c_str();
  o.filenameExpression = "ORB_[N2]_[S3]";
  o.generateFilename = true;
  ASSERT_TRUE(SetOptionsRequest(surface).send(o));
  ASSERT_TRUE(drain_until([this] { return idle(); }));

  // Plugged in while the driver listens: each camera is announced and found.
  // One at a time, so every announcement's detection has run before the next
  // camera comes: no late detection replaces the list while the test reads it.
  for (int i = 0; i < kCameras; ++i) {
    ASSERT_GT(eds_sim_camera_add(&desc), 0);
    ASSERT_TRUE(drain_until([this, i] { return surface->cameraCount() == (uint64_t)i + 1; }));
  }
  EXPECT_EQ(heard.countStatus("New camera detected..."), kCameras);

  ASSERT_TRUE(connectAll(kCameras));

  // One property set on all cameras, to a value other than the current one.
  surface->currentCamera = camera_key(surface->cameraAt(0));
  const camerapropertyentry_t* iso = surface->getProperty(CAMERA_PROPERTY_Iso);
  ASSERT_GT(iso->valueNames.count, 2u);
  int64_t wanted = surface->getSetting(CAMERA_PROPERTY_Iso)->valueIndex == 2 ? 1 : 2;
  ASSERT_TRUE(SetPropertyRequest(surface).send(CAMERA_PROPERTY_Iso, iso->valueNames.data[wanted].text));
  ASSERT_TRUE(drain_until([this, wanted] {
    for (int i = 0; i < kCameras; ++i)
      if (surface->settingsAt(i)->settings[CAMERA_PROPERTY_Iso].valueIndex != wanted) return false;
    return idle();
  }));

  int64_t fired = time_wall_us();
  ASSERT_TRUE(TakePhotoRequest(surface).send(0.0f));
  // A photo is reported updated, then its status, then downloaded: wait for
  // the last report of every photo.
  ASSERT_TRUE(drain_until([this] {
    return std::count(heard.kinds.begin(), heard.kinds.end(), (int32_t)CAMERA_EVENT_PhotoDownloaded) == kCameras &&
           idle();
  }));
  ASSERT_EQ(surface->photoCount(), (uint64_t)kCameras);
  int64_t landed = time_wall_us();

  std::vector<std::string> names;
  for (int i = 0; i < kCameras; ++i) {
    const photo_t* p = surface->photoAt(i);
    EXPECT_TRUE(p->isDownloaded) << i;
    char expected[64];
    std::snprintf(expected, sizeof expected, "ORB_%02d_%03d.jpg", p->cameraNumber, p->sequenceNum);
    EXPECT_STREQ(p->computedName.text, expected);
    names.push_back(p->computedName.text);
    std::filesystem::path path = std::filesystem::path(folder) / expected;
    ASSERT_TRUE(std::filesystem::exists(path)) << path;
    EXPECT_EQ(std::filesystem::path(p->filePath.text).filename(), path.filename());
    EXPECT_EQ((int64_t)std::filesystem::file_size(path), p->fileSize);
    std::string recorded = p->sha1.text;
    EXPECT_EQ(recorded.size(), 40u);
    EXPECT_EQ(sha1_of_file(path.string()), recorded);
    // The simulator's camera number counts from 1, the processor's from 0.
    EXPECT_EQ(simulated_jpeg_sha1(p->cameraNumber + 1, 1, desc.photoWidth, desc.photoHeight, fired, landed, recorded),
              recorded)
        << expected;
  }
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator()),
            kCameras);

  // Each photo is announced as taken before it is reported downloaded.
  for (const std::string& name : names) {
    auto taken = std::find(heard.statuses.begin(), heard.statuses.end(), "Photo taken: " + name);
    auto downloaded = std::find(heard.statuses.begin(), heard.statuses.end(), "Photo downloaded: " + name);
    ASSERT_NE(taken, heard.statuses.end()) << name;
    ASSERT_NE(downloaded, heard.statuses.end()) << name;
    EXPECT_LT(taken - heard.statuses.begin(), downloaded - heard.statuses.begin());
  }
  auto firstPhotoTaken = std::find(heard.kinds.begin(), heard.kinds.end(), (int32_t)CAMERA_EVENT_PhotoTaken);
  auto firstDownloaded = std::find(heard.kinds.begin(), heard.kinds.end(), (int32_t)CAMERA_EVENT_PhotoDownloaded);
  ASSERT_NE(firstPhotoTaken, heard.kinds.end());
  ASSERT_NE(firstDownloaded, heard.kinds.end());
  EXPECT_LT(firstPhotoTaken, firstDownloaded);
  EXPECT_EQ(std::count(heard.kinds.begin(), heard.kinds.end(), (int32_t)CAMERA_EVENT_PhotoDownloaded), kCameras);
  for (const std::string& s : heard.statuses) EXPECT_EQ(s.rfind("ERROR: ", 0), std::string::npos) << s;
  EXPECT_TRUE(idle());
  EXPECT_EQ(eds_sim_foreign_thread_calls(), 0u);

  stopCameraThread();
}

}  // namespace
