// Liveview frame slots for 1, 8 and 32 cameras at 20 frames per second of
// the simulated cameras' 1024 x 680 JPEG frames (their test cards, quality
// 75).
//
// BM_LiveviewTick/N: each 30 ms tick stores the frames due in it (cameras
// staggered over the 50 ms frame interval), runs the weft update, which
// hands them on, and has every camera's new frame prepared and decoded as a
// display does: one of 1280 x 720 in Multiple Liveview, which asks for each
// frame at its cell's size on screen and shows the histogram of one camera.
// Reported as a fraction of the tick ("tick_fraction"), with the calling
// thread's allocations per tick. Beside it BM_PlainJpegTick/N, the work a
// tick cannot do without: the same frames decoded by libjpeg-turbo at the
// same scales into ready buffers and the one histogram counted, on one
// thread (the slots decode on their worker threads).
//
// BM_LiveviewDecode/N against BM_PlainJpegDecode/N: the same N full-size
// frames a round, through the slots (store, hand-on, prepare, decode) and
// through a plain libjpeg-turbo decode loop into a ready buffer, in the same
// run; the program prints the slots' time per frame as a multiple of the
// plain one. One camera's frames are decoded by one worker at a time, so
// its row compares one thread with one; with 8 and 32 the slots' workers
// decode side by side against the one thread of the plain loop, and the
// rows say so. BM_LiveviewDecodeShown/1 shows the camera's histogram too,
// against BM_PlainJpegDecodeCounted/1, a plain decode and count.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "plainjpeg.h"
#include "platform/edsdk/testcard.h"
#include "ratio_reporter.h"
#include "tick_report.h"
#include "vekt/colour/histogram.h"
#include "vekt/core/log.h"
#include "vekt/core/stringid.h"
#include "vekt/weft/weft.h"
#include "vekt/weft/weftliveview.h"

