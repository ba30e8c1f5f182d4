// The main road of a rig with Canon bodies reached over PTP: the "CAMERA"
// thread runs the camera processor with the portable-device driver, the
// test thread holds the "ui" surface, and two simulated Canon bodies and one
// generic PTP camera are plugged in, found, connected, set, fired together
// and their photos saved under their expression names; then a Canon body
// is unplugged in the middle of a download and plugged back in.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "camera/wpd/endtoend_fixture.h"
#include "platform/wpd/wpd_sim_canon.h"

using namespace vekt;
using namespace wpd_camera_test;

namespace {

constexpr int kCanonCameras = 2;
constexpr int kCameras = kCanonCameras + 1;  // the generic one is plugged in last

// The EOS driver runs beside the portable-device one: with no body of its
// own it leaves the Canon bodies to the portable-device driver.
class CanonEndToEnd : public PtpEndToEnd {
 protected:
  static int simNumber(const camera_t* c) { return std::stoi(std::string(c->serialNumber.text).substr(3)); }
};

TEST_F(CanonEndToEnd, CanonBodiesOverPtpAreFoundSetFiredAndSavedAndSurviveAPull) {
  wpd_sim_camera_desc_t canon;
  canon.manufacturer = "Canon Inc.";
  canon.model = "Canon EOS 80D";
  canon.personality = WPD_SIM_CANON;
  canon.photo_width = 160;
  canon.photo_height = 120;
  wpd_sim_camera_desc_t generic;
  generic.photo_width = 160;
  generic.photo_height = 120;

  nameIntoFolder();

  for (int i = 0; i < kCameras; ++i) {
    ASSERT_GT(wpd_sim_camera_add(i < kCanonCameras ? &canon : &generic), 0);
    ASSERT_TRUE(waitUntil([this, i] { return surface->cameraCount() == (uint64_t)i + 1 && idle(); })) << i;
  }
  ASSERT_TRUE(connectAll(kCameras));

  std::string wanted = isoOnEveryCamera(kCameras);
  ASSERT_FALSE(wanted.empty());
  setOnAll(CAMERA_PROPERTY_Iso, wanted);
  uint32_t isoValue = 0;
  ASSERT_TRUE(wpd_sim_canon_property(1, 0xD103, &isoValue));
  EXPECT_EQ(0x50u, isoValue);  // ISO 200

  surface->allCameras = true;
  ASSERT_TRUE(TakePhotoRequest(surface).send(0.0f));
  ASSERT_TRUE(waitUntil([this] { return downloadedEvents() == kCameras && idle(); })) << log.get();
  ASSERT_EQ(surface->photoCount(), (uint64_t)kCameras);
  for (int i = 0; i < kCameras; ++i) {
    const photo_t* p = surface->photoAt(i);
    const camera_t* c = surface->cameraAt(p->cameraIndex);
    EXPECT_TRUE(p->isDownloaded) << i;
    char expected[64];
    std::snprintf(expected, sizeof expected, "ORB_%02d_%03d.JPG", p->cameraNumber, p->sequenceNum);
    EXPECT_STREQ(p->computedName.text, expected);
    std::filesystem::path path = std::filesystem::path(folder) / expected;
    ASSERT_TRUE(std::filesystem::exists(path)) << path;
    std::string recorded = p->sha1.text;
    EXPECT_EQ(sha1_of_file(path.string()), recorded) << expected;
    // "Both": the camera keeps its copy, the shot's first file.
    int n = simNumber(c);
    char simulated[41];
    const char* name = n <= kCanonCameras ? "IMG_0001.JPG" : p->originalName.text;
    ASSERT_TRUE(wpd_sim_camera_file_sha1(n, name, simulated, sizeof simulated)) << expected;
    EXPECT_EQ(recorded, simulated) << expected;
  }
  for (const std::string& s : heard.statuses) EXPECT_EQ(s.rfind("ERROR: ", 0), std::string::npos) << s;
  // A body hears that its transfer is complete once its photo is saved,
  // just after the photo's news has gone out.
  EXPECT_TRUE(waitUntil([] {
    for (int n = 1; n <= kCanonCameras; ++n)
      if (wpd_sim_canon_transfers(n) != 0) return false;
    return true;
  }));
  for (int n = 1; n <= kCanonCameras; ++n) {
    EXPECT_EQ(0, wpd_sim_canon_shutter(n)) << n;
    EXPECT_EQ(0, wpd_sim_canon_transfers(n)) << n;
    EXPECT_EQ(1, wpd_sim_camera_files(n)) << n;
  }

  // To the computer only; a Canon body is pulled out in the middle of its download.
  const int pulled = 2;
  const std::string pulledSerial = "SIM000002";
  int filesBefore = wpd_sim_camera_files(pulled);
  fireWhilePulling(pulled, pulledSerial, kCameras);
  // The pulled body keeps its shot; the other Canon body lets its go once
  // told that its transfer is complete.
  EXPECT_EQ(wpd_sim_camera_files(pulled), filesBefore + 1);
  EXPECT_TRUE(waitUntil([] { return wpd_sim_canon_transfers(1) == 0; }));
  EXPECT_EQ(wpd_sim_camera_files(1), 1);

  plugBackAndConnect(pulled, pulledSerial, kCameras);

  stopCameraThread();
}

}  // namespace
