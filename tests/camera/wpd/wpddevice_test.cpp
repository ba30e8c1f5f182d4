// One portable-device camera through the camera processor: connection,
// shots, properties, and the requests it refuses.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <condition_variable>
#include <map>
#include <mutex>
#include <fstream>
#include <limits>
#include <string>

#include "platform/wpd/simptp_nikon.h"
#include "vekt/camera/mtp/mtpgeneric.h"
#include "wpd_camera_fixture.h"

using namespace vekt;
using namespace wpd_camera_test;

namespace {

// Downloads that wait at a gate of their own, one per object handle, so a
// test can set the order in which a camera's jobs finish.
struct HandleGates {
  std::mutex lock;
  std::condition_variable wake;
  std::map<uint32_t, bool> open;  // a handle listed here waits until it is true
  int waiting = 0, returned = 0;
};
HandleGates& gates() {
  static HandleGates g;
  return g;
}
bool gated_by_handle(mtpdevice_t* device, mtpdownload_t* job) {
  HandleGates& g = gates();
  {
    std::unique_lock<std::mutex> hold(g.lock);
    if (g.open.count(job->object.handle)) {
      ++g.waiting;
      g.wake.notify_all();
      g.wake.wait(hold, [&] { return g.open[job->object.handle]; });
    }
  }
  bool ok = mtp_generic_download_object(device, job);
  std::lock_guard<std::mutex> hold(g.lock);
  ++g.returned;
  g.wake.notify_all();
  return ok;
}

class WpdDeviceTest : public WpdCameraTest {
 protected:
  // One fresh camera whose captures send their events as `events` says (and
  // CaptureComplete `delay_ms` after the objects), fired `shots` times, each
  // as soon as the last was answered: each shot must be answered by a file
  // of its own (the newest photo then), and every file must be downloaded
  // under the shot whose capture made it.
  void shootBackToBack(int shots, uint32_t delay_ms, const wpd_sim_capture_events_t& events, bool raw_and_jpeg) {
    wpd_sim_reset();
    stopProcessorAndSurface();
    std::filesystem::remove_all(folder);
    log.clear();
    wpd_sim_camera_desc_t d;
    d.photo_width = 160;
    d.photo_height = 120;
    d.capture_complete_delay_ms = delay_ms;
    startWpd(1, d);
    connectAll();
    ASSERT_TRUE(wpd_sim_camera_set_capture_events(1, &events));
    if (raw_and_jpeg) ASSERT_TRUE(wpd_sim_camera_set_property(1, 0x5004, 3));
    cycle(3);
    const int files = raw_and_jpeg ? 2 : 1;
    for (int shot = 1; shot <= shots; ++shot) {
      size_t before = requester->answers.size();
      ASSERT_TRUE(to<TakePhotoRequest>(0).send(0.0f));
      ASSERT_TRUE(cycleUntil([&] { return requester->answers.size() > before; })) << log.get();
      const Answer& a = requester->answers.back();
      EXPECT_EQ(a.type, CAMERA_REQUEST_TakePhoto);
      ASSERT_TRUE(a.success) << "shot " << shot << "\n" << log.get();
      ASSERT_GT(processor->photos.count, 0u);
      char prefix[16];
      std::snprintf(prefix, sizeof prefix, "IMG_%04d", shot);
      const char* newest = processor->photos.data[processor->photos.count - 1]->originalName.text;
      EXPECT_EQ(std::string(newest).rfind(prefix, 0), 0u) << "shot " << shot << " answered with " << newest;
    }
    ASSERT_TRUE(cycleUntil([&] {
      if (surface->photoCount() != (uint64_t)(shots * files)) return false;
      for (uint64_t i = 0; i < surface->photoCount(); ++i)
        if (!surface->photoAt((int64_t)i)->isDownloaded) return false;
      return true;
    })) << surface->photoCount() << " photos\n" << log.get();
    EXPECT_EQ(camera(0)->numPhotosFailed, 0);
    EXPECT_FALSE(heard.heardStatus("ERROR: Camera made no photo: Simulated PTP Camera")) << log.get();
    // Every file, also one that came after the next shot was fired, is
    // its shot's.
    const std::string requested = processor->photos.data[0]->requester.text;
    EXPECT_NE(requested, "manual");
    for (uint64_t i = 0; i < processor->photos.count; ++i)
      EXPECT_EQ(requested, processor->photos.data[i]->requester.text) << processor->photos.data[i]->originalName.text;
    EXPECT_EQ(operations(0x100E), (uint32_t)shots);
    // Each photo on disk once, under its own name.
    EXPECT_EQ(savedFiles().size(), (size_t)(shots * files));
  }

  // Fires camera 0 and waits for its photo to be reported downloaded (or
  // failed); the photo, or null.
  const photo_t* shoot(int64_t* index = nullptr) {
    uint64_t before = surface->photoCount();
    size_t answers = requester->answers.size();
    if (!to<TakePhotoRequest>(0).send(0.0f)) return nullptr;
    bool done = cycleUntil([&] {
      return requester->answers.size() > answers && surface->photoCount() > before &&
             (surface->photoAt((int64_t)before)->isDownloaded ||
              (!heard.statuses.empty() && heard.statuses.back().rfind("ERROR: ", 0) == 0));
    });
    if (!done) return nullptr;
    if (index) *index = (int64_t)before;
    return surface->photoAt((int64_t)before);
  }
};

TEST_F(WpdDeviceTest, ConnectingARegisteredCameraOpensNoSecondSession) {
  startWpd(1);
  uint32_t sessions = operations(0x1002);
  ASSERT_EQ(sessions, 1u);  // opened at detection
  ASSERT_TRUE(to<ConnectRequest>(0).send());
  EXPECT_TRUE(camera(0)->isConnected);
  EXPECT_TRUE(requester->answers.back().success);
  ASSERT_TRUE(to<ConnectRequest>(0).send());
  EXPECT_TRUE(requester->answers.back().success);
  EXPECT_EQ(operations(0x1002), sessions);
  EXPECT_TRUE(heard.heardStatus("Connected to camera: Simulated PTP Camera"));
  // The camera record comes from the MTP session.
  EXPECT_GT(camera(0)->batteryLevel, 0.79f);
  EXPECT_LT(camera(0)->batteryLevel, 0.81f);
  EXPECT_EQ(camera(0)->numCards, 1);
}

TEST_F(WpdDeviceTest, DisconnectCompletesAlsoWhenNotRegistered) {
  startWpd(1);
  connectAll();
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(to<DisconnectRequest>(0).send());
    EXPECT_TRUE(requester->answers.back().success) << i;
    EXPECT_FALSE(camera(0)->isConnected);
    EXPECT_FALSE(wpd(0)->isRegistered());
  }
  EXPECT_EQ(heard.countStatus("Camera disconnected: Simulated PTP Camera"), 2);
  // Connected again: the MTP side identifies the camera anew.
  uint32_t identified = operations(0x1001);
  ASSERT_TRUE(to<ConnectRequest>(0).send());
  EXPECT_TRUE(requester->answers.back().success);
  EXPECT_TRUE(wpd(0)->isRegistered());
  EXPECT_GT(operations(0x1001), identified);
}

