#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "../msg/message_fixture.h"
#include "platform/com/com.h"
#include "platform/pump/pump.h"
#include "processor_fixture.h"
#include "support/threadend.h"
#include "vekt/camera/cameraevent.h"
#include "vekt/camera/cameratext.h"
#include "vekt/camera/cameraprocessor.h"
#include "vekt/core/time.h"
#include "vekt/msg/messagethread.h"

using namespace vekt;
using namespace camera_test;

namespace {

using message_test::drain_until;

int32_t connected_count(CameraProcessor* p) {
  int32_t n = 0;
  for (uint64_t i = 0; i < p->cameras.count; ++i) n += p->cameras.data[i]->isConnected ? 1 : 0;
  return n;
}

}  // namespace

// ---- start-up and release ---------------------------------------------

class ProcessorStart : public ProcessorTest {};

TEST_F(ProcessorStart, BothSwitchesOffStartsWithNoDriverAndFindsNothing) {
  camera_driver_set_enabled(CAMERA_DRIVER_PortableDevice, false);
  start({test_camera("EOS R", "1")});
  EXPECT_EQ(processor->drivers.count, 0u);
  EXPECT_EQ(plug.driver, nullptr);
  EXPECT_TRUE(log.contains("CameraProcessor initialised"));
  ASSERT_TRUE(send(DetectCamerasRequest(requester).serialise()));
  EXPECT_EQ(processor->cameras.count, 0u);
  ASSERT_FALSE(heard.statuses.empty());
  EXPECT_EQ(heard.statuses.back(), "No cameras detected");
  // The synchronise event comes right before the count.
  ASSERT_GE(heard.kinds.size(), 2u);
  EXPECT_EQ(heard.kinds[heard.kinds.size() - 2], CAMERA_EVENT_Synchronised);
}

TEST_F(ProcessorStart, FailingDriverStopsStartUpBeforeTheNextDriver) {
  camera_driver_set_enabled(CAMERA_DRIVER_CanonEos, true);
  TestDriverPlug first, second;
  first.name = "First";
  first.initialiseResult = false;
  second.name = "Second";
  first.install(CAMERA_DRIVER_PortableDevice);
  second.install(CAMERA_DRIVER_CanonEos);
  CameraProcessor p;
  EXPECT_FALSE(p.initialise());
  ASSERT_NE(first.driver, nullptr);
  ASSERT_NE(second.driver, nullptr);
  EXPECT_EQ(first.driver->initialiseCalls, 1);
  EXPECT_EQ(second.driver->initialiseCalls, 0);
  EXPECT_TRUE(log.contains("Failed to initialise driver: First"));
  EXPECT_TRUE(log.contains("Failed to initialise CameraProcessor"));
  EXPECT_FALSE(log.contains("CameraProcessor initialised"));
  p.release();
  EXPECT_TRUE(log.contains("Released driver: First"));
  EXPECT_TRUE(log.contains("Released driver: Second"));
}

TEST_F(ProcessorStart, ApartmentIsEnteredAtStartAndLeftAtRelease) {
  int before = com_thread_init_count();
  CameraProcessor p;
  ASSERT_TRUE(p.initialise());
  EXPECT_EQ(com_thread_init_count(), before + 1);
  p.release();
  EXPECT_EQ(com_thread_init_count(), before);
  EXPECT_TRUE(log.contains("CameraProcessor released"));
}

TEST_F(ProcessorStart, ApartmentOfAnotherModelIsLoggedAndNotLeft) {
  ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
  CameraProcessor p;
  EXPECT_TRUE(p.initialise());
  EXPECT_TRUE(log.contains("COM initialisation failed: "));
  p.release();
  EXPECT_EQ(com_thread_init_count(), 1) << "the thread's own entry is untouched";
  CoUninitialize();
}

