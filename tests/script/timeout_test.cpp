// Requests that are never answered, on the driven clock: the test thread
// plays a camera processor that synchronises and then keeps silent. Once the
// request is out, the test moves the clock on to the end of its time-out:
// the script's own polls (a millisecond each) would need minutes of real
// time for it on a busy machine.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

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

}  // namespace