TEST_F(WpdDeviceTest, AShotBecomesAPhotoSavedUnderItsExpressionName) {
  startWpd(1);
  connectAll();
  int64_t index = -1;
  const photo_t* p = shoot(&index);
  ASSERT_NE(p, nullptr) << log.get();
  EXPECT_TRUE(requester->answers.back().success);
  EXPECT_EQ(requester->answers.back().type, CAMERA_REQUEST_TakePhoto);
  ASSERT_TRUE(p->isDownloaded) << log.get();
  EXPECT_STREQ(p->computedName.text, "ORB_00_001.JPG");
  EXPECT_STREQ(p->originalName.text, "IMG_0001.JPG");
  EXPECT_STREQ(p->extension.text, ".JPG");
  EXPECT_EQ(p->format, IMAGE_FORMAT_JPEG);
  EXPECT_FALSE(p->isVideo);
  char simulated[41];
  ASSERT_TRUE(wpd_sim_camera_file_sha1(1, "IMG_0001.JPG", simulated, sizeof simulated));
  EXPECT_STREQ(p->sha1.text, simulated);
  EXPECT_EQ(sha1_of_file(p->filePath.text), simulated);
  EXPECT_EQ((int64_t)std::filesystem::file_size(p->filePath.text), p->fileSize);
  EXPECT_TRUE(heard.heardStatus("Photo taken: ORB_00_001.JPG"));
  EXPECT_TRUE(heard.heardStatus("Photo downloaded: ORB_00_001.JPG"));
  // "Both": the card keeps its copy.
  EXPECT_EQ(wpd_sim_camera_files(1), 1);
  EXPECT_FALSE(camera(0)->isBusy);
}

TEST_F(WpdDeviceTest, InitiateCaptureLeavesStorageAndFormatToTheCamera) {
  wpd_sim_camera_desc_t d;
  d.strict_parameters = 1;  // GeneralError for a capture without its two parameters, as real bodies give
  startWpd(1, d);
  connectAll();
  ASSERT_NE(shoot(), nullptr) << log.get();
  wpd_sim_op_t op;
  ASSERT_TRUE(mtp_test::sim_last_operation(0x100E, &op));
  ASSERT_EQ(op.param_count, 2u) << "StorageID and ObjectFormatCode";
  EXPECT_EQ(op.params[0], 0u);
  EXPECT_EQ(op.params[1], 0u);
}

TEST_F(WpdDeviceTest, ARefusedOperationFailsItsRequestAndTheCameraStaysConnected) {
  startWpd(1);
  connectAll();
  // Cameras answer GeneralError to what they will not do; that is a refusal, not a lost link.
  wpd_sim_fault(1, 0x1016, WPD_SIM_RESPOND, 0x2002, 1);
  ASSERT_TRUE(to<SetPropertyRequest>(0).send(CAMERA_PROPERTY_Iso, "200"));
  EXPECT_FALSE(requester->answers.back().success);
  cycle(3);
  ASSERT_EQ(processor->cameras.count, 1u);
  EXPECT_TRUE(camera(0)->isConnected);
  EXPECT_TRUE(wpd(0)->isRegistered());
  EXPECT_FALSE(log.contains("Communication issues detected")) << log.get();
  ASSERT_TRUE(to<SetPropertyRequest>(0).send(CAMERA_PROPERTY_Iso, "200"));
  EXPECT_TRUE(requester->answers.back().success);
  uint32_t iso = 0;
  ASSERT_TRUE(wpd_sim_camera_property(1, 0x500F, &iso));
  EXPECT_EQ(iso, 200u);
}

TEST_F(WpdDeviceTest, ACameraDroppedForALostLinkConnectsAgainWhenFoundAgain) {
  startWpd(1);
  connectAll();
  uint32_t sessions = operations(0x1001);
  // No command reaches the camera any more: the link is taken as lost.
  wpd_sim_command_fault(0, WPD_SIM_SEND_FAILS, E_FAIL, -1);
  ASSERT_TRUE(to<SetPropertyRequest>(0).send(CAMERA_PROPERTY_Iso, "200"));
  EXPECT_FALSE(requester->answers.back().success);
  ASSERT_TRUE(cycleUntil([&] { return log.contains("Communication issues detected"); })) << log.get();
  wpd_sim_command_fault(0, WPD_SIM_SEND_FAILS, 0, 0);  // and then it does again
  ASSERT_TRUE(cycleUntil([&] {
    return processor->cameras.count == 1 && camera(0)->isConnected && wpd(0)->isRegistered() &&
           operations(0x1001) > sessions;
  })) << log.get();
  EXPECT_EQ(heard.countStatus("Connected to camera: Simulated PTP Camera"), 2);
  ASSERT_TRUE(to<SetPropertyRequest>(0).send(CAMERA_PROPERTY_Iso, "200"));
  EXPECT_TRUE(requester->answers.back().success);
}

TEST_F(WpdDeviceTest, ASerialNumberKeepsTheCameraTextButForSurroundingBlanks) {
  wpd_sim_camera_desc_t d;
  d.serial = "0.1";
  startWpd(1, d);
  connectAll();
  EXPECT_STREQ(camera(0)->serialNumber.text, "0.1");
  EXPECT_STREQ(wpd(0)->mtp->device_info.serial_number.text, "0.1");
}

