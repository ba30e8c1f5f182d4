#pragma once
// The RGB histogram of an image, filled from 8-bit RGB or RGBA pixels; the
// display's histogram overlay draws it.

#include <cstdint>

#include "vekt/colour/pixelbuffer.h"

namespace vekt {

struct histogram_channel_t {
  float max;        // the largest bin
  float bins[256];  // pixels per 8-bit value
};

struct histogram_t {
  float max = 0;      // the largest channel maximum
  int32_t id = 0;     // whose histogram it is; set by the caller
  int32_t version = 0;  // raised at every computation, so views redraw only on change
  histogram_channel_t channels[3] = {};  // red, green, blue
};

// Counts the first three bytes of every pixel of the width x height
// rectangle (rows stride pixels apart) into channels 0, 1 and 2; a fourth
// byte is ignored. Raises the version by one. The caller picks the function
// by format (0x40802, 0x30801) and sets id.
void histogram_compute_rgba8(histogram_t* histogram, const pixelbuffer_t* buffer);
void histogram_compute_rgb8(histogram_t* histogram, const pixelbuffer_t* buffer);
// The one of the two for the buffer's format; false, the histogram as it
// was, for any other format.
bool histogram_compute(histogram_t* histogram, const pixelbuffer_t* buffer);

// The counts of an image gathered band by band while a decoder writes its
// rows, so they are counted while still in the cache instead of in a second
// pass over the whole image. Bands come in order from row 0, each row once;
// a band out of that order spoils the counter (rows -1) and the caller
// counts the finished image instead.
static constexpr int HISTOGRAM_COUNTER_TABLES = 4;

struct histogram_counter_t {
  struct table_t {
    uint32_t bins[256];
    uint32_t pad[16];
  };
  table_t counts[HISTOGRAM_COUNTER_TABLES][3];  // tables per channel, summed when stored
  int64_t rows;                                 // rows counted so far; -1 once spoilt
};

void histogram_counter_reset(histogram_counter_t* counter);
// Counts rows first .. first + count - 1 of the buffer (8-bit RGB or RGBA);
// false, with the counter spoilt, for another format, rows outside the
// buffer or a band out of order.
bool histogram_counter_add(histogram_counter_t* counter, const pixelbuffer_t* buffer, int32_t first, int32_t count);
// Whether every row of the buffer was counted.
inline bool histogram_counter_complete(const histogram_counter_t* counter, const pixelbuffer_t* buffer) {
  return counter->rows >= 0 && counter->rows == (int64_t)buffer->height;
}
// The counts into the histogram's bins and maxima; raises its version by one.
void histogram_counter_store(const histogram_counter_t* counter, histogram_t* histogram);

}  // namespace vekt
