// The application's GUI tick on a large rig: the logic started as the
// application starts it, 64 simulated Canon cameras found and connected on
// the "CAMERA" thread, and 20,000 photos mirrored into the "ui" surface and
// the weft layer (played in from the GUI thread as the camera layer's
// PhotoUpdated events, since shooting 20,000 photos would take minutes).
// Reported per tick as a fraction of the 30 ms tick ("tick_fraction"), and
// as the heap allocations the GUI thread made ("allocs_per_tick") and the
// signals the logic emitted ("signals_per_tick"); an idle tick makes and
// emits none. The second case delivers an update of every camera before
// each tick and times both. Wall time: the camera thread keeps its period.

// First: the simulator's header names a field "slots", which Qt defines as a keyword.
#include "platform/edsdk/edsdk_sim.h"

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "apprig.h"
#include "lazyrig.h"
#include "tick_report.h"
#include "common/src/application.h"
#include "common/src/applog.h"
#include "common/src/prompter_fake.h"
#include "support/wait.h"
#include "tethra/logic/appoptions.h"
#include "tethra/logic/cameradrivers.h"
#include "tethra/logic/logic.h"
#include "tethra/logic/screenwake_fake.h"
#include "vekt/camera/cameraevent.h"
#include "vekt/camera/cameraprocessor.h"
#include "vekt/core/log.h"
#include "vekt/core/stringid.h"
#include "vekt/msg/messagelocation.h"
#include "vekt/weft/weft.h"

namespace {

using namespace vekt;

constexpr int kCameras = 64;
constexpr int kPhotos = 20000;

class Broadcaster : public MessageProcessor {
 public:
  Broadcaster() : MessageProcessor("Bench::Broadcaster", false) {}
  void broadcast(Message event) { sendEvent(event, getLocationId(strview_make(CAMERA_EVENT_BROADCAST), true)); }
};

int g_argc = 1;
char g_name[] = "logic_bench";
char* g_argv[] = {g_name, nullptr};

// The rig, built once for the whole program on its main thread, where the
// benchmark library runs the cases one after the other, and taken down
// after the last.
struct Rig {
  vekt_bench::AppHome appHome;
  vekt_bench::BenchApp* app = nullptr;
  tethra::Logic* logic = nullptr;
  Broadcaster broadcaster;
  ScriptedPrompter prompter;
  tethra::ScreenWakeRecorder wake;
  std::vector<stringid_t> held;
  uint64_t emitted = 0;
  std::string error;  // never set: the rig says nothing of why it failed

  stringid_t hold(const std::string& text) {
    stringid_t id;
    stringid_create(&id, strview_make(text.c_str()));
    held.push_back(id);
    return id;
  }

  bool tickUntil(bool (*done)(Rig*)) {
    return vekt_test::wait_for([this, done] { return done(this); }, [this] { app->handleUpdate(); },
                               std::chrono::milliseconds(2));
  }

  static bool connected(Rig*) {
    int ready = 0;
    for (int64_t i = 0; i < weft_camera_count(); ++i) ready += weft_camera_at(i)->status == WEFT_CAMERA_Ready;
    return ready == kCameras;
  }
  static bool mirrored(Rig*) { return weft_camera_count() == kCameras && weft_photo_count() == kPhotos; }

  ~Rig() {
    if (broadcaster.queue()) broadcaster.queue()->unregisterProcessor(&broadcaster);
    delete logic;  // stops the camera thread
    weft_shutdown();
    eds_sim_reset();
    for (stringid_t& id : held) stringid_release(&id);
    appHome.close();
  }