TEST_F(WpdDeviceTest, APhotoWhoseCameraNameCannotBeUsedKeepsItsFormatsExtension) {
  startWpd(1);
  connectAll();
  ASSERT_NE(wpd_sim_camera_add_file(1, ".IMG_0001.JPG", 0x3801, (const uint8_t*)"refused", 7), 0u);
  ASSERT_TRUE(cycleUntil([&] { return surface->photoCount() == 1 && surface->photoAt(0)->isDownloaded; })) << log.get();
  const photo_t* p = surface->photoAt(0);
  EXPECT_STREQ(p->extension.text, ".JPG");
  EXPECT_STREQ(p->computedName.text, "ORB_00_001.JPG");
  EXPECT_EQ(p->format, IMAGE_FORMAT_JPEG);
  EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(folder) / "ORB_00_001.JPG")) << log.get();
}

TEST_F(WpdDeviceTest, ADownloadRequestIsAnsweredByItsOwnPhotoNotByAnotherJobOfTheCamera) {
  // Bodies whose photos come from the MTP layer and download as jobs; two
  // of them, so the jobs run on the download threads.
  storage = "Card";
  startWpd(2, nikon_desc("D750"));
  connectAll();
  uint32_t a = wpd_sim_camera_add_file(1, "A.JPG", 0x3801, (const uint8_t*)"photo A", 7);
  ASSERT_NE(a, 0u);
  ASSERT_TRUE(wpd_sim_nikon_event(1, 0x4002, a));  // as the body reports it, in its event queue
  ASSERT_TRUE(cycleUntil([&] { return processor->photos.count == 1; })) << log.get();
  EXPECT_FALSE(processor->photos.data[0]->isDownloaded);
  ASSERT_TRUE(to<SetPropertyRequest>(0).send(CAMERA_PROPERTY_Storage, "JPEG"));
  ASSERT_TRUE(requester->answers.back().success);
  WPDDevice* d = wpd(0);
  HandleGates& g = gates();
  {
    std::lock_guard<std::mutex> hold(g.lock);
    g.open = {{a, false}, {a + 1, false}};  // A, and B, the next file
    g.waiting = g.returned = 0;
  }
  d->mtp->download_object = gated_by_handle;
  auto waiting = [&](int n) {
    std::lock_guard<std::mutex> hold(g.lock);
    return g.waiting >= n;
  };
  auto openGate = [&](uint32_t handle) {
    std::lock_guard<std::mutex> hold(g.lock);
    g.open[handle] = true;
    g.wake.notify_all();
  };
  // B comes and downloads by itself; A is asked for while B's job runs.
  uint32_t b = wpd_sim_camera_add_file(1, "B.JPG", 0x3801, (const uint8_t*)"photo B", 7);
  ASSERT_EQ(b, a + 1);
  ASSERT_TRUE(wpd_sim_nikon_event(1, 0x4002, b));
  ASSERT_TRUE(cycleUntil([&] { return waiting(1); })) << log.get();
  size_t answers = requester->answers.size();
  DownloadRequest request = to<DownloadRequest>(0);
  request.photoIndex = 0;
  ASSERT_TRUE(request.sendMessage(request.serialise()));
  ASSERT_TRUE(cycleUntil([&] { return waiting(2); })) << log.get();
  // B finishes first.
  openGate(b);
  ASSERT_TRUE(cycleUntil([&] { return d->mtp->pending_downloads == 1; })) << log.get();
  cycle(2);
  EXPECT_EQ(requester->answers.size(), answers) << "A is not downloaded yet";
  ASSERT_EQ(processor->photos.count, 2u);
  EXPECT_TRUE(processor->photos.data[1]->isDownloaded) << "B is reported as downloaded";
  openGate(a);
  ASSERT_TRUE(cycleUntil([&] { return requester->answers.size() > answers && d->mtp->pending_downloads == 0; }))
      << log.get();
  EXPECT_EQ(requester->answers.back().type, CAMERA_REQUEST_Download);
  EXPECT_TRUE(requester->answers.back().success);
  EXPECT_TRUE(processor->photos.data[0]->isDownloaded);
  EXPECT_EQ(sha1_of_file(processor->photos.data[0]->filePath.text), mtp_test::sha1_of((const uint8_t*)"photo A", 7));
  EXPECT_EQ(sha1_of_file(processor->photos.data[1]->filePath.text), mtp_test::sha1_of((const uint8_t*)"photo B", 7));
  d->mtp->download_object = mtp_generic_download_object;
}

TEST_F(WpdDeviceTest, ACaptureThatEndsWithoutAFileFailsTheShotWithItsReason) {
  startWpd(1);
  connectAll();
  struct Case {
    int shot;           // what the camera does (-1: answers `response` and says nothing more)
    uint16_t response;  // with -1
    const char* status;
  } cases[] = {
      {WPD_SIM_SHOT_NO_FILE, 0, "ERROR: Camera made no photo: Simulated PTP Camera"},  // CaptureComplete alone
      {WPD_SIM_SHOT_STORE_FULL, 0, "ERROR: Camera storage is full: Simulated PTP Camera"},
      {-1, 0x2001, "ERROR: Camera gave no photo in time: Simulated PTP Camera"},  // the shot's deadline ends it
      {-1, 0x2002, "ERROR: Failed to take photo"},  // refused at once (a busy body is asked again)
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    int failed = camera(0)->numPhotosFailed;
    size_t answers = requester->answers.size();
    if (c.shot < 0)
      wpd_sim_fault(1, 0x100E, WPD_SIM_RESPOND, c.response, 1);
    else
      wpd_sim_camera_next_shots(1, (wpd_sim_shot_t)c.shot, 1);
    ASSERT_TRUE(to<TakePhotoRequest>(0).send(0.0f));
    ASSERT_TRUE(cycleUntil([&] { return requester->answers.size() > answers; })) << log.get();
    EXPECT_EQ(requester->answers.back().type, CAMERA_REQUEST_TakePhoto);
    EXPECT_FALSE(requester->answers.back().success);
    EXPECT_TRUE(heard.heardStatus(c.status)) << log.get();
    EXPECT_EQ(camera(0)->numPhotosFailed, failed + 1);
    // The camera is free for the next shot, which is sent and saved.
    cycle(2);
    EXPECT_FALSE(camera(0)->isBusy);
    uint32_t captures = operations(0x100E);
    const photo_t* p = shoot();
    ASSERT_NE(p, nullptr) << log.get();
    EXPECT_TRUE(p->isDownloaded);
    EXPECT_EQ(operations(0x100E), captures + 1);
  }
}

