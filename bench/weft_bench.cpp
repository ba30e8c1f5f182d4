// The weft layer's per-tick update on a large rig: 200 cameras with their
// twelve properties, 20,000 photos and 50 nodes, mirrored from a "ui" data
// surface that a scripted processor fills. Reported per tick as a fraction
// of the application's 30 ms tick ("tick_fraction") and as the heap
// allocations one tick makes ("allocs_per_tick"); an idle tick should make
// none. The second case changes every camera's entry before each tick.
//
// Beside each, the reference: what the same tick needs at the least, done
// plainly over the same surface's entries: every camera entry compared with
// a copy of it kept from the last tick, and copied when it differs; the
// photo entries, whose count did not move, are not read.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "plainpoll.h"
#include "ratio_reporter.h"
#include "tick_report.h"
#include "vekt/camera/cameradatasurface.h"
#include "vekt/camera/cameraevent.h"
#include "vekt/camera/camerarequest.h"
#include "vekt/core/log.h"
#include "vekt/core/stringid.h"
#include "vekt/msg/messagelocation.h"
#include "vekt/msg/messagequeue.h"
#include "vekt/msg/msg.h"
#include "vekt/weft/weft.h"

namespace {

using namespace vekt;

// Each camera owns 100 of the photos (20000 / 200). Rig::build checks the mirrored counts against
// these three constants, so a change here needs no other edit.
constexpr int kCameras = 200;
constexpr int kPhotos = 20000;
constexpr int kNodes = 50;

void quiet_sink(strview_t, void*) {}
// Whatever the layer sends to a node is dropped here, so no transport cost enters the timings.
void drop_send(weftnode_t*, msg_t*) {}

// Takes the camera processor's name on the queue and answers no request. Its one job is to
// broadcast the events build() makes, which fill the surface without a camera.
class ScriptedProcessor : public MessageProcessor {
 public:
  ScriptedProcessor() : MessageProcessor("vekt::CameraProcessor", true) {}
  void handleRequest(Message) override {}
  void broadcast(Message event) { sendEvent(event, getLocationId(strview_make(CAMERA_EVENT_BROADCAST), true)); }
};

// The caller owns the reference it gets: build() releases a node's key itself, while hold() keeps
// its ids for good.
stringid_t make_id(const std::string& text) {
  stringid_t id;
  stringid_create(&id, strview_make(text.c_str()));
  return id;
}

// The rig, built once for the whole program.
struct Rig {
  MessageQueue queue;
  ScriptedProcessor processor;
  CameraDataSurface* surface = nullptr;
  // Every id put into an event is kept here, so its text stays alive as long as the rig does.
  std::vector<stringid_t> held;

  stringid_t hold(const std::string& text) {
    held.push_back(make_id(text));
    return held.back();
  }

