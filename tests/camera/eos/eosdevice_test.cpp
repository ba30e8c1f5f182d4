/*
 * Runs the EOS device against a simulated EDSDK and checks both ends: what the device, its photos
 * and the requester hold afterwards, and which SDK calls the simulator recorded. A typical test
 * starts simulated bodies, connects them, sends a request through to<>() or toAll<>(), then lets
 * cycle(), cycleUntil() or settle() carry the work on. Tests that count SDK calls clear the trace
 * first, so that the calls made while connecting do not count. Waits are tested by moving the
 * clock with clock_drive() and then cycling, as a deadline is noticed in a cycle. Two tests of
 * event records and file formats need no camera at all.
 */
#include <gtest/gtest.h>

#include <fstream>

#include <cmath>
#include <filesystem>
#include <limits>
#include <string>

#include "eos_fixture.h"
#include "vekt/camera/cameraevent.h"
#include "vekt/camera/eos/edsdkcall.h"

using namespace vekt;
using namespace camera_test;

namespace {

// A body with neither liveview nor the shutter button command. Its shots therefore take the other
// route: status command 0, camera command 0, then status command 1, in place of a press and a
// release.
eds_sim_camera_desc_t five_d() {
  eds_sim_camera_desc_t d;
  d.description = "Canon EOS 5D";
  d.liveview = false;
  d.shutterButton = false;
  return d;
}

// ---- made from the camera -----------------------------------------------

class EosDeviceMade : public EosTest {};

// There is no connectAll() here: what a body can do has to be known as soon as the device is made
// from it.
TEST_F(EosDeviceMade, A5DHasNoLiveviewNoAutofocusAndIsType1) {
  start(1, five_d());
  EosDevice* d = device();
  EXPECT_TRUE(d->isType1);
  EXPECT_FALSE(d->isLiveviewSupported);
  EXPECT_FALSE(d->isAutofocusSupported);
  EXPECT_TRUE(d->isValid);
  EXPECT_STREQ(d->make.text, "Canon Inc.");
  EXPECT_EQ(d->videoFPS, 0);
}

// A serial loses its surrounding blanks and its leading zeros, so "  000123 " becomes "123".
// "0000" keeps one zero instead of ending up empty, and the zero inside "A0B" stays because it
// does not lead. This is checked before any connection is made.
TEST_F(EosDeviceMade, NamesAreTrimmedAndSerialsNormalised) {
  struct Case {
    const char* serial;
    const char* expected;
  } cases[] = {{"  000123 ", "123"}, {"0000", "0"}, {"\t42\r\n", "42"}, {"A0B", "A0B"}};
  for (const Case& c : cases) {
    eds_sim_camera_desc_t desc;
    desc.serial = c.serial;
    desc.productName = "  Canon EOS 6D \t";
    start(1, desc);
    EXPECT_STREQ(device()->serialNumber.text, c.expected) << c.serial;
    EXPECT_STREQ(device()->name.text, "Canon EOS 6D");
    EXPECT_STREQ(device()->model.text, "Canon EOS 6D");
    EXPECT_FALSE(eds_sim_camera_session_open(1));  // the short session was closed
    // The description is fixed when the body is started, so each case needs a fresh fixture. The
    // order matters: gtest calls SetUp() before the test body and TearDown() after it, so the loop
    // has to leave a fixture that is set up.
    TearDown();
    SetUp();
  }
}

TEST_F(EosDeviceMade, TheOwnerNameCannotCarryPathsOrControlCharacters) {
  eds_sim_camera_desc_t desc;
  // The blank after \x01 also ends the escape; a hex digit in its place would be read as part of
  // the character's code.
  desc.ownerName = " ../Studio\\A/..\x01 ";
  start(1, desc);
  // The owner name replaces the product name only on connecting, so without this step the checks
  // below would look at a different name.
  connectAll();
  std::string name = device()->name.text;
  EXPECT_EQ(name.find('/'), std::string::npos) << name;
  EXPECT_EQ(name.find('\\'), std::string::npos) << name;
  EXPECT_EQ(name.find(".."), std::string::npos) << name;
  EXPECT_EQ(name.find('\x01'), std::string::npos) << name;
  EXPECT_TRUE(log.contains("Setting Canon camera name from OwnerName: "));
}

// ---- connection ---------------------------------------------------------------

class EosDeviceConnect : public EosTest {};

TEST_F(EosDeviceConnect, CountsCardsAtConnectAlsoWhenThereIsNone) {
  start(2);
  // The simulator numbers cameras from 1 and device() from 0, so this empties the slot of
  // device(1), whose log line must then report 0 cards.
  eds_sim_camera_set_card(2, 0, EDS_SIM_CARD_ABSENT);
  connectAll();
  std::string serial0 = device(0)->serialNumber.text;
  std::string serial1 = device(1)->serialNumber.text;
  EXPECT_TRUE(log.contains("Memory card(s) detected in camera: " + serial0 + " - 1 card(s)"));
  EXPECT_TRUE(log.contains("Memory card(s) detected in camera: " + serial1 + " - 0 card(s)"));
  EXPECT_EQ(device(0)->machine.state, STATE_Ready);
  EXPECT_TRUE(heard.heardStatus(std::string("Connected to camera: ") + device(0)->name.text));
}

TEST_F(EosDeviceConnect, WithoutACardStorageGoesToTheComputer) {
  start();
  eds_sim_camera_set_card(1, 0, EDS_SIM_CARD_ABSENT);
  connectAll();
  struct Case {
    const char* value;
    const char* warned;
  } cases[] = {{"Both", "Both"}, {"Card", "Card"}};
  for (const Case& c : cases) {
    // Both cases run on the same connected camera, so log and trace are emptied each time;
    // otherwise the second case could pass on what the first one left behind.
    log.clear();
    eds_sim_trace_clear();
    ASSERT_TRUE(to<SetPropertyRequest>(0).send(CAMERA_PROPERTY_Storage, c.value));
    EXPECT_TRUE(log.contains(std::string("No memory card present so unable to set storage mode: ") + c.warned));
    uint32_t saveTo = 0;
    ASSERT_TRUE(eds_sim_camera_value(1, EDS_PROP_SAVE_TO, 0, &saveTo));
    // The request is not simply dropped: the camera is switched to saving on the computer. EDSDK
    // wants the host's capacity announced for that, hence the single EdsSetCapacity call.
    EXPECT_EQ(saveTo, EDS_SAVE_TO_HOST) << c.value;
    EXPECT_EQ(sim_calls("EdsSetCapacity").size(), 1u) << c.value;
  }
}

TEST_F(EosDeviceConnect, DisconnectClosesTheSession) {
  start();
  connectAll();
  // No cycle follows, so the session must be closed and the request answered by the time send()
  // returns.
  ASSERT_TRUE(to<DisconnectRequest>(0).send());
  EXPECT_FALSE(device()->isConnected);
  EXPECT_FALSE(eds_sim_camera_session_open(1));
  EXPECT_EQ(device()->machine.state, STATE_Disconnected);
  EXPECT_EQ(answersOf(CAMERA_REQUEST_Disconnect, true), 1u);
}

// ---- shots ------------------------------------------------------------------------

class EosDeviceShot : public EosTest {};

TEST_F(EosDeviceShot, AShotIsDownloadedSavedAndTheTransferEnded) {
  start();
  connectAll();
  eds_sim_trace_clear();
  ASSERT_TRUE(to<TakePhotoRequest>(0).send(0.0f));
  ASSERT_TRUE(cycleUntil([this] { return answersOf(CAMERA_REQUEST_TakePhoto, true) == 1; }));
  settle();
  // Autofocus cameras press the button fully without focusing, then let go.
  EXPECT_EQ(sim_command_count(EDS_CMD_PRESS_SHUTTER_BUTTON, EDS_SHUTTER_COMPLETELY_NON_AF), 1);
  EXPECT_EQ(sim_command_count(EDS_CMD_PRESS_SHUTTER_BUTTON, EDS_SHUTTER_OFF), 1);
  ASSERT_EQ(processor->photos.count, 1u);
  CameraPhoto* p = processor->photos.data[0];
  EXPECT_TRUE(p->isDownloaded);
  EXPECT_TRUE(std::filesystem::exists(p->filePath.text));
  EXPECT_EQ(sim_calls("EdsDownloadComplete").size(), 1u);
  EXPECT_EQ(device()->machine.state, STATE_Ready);
  EXPECT_EQ(device()->pendingRequest, nullptr);
  EXPECT_EQ(device()->numPhotosDownloaded, 1);
}

TEST_F(EosDeviceShot, A5DTakesThePictureCommandBetweenLockAndUnlock) {
  start(1, five_d());
  connectAll();
  eds_sim_trace_clear();
  ASSERT_TRUE(to<TakePhotoRequest>(0).send(0.0f));
  // The trace is walked directly because the order between two different SDK functions matters,
  // and sim_calls() picks out the calls of one function name at a time.
  std::vector<std::string> order;
  for (uint32_t i = 0; i < eds_sim_trace_count(); ++i) {
    eds_sim_call_t c;
    eds_sim_trace_at(i, &c);
    std::string f = c.function;
    if (f == "EdsSendCommand") order.push_back("cmd" + std::to_string(c.args[0]));
    if (f == "EdsSendStatusCommand") order.push_back("status" + std::to_string(c.args[0]));
  }
  EXPECT_EQ(order, (std::vector<std::string>{"status0", "cmd0", "status1"}));
}

// The commands a shot sent, in order, as "<camera>:<command>/<param>" for
// EdsSendCommand and "<camera>:status<command>" for EdsSendStatusCommand.
std::vector<std::string> shot_commands() {
  // Calls to other SDK functions are left out, so expected lists hold only what steers the
  // cameras. A locked shot of camera 1 reads "1:status0", "1:0/0", "1:status1".
  std::vector<std::string> order;
  for (uint32_t i = 0; i < eds_sim_trace_count(); ++i) {
    eds_sim_call_t c;
    if (!eds_sim_trace_at(i, &c)) continue;
    std::string f = c.function;
    std::string cam = std::to_string(c.camera) + ":";
    if (f == "EdsSendCommand") order.push_back(cam + std::to_string(c.args[0]) + "/" + std::to_string(c.args[1]));
    if (f == "EdsSendStatusCommand") order.push_back(cam + "status" + std::to_string(c.args[0]));
  }
  return order;
}

// A shot of every camera fires each of them, one command per camera and
// nothing else between, before any is let go or unlocked: the cameras fire
// within one command's time of each other.
TEST_F(EosDeviceShot, AShotOfAllCamerasFiresEveryOneBeforeAnyIsLetGo) {
  const std::string full = std::to_string(EDS_CMD_PRESS_SHUTTER_BUTTON) + "/" +
                           std::to_string(EDS_SHUTTER_COMPLETELY_NON_AF);
  // The 0 is the parameter for letting the button go, EDS_SHUTTER_OFF.
  const std::string off = std::to_string(EDS_CMD_PRESS_SHUTTER_BUTTON) + "/0";
  struct Case {
    const char* name;
    eds_sim_camera_desc_t desc;
    std::vector<std::string> expected;
  } cases[] = {
      {"autofocus bodies", eds_sim_camera_desc_t(),
       {"1:" + full, "2:" + full, "3:" + full, "1:" + off, "2:" + off, "3:" + off}},
      // Their controls are locked around the command, so each lock comes
      // just before its camera's command and the unlocks after them all.
      {"5D", five_d(),
       {"1:status0", "1:0/0", "2:status0", "2:0/0", "3:status0", "3:0/0", "1:status1", "2:status1", "3:status1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    start(3, c.desc);
    connectAll();
    eds_sim_trace_clear();
    ASSERT_TRUE(toAll<TakePhotoRequest>().send(0.0f));
    // Compared before any cycle, so the whole sequence, releases and unlocks included, has to be
    // sent from within send().
    EXPECT_EQ(shot_commands(), c.expected);
    // One request to three cameras gets one answer, not three. The count starts from nothing in
    // each case because the fixture is rebuilt at the end of the loop.
    ASSERT_TRUE(cycleUntil([this] { return answersOf(CAMERA_REQUEST_TakePhoto, true) == 1; }));
    settle();
    EXPECT_EQ(processor->photos.count, 3u);
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(device(i)->machine.state, STATE_Ready) << i;
      EXPECT_EQ(device(i)->numPhotosFailed, 0) << i;
    }
    TearDown();
    SetUp();
  }
}

// The release decides a shot, also when it waits for the other cameras: a
// camera whose release fails has failed its shot, and the others have not.
TEST_F(EosDeviceShot, ACameraWhoseReleaseFailsInAShotOfAllFailsAlone) {
  start(3);
  connectAll();
  // Camera 2's press and release both fail; the press's result counts for nothing.
  eds_sim_fail("EdsSendCommand", EDS_ERR_DEVICE_BUSY, 2, 2);
  ASSERT_TRUE(toAll<TakePhotoRequest>().send(0.0f));
  // Checked straight after send(): the failed release settles camera 2's shot at once, leaving it
  // ready and without a pending request while the other two still wait for their files. device(1)
  // is the simulator's camera 2.
  EXPECT_EQ(device(1)->numPhotosFailed, 1);
  EXPECT_EQ(device(1)->machine.state, STATE_Ready);
  EXPECT_EQ(device(1)->pendingRequest, nullptr);
  EXPECT_TRUE(log.contains("Canon camera operation failed: ACTION_SendCommand"));
  // Two photos are expected from three cameras. The wait asks only that the shared request has
  // been answered, not whether that answer says success or failure.
  ASSERT_TRUE(cycleUntil([this] { return processor->photos.count == 2 && requester->answers.size() > 0 &&
                                         requester->answers.back().type == CAMERA_REQUEST_TakePhoto; }));
  settle();
  EXPECT_EQ(processor->photos.count, 2u);
  EXPECT_EQ(device(0)->numPhotosFailed, 0);
  EXPECT_EQ(device(2)->numPhotosFailed, 0);
  // A later shot of that camera is taken as any other.
  ASSERT_TRUE(to<TakePhotoRequest>(1).send(0.0f));
  // Two photos from the shared shot and one from this one make three; the failures set up above
  // were used up by that press and release.
  ASSERT_TRUE(cycleUntil([this] { return processor->photos.count == 3; }));
}

TEST_F(EosDeviceShot, ShotsThatCannotBeTakenAreRefusedAtOnce) {
  start();
  connectAll();
  struct Case {
    const char* name;
    float seconds;
    bool mirrorLockup;
    bool invalidTime;
  } cases[] = {
      {"mirror lockup", 0.0f, true, false},
      {"negative bulb", -1.0f, false, true},
      {"NaN bulb", std::numeric_limits<float>::quiet_NaN(), false, true},
      {"absurd bulb", 1e9f, false, true},
      {"infinite bulb", std::numeric_limits<float>::infinity(), false, true},
  };
  // The cases share one device, so the counters are read before each send and must grow by exactly
  // one. NaN is in the table because each ordered comparison with it is false, so a check written
  // as "below the minimum or above the maximum" would let it through. Mirror lockup is refused as
  // well, but without the message about bulb time.
  for (const Case& c : cases) {
    heard.statuses.clear();
    eds_sim_trace_clear();
    device()->isMirrorLockupEnabled = c.mirrorLockup;
    int32_t failed = device()->numPhotosFailed;
    size_t refused = answersOf(CAMERA_REQUEST_TakePhoto, false);
    ASSERT_TRUE(to<TakePhotoRequest>(0).send(c.seconds));
    EXPECT_EQ(answersOf(CAMERA_REQUEST_TakePhoto, false), refused + 1) << c.name;
    EXPECT_EQ(device()->numPhotosFailed, failed + 1) << c.name;
    // A refusal has to come before anything reaches the camera, so not even a press may be in the
    // trace.
    EXPECT_TRUE(sim_calls("EdsSendCommand").empty()) << c.name;
    EXPECT_EQ(heard.heardStatus(std::string("ERROR: Invalid bulb time for camera: ") + device()->name.text),
              c.invalidTime)
        << c.name;
  }
}

TEST_F(EosDeviceShot, ASecondShotWhileOneIsPendingIsRefused) {
  start();
  connectAll();
  ASSERT_TRUE(to<TakePhotoRequest>(0).send(0.0f));
  ASSERT_NE(device()->pendingRequest, nullptr);
  // Nothing is cycled between the two sends, so the first shot is still pending. The second send()
  // still returns true, since the refusal arrives as a failed answer, and the first shot must
  // complete undisturbed.
  ASSERT_TRUE(to<TakePhotoRequest>(0).send(0.0f));
  EXPECT_EQ(answersOf(CAMERA_REQUEST_TakePhoto, false), 1u);
  ASSERT_TRUE(cycleUntil([this] { return answersOf(CAMERA_REQUEST_TakePhoto, true) == 1; }));
}

// With storage "Both" the camera offers each file to the computer and then
// reports it on the card: one file, one photo, downloaded once.
TEST_F(EosDeviceShot, AFileOfferedAndStoredOnTheCardMakesOnePhoto) {
  struct Case {
    const char* storage;
    const char* quality;
    uint64_t filesPerShot;
  };
  // filesPerShot is the number of files one release makes, whatever the storage: RAW + JPEG gives
  // 2, so two shots must end as 4 photos, 4 files in the folder and 4 ended offers. "Disk" is the
  // comparison without a copy on the card.
  const Case cases[] = {
      {"Both", "JPEG Fine Large", 1},
      {"Both", "RAW + JPEG Fine Large", 2},
      {"Disk", "RAW + JPEG Fine Large", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.storage) + ", " + c.quality);
    start();
    connectAll();
    ASSERT_TRUE(to<SetPropertyRequest>(0).send(CAMERA_PROPERTY_Storage, c.storage));
    ASSERT_TRUE(to<SetPropertyRequest>(0).send(CAMERA_PROPERTY_Quality, c.quality));
    settle();
    ASSERT_EQ(answersOf(CAMERA_REQUEST_SetProperty, true), 2u);
    eds_sim_trace_clear();
    for (size_t shot = 1; shot <= 2; ++shot) {
      ASSERT_TRUE(to<TakePhotoRequest>(0).send(0.0f));
      ASSERT_TRUE(cycleUntil([&] { return answersOf(CAMERA_REQUEST_TakePhoto, true) == shot; }));
      settle();
    }
    const uint64_t files = 2 * c.filesPerShot;
    EXPECT_EQ(processor->photos.count, files) << "one photo per file, however often the camera reports it";
    for (uint64_t i = 0; i < processor->photos.count; ++i) EXPECT_TRUE(processor->photos.data[i]->isDownloaded) << i;
    // The count covers the whole folder, so it relies on each case starting with an empty one, and
    // a leftover temporary file would show up here too.
    EXPECT_EQ((uint64_t)std::distance(std::filesystem::directory_iterator(folder),
                                      std::filesystem::directory_iterator()),
              files);
    EXPECT_EQ(sim_calls("EdsDownloadComplete").size(), files) << "every offer is ended once";
    EXPECT_EQ(device()->numPhotosTaken, (int32_t)files);
    EXPECT_EQ(device()->numPhotosDownloaded, (int32_t)files);
    // rfind() with position 0 can only match at the very start, which makes this a test for the
    // prefix.
    for (const std::string& s : heard.statuses) EXPECT_EQ(s.rfind("ERROR: ", 0), std::string::npos) << s;
    TearDown();
    SetUp();
  }
}

TEST_F(EosDeviceShot, ABulbShotIsEndedByTheFirstUpdateAfterItsTime) {
  start();
  connectAll();
  device()->isBulbEnabled = true;
  eds_sim_trace_clear();
  ASSERT_TRUE(to<TakePhotoRequest>(0).send(2.5f));
  EXPECT_EQ(device()->machine.state, STATE_BulbPending);
  // 2.5 seconds are held as 2500 ms. The clock first moves 2400 ms, where the button must stay
  // down, then 200 ms more; at 2600 ms the time is over and the next cycle lets go.
  EXPECT_EQ(device()->bulbTimer.duration, ticks_from_time(2500, TIMEUNIT_MILLISECONDS));
  EXPECT_EQ(sim_command_count(EDS_CMD_PRESS_SHUTTER_BUTTON, EDS_SHUTTER_COMPLETELY), 1);
  clock_drive(2400, TIMEUNIT_MILLISECONDS);
  cycle();
  EXPECT_EQ(sim_command_count(EDS_CMD_PRESS_SHUTTER_BUTTON, EDS_SHUTTER_OFF), 0);
  clock_drive(200, TIMEUNIT_MILLISECONDS);
  cycle();
  EXPECT_EQ(sim_command_count(EDS_CMD_PRESS_SHUTTER_BUTTON, EDS_SHUTTER_OFF), 1);
  EXPECT_NE(device()->machine.state, STATE_BulbPending);
}

TEST_F(EosDeviceShot, ALargePhotoIsFetchedInMebibyteParts) {
  eds_sim_camera_desc_t desc;
  // 25,000,000 bytes in parts of 1,048,576 make 23 full parts, 24,117,248 bytes, and a last one of
  // 882,752, so 24 calls. Only the last may be short, which is why the loop below leaves it out of
  // the size check.
  desc.minFileSize = 25u * 1000u * 1000u;
  start(1, desc);
  connectAll();
  eds_sim_trace_clear();
  ASSERT_TRUE(to<TakePhotoRequest>(0).send(0.0f));
  ASSERT_TRUE(cycleUntil([this] { return processor->photos.count == 1 && processor->photos.data[0]->isDownloaded; }));
  std::vector<eds_sim_call_t> parts = sim_calls("EdsDownload");
  ASSERT_EQ(parts.size(), 24u);
  uint64_t total = 0;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i + 1 < parts.size()) {
      EXPECT_EQ(parts[i].args[0], EOS_DOWNLOAD_CHUNK_BYTES);
    }
    total += parts[i].args[0];
  }
  EXPECT_EQ(total, desc.minFileSize);
  EXPECT_EQ((uint64_t)processor->photos.data[0]->fileSize, desc.minFileSize);
  EXPECT_EQ(sim_calls("EdsDownloadComplete").size(), 1u);
}