namespace {

using namespace vekt;

constexpr int kWidth = 1024, kHeight = 680;
constexpr int kFramesPerCamera = 4;  // distinct frames each camera cycles through
constexpr int kTickMs = 30, kFrameMs = 50;
constexpr int kWarmTicks = 10;  // 300 ms: six frames of every camera
constexpr int kViewWidth = 1280, kViewHeight = 720;

// A cell of the view's grid for n cameras on screen: the view's size over
// the columns, less the default 10 percent spacing.
void cell_size(int n, int32_t* width, int32_t* height) {
  int columns = 1;
  while (columns * columns < n) ++columns;
  *width = (int32_t)(kViewWidth * 0.9f / (float)columns);
  *height = (int32_t)(kViewHeight * 0.9f / (float)columns);
}

void quiet_sink(strview_t, void*) {}

using Frame = std::vector<uint8_t>;

// Every camera's frames, made once for the whole program.
const std::vector<std::vector<Frame>>& frames() {
  static const std::vector<std::vector<Frame>> all = [] {
    std::vector<std::vector<Frame>> made(32);
    for (int c = 0; c < 32; ++c)
      for (int k = 0; k < kFramesPerCamera; ++k) {
        testcard_t card;
        card.width = kWidth;
        card.height = kHeight;
        card.camera = c + 1;
        card.count = (uint32_t)k + 1;
        card.liveview = true;
        card.second = k;
        Frame jpeg;
        if (testcard_jpeg(card, 75, &jpeg)) made[c].push_back(std::move(jpeg));
      }
    return made;
  }();
  return all;
}

bool frames_ready(int cameras) {
  for (int c = 0; c < cameras; ++c)
    if ((int)frames()[c].size() != kFramesPerCamera) return false;
  return true;
}

// The log and the string ids, once for the whole program.
bool services() {
  static const bool open = [] {
    const bool logged = log_open();
    log_set_sink(quiet_sink, nullptr);
    stringid_open();
    return logged;
  }();
  return open;
}

// A weft layer with `count` cameras, for one benchmark run.
struct Layer {
  std::vector<weftcamera_t*> cameras;
  explicit Layer(int count) {
    services();
    weft_init();
    for (int c = 0; c < count; ++c) {
      std::string key = "Canon|EOS R5|" + std::to_string(1000 + c);
      stringid_t id;
      stringid_create(&id, strview_make(key.c_str()));
      cameras.push_back(weft_camera_find_or_create(id));
      stringid_release(&id);
    }
  }
  ~Layer() { weft_shutdown(); }
  bool ok() const {
    for (weftcamera_t* c : cameras)
      if (!c) return false;
    return true;
  }
};

// False, with the run skipped, without the frames or the cameras.
bool runnable(benchmark::State& state, int cameras, const Layer* layer) {
  if (!frames_ready(cameras)) {
    state.SkipWithError("the test cards could not be made");
    return false;
  }
  if (layer && !layer->ok()) {
    state.SkipWithError("the cameras could not be made");
    return false;
  }
  return true;
}

// Frames of a camera started `offset` ms into the interval that fall in the
// tick beginning at `at` ms.
int64_t frames_due(int64_t at, int64_t offset) {
  auto before = [&](int64_t t) { return t - offset < 0 ? 0 : (t - offset) / kFrameMs + 1; };
  return before(at + kTickMs - 1) - before(at - 1);
}

void BM_LiveviewTick(benchmark::State& state) {
  const int n = (int)state.range(0);
  Layer layer(n);
  if (!runnable(state, n, &layer)) return;
  std::vector<int64_t> sent(n, 0);
  int64_t at = 0;
  uint64_t decoded = 0, failures = 0;
  double seconds = 0;
  uint64_t allocations = 0;
  int32_t cellWidth = 0, cellHeight = 0;
  cell_size(n, &cellWidth, &cellHeight);
  auto tick = [&] {
    for (int c = 0; c < n; ++c)
      for (int64_t k = frames_due(at, (int64_t)c * kFrameMs / n); k > 0; --k) {
        const Frame& f = frames()[c][sent[c]++ % kFramesPerCamera];
        weft_camera_set_liveview_frame(layer.cameras[c], f.data(), f.size());
      }
    weft_update();
    for (weftcamera_t* camera : layer.cameras) {
      const weftframe_id_t* before = weft_liveview_decoded_id(camera);
      const weftframe_id_t last = before ? *before : weftframe_id_t{};
      weft_liveview_request_size(camera, cellWidth, cellHeight);
      TextureGrid* image = weft_liveview_prepare(camera);
      if (!weft_liveview_decode(camera)) {
        failures += image != nullptr;
        continue;
      }
      // The overlay shows the histogram of one camera's liveview.
      if (camera == layer.cameras[0]) benchmark::DoNotOptimize(weft_liveview_histogram_record(camera));
      decoded += !weft_frame_id_equal(last, *weft_liveview_decoded_id(camera));
    }
    at += kTickMs;
  };
  // Untimed, until both images of every slot have been sized.
  for (int i = 0; i < kWarmTicks; ++i) tick();
  decoded = 0;
  for (auto _ : state) vekt_bench::tick_timed(tick, &seconds, &allocations);
  if (failures) state.SkipWithError("a frame failed to decode");
  vekt_bench::tick_report(state, seconds, allocations);
  state.counters["frames_per_tick"] = state.iterations() ? (double)decoded / (double)state.iterations() : 0;
}

void decode_through_slots(benchmark::State& state, bool shown) {
  const int n = (int)state.range(0);
  Layer layer(n);
  if (!runnable(state, n, &layer)) return;
  uint64_t round = 0;
  bool failed = false;
  auto decode_round = [&] {
    for (int c = 0; c < n; ++c) {
      const Frame& f = frames()[c][round % kFramesPerCamera];
      weft_camera_set_liveview_frame(layer.cameras[c], f.data(), f.size());
    }
    weft_liveview_tick();
    for (weftcamera_t* camera : layer.cameras) {
      weft_liveview_prepare(camera);
      failed |= !weft_liveview_decode(camera);
      if (shown) failed |= weft_liveview_histogram_record(camera) == nullptr;
    }
    ++round;
  };
  // Untimed: both images of every slot sized.
  decode_round();
  decode_round();
  for (auto _ : state) decode_round();
  if (failed) state.SkipWithError("a frame failed to decode");
  state.SetItemsProcessed((int64_t)state.iterations() * n);
}

void BM_LiveviewDecode(benchmark::State& state) { decode_through_slots(state, false); }
void BM_LiveviewDecodeShown(benchmark::State& state) { decode_through_slots(state, true); }

// The scale the slots decode a frame at for a cell: the smallest of 1/8,
// 1/4 and 1/2 that still covers it.
int scale_for_cell(int32_t cellWidth, int32_t cellHeight) {
  for (int denom = 8; denom > 1; denom /= 2)
    if ((kWidth + denom - 1) / denom >= cellWidth && (kHeight + denom - 1) / denom >= cellHeight) return denom;
  return 1;
}

using vekt_bench::PlainDecoder;

void plain_decodes(benchmark::State& state, bool counted) {
  const int n = (int)state.range(0);
  if (!runnable(state, n, nullptr)) return;
  PlainDecoder decoder(kWidth, kHeight);
  uint32_t bins[3][256];
  uint64_t round = 0;
  bool failed = false;
  auto decode_round = [&] {
    for (int c = 0; c < n; ++c) {
      failed |= !decoder.decode(frames()[c][round % kFramesPerCamera]);
      if (counted) decoder.count(bins);
    }
    benchmark::DoNotOptimize(decoder.pixels.data());
    benchmark::DoNotOptimize(bins);
    ++round;
  };
  decode_round();
  for (auto _ : state) decode_round();
  if (failed) state.SkipWithError("a frame failed to decode");
  state.SetItemsProcessed((int64_t)state.iterations() * n);
}

void BM_PlainJpegDecode(benchmark::State& state) { plain_decodes(state, false); }
void BM_PlainJpegDecodeCounted(benchmark::State& state) { plain_decodes(state, true); }

// The tick's floor: the frames due in each tick decoded at their cells'
// scale and the overlay's one histogram counted, on one thread.
void BM_PlainJpegTick(benchmark::State& state) {
  const int n = (int)state.range(0);
  if (!runnable(state, n, nullptr)) return;
  int32_t cellWidth = 0, cellHeight = 0;
  cell_size(n, &cellWidth, &cellHeight);
  const int denom = scale_for_cell(cellWidth, cellHeight);
  PlainDecoder decoder(kWidth, kHeight);
  uint32_t bins[3][256];
  std::vector<int64_t> sent(n, 0);
  int64_t at = 0;
  bool failed = false;
  double seconds = 0;
  uint64_t allocations = 0;
  auto tick = [&] {
    for (int c = 0; c < n; ++c) {
      // Only the newest frame of a tick is decoded, as the slots keep it.
      const int64_t due = frames_due(at, (int64_t)c * kFrameMs / n);
      if (due == 0) continue;
      sent[c] += due;
      failed |= !decoder.decode(frames()[c][(sent[c] - 1) % kFramesPerCamera], denom);
      if (c == 0) decoder.count(bins);
    }
    benchmark::DoNotOptimize(decoder.pixels.data());
    benchmark::DoNotOptimize(bins);
    at += kTickMs;
  };
  for (int i = 0; i < kWarmTicks; ++i) tick();
  for (auto _ : state) vekt_bench::tick_timed(tick, &seconds, &allocations);
  if (failed) state.SkipWithError("a frame failed to decode");
  vekt_bench::tick_report(state, seconds, allocations);
}

}  // namespace

