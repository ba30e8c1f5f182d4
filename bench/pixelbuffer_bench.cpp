// Thumbnails and histograms of a 24-megapixel RGB8 photo (6000 x 4000):
// pixelbuffer_resample_3 to 1024 pixels on the long side and
// histogram_compute_rgb8, each against a plain loop over the same bytes
// (integer nearest-neighbour indexes; one integer table of counts).

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>

#include "ratio_reporter.h"
#include "vekt/colour/histogram.h"
#include "vekt/colour/pixelbuffer.h"

using namespace vekt;

namespace {

// The thumbnail keeps the photo's 3:2 shape: 1024 * 4000 / 6000 is 682.67, rounded up to 683. The
// messages printed in main spell these sizes out as text, so change both together.
const int kWidth = 6000, kHeight = 4000, kThumbWidth = 1024, kThumbHeight = 683;

// Filled once, on the first call, then shared, so both sides of each ratio read the same bytes.
const pixelbuffer_t& photo() {
  static pixelbuffer_t buffer = [] {
    pixelbuffer_t b;
    pixelbuffer_allocate(&b, PIXELFORMAT_RGB8, kWidth, kHeight, kWidth);
    // The fixed seed gives the same noise on every run. It must not be zero, because the xor-shift
    // steps below would then yield only zeros.
    uint32_t x = 2463534242u;
    for (uint64_t i = 0; i < b.size; ++i) {
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      b.data[i] = (uint8_t)(x >> 24);
    }
    return b;
  }();
  return buffer;
}

void BM_Resample3(benchmark::State& state) {
  pixelbuffer_t thumb;
  pixelbuffer_allocate(&thumb, PIXELFORMAT_RGB8, kThumbWidth, kThumbHeight, kThumbWidth);
  for (auto _ : state) {
    pixelbuffer_resample_3(&thumb, &photo());
    benchmark::DoNotOptimize(thumb.data);
  }
  pixelbuffer_free(&thumb);
}

void BM_ResamplePlainLoop(benchmark::State& state) {
  // Static because its 2,098,176 bytes would weigh heavily on the stack.
  static uint8_t out[3 * kThumbWidth * kThumbHeight];
  const pixelbuffer_t& src = photo();
  for (auto _ : state) {
    for (int y = 0; y < kThumbHeight; ++y) {
      // The division truncates, so the index stays inside the photo: the last row, 682, reads
      // source row 682 * 4000 / 683 = 3994. The offset counts on rows lying kWidth pixels apart.
      const uint8_t* row = src.data + 3ull * (uint64_t)(y * kHeight / kThumbHeight) * kWidth;
      uint8_t* o = out + 3 * y * kThumbWidth;
      for (int x = 0; x < kThumbWidth; ++x, o += 3) std::memcpy(o, row + 3 * (x * kWidth / kThumbWidth), 3);
    }
    benchmark::DoNotOptimize(out);
  }
}

void BM_HistogramRgb8(benchmark::State& state) {
  histogram_t h;
  for (auto _ : state) {
    histogram_compute_rgb8(&h, &photo());
    benchmark::DoNotOptimize(h.max);
  }
}

void BM_HistogramPlainLoop(benchmark::State& state) {
  static uint32_t bins[3][256];
  const pixelbuffer_t& src = photo();
  for (auto _ : state) {
    // Clearing belongs to the measured work. Without it counts would add up over iterations, and a
    // single-coloured photo's 24,000,000 per pass would wrap 32 bits in the 179th.
    std::memset(bins, 0, sizeof bins);
    const uint8_t* p = src.data;
    for (uint64_t i = 0; i < (uint64_t)kWidth * kHeight; ++i, p += 3) {
      ++bins[0][p[0]];
      ++bins[1][p[1]];
      ++bins[2][p[2]];
    }
    benchmark::DoNotOptimize(bins);
  }
}

}  // namespace

BENCHMARK(BM_Resample3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ResamplePlainLoop)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HistogramRgb8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HistogramPlainLoop)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  vekt_bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // These strings must match the function names, under which BENCHMARK registers the runs.
  double resample = reporter.ratio("BM_Resample3", "BM_ResamplePlainLoop");
  double histogram = reporter.ratio("BM_HistogramRgb8", "BM_HistogramPlainLoop");
  if (resample > 0) std::printf("24 MP RGB8 to 1024 x 683: pixelbuffer_resample_3 takes %.2f x the plain loop\n", resample);
  if (histogram > 0) std::printf("24 MP RGB8: histogram_compute_rgb8 takes %.2f x the plain loop\n", histogram);
  benchmark::Shutdown();
  return 0;
}