// A shot of many cameras: every camera's offer is taken up in the same
// cycle, not one a cycle, and each photo is saved in parts while the next
// camera downloads; every file holds the camera's bytes (its image, then
// the padding's zeros) with their SHA-1, and each offer ends once.
TEST_F(EosDeviceShot, AShotOfManyCamerasIsSavedInPartsWithEveryByteAndItsSha1) {
  constexpr int kCameras = 4;
  eds_sim_camera_desc_t desc;
  desc.photoWidth = 320;
  desc.photoHeight = 240;
  // Three full parts and 77 bytes, 3,145,805 in all, so that saving in parts also has to deal with
  // a short last one.
  desc.minFileSize = 3u * 1048576u + 77u;
  start(kCameras, desc);
  connectAll();
  eds_sim_trace_clear();
  // This time and the one taken after the photos have landed enclose the moment the images were
  // made; the image check below is given both as bounds.
  int64_t fired = time_wall_us();
  ASSERT_TRUE(toAll<TakePhotoRequest>().send(0.0f));
  cycle(2);  // the shot's handlers arrive with the next cycle; the saves' reports at its end
  ASSERT_EQ(processor->photos.count, (uint64_t)kCameras);
  int64_t landed = time_wall_us();
  for (uint64_t i = 0; i < processor->photos.count; ++i) {
    CameraPhoto* p = processor->photos.data[i];
    SCOPED_TRACE(p->computedName.text);
    ASSERT_TRUE(p->isDownloaded);
    std::ifstream in(p->filePath.text, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_EQ(bytes.size(), desc.minFileSize);
    EXPECT_EQ(sha1_of(bytes), std::string(p->sha1.text));
    // Cuts off the zero padding to get back the image alone. A JPEG ends with the marker bytes FF
    // D9, so the cut stops at the image's last byte, and the test for end > 0 covers a file of
    // nothing but zeros.
    size_t end = bytes.size();
    while (end > 0 && bytes[end - 1] == 0) --end;
    std::vector<uint8_t> image(bytes.begin(), bytes.begin() + (ptrdiff_t)end);
    std::string digest = sha1_of(image);
    // cameraNumber counts from 0 and the simulator from 1, hence the + 1.
    EXPECT_EQ(simulated_jpeg_sha1(p->cameraNumber + 1, 1, desc.photoWidth, desc.photoHeight, fired, landed, digest),
              digest)
        << "the image its camera made";
  }
  EXPECT_EQ(sim_calls("EdsDownloadComplete").size(), (size_t)kCameras);
  EXPECT_TRUE(sim_calls("EdsDownloadCancel").empty());
  for (int i = 0; i < kCameras; ++i) EXPECT_EQ(device(i)->numPhotosDownloaded, 1) << i;
  EXPECT_EQ((size_t)std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator()),
            (size_t)kCameras)
      << "no temporary file is left";
}

