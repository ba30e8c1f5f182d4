/*
 * Checks unit conversion, the system and driven clocks, time-outs, interval samples and calendar
 * dates. A tick is a nanosecond, while wall-clock times and date stamps count microseconds. Tests
 * on the DrivenClock fixture move time by hand through clock_drive or a sleep, so they can expect
 * exact values. The driven state outlives a single call, so a test that starts driving the clock
 * has to stop it again.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>

#include "vekt/core/heap.h"
#include "vekt/core/time.h"

using namespace vekt;

namespace {

constexpr uint64_t kSecond = 1000000000ull;

// Every timer test runs on the driven clock, starting well away from 0.
class DrivenClock : public ::testing::Test {
 protected:
  // The counter starts at 1000 s in ticks, the wall clock at 1,600,000,000 s in microseconds.
  void SetUp() override { clock_drive_start(1000 * kSecond, 1600000000ll * 1000000); }
  void TearDown() override { clock_drive_stop(); }
};

}  // namespace

TEST(TimeConversion, TableOfUnits) {
  // 400 days are 34,560,000 s, or 3.456e16 ticks. Multiplying that by 1000 before dividing would
  // give 3.456e19, past the 1.8e19 that 64 bits hold, so these rows catch a conversion that scales
  // first.
  const uint64_t day400 = 400ull * 86400 * kSecond;  // a long-running process
  struct Case {
    uint64_t ticks;
    timeunit_t unit;
    uint64_t expected;
  } cases[] = {
      {kSecond, TIMEUNIT_TICKS, kSecond},
      {kSecond, TIMEUNIT_SECONDS, 1},
      {kSecond, TIMEUNIT_MILLISECONDS, 1000},
      {kSecond, TIMEUNIT_MICROSECONDS, 1000000},
      {kSecond, (timeunit_t)4, 0},
      {kSecond, (timeunit_t)-1, 0},
      {1999999999, TIMEUNIT_SECONDS, 1},  // truncated
      {999, TIMEUNIT_MICROSECONDS, 0},
      {day400, TIMEUNIT_MILLISECONDS, 400ull * 86400 * 1000},
      {day400, TIMEUNIT_MICROSECONDS, 400ull * 86400 * 1000000},
      {UINT64_MAX, TIMEUNIT_MICROSECONDS, UINT64_MAX / 1000},
  };
  // A unit outside the enum, here 4 and -1, converts to 0 rather than being taken as ticks.
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "ticks " << c.ticks << " unit " << (int)c.unit);
    EXPECT_EQ(ticks_to_time(c.ticks, c.unit), c.expected);
  }
}

TEST(TimeConversion, FromTimeAndFloatTable) {
  struct Case {
    uint64_t amount;
    timeunit_t unit;
    uint64_t ticks;
  } cases[] = {
      {5, TIMEUNIT_TICKS, 5},
      {30, TIMEUNIT_SECONDS, 30 * kSecond},
      {34, TIMEUNIT_MILLISECONDS, 34000000},
      {7, TIMEUNIT_MICROSECONDS, 7000},
      {7, (timeunit_t)9, 0},
      {UINT64_MAX / 1000, TIMEUNIT_MICROSECONDS, (UINT64_MAX / 1000) * 1000},  // needs 128 bits inside
      {UINT64_MAX, TIMEUNIT_SECONDS, UINT64_MAX},                              // saturates, never wraps short
  };
  // The largest rows guard time-outs: a product that wrapped would turn a huge wait into a short
  // one, so it stops at UINT64_MAX instead.
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "amount " << c.amount << " unit " << (int)c.unit);
    EXPECT_EQ(ticks_from_time(c.amount, c.unit), c.ticks);
  }
  EXPECT_FLOAT_EQ(ticks_to_time_float(kSecond / 2, TIMEUNIT_SECONDS), 0.5f);
  EXPECT_FLOAT_EQ(ticks_to_time_float(1500000, TIMEUNIT_MILLISECONDS), 1.5f);
  EXPECT_FLOAT_EQ(ticks_to_time_float(2500, TIMEUNIT_MICROSECONDS), 2.5f);
  EXPECT_FLOAT_EQ(ticks_to_time_float(1234, TIMEUNIT_TICKS), 1234.0f);
  EXPECT_EQ(ticks_to_time_float(1234, (timeunit_t)7), 0.0f);
}

TEST(Clock, SystemCounterMovesForwardAndWallClockIsNow) {
  // The comparison with std::time below holds only on the real clock.
  ASSERT_FALSE(clock_is_driven());
  EXPECT_EQ(time_frequency(), kSecond);
  uint64_t a = time_counter();
  uint64_t b = time_counter();
  EXPECT_NE(a, 0u);
  EXPECT_GE(b, a);
  int64_t wall = time_wall_us();
  int64_t system = (int64_t)std::time(nullptr) * 1000000;
  // std::time drops the fraction of a second, so the wall clock may be nearly 1,000,000 us ahead
  // even when both agree. Two seconds leave room for that.
  EXPECT_LT(std::llabs(wall - system), 2000000);
}

TEST_F(DrivenClock, SleepsMoveTheClockButPausesDoNot) {
  uint64_t counter = time_counter();
  int64_t wall = time_wall_us();
  time_sleep_ms(34);
  EXPECT_EQ(time_counter() - counter, 34000000u);
  EXPECT_EQ(time_wall_us() - wall, 34000);
  time_sleep(5, TIMEUNIT_SECONDS);
  // Measured from the same start as before: 34 ms + 5 s = 5,034,000,000 ticks.
  EXPECT_EQ(time_counter() - counter, 5034000000u);
  time_pause_ms(1);
  EXPECT_EQ(time_counter() - counter, 5034000000u);
  clock_drive(30, TIMEUNIT_SECONDS);
  EXPECT_EQ(time_counter() - counter, 35034000000u);
  EXPECT_EQ(time_wall_us() - wall, 35034000);
}

TEST_F(DrivenClock, TimeoutExpiresOnlyAfterItsDuration) {
  timeout_t timer;
  EXPECT_TRUE(timeout_expired(&timer));  // zeroed
  timeout_start(&timer, 100, TIMEUNIT_MILLISECONDS);
  EXPECT_FALSE(timeout_expired(&timer));
  clock_drive(100, TIMEUNIT_MILLISECONDS);
  EXPECT_FALSE(timeout_expired(&timer));  // expired means more than the duration
  // At exactly 100,000,000 ticks the timer still runs; one nanosecond more ends it.
  clock_drive_ns(1);
  EXPECT_TRUE(timeout_expired(&timer));
}

TEST_F(DrivenClock, StopAccumulatesAndAStoppedTimerStaysExpired) {
  timeout_t timer;
  timeout_start(&timer, 30, TIMEUNIT_SECONDS);
  clock_drive(2, TIMEUNIT_SECONDS);
  // Stop returns the ticks of this run alone and adds them to accumulated. The timer then counts
  // as expired, though only 2 of its 30 s have passed.
  EXPECT_EQ(timeout_stop(&timer), 2 * kSecond);
  EXPECT_EQ(timer.accumulated, 2 * kSecond);
  EXPECT_TRUE(timeout_expired(&timer));

  // Stopping again changes nothing, however far the counter has moved.
  clock_drive(60, TIMEUNIT_SECONDS);
  EXPECT_EQ(timeout_stop(&timer), 0u);
  EXPECT_EQ(timer.accumulated, 2 * kSecond);

  timeout_start(&timer, 30, TIMEUNIT_SECONDS);  // restarting keeps the sum
  clock_drive(3, TIMEUNIT_SECONDS);
  EXPECT_FALSE(timeout_expired(&timer));
  EXPECT_EQ(timeout_stop(&timer), 3 * kSecond);
  EXPECT_EQ(timer.accumulated, 5 * kSecond);
}

TEST(Timeout, StoppedTimerIsExpiredEvenWhileTheCounterIsSmall) {
  // Right after start-up the counter can be below a timer's duration.
  clock_drive_start(5, 0);
  timeout_t timer;
  // Never started, with the counter at 5 and a duration of 1000. Elapsed time alone would say it
  // is still running, so the stopped state has to be tested by itself.
  timer.duration = 1000;
  EXPECT_TRUE(timeout_expired(&timer));
  clock_drive_stop();
}

TEST_F(DrivenClock, TimeSamplesWrapAndReportTheInterval) {
  timesamples_t ring;
  ASSERT_TRUE(timesamples_init(&ring, 3, TIMEUNIT_MILLISECONDS));
  // The first sample is measured from last, so it is set here to make that interval exactly 10 ms.
  ring.last = time_counter();
  const uint64_t steps[] = {10, 20, 30, 40};
  for (uint64_t ms : steps) {
    clock_drive(ms, TIMEUNIT_MILLISECONDS);
    EXPECT_FLOAT_EQ(timesamples_take(&ring), (float)ms);
  }
  // The index moves on before each store: 10 goes to slot 1, 20 to slot 2, 30 to slot 0, and 40
  // overwrites the 10 in slot 1.
  EXPECT_EQ(ring.index, 1u);  // 1, 2, 0, 1
  EXPECT_FLOAT_EQ(ring.samples[1], 40.0f);
  EXPECT_FLOAT_EQ(ring.samples[2], 20.0f);
  EXPECT_FLOAT_EQ(ring.samples[0], 30.0f);
  timesamples_free(&ring);
  EXPECT_EQ(ring.samples, nullptr);
}

TEST_F(DrivenClock, TimeSamplesWithoutMemoryFailAndStaySafe) {
  timesamples_t ring;
  heap_fail_next(1);
  EXPECT_FALSE(timesamples_init(&ring, 1000, TIMEUNIT_SECONDS));
  EXPECT_EQ(ring.samples, nullptr);
  ring.last = time_counter();
  clock_drive(1, TIMEUNIT_SECONDS);
  // Without a sample array the interval is still measured and returned, and the free below must
  // accept the null array.
  EXPECT_FLOAT_EQ(timesamples_take(&ring), 1.0f);
  timesamples_free(&ring);
}

TEST(Date, AddMovesTheTimestampBySignedAmounts) {
  struct Case {
    int64_t amount;
    timeunit_t unit;
    int64_t delta_us;
  } cases[] = {
      {-2, TIMEUNIT_SECONDS, -2000000},
      {1500, TIMEUNIT_MILLISECONDS, 1500000},
      {-250, TIMEUNIT_MICROSECONDS, -250},
      {3000000000ll, TIMEUNIT_TICKS, 3000000},
      {-86400, TIMEUNIT_SECONDS, -86400000000ll},
      {77, (timeunit_t)5, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "amount " << c.amount << " unit " << (int)c.unit);
    date_t date;
    date.timestamp = 1700000000ll * 1000000 + 123456;
    date_update_fields(&date);
    // The expected fields come from the same conversion applied to the shifted timestamp, so the
    // comparison does not depend on the machine's time zone.
    date_t expected;
    expected.timestamp = date.timestamp + c.delta_us;
    date_update_fields(&expected);
    date_add(&date, c.amount, c.unit);
    EXPECT_EQ(date.timestamp, expected.timestamp);
    EXPECT_EQ(date.second, expected.second);
    EXPECT_EQ(date.microsecond, expected.microsecond);
    EXPECT_EQ(date.day, expected.day);
  }
}

TEST(Date, SetAndUpdateFieldsAgree) {
  date_t date;
  date_set(&date, 2021, 1, 14, 9, 30, 15, 250000);
  EXPECT_EQ(date.microsecond, 250000);
  date_t later;
  date_set(&later, 2021, 1, 14, 10, 30, 15, 250000);
  EXPECT_EQ(later.timestamp - date.timestamp, 3600ll * 1000000);

  date_t read;
  // Only the timestamp is carried over, so the fields must be rebuilt from it. Months count from
  // 1.
  read.timestamp = date.timestamp;
  date_update_fields(&read);
  EXPECT_EQ(read.year, 2021);
  EXPECT_EQ(read.month, 1);
  EXPECT_EQ(read.day, 14);
  EXPECT_EQ(read.hour, 9);
  EXPECT_EQ(read.minute, 30);
  EXPECT_EQ(read.second, 15);
  EXPECT_EQ(read.microsecond, 250000);

  date_set(&date, 2021, 1, 31, 23, 59, 59, 0);  // across the end of the month
  date_add(&date, 1, TIMEUNIT_SECONDS);
  EXPECT_EQ(date.month, 2);
  EXPECT_EQ(date.day, 1);
  EXPECT_EQ(date.hour, 0);
}

TEST(Date, UnrepresentableDatesZeroTheWholeRecord) {
  date_t before;
  before.timestamp = -1000000;
  // Stale fields are put in first, so the zeros below prove that the whole record is cleared and
  // not just the timestamp.
  before.year = 1969;
  before.second = 59;
  date_update_fields(&before);
  EXPECT_EQ(before.timestamp, 0);
  EXPECT_EQ(before.year, 0);
  EXPECT_EQ(before.second, 0);

  date_t far;
  // Some 298,000 years after 1970 are about 9.4e18 us, above the signed 64-bit limit of 9.2e18.
  date_set(&far, 300000, 1, 1, 0, 0, 0, 0);  // beyond microseconds in 64 bits
  EXPECT_EQ(far.timestamp, 0);
  EXPECT_EQ(far.year, 0);
}

TEST_F(DrivenClock, DateNowReadsTheWallClock) {
  date_t date;
  date_now(&date);
  EXPECT_EQ(date.timestamp, 1600000000ll * 1000000);
  clock_drive(1500, TIMEUNIT_MILLISECONDS);
  date_now(&date);
  EXPECT_EQ(date.timestamp, 1600000001500000ll);
  EXPECT_EQ(date.microsecond, 500000);
}
