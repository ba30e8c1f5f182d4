// The camera overview with simulated cameras, one tick as the program runs
// it: the update (each camera's record changes, as download rates and photo
// counts do, the weft layer's update, every tile's labels and combos
// following through its listener, the camera model and the tiles'
// proxies), then each tile's view asked, as its GL widget asks it on the
// tick, whether to repaint, and each that does drawn on Mesa, its Display
// drawing its camera into a 220 x 220 framebuffer through the one device
// all tiles share, finished with glFinish, and last Qt's own events (the
// labels' repaints). The overview is shown offscreen in a window of 1920 x
// 1080, a full-HD screen, scrolled to its start, so the row holds more
// tiles than the window shows. Cases by rig size (50 cameras, then 128 and
// 256: more tiles than there are device indexes) and by state: cameras
// idle, every camera in live view with a new 640 x 480 test-card frame
// each tick, and photos arriving: each tick an eighth of the cameras take
// a photo and save it (the logic's photoTaken and photoSaved, as a shoot
// of the rig brings them), its file a test card on disk that the tiles
// load through the "LOAD" thread. Reported per tick as a fraction of the 30 ms tick
// ("tick_fraction") with the allocations of the tick ("allocs_per_tick")
// and the OpenGL driver's share of them ("gl_allocs_per_tick"), and the
// tiles drawn ("tiles_drawn"), in the steady state; the first tick apart
// ("first_tick_fraction"); at the end each case beside the budget and per
// tile, and the tick's growth with the tiles as a power of n. Needs a GL context: GLX when DISPLAY is set
// (xvfb-run), else EGL without a surface; skipped when neither can be had.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "ratio_reporter.h"
#include "tick_report.h"

#ifdef TETHRA_BENCH_REALGL
#include <QApplication>

#include <QCoreApplication>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "displayrig.h"
#include "support/wait.h"
#include "tick_report.h"
#include "tethra/display/glwidget.h"
#include "tethra/logic/logic.h"
#include "tethra/ui/zolowidget.h"
#include "vekt/core/time.h"
#include "vekt/msg/hub.h"
#include "vekt/weft/weft.h"
#include "vekt/weft/weftliveview.h"
#include "vekt/weft/weftphoto.h"
#endif

namespace {

#ifdef TETHRA_BENCH_REALGL

constexpr int kTileSize = 220;
constexpr int kFirstCameras = 50;
constexpr int kWindowWidth = 1920;
constexpr int kWindowHeight = 1080;
// Photos arriving: camera i's comes in the ticks n with (i + n) a multiple of this.
constexpr int kPhotoPeriod = 8;

int g_argc = 1;
char g_name[] = "zolo_bench";
char* g_argv[] = {g_name, nullptr};

using namespace vekt;
using namespace vekt::tethra;

// Qt's GL widgets cannot start on the offscreen platform without its GLX:
// the bench draws every view itself, and their complaint is expected.
QtMessageHandler g_qtMessages = nullptr;
void qt_message(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  if (text.startsWith(QLatin1String("QOpenGLWidget is not supported"))) return;
  if (g_qtMessages) g_qtMessages(type, context, text);
}

// Built once: the Qt application, the weft layer with 50 ready cameras, the
// "LOAD" thread for the displays' fonts, a device on a real context drawing
// into a tile-sized framebuffer, and the overview with its 50 tiles, shown.
// The larger cases grow it: more cameras come, and the overview makes their
// tiles as it does when cameras are detected.
struct Rig : vekt_bench::DisplayRig {
  ZoloWidget* zolo = nullptr;
  Logic* logic = nullptr;  // not started: only its photo signals are sent
  std::vector<ZoloCameraWidget*> tiles;
  std::vector<weftphoto_t*> photos;  // one per camera, its file on disk
  std::string photoFolder;
  uint64_t drawn = 0;  // tile views drawn since the count was last taken
  // The photos sent since the counts were last taken, and the time their
  // signals took to be heard (the views handed them, their loads asked).
  uint64_t photosSent = 0;
  uint64_t photoTicks = 0;

  bool build() {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // The tiles' GL widgets are shown but never start a device of their
    // own: the bench draws each tile's view itself, on its one device, as
    // the shared device's widgets would.
    ::setenv("QT_QPA_OFFSCREEN_NO_GLX", "1", 1);
    g_qtMessages = qInstallMessageHandler(qt_message);
    app = std::make_unique<QApplication>(g_argc, g_argv);
    if (!DisplayRig::build(kTileSize, kTileSize, 0)) return false;
    GLWidget::resetProcessState(1);
    photoFolder = "/tmp/vekt-zolo-bench-" + std::to_string(::getpid());
    std::error_code made;
    std::filesystem::create_directories(photoFolder, made);
    if (made) return fail("no folder for the photos");
    logic = new Logic(nullptr);
    displaycontext_t c;
    c.cameraModel = model;
    c.logic = logic;
    zolo = new ZoloWidget(c, nullptr);
    zolo->resize(kWindowWidth, kWindowHeight);
    zolo->show();
    return grow(kFirstCameras);
  }