TEST_F(EosDeviceShot, AFileLargerThanTheCapIsNotDownloaded) {
  start();
  connectAll();
  EosPhoto photo(device(), nullptr);
  // One byte over the cap. The cast comes first so that the addition is done in 64 bits.
  photo.fileSize = (int64_t)EOS_DOWNLOAD_MAX_BYTES + 1;
  eosevent_t record{};
  record.photo = &photo;
  EXPECT_FALSE(device()->downloadPhoto(&record));
  EXPECT_TRUE(log.contains("Refusing to download"));
  // The refusal must come before memory is set aside: a buffer already grown to the cap would mean
  // the size was checked too late.
  EXPECT_LT(processor->downloadBuffer.capacity, EOS_DOWNLOAD_MAX_BYTES);
}

// ---- requests are always answered -----------------------------------------------

class EosDevicePending : public EosTest {};

TEST_F(EosDevicePending, ADisconnectAnswersAWaitingShot) {
  start();
  connectAll();
  ASSERT_TRUE(to<TakePhotoRequest>(0).send(0.0f));
  ASSERT_NE(device()->pendingRequest, nullptr);
  ASSERT_TRUE(to<DisconnectRequest>(0).send());
  EXPECT_EQ(answersOf(CAMERA_REQUEST_TakePhoto, false), 1u);
  EXPECT_EQ(device()->pendingRequest, nullptr);
  settle();
  // No request object may outlive its answer, whichever way the shot ended.
  EXPECT_EQ(CameraRequest::liveCount(processor), 0u);
}

