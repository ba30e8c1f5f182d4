// The main road of a mixed rig: the "CAMERA" thread runs the camera
// processor with both drivers, the test thread holds the "ui" surface, and
// four simulated PTP cameras and two simulated Canon EOS cameras are plugged
// in, found, connected, set, fired together and their photos saved under
// their expression names; then one PTP camera is unplugged in the middle of
// a download and plugged back in.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "endtoend_fixture.h"

using namespace vekt;
using namespace wpd_camera_test;

namespace {

constexpr int kPtpCameras = 4;
constexpr int kEosCameras = 2;
constexpr int kCameras = kPtpCameras + kEosCameras;

class WpdEndToEndStress : public PtpEndToEnd {
 protected:
  bool isPtp(const camera_t* c) const { return std::string(c->make.text) == "Tethra"; }
};

TEST_F(WpdEndToEndStress, AMixedRigIsFoundSetFiredAndSavedAndKeepsGoingWhenACameraIsPulled) {
  wpd_sim_camera_desc_t ptp;
  ptp.photo_width = 160;  // small photos keep the run short
  ptp.photo_height = 120;
  eds_sim_camera_desc_t eos;
  eos.photoWidth = 160;
  eos.photoHeight = 120;

  nameIntoFolder();

  // Plugged in one at a time while the drivers listen: each is announced and found.
  for (int i = 0; i < kCameras; ++i) {
    if (i < kPtpCameras)
      ASSERT_GT(wpd_sim_camera_add(&ptp), 0);
    else
      ASSERT_GT(eds_sim_camera_add(&eos), 0);
    ASSERT_TRUE(waitUntil([this, i] { return surface->cameraCount() == (uint64_t)i + 1 && idle(); })) << i;
  }
  EXPECT_EQ(heard.countStatus("New camera detected..."), kCameras);
  int ptpSeen = 0;
  for (int i = 0; i < kCameras; ++i) ptpSeen += isPtp(surface->cameraAt(i));
  EXPECT_EQ(ptpSeen, kPtpCameras);

  ASSERT_TRUE(connectAll(kCameras));

  // One ISO value that every camera offers, other than the first camera's current one.
  std::string wanted = isoOnEveryCamera(kCameras);
  ASSERT_FALSE(wanted.empty());
  setOnAll(CAMERA_PROPERTY_Iso, wanted);
  uint32_t isoValue = 0;
  ASSERT_TRUE(wpd_sim_camera_property(1, 0x500F, &isoValue));
  EXPECT_EQ(std::to_string(isoValue), wanted);

  int64_t fired = time_wall_us();
  surface->allCameras = true;
  ASSERT_TRUE(TakePhotoRequest(surface).send(0.0f));
  ASSERT_TRUE(waitUntil([this] { return downloadedEvents() == kCameras && idle(); })) << log.get();
  ASSERT_EQ(surface->photoCount(), (uint64_t)kCameras);
  int64_t landed = time_wall_us();

  std::vector<std::string> names;
  for (int i = 0; i < kCameras; ++i) {
    const photo_t* p = surface->photoAt(i);
    const camera_t* c = surface->cameraAt(p->cameraIndex);
    bool fromPtp = isPtp(c);
    EXPECT_TRUE(p->isDownloaded) << i;
    char expected[64];
    std::snprintf(expected, sizeof expected, "ORB_%02d_%03d.%s", p->cameraNumber, p->sequenceNum, fromPtp ? "JPG" : "jpg");
    EXPECT_STREQ(p->computedName.text, expected);
    names.push_back(p->computedName.text);
    std::filesystem::path path = std::filesystem::path(folder) / expected;
    ASSERT_TRUE(std::filesystem::exists(path)) << path;
    EXPECT_EQ((int64_t)std::filesystem::file_size(path), p->fileSize);
    std::string recorded = p->sha1.text;
    ASSERT_EQ(recorded.size(), 40u);
    EXPECT_EQ(sha1_of_file(path.string()), recorded) << expected;
    if (fromPtp) {
      // The simulator numbers its PTP cameras from 1 in the order they were plugged in.
      char simulated[41];
      int simNumber = std::stoi(std::string(c->serialNumber.text).substr(3));
      ASSERT_TRUE(wpd_sim_camera_file_sha1(simNumber, p->originalName.text, simulated, sizeof simulated)) << expected;
      EXPECT_EQ(recorded, simulated) << expected;
    } else {
      // Both drivers number cameras in one sequence; the EOS simulator counts its own from 1.
      int eosNumber = p->cameraNumber - kPtpCameras + 1;
      EXPECT_EQ(camera_test::simulated_jpeg_sha1(eosNumber, 1, eos.photoWidth, eos.photoHeight, fired, landed, recorded),
                recorded)
          << expected;
    }
  }
  for (const std::string& name : names) {
    auto taken = std::find(heard.statuses.begin(), heard.statuses.end(), "Photo taken: " + name);
    auto downloaded = std::find(heard.statuses.begin(), heard.statuses.end(), "Photo downloaded: " + name);
    ASSERT_NE(taken, heard.statuses.end()) << name;
    ASSERT_NE(downloaded, heard.statuses.end()) << name;
    EXPECT_LT(taken - heard.statuses.begin(), downloaded - heard.statuses.begin()) << name;
  }
  for (const std::string& s : heard.statuses) EXPECT_EQ(s.rfind("ERROR: ", 0), std::string::npos) << s;
  EXPECT_TRUE(idle());

  // The card copy now goes once a photo is saved; one PTP camera is pulled
  // out in the middle of its download.
  const int pulled = 2;  // simulator number
  const std::string pulledSerial = "SIM000002";
  int filesBefore = wpd_sim_camera_files(pulled);
  uint64_t photosBefore = surface->photoCount();
  fireWhilePulling(pulled, pulledSerial, kCameras);
  // The pulled camera's photo stays on its card; the others' go once saved,
  // just after the photo's news has gone out.
  EXPECT_EQ(wpd_sim_camera_files(pulled), filesBefore + 1);
  EXPECT_TRUE(waitUntil([&] {
    for (int n = 1; n <= kPtpCameras; ++n)
      if (n != pulled && wpd_sim_camera_files(n) != 1) return false;
    return true;
  }));
  for (int n = 1; n <= kPtpCameras; ++n) {
    if (n != pulled) {
      EXPECT_EQ(wpd_sim_camera_files(n), 1) << n;  // the first round's copy ("Both")
    }
  }
  int failedPhotos = 0;
  for (uint64_t i = photosBefore; i < surface->photoCount(); ++i) {
    const photo_t* p = surface->photoAt((int64_t)i);
    if (!p->isDownloaded) {
      ++failedPhotos;
      EXPECT_TRUE(heard.heardStatus(std::string("ERROR: Failed to download: ") + p->computedName.text));
      char simulated[41];
      EXPECT_TRUE(wpd_sim_camera_file_sha1(pulled, p->originalName.text, simulated, sizeof simulated));
    }
  }
  EXPECT_EQ(failedPhotos, 1);

  // Plugged back in, it is found again and connects.
  plugBackAndConnect(pulled, pulledSerial, kCameras);

  stopCameraThread();
}

}  // namespace