  // Ready cameras up to `count`, each with its tile and the labels' font.
  bool grow(int count) {
    const size_t had = cameras.size();
    if (!addCameras(count)) return false;
    for (size_t i = had; i < cameras.size(); ++i) {
      weftcamera_t* camera = cameras[i];
      string_assign_cstr(&camera->model, "Canon EOS R5");
      camera->status = WEFT_CAMERA_Ready;
      weft_camera_updated(camera);
      if (!addPhoto(camera, i)) return false;
    }
    weft_update();
    for (size_t i = had; i < cameras.size(); ++i) {
      ZoloCameraWidget* tile = zolo->tileOf(cameras[i]);
      if (!tile || !tile->display()) return fail("a camera without a tile or a view");
      tiles.push_back(tile);
    }
    QCoreApplication::processEvents();  // the new tiles laid out in the row
    // The labels' font, as the first ticks would bring it.
    bool fonts = vekt_test::wait_for(
        [&] {
          for (ZoloCameraWidget* tile : tiles)
            if (!tile->display()->labelFont) return false;
          return true;
        },
        [] { msg_process(nullptr); }, std::chrono::milliseconds(5));
    return fonts || fail("the labels' font never came");
  }

  // Camera i's photo record, saved on this disk: its test card, as a file.
  bool addPhoto(weftcamera_t* camera, size_t i) {
    const std::string path = photoFolder + "/photo" + std::to_string(i) + ".jpg";
    const std::vector<uint8_t>& jpeg = frame((int)i, 0);
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(jpeg.data()), (std::streamsize)jpeg.size());
    if (!out) return fail("the photo could not be written");
    stringid_t key;
    stringid_create(&key, strview_make(("photo-" + std::to_string(i)).c_str()));
    weftphoto_t* photo = weft_photo_find_or_create(key);
    stringid_release(&key);
    if (!photo) return fail("no photo record");
    string_assign_cstr(&photo->computed_name, ("photo" + std::to_string(i) + ".jpg").c_str());
    weft_photo_set_camera(camera, photo);
    filename_set(&photo->local_path, strview_make(path.c_str()));
    photo->location = WEFT_PHOTO_LocalDisk;
    photos.push_back(photo);
    return true;
  }

  // The first `count` cameras live or idle, the rest idle.
  void liveview(int count, bool on) {
    for (size_t i = 0; i < cameras.size(); ++i) {
      cameras[i]->liveview_enabled = on && (int)i < count;
      weft_camera_updated(cameras[i]);
    }
  }

  // One tick of the first `count` cameras: the records change (and an
  // eighth of them take and save a photo), the weft update, the replies of
  // the "LOAD" thread, each tile that its GL widget would repaint drawn,
  // Qt's events.
  void tick(uint64_t n, int count, bool live, bool shoot) {
    for (int i = 0; i < count; ++i) {
      weftcamera_t* camera = cameras[(size_t)i];
      camera->download_rate = (float)((n + (uint64_t)i) % 40) * 0.5f;
      camera->num_photos_taken = (int32_t)(n / 8);
      weft_camera_updated(camera);
      if (live) {
        const std::vector<uint8_t>& jpeg = frame(i, n);
        weft_camera_set_liveview_frame(camera, jpeg.data(), jpeg.size());
      }
      if (shoot && (n + (uint64_t)i) % kPhotoPeriod == 0) {
        const uint64_t start = time_counter();
        emit logic->photoTaken(photos[(size_t)i]);
        emit logic->photoSaved(photos[(size_t)i]);
        photoTicks += time_counter() - start;
        ++photosSent;
      }
    }
    weft_update();
    msg_process(nullptr);
    for (ZoloCameraWidget* tile : tiles) {
      if (!tile->glWidget()->repaintsOnTick(device)) continue;
      host.bindFramebuffer();
      tile->handleRender(device);
      ++drawn;
    }
    device.gl.glFinish();
    QCoreApplication::processEvents();
  }

  ~Rig() override {
    delete zolo;
    delete logic;
    std::error_code ignored;
    if (!photoFolder.empty()) std::filesystem::remove_all(photoFolder, ignored);
  }
};

vekt_bench::lazy_rig_t<Rig> g_rig;

Rig* rig() { return g_rig.get(); }