TEST_F(EosDevicePending, AnUnpluggedCameraAnswersAWaitingShotAndGoes) {
  start();
  connectAll();
  ASSERT_TRUE(to<TakePhotoRequest>(0).send(0.0f));
  ASSERT_TRUE(eds_sim_camera_unplug(1));
  settle();
  // The photo may or may not get through around the unplugging, so either outcome is accepted, but
  // there must be exactly one answer: none would leave the requester waiting, and two would answer
  // it twice.
  EXPECT_EQ(answersOf(CAMERA_REQUEST_TakePhoto, true) + answersOf(CAMERA_REQUEST_TakePhoto, false), 1u);
  EXPECT_EQ(CameraRequest::liveCount(processor), 0u);
  EXPECT_TRUE(cycleUntil([this] { return processor->cameras.count == 0; }));
  EXPECT_TRUE(log.contains("Camera has been removed: "));
}

TEST_F(EosDevicePending, AnAutofocusTheCameraNeverReportsEndsAfterItsWait) {
  start();
  eds_sim_camera_set_focus_report(1, false);
  connectAll();
  ASSERT_TRUE(to<AutofocusRequest>(0).send());
  EXPECT_EQ(device()->machine.state, STATE_FocusPending);
  // Cycles alone must not end the wait; only the clock passing EOS_FOCUS_WAIT_MS does. The request
  // is then answered as a success and counted, although the camera reported nothing.
  cycle(3);
  EXPECT_EQ(answersOf(CAMERA_REQUEST_Autofocus, true) + answersOf(CAMERA_REQUEST_Autofocus, false), 0u);
  clock_drive(EOS_FOCUS_WAIT_MS + 1, TIMEUNIT_MILLISECONDS);
  cycle();
  EXPECT_EQ(answersOf(CAMERA_REQUEST_Autofocus, true), 1u);
  EXPECT_EQ(device()->machine.state, STATE_Ready);
  EXPECT_EQ(device()->numAutofocus, 1);
}