// A shot of every PTP camera hands each camera's capture to a USB thread of
// its own, woken by the camera thread or by another camera's USB thread, so
// the cameras' transactions overlap rather than follow one another on the
// camera thread; a camera whose capture is refused fails its shot alone
// (and still wakes the threads it wakes), and the rig's next shot fires
// every camera again.
TEST_F(PtpEndToEnd, AShotOfAllCapturesOnEachCamerasOwnThreadAndAFailureStaysWithItsCamera) {
  constexpr int kRig = 9;  // more than the camera thread wakes itself: the others are woken by their peers
  ASSERT_NO_FATAL_FAILURE(startPtpRig(kRig));

  // Which thread wrote each camera's InitiateCapture since the trace was emptied.
  auto capture_threads = [] {
    std::vector<int32_t> threads(kRig + 1, 0);
    for (uint32_t i = 0; i < wpd_sim_trace_count(); ++i) {
      wpd_sim_op_t op;
      if (wpd_sim_trace_at(i, &op) && op.code == 0x100E && op.camera >= 1 && op.camera <= kRig)
        threads[op.camera] = op.thread;
    }
    return threads;
  };

  const int refused = 2;  // simulator number
  wpd_sim_fault(refused, 0x100E, WPD_SIM_RESPOND, 0x2002, 1);  // GeneralError (a busy body is asked again)
  wpd_sim_trace_clear();
  surface->allCameras = true;
  ASSERT_TRUE(TakePhotoRequest(surface).send(0.0f));
  ASSERT_TRUE(waitUntil([this] { return downloadedEvents() == kRig - 1 && idle(); })) << log.get();
  std::vector<int32_t> threads = capture_threads();
  for (int a = 1; a <= kRig; ++a) {
    ASSERT_NE(threads[a], 0) << "camera " << a << " was not fired";
    for (int b = a + 1; b <= kRig; ++b) EXPECT_NE(threads[a], threads[b]) << "cameras " << a << " and " << b;
  }
  EXPECT_EQ(surface->photoCount(), (uint64_t)kRig - 1);
  int64_t index = cameraWithSerial("SIM00000" + std::to_string(refused));
  ASSERT_GE(index, 0);
  EXPECT_EQ(surface->cameraAt(index)->numPhotosFailed, 1);
  for (int i = 0; i < kRig; ++i)
    if (i != index) EXPECT_EQ(surface->cameraAt(i)->numPhotosFailed, 0) << i;

  ASSERT_TRUE(TakePhotoRequest(surface).send(0.0f));
  ASSERT_TRUE(waitUntil([this] { return downloadedEvents() == 2 * kRig - 1 && idle(); })) << log.get();
  for (int cam = 1; cam <= kRig; ++cam) EXPECT_EQ(wpd_sim_camera_shots(cam), cam == refused ? 1u : 2u) << cam;
}