// A cycle runs every callback posted before it began, so a shot of many
// cameras is not paced one handler a cycle; what those post waits for the
// next cycle, so the update always ends. Release delivers one more.
TEST_F(ProcessorStart, UpdatePumpsTheCallbacksPostedBeforeItAndReleaseOneMore) {
  start();
  platform::pump_t* pump = platform::pump_current();
  while (platform::pump_one()) {
  }
  static int ran, reposted;
  ran = reposted = 0;
  static platform::pump_t* target;
  target = pump;
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(platform::pump_post(pump, [](void*) { ++ran; }, nullptr));
  ASSERT_TRUE(platform::pump_post(
      pump,
      [](void*) {
        ++ran;
        platform::pump_post(target, [](void*) { ++reposted; }, nullptr);
      },
      nullptr));
  processor->update();
  EXPECT_EQ(ran, 4);
  EXPECT_EQ(reposted, 0) << "posted during the update: the next cycle's";
  ASSERT_TRUE(platform::pump_post(pump, [](void*) { ++ran; }, nullptr));
  processor->release();
  EXPECT_EQ(reposted, 1);
  EXPECT_EQ(ran, 4) << "release delivers one callback";
  while (platform::pump_one()) {
  }
  delete processor;
  processor = nullptr;
}

// ---- detection --------------------------------------------------------

class Detection : public ProcessorTest {};

