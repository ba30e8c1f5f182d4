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
//
// Beside each, the reference: the least such a tick does, done plainly on
// the same queue: the same events sent to a bare receiver that reads each
// camera record and keeps a copy, the queue processed, and the copies then
// polled for what changed (an idle tick processes the empty queue and
// polls the surface).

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
#include "plainpoll.h"
#include "ratio_reporter.h"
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
#include "vekt/camera/camerarequest.h"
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
  void send(Message event, LocationId to) { sendEvent(event, to); }
};

// The reference's receiver: each camera record sent to it read and copied,
// as a surface applies one, with nothing behind it.
class BareReceiver : public MessageProcessor {
 public:
  BareReceiver() : MessageProcessor("Bench::BareReceiver", false) {
    for (camera_t& c : cameras) camera_init(&c);
  }
  ~BareReceiver() override { clear(); }
  void clear() {
    for (camera_t& c : cameras) camera_clear(&c);
  }
  void handleEvent(Message message) override {
    camera_t record;
    if (!message_get_camera(message, CAMERA_FIELD_Cameras, &record)) return;
    if (record.index >= 0 && record.index < kCameras) camera_copy(&cameras[record.index], &record);
  }
  camera_t cameras[kCameras];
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
  BareReceiver bare;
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
    if (bare.queue()) bare.queue()->unregisterProcessor(&bare);
    bare.clear();  // its references go before the dictionary reports what is left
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
    surface->queue()->registerProcessor(&bare);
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

// The surface's camera records, with borrowed ids as events carry them.
std::vector<camera_t> borrowed_cameras(Rig* r) {
  CameraDataSurface* surface = r->logic->dataSurface();
  std::vector<camera_t> cameras(kCameras);
  for (int i = 0; i < kCameras; ++i) cameras[i] = *surface->cameraAt(i);
  return cameras;
}

// An update of every camera sent: broadcast as the camera thread sends it,
// or to `to` alone.
void send_every_camera(Rig* r, std::vector<camera_t>& cameras, int32_t step, const LocationId* to = nullptr) {
  for (camera_t& c : cameras) {
    c.numPhotosTaken = step;
    Message event = cameraevent_build_camera(r->broadcaster.builder(), CAMERA_EVENT_CameraUpdated, &c);
    if (to)
      r->broadcaster.send(event, *to);
    else
      r->broadcaster.broadcast(event);
  }
}

void BM_LogicTickEveryCameraUpdated(benchmark::State& state) {
  Rig* r = rig();
  if (!r) {
    state.SkipWithError("the rig could not be built");
    return;
  }
  std::vector<camera_t> cameras = borrowed_cameras(r);
  double seconds = 0;
  uint64_t allocations = 0;
  uint64_t emitted = r->emitted;
  int32_t step = 0;
  for (auto _ : state) {
    ++step;
    vekt_bench::tick_timed(
        [&] {
          send_every_camera(r, cameras, step);
          r->app->handleUpdate();
        },
        &seconds, &allocations);
  }
  report(state, seconds, allocations, r->emitted - emitted);
}
BENCHMARK(BM_LogicTickEveryCameraUpdated)->Unit(benchmark::kMicrosecond);

void plain_tick(benchmark::State& state, bool everyCamera) {
  Rig* r = rig();
  if (!r) {
    state.SkipWithError("the rig could not be built");
    return;
  }
  CameraDataSurface* surface = r->logic->dataSurface();
  std::vector<camera_t> cameras = borrowed_cameras(r);
  const LocationId bare = r->bare.location();
  vekt_bench::PlainPoll poll;
  poll.tick(surface);
  poll.tick(r->bare.cameras, kCameras, 0);
  double seconds = 0;
  uint64_t allocations = 0;
  int32_t step = 0;
  for (auto _ : state) {
    ++step;
    vekt_bench::tick_timed(
        [&] {
          if (everyCamera) send_every_camera(r, cameras, step, &bare);
          surface->queue()->processMessages();
          if (everyCamera)
            poll.tick(r->bare.cameras, kCameras, 0);
          else
            poll.tick(surface);
        },
        &seconds, &allocations);
  }
  benchmark::DoNotOptimize(poll.changed);
  report(state, seconds, allocations, 0);
}

void BM_PlainTickIdle(benchmark::State& state) { plain_tick(state, false); }
BENCHMARK(BM_PlainTickIdle)->Unit(benchmark::kMicrosecond);
void BM_PlainTickEveryCameraUpdated(benchmark::State& state) { plain_tick(state, true); }
BENCHMARK(BM_PlainTickEveryCameraUpdated)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  vekt_bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const char* cases[][4] = {
      {"BM_LogicTickIdle", "BM_PlainTickIdle", "idle", "the empty queue processed and the surface polled plainly"},
      {"BM_LogicTickEveryCameraUpdated", "BM_PlainTickEveryCameraUpdated", "every camera updated",
       "the same events to a bare receiver that copies each record, then polled plainly"}};
  for (const auto& c : cases) {
    const std::string what =
        "logic tick, " + std::to_string(kCameras) + " cameras, " + std::to_string(kPhotos) + " photos, " + c[2];
    vekt_bench::print_tick_beside(what.c_str(), reporter.counter(c[0], "tick_fraction"), c[3],
                                  reporter.counter(c[1], "tick_fraction"));
  }
  benchmark::Shutdown();
  delete g_rig.rig;
  return 0;
}
