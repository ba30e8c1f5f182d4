#pragma once
// Two small routines both camera drivers share: how fast a photo came off
// the camera, and the wait for the start of the next whole second before a
// camera's clock is set.

#include <cstdint>

#include "vekt/core/time.h"

namespace vekt {

// The shortest interval a download rate is taken over, in milliseconds.
constexpr double CAMERA_RATE_MIN_INTERVAL_MS = 1.0;

// Megabytes (2^20 bytes) per second for `bytes` downloaded in `ticks`
// performance-counter ticks; logged (Info, Camera). A download measured
// over less than CAMERA_RATE_MIN_INTERVAL_MS (zero ticks too) gives a rate
// of 0: no measured rate.
float report_download_rate(uint64_t ticks, uint64_t bytes);

// Waits until at least 960 ms into a second (first past the next second's
// start when called later than 980 ms into one), then sets `date` to the
// following whole second plus `offset` in `unit`. The camera then receives
// a whole-second time just as that second begins. Sleeps for most of the
// wait and spins only its last millisecond; runs on the clock seam, so a
// driven clock makes it return without real waiting.
void date_next_second(date_t* date, int64_t offset, timeunit_t unit);

}  // namespace vekt
