// Liveview frames through the test driver: counted, announced, broadcast to
// "BROADCAST::CameraLiveview", and recorded as named files up to the limit.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "processor_fixture.h"
#include "vekt/camera/cameraevent.h"
#include "vekt/camera/liveviewframes.h"
#include "vekt/core/time.h"

using namespace vekt;
using namespace camera_test;
namespace fs = std::filesystem;

namespace {

// What "BROADCAST::CameraLiveview" carries.
class FrameListener : public MessageProcessor {
 public:
  FrameListener() : MessageProcessor("test::FrameListener", false) {}
  // Keeps a frame only when the event kind, image bytes, camera record and camera key can all be
  // read. Anything else is dropped whole, so frames and frameCounts stay the same length and index
  // i in both is the same frame.
  void handleEvent(Message m) override {
    int32_t kind = -1;
    message_get_int(m, CAMERA_FIELD_EventType, &kind);
    const void* bytes = nullptr;
    uint32_t count = 0;
    camera_t camera;
    camerakey_t key;
    if (kind != CAMERA_EVENT_LiveviewFrame || !message_get_array(m, CAMERA_FIELD_LiveviewImage, 1, &bytes, &count) ||
        !message_get_camera(m, CAMERA_FIELD_Cameras, &camera) ||
        !message_get_camera_key(m, CAMERA_FIELD_CameraKey, &key))
      return;
    // The length is passed explicitly because image bytes may contain zeros, at which a plain C
    // string copy would stop.
    frames.emplace_back(static_cast<const char*>(bytes), count);
    frameCounts.push_back(camera.numLiveviewFrames);
  }
  std::vector<std::string> frames;
  std::vector<int32_t> frameCounts;  // the camera record's count with each frame
};

// A missing folder gives an empty list rather than an error, so tests can ask before anything was
// recorded. Names are sorted because directory iteration has no defined order.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  if (!fs::is_directory(dir)) return out;
  for (const auto& entry : fs::directory_iterator(dir)) out.push_back(entry.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// One connected camera, a listener on the liveview broadcast, and a liveview folder that is set as
// an option but not created here.
class Liveview : public ProcessorTest {
 protected:
  void SetUp() override {
    ProcessorTest::SetUp();
    start({test_camera("EOS R", "1")});
    detectAndConnect();
    listener = new FrameListener();
    queue.registerProcessor(listener);
    ASSERT_TRUE(listener->subscribe(CAMERA_LIVEVIEW_BROADCAST));
    liveviewDir = root / "liveview";
    cameraoptions_t o = options();
    // The option borrows the path's own buffer. liveviewDir is a member, so the pointer outlives
    // the request.
    o.liveviewFolder = liveviewDir.c_str();
    ASSERT_TRUE(SetOptionsRequest(requester).send(o));
  }
  void TearDown() override {
    clock_drive_stop();
    // Unregister before deleting, so the queue is not left holding a freed listener, and do both
    // before the base fixture is torn down.
    queue.unregisterProcessor(listener);
    delete listener;
    ProcessorTest::TearDown();
  }
  void record(bool on) {
    LiveviewRecordRequest r(requester);
    r.allCameras = true;
    ASSERT_TRUE(r.send(on));
  }

  FrameListener* listener = nullptr;
  fs::path liveviewDir;
};

}  // namespace

TEST_F(Liveview, FramesAreBroadcastWhetherOrNotRecording) {
  // Drops the events heard during set-up, so the count below covers just these two frames.
  heard.kinds.clear();
  driver().deliverFrame(0, "\xff\xd8 frame one");
  // The explicit length 6 keeps the zero byte and the text after it; without it the string would
  // end after two bytes.
  driver().deliverFrame(0, std::string("\xff\xd8\0two", 6));
  EXPECT_EQ(listener->frames, (std::vector<std::string>{"\xff\xd8 frame one", std::string("\xff\xd8\0two", 6)}));
  // The count sent with a frame already includes that frame, so the first one carries 1.
  EXPECT_EQ(listener->frameCounts, (std::vector<int32_t>{1, 2}));
  EXPECT_EQ(driver().device(0)->numLiveviewFrames, 2);
  EXPECT_EQ(std::count(heard.kinds.begin(), heard.kinds.end(), CAMERA_EVENT_LiveviewUpdated), 2);
  EXPECT_EQ(surface->cameraAt(0)->numLiveviewFrames, 2);
  EXPECT_FALSE(fs::exists(liveviewDir)) << "nothing is recorded while recording is off";
}

TEST_F(Liveview, RecordedFramesAreNamedByCameraAndTime) {
  date_t at;
  date_set(&at, 2017, 3, 15, 10, 20, 30, 456789);
  // The driven clock stands still until moved, which makes the file names predictable: 456789
  // microseconds appears as 456.
  clock_drive_start(1, at.timestamp);
  record(true);
  EXPECT_TRUE(fs::is_directory(liveviewDir)) << "switching on makes the folder";
  // Two frames in one millisecond keep both.
  driver().deliverFrame(0, "first");
  // The clock has not moved since the first frame, so the plain name is taken and this one gets
  // "_1".
  driver().deliverFrame(0, "second");
  // 456789 + 1000 = 457789 microseconds, so the next name ends in 457 and needs no suffix.
  clock_drive(1, TIMEUNIT_MILLISECONDS);
  driver().deliverFrame(0, "third");
  EXPECT_EQ(names_in(liveviewDir),
            (std::vector<std::string>{"Camera0_20170315_102030_456.jpg", "Camera0_20170315_102030_456_1.jpg",
                                      "Camera0_20170315_102030_457.jpg"}));
  std::ifstream in(liveviewDir / "Camera0_20170315_102030_456_1.jpg", std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  EXPECT_EQ(bytes.str(), "second");
  EXPECT_EQ(processor->liveviewBytesRecorded, 5u + 6u + 5u);
  EXPECT_TRUE(log.contains("Liveview frame saved to: " + (liveviewDir / "Camera0_20170315_102030_457.jpg").string()));
}

// A frame is saved when the bytes already recorded plus its own size do not exceed the limit.
// Starting at 4 GiB - 10, the first 10-byte frame lands exactly on the limit and is saved; the
// next is refused. Starting 15 below the largest limit, one frame leaves 5 bytes, too few for a
// second.
TEST_F(Liveview, RecordingStopsAtTheLimit) {
  const uint64_t gib = uint64_t(1) << 30;
  struct Case {
    const char* name;
    int32_t limit;            // units of 2^30 bytes
    uint64_t already;         // bytes recorded before the frames
    std::vector<bool> saved;  // per 10-byte frame
  } cases[] = {
      {"limit 0 records nothing", 0, 0, {false, false}},
      {"negative limit records nothing", -1, 0, {false}},
      // 4 GiB does not fit 32 bits: the limit is computed in 64.
      {"last frame that fits", 4, 4 * gib - 10, {true, false, false}},
      {"largest limit", INT32_MAX, (uint64_t)INT32_MAX * gib - 15, {true, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ec;
    fs::remove_all(liveviewDir, ec);
    // Recording must go off first, so that switching it on below counts as a fresh start for each
    // case.
    record(false);
    processor->liveviewDataLimit = c.limit;
    record(true);
    // Set after switching on, because that resets the count to zero and would wipe this value.
    processor->liveviewBytesRecorded = c.already;
    heard.statuses.clear();
    int32_t expectedFiles = 0;
    for (bool saved : c.saved) {
      driver().deliverFrame(0, "0123456789");
      expectedFiles += saved ? 1 : 0;
    }
    EXPECT_EQ((int32_t)names_in(liveviewDir).size(), expectedFiles);
    int32_t refused = (int32_t)c.saved.size() - expectedFiles;
    EXPECT_EQ(heard.countStatus("Liveview recording data limit reached"), refused) << "once per refused frame";
    // Refused frames leave the count alone; each saved one adds its 10 bytes.
    EXPECT_EQ(processor->liveviewBytesRecorded, c.already + 10u * (uint64_t)expectedFiles);
  }
  EXPECT_EQ(liveview_limit_bytes(2), 2 * gib);
}

TEST_F(Liveview, SwitchingOnAgainStartsANewCountAndFailedWritesDoNotCount) {
  processor->liveviewDataLimit = 0;
  record(true);
  driver().deliverFrame(0, "frame");
  EXPECT_TRUE(heard.heardStatus("Liveview recording data limit reached"));
  processor->liveviewDataLimit = 1;
  // Exactly the 1 GiB limit, so the next frame can be refused only if the repeated switch-on keeps
  // this count.
  processor->liveviewBytesRecorded = uint64_t(1) << 30;
  record(true);  // already on: the count goes on
  heard.statuses.clear();
  driver().deliverFrame(0, "frame");
  EXPECT_TRUE(heard.heardStatus("Liveview recording data limit reached"));
  record(false);
  record(true);
  EXPECT_EQ(processor->liveviewBytesRecorded, 0u);
  driver().deliverFrame(0, "frame");
  // The earlier frames were all refused, so this is the first file written.
  EXPECT_EQ(names_in(liveviewDir).size(), 1u);

  // The folder turns into a file: the frame is not written and not counted.
  fs::remove_all(liveviewDir);
  // A plain file now holds the folder's path, so no frame file can be opened beneath it.
  std::ofstream(liveviewDir) << "not a folder";
  uint64_t before = processor->liveviewBytesRecorded;
  log.clear();
  driver().deliverFrame(0, "frame");
  // Matches the path only up to the camera number, since the clock is not driven here and the time
  // part is unknown.
  EXPECT_TRUE(log.contains("Failed to record Liveview frame to: " + liveviewDir.string() + "/Camera0_"));
  EXPECT_EQ(processor->liveviewBytesRecorded, before);
}

namespace {

// Two connected cameras of the same model, so a recording request has to tell them apart by key.
class LiveviewPerCamera : public ProcessorTest {
 protected:
  void SetUp() override {
    ProcessorTest::SetUp();
    start({test_camera("EOS R", "1"), test_camera("EOS R", "2")});
    detectAndConnect();
    liveviewDir = root / "liveview";
    cameraoptions_t o = options();
    o.liveviewFolder = liveviewDir.c_str();
    ASSERT_TRUE(SetOptionsRequest(requester).send(o));
  }
  // True only when the request was sent and the answer to it reports success.
  bool recordCamera(camerakey_t key, bool on) {
    LiveviewRecordRequest r(requester);
    r.cameraKey = key;
    return r.send(on) && lastAnswer().success;
  }
  // Frames recorded of each camera so far, by the file names' camera part.
  std::pair<int, int> recorded() {
    std::pair<int, int> n{0, 0};
    for (const std::string& name : names_in(liveviewDir)) {
      // rfind with position 0 tests for a prefix. The closing underscore keeps camera 1 from
      // matching a name such as "Camera10_".
      if (name.rfind("Camera" + std::to_string(driver().device(0)->number) + "_", 0) == 0) ++n.first;
      if (name.rfind("Camera" + std::to_string(driver().device(1)->number) + "_", 0) == 0) ++n.second;
    }
    return n;
  }
  // Delivers one frame from each camera, after moving the clock a millisecond so each round gets
  // new names.
  void frames() {
    clock_drive(1, TIMEUNIT_MILLISECONDS);
    driver().deliverFrame(0, "zero");
    driver().deliverFrame(1, "one");
  }
  fs::path liveviewDir;
};

}  // namespace

// Recording follows the cameras a request names; switching every camera off
// ends them all, and a request naming no camera switches every camera.
TEST_F(LiveviewPerCamera, RecordingFollowsTheNamedCamera) {
  date_t at;
  date_set(&at, 2020, 1, 2, 3, 4, 5, 0);
  clock_drive_start(1, at.timestamp);
  ASSERT_TRUE(recordCamera(keyOf(1), true));
  frames();
  EXPECT_EQ(recorded(), std::make_pair(0, 1));

  camerakey_t unknown = keyOf(1);
  // Starts from a real key and shifts the number, so it matches neither connected camera.
  unknown.number += 100;
  EXPECT_FALSE(recordCamera(unknown, true));
  frames();
  EXPECT_EQ(recorded(), std::make_pair(0, 2)) << "an unknown camera switches nothing";

  LiveviewRecordRequest all(requester);
  all.allCameras = true;
  ASSERT_TRUE(all.send(false));
  frames();
  EXPECT_EQ(recorded(), std::make_pair(0, 2));

  // The older form without a target: every camera.
  MessageBuilder* b = requester->builder();
  // Built by hand with just the request type and the switch, leaving out both the camera key and
  // the all-cameras choice.
  ASSERT_TRUE(b->begin() && b->addInt(CAMERA_FIELD_RequestType, CAMERA_REQUEST_LiveviewRecord) &&
              b->addBool(CAMERA_FIELD_EnableLiveviewRecord, true));
  ASSERT_TRUE(send(b->finish()));
  frames();
  // Both cameras record this round: camera 0 goes from 0 to 1 and camera 1 from 2 to 3.
  EXPECT_EQ(recorded(), std::make_pair(1, 3));
  // This fixture has no TearDown of its own, so the test stops the clock it started.
  clock_drive_stop();
}