// ---- names that fail validation -----------------------------------------------

TEST_F(EosDevicePending, AnOfferWithAnInvalidNameWaitsForAValidOne) {
  start();
  connectAll();
  cameraoptions_t o = options();
  // The pattern matches the single name NOMATCH, so the name computed for the shot fails it.
  o.filenameValidation = "^NOMATCH$";
  ASSERT_TRUE(setOptions(o));
  eds_sim_trace_clear();
  ASSERT_TRUE(to<TakePhotoRequest>(0).send(0.0f));
  ASSERT_TRUE(cycleUntil([this] { return processor->photos.count == 1; }));
  settle();
  CameraPhoto* p = processor->photos.data[0];
  EXPECT_FALSE(p->isDownloaded);
  // The offer is neither completed nor cancelled, so it stays open at the camera and the later
  // download can still fetch the file.
  EXPECT_TRUE(sim_calls("EdsDownloadComplete").empty());
  EXPECT_TRUE(sim_calls("EdsDownloadCancel").empty());
  EXPECT_TRUE(heard.heardStatus(std::string("ERROR: Unable to download due to invalid filename: ") + p->computedName.text));

  o.filenameValidation = "";
  ASSERT_TRUE(setOptions(o));
  // The rename goes before the download, so the file is saved under a name that has been put
  // right. Both requests find the photo by its index in the processor's list, and the pointer p
  // must still refer to the same photo afterwards.
  RenameRequest rename(requester);
  rename.photoIndex = 0;
  ASSERT_TRUE(rename.sendMessage(rename.serialise("Fixed")));
  DownloadRequest download(requester);
  download.photoIndex = 0;
  ASSERT_TRUE(download.send());
  settle();
  EXPECT_TRUE(p->isDownloaded);
  EXPECT_TRUE(std::filesystem::exists(p->filePath.text));
  EXPECT_EQ(sim_calls("EdsDownloadComplete").size(), 1u);
}