BENCHMARK(BM_LiveviewTick)->Arg(8)->Arg(32)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainJpegTick)->Arg(8)->Arg(32)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LiveviewDecode)->Arg(1)->Arg(8)->Arg(32)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LiveviewDecodeShown)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainJpegDecode)->Arg(1)->Arg(8)->Arg(32)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainJpegDecodeCounted)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

namespace {

// The run's time of the benchmark (the median with repetitions), or 0.
double time_of(vekt_bench::RatioReporter& reporter, const std::string& name) {
  if (reporter.times.count(name + "_median")) return reporter.times[name + "_median"];
  return reporter.times.count(name) ? reporter.times[name] : 0;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  vekt_bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const std::string frames = " x 680 liveview frames";
  auto decode = [&](const char* bench, const char* n) {
    return time_of(reporter, std::string(bench) + "/" + n + "/real_time");
  };
  const double one = decode("BM_LiveviewDecode", "1"), plain_one = decode("BM_PlainJpegDecode", "1");
  if (one > 0 && plain_one > 0)
    std::printf("1 camera, 1024%s, one thread each: a frame through the slots takes %.2f x a plain libjpeg-turbo "
                "decode\n",
                frames.c_str(), one / plain_one);
  const double shown = decode("BM_LiveviewDecodeShown", "1"), counted = decode("BM_PlainJpegDecodeCounted", "1");
  if (shown > 0 && plain_one > 0 && counted > 0)
    std::printf("1 camera with its histogram shown: a frame takes %.2f x a plain libjpeg-turbo decode, %.2f x a "
                "plain decode and count of its pixels\n",
                shown / plain_one, shown / counted);
  for (const char* n : {"8", "32"}) {
    const double slots = decode("BM_LiveviewDecode", n), plain = decode("BM_PlainJpegDecode", n);
    if (slots > 0 && plain > 0)
      std::printf("%s cameras, 1024%s: a frame through the slots, decoded on their worker threads side by side, "
                  "takes %.2f x a plain libjpeg-turbo decode on one thread\n",
                  n, frames.c_str(), slots / plain);
  }
  for (const char* n : {"8", "32"}) {
    const std::string tick = std::string("/") + n + "/real_time";
    const double ours = reporter.counter("BM_LiveviewTick" + tick, "tick_fraction");
    const double floor = reporter.counter("BM_PlainJpegTick" + tick, "tick_fraction");
    if (ours > 0 && floor > 0)
      std::printf("%s cameras' liveview tick: %.2f of the 30 ms tick (decodes on the worker threads); the same "
                  "frames decoded at the cells' scale and one histogram counted by libjpeg-turbo on one thread: "
                  "%.2f of it\n",
                  n, ours, floor);
  }
  benchmark::Shutdown();
  return 0;
}
