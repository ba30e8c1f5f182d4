// Barcode scans of an RGB8 image holding a Code 128 symbol on a photo-like
// background (smooth shading with a little sensor noise): a 1024 x 683 thumbnail and a 24-megapixel photo (6000 x
// 4000) through barcode_read (grey conversion, zbar scan, text check),
// each against zbar's own scan of the same pixels already in grey, so the
// difference is the conversion's share. The conversion alone is timed too.

#include <benchmark/benchmark.h>
#include <zbar.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/edsdk/testcard.h"
#include "ratio_reporter.h"
#include "tethra/logic/barcode.h"
#include "vekt/colour/pixelbuffer.h"

using namespace vekt;

namespace {

struct Scene {
  pixelbuffer_t rgb;
  pixelbuffer_t grey;
};

// Shading, a white plate across the middle and the symbol on it, modules
// scaled to the width; the grey copy converted once, outside the timing.
Scene make_scene(int width, int height) {
  Scene s;
  pixelbuffer_allocate(&s.rgb, PIXELFORMAT_RGB8, width, height, width);
  uint32_t x = 2463534242u;
  for (int y = 0; y < height; ++y)
    for (int px = 0; px < width; ++px)
      for (int c = 0; c < 3; ++c) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        const int shade = 40 + 120 * px / width + 60 * y / height + 30 * c;
        s.rgb.data[((uint64_t)y * width + px) * 3 + c] = (uint8_t)(shade + (int)(x >> 29));
      }
  std::vector<int> widths;
  testcard_code128("ORB-0042", &widths);
  int modules = 20;
  for (int w : widths) modules += w;
  const int module = width / modules / 2 > 0 ? width / modules / 2 : 1;
  const int top = height * 2 / 5, bottom = height * 3 / 5;
  const int left = (width - modules * module) / 2;
  for (int y = top; y < bottom; ++y) {
    uint8_t* row = s.rgb.data + (uint64_t)y * width * 3;
    for (int px = left; px < left + modules * module; ++px) row[px * 3] = row[px * 3 + 1] = row[px * 3 + 2] = 255;
    int at = left + 10 * module;
    bool bar = true;
    for (int w : widths) {
      if (bar)
        for (int px = at; px < at + w * module; ++px) row[px * 3] = row[px * 3 + 1] = row[px * 3 + 2] = 0;
      at += w * module;
      bar = !bar;
    }
  }
  tethra::barcode_convert_rgb_to_grey(&s.grey, &s.rgb);
  return s;
}

const Scene& thumbnail() {
  static Scene s = make_scene(1024, 683);
  return s;
}

const Scene& photo() {
  static Scene s = make_scene(6000, 4000);
  return s;
}

void scan_ours(benchmark::State& state, const Scene& scene) {
  string_t text;
  string_init(&text);
  for (auto _ : state) {
    if (!tethra::barcode_read(&scene.rgb, &text)) state.SkipWithError("no code read");
    benchmark::DoNotOptimize(text.text);
  }
  string_free(&text);
}

// What a caller of zbar alone does with grey pixels it already has.
void scan_zbar(benchmark::State& state, const Scene& scene) {
  using namespace zbar;
  const pixelbuffer_t& g = scene.grey;
  for (auto _ : state) {
    zbar_image_scanner_t* scanner = zbar_image_scanner_create();
    zbar_image_scanner_set_config(scanner, ZBAR_NONE, ZBAR_CFG_ENABLE, 1);
    zbar_image_t* image = zbar_image_create();
    zbar_image_set_format(image, zbar_fourcc('Y', '8', '0', '0'));
    zbar_image_set_size(image, (unsigned)g.width, (unsigned)g.height);
    zbar_image_set_data(image, g.data, (unsigned long)g.width * g.height, nullptr);
    if (zbar_scan_image(scanner, image) <= 0) state.SkipWithError("no code read");
    benchmark::DoNotOptimize(zbar_image_first_symbol(image));
    zbar_image_destroy(image);
    zbar_image_scanner_destroy(scanner);
  }
}

void convert(benchmark::State& state, const Scene& scene) {
  pixelbuffer_t grey;
  for (auto _ : state) {
    tethra::barcode_convert_rgb_to_grey(&grey, &scene.rgb);
    benchmark::DoNotOptimize(grey.data);
  }
  pixelbuffer_free(&grey);
}

void BM_BarcodeReadThumbnail(benchmark::State& state) { scan_ours(state, thumbnail()); }
void BM_ZbarGreyThumbnail(benchmark::State& state) { scan_zbar(state, thumbnail()); }
void BM_GreyConversionThumbnail(benchmark::State& state) { convert(state, thumbnail()); }
void BM_BarcodeReadPhoto(benchmark::State& state) { scan_ours(state, photo()); }
void BM_ZbarGreyPhoto(benchmark::State& state) { scan_zbar(state, photo()); }
void BM_GreyConversionPhoto(benchmark::State& state) { convert(state, photo()); }

}  // namespace

BENCHMARK(BM_BarcodeReadThumbnail)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZbarGreyThumbnail)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GreyConversionThumbnail)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BarcodeReadPhoto)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZbarGreyPhoto)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GreyConversionPhoto)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  vekt_bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  struct {
    const char* what;
    const char* ours;
    const char* zbar;
    const char* conversion;
  } const sizes[] = {
      {"1024 x 683 thumbnail", "BM_BarcodeReadThumbnail", "BM_ZbarGreyThumbnail", "BM_GreyConversionThumbnail"},
      {"24 MP photo", "BM_BarcodeReadPhoto", "BM_ZbarGreyPhoto", "BM_GreyConversionPhoto"}};
  for (const auto& s : sizes) {
    double ratio = reporter.ratio(s.ours, s.zbar);
    double share = reporter.ratio(s.conversion, s.ours);
    if (ratio > 0)
      std::printf("%s: barcode_read takes %.2f x zbar on grey pixels; the grey conversion is %.0f %% of it\n", s.what,
                  ratio, share * 100.0);
  }
  benchmark::Shutdown();
  return 0;
}