// ---- liveview, lens and the rest ----------------------------------------------------

class EosDeviceLiveview : public EosTest {};

TEST_F(EosDeviceLiveview, SwitchingOnIsAnsweredByTheFirstFrame) {
  start();
  connectAll();
  // Emptied after connecting, so the check for SDK errors at the end covers only the start of
  // liveview.
  log.clear();
  ASSERT_TRUE(to<EnableLiveviewRequest>(0).send(true));
  // Sending the request is not enough for an answer; it is held back until a frame has arrived.
  EXPECT_EQ(answersOf(CAMERA_REQUEST_EnableLiveview, true), 0u);
  ASSERT_TRUE(cycleUntil([this] { return answersOf(CAMERA_REQUEST_EnableLiveview, true) == 1; }));
  EXPECT_TRUE(device()->isLiveviewEnabled);
  EXPECT_GT(device()->numLiveviewFrames, 0);
  EXPECT_GT(device()->sensorWidth, 0);
  // The frames the camera was not ready for were asked for quietly.
  EXPECT_FALSE(log.contains("Canon SDK error: EdsDownloadEvfImage"));
}

TEST_F(EosDeviceLiveview, ALiveviewWithoutFramesFailsAfterItsWait) {
  start();
  connectAll();
  // More than a billion "not ready" replies, far beyond what the cycles below can use up.
  eds_sim_camera_set_evf_not_ready(1, 1 << 30);
  ASSERT_TRUE(to<EnableLiveviewRequest>(0).send(true));
  for (int i = 0; i < 20; ++i) {
    clock_drive(EOS_LIVEVIEW_FIRST_FRAME_MS / 20, TIMEUNIT_MILLISECONDS);
    cycle();
  }
  // The division by 20 can drop up to 19 ms over the whole loop, so these 100 ms make sure the
  // limit is passed.
  clock_drive(100, TIMEUNIT_MILLISECONDS);
  cycle(3);
  EXPECT_EQ(answersOf(CAMERA_REQUEST_EnableLiveview, false), 1u);
  EXPECT_TRUE(heard.heardStatus(std::string("ERROR: Liveview did not start: ") + device()->name.text));
  EXPECT_FALSE(device()->isLiveviewEnabled);
}