// A body that answers Device_Busy to a capture is asked again until the
// shot's deadline: the shot is taken once the body is ready, or fails then
// with one line that says why; the camera is free for the next shot.
TEST_F(WpdDeviceTest, ABodyThatAnswersBusyIsAskedAgainWithinTheShotsDeadline) {
  startWpd(1);
  connectAll();
  struct Case {
    int busy;  // answers of Device_Busy before the body takes a capture
    bool taken;
  } cases[] = {{1, true}, {3, true}, {100000, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.busy) + " busy answers");
    heard.statuses.clear();
    log.clear();
    const int failed = camera(0)->numPhotosFailed;
    const uint32_t captures = operations(0x100E);
    const uint64_t photos = surface->photoCount();
    size_t answers = requester->answers.size();
    wpd_sim_camera_next_shots(1, WPD_SIM_SHOT_BUSY, c.busy);
    ASSERT_TRUE(to<TakePhotoRequest>(0).send(0.0f));
    ASSERT_TRUE(cycleUntil([&] { return requester->answers.size() > answers; })) << log.get();
    EXPECT_EQ(c.taken, requester->answers.back().success) << log.get();
    if (c.taken) {
      EXPECT_EQ(operations(0x100E), captures + (uint32_t)c.busy + 1);
      ASSERT_TRUE(cycleUntil([&] {
        return surface->photoCount() == photos + 1 && surface->photoAt((int64_t)photos)->isDownloaded;
      })) << log.get();
      EXPECT_EQ(camera(0)->numPhotosFailed, failed);
    } else {
      // Asked again and again, never taken; one line says why, and the
      // waits are told in a burst, not once a retry.
      EXPECT_GT(operations(0x100E), captures + 10);
      const std::string text = log.get();
      size_t waits = 0;
      for (size_t at = text.find("waits: the camera answered busy"); at != std::string::npos;
           at = text.find("waits: the camera answered busy", at + 1))
        ++waits;
      EXPECT_LE(waits, (size_t)LOG_OUTSIDE_BURST) << text;
      EXPECT_EQ(1, heard.countStatus("ERROR: Camera stayed busy: Simulated PTP Camera")) << log.get();
      EXPECT_EQ(camera(0)->numPhotosFailed, failed + 1);
      EXPECT_EQ(surface->photoCount(), photos);
      wpd_sim_camera_next_shots(1, WPD_SIM_SHOT_FILES, 0);
    }
    cycle(2);
    EXPECT_FALSE(camera(0)->isBusy);
  }
  const photo_t* p = shoot();
  ASSERT_NE(p, nullptr) << log.get();
  EXPECT_TRUE(p->isDownloaded);
}

// Shots sent while the last is still in flight (a double click, a foot
// pedal that bounces) each take their turn: every one is answered with a
// photo of its own, none fails for the camera being busy.
TEST_F(WpdDeviceTest, AShotSentWhileTheLastIsInFlightIsTakenOnceTheCameraIsReady) {
  wpd_sim_camera_desc_t d;
  d.photo_width = 160;
  d.photo_height = 120;
  d.reply_latency_ms = 20;  // each photo comes well after the next shot was sent
  startWpd(1, d);
  connectAll();
  constexpr int kShots = 4;
  size_t answers = requester->answers.size();
  for (int i = 0; i < kShots; ++i) ASSERT_TRUE(to<TakePhotoRequest>(0).send(0.0f));
  ASSERT_TRUE(cycleUntil([&] { return requester->answers.size() == answers + kShots; })) << log.get();
  for (size_t i = answers; i < requester->answers.size(); ++i)
    EXPECT_TRUE(requester->answers[i].success) << "shot " << i - answers + 1 << "\n" << log.get();
  ASSERT_TRUE(cycleUntil([&] {
    if (surface->photoCount() != (uint64_t)kShots) return false;
    for (uint64_t i = 0; i < surface->photoCount(); ++i)
      if (!surface->photoAt((int64_t)i)->isDownloaded) return false;
    return true;
  })) << log.get();
  EXPECT_EQ(operations(0x100E), (uint32_t)kShots);
  EXPECT_EQ(camera(0)->numPhotosFailed, 0);
  EXPECT_FALSE(log.contains("Failed to take photo")) << log.get();
  // Each shot was answered by its own capture's photo, in turn.
  for (int i = 0; i < kShots; ++i) {
    char prefix[16];
    std::snprintf(prefix, sizeof prefix, "IMG_%04d", i + 1);
    EXPECT_EQ(std::string(processor->photos.data[i]->originalName.text).rfind(prefix, 0), 0u);
  }
}

