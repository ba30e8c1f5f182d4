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

}  // namespace vekt
