/*
 * Reads the monotonic and wall clocks, converts ticks to and from units, and builds timers, sample
 * rings and local calendar dates on top. One process-wide driven clock can replace both sources:
 * time_counter and time_wall_us test its flag first, so timers, samples and date_now follow it
 * with no code of their own. Amounts of time reach sleeps and timers through ticks_from_time. The
 * date functions work in wall-clock microseconds and never touch the counter.
 */
#include "vekt/core/time.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>

#include <atomic>
#include <mutex>
#include <thread>

#include "vekt/core/heap.h"

namespace vekt {

namespace {

// One tick is one nanosecond. time_sleep and clock_drive pass tick counts on as nanoseconds, so
// this value cannot change without them.
constexpr uint64_t kFrequency = 1000000000ull;

struct driven_clock_t {
  std::atomic<bool> on{false};
  std::atomic<uint64_t> counter{0};
  std::atomic<int64_t> wall_us{0};
};

// Built on first use, so a call made during static initialisation still finds a constructed clock.
driven_clock_t& driven() {
  static driven_clock_t clock;
  return clock;
}

// Clamps instead of casting, which would wrap: UINT64_MAX seconds in ticks needs more than 64 bits
// and becomes UINT64_MAX.
uint64_t saturate(unsigned __int128 value) {
  return value > (unsigned __int128)UINT64_MAX ? UINT64_MAX : (uint64_t)value;
}

struct ratio_t {
  uint64_t units_per_second;
  bool known;
};

// Callers deal with TIMEUNIT_TICKS beforehand and must test known before using the ratio, since
// ticks_from_time divides by it and an unknown unit gives 0.
ratio_t unit_ratio(timeunit_t unit) {
  switch (unit) {
    case TIMEUNIT_SECONDS: return {1, true};
    case TIMEUNIT_MILLISECONDS: return {1000, true};
    case TIMEUNIT_MICROSECONDS: return {1000000, true};
    default: return {0, false};
  }
}

void real_sleep_ns(uint64_t ns) {
  if (ns == 0) {
    std::this_thread::yield();
    return;
  }
  // nanosleep refuses a tv_nsec of a full second or more, hence the split: 1500000000 ns becomes 1
  // s and 500000000 ns. When a signal interrupts it, the loop sleeps only what is left.
  struct timespec request;
  request.tv_sec = (time_t)(ns / 1000000000ull);
  request.tv_nsec = (long)(ns % 1000000000ull);
  struct timespec rest;
  while (nanosleep(&request, &rest) != 0 && errno == EINTR) request = rest;
}

// The C library keeps its time-zone state under a lock of its own that
// ThreadSanitizer cannot see; the conversions take this one as well, so
// dates made on several threads at once (the camera thread, device event
// threads) do not read as races.
std::mutex g_zoneLock;

bool local_time(time_t seconds, struct tm* out) {
  std::lock_guard<std::mutex> hold(g_zoneLock);
  return localtime_r(&seconds, out) != nullptr;
}

time_t make_time(struct tm* local) {
  std::lock_guard<std::mutex> hold(g_zoneLock);
  return mktime(local);
}

}  // namespace

uint64_t time_frequency() { return kFrequency; }

uint64_t time_counter() {
  driven_clock_t& d = driven();
  if (d.on.load(std::memory_order_acquire)) return d.counter.load(std::memory_order_acquire);
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  uint64_t ticks = (uint64_t)ts.tv_sec * kFrequency + (uint64_t)ts.tv_nsec;
  // 0 marks a stopped timer in timeout_t, so a reading of 0 is moved to 1.
  return ticks ? ticks : 1;
}

int64_t time_wall_us() {
  driven_clock_t& d = driven();
  if (d.on.load(std::memory_order_acquire)) return d.wall_us.load(std::memory_order_acquire);
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return (int64_t)ts.tv_sec * 1000000 + ts.tv_nsec / 1000;
}

uint64_t ticks_from_time(uint64_t amount, timeunit_t unit) {
  if (unit == TIMEUNIT_TICKS) return amount;
  ratio_t r = unit_ratio(unit);
  if (!r.known) return 0;
  // Multiplying first keeps the fraction: 1500 microseconds give 1500 * 1e9 / 1000000 = 1500000
  // ticks.
  return saturate((unsigned __int128)amount * kFrequency / r.units_per_second);
}

uint64_t ticks_to_time(uint64_t ticks, timeunit_t unit) {
  if (unit == TIMEUNIT_TICKS) return ticks;
  ratio_t r = unit_ratio(unit);
  if (!r.known) return 0;
  return saturate((unsigned __int128)ticks * r.units_per_second / kFrequency);
}

float ticks_to_time_float(uint64_t ticks, timeunit_t unit) {
  if (unit == TIMEUNIT_TICKS) return (float)ticks;
  ratio_t r = unit_ratio(unit);
  if (!r.known) return 0.0f;
  // The arithmetic runs in double because a float holds only 24 significant bits; just the final
  // result is narrowed.
  return (float)((double)ticks * (double)r.units_per_second / (double)kFrequency);
}

void time_sleep(uint64_t amount, timeunit_t unit) {
  uint64_t ns = ticks_from_time(amount, unit);
  if (clock_is_driven()) {
    // The clock moves before the short real sleep, so threads that run meanwhile already see the
    // new time.
    clock_drive_ns(ns);
    // A microsecond of real sleep, not a yield: on a busy machine a yield
    // waits behind every runnable thread (milliseconds a call), so a loop
    // that polls a minute's time-out every millisecond would take many
    // minutes; a short sleep comes back within a fraction of one.
    real_sleep_ns(1000);
    return;
  }
  real_sleep_ns(ns);
}

void time_sleep_ms(uint32_t milliseconds) { time_sleep(milliseconds, TIMEUNIT_MILLISECONDS); }

void time_pause_ms(uint32_t milliseconds) { real_sleep_ns((uint64_t)milliseconds * 1000000ull); }

void clock_drive_start(uint64_t counter_ticks, int64_t wall_us) {
  driven_clock_t& d = driven();
  // Both values are stored before the flag. A reader that sees the flag set by this release store
  // also sees the values stored ahead of it.
  d.counter.store(counter_ticks ? counter_ticks : 1, std::memory_order_release);
  d.wall_us.store(wall_us, std::memory_order_release);
  d.on.store(true, std::memory_order_release);
}

void clock_drive_stop() { driven().on.store(false, std::memory_order_release); }

bool clock_is_driven() { return driven().on.load(std::memory_order_acquire); }

void clock_drive_ns(uint64_t nanoseconds) {
  driven_clock_t& d = driven();
  if (!d.on.load(std::memory_order_acquire)) return;
  d.counter.fetch_add(nanoseconds, std::memory_order_acq_rel);
  // The wall clock takes whole microseconds only: 1500 ns move the counter by 1500 and the wall
  // clock by 1.
  d.wall_us.fetch_add((int64_t)(nanoseconds / 1000), std::memory_order_acq_rel);
}

void clock_drive(uint64_t amount, timeunit_t unit) { clock_drive_ns(ticks_from_time(amount, unit)); }

// Restarting a running timer drops the ticks since its earlier start; call timeout_stop first to
// have them accumulated. An unknown unit gives a duration of 0, which expires as soon as the
// counter moves.
void timeout_start(timeout_t* timer, uint64_t amount, timeunit_t unit) {
  timer->start = time_counter();
  timer->duration = ticks_from_time(amount, unit);
}

bool timeout_expired(const timeout_t* timer) {
  // A stopped timer would otherwise measure from counter 0, and whether it
  // read as expired would depend on how long the machine has been up.
  if (timer->start == 0) return true;
  // The comparison is strict: with start 100 and duration 50 the timer is still live at 150 and
  // expired at 151.
  return time_counter() - timer->start > timer->duration;
}

uint64_t timeout_stop(timeout_t* timer) {
  if (timer->start == 0) return 0;
  uint64_t elapsed = time_counter() - timer->start;
  timer->accumulated += elapsed;
  timer->start = 0;
  return elapsed;
}

// The fields are reset before any early return, so a ring whose allocation failed can still be
// passed to timesamples_take. last begins at 0, so the first sample measures from counter 0 unless
// the owner sets last beforehand.
bool timesamples_init(timesamples_t* ring, uint64_t capacity, timeunit_t unit) {
  ring->unit = unit;
  ring->index = 0;
  ring->last = 0;
  ring->capacity = 0;
  ring->samples = nullptr;
  if (capacity == 0) return true;
  // Keeps the byte count below from wrapping to a small block. The true size does not fit in 64
  // bits, so UINT64_MAX is reported.
  if (capacity > UINT64_MAX / sizeof(float)) {
    heap_report_failure(UINT64_MAX);
    return false;
  }
  uint64_t bytes = capacity * sizeof(float);
  float* samples = (float*)heap_alloc(bytes, 16, VEKT_HEAP_TAG);
  if (!samples) return false;
  std::memset(samples, 0, bytes);
  ring->samples = samples;
  ring->capacity = capacity;
  return true;
}

float timesamples_take(timesamples_t* ring) {
  uint64_t now = time_counter();
  float sample = ticks_to_time_float(now - ring->last, ring->unit);
  ring->last = now;
  if (ring->samples && ring->capacity) {
    // The index advances before the store, so it always names the latest sample. With capacity 4 a
    // new ring fills slots 1, 2, 3 and then 0.
    ring->index = (ring->index + 1) % ring->capacity;
    ring->samples[ring->index] = sample;
  }
  return sample;
}

void timesamples_free(timesamples_t* ring) {
  heap_free(ring->samples, VEKT_HEAP_TAG);
  ring->samples = nullptr;
  ring->capacity = 0;
  ring->index = 0;
}

void date_now(date_t* date) {
  date->timestamp = time_wall_us();
  date_update_fields(date);
}

void date_update_fields(date_t* date) {
  int64_t timestamp = date->timestamp;
  struct tm local;
  time_t seconds = (time_t)(timestamp / 1000000);
  // The sign test is needed because division truncates towards zero: a timestamp of -1 would give
  // second 0 and a microsecond field of -1.
  if (timestamp < 0 || !local_time(seconds, &local)) {
    *date = date_t{};
    return;
  }
  // struct tm counts years from 1900 and months from 0, so 124 and 0 become January 2024.
  date->year = local.tm_year + 1900;
  date->month = local.tm_mon + 1;
  date->day = local.tm_mday;
  date->hour = local.tm_hour;
  date->minute = local.tm_min;
  date->second = local.tm_sec;
  date->microsecond = (int32_t)(timestamp % 1000000);
}

void date_set(date_t* date, int32_t year, int32_t month, int32_t day, int32_t hour, int32_t minute,
              int32_t second, int32_t microsecond) {
  struct tm local;
  std::memset(&local, 0, sizeof local);
  local.tm_year = (int)((int64_t)year - 1900);
  local.tm_mon = month - 1;
  local.tm_mday = day;
  local.tm_hour = hour;
  local.tm_min = minute;
  local.tm_sec = second;
  local.tm_isdst = -1;
  // A successful mktime need not reset errno, so an old value would make a genuine -1 look like a
  // failure.
  errno = 0;
  time_t seconds = make_time(&local);
  // -1 is also a real instant (1969-12-31 23:59:59 UTC); only errno tells.
  constexpr int64_t kLimit = INT64_MAX / 1000000 - 1;
  // The limit keeps seconds * 1000000 inside 64 bits, with a second to spare for the microsecond
  // part.
  if ((seconds == (time_t)-1 && errno != 0) || (int64_t)seconds > kLimit || (int64_t)seconds < -kLimit) {
    *date = date_t{};
    return;
  }
  // The fields are kept as given, while mktime normalises its own copy: 31 April stays in the
  // fields although the timestamp is that of 1 May. date_update_fields would rewrite them from the
  // timestamp.
  date->year = year;
  date->month = month;
  date->day = day;
  date->hour = hour;
  date->minute = minute;
  date->second = second;
  date->microsecond = microsecond;
  date->timestamp = (int64_t)seconds * 1000000 + microsecond;
}

void date_add(date_t* date, int64_t amount, timeunit_t unit) {
  // Negating as unsigned gives INT64_MIN its magnitude of 2^63, which a signed negation cannot
  // represent.
  uint64_t magnitude = amount < 0 ? 0 - (uint64_t)amount : (uint64_t)amount;
  unsigned __int128 us = 0;
  switch (unit) {
    case TIMEUNIT_TICKS: us = (unsigned __int128)magnitude * 1000000 / kFrequency; break;
    case TIMEUNIT_SECONDS: us = (unsigned __int128)magnitude * 1000000; break;
    case TIMEUNIT_MILLISECONDS: us = (unsigned __int128)magnitude * 1000; break;
    case TIMEUNIT_MICROSECONDS: us = magnitude; break;
    default: break;
  }
  // The sum is formed in 128 bits and then clamped. A result before 1970 passes the clamp, but
  // date_update_fields then zeroes the record, timestamp included.
  __int128 result = amount < 0 ? (__int128)date->timestamp - (__int128)us : (__int128)date->timestamp + (__int128)us;
  if (result > INT64_MAX) result = INT64_MAX;
  if (result < INT64_MIN) result = INT64_MIN;
  date->timestamp = (int64_t)result;
  date_update_fields(date);
}

}  // namespace vekt
