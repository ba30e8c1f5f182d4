// A display frame on Mesa with 1, 8, 32 and 128 cameras in live view: every tick
// each camera sends a new frame (a simulated camera's JPEG test card, 640 x
// 480), the weft layer hands the frames on, and one Display in Multiple
// Liveview lays out its cells, decodes each frame once, uploads it and
// draws the scene and the overlay with its liveview histogram into a
// 1280 x 720 framebuffer, finished with glFinish so that Mesa's drawing is
// in the time. Reported per frame as a fraction of the 30 ms tick
// ("tick_fraction") with the allocations the frame made ("allocs_per_tick")
// and the OpenGL driver's share of them ("gl_allocs_per_tick"), in the
// steady state; the first frame, which makes the textures and
// programs, apart ("first_tick_fraction").
// Beside it BM_PlainDisplayFrame/N, the frame's floor on one thread: each
// camera's frame decoded by libjpeg-turbo at the scale the display decodes
// it at, the one shown histogram counted, each uploaded with one
// glTexSubImage2D into a texture of its own and drawn as one textured quad,
// finished with glFinish (the display's decodes run on the liveview
// workers).
// Needs a GL context: GLX when DISPLAY is set (xvfb-run), else EGL without
// a surface; skipped when neither can be had.

#include <benchmark/benchmark.h>

#include <string>

#include "ratio_reporter.h"
#include "tick_report.h"

#ifdef TETHRA_BENCH_REALGL
#include <QGuiApplication>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "displayrig.h"
#include "plainjpeg.h"
#include "tethra/display/display.h"
#include "vekt/core/time.h"
#include "vekt/graphics/texturegrid.h"
#include "vekt/msg/hub.h"
#include "vekt/weft/weft.h"
#include "vekt/weft/weftliveview.h"
#endif

namespace {

#ifdef TETHRA_BENCH_REALGL

constexpr int kWidth = 1280;
constexpr int kHeight = 720;
constexpr int kMaxCameras = 128;

int g_argc = 1;
char g_name[] = "display_bench";
char* g_argv[] = {g_name, nullptr};

using namespace vekt;
using namespace vekt::tethra;

// Built once: the application object, the weft layer with 128 cameras in
// live view, the "LOAD" thread for the display's fonts, and a device on a
// real context drawing into a framebuffer of its own. The cameras of a case
// beyond its count are absent, so its display leaves them out.
struct Rig : vekt_bench::DisplayRig {
  bool build() {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    app = std::make_unique<QGuiApplication>(g_argc, g_argv);
    if (!DisplayRig::build(kWidth, kHeight, kMaxCameras)) return false;
    for (weftcamera_t* camera : cameras) camera->liveview_enabled = true;
    return true;
  }

  // Only the first `count` cameras present.
  void present(int count) {
    for (int i = 0; i < kMaxCameras; ++i) {
      weftcamera_t* camera = cameras[(size_t)i];
      const weftcamera_status_t status = i < count ? WEFT_CAMERA_Ready : WEFT_CAMERA_Absent;
      if (camera->status == status) continue;
      camera->status = status;
      weft_camera_updated(camera);
    }
  }
};

vekt_bench::lazy_rig_t<Rig> g_rig;

Rig* rig() { return g_rig.get(); }

// A display in Multiple Liveview of the first `count` cameras, and its
// frame: every camera's next frame handed on, the scene drawn and finished.
struct DisplayRun {
  Rig* r;
  int count;
  std::unique_ptr<Display> display;
  uint64_t tick = 0;

  DisplayRun(Rig* rig_, int count_) : r(rig_), count(count_) {
    r->present(count);
    displaycontext_t context;
    context.cameraModel = r->model;
    display = std::make_unique<Display>(context, nullptr);
    display->displayMode = DISPLAYMODE_MultipleLiveview;
    // The overlay's and the labels' fonts, as the first ticks would bring them.
    for (int i = 0; i < 400 && !display->labelFont; ++i) {
      msg_process(nullptr);
      time_pause_ms(5);
    }
  }
  ~DisplayRun() {
    display.reset();
    msg_process(nullptr);
  }

