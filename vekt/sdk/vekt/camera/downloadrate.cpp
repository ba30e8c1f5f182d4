#include "vekt/camera/downloadrate.h"

#include "vekt/core/log.h"
#include "vekt/core/string.h"

namespace vekt {

namespace {

constexpr int64_t kSecondUs = 1000000;

// "%.2f" without the process locale (Qt sets it from the environment, and a
// decimal comma would change the log line).
const char* fixed2(char (&out)[48], double value) {
  string_fixed(out, sizeof out, value, 2);
  return out;
}

int64_t second_of(int64_t us) { return us >= 0 ? us / kSecondUs : -((-us + kSecondUs - 1) / kSecondUs); }
int64_t within_second(int64_t us) { return us - second_of(us) * kSecondUs; }

// Sleeps until about a millisecond before `remaining` microseconds have
// passed; the caller polls the rest. A poll sleeps 1 us: on a real clock that
// is a yielding spin, on a driven clock it moves the clock on.
void wait_step(int64_t remaining) {
  if (remaining > 1000)
    time_sleep((uint64_t)(remaining - 1000), TIMEUNIT_MICROSECONDS);
  else
    time_sleep(1, TIMEUNIT_MICROSECONDS);
}

}  // namespace

float report_download_rate(uint64_t ticks, uint64_t bytes) {
  double megabytes = (double)bytes / 1048576.0;
  double milliseconds = (double)ticks_to_time_float(ticks, TIMEUNIT_MILLISECONDS);
  // A download measured over less than a millisecond (a simulated camera, a
  // tiny file) says nothing about the link: no rate, rather than thousands
  // of megabytes per second.
  double rate = milliseconds >= CAMERA_RATE_MIN_INTERVAL_MS ? megabytes / (milliseconds / 1000.0) : 0.0;
  char a[48], b[48], c[48];
  log_print(LOG_LEVEL_INFO, LOG_CAT_CAMERA, "Camera download performance: %s mbytes in %s ms (%s mbytes/sec)",
            fixed2(a, megabytes), fixed2(b, milliseconds), fixed2(c, rate));
  return (float)rate;
}

void date_next_second(date_t* date, int64_t offset, timeunit_t unit) {
  int64_t now = time_wall_us();
  if (within_second(now) > 980000) {
    const int64_t start = second_of(now);
    while (second_of(now) == start) {
      wait_step(kSecondUs - within_second(now));
      now = time_wall_us();
    }
  }
  while (within_second(now) < 960000) {
    wait_step(960000 - within_second(now));
    now = time_wall_us();
  }
  date->timestamp = (second_of(now) + 1) * kSecondUs;
  date_update_fields(date);
  date_add(date, offset, unit);
}

}  // namespace vekt