  // The order matters: the log, the string ids and the queues are opened before anything uses
  // them, and both processors are registered and the surface started before the first broadcast.
  // False means the benches are skipped.
  bool build() {
    log_open();
    log_set_sink(quiet_sink, nullptr);
    stringid_open();
    initialiseMessageQueues();
    enableMessageQueues();
    if (!queue.open()) return false;
    queue.registerProcessor(&processor);
    surface = new CameraDataSurface(CAMERA_SURFACE_UI);
    queue.registerProcessor(surface);
    if (!surface->start()) return false;
    weft_init();
    weft_set_camera_surface(surface);

    std::vector<camera_t> cameras(kCameras);
    for (int i = 0; i < kCameras; ++i) {
      camera_t& c = cameras[i];
      c.number = i;
      c.index = i;
      c.make = hold("Canon");
      c.model = hold("EOS R5");
      c.serialNumber = hold("SN" + std::to_string(100000 + i));
      c.name = hold("Camera " + std::to_string(i));
      c.isValid = c.isConnected = true;
      c.batteryLevel = 0.75f;
    }
    // The cameras go out first, because the properties and photos that follow refer to them by
    // key, number and index.
    processor.broadcast(cameraevent_build_cameras_replaced(processor.builder(), cameras.data(), cameras.size()));
    for (int i = 0; i < kCameras; ++i)
      for (int type = 0; type < CAMERA_PROPERTY_Count; ++type) {
        vector_t<stringid_t> names;
        // The names run from "value 0" to "value 11", and valueIndex is taken modulo 12 so that it
        // always falls on one of them: type 5 selects "value 5".
        for (int v = 0; v < 12; ++v) detail::vector_push(&names, hold("value " + std::to_string(v)));
        camerasetting_t setting;
        setting.valueIndex = type % 12;
        setting.valueChangeCount = setting.rangeChangeCount = 1;
        processor.broadcast(
            cameraevent_build_property(processor.builder(), camera_key(&cameras[i]), type, setting, &names));
        // A new vector is filled for each property, so each is freed here; the ids it listed are
        // still referenced through `held`.
        vector_free(&names);
      }
    for (int i = 0; i < kPhotos; ++i) {
      photo_t p;
      p.index = i;
      // Deals the photos out to the cameras in turn: photo 450 goes to camera 50.
      p.cameraNumber = i % kCameras;
      p.cameraIndex = i % kCameras;
      p.uuid = hold("photo-" + std::to_string(i));
      p.computedName = hold("ORB_" + std::to_string(i) + ".jpg");
      p.isDownloaded = true;
      p.filePath = hold("/photos/ORB_" + std::to_string(i) + ".jpg");
      processor.broadcast(cameraevent_build_photo_updated(processor.builder(), &p));
    }
    for (int i = 0; i < kNodes; ++i) {
      stringid_t key = make_id("10.0.0." + std::to_string(i + 2));
      weftnode_t* node = weft_node_find_or_create(key);
      stringid_release(&key);
      weft_node_connect(node, drop_send, nullptr, this, strview_make("tcp://node:5000"));
    }
    weft_update();  // mirrors everything once
    // One node more than the fifty connected above is expected. Comparing the counts after a
    // single update keeps a rig that was only partly mirrored from being timed as if it were full.
    return weft_camera_count() == kCameras && weft_photo_count() == kPhotos && weft_node_count() == kNodes + 1;
  }
};

// Built at the first call and then shared, as the library may run a bench function several times
// to settle its iteration count. A failed build is remembered as null and not tried again, so
// every bench then reports an error.
Rig* rig() {
  static Rig* r = [] {
    Rig* built = new Rig();
    if (!built->build()) {
      delete built;
      return (Rig*)nullptr;
    }
    return built;
  }();
  return r;
}


void BM_WeftUpdateIdle(benchmark::State& state) {
  if (!rig()) {
    state.SkipWithError("the rig could not be built");
    return;
  }
  double seconds = 0;
  uint64_t allocations = 0;
  // Nothing touches the surface between these ticks. tick_timed keeps its own clock around
  // weft_update, and tick_fraction is worked out from that, not from the library's time.
  for (auto _ : state) vekt_bench::tick_timed(weft_update, &seconds, &allocations);
  vekt_bench::tick_report(state, seconds, allocations);
}
BENCHMARK(BM_WeftUpdateIdle)->Unit(benchmark::kMicrosecond);

void BM_WeftUpdateEveryCameraChanged(benchmark::State& state) {
  Rig* r = rig();
  if (!r) {
    state.SkipWithError("the rig could not be built");
    return;
  }
  double seconds = 0;
  uint64_t allocations = 0;
  int32_t step = 0;
  for (auto _ : state) {
    ++step;
    // Writes into the surface's entries directly, without a message, and before tick_timed starts,
    // so the cost of making the change stays out of tick_fraction. The library's own time for the
    // loop does include it.
    for (uint64_t i = 0; i < r->surface->cameras.count; ++i) r->surface->cameras.data[i].numPhotosTaken = step;
    vekt_bench::tick_timed(weft_update, &seconds, &allocations);
  }
  vekt_bench::tick_report(state, seconds, allocations);
}
BENCHMARK(BM_WeftUpdateEveryCameraChanged)->Unit(benchmark::kMicrosecond);

// Shared by both reference benches; `everyCamera` makes the same change to the entries as the weft
// case does, so the two differ only in the tick they time.
void plain_poll(benchmark::State& state, bool everyCamera) {
  Rig* r = rig();
  if (!r) {
    state.SkipWithError("the rig could not be built");
    return;
  }
  vekt_bench::PlainPoll poll;
  // An untimed first tick gives the poll its copies, so that the first full copy and its
  // allocations are not charged to the run.
  poll.tick(r->surface);
  double seconds = 0;
  uint64_t allocations = 0;
  // The first timed tick sees 1048577 and each later one a value one higher, so within a run no
  // tick finds the number the tick before it left.
  int32_t step = 1 << 20;
  for (auto _ : state) {
    ++step;
    if (everyCamera)
      for (uint64_t i = 0; i < r->surface->cameras.count; ++i) r->surface->cameras.data[i].numPhotosTaken = step;
    vekt_bench::tick_timed([&] { poll.tick(r->surface); }, &seconds, &allocations);
  }
  // Uses the poll's result, so the compiler cannot drop the comparisons as dead work.
  benchmark::DoNotOptimize(poll.changed);
  vekt_bench::tick_report(state, seconds, allocations);
}

void BM_PlainPollIdle(benchmark::State& state) { plain_poll(state, false); }
BENCHMARK(BM_PlainPollIdle)->Unit(benchmark::kMicrosecond);
void BM_PlainPollEveryCameraChanged(benchmark::State& state) { plain_poll(state, true); }
BENCHMARK(BM_PlainPollEveryCameraChanged)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  vekt_bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // Each row holds a bench, its reference and a label. The names must match the registered ones
  // exactly, as the reporter is asked for the counters by name.
  const char* cases[][3] = {{"BM_WeftUpdateIdle", "BM_PlainPollIdle", "idle"},
                            {"BM_WeftUpdateEveryCameraChanged", "BM_PlainPollEveryCameraChanged", "every camera changed"}};
  for (const auto& c : cases) {
    const std::string what = "weft update, " + std::to_string(kCameras) + " cameras, " + std::to_string(kPhotos) +
                             " photos, " + std::to_string(kNodes) + " nodes, " + c[2];
    // Both arguments are fractions of the tick, which the printer turns into microseconds: 0.01 of
    // 30 ms prints as 300 us. It prints nothing if either is zero or less.
    vekt_bench::print_tick_beside(what.c_str(), reporter.counter(c[0], "tick_fraction"),
                                  "a plain poll of the same entries", reporter.counter(c[1], "tick_fraction"));
  }
  benchmark::Shutdown();
  return 0;
}