  void frame() {
    for (int i = 0; i < count; ++i) {
      const std::vector<uint8_t>& jpeg = r->frame(i, tick);
      weft_camera_set_liveview_frame(r->cameras[(size_t)i], jpeg.data(), jpeg.size());
    }
    weft_update();
    r->host.bindFramebuffer();
    if (r->device.beginFrame()) {
      display->render(r->device);
      r->device.endFrame();
    }
    r->device.gl.glFinish();
    ++tick;
  }
};

void BM_DisplayLiveviewFrame(benchmark::State& state) {
  Rig* r = rig();
  if (!r) {
    state.SkipWithError(("no GL context: " + g_rig.error()).c_str());
    return;
  }
  const int count = (int)state.range(0);
  DisplayRun run(r, count);
  auto frame = [&] { run.frame(); };
  // The first frame makes the textures and programs, as at the first paint,
  // and is reported apart; the rest of the frame cycle once more warms the
  // driver's state, so the timed frames are the steady state.
  double firstSeconds = 0;
  uint64_t firstAllocations = 0;
  vekt_bench::tick_timed(frame, &firstSeconds, &firstAllocations);
  for (int i = 1; i < vekt_bench::DisplayRig::kFramesPerCamera; ++i) frame();
  double seconds = 0;
  uint64_t allocations = 0, driverAllocations = 0;
  int shown = 0;
  for (auto _ : state) vekt_bench::tick_timed(frame, &seconds, &allocations, &driverAllocations);
  for (int i = 0; i < count; ++i) {
    CameraDisplay* cell = run.display->cameraDisplay(r->cameras[(size_t)i]->header.index);
    shown += cell && cell->liveviewNode.shape.primitives != 0;
  }
  vekt_bench::tick_report(state, seconds, allocations, driverAllocations);
  state.counters["first_tick_fraction"] = firstSeconds / vekt_bench::TICK_SECONDS;
  state.counters["cameras_shown"] = shown;
}
BENCHMARK(BM_DisplayLiveviewFrame)->Arg(1)->Arg(8)->Arg(32)->Arg(128)->Unit(benchmark::kMillisecond);

// The scale the display decodes the first camera's frames at with `count`
// cameras shown: its decoded image's width against the frame's, after a
// display ran the frame cycle.
int display_scale(Rig* r, int count) {
  DisplayRun run(r, count);
  for (int i = 0; i <= vekt_bench::DisplayRig::kFramesPerCamera; ++i) run.frame();
  int32_t frameWidth = 0, frameHeight = 0;
  TextureGrid* image = weft_liveview_prepare(r->cameras[0]);
  if (!image || !weft_liveview_frame_size(r->cameras[0], &frameWidth, &frameHeight) || image->view.width <= 0)
    return 0;
  for (int denom = 8; denom > 1; denom /= 2)
    if ((frameWidth + denom - 1) / denom == image->view.width) return denom;
  return 1;
}

void BM_PlainDisplayFrame(benchmark::State& state) {
  Rig* r = rig();
  if (!r) {
    state.SkipWithError(("no GL context: " + g_rig.error()).c_str());
    return;
  }
  const int count = (int)state.range(0);
  const int denom = display_scale(r, count);
  if (denom <= 0) {
    state.SkipWithError("the display decoded no frame");
    return;
  }
  const testcard_t card;
  vekt_bench::PlainDecoder decoder(card.width, card.height);
  uint32_t bins[3][256];
  const gl_entrypoints_t& gl = r->device.gl;
  const int width = (card.width + denom - 1) / denom, height = (card.height + denom - 1) / denom;
  std::vector<uint32_t> textures((size_t)count);
  gl.glGenTextures(count, textures.data());
  gl.glPixelStorei(gl::UNPACK_ALIGNMENT, 1);
  gl.glPixelStorei(gl::UNPACK_ROW_LENGTH, 0);
  for (uint32_t texture : textures) {
    gl.glBindTexture(gl::TEXTURE_2D, texture);
    gl.glTexParameteri(gl::TEXTURE_2D, gl::TEXTURE_MIN_FILTER, (int32_t)gl::LINEAR);
    gl.glTexParameteri(gl::TEXTURE_2D, gl::TEXTURE_MAG_FILTER, (int32_t)gl::LINEAR);
    gl.glTexImage2D(gl::TEXTURE_2D, 0, (int32_t)gl::RGB8, width, height, 0, gl::RGB, gl::UNSIGNED_BYTE, nullptr);
  }
  // The cells of a square grid over the view, 10 percent apart.
  int columns = 1;
  while (columns * columns < count) ++columns;
  const float cellWidth = (float)kWidth / (float)columns, cellHeight = (float)kHeight / (float)columns;
  const float projection[16] = {2.0f / kWidth, 0, 0, 0, 0, 2.0f / kHeight, 0, 0, 0, 0, -1, 0, -1, -1, 0, 1};
  const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  uint64_t tick = 0;
  bool failed = false;
  auto frame = [&] {
    r->host.bindFramebuffer();
    gl.glViewport(0, 0, kWidth, kHeight);
    if (gl.glUseProgram) gl.glUseProgram(0);
    if (gl.glBindBuffer) gl.glBindBuffer(gl::ARRAY_BUFFER, 0);
    gl.glDisable(gl::DEPTH_TEST);
    gl.glClear(gl::COLOR_BUFFER_BIT | gl::DEPTH_BUFFER_BIT);
    gl.glMatrixMode(gl::PROJECTION);
    gl.glLoadMatrixf(projection);
    gl.glMatrixMode(gl::MODELVIEW);
    gl.glLoadMatrixf(identity);
    gl.glEnable(gl::TEXTURE_2D);
    gl.glEnableClientState(gl::VERTEX_ARRAY);
    gl.glEnableClientState(gl::TEXTURE_COORD_ARRAY);
    for (int i = 0; i < count; ++i) {
      failed |= !decoder.decode(r->frame(i, tick), denom);
      if (i == 0) decoder.count(bins);
      gl.glBindTexture(gl::TEXTURE_2D, textures[(size_t)i]);
      gl.glTexSubImage2D(gl::TEXTURE_2D, 0, 0, 0, decoder.width, decoder.height, gl::RGB, gl::UNSIGNED_BYTE,
                         decoder.pixels.data());
      const float x = (float)(i % columns) * cellWidth + cellWidth * 0.05f;
      const float y = (float)(i / columns) * cellHeight + cellHeight * 0.05f;
      const float w = cellWidth * 0.9f, h = cellHeight * 0.9f;
      const float vertices[] = {x, y, x + w, y, x, y + h, x + w, y + h};
      const float uv[] = {0, 1, 1, 1, 0, 0, 1, 0};
      gl.glVertexPointer(2, gl::FLOAT, 0, vertices);
      gl.glTexCoordPointer(2, gl::FLOAT, 0, uv);
      gl.glDrawArrays(gl::TRIANGLE_STRIP, 0, 4);
    }
    gl.glDisableClientState(gl::TEXTURE_COORD_ARRAY);
    gl.glDisableClientState(gl::VERTEX_ARRAY);
    gl.glDisable(gl::TEXTURE_2D);
    gl.glFinish();
    benchmark::DoNotOptimize(bins);
    ++tick;
  };
  for (int i = 0; i < vekt_bench::DisplayRig::kFramesPerCamera; ++i) frame();
  double seconds = 0;
  uint64_t allocations = 0, driverAllocations = 0;
  for (auto _ : state) vekt_bench::tick_timed(frame, &seconds, &allocations, &driverAllocations);
  gl.glBindTexture(gl::TEXTURE_2D, 0);
  gl.glDeleteTextures(count, textures.data());
  // The device's cached bindings and matrices no longer hold.
  r->device.hostUsedContext();
  if (failed) state.SkipWithError("a frame failed to decode");
  vekt_bench::tick_report(state, seconds, allocations, driverAllocations);
  state.counters["scale"] = 1.0 / denom;
}
BENCHMARK(BM_PlainDisplayFrame)->Arg(1)->Arg(8)->Arg(32)->Arg(128)->Unit(benchmark::kMillisecond);

#else

void BM_DisplayLiveviewFrame(benchmark::State& state) { state.SkipWithError("built without the GL test context"); }
BENCHMARK(BM_DisplayLiveviewFrame)->Arg(1)->Arg(8)->Arg(32)->Arg(128);

#endif

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  vekt_bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (const char* n : {"1", "8", "32", "128"}) {
    const std::string what = std::string(n) + " cameras' liveview, one display frame";
    vekt_bench::print_tick_beside(
        what.c_str(), reporter.counter(std::string("BM_DisplayLiveviewFrame/") + n, "tick_fraction"),
        "the same frames decoded at the same scale, one histogram, uploaded and drawn plainly on one thread",
        reporter.counter(std::string("BM_PlainDisplayFrame/") + n, "tick_fraction"));
  }
  benchmark::Shutdown();
#ifdef TETHRA_BENCH_REALGL
  delete g_rig.rig;
#endif
  return 0;
}
