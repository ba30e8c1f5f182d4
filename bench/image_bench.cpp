// A 24-megapixel photo (6000 x 4000, written here with libjpeg at quality
// 90) through the image library: the whole load (file read, decode into a
// texture grid, EXIF orientation and thumbnails), as a photo loads while
// its histogram is not shown, against
// TurboJPEG reading the same file and decoding it into a buffer it keeps
// (tjDecompress2, the library's own fastest road, on one thread as the load
// is) and against djpeg decoding it to /dev/null; the load that counts the
// histogram as it decodes (a photo loaded while its histogram is shown)
// against TurboJPEG's decode followed by a plain count of the decoded
// pixels' histogram; all in the same run; the three
// thumbnails and the histogram alone as a share of the djpeg time. At the
// end, at rest: the pixel blocks kept for the next photo and the process's
// resident memory, then both once the blocks are given back, as the load
// thread does after they have gone unused a while.

#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <jpeglib.h>
#ifdef TETHRA_BENCH_TURBOJPEG
#include <turbojpeg.h>
#endif

#include "procstat.h"
#include "ratio_reporter.h"
#include "vekt/colour/histogram.h"
#include "vekt/colour/pixelbuffer.h"
#include "vekt/core/log.h"
#include "vekt/core/stringid.h"
#include "vekt/image/image.h"
#include "vekt/image/imageserver.h"

extern char** environ;

using namespace vekt;

namespace {

const int kWidth = 6000, kHeight = 4000;

void discard(strview_t, void*) {}

// A photo-like picture: smooth gradients with a little grain.
std::string write_photo() {
  std::string path = "/tmp/vekt-image-bench-" + std::to_string(::getpid()) + ".jpg";
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return {};
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  jpeg_stdio_dest(&c, f);
  c.image_width = kWidth;
  c.image_height = kHeight;
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 90, TRUE);
  jpeg_start_compress(&c, TRUE);
  std::vector<uint8_t> row(3 * kWidth);
  uint32_t x32 = 2463534242u;
  while (c.next_scanline < c.image_height) {
    const int y = (int)c.next_scanline;
    for (int x = 0; x < kWidth; ++x) {
      x32 ^= x32 << 13;
      x32 ^= x32 >> 17;
      x32 ^= x32 << 5;
      const int grain = (int)(x32 & 7) - 4;
      row[3 * x] = (uint8_t)std::min(255, std::max(0, x * 255 / kWidth + grain));
      row[3 * x + 1] = (uint8_t)std::min(255, std::max(0, y * 255 / kHeight + grain));
      row[3 * x + 2] = (uint8_t)std::min(255, std::max(0, 128 + ((x / 40 + y / 40) % 64) + grain));
    }
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&c, &r, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  std::fclose(f);
  return path;
}

struct Setup {
  std::string photo;
  msgserver_t* server = nullptr;
  image_t* image = nullptr;  // held for the thumbnail and histogram runs
  Setup() {
    log_open();
    log_set_sink(discard, nullptr);
    stringid_open();
    photo = write_photo();
    server = image_server_create();
    server->open(server->client.user);
    codec_registry_register(server, imagecodec_jpeg_create);
    codec_registry_register(server, imagecodec_raw_create);
    codec_registry_register(server, imagecodec_png_create);
    codec_registry_register(server, imagecodec_tiff_create);
    image = image_cache_load(server, strview_make(photo.c_str()), true);
  }
  ~Setup() {
    if (image) image_cache_unload(server, image);
    server->close(server->client.user);
    server->destroy(server->client.user);
    std::remove(photo.c_str());
  }
};

Setup& setup() {
  static Setup s;
  return s;
}

void image_load(benchmark::State& state, bool histogram) {
  Setup& s = setup();
  if (!s.image) {
    state.SkipWithError("the photo did not load");
    return;
  }
  // Held image apart, every load decodes afresh: the cache key is the same,
  // so the held image is released first and loaded again at the end.
  image_cache_unload(s.server, s.image);
  s.image = nullptr;
  for (auto _ : state) {
    image_t* image = image_cache_load(s.server, strview_make(s.photo.c_str()), histogram);
    benchmark::DoNotOptimize(image);
    image_cache_unload(s.server, image);
  }
  s.image = image_cache_load(s.server, strview_make(s.photo.c_str()), true);
}

void BM_ImageLoad24MP(benchmark::State& state) { image_load(state, false); }
void BM_ImageLoadCounted24MP(benchmark::State& state) { image_load(state, true); }

void BM_Djpeg24MP(benchmark::State& state) {
  const std::string& photo = setup().photo;
  char* argv[] = {const_cast<char*>("djpeg"), const_cast<char*>("-outfile"), const_cast<char*>("/dev/null"),
                  const_cast<char*>(photo.c_str()), nullptr};
  for (auto _ : state) {
    pid_t pid;
    int status = 0;
    if (posix_spawnp(&pid, "djpeg", nullptr, nullptr, argv, environ) != 0 || waitpid(pid, &status, 0) != pid ||
        !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("djpeg did not run (libjpeg-turbo-progs)");
      return;
    }
  }
}

#ifdef TETHRA_BENCH_TURBOJPEG
// What a program counting a histogram itself writes: one pass over the RGB
// pixels, a bin raised per channel and pixel.
void plain_count(const unsigned char* pixels, size_t count, uint32_t (*bins)[256]) {
  std::memset(bins, 0, 3 * 256 * sizeof(uint32_t));
  for (size_t i = 0; i < count; ++i, pixels += 3) {
    ++bins[0][pixels[0]];
    ++bins[1][pixels[1]];
    ++bins[2][pixels[2]];
  }
}

// What a program calling TurboJPEG itself does for the same photo: read the
// file and decode it into RGB rows of a buffer it keeps from photo to photo;
// with `count`, then a plain count of the decoded pixels' histogram.
void turbojpeg_load(benchmark::State& state, bool count) {
  const std::string& photo = setup().photo;
  tjhandle decoder = tjInitDecompress();
  std::vector<unsigned char> pixels((size_t)kWidth * kHeight * 3);
  std::vector<unsigned char> bytes;
  uint32_t bins[3][256];
  for (auto _ : state) {
    FILE* f = std::fopen(photo.c_str(), "rb");
    if (!f) {
      state.SkipWithError("the photo could not be read");
      break;
    }
    std::fseek(f, 0, SEEK_END);
    bytes.resize((size_t)std::ftell(f));
    std::fseek(f, 0, SEEK_SET);
    const bool read = std::fread(bytes.data(), 1, bytes.size(), f) == bytes.size();
    std::fclose(f);
    if (!read || !decoder ||
        tjDecompress2(decoder, bytes.data(), (unsigned long)bytes.size(), pixels.data(), kWidth, 0, kHeight, TJPF_RGB,
                      0) != 0) {
      state.SkipWithError("TurboJPEG did not decode the photo");
      break;
    }
    if (count) plain_count(pixels.data(), (size_t)kWidth * kHeight, bins);
    benchmark::DoNotOptimize(pixels.data());
    benchmark::DoNotOptimize(bins);
  }
  if (decoder) tjDestroy(decoder);
}
void BM_TurboJpeg24MP(benchmark::State& state) { turbojpeg_load(state, false); }
void BM_TurboJpegAndCount24MP(benchmark::State& state) { turbojpeg_load(state, true); }
BENCHMARK(BM_TurboJpeg24MP)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TurboJpegAndCount24MP)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

