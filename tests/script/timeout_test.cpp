// Requests that are never answered, on the driven clock: the test thread
// plays a camera processor that synchronises and then keeps silent. Once the
// request is out, the test moves the clock on to the end of its time-out:
// the script's own polls (a millisecond each) would need minutes of real
// time for it on a busy machine.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "script_fixture.h"

using namespace vekt;
using namespace script_test;

namespace {

class Timeouts : public ScriptThreadTest {
 protected:
  void SetUp() override {
    ScriptThreadTest::SetUp();
    clock_drive_start(1, kWallStartUs);
    silent.phantomPhoto = true;
    queue.registerProcessor(&silent);
    startScripts();
  }
  // Runs `script` to its end, moving the clock on in steps of 100 ms from
  // when the stand-in hears the first request of `type` until `seconds`
  // have passed since.
  StatusEvent runPast(const std::string& script, int32_t type, uint64_t seconds) {
    const uint64_t span = ticks_from_time(seconds, TIMEUNIT_SECONDS);
    return runToEnd(script, [this, type, span] {
      auto heard = silent.heardAt.find(type);
      if (heard != silent.heardAt.end() && time_counter() - heard->second <= span)
        clock_drive(100, TIMEUNIT_MILLISECONDS);
    });
  }
  StandInProcessor silent;
};

TEST_F(Timeouts, ARequestThatIsNeverAnsweredFailsAfterItsTimeOut) {
  // The first call synchronises with the test thread, which answers in
  // real time while the script's polls move the clock; the timing starts
  // after it.
  StatusEvent end = runPast(
      "Tethra CheckStatus\n"
      "set t0 [clock milliseconds]\n"
      "set code [catch {Tethra TakePhoto} why]\n"
      "set t1 [clock milliseconds]\n"
      "set count [Tethra GetNumCameras]\n"
      "set t2 [clock milliseconds]\n"
      "list $code [expr {$t1 - $t0}] $count [expr {$t2 - $t1}] $why\n",
      CAMERA_REQUEST_TakePhoto, 60);
  ASSERT_EQ(end.status, TCL_STATUS_FINISHED) << end.result;
  int code = -1;
  long long waited = 0, after = 0;
  int count = -1;
  char why[256] = {};
  ASSERT_EQ(std::sscanf(end.result.c_str(), "%d %lld %d %lld {%255[^}]}", &code, &waited, &count, &after, why), 5)
      << end.result;
  EXPECT_EQ(code, 1) << "the script can catch the time-out";
  EXPECT_GE(waited, 60000);
  EXPECT_LT(waited, 61000) << "one time-out, not more";
  EXPECT_EQ(count, 0);
  EXPECT_LT(after, 1000) << "the given-up request holds up no later call";
  EXPECT_STREQ(why, "Tethra TakePhoto: the cameras did not answer within 60 seconds");
}

TEST_F(Timeouts, DownloadAllGivesUpOnAPhotoThatNeverDownloads) {
  StatusEvent end = runPast(
      "Tethra CheckStatus\n"
      "set t0 [clock seconds]\n"
      "set code [catch {Tethra DownloadAll} why]\n"
      "list $code [expr {[clock seconds] - $t0}] [Tethra GetNumPhotos] $why\n",
      CAMERA_REQUEST_DownloadAll, 300);
  ASSERT_EQ(end.status, TCL_STATUS_FINISHED) << end.result;
  int code = -1, photos = -1;
  long long waited = 0;
  char why[256] = {};
  ASSERT_EQ(std::sscanf(end.result.c_str(), "%d %lld %d {%255[^}]}", &code, &waited, &photos, why), 4) << end.result;
  EXPECT_EQ(code, 1);
  EXPECT_GE(waited, 300);
  EXPECT_LT(waited, 330) << "the answer to DownloadAll comes in real time while the polls move the clock";
  EXPECT_EQ(photos, 1);
  EXPECT_STREQ(why, "Tethra DownloadAll: photo 0 was not downloaded within 300 seconds");
}

// Plays a camera processor that lists two cameras with their shutter speeds
// when it is asked to synchronise, then never answers a shot: what a script
// waits for a shot before it gives up is the answer time plus twice the
// exposure (long-exposure noise reduction takes as long again).
class ListingProcessor : public vekt::MessageProcessor {
 public:
  ListingProcessor() : vekt::MessageProcessor("vekt::CameraProcessor", true) {}
  void handleRequest(vekt::Message request) override {
    int32_t type = -1;
    vekt::message_get_int(request, vekt::CAMERA_FIELD_RequestType, &type);
    if (type != vekt::CAMERA_REQUEST_Synchronise) {
      if (!shotHeardAt) shotHeardAt = vekt::time_counter();
      return;
    }
    // The state first, as the camera processor's answer to a synchronise comes after it.
    const vekt::LocationId everyone = vekt::getLocationId(vekt::strview_make(vekt::CAMERA_EVENT_BROADCAST), true);
    vekt::camera_t cameras[2];
    const char* const shutters[2] = {"30", "1/4"};
    for (int i = 0; i < 2; ++i) {
      cameras[i].number = 7 + i;
      cameras[i].index = i;
      cameras[i].isValid = cameras[i].isConnected = true;
    }
    sendEvent(vekt::cameraevent_build_cameras_replaced(builder(), cameras, 2), everyone);
    for (int i = 0; i < 2; ++i) {
      vekt::vector_t<vekt::stringid_t> names;
      vekt::stringid_t held[3];
      const char* const texts[3] = {"Bulb", shutters[i], "1/125"};
      for (int n = 0; n < 3; ++n) {
        vekt::stringid_create(&held[n], vekt::strview_make(texts[n]));
        vekt::detail::vector_push(&names, held[n]);
      }
      vekt::camerasetting_t setting;
      setting.valueIndex = 1;
      setting.isWriteable = true;
      setting.valueChangeCount = setting.rangeChangeCount = 1;
      sendEvent(vekt::cameraevent_build_property(builder(), vekt::camera_key(&cameras[i]),
                                                 vekt::CAMERA_PROPERTY_ShutterSpeed, setting, &names),
                everyone);
      vekt::vector_free(&names);
      for (vekt::stringid_t& id : held) vekt::stringid_release(&id);
    }
    vekt::MessageBuilder* b = builder();
    if (b->begin() && b->addInt(vekt::CAMERA_FIELD_RequestType, type) && b->addBool(vekt::CAMERA_FIELD_Success, true))
      sendResponse(b->finish(), request);
  }
  uint64_t shotHeardAt = 0;  // the clock when the shot came, 0 before
};

class ShotTimeouts : public ScriptThreadTest {
 protected:
  void SetUp() override {
    ScriptThreadTest::SetUp();
    clock_drive_start(1, kWallStartUs);
    queue.registerProcessor(&cameras);
    startScripts();
  }
  // Runs `script` to its end, moving the clock on in steps of 100 ms from
  // when the shot is heard until `seconds` have passed since.
  StatusEvent runPast(const std::string& script, uint32_t seconds) {
    cameras.shotHeardAt = 0;
    const uint64_t span = ticks_from_time(seconds, TIMEUNIT_SECONDS);
    return runToEnd(script, [this, span] {
      if (cameras.shotHeardAt && time_counter() - cameras.shotHeardAt < span) clock_drive(100, TIMEUNIT_MILLISECONDS);
    });
  }
  ListingProcessor cameras;
};

TEST_F(ShotTimeouts, AShotWaitsForItsExposureTwiceOverBeforeItGivesUp) {
  struct Case {
    const char* what;
    const char* setup;  // script lines before the shot
    const char* shot;
    uint32_t limit;     // seconds
  } cases[] = {
      {"bulb exposure of 62 s", "", "Tethra BulbExposure 62", 184},
      {"shutter of 30 s", "Tethra SetActiveCamera 0\n", "Tethra TakePhoto", 120},
      {"shutter of a quarter second", "Tethra SetActiveCamera 1\n", "Tethra TakePhoto", 61},
      {"every camera: the longest shutter", "Tethra EnableMultiMode\n", "Tethra TakePhoto", 120},
      {"multi-shot: the longest shutter", "Tethra DisableMultiMode\nTethra SetActiveCamera 1\n", "Tethra MultiShot",
       120},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StatusEvent end = runPast(std::string("Tethra CheckStatus\n") + c.setup +
                                  "set t0 [clock milliseconds]\n"
                                  "set code [catch {" + c.shot + "} why]\n"
                                  "list $code [expr {[clock milliseconds] - $t0}] $why\n",
                              c.limit);
    ASSERT_EQ(end.status, TCL_STATUS_FINISHED) << end.result;
    int code = -1;
    long long waited = 0;
    char why[256] = {};
    ASSERT_EQ(std::sscanf(end.result.c_str(), "%d %lld {%255[^}]}", &code, &waited, why), 3) << end.result;
    EXPECT_EQ(code, 1);
    EXPECT_GE(waited, (long long)c.limit * 1000);
    EXPECT_LT(waited, (long long)(c.limit + 1) * 1000);
    const std::string command = std::string(c.shot).substr(0, std::string(c.shot).find(' ', 7));
    EXPECT_EQ(std::string(why), command + ": the cameras did not answer within " + std::to_string(c.limit) +
                                    " seconds");
  }
}

TEST(ShutterSeconds, ValueNamesAsExposureTimes) {
  struct Case {
    const char* text;
    bool time;
    double seconds;
  } cases[] = {
      {"1/125", true, 1.0 / 125}, {"30", true, 30},     {"0.5", true, 0.5},    {"2.5s", true, 2.5},
      {"30\"", true, 30},         {"0\"3", true, 0.3}, {"1\"5", true, 1.5},   {"Bulb", false, 0},
      {"Time", false, 0},         {"unknown", false, 0}, {"", false, 0},       {"1/", false, 0},
      {"1/0", false, 0},          {"-4", false, 0},     {"1/4000", true, 1.0 / 4000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    double seconds = -1;
    EXPECT_EQ(vekt::camera_shutter_seconds(vekt::strview_make(c.text), &seconds), c.time);
    if (c.time) {
      EXPECT_DOUBLE_EQ(seconds, c.seconds);
    }
  }
  EXPECT_EQ(vekt::camera_command_shot_answer_seconds(0), 60u);
  EXPECT_EQ(vekt::camera_command_shot_answer_seconds(0.004), 61u);
  EXPECT_EQ(vekt::camera_command_shot_answer_seconds(1e9), 2000000060u);
}

// The camera thread stops while a script runs: from the moment its
// processors are being released, a call to the cameras fails at once
// instead of waiting out its time-out (for a shot a minute and twice the
// exposure).
class StoppingCameraThread : public ScriptThreadTest {};

TEST_F(StoppingCameraThread, ACallMadeWhileItStopsFailsAtOnce) {
  struct Stopping : ListingProcessor {
    void release() override {
      inRelease = true;
      while (!leaveRelease) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    std::atomic<bool> inRelease{false}, leaveRelease{false};
  };
  auto* cameras = new Stopping();
  vekt::MessageThread thread;
  thread.addProcessor(cameras);
  ASSERT_TRUE(thread.start("CAMERA", nullptr, nullptr));
  startScripts();
  StatusEvent synced = runToEnd("Tethra CheckStatus\nTethra GetNumCameras\n");
  ASSERT_EQ(synced.status, TCL_STATUS_FINISHED) << synced.result;
  ASSERT_EQ(synced.result, "2");

  std::thread stopper([&] { thread.stop(nullptr, nullptr); });
  struct Joined {  // also when an assertion below ends the test
    Stopping* cameras;
    std::thread* stopper;
    ~Joined() {
      cameras->leaveRelease = true;
      if (stopper->joinable()) stopper->join();
    }
  } joined{cameras, &stopper};
  ASSERT_TRUE(vekt_test::wait_for([&] { return cameras->inRelease.load(); }, [] {}));
  log.clear();
  StatusEvent shot = runToEnd("Tethra TakePhoto\n");
  EXPECT_FALSE(cameras->leaveRelease) << "the script ended while the camera thread was still stopping";
  EXPECT_EQ(shot.status, TCL_STATUS_FINISHED) << shot.result;
  EXPECT_EQ(shot.result, "0") << "no photo was taken";
  EXPECT_TRUE(log.contains("Message not delivered (no receiver): Request")) << log.get();
  EXPECT_FALSE(log.contains("did not answer")) << log.get();
  EXPECT_EQ(cameras->shotHeardAt, 0u);
}

}  // namespace
