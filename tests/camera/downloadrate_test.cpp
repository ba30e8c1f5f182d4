/*
 * Checks the download rate report and the date of the next second. The rate tests send the log to
 * a capture, so the returned number and the written line are compared together. The date tests pin
 * the time zone and drive the clock, so the wall time at which the call returns can be compared
 * with the date it gives. Both fixtures change process-wide state, which their TearDown puts back.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "support/logcapture.h"
#include "vekt/camera/downloadrate.h"
#include "vekt/core/log.h"
#include "vekt/core/time.h"

using namespace vekt;

namespace {

using vekt_test::LogCapture;

class DownloadRate : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(log_open());
    log_set_sink(LogCapture::sink, &log_);
    log_.text.clear();
  }
  void TearDown() override {
    // The sink was given the address of log_, which dies with the fixture, so it is detached
    // before that.
    log_set_sink(nullptr, nullptr);
    log_close();
  }
  LogCapture log_;
};

}  // namespace

TEST_F(DownloadRate, ReportsMegabytesPerSecondAndLogsIt) {
  struct Case {
    // A tick is a nanosecond and an mbyte 1048576 bytes: 25165824 bytes in 2000000000 ticks are 24
    // mbytes in 2 s, a rate of 12.
    uint64_t ticks;
    uint64_t bytes;
    // 999999 ticks print as 1.00 ms but still give rate 0, so the one-millisecond limit applies to
    // the unrounded time.
    float rate;
    const char* line;
  } cases[] = {
      {500000000ull, 1048576, 2.0f, "Camera download performance: 1.00 mbytes in 500.00 ms (2.00 mbytes/sec)"},
      {2000000000ull, 25165824, 12.0f, "Camera download performance: 24.00 mbytes in 2000.00 ms (12.00 mbytes/sec)"},
      {1000000000ull, 0, 0.0f, "Camera download performance: 0.00 mbytes in 1000.00 ms (0.00 mbytes/sec)"},
      // No measurable time: no rate, and no division by zero.
      {0, 1048576, 0.0f, "Camera download performance: 1.00 mbytes in 0.00 ms (0.00 mbytes/sec)"},
      // Under a millisecond (a simulated camera): no transfer rate either.
      {184000ull, 1048576, 0.0f, "Camera download performance: 1.00 mbytes in 0.18 ms (0.00 mbytes/sec)"},
      {999999ull, 5242880, 0.0f, "Camera download performance: 5.00 mbytes in 1.00 ms (0.00 mbytes/sec)"},
      {2000000ull, 1048576, 500.0f, "Camera download performance: 1.00 mbytes in 2.00 ms (500.00 mbytes/sec)"},
  };
  for (const Case& c : cases) {
    log_.text.clear();
    EXPECT_FLOAT_EQ(report_download_rate(c.ticks, c.bytes), c.rate) << c.line;
    EXPECT_NE(log_.text.find(std::string(c.line) + "\n"), std::string::npos) << log_.text;
  }
}

namespace {

// Local fields are read through the process time zone; pin it for the checks.
class NextSecond : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tz = std::getenv("TZ");
    had_tz_ = tz != nullptr;
    // Copied, because the setenv below may invalidate the pointer getenv returned.
    if (had_tz_) old_tz_ = tz;
    setenv("TZ", "UTC", 1);
    tzset();
  }
  void TearDown() override {
    // The fields test leaves its clock driven and relies on this stop.
    clock_drive_stop();
    if (had_tz_) setenv("TZ", old_tz_.c_str(), 1);
    else unsetenv("TZ");
    tzset();
  }
  bool had_tz_ = false;
  std::string old_tz_;
};

// 2017-03-15 10:20:30 UTC
constexpr int64_t kSecond = 1489573230LL * 1000000;

}  // namespace

TEST_F(NextSecond, WaitsForTheSecondsEndAndGivesTheFollowingSecond) {
  struct Case {
    int64_t start_us;  // into kSecond
    int64_t offset;
    timeunit_t unit;
    int64_t returns_at;  // wall clock when the call returns, from kSecond
    // The second waited for plus the offset: -1500 ms from 1000000 gives -500000, a date before
    // kSecond.
    int64_t date;        // the date given, from kSecond
  } cases[] = {
      {0, 0, TIMEUNIT_SECONDS, 960000, 1000000},
      {500000, 0, TIMEUNIT_SECONDS, 960000, 1000000},
      {960000, 0, TIMEUNIT_SECONDS, 960000, 1000000},
      {970000, 0, TIMEUNIT_SECONDS, 970000, 1000000},
      {980000, 0, TIMEUNIT_SECONDS, 980000, 1000000},
      // Past 980 ms: on past the next second's start, then to 960 ms into it.
      {980001, 0, TIMEUNIT_SECONDS, 1960000, 2000000},
      {990000, 0, TIMEUNIT_SECONDS, 1960000, 2000000},
      {999999, 0, TIMEUNIT_SECONDS, 1960000, 2000000},
      // The offset moves the date, not the wait.
      {500000, 2, TIMEUNIT_SECONDS, 960000, 3000000},
      {500000, -1500, TIMEUNIT_MILLISECONDS, 960000, -500000},
      {500000, 250000, TIMEUNIT_MICROSECONDS, 960000, 1250000},
      {500000, 1000000000, TIMEUNIT_TICKS, 960000, 2000000},
  };
  for (const Case& c : cases) {
    clock_drive_start(1, kSecond + c.start_us);
    date_t date;
    date_next_second(&date, c.offset, c.unit);
    int64_t now = time_wall_us() - kSecond;
    EXPECT_GE(now, c.returns_at) << "start " << c.start_us;
    EXPECT_LT(now, c.returns_at + 1000) << "start " << c.start_us;
    EXPECT_EQ(date.timestamp - kSecond, c.date) << "start " << c.start_us << " offset " << c.offset;
    // The remainder of a negative number is negative in C++, so a second is added and the
    // remainder taken again: -500000 becomes 500000.
    EXPECT_EQ(date.microsecond, (int32_t)(((c.date % 1000000) + 1000000) % 1000000));
    clock_drive_stop();
  }
}

TEST_F(NextSecond, FieldsAreTheWholeSecondInLocalTime) {
  // 990 ms is past the 980 ms limit, so second 31 is skipped and the date is 10:20:32.
  clock_drive_start(1, kSecond + 990000);
  date_t date;
  date_next_second(&date, 0, TIMEUNIT_SECONDS);
  EXPECT_EQ(date.year, 2017);
  EXPECT_EQ(date.month, 3);
  EXPECT_EQ(date.day, 15);
  EXPECT_EQ(date.hour, 10);
  EXPECT_EQ(date.minute, 20);
  EXPECT_EQ(date.second, 32);
  EXPECT_EQ(date.microsecond, 0);
}