// A camera sends a capture's CaptureComplete after the capture's objects,
// and so often after the host has fired again: it ends only the capture
// whose transaction it carries, and a file of an earlier shot that comes
// then is that shot's. Shots fired back to back, each as soon as the last
// was answered, each get their own photo, at every timing and also when
// each shot makes two files (RAW + JPEG, which a generic camera's quality
// name does not tell).
TEST_F(WpdDeviceTest, BackToBackShotsEachGetTheirOwnPhotoWhateverTheCaptureCompleteTiming) {
  struct Case {
    uint32_t delay_ms;  // of CaptureComplete after the objects
    bool raw_and_jpeg;
  } cases[] = {{0, false}, {5, false}, {40, false}, {500, false}, {40, true}, {500, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE("delay " + std::to_string(c.delay_ms) + (c.raw_and_jpeg ? " ms, RAW + JPEG" : " ms"));
    shootBackToBack(5, c.delay_ms, wpd_sim_capture_events_t(), c.raw_and_jpeg);
  }
}

// Whatever order and omission a body shows in a capture's events, 26 shots
// fired back to back each end with their own photo, downloaded under that
// shot; none is lost to another shot and left on the card.
TEST_F(WpdDeviceTest, TwentySixShotsEachGetTheirOwnPhotoInEveryEventOrderABodyMay) {
  auto order = [](int complete, int id = WPD_SIM_COMPLETE_OWN_ID, bool objects_first = false,
                  bool objects_carry_id = false, uint32_t lost_every = 0) {
    wpd_sim_capture_events_t e;
    e.complete = complete;
    e.complete_id = id;
    e.objects_before_response = objects_first;
    e.objects_carry_transaction = objects_carry_id;
    e.complete_lost_every = lost_every;
    return e;
  };
  const int in_order = WPD_SIM_COMPLETE_IN_ORDER, never = WPD_SIM_COMPLETE_NEVER, late = WPD_SIM_COMPLETE_LATE;
  const int own = WPD_SIM_COMPLETE_OWN_ID, foreign = WPD_SIM_COMPLETE_FOREIGN_ID, no_id = WPD_SIM_COMPLETE_NO_ID;
  struct Case {
    const char* name;
    wpd_sim_capture_events_t events;
    bool raw_and_jpeg;
  } cases[] = {
      {"CaptureComplete never sent", order(never), false},
      {"CaptureComplete after the next shot's objects", order(late), false},
      {"CaptureComplete with a foreign transaction id", order(in_order, foreign), false},
      {"CaptureComplete late, with a foreign transaction id", order(late, foreign), false},
      {"CaptureComplete late, with no transaction id", order(late, no_id), false},
      {"ObjectAdded before the capture's answer", order(in_order, own, true), false},
      {"ObjectAdded before the answer, no CaptureComplete", order(never, own, true), false},
      {"ObjectAdded with the capture's id, CaptureComplete late", order(late, own, false, true), false},
      {"every third CaptureComplete lost", order(in_order, own, false, false, 3), false},
      {"RAW + JPEG, CaptureComplete never sent", order(never), true},
      {"RAW + JPEG, CaptureComplete late", order(late), true},
      {"RAW + JPEG, CaptureComplete late, with no transaction id", order(late, no_id), true},
      {"RAW + JPEG, objects before the answer", order(in_order, own, true), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    shootBackToBack(26, 20, c.events, c.raw_and_jpeg);
    EXPECT_FALSE(heard.heardStatus("ERROR: Camera gave no photo in time: Simulated PTP Camera")) << log.get();
    EXPECT_FALSE(log.contains("Failed to download")) << log.get();
  }
}

// A body is sent only the operations it lists. One without the property
// descriptions and values (as a Samsung NX1) reads none; an EOS body that
// lists no capture operation of either kind is sent no InitiateCapture: its
// shot fails at once, saying why, and it stays connected.
TEST_F(WpdDeviceTest, ABodyIsSentOnlyTheOperationsItListsAndAShotWithoutACaptureFailsAtOnce) {
  struct Case {
    const char* manufacturer;
    const char* model;
    std::vector<uint16_t> unlisted;
    bool captures;
  } cases[] = {
      {"Samsung Electronics", "NX1", {0x1014, 0x1015}, true},
      {"Canon Inc.", "Canon EOS Test", {0x100E}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.model);
    wpd_sim_reset();
    stopProcessorAndSurface();
    wpd_sim_camera_desc_t d;
    d.manufacturer = c.manufacturer;
    d.model = c.model;
    d.photo_width = 160;
    d.photo_height = 120;
    d.unlisted_operations = c.unlisted.data();
    d.unlisted_operation_count = (uint32_t)c.unlisted.size();
    startWpd(1, d);
    connectAll();
    ASSERT_NE(camera(0), nullptr) << log.get();
    cycle(40);  // a second of polls
    size_t before = requester->answers.size();
    ASSERT_TRUE(to<TakePhotoRequest>(0).send(0.0f));
    if (c.captures) {
      ASSERT_TRUE(cycleUntil([&] { return requester->answers.size() > before; })) << log.get();
      EXPECT_TRUE(requester->answers.back().success) << log.get();
    } else {
      for (int i = 0; i < 3 && requester->answers.size() == before; ++i) cycle();
      ASSERT_GT(requester->answers.size(), before) << "the shot waits\n" << log.get();
      EXPECT_FALSE(requester->answers.back().success);
      EXPECT_EQ(camera(0)->numPhotosFailed, 1);
      std::string name = camera(0)->name.text;
      EXPECT_TRUE(log.contains("Shot of camera " + name + " failed: Camera lists no capture operation")) << log.get();
      EXPECT_TRUE(heard.heardStatus("ERROR: Camera lists no capture operation: " + name));
    }
    for (uint16_t code : c.unlisted) EXPECT_EQ(operations(code), 0u) << std::hex << code;
    EXPECT_FALSE(log.contains("Operation_Not_Supported")) << log.get();
    EXPECT_TRUE(camera(0)->isConnected);
  }
}

// A connection reads the camera's DeviceInfo once, and a downloaded photo
// its ObjectInfo once: every layer takes them from that one read.
TEST_F(WpdDeviceTest, DeviceInfoOncePerConnectionAndObjectInfoOncePerPhoto) {
  wpd_sim_camera_desc_t d;
  d.photo_width = 160;
  d.photo_height = 120;
  startWpd(1, d);
  connectAll();
  ASSERT_NE(camera(0), nullptr) << log.get();
  EXPECT_EQ(operations(0x1001), 1u);
  for (int shot = 1; shot <= 2; ++shot) {
    ASSERT_TRUE(to<TakePhotoRequest>(0).send(0.0f));
    ASSERT_TRUE(cycleUntil([&] {
      return surface->photoCount() == (uint64_t)shot && surface->photoAt(shot - 1)->isDownloaded;
    })) << log.get();
    cycle(3);
    EXPECT_EQ(operations(0x1008), (uint32_t)shot) << "ObjectInfo reads";
  }
  EXPECT_EQ(operations(0x1001), 1u) << "DeviceInfo reads";
}

TEST_F(WpdDeviceTest, ASettingChangedOnTheBodyIsReadFromItsEventAndShown) {
  startWpd(1);
  connectAll();
  const CameraSettings* s = camera(0)->settings;
  int32_t want = s->findValue(CAMERA_PROPERTY_Iso, strview_make("800"));
  ASSERT_GE(want, 0);
  ASSERT_NE(s->settings[CAMERA_PROPERTY_Iso].valueIndex, want);
  // The user turns the dial: the camera says so with DevicePropChanged.
  ASSERT_TRUE(wpd_sim_camera_set_property(1, 0x500F, 800));
  ASSERT_TRUE(cycleUntil([&] { return s->settings[CAMERA_PROPERTY_Iso].valueIndex == want; })) << log.get();
  EXPECT_TRUE(log.contains("MTP event: DevicePropChanged - 500f - ExposureIndex")) << log.get();
  EXPECT_TRUE(log.contains("MTP property value: ExposureIndex - 800")) << log.get();
}

TEST_F(WpdDeviceTest, ANewObjectWaitsWhileTheCameraIsBusyAndIsNotLost) {
  startWpd(1);
  connectAll();
  // Busy with the shot, the camera refuses the new object's ObjectInfo a few times.
  wpd_sim_fault(1, 0x1008, WPD_SIM_RESPOND, 0x2019, 3);
  ASSERT_NE(wpd_sim_camera_add_file(1, "A.JPG", 0x3801, (const uint8_t*)"late", 4), 0u);
  ASSERT_TRUE(cycleUntil([&] { return surface->photoCount() == 1 && surface->photoAt(0)->isDownloaded; })) << log.get();
  EXPECT_TRUE(log.contains("New object 00000001 of camera")) << log.get();
  EXPECT_STREQ(surface->photoAt(0)->originalName.text, "A.JPG");
}

// A new object whose ObjectInfo cannot be had is dropped with what went
// wrong: the camera's refusal by its code, a dataset that does not read as
// such, never as the OK it was answered with.
TEST_F(WpdDeviceTest, ANewObjectWithoutAReadableObjectInfoIsDroppedWithItsReason) {
  startWpd(1);
  connectAll();
  struct Case {
    wpd_sim_fault_t fault;
    int64_t value;
    const char* line;
  } cases[] = {
      {WPD_SIM_DATA_SHORT, 20, "dropped: its ObjectInfo is malformed"},
      {WPD_SIM_RESPOND, 0x2009, "dropped: its ObjectInfo cannot be read (2009)"},
  };
  int files = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    log.clear();
    wpd_sim_fault(1, 0x1008, c.fault, c.value, 1);
    ASSERT_NE(wpd_sim_camera_add_file(1, "B.JPG", 0x3801, (const uint8_t*)"late", 4), 0u);
    ++files;
    ASSERT_TRUE(cycleUntil([&] { return log.contains(c.line); })) << log.get();
    EXPECT_FALSE(log.contains("(2001)")) << log.get();
  }
  EXPECT_EQ(surface->photoCount(), 0u);
}

TEST_F(WpdDeviceTest, AFileOfARealBodyHasItsFolderChainAsParents) {
  wpd_sim_camera_desc_t d;
  d.personality = WPD_SIM_NIKON_D750;  // its photos go to DCIM/100NCD750
  ASSERT_GT(wpd_sim_camera_add(&d), 0);
  uint32_t handle = wpd_sim_camera_add_file(1, "DSC_0001.JPG", 0x3801, (const uint8_t*)"photo", 5);
  ASSERT_NE(handle, 0u);
  wpd_test::Ref<IPortableDevice> device(openCamera(1));
  ASSERT_TRUE(device);
  auto text = [&](const std::string& id, const PROPERTYKEY& key) { return objectText(device.p, id, key); };
  char id[16];
  std::snprintf(id, sizeof id, "o%08X", handle);
  std::string folder = text(id, WPD_OBJECT_PARENT_ID);
  ASSERT_EQ(folder.rfind("o", 0), 0u) << folder;
  EXPECT_EQ(text(folder, WPD_OBJECT_NAME), "100NCD750");
  std::string dcim = text(folder, WPD_OBJECT_PARENT_ID);
  ASSERT_EQ(dcim.rfind("o", 0), 0u) << dcim;
  EXPECT_EQ(text(dcim, WPD_OBJECT_NAME), "DCIM");
  EXPECT_EQ(text(dcim, WPD_OBJECT_PARENT_ID).rfind("s", 0), 0u) << "the outermost folder sits on the storage";
}

TEST_F(WpdDeviceTest, DiskStorageDeletesTheCardCopyOnlyOnceTheFileIsSaved) {
  storage = "Disk";
  startWpd(1);
  connectAll();
  const photo_t* p = shoot();
  ASSERT_NE(p, nullptr);
  EXPECT_TRUE(p->isDownloaded);
  EXPECT_EQ(wpd_sim_camera_files(1), 0);
  EXPECT_NE(log.get().find("Photo removed from camera: ORB_00_001.JPG"), std::string::npos);

  // A folder that cannot be written: nothing is saved and the card keeps it.
  std::string blocker = folder + "/blocker";
  { std::ofstream(blocker) << "a file where the folder would be"; }
  cameraoptions_t o = options();
  std::string photos = blocker + "/photos";
  o.photoFolder = photos.c_str();
  ASSERT_TRUE(setOptions(o));
  p = shoot();
  ASSERT_NE(p, nullptr);
  EXPECT_FALSE(p->isDownloaded);
  EXPECT_EQ(wpd_sim_camera_files(1), 1);
  EXPECT_EQ(operations(0x100B), 1u);
}

TEST_F(WpdDeviceTest, BulbTimesThatCannotBeUsedFailTheShotWithAStatus) {
  startWpd(1);
  connectAll();
  const float cases[] = {std::numeric_limits<float>::quiet_NaN(), -1.0f, std::numeric_limits<float>::infinity(),
                         24.0f * 3600.0f + 1.0f};
  int failed = camera(0)->numPhotosFailed;
  for (float seconds : cases) {
    SCOPED_TRACE(seconds);
    heard.statuses.clear();
    ASSERT_TRUE(to<TakePhotoRequest>(0).send(seconds));
    EXPECT_FALSE(requester->answers.back().success);
    EXPECT_TRUE(heard.heardStatus("ERROR: Invalid bulb time for camera: Simulated PTP Camera"));
    EXPECT_EQ(camera(0)->numPhotosFailed, ++failed);
  }
  EXPECT_EQ(operations(0x100E), 0u);
  EXPECT_EQ(wpd(0)->pendingRequest, nullptr);
}

TEST_F(WpdDeviceTest, DriveAndFocusModeGoToTheirOwnSlots) {
  startWpd(1);
  connectAll();
  WPDDevice* d = wpd(0);
  uint32_t drive = 0, focus = 0;
  ASSERT_TRUE(wpd_sim_camera_property(1, 0x5013, &drive));  // StillCaptureMode
  ASSERT_TRUE(wpd_sim_camera_property(1, 0x500A, &focus));  // FocusMode
  ASSERT_EQ(drive, 1u);
  ASSERT_EQ(focus, 2u);
  EXPECT_TRUE(d->applyProperty(CAMERA_PROPERTY_DriveMode, 1));
  EXPECT_TRUE(d->applyProperty(CAMERA_PROPERTY_FocusMode, 0));
  ASSERT_TRUE(wpd_sim_camera_property(1, 0x5013, &drive));
  ASSERT_TRUE(wpd_sim_camera_property(1, 0x500A, &focus));
  EXPECT_EQ(drive, 2u);
  EXPECT_EQ(focus, 1u);
  // And back into the settings once the camera has been read again.
  cycleUntil([&] { return d->settings->settings[CAMERA_PROPERTY_DriveMode].valueIndex == 1; });
  EXPECT_EQ(d->settings->settings[CAMERA_PROPERTY_DriveMode].valueIndex, 1);
  EXPECT_EQ(d->settings->settings[CAMERA_PROPERTY_FocusMode].valueIndex, 0);
}

TEST_F(WpdDeviceTest, APropertyThatCannotBeSetFallsBackToTheCameraValue) {
  startWpd(1);
  connectAll();
  WPDDevice* d = wpd(0);
  // No slot binds the mirror lockup of a generic camera; an index outside
  // the ISO list is refused by the slot.
  struct Case {
    camera_property_t type;
    int32_t index;
  } cases[] = {{CAMERA_PROPERTY_MirrorLockup, 0}, {CAMERA_PROPERTY_Iso, 99}};
  for (const Case& c : cases) {
    int32_t count = d->settings->settings[c.type].valueChangeCount;
    EXPECT_FALSE(d->applyProperty(c.type, c.index));
    EXPECT_EQ(d->settings->settings[c.type].valueChangeCount, count + 1);
  }
  uint32_t iso = 0;
  ASSERT_TRUE(wpd_sim_camera_property(1, 0x500F, &iso));
  EXPECT_EQ(iso, 100u);
}

TEST_F(WpdDeviceTest, ADownloadThatEndsShortSavesNothingAndKeepsTheCardCopy) {
  storage = "Disk";
  startWpd(1);
  connectAll();
  struct Case {
    const char* name;
    wpd_sim_fault_t fault;
    int64_t value;
  } cases[] = {
      {"data cut short", WPD_SIM_DATA_SHORT, 1000},
      {"unplugged in the data phase", WPD_SIM_UNPLUG_IN_DATA, 20000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int files = wpd_sim_camera_files(1);
    wpd_sim_fault(1, 0x1009, c.fault, c.value, 1);
    uint64_t before = surface->photoCount();
    ASSERT_TRUE(to<TakePhotoRequest>(0).send(0.0f));
    auto failures = [&] {
      return std::count_if(heard.statuses.begin(), heard.statuses.end(),
                           [](const std::string& s) { return s.rfind("ERROR: Failed to download: ", 0) == 0; });
    };
    auto failed = failures();
    ASSERT_TRUE(cycleUntil([&] { return surface->photoCount() > before && failures() > failed; })) << log.get();
    const photo_t* p = surface->photoAt((int64_t)before);
    EXPECT_FALSE(p->isDownloaded);
    EXPECT_EQ(wpd_sim_camera_files(1), files + 1) << "the card keeps the photo";
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(folder) / p->computedName.text));
    if (c.fault == WPD_SIM_UNPLUG_IN_DATA) break;
    // Asked again, the whole file comes, is saved, and only then leaves the card.
    surface->currentPhoto = (int32_t)before;
    ASSERT_TRUE(DownloadRequest(surface).send());
    ASSERT_TRUE(cycleUntil([&] { return surface->photoAt((int64_t)before)->isDownloaded; })) << log.get();
    EXPECT_EQ(wpd_sim_camera_files(1), files);
  }
  EXPECT_EQ(operations(0x100B), 1u);
}