// A second shot of all sent while the first is in flight (a double click,
// a foot pedal that bounces) is taken by every camera once it is ready:
// each camera makes two photos and none of them is lost or fails.
TEST_F(PtpEndToEnd, ASecondShotOfAllSentWhileTheFirstIsInFlightIsTakenByEveryCamera) {
  constexpr int kRig = 48;
  ASSERT_NO_FATAL_FAILURE(startPtpRig(kRig));
  // Every transaction takes a while, as over USB: the first shot is still
  // in flight when the second reaches the cameras.
  for (int i = 1; i <= kRig; ++i) ASSERT_TRUE(wpd_sim_camera_set_latency(i, 2));
  log.clear();
  heard.statuses.clear();
  surface->allCameras = true;
  ASSERT_TRUE(TakePhotoRequest(surface).send(0.0f));
  ASSERT_TRUE(TakePhotoRequest(surface).send(0.0f));
  ASSERT_TRUE(waitUntil([this] { return downloadedEvents() == 2 * kRig && idle(); }))
      << downloadedEvents() << " photos downloaded\n" << log.get();
  EXPECT_EQ(surface->photoCount(), (uint64_t)(2 * kRig));
  for (int cam = 1; cam <= kRig; ++cam) EXPECT_EQ(wpd_sim_camera_shots(cam), 2u) << cam;
  for (int i = 0; i < kRig; ++i) EXPECT_EQ(surface->cameraAt(i)->numPhotosFailed, 0) << i;
  EXPECT_FALSE(log.contains("Failed to take photo")) << log.get();
  EXPECT_FALSE(heard.heardStatus("ERROR: Failed to take photo"));
}

