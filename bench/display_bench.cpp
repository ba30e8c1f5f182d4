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
// Needs a GL context: GLX when DISPLAY is set (xvfb-run), else EGL without
// a surface; skipped when neither can be had.

#include <benchmark/benchmark.h>

#ifdef TETHRA_BENCH_REALGL
#include <QGuiApplication>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "displayrig.h"
#include "tick_report.h"
#include "tethra/display/display.h"
#include "vekt/core/time.h"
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

void BM_DisplayLiveviewFrame(benchmark::State& state) {
  Rig* r = rig();
  if (!r) {
    state.SkipWithError(("no GL context: " + g_rig.error()).c_str());
    return;
  }
  const int count = (int)state.range(0);
  r->present(count);
  displaycontext_t context;
  context.cameraModel = r->model;
  auto display = std::make_unique<Display>(context, nullptr);
  display->displayMode = DISPLAYMODE_MultipleLiveview;
  // The overlay's and the labels' fonts, as the first ticks would bring them.
  for (int i = 0; i < 400 && !display->labelFont; ++i) {
    msg_process(nullptr);
    time_pause_ms(5);
  }
  uint64_t tick = 0;
  auto frame = [&] {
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
  };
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
    CameraDisplay* cell = display->cameraDisplay(r->cameras[(size_t)i]->header.index);
    shown += cell && cell->liveviewNode.shape.primitives != 0;
  }
  vekt_bench::tick_report(state, seconds, allocations, driverAllocations);
  state.counters["first_tick_fraction"] = firstSeconds / vekt_bench::TICK_SECONDS;
  state.counters["cameras_shown"] = shown;
  display.reset();
  msg_process(nullptr);
}
BENCHMARK(BM_DisplayLiveviewFrame)->Arg(1)->Arg(8)->Arg(32)->Arg(128)->Unit(benchmark::kMillisecond);

#else

void BM_DisplayLiveviewFrame(benchmark::State& state) { state.SkipWithError("built without the GL test context"); }
BENCHMARK(BM_DisplayLiveviewFrame)->Arg(1)->Arg(8)->Arg(32)->Arg(128);

#endif

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
#ifdef TETHRA_BENCH_REALGL
  delete g_rig.rig;
#endif
  return 0;
}