TEST_F(WpdDeviceTest, AnEmptyFileIsNeitherSavedNorReportedDownloaded) {
  startWpd(1);
  connectAll();
  ASSERT_NE(wpd_sim_camera_add_file(1, "EMPTY.JPG", 0x3801, nullptr, 0), 0u);
  ASSERT_TRUE(cycleUntil([&] { return heard.heardStatus("ERROR: Failed to download: ORB_00_001.JPG"); })) << log.get();
  EXPECT_NE(log.get().find("Camera reports an empty file: ORB_00_001.JPG"), std::string::npos);
  EXPECT_TRUE(savedFiles().empty());
  EXPECT_EQ(wpd_sim_camera_files(1), 1);
}

TEST_F(WpdDeviceTest, AFileBeyondTheDownloadCapStaysOnTheCardAndSizesNoBuffer) {
  storage = "Card";  // photos are registered, not downloaded
  startWpd(1);
  connectAll();
  ASSERT_TRUE(to<TakePhotoRequest>(0).send(0.0f));
  ASSERT_TRUE(cycleUntil([&] { return processor->photos.count == 1; }));
  auto* photo = static_cast<WPDPhoto*>(processor->photos.data[0]);
  EXPECT_FALSE(photo->isDownloaded);
  photo->fileSize = (int64_t)CAMERA_DOWNLOAD_MAX_BYTES + 1;
  log.clear();
  EXPECT_FALSE(wpd(0)->downloadContent(photo));
  EXPECT_NE(log.get().find("File too large to download: ORB_00_001.JPG - 1073741825 bytes (at most 1073741824)"),
            std::string::npos)
      << log.get();
  EXPECT_LT(processor->downloadBuffer.capacity, CAMERA_DOWNLOAD_MAX_BYTES);
  EXPECT_EQ(wpd_sim_camera_files(1), 1);
}