void BM_Thumbnails24MP(benchmark::State& state) {
  Setup& s = setup();
  if (!s.image) {
    state.SkipWithError("the photo did not load");
    return;
  }
  for (auto _ : state) {
    image_make_thumbnails(s.image);
    benchmark::DoNotOptimize(s.image->thumbnail_count);
  }
}

void BM_Histogram24MP(benchmark::State& state) {
  Setup& s = setup();
  if (!s.image) {
    state.SkipWithError("the photo did not load");
    return;
  }
  for (auto _ : state) {
    histogram_compute_rgb8(&s.image->histogram, &s.image->image.view);
    benchmark::DoNotOptimize(s.image->histogram.max);
  }
}

}  // namespace

BENCHMARK(BM_ImageLoad24MP)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ImageLoadCounted24MP)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Djpeg24MP)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Thumbnails24MP)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Histogram24MP)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  vekt_bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const char* djpeg = "BM_Djpeg24MP/real_time";
  const double load = reporter.ratio("BM_ImageLoad24MP/real_time", djpeg);
  const double turbo = reporter.ratio("BM_ImageLoad24MP/real_time", "BM_TurboJpeg24MP/real_time");
  const char* counted = "BM_ImageLoadCounted24MP/real_time";
  const double countedTurbo = reporter.ratio(counted, "BM_TurboJpeg24MP/real_time");
  const double countedTurboCount = reporter.ratio(counted, "BM_TurboJpegAndCount24MP/real_time");
  if (turbo > 0)
    std::printf("24 MP JPEG: the image library's load (decode, thumbnails, no histogram) takes %.2f x TurboJPEG "
                "(its file read and decode into a kept buffer)\n",
                turbo);
  if (countedTurboCount > 0)
    std::printf("24 MP JPEG: the load counting its histogram takes %.2f x TurboJPEG and a plain count of the same "
                "pixels (%.2f x TurboJPEG alone)\n",
                countedTurboCount, countedTurbo);
  const double thumbnails = reporter.ratio("BM_Thumbnails24MP/real_time", djpeg);
  const double histogram = reporter.ratio("BM_Histogram24MP/real_time", djpeg);
  if (load > 0)
    std::printf("24 MP JPEG: the image library's load (decode, thumbnails, no histogram) takes %.2f x djpeg\n", load);
  if (thumbnails > 0) std::printf("24 MP JPEG: its three thumbnails take %.2f x djpeg\n", thumbnails);
  if (histogram > 0) std::printf("24 MP JPEG: its histogram takes %.2f x djpeg\n", histogram);
  Setup& s = setup();
  if (s.image) image_cache_unload(s.server, s.image);
  s.image = nullptr;
  const double kept = (double)pixelbuffer_pool_bytes() / (1 << 20);
  const long resident = vekt_bench::resident_kb(::getpid());
  pixelbuffer_pool_trim(0);
  std::printf("at rest after the loads, no image held: %.1f MB of pixel blocks kept, resident %ld MB; once they are "
              "given back: %.1f MB kept, resident %ld MB\n",
              kept, resident / 1024, (double)pixelbuffer_pool_bytes() / (1 << 20),
              vekt_bench::resident_kb(::getpid()) / 1024);
  benchmark::Shutdown();
  return 0;
}