TEST_F(EosDeviceLiveview, ZoomPositionIsOffsetAndKeptOnTheSensor) {
  start();
  connectAll();
  // The position sent is read from a verbose message, so that level has to be on. By axis: -50 +
  // 10 = -40, which is held at 0, the sensor's edge, and 20 + 5 = 25.
  log_enable(LOG_LEVEL_VERBOSE, LOG_CAT_CAMERA, true);
  device()->zoomX = 10;
  device()->zoomY = 5;
  ASSERT_TRUE(to<LiveviewPositionRequest>(0).send(-50, 20));
  EXPECT_TRUE(log.contains("Setting Canon liveview zoom position -50, 20 (0, 25)"));
  log_enable(LOG_LEVEL_VERBOSE, LOG_CAT_CAMERA, false);
}

TEST_F(EosDeviceLiveview, LensStepsMapToDriveCommands) {
  start();
  connectAll();
  ASSERT_TRUE(to<EnableLiveviewRequest>(0).send(true));
  ASSERT_TRUE(cycleUntil([this] { return answersOf(CAMERA_REQUEST_EnableLiveview, true) == 1; }));
  eds_sim_trace_clear();
  // 4 is outside the steps the lens knows, so it is refused without a command. For -2 the sign
  // picks the direction, far, and the 2 picks the size of the step.
  ASSERT_TRUE(to<LiveviewFocusRequest>(0).send(4));
  EXPECT_EQ(answersOf(CAMERA_REQUEST_LiveviewFocus, false), 1u);
  EXPECT_TRUE(sim_calls("EdsSendCommand").empty());
  ASSERT_TRUE(to<LiveviewFocusRequest>(0).send(-2));
  EXPECT_EQ(sim_command_count(EDS_CMD_DRIVE_LENS_EVF, EDS_LENS_FAR2), 1);
}

TEST_F(EosDeviceLiveview, DofVideoFormatAndClock) {
  start();
  connectAll();
  ASSERT_TRUE(to<EnableDofRequest>(0).send(true));
  EXPECT_EQ(answersOf(CAMERA_REQUEST_EnableDof, true), 1u);
  uint32_t v = 0;
  ASSERT_TRUE(eds_sim_camera_value(1, EDS_PROP_EVF_DEPTH_OF_FIELD_PREVIEW, 0, &v));
  EXPECT_EQ(v, 1u);

  ASSERT_TRUE(send(to<FormatRequest>(0).serialise()));
  EXPECT_EQ(answersOf(CAMERA_REQUEST_Format, true), 1u);
  EXPECT_EQ(eds_sim_camera_card_formats(1, 0), 1);

  ASSERT_TRUE(send(to<SetTimeRequest>(0).serialise(0, TIMEUNIT_MILLISECONDS)));
  EXPECT_EQ(answersOf(CAMERA_REQUEST_SetTime, true), 1u);
  EXPECT_TRUE(log.contains("Sent clock command at: "));
  EXPECT_LE(std::abs(device()->dateTimeOffset), 1000);

  ASSERT_TRUE(to<EnableVideoRequest>(0).send(true));
  // Unlike the depth of field, format and clock requests above, which are checked straight after
  // sending, video is given time to settle before its answer is looked for.
  settle();
  EXPECT_EQ(answersOf(CAMERA_REQUEST_EnableVideo, true), 1u);
  ASSERT_TRUE(eds_sim_camera_value(1, EDS_PROP_RECORD, 0, &v));
  EXPECT_EQ(v, EDS_RECORD_START);
}

// ---- records and references ------------------------------------------------------

TEST(EosEventRecord, ACopiedRecordPointsAtItsOwnValue) {
  eosevent_t a{};
  uint32_t value = 0x12345678;
  ASSERT_TRUE(eosevent_set_value(&a, EDS_PROP_SAVE_TO, 0, &value, sizeof value));
  // A plain copy leaves b.data pointing into a.value, which would dangle once a is gone.
  // eosevent_repoint() has to move it to b's own buffer.
  eosevent_t b = a;
  eosevent_repoint(&b);
  EXPECT_EQ(b.data, (const void*)b.value);
  EXPECT_EQ(std::memcmp(b.data, &value, sizeof value), 0);
  // Outside data does not travel with a copy.
  eds_time_t t{};
  eosevent_t c{};
  c.data = &t;
  c.dataSize = sizeof t;
  eosevent_repoint(&c);
  EXPECT_EQ(c.data, nullptr);
  EXPECT_EQ(c.dataSize, 0u);
  // An unterminated name is cut within its bound.
  std::memset(c.itemInfo.name, 'x', sizeof c.itemInfo.name);
  eosevent_repoint(&c);
  EXPECT_EQ(strnlen(c.itemInfo.name, sizeof c.itemInfo.name), sizeof c.itemInfo.name - 1);
}