TEST_F(WpdDeviceTest, EventsBeforeConnectingWaitAndAreHandledInOrder) {
  startWpd(1);
  WPDDevice* d = wpd(0);
  ASSERT_NE(wpd_sim_camera_add_file(1, "A.JPG", 0x3801, (const uint8_t*)"first", 5), 0u);
  ASSERT_NE(wpd_sim_camera_add_file(1, "B.JPG", 0x3801, (const uint8_t*)"second", 6), 0u);
  ASSERT_TRUE(cycleUntil([&] { return d->queuedEvents() == 2; }));
  cycle(3);
  EXPECT_EQ(processor->photos.count, 0u);
  EXPECT_EQ(d->queuedEvents(), 2u);
  connectAll();
  ASSERT_TRUE(cycleUntil([&] { return surface->photoCount() == 2 && surface->photoAt(1)->isDownloaded; }));
  EXPECT_STREQ(surface->photoAt(0)->originalName.text, "A.JPG");
  EXPECT_STREQ(surface->photoAt(1)->originalName.text, "B.JPG");
  EXPECT_EQ(sha1_of_file(surface->photoAt(1)->filePath.text), "352f7829a2384b001cc12b0c2613c756454a1f6a");
  EXPECT_EQ(d->queuedEvents(), 0u);
}

