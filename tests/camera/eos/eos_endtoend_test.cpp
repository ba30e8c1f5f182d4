// The main road on the simulated SDK: the "CAMERA" thread runs the camera
// processor with the EOS driver, the test thread holds the "ui" surface, and
// four plugged-in cameras are found, connected, set, fired together, and
// their photos downloaded and saved under their expression names.

#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "msg/message_fixture.h"
#include "eos_fixture.h"
#include "platform/edsdk/testcard.h"
#include "vekt/core/sha1.h"
#include "vekt/core/string.h"
#include "vekt/msg/messagelocation.h"
#include "vekt/msg/messagethread.h"

using namespace vekt;
using namespace camera_test;

namespace {

using message_test::drain_until;

std::string sha1_of(const std::vector<uint8_t>& bytes) {
  string_t s;
  string_init(&s);
  sha1_hex(&s, bytes.data(), bytes.size());
  std::string out = s.text;
  string_free(&s);
  return out;
}

std::string sha1_of_file(const std::string& path) {
  string_t s;
  string_init(&s);
  sha1_hex_file(&s, strview_make(path.c_str()));
  std::string out = s.text;
  string_free(&s);
  return out;
}

// The digest of the JPEG a simulated camera made for shot `shot`, found by
// the camera time it shows, which lies within [fromUs, toUs] of the wall.
std::string simulated_jpeg_sha1(int camera, uint32_t shot, int width, int height, int64_t fromUs, int64_t toUs,
                                const std::string& want) {
  for (int64_t s = fromUs / 1000000 - 1; s <= toUs / 1000000 + 1; ++s) {
    time_t seconds = (time_t)s;
    struct tm tm;
    localtime_r(&seconds, &tm);
    testcard_t card;
    card.width = width;
    card.height = height;
    card.camera = camera;
    card.count = shot;
    card.hour = tm.tm_hour, card.minute = tm.tm_min, card.second = tm.tm_sec;
    std::vector<uint8_t> jpeg;
    if (!testcard_jpeg(card, 90, &jpeg)) continue;
    std::string digest = sha1_of(jpeg);
    if (digest == want) return digest;
  }
  return "";
}

class EosEndToEnd : public CameraTest {
 protected:
  void SetUp() override {
    CameraTest::SetUp();
    clock_drive_start(1, kEosWallStartUs);  // the camera thread's cycles run back to back
    eds_sim_reset();
    initialiseMessageQueues();
    enableMessageQueues();
    camera_driver_set_enabled(CAMERA_DRIVER_PortableDevice, false);
    camera_driver_set_enabled(CAMERA_DRIVER_CanonEos, true);
    eos_driver_install();
    folder = temp_folder("endtoend");
    ASSERT_TRUE(queue.open());
    surface = new CameraDataSurface("ui");
    queue.registerProcessor(surface);
    surface->addListener(&heard, Listener::hear);
    thread = new MessageThread();
    thread->addProcessor(new CameraProcessor());
    ASSERT_TRUE(thread->start("CAMERA", nullptr, nullptr));
    ASSERT_TRUE(surface->start());
  }

  void TearDown() override {
    disableMessageQueues();
    if (thread) thread->stop(nullptr, nullptr);
    delete thread;
    delete surface;
    queue.close();
    eds_sim_reset();
    camera_driver_set_maker(CAMERA_DRIVER_CanonEos, nullptr, nullptr);
    camera_driver_set_enabled(CAMERA_DRIVER_PortableDevice, true);
    releaseMessageQueues();
    clock_drive_stop();
    std::filesystem::remove_all(folder);
    CameraTest::TearDown();
  }

  bool idle() { return surface->pendingRequests(surface->processorId) == 0; }

  MessageQueue queue;
  CameraDataSurface* surface = nullptr;
  MessageThread* thread = nullptr;
  Listener heard;
  std::string folder;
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
  for (int i = 0; i < kCameras; ++i) ASSERT_GT(eds_sim_camera_add(&desc), 0);
  ASSERT_TRUE(drain_until([this] { return surface->cameraCount() == kCameras; }));
  EXPECT_TRUE(heard.heardStatus("New camera detected..."));

  surface->allCameras = true;
  ASSERT_TRUE(ConnectRequest(surface).send());
  ASSERT_TRUE(drain_until([this] {
    for (int i = 0; i < kCameras; ++i)
      if (!surface->cameraAt(i)->isConnected) return false;
    return idle();
  }));
  for (int i = 0; i < kCameras; ++i)
    EXPECT_TRUE(heard.heardStatus(std::string("Connected to camera: ") + surface->cameraAt(i)->name.text));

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
  ASSERT_TRUE(drain_until([this] {
    if (surface->photoCount() != (uint64_t)kCameras) return false;
    for (int i = 0; i < kCameras; ++i)
      if (!surface->photoAt(i)->isDownloaded) return false;
    return idle();
  }));
  int64_t landed = time_wall_us();

  std::vector<std::string> names;
  for (int i = 0; i < kCameras; ++i) {
    const photo_t* p = surface->photoAt(i);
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

  // Stopping the camera thread gives every SDK reference back.
  disableMessageQueues();
  thread->stop(nullptr, nullptr);
  delete thread;
  thread = nullptr;
  EXPECT_EQ(eds_sim_references_at_terminate(), 0);
}

}  // namespace