TEST(EosItemFormat, VagueFormatsAreTakenFromTheName) {
  // Formats 0, 3, 5 and 9 give way to what the extension says, in either case of letters, while 6
  // is kept even for a .JPG name. Shortened extensions such as .C and .CR, a name without a dot
  // and an empty name leave the format as it was.
  struct Case {
    const char* name;
    uint32_t format;
    uint32_t expected;
  } cases[] = {
      {"IMG_1.JPG", 0, EDS_FORMAT_JPEG}, {"IMG_1.jpg", 5, EDS_FORMAT_JPEG}, {"IMG_1.RAW", 3, EDS_FORMAT_RAW},
      {"MVI_1.MOV", 9, EDS_FORMAT_MOV},  {"IMG_1.CR2", 0, EDS_FORMAT_CR2},  {"IMG_1.CRW", 0, EDS_FORMAT_CRW},
      {"IMG_1.C", 0, 0},                 {"IMG_1.CR", 0, 0},                {"NODOT", 0, 0},
      {"IMG_1.JPG", 6, 6},               {"", 0, 0},
  };
  for (const Case& c : cases) {
    eds_dir_item_info_t info{};
    // info starts zeroed and the copy stops one byte short, so the name always ends in a zero.
    std::strncpy(info.name, c.name, sizeof info.name - 1);
    info.format = c.format;
    eos_item_infer_format(&info);
    EXPECT_EQ(info.format, c.expected) << c.name;
  }
  eds_dir_item_info_t info{};
  std::memset(info.name, 'C', sizeof info.name);  // unterminated, no dot
  // With no zero anywhere in the array, the search for the dot has to stop at the array's size and
  // must not run on into the fields behind it.
  eos_item_infer_format(&info);
  EXPECT_EQ(info.format, 0u);
}

TEST_F(EosDevicePending, EveryReferenceIsGivenBackAtRelease) {
  start(2);
  connectAll();
  ASSERT_TRUE(toAll<SetPropertyRequest>().send(CAMERA_PROPERTY_Storage, "Card"));
  ASSERT_TRUE(toAll<TakePhotoRequest>().send(0.0f));
  // Handlers delivered and their events queued on the devices, not yet run.
  for (int i = 0; i < 50 && (device(0)->pendingEvents.count == 0 || device(1)->pendingEvents.count == 0); ++i)
    platform::pump_one();
  // The loop above pumps platform messages instead of calling cycle(), which would run the events
  // and give their references back. It gives up after 50 rounds, so these checks make sure that
  // both queues really hold something to release.
  ASSERT_GT(device(0)->pendingEvents.count, 0u);
  ASSERT_GT(device(1)->pendingEvents.count, 0u);
  ASSERT_NE(device(0)->pendingEvents.data[0].record.item, nullptr);
  processor->release();
  delete processor;
  // Cleared so that the fixture does not release or delete the processor a second time.
  processor = nullptr;
  EXPECT_EQ(eds_sim_references_at_terminate(), 0);
}

}  // namespace

namespace {

TEST_F(EosDevicePending, BytesThatCouldNotBeSavedAreKeptAndTheOfferStaysOpen) {
  start();
  connectAll();
  // An ordinary file stands where the photo folder should be, so the download from the camera
  // works but saving fails.
  std::string blocked = folder + "/blocked";
  { FILE* f = std::fopen(blocked.c_str(), "w"); ASSERT_NE(f, nullptr); std::fclose(f); }
  cameraoptions_t o = options();
  o.photoFolder = blocked.c_str();  // a file, so nothing can be saved under it
  ASSERT_TRUE(setOptions(o));
  eds_sim_trace_clear();
  ASSERT_TRUE(to<TakePhotoRequest>(0).send(0.0f));
  ASSERT_TRUE(cycleUntil([this] { return processor->photos.count == 1; }));
  settle();
  EosPhoto* p = static_cast<EosPhoto*>(processor->photos.data[0]);
  EXPECT_FALSE(p->isDownloaded);
  // All the bytes fetched stay with the photo, and the offer is not ended, so nothing is lost
  // while the folder is unusable.
  EXPECT_EQ((int64_t)p->keptLength(), p->fileSize);
  EXPECT_TRUE(sim_calls("EdsDownloadComplete").empty());
  // Remembered so that the retry can be shown to add no further EdsDownload call. Once the file is
  // saved, the offer is ended and the kept bytes are let go.
  size_t fetched = sim_calls("EdsDownload").size();

  ASSERT_TRUE(setOptions(options()));
  DownloadRequest download(requester);
  download.photoIndex = 0;
  ASSERT_TRUE(download.send());
  settle();
  EXPECT_TRUE(p->isDownloaded);
  EXPECT_TRUE(std::filesystem::exists(p->filePath.text));
  EXPECT_EQ(sim_calls("EdsDownload").size(), fetched);  // saved from the kept bytes
  EXPECT_EQ(sim_calls("EdsDownloadComplete").size(), 1u);
  EXPECT_EQ(p->keptLength(), 0u);
}

}  // namespace