TEST_F(Detection, Scenarios) {
  struct Case {
    const char* name;
    std::vector<TestCameraSlot> cameras;
    bool autoConnect;
    int32_t limit;
    std::vector<int32_t> connectedBefore;  // connected before the detection under test
    std::vector<int32_t> failToConnect;
    uint64_t cameras_found;
    int32_t asked;      // connectNoReply calls of the detection under test
    int32_t connected;  // connected cameras afterwards
    const char* status;
  };
  const Case cases[] = {
      {"none", {}, false, -1, {}, {}, 0, 0, 0, "No cameras detected"},
      {"one new", {test_camera("EOS R", "1")}, false, -1, {}, {}, 1, 0, 0, "1 camera detected"},
      {"three new",
       {test_camera("EOS R", "1"), test_camera("EOS R", "2"), test_camera("EOS 5D", "1")},
       false, -1, {}, {}, 3, 0, 0, "3 cameras detected"},
      {"same serial twice", {test_camera("EOS R", "7"), test_camera("EOS R", "7")}, false, -1, {}, {}, 1, 0, 0,
       "1 camera detected"},
      {"no serial, two ports", {test_camera("EOS R", "", "usb:1"), test_camera("EOS R", "", "usb:2")}, false, -1,
       {}, {}, 2, 0, 0, "2 cameras detected"},
      {"no serial, one port", {test_camera("EOS R", "", "usb:1"), test_camera("EOS R", "", "usb:1")}, false, -1,
       {}, {}, 1, 0, 0, "1 camera detected"},
      {"auto-connect, no limit",
       {test_camera("EOS R", "1"), test_camera("EOS R", "2"), test_camera("EOS R", "3")},
       true, -1, {}, {}, 3, 3, 3, "3 cameras detected"},
      {"auto-connect, limit 1",
       {test_camera("EOS R", "1"), test_camera("EOS R", "2"), test_camera("EOS R", "3")},
       true, 1, {}, {}, 3, 1, 1, "3 cameras detected"},
      {"auto-connect, limit 1, first refuses",
       {test_camera("EOS R", "1"), test_camera("EOS R", "2"), test_camera("EOS R", "3")},
       true, 1, {}, {0}, 3, 2, 1, "3 cameras detected"},
      {"auto-connect, limit 1, one already connected",
       {test_camera("EOS R", "1"), test_camera("EOS R", "2"), test_camera("EOS R", "3")},
       true, 1, {2}, {}, 3, 0, 1, "3 cameras detected"},
      {"auto-connect, limit 2, one already connected",
       {test_camera("EOS R", "1"), test_camera("EOS R", "2"), test_camera("EOS R", "3")},
       true, 2, {1}, {}, 3, 1, 2, "3 cameras detected"},
      {"auto-connect, limit 0",
       {test_camera("EOS R", "1"), test_camera("EOS R", "2")},
       true, 0, {}, {}, 2, 0, 0, "2 cameras detected"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<TestCameraSlot> cameras = c.cameras;
    for (int32_t s : c.failToConnect) cameras[(size_t)s].connectResult = false;
    start(cameras);
    ASSERT_TRUE(send(DetectCamerasRequest(requester).serialise()));
    for (int32_t s : c.connectedBefore) {
      ConnectRequest on(requester);
      on.cameraKey = keyOf(s);
      ASSERT_TRUE(on.send());
    }
    processor->autoConnect = c.autoConnect;
    processor->cameraLimit = c.limit;
    for (size_t s = 0; s < cameras.size(); ++s) driver().slot((int32_t)s).calls.clear();
    heard.kinds.clear();
    heard.statuses.clear();

    ASSERT_TRUE(send(DetectCamerasRequest(requester).serialise()));
    EXPECT_EQ(processor->cameras.count, c.cameras_found);
    int32_t asked = 0;
    for (size_t s = 0; s < cameras.size(); ++s) asked += driver().slot((int32_t)s).count(OP_ConnectNoReply);
    EXPECT_EQ(asked, c.asked);
    EXPECT_EQ(connected_count(processor), c.connected);
    for (uint64_t i = 0; i < processor->cameras.count; ++i) EXPECT_EQ(processor->cameras.data[i]->index, (int64_t)i);
    ASSERT_FALSE(heard.statuses.empty());
    EXPECT_EQ(heard.statuses.front(), "Detecting cameras...");
    EXPECT_EQ(heard.statuses.back(), c.status);
    EXPECT_EQ(surface->cameraCount(), c.cameras_found) << "the surface mirrors the list";

    processor->release();
    delete processor;
    processor = nullptr;
    delete surface;
    surface = nullptr;
    delete requester;
    requester = nullptr;
  }
}

TEST_F(Detection, RemovedCameraLeavesAtTheNextCycle) {
  start({test_camera("EOS R", "1"), test_camera("EOS R", "2")});
  detectAndConnect();
  int32_t second = driver().device(1)->number;
  heard.statuses.clear();
  driver().unplug(0);
  EXPECT_TRUE(log.contains("Camera has been removed: EOS R"));
  EXPECT_TRUE(heard.heardStatus("Camera disconnected: EOS R"));
  EXPECT_TRUE(processor->detectRequested);
  EXPECT_EQ(processor->cameras.count, 2u) << "removed only by the detection";

  processor->update();
  EXPECT_FALSE(processor->detectRequested);
  ASSERT_EQ(processor->cameras.count, 1u);
  EXPECT_EQ(processor->cameras.data[0]->number, second);
  EXPECT_EQ(processor->cameras.data[0]->index, 0);
  EXPECT_EQ(surface->cameraCount(), 1u);
}

TEST_F(Detection, ReplugKeepsTheStoredNameWithANewNumber) {
  start({test_camera("EOS R", "0042")});
  detectAndConnect();
  SetNameRequest name(requester);
  name.cameraKey = keyOf(0);
  ASSERT_TRUE(send(name.serialise("Left", "0042")));
  EXPECT_STREQ(driver().device(0)->name.text, "Left");
  EXPECT_STREQ(surface->cameraAt(0)->name.text, "Left");
  int32_t number = driver().device(0)->number;

  driver().unplug(0);
  processor->update();
  ASSERT_EQ(processor->cameras.count, 0u);
  driver().slot(0).present = true;
  ASSERT_TRUE(send(DetectCamerasRequest(requester).serialise()));
  ASSERT_NE(driver().device(0), nullptr);
  EXPECT_STREQ(driver().device(0)->name.text, "Left");
  EXPECT_NE(driver().device(0)->number, number);
}

// Names set by request come from anywhere: each is kept only so long, and
// only so many serials keep one.
TEST_F(Detection, NamesSetByRequestAreCapped) {
  start({test_camera("EOS R", "0042")});
  detectAndConnect();
  std::string huge(10000, 'n');
  huge.replace(254, 2, "\xc3\xa9");  // a character across the bound is not cut in half
  SetNameRequest name(requester);
  name.cameraKey = keyOf(0);
  ASSERT_TRUE(send(name.serialise(huge.c_str(), "0042")));
  EXPECT_EQ(driver().device(0)->name.length, CAMERA_NAME_MAX_BYTES - 1);
  EXPECT_EQ(std::string(driver().device(0)->name.text), huge.substr(0, 254));
  stringid_t serial = id_of("0042");
  ASSERT_NE(processor->findStoredName(serial), nullptr);
  EXPECT_EQ(processor->findStoredName(serial)->name.length, CAMERA_NAME_MAX_BYTES - 1);
  stringid_release(&serial);

  ASSERT_TRUE(send(SetNameRequest(requester).serialise("x", std::string(1000, '7').c_str())));
  stringid_t capped = id_of(std::string(CAMERA_NAME_MAX_BYTES, '7').c_str());
  EXPECT_NE(processor->findStoredName(capped), nullptr) << "the serial is cut the same way";
  stringid_release(&capped);

  for (uint64_t i = processor->storedNames.entries; i < CameraProcessor::kStoredNamesMax; ++i) {
    stringid_t s = id_of(("S" + std::to_string(i)).c_str());
    ASSERT_TRUE(processor->storeName(s, strview_make("n")));
    stringid_release(&s);
  }
  log.clear();
  requester->answers.clear();
  ASSERT_TRUE(send(SetNameRequest(requester).serialise("One too many", "99999")));
  EXPECT_FALSE(lastAnswer().success);
  EXPECT_TRUE(log.contains("Failed to store camera serial: 99999 One too many"));
  EXPECT_TRUE(send(SetNameRequest(requester).serialise("Again", "0042"))) << "a known serial still takes a new name";
  EXPECT_TRUE(lastAnswer().success);
}

TEST_F(Detection, NameStoredBySerialAloneIsTakenAtConnect) {
  start({test_camera("EOS R", "0042")});
  ASSERT_TRUE(send(DetectCamerasRequest(requester).serialise()));
  ASSERT_TRUE(send(SetNameRequest(requester).serialise("Right", "0042")));
  EXPECT_STREQ(driver().device(0)->name.text, "EOS R");
  ConnectRequest on(requester);
  on.cameraKey = keyOf(0);
  ASSERT_TRUE(on.send());
  EXPECT_STREQ(driver().device(0)->name.text, "Right");
}

// A device that goes while a request waits on it: the request answers with
// failure, its photos stay without it, nothing points at it any more.
TEST_F(Detection, DeviceRemovedWithARequestPending) {
  start({test_camera("EOS R", "1"), test_camera("EOS R", "2")});
  detectAndConnect();
  CameraPhoto* first = driver().arrivePhoto(0);
  CameraPhoto* second = driver().arrivePhoto(1);
  driver().slot(0).defer[OP_TakePhoto] = true;
  requester->answers.clear();
  TakePhotoRequest shot(requester);
  shot.cameraKey = keyOf(0);
  ASSERT_TRUE(shot.send(0.0f));
  EXPECT_TRUE(requester->answers.empty());
  EXPECT_EQ(driver().device(0)->pendingRequest, driver().slot(0).deferred[0].request);

  driver().unplug(0);
  processor->update();

  ASSERT_EQ(requester->answers.size(), 1u);
  EXPECT_EQ(lastAnswer().type, CAMERA_REQUEST_TakePhoto);
  EXPECT_FALSE(lastAnswer().success);
  EXPECT_FALSE(lastAnswer().hasCamera) << "no key of a camera that is gone";
  EXPECT_EQ(CameraRequest::liveCount(processor), 0u);
  EXPECT_TRUE(driver().slot(0).deferred.empty());
  EXPECT_TRUE(heard.heardStatus("ERROR: Failed to take photo"));

  ASSERT_EQ(processor->photos.count, 2u);
  EXPECT_EQ(first->device, nullptr);
  EXPECT_EQ(first->driver, nullptr);
  EXPECT_TRUE(first->isOrphaned);
  EXPECT_TRUE(surface->photoAt(0)->isOrphaned) << "the mirror hears it";
  // The other camera moved to index 0; its photo's key follows it.
  EXPECT_EQ(processor->cameraForKey(photo_camera_key(second)), driver().device(1));

  // A download of the orphan fails instead of reaching for the device.
  DownloadRequest fetch(requester);
  fetch.photoIndex = 0;
  ASSERT_TRUE(fetch.send());
  EXPECT_FALSE(lastAnswer().success);
}

// ---- connection -------------------------------------------------------

// At shutdown the queues stop taking messages while the camera thread still
// reports (cameras disconnecting, the last statuses): a broadcast that finds
// no live queue is no error, while a message for someone still is.
TEST_F(Detection, BroadcastsWithNoLiveQueueAtShutdownAreNoError) {
  start({test_camera("EOS R", "1")});
  detectAndConnect();
  MessageQueue other;  // another thread's queue, unnamed, with its own surface
  ASSERT_TRUE(other.open());
  CameraDataSurface script("script");
  other.registerProcessor(&script);
  ASSERT_TRUE(script.start());
  processThreadMessages();
  other.processMessages();

  struct Case {
    const char* what;
    bool closeOther;  // the other queue is gone too, not only disabled
  } cases[] = {{"queues disabled", false}, {"the other queue closed", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    vekt::disableMessageQueues();
    if (c.closeOther) other.close();
    log.clear();
    processor->broadcastStatus("Camera disconnected: EOS R");
    processor->broadcastCameraUpdated(driver().device(0));
    EXPECT_FALSE(log.contains("Message not delivered")) << log.get();
    EXPECT_TRUE(log.contains("Camera disconnected: EOS R"));
  }
  // A message meant for someone is still reported when it cannot arrive.
  log.clear();
  processor->sendEvent(cameraevent_build_status(processor->builder(), "for the script", 1, 1), script.location());
  EXPECT_TRUE(log.contains("Message not delivered (no receiver): Event")) << log.get();
  other.unregisterProcessor(&script);
}

class Connection : public ProcessorTest {};

TEST_F(Connection, ConnectAppliesDefaultsAndRaisesTheBatch) {
  start({test_camera("EOS R", "1"), test_camera("EOS R", "2")});
  ASSERT_TRUE(send(DetectCamerasRequest(requester).serialise()));
  cameraoptions_t options;
  options.defaultStorage = "disk";  // found ignoring case
  options.defaultFocusMode = "MF";
  options.autoSynchroniseTime = true;
  ASSERT_TRUE(SetOptionsRequest(requester).send(options));
  driver().device(1)->batchNum = 5;
  heard.statuses.clear();

  ConnectRequest on(requester);
  on.cameraKey = keyOf(0);
  ASSERT_TRUE(on.send());
  const TestCameraSlot& s = driver().slot(0);
  std::vector<std::pair<int64_t, int64_t>> properties;
  for (const TestCall& call : s.calls)
    if (call.op == OP_SetPropertyNoReply) properties.emplace_back(call.a, call.b);
  std::vector<std::pair<int64_t, int64_t>> expected = {{CAMERA_PROPERTY_Storage, 1}, {CAMERA_PROPERTY_FocusMode, 1}};
  EXPECT_EQ(properties, expected);
  ASSERT_EQ(s.count(OP_SetTimeNoReply), 1);
  EXPECT_EQ(driver().device(0)->batchNum, 5);
  EXPECT_TRUE(heard.heardStatus("Connected to camera: EOS R"));
  EXPECT_TRUE(lastAnswer().success);
  EXPECT_TRUE(surface->cameraAt(0)->isConnected);
}

TEST_F(Connection, RefusedConnectReportsAndAsksForDetection) {
  std::vector<TestCameraSlot> cameras = {test_camera("EOS R", "1")};
  cameras[0].connectResult = false;
  start(cameras);
  ASSERT_TRUE(send(DetectCamerasRequest(requester).serialise()));
  ConnectRequest on(requester);
  on.cameraKey = keyOf(0);
  ASSERT_TRUE(on.send());
  EXPECT_FALSE(lastAnswer().success);
  EXPECT_TRUE(heard.heardStatus("ERROR: Failed to connect to camera: EOS R"));
  EXPECT_FALSE(driver().device(0)->isConnected);
  EXPECT_EQ(driver().device(0)->numConnectionAttempts, 1);
  EXPECT_TRUE(processor->detectRequested);
}

TEST_F(Connection, ConnectForAllRespectsTheCameraLimit) {
  struct Case {
    const char* name;
    int32_t limit;
    std::vector<int32_t> connectedBefore;
    std::vector<int32_t> asked;  // slots whose connect is called
    bool success;
  } const cases[] = {
      {"no limit", -1, {}, {0, 1, 2}, true},
      {"limit 0", 0, {}, {}, false},
      {"limit 2, one connected", 2, {0}, {0, 1}, true},
      {"limit 1, one connected", 1, {1}, {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    start({test_camera("EOS R", "1"), test_camera("EOS R", "2"), test_camera("EOS R", "3")});
    ASSERT_TRUE(send(DetectCamerasRequest(requester).serialise()));
    for (int32_t s : c.connectedBefore) {
      ConnectRequest on(requester);
      on.cameraKey = keyOf(s);
      ASSERT_TRUE(on.send());
    }
    processor->cameraLimit = c.limit;
    for (int32_t s = 0; s < 3; ++s) driver().slot(s).calls.clear();
    heard.statuses.clear();
    ConnectRequest all(requester);
    all.allCameras = true;
    ASSERT_TRUE(all.send());
    std::vector<int32_t> asked;
    for (int32_t s = 0; s < 3; ++s)
      if (driver().slot(s).count(OP_Connect)) asked.push_back(s);
    EXPECT_EQ(asked, c.asked);
    EXPECT_EQ(lastAnswer().success, c.success);
    EXPECT_EQ(heard.heardStatus("Connecting cameras..."), c.success) << "no progress text after the limit test";

    processor->release();
    delete processor;
    processor = nullptr;
    delete surface;
    surface = nullptr;
    delete requester;
    requester = nullptr;
  }
}

// ---- photos and downloads ---------------------------------------------

class Photos : public ProcessorTest {};

TEST_F(Photos, ShotsAreNumberedAndBatchedPerCamera) {
  std::vector<TestCameraSlot> cameras = {test_camera("EOS R", "1"), test_camera("EOS R", "2")};
  cameras[1].photosPerShot = 2;  // RAW plus JPEG
  start(cameras);
  detectAndConnect();
  for (int shot = 0; shot < 2; ++shot) {
    TakePhotoRequest all(requester);
    all.allCameras = true;
    ASSERT_TRUE(all.send(0.0f));
  }
  ASSERT_EQ(processor->photos.count, 6u);
  std::vector<int32_t> sequence, batch;
  for (uint64_t i = 0; i < processor->photos.count; ++i) {
    sequence.push_back(processor->photos.data[i]->sequenceNum);
    batch.push_back(processor->photos.data[i]->batchNum);
    EXPECT_EQ(processor->photos.data[i]->index, (int32_t)i);
  }
  EXPECT_EQ(sequence, (std::vector<int32_t>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(batch, (std::vector<int32_t>{1, 1, 1, 2, 2, 2}));
  EXPECT_EQ(processor->batchNum, 3);
  EXPECT_EQ(driver().device(0)->numPhotosTaken, 2);
  EXPECT_EQ(driver().device(1)->numPhotosTaken, 4);
  EXPECT_TRUE(heard.heardStatus("Photo taken: IMG_0001.JPG"));
  EXPECT_EQ(surface->photoCount(), 6u);
  EXPECT_EQ(surface->currentPhoto, 5);
}

TEST_F(Photos, NameThatFailsValidationIsKeptAndMarked) {
  start({test_camera("EOS R", "1")});
  detectAndConnect();
  cameraoptions_t options;
  options.filenameValidation = "^ORB_";
  ASSERT_TRUE(SetOptionsRequest(requester).send(options));
  CameraPhoto* photo = driver().arrivePhoto(0);
  ASSERT_NE(photo, nullptr);
  EXPECT_FALSE(photo->isFilenameValid);
  EXPECT_TRUE(log.contains("Photo filename failed validation against: ^ORB_"));
  EXPECT_TRUE(heard.heardStatus("ERROR: Photo filename failed validation: IMG_0001.JPG"));

  options.generateFilename = true;
  ASSERT_TRUE(SetOptionsRequest(requester).send(options));
  photo = driver().arrivePhoto(0);
  EXPECT_TRUE(photo->isFilenameValid);
  EXPECT_STREQ(photo->computedName.text, "ORB_2.JPG");
}

TEST_F(Photos, PatternThatDoesNotCompileIsRefusedAndThePreviousStays) {
  start({test_camera("EOS R", "1")});
  cameraoptions_t options;
  options.filenameValidation = "^ORB_";
  ASSERT_TRUE(SetOptionsRequest(requester).send(options));
  options.filenameValidation = "(unclosed";
  ASSERT_TRUE(SetOptionsRequest(requester).send(options));
  EXPECT_FALSE(lastAnswer().success);
  EXPECT_TRUE(log.contains("Failed to compile filename validation ("));
  EXPECT_STREQ(processor->filenameValidation.text, "^ORB_");
  EXPECT_NE(processor->validationRegex, nullptr);
  EXPECT_FALSE(processor->passesValidation(strview_make("anything")));
}

TEST_F(Photos, DownloadQueueSkipsWhatNeedsNoDownload) {
  start({test_camera("EOS R", "1")});
  detectAndConnect();
  for (int i = 0; i < 3; ++i) driver().arrivePhoto(0);
  heard.statuses.clear();
  ASSERT_TRUE(send(DownloadAllRequest(requester).serialise()));
  EXPECT_TRUE(heard.heardStatus("Downloading 3 photos"));
  ASSERT_TRUE(send(DownloadAllRequest(requester).serialise()));
  EXPECT_EQ(processor->downloadQueue.count, 3u) << "a queued photo is not queued twice";
  processor->photos.data[1]->isDownloaded = true;  // downloaded meanwhile
  heard.statuses.clear();

  processor->update();
  std::vector<int64_t> fetched;
  for (const TestCall& call : driver().slot(0).calls)
    if (call.op == OP_DownloadNoReply) fetched.push_back(call.a);
  EXPECT_EQ(fetched, (std::vector<int64_t>{0, 2}));
  EXPECT_TRUE(heard.heardStatus("Downloading photo: IMG_0001.JPG"));
  EXPECT_FALSE(heard.heardStatus("Downloading photo: IMG_0002.JPG"));
  EXPECT_TRUE(heard.heardStatus("Photo downloaded: IMG_0003.JPG"));
  EXPECT_EQ(processor->downloadQueue.count, 0u);
  EXPECT_EQ(driver().device(0)->numPhotosDownloaded, 2);

  heard.statuses.clear();
  ASSERT_TRUE(send(DownloadAllRequest(requester).serialise()));
  EXPECT_TRUE(heard.heardStatus("No photos to download"));
}

// ---- property broadcasts ----------------------------------------------

TEST_F(Photos, PropertyUpdatesReachTheSurfaceForValueAndRangeChanges) {
  start({test_camera("EOS R", "1")});
  detectAndConnect();
  CameraDevice* d = driver().device(0);
  const CameraSettings* mirror = surface->settingsAt(0);
  ASSERT_NE(mirror, nullptr);
  ASSERT_EQ(mirror->properties[CAMERA_PROPERTY_Iso].valueNames.count, 3u);

  // Only the list changed: the names must still travel.
  d->settings->addValue(CAMERA_PROPERTY_Iso, 3, strview_make("800"));
  ++d->settings->settings[CAMERA_PROPERTY_Iso].rangeChangeCount;
  heard.kinds.clear();
  processor->broadcastProperties(d, false);
  EXPECT_EQ(heard.kinds, (std::vector<int32_t>{CAMERA_EVENT_PropertyUpdated}));
  EXPECT_EQ(surface->settingsAt(0)->properties[CAMERA_PROPERTY_Iso].valueNames.count, 4u);

  // Only the value changed.
  d->settings->settings[CAMERA_PROPERTY_Iso].valueIndex = 3;
  ++d->settings->settings[CAMERA_PROPERTY_Iso].valueChangeCount;
  heard.kinds.clear();
  processor->broadcastProperties(d, false);
  EXPECT_EQ(heard.kinds.size(), 1u);
  EXPECT_EQ(surface->settingsAt(0)->settings[CAMERA_PROPERTY_Iso].valueIndex, 3);

  // Nothing changed: nothing is sent.
  heard.kinds.clear();
  processor->broadcastProperties(d, false);
  EXPECT_TRUE(heard.kinds.empty());
}

// ---- the camera thread ------------------------------------------------

// The application logic's part: the "CAMERA" thread runs the processor, the
// test thread holds the "ui" surface and asks for a detection.
class CameraThread : public CameraTest {
 protected:
  void SetUp() override {
    CameraTest::SetUp();
    clock_drive_start(1, 0);  // the camera thread's cycles run back to back
    initialiseMessageQueues();
    enableMessageQueues();
    camera_driver_set_enabled(CAMERA_DRIVER_CanonEos, false);
    plug.cameras = {test_camera("EOS R", "1"), test_camera("EOS R", "2")};
    plug.install(CAMERA_DRIVER_PortableDevice);
    ASSERT_TRUE(queue.open());
    logic = new Requester();
    surface = new CameraDataSurface("ui");
    queue.registerProcessor(logic);
    queue.registerProcessor(surface);
    thread = new MessageThread();
    thread->addProcessor(new CameraProcessor());
    ASSERT_TRUE(thread->start("CAMERA", nullptr, nullptr));
    ASSERT_TRUE(surface->start());
    ASSERT_TRUE(logic->sendRequest(DetectCamerasRequest(logic).serialise(),
                                   getLocationId(strview_make("vekt::CameraProcessor"), true)));
    ASSERT_TRUE(drain_until([this] { return surface->isSynchronised && surface->cameraCount() == 2; }));
  }
  void TearDown() override {
    disableMessageQueues();
    vekt_test::end_message_thread(thread);
    delete surface;
    delete logic;
    queue.close();
    TestDriverPlug::remove(CAMERA_DRIVER_PortableDevice);
    camera_driver_set_enabled(CAMERA_DRIVER_CanonEos, true);
    releaseMessageQueues();
    clock_drive_stop();
    CameraTest::TearDown();
  }

  MessageQueue queue;
  Requester* logic = nullptr;
  CameraDataSurface* surface = nullptr;
  TestDriverPlug plug;
  MessageThread* thread = nullptr;
};

TEST_F(CameraThread, RequestsFromTheSurfaceAreServedOnTheCameraThread) {
  surface->allCameras = true;
  ASSERT_TRUE(ConnectRequest(surface).send());
  ASSERT_TRUE(drain_until([this] { return surface->cameraAt(0)->isConnected && surface->cameraAt(1)->isConnected; }));
  ASSERT_TRUE(TakePhotoRequest(surface).send(0.0f));
  ASSERT_TRUE(drain_until([this] { return surface->photoCount() == 2 && surface->pendingRequests(surface->processorId) == 0; }));
  EXPECT_STREQ(surface->photoAt(0)->requester.text, "ui");
  EXPECT_EQ(surface->currentPhoto, 1);
  EXPECT_TRUE(log.contains("Response: "));
}

TEST_F(CameraThread, ManyShotsFromTheSurfaceStress) {
  surface->allCameras = true;
  ASSERT_TRUE(ConnectRequest(surface).send());
  ASSERT_TRUE(drain_until([this] { return surface->pendingRequests(surface->processorId) == 0; }));
  const int shots = 100;
  for (int i = 0; i < shots; ++i) {
    ASSERT_TRUE(TakePhotoRequest(surface).send(0.0f));
    if (i % 10 == 0) processThreadMessages();
  }
  ASSERT_TRUE(drain_until([this] { return surface->pendingRequests(surface->processorId) == 0; }));
  EXPECT_EQ(surface->photoCount(), 2u * shots);
  for (uint64_t i = 0; i < surface->photoCount(); ++i) EXPECT_EQ(surface->photoAt((int64_t)i)->sequenceNum, (int32_t)i + 1);
}
