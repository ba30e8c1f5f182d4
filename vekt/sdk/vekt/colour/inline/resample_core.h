#pragma once
// Template core behind the pixelbuffer_resample_N members: one copy loop,
// the pixel size a compile-time constant so each pixel is a fixed-size copy.

#include <cstring>

#include "vekt/colour/pixelbuffer.h"

namespace vekt {
namespace detail {

// trunc(i x scale) in single precision, kept inside 0 .. limit - 1: the
// float product can round up to the limit itself on large sources.
inline int32_t resample_index(int32_t i, float scale, int32_t limit) {
  int32_t at = (int32_t)((float)i * scale);
  if (at >= limit) at = limit - 1;
  if (at < 0) at = 0;
  return at;
}

template <int N>
void pixelbuffer_resample(pixelbuffer_t* destination, const pixelbuffer_t* source) {
  const int32_t dw = destination->width, dh = destination->height;
  const int32_t sw = source->width, sh = source->height;
  if (dh <= 0 || dw <= 0 || sw <= 0 || sh <= 0 || !destination->data || !source->data) return;
  const float sx = (float)sw / (float)dw;
  const float sy = (float)sh / (float)dh;
  const uint64_t drow = (uint64_t)N * (uint64_t)destination->stride;
  const uint64_t srow = (uint64_t)N * (uint64_t)source->stride;
  // Thumbnails are narrow: their column offsets are worked out once per
  // call (the same single-precision products) instead of once per row.
  static constexpr int32_t k_table = 4096;
  uint32_t columns[k_table];
  const bool table = dw <= k_table && (uint64_t)N * (uint64_t)sw <= UINT32_MAX;
  if (table)
    for (int32_t x = 0; x < dw; ++x) columns[x] = (uint32_t)N * (uint32_t)resample_index(x, sx, sw);
  for (int32_t y = 0; y < dh; ++y) {
    const uint8_t* in = source->data + (uint64_t)resample_index(y, sy, sh) * srow;
    uint8_t* out = destination->data + (uint64_t)y * drow;
    if (table) {
      for (int32_t x = 0; x < dw; ++x, out += N) std::memcpy(out, in + columns[x], N);
    } else {
      for (int32_t x = 0; x < dw; ++x, out += N)
        std::memcpy(out, in + (uint64_t)N * (uint64_t)resample_index(x, sx, sw), N);
    }
  }
}

}  // namespace detail
}  // namespace vekt
