#pragma once
// Performance-counter ticks and their conversions, timeout timers, rings of
// timing samples, calendar dates and sleeps.
//
// On Linux the counter is CLOCK_MONOTONIC in nanoseconds, so the frequency
// is fixed at 1e9 ticks per second; wall time is CLOCK_REALTIME.
//
// Driven clock (test seam): clock_drive_start installs a virtual counter and
// wall clock that move only when told. While it is installed:
//   - time_counter and time_wall_us read the virtual values;
//   - clock_drive_ns(ns) moves both forward;
//   - every time_sleep / time_sleep_ms call moves both forward by the amount
//     slept and returns at once (after a microsecond of real sleep, which
//     lets other threads run even on a busy machine). A sleep never
//     blocks on the test, so a message thread cycling under the driven clock
//     runs its cycles back to back and cannot hang a test; a test that needs
//     a fixed instant while such a thread runs must stop that thread first.
// Waits for another thread's progress (ring buffer full, thread start) are
// not time logic and always poll in real time.

#include <cstdint>

namespace vekt {

// Unit of an amount of time. Values outside the four below convert to 0.
enum timeunit_t : int32_t {
  TIMEUNIT_TICKS = 0,
  TIMEUNIT_SECONDS = 1,
  TIMEUNIT_MILLISECONDS = 2,
  TIMEUNIT_MICROSECONDS = 3,
};

// Performance-counter ticks per second (1e9 on Linux).
uint64_t time_frequency();

// The performance counter now, in ticks; never 0.
uint64_t time_counter();

// Wall-clock microseconds since 1970-01-01 00:00 UTC.
int64_t time_wall_us();

// Conversions use 128-bit intermediates, so they stay exact for any counter
// value; a result beyond 64 bits saturates at UINT64_MAX.
uint64_t ticks_from_time(uint64_t amount, timeunit_t unit);
// Whole units, truncated.
uint64_t ticks_to_time(uint64_t ticks, timeunit_t unit);
float ticks_to_time_float(uint64_t ticks, timeunit_t unit);

// Sleeps the calling thread (or moves the driven clock, see above).
void time_sleep(uint64_t amount, timeunit_t unit);
void time_sleep_ms(uint32_t milliseconds);
// Sleeps in real time even under the driven clock: for polls that wait on
// another thread's progress rather than on time.
void time_pause_ms(uint32_t milliseconds);

// Driven clock. The counter starts at `counter_ticks` (0 is taken as 1, since
// a timer started at 0 would read as stopped) and the wall clock at `wall_us`.
void clock_drive_start(uint64_t counter_ticks, int64_t wall_us);
// Back to the system clocks.
void clock_drive_stop();
bool clock_is_driven();
// Moves the driven clocks forward; nothing when the clock is not driven.
void clock_drive_ns(uint64_t nanoseconds);
void clock_drive(uint64_t amount, timeunit_t unit);

// A timeout timer. A zeroed or stopped timer (start 0) reads as expired.
struct timeout_t {
  uint64_t start = 0;        // counter at start; 0 = stopped
  uint64_t accumulated = 0;  // ticks added up by every stop
  uint64_t duration = 0;     // ticks after which the timer has expired
};

// Starts at the counter now; the accumulated ticks are kept.
void timeout_start(timeout_t* timer, uint64_t amount, timeunit_t unit);
// True when more than the duration has passed since the start, and always
// for a stopped or zeroed timer.
bool timeout_expired(const timeout_t* timer);
// Adds the ticks since the start to the accumulated ticks, stops the timer
// and returns those ticks; a stopped timer is left as it is and gives 0.
uint64_t timeout_stop(timeout_t* timer);

// A ring of timing samples: samples[index] is the latest.
struct timesamples_t {
  timeunit_t unit = TIMEUNIT_TICKS;
  uint64_t index = 0;       // slot of the latest sample
  uint64_t capacity = 0;    // number of slots
  uint64_t last = 0;        // counter at the latest sample (or at the start)
  float* samples = nullptr;  // capacity values
};

// False, with a null array, when the array cannot be allocated.
bool timesamples_init(timesamples_t* ring, uint64_t capacity, timeunit_t unit);
// Takes one sample: stores the time since `last` (in the ring's unit) in the
// next slot, makes now the new `last` and returns the sample. A ring without
// an array only moves `last`.
float timesamples_take(timesamples_t* ring);
void timesamples_free(timesamples_t* ring);

// A calendar date: a UTC timestamp and its local broken-down fields.
struct date_t {
  int64_t timestamp = 0;  // microseconds since 1970-01-01 00:00 UTC
  int32_t year = 0;       // local calendar year
  int32_t month = 0;      // 1 to 12
  int32_t day = 0;        // 1 to 31
  int32_t hour = 0;       // 0 to 23, local
  int32_t minute = 0;
  int32_t second = 0;
  int32_t microsecond = 0;  // 0 to 999999
};

// The wall clock now, with its local fields.
void date_now(date_t* date);
// The local fields from the timestamp. A timestamp before 1970, or one the
// runtime cannot convert, zeroes the whole record.
void date_update_fields(date_t* date);
// Stores the given local fields; the timestamp follows from them (daylight
// saving decided by the runtime). A date the runtime cannot represent zeroes
// the whole record.
void date_set(date_t* date, int32_t year, int32_t month, int32_t day, int32_t hour, int32_t minute,
              int32_t second, int32_t microsecond);
// Adds a signed amount (a negative one moves back) and recomputes the fields;
// an unknown unit adds nothing.
void date_add(date_t* date, int64_t amount, timeunit_t unit);

}  // namespace vekt