TEST_F(WpdDeviceTest, ImageEventsAreLeftToAVendorThatReportsPhotosVideosAreNot) {
  startWpd(1);
  connectAll();
  WPDDevice* d = wpd(0);
  d->mtp->object_source = 1;
  ASSERT_NE(wpd_sim_camera_add_file(1, "A.JPG", 0x3801, (const uint8_t*)"image", 5), 0u);
  ASSERT_TRUE(cycleUntil([&] { return log.get().find("WPD camera event: EVENT_OBJECT_ADDED") != std::string::npos; }));
  cycle(2);
  EXPECT_EQ(processor->photos.count, 0u);
  ASSERT_NE(wpd_sim_camera_add_file(1, "CLIP.MOV", 0x300D, (const uint8_t*)"movie", 5), 0u);
  ASSERT_TRUE(cycleUntil([&] { return surface->photoCount() == 1 && surface->photoAt(0)->isDownloaded; }));
  EXPECT_TRUE(surface->photoAt(0)->isVideo);
  EXPECT_TRUE(heard.heardStatus("Video taken: ORB_00_001.MOV"));
}

TEST_F(WpdDeviceTest, AnUnconnectedCameraKeepsABoundedQueue) {
  startWpd(1);
  WPDDevice* d = wpd(0);
  wpd_test::Ref<IPortableDeviceValues> event(wpd_test::new_values_for_test());
  ASSERT_TRUE(event);
  event->SetGuidValue(WPD_EVENT_PARAMETER_EVENT_ID, WPD_EVENT_DEVICE_CAPABILITIES_UPDATED);
  log.clear();
  for (uint32_t i = 0; i < WPD_EVENT_QUEUE_MAX + 20; ++i) d->callback->OnEvent(event.p);
  EXPECT_EQ(d->queuedEvents(), WPD_EVENT_QUEUE_MAX);
  size_t first = log.get().find("WPD events dropped for camera");
  ASSERT_NE(first, std::string::npos);
  EXPECT_EQ(log.get().find("WPD events dropped for camera", first + 1), std::string::npos) << "logged once";
  connectAll();
  // Connected, it drains them a few in each update, all in the end.
  uint32_t left = d->queuedEvents();
  for (int i = 0; i < (int)WPD_EVENT_QUEUE_MAX && left > 0; ++i) {
    cycle();
    const uint32_t now = d->queuedEvents();
    EXPECT_LE(left - now, WPD_EVENTS_PER_PASS);
    left = now;
  }
  EXPECT_EQ(left, 0u);
}

TEST_F(WpdDeviceTest, ASinkThatOutlivesItsRegistrationQueuesNothing) {
  startWpd(1);
  connectAll();
  WPDDevice* d = wpd(0);
  WPDDeviceCallback* sink = d->callback;
  ASSERT_NE(sink, nullptr);
  sink->AddRef();  // as WPD would still hold it
  ASSERT_TRUE(to<DisconnectRequest>(0).send());
  EXPECT_EQ(d->callback, nullptr);
  wpd_test::Ref<IPortableDeviceValues> event(wpd_test::new_values_for_test());
  event->SetGuidValue(WPD_EVENT_PARAMETER_EVENT_ID, WPD_EVENT_DEVICE_REMOVED);
  EXPECT_EQ(sink->OnEvent(event.p), S_OK);
  EXPECT_EQ(d->queuedEvents(), 0u);
  // The camera goes; the sink is still callable.
  stopProcessor();
  EXPECT_EQ(sink->OnEvent(event.p), S_OK);
  void* unknown = nullptr;
  EXPECT_EQ(sink->QueryInterface(IID_IUnknown, &unknown), S_OK);
  EXPECT_EQ(sink->QueryInterface(IID_IUnknown, nullptr), E_INVALIDARG);
  EXPECT_EQ(sink->QueryInterface(IPortableDevice::iid(), &unknown), E_NOINTERFACE);
  EXPECT_EQ(unknown, nullptr);
  sink->Release();
  EXPECT_EQ(sink->Release(), 0u);
}

TEST_F(WpdDeviceTest, AFailedRegistrationLetsItsSinkGoOnce) {
  ASSERT_GT(wpd_sim_camera_add(nullptr), 0);
  WPDDriver driver(nullptr);
  ASSERT_TRUE(driver.initialise());
  IPortableDevice* device = openCamera(1);
  ASSERT_NE(device, nullptr);
  int64_t live = com_live_objects();
  // The MTP session cannot read the camera's DeviceInfo, after the sink was advised.
  wpd_sim_command_fault(13, WPD_SIM_RESULT_FAILS, HRESULT_FROM_WIN32(ERROR_GEN_FAILURE), -1);
  auto* camera = new WPDDevice(&driver, device, &driver.mtpManager);
  EXPECT_FALSE(camera->isValid);
  EXPECT_FALSE(camera->isRegistered());
  EXPECT_EQ(camera->callback, nullptr);
  EXPECT_NE(log.get().find("Failed to connect to MTP device"), std::string::npos);
  delete camera;
  EXPECT_LE(com_live_objects(), live - 1) << "the device went with the camera, and no sink is left";
  wpd_sim_command_faults_clear();
  driver.release();
}

}  // namespace