// A shot of every camera goes ahead of the property reads the camera thread
// has queued for them: each camera's InitiateCapture follows the request
// after at most the one transaction that was already on the wire, although
// a round of polls over slow USB transactions was under way.
TEST_F(PtpEndToEnd, AShotOfAllGoesAheadOfThePollsQueuedForItsCameras) {
  constexpr int kRig = 4;
  wpd_sim_camera_desc_t ptp;
  ptp.transaction_latency_us = 5000;
  ASSERT_NO_FATAL_FAILURE(startPtpRig(kRig, ptp));
  surface->allCameras = true;

  auto polled = [] {
    for (uint32_t i = 0; i < wpd_sim_trace_count(); ++i) {
      wpd_sim_op_t op;
      if (wpd_sim_trace_at(i, &op) && op.code == 0x1015) return true;  // GetDevicePropValue
    }
    return false;
  };
  auto steady_ns = [] {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
  };
  for (uint32_t shot = 1; shot <= 3; ++shot) {
    SCOPED_TRACE(shot);
    wpd_sim_trace_clear();
    ASSERT_TRUE(waitUntil(polled));  // a round of polls has begun
    const int64_t sent = steady_ns();
    ASSERT_TRUE(TakePhotoRequest(surface).send(0.0f));
    ASSERT_TRUE(waitUntil([shot] {
      for (int cam = 1; cam <= kRig; ++cam)
        if (wpd_sim_camera_shots(cam) < shot) return false;
      return true;
    }));
    // What reached each camera between the request and its capture.
    int ahead = 0;
    std::vector<bool> fired(kRig + 1, false);
    for (uint32_t i = 0; i < wpd_sim_trace_count(); ++i) {
      wpd_sim_op_t op;
      if (!wpd_sim_trace_at(i, &op) || op.camera < 1 || op.camera > kRig || fired[op.camera]) continue;
      if (op.code == 0x100E)
        fired[op.camera] = true;
      else if (op.steady_ns >= sent)
        ++ahead;
    }
    for (int cam = 1; cam <= kRig; ++cam) EXPECT_TRUE(fired[cam]) << cam;
    EXPECT_LE(ahead, 1) << "transactions went ahead of the shot";
    ASSERT_TRUE(waitUntil([&] { return downloadedEvents() == (int64_t)(shot * kRig) && idle(); })) << log.get();
  }
}

// A camera that reports 10,000 new objects at once, over USB transactions of
// 10 ms: each event downloads its photo, and the camera thread still stops
// within its stop's time, leaving what it has not reached.
TEST_F(PtpEndToEnd, TenThousandNewObjectsStillLetTheCameraThreadStopInTime) {
  wpd_sim_camera_desc_t ptp;
  ptp.photo_width = 160;
  ptp.photo_height = 120;
  nameIntoFolder();
  ASSERT_GT(wpd_sim_camera_add(&ptp), 0);
  ASSERT_TRUE(waitUntil([this] { return surface->cameraCount() == 1u && idle(); }));
  ASSERT_TRUE(connectAll(1));
  ASSERT_TRUE(wpd_sim_camera_set_latency(1, 10));
  const std::vector<uint8_t> bytes(2000, 0x55);
  for (int i = 0; i < 10000; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "F%05d.JPG", i);
    ASSERT_NE(wpd_sim_camera_add_file(1, name, 0x3801, bytes.data(), bytes.size()), 0u) << i;
  }
  ASSERT_TRUE(waitUntil([this] { return downloadedEvents() >= 2; }));  // the events are being handled

  vekt::disableMessageQueues();
  thread->stop(nullptr, nullptr);
  EXPECT_TRUE(thread->hasEnded());
  EXPECT_FALSE(log.contains("Forcing thread termination: CAMERA"));
}