// Arguments: the cameras; 0 idle cameras, 1 every camera in live view, 2
// photos arriving.
void BM_ZoloTick(benchmark::State& state) {
  Rig* r = rig();
  if (!r) {
    state.SkipWithError(("no overview: " + g_rig.error()).c_str());
    return;
  }
  const int count = (int)state.range(0);
  const bool live = state.range(1) == 1, shoot = state.range(1) == 2;
  if ((int)r->tiles.size() < count && !r->grow(count)) {
    state.SkipWithError(("no overview of that size: " + r->error).c_str());
    return;
  }
  r->liveview(count, live);
  uint64_t n = 0;
  // The first tick makes the textures and programs, as at the first paint,
  // and is reported apart; the rest of the frame cycle once more warms the
  // driver's state, so the timed ticks are the steady state.
  double firstSeconds = 0;
  uint64_t firstAllocations = 0;
  vekt_bench::tick_timed([&] { r->tick(n++, count, live, shoot); }, &firstSeconds, &firstAllocations);
  while (n < (uint64_t)vekt_bench::DisplayRig::kFramesPerCamera) r->tick(n++, count, live, shoot);
  double seconds = 0;
  uint64_t allocations = 0, driverAllocations = 0;
  r->drawn = 0;
  r->photosSent = r->photoTicks = 0;
  for (auto _ : state)
    vekt_bench::tick_timed([&] { r->tick(n++, count, live, shoot); }, &seconds, &allocations, &driverAllocations);
  vekt_bench::tick_report(state, seconds, allocations, driverAllocations);
  state.counters["first_tick_fraction"] = firstSeconds / vekt_bench::TICK_SECONDS;
  state.counters["tiles"] = (double)count;
  state.counters["tiles_drawn"] = state.iterations() ? (double)r->drawn / (double)state.iterations() : 0;
  if (shoot && r->photosSent) {
    state.counters["photos_per_tick"] = (double)r->photosSent / (double)state.iterations();
    state.counters["us_to_hear_a_photo"] =
        ticks_to_time_float(r->photoTicks, TIMEUNIT_MICROSECONDS) / (double)r->photosSent;
  }
}
// In this order: the rig only grows.
BENCHMARK(BM_ZoloTick)
    ->Args({kFirstCameras, 0})
    ->Args({kFirstCameras, 1})
    ->Args({kFirstCameras, 2})
    ->Args({128, 0})
    ->Args({128, 1})
    ->Args({128, 2})
    ->Args({256, 0})
    ->Args({256, 1})
    ->Args({256, 2})
    ->Unit(benchmark::kMillisecond);

#else

void BM_ZoloTick(benchmark::State& state) { state.SkipWithError("built without the GL test context"); }
BENCHMARK(BM_ZoloTick)->Args({50, 0})->Args({50, 1})->Args({50, 2});

#endif

// Counters as name=value, as Google Benchmark's own reporter prints them
// (and CI reads them), coloured on a terminal only.
struct Reporter : vekt_bench::RatioReporter {
  Reporter() { output_options_ = isatty(fileno(stdout)) ? OO_Color : OO_None; }
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  Reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // Each case beside the 30 ms budget and per tile, and how the tick grows
  // with the tiles: a tile's work is its own camera's, so about n^1.
  const double budget = vekt_bench::TICK_SECONDS * 1000;
  const int sizes[] = {50, 128, 256};
  std::printf("\nthe tick's budget is %.0f ms\n", budget);
  const char* const states[] = {"idle", "every camera in live view", "photos arriving"};
  for (int kind = 0; kind <= 2; ++kind) {
    const char* state = states[kind];
    double times[3] = {};
    for (int i = 0; i < 3; ++i) {
      times[i] = reporter.times["BM_ZoloTick/" + std::to_string(sizes[i]) + "/" + std::to_string(kind)];
      if (times[i] > 0)
        std::printf("%d tiles, %s: %.3f ms a tick, %.4f of the budget, %.2f us a tile\n", sizes[i], state, times[i],
                    times[i] / budget, times[i] * 1000 / sizes[i]);
      const std::string run = "BM_ZoloTick/" + std::to_string(sizes[i]) + "/" + std::to_string(kind);
      if (const double heard = reporter.counter(run, "us_to_hear_a_photo"); heard > 0)
        std::printf("%d tiles, %s: %.2f us for a photo's taken and saved signals to be heard, %.1f photos a tick\n",
                    sizes[i], state, heard, reporter.counter(run, "photos_per_tick"));
    }
    for (int i = 0; i + 1 < 3; ++i)
      for (int j = i + 1; j < 3; ++j)
        if (times[i] > 0 && times[j] > 0)
          std::printf("%s, %d to %d tiles: the tick grows as n^%.2f\n", state, sizes[i], sizes[j],
                      std::log(times[j] / times[i]) / std::log((double)sizes[j] / sizes[i]));
  }
  benchmark::Shutdown();
#ifdef TETHRA_BENCH_REALGL
  delete g_rig.rig;
#endif
  return 0;
}