  bool build() {
    const bool opened = appHome.open("logicbench", g_argc, g_argv);
    app = appHome.app;
    if (!opened) return false;
    // The log file and its queue keep every line; standard output stays the benchmark's.
    log_set_sink([](strview_t text, void* log) { static_cast<Log*>(log)->write(text); }, app->log());
    weft_init();
    tethra::options_t& o = *tethra::app_options();
    std::string photos = appHome.home + "/photos";
    std::filesystem::create_directories(photos);
    string_assign_cstr(&o.photoPath, photos.c_str());
    o.autoConnect = true;
    o.supportCanonEOS = true;
    o.supportPTP = false;
    o.wakeScreenSaver = false;
    tethra::logic_select_camera_drivers(o, false);
    eds_sim_reset();
    eds_sim_camera_desc_t desc;
    desc.photoWidth = 160;
    desc.photoHeight = 120;
    for (int i = 0; i < kCameras; ++i)
      if (eds_sim_camera_add(&desc) <= 0) return false;

    logic = new tethra::Logic(nullptr);
    if (!logic->start()) return false;
    auto count = [this] { ++emitted; };
    QObject::connect(logic, &tethra::Logic::numberingChanged, count);
    QObject::connect(logic, &tethra::Logic::networkStatus, count);
    QObject::connect(logic, &tethra::Logic::bandwidthChanged, count);
    QObject::connect(logic, &tethra::Logic::photoTaken, count);
    QObject::connect(logic, &tethra::Logic::photoSaved, count);
    QObject::connect(logic, &tethra::Logic::statusMessage, count);
    if (!tickUntil(&Rig::connected)) return false;

    CameraDataSurface* surface = logic->dataSurface();
    surface->queue()->registerProcessor(&broadcaster);
    for (int i = 0; i < kPhotos; ++i) {
      const camera_t* camera = surface->cameraAt(i % kCameras);
      photo_t p;
      p.index = i;
      p.cameraNumber = camera->number;
      p.cameraIndex = camera->index;
      p.uuid = hold("bench-photo-" + std::to_string(i));
      p.computedName = hold("ORB_" + std::to_string(i) + ".jpg");
      p.filePath = hold(photos + "/ORB_" + std::to_string(i) + ".jpg");
      p.requester = hold("ui");
      p.isDownloaded = true;
      p.sequenceNum = i + 1;
      p.batchNum = 1;
      broadcaster.broadcast(cameraevent_build_photo_updated(broadcaster.builder(), &p));
    }
    return tickUntil(&Rig::mirrored);
  }
};

vekt_bench::lazy_rig_t<Rig> g_rig;

Rig* rig() { return g_rig.get(); }

void report(benchmark::State& state, double seconds, uint64_t allocations, uint64_t emitted) {
  vekt_bench::tick_report(state, seconds, allocations);
  double ticks = (double)state.iterations();
  state.counters["signals_per_tick"] = ticks > 0 ? (double)emitted / ticks : 0;
}

void BM_LogicTickIdle(benchmark::State& state) {
  Rig* r = rig();
  if (!r) {
    state.SkipWithError("the rig could not be built");
    return;
  }
  double seconds = 0;
  uint64_t allocations = 0;
  uint64_t emitted = r->emitted;
  for (auto _ : state) vekt_bench::tick_timed([r] { r->app->handleUpdate(); }, &seconds, &allocations);
  report(state, seconds, allocations, r->emitted - emitted);
}
BENCHMARK(BM_LogicTickIdle)->Unit(benchmark::kMicrosecond);

void BM_LogicTickEveryCameraUpdated(benchmark::State& state) {
  Rig* r = rig();
  if (!r) {
    state.SkipWithError("the rig could not be built");
    return;
  }
  CameraDataSurface* surface = r->logic->dataSurface();
  std::vector<camera_t> cameras(kCameras);
  for (int i = 0; i < kCameras; ++i) cameras[i] = *surface->cameraAt(i);  // borrowed ids, as events carry them
  double seconds = 0;
  uint64_t allocations = 0;
  uint64_t emitted = r->emitted;
  int32_t step = 0;
  for (auto _ : state) {
    ++step;
    vekt_bench::tick_timed(
        [&] {
          for (camera_t& c : cameras) {
            c.numPhotosTaken = step;
            r->broadcaster.broadcast(
                cameraevent_build_camera(r->broadcaster.builder(), CAMERA_EVENT_CameraUpdated, &c));
          }
          r->app->handleUpdate();
        },
        &seconds, &allocations);
  }
  report(state, seconds, allocations, r->emitted - emitted);
}
BENCHMARK(BM_LogicTickEveryCameraUpdated)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  delete g_rig.rig;
  return 0;
}
