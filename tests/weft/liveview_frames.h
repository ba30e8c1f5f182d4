#pragma once
// Liveview frames for tests: the simulated cameras' JPEG test cards, and
// cards whose header claims another size than their scan has.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/edsdk/testcard.h"

namespace liveview_test {

using Bytes = std::vector<uint8_t>;

inline Bytes frame(int width, int height, int camera = 1, uint32_t count = 1) {
  testcard_t card;
  card.width = width;
  card.height = height;
  card.camera = camera;
  card.count = count;
  card.liveview = true;
  Bytes jpeg;
  EXPECT_TRUE(testcard_jpeg(card, 75, &jpeg));
  return jpeg;
}

// Offset of the first marker `code` (FF code) before the scan data; 0 when none.
inline size_t marker_at(const Bytes& jpeg, uint8_t code) {
  size_t at = 2;
  while (at + 4 <= jpeg.size() && jpeg[at] == 0xFF) {
    if (jpeg[at + 1] == code) return at;
    if (jpeg[at + 1] == 0xDA) return 0;
    at += 2 + ((size_t)jpeg[at + 2] << 8 | jpeg[at + 3]);
  }
  return 0;
}

// The frame header claims another size; the scan stays as it was.
inline Bytes with_size(Bytes jpeg, int width, int height) {
  size_t sof = marker_at(jpeg, 0xC0);
  EXPECT_NE(sof, 0u);
  jpeg[sof + 5] = (uint8_t)(height >> 8), jpeg[sof + 6] = (uint8_t)height;
  jpeg[sof + 7] = (uint8_t)(width >> 8), jpeg[sof + 8] = (uint8_t)width;
  return jpeg;
}

}  // namespace liveview_test
