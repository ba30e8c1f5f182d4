#include "vekt/colour/histogram.h"

#include <cstring>

namespace vekt {

namespace {

// Counts go into integers and become floats at the end: a float bin stops
// counting at 2^24, which one colour of a 24-megapixel photo passes. Four
// tables per channel let neighbouring pixels of one colour (most of a
// photo) count without waiting on each other; the padding keeps one
// table's bin off the 4 KB stride of another's, where a load would wait on
// a store to a different bin.
template <int N>
void count_rows(histogram_counter_t::table_t (&counts)[HISTOGRAM_COUNTER_TABLES][3], const pixelbuffer_t* b,
                int32_t first, int32_t count) {
  const uint64_t row = (uint64_t)N * (uint64_t)b->stride;
  for (int32_t y = first; y < first + count; ++y) {
    const uint8_t* p = b->data + (uint64_t)y * row;
    int32_t x = 0;
    for (; x + 4 <= b->width; x += 4, p += 4 * N) {
      // Read first: the counts' stores could otherwise alias the bytes.
      const uint8_t r0 = p[0], g0 = p[1], b0 = p[2], r1 = p[N], g1 = p[N + 1], b1 = p[N + 2];
      const uint8_t r2 = p[2 * N], g2 = p[2 * N + 1], b2 = p[2 * N + 2];
      const uint8_t r3 = p[3 * N], g3 = p[3 * N + 1], b3 = p[3 * N + 2];
      ++counts[0][0].bins[r0];
      ++counts[0][1].bins[g0];
      ++counts[0][2].bins[b0];
      ++counts[1][0].bins[r1];
      ++counts[1][1].bins[g1];
      ++counts[1][2].bins[b1];
      ++counts[2][0].bins[r2];
      ++counts[2][1].bins[g2];
      ++counts[2][2].bins[b2];
      ++counts[3][0].bins[r3];
      ++counts[3][1].bins[g3];
      ++counts[3][2].bins[b3];
    }
    for (; x < b->width; ++x, p += N) {
      ++counts[0][0].bins[p[0]];
      ++counts[0][1].bins[p[1]];
      ++counts[0][2].bins[p[2]];
    }
  }
}

bool counts_rows_of(const pixelbuffer_t* b) { return b->data && b->width > 0 && b->height > 0; }

template <int N>
void compute(histogram_t* h, const pixelbuffer_t* b) {
  histogram_counter_t counter;
  histogram_counter_reset(&counter);
  if (counts_rows_of(b)) count_rows<N>(counter.counts, b, 0, b->height);
  histogram_counter_store(&counter, h);
}

}  // namespace

void histogram_compute_rgba8(histogram_t* histogram, const pixelbuffer_t* buffer) { compute<4>(histogram, buffer); }
void histogram_compute_rgb8(histogram_t* histogram, const pixelbuffer_t* buffer) { compute<3>(histogram, buffer); }

bool histogram_compute(histogram_t* histogram, const pixelbuffer_t* buffer) {
  if (buffer->format == PIXELFORMAT_RGB8) compute<3>(histogram, buffer);
  else if (buffer->format == PIXELFORMAT_RGBA8) compute<4>(histogram, buffer);
  else return false;
  return true;
}

void histogram_counter_reset(histogram_counter_t* counter) {
  std::memset(counter->counts, 0, sizeof counter->counts);
  counter->rows = 0;
}

bool histogram_counter_add(histogram_counter_t* counter, const pixelbuffer_t* buffer, int32_t first, int32_t count) {
  const bool rgb = buffer->format == PIXELFORMAT_RGB8, rgba = buffer->format == PIXELFORMAT_RGBA8;
  if (counter->rows < 0 || (!rgb && !rgba) || !counts_rows_of(buffer) || count < 0 || first != counter->rows ||
      (int64_t)first + count > (int64_t)buffer->height) {
    counter->rows = -1;
    return false;
  }
  if (rgb) count_rows<3>(counter->counts, buffer, first, count);
  if (rgba) count_rows<4>(counter->counts, buffer, first, count);
  counter->rows += count;
  return true;
}

void histogram_counter_store(const histogram_counter_t* counter, histogram_t* h) {
  h->max = 0;
  for (int c = 0; c < 3; ++c) {
    histogram_channel_t* ch = &h->channels[c];
    ch->max = 0;
    for (int v = 0; v < 256; ++v) {
      uint64_t n = 0;
      for (int t = 0; t < HISTOGRAM_COUNTER_TABLES; ++t) n += counter->counts[t][c].bins[v];
      ch->bins[v] = (float)n;
      if (ch->bins[v] > ch->max) ch->max = ch->bins[v];
    }
    if (ch->max > h->max) h->max = ch->max;
  }
  ++h->version;
}

}  // namespace vekt
