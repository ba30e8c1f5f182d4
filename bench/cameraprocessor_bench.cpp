// The camera thread's own work with 64 test cameras: one detection pass and
// the per-cycle update (idle, and with every camera's properties scanned and
// one of them changed). Each reports its time as a fraction of the 34 ms
// cycle of the camera thread ("of_period"); a camera thread that keeps up
// stays well below 1.
//
// The test camera driver lives with the tests; it is compiled into this
// program directly so that the benchmark needs no build rule of its own.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>

#include "camera/testdriver.h"
#include "processorrig.h"
#include "vekt/camera/cameradatasurface.h"
#include "vekt/camera/cameraprocessor.h"
#include "vekt/camera/camerarequest.h"
#include "vekt/core/log.h"
#include "vekt/core/stringid.h"
#include "vekt/msg/messagequeue.h"
#include "vekt/msg/messagethread.h"

namespace {

constexpr int kCameras = 64;
using vekt_bench::quiet_sink;
using vekt_bench::Subscriber;
constexpr double kPeriodSeconds = vekt_bench::kCameraCycleSeconds;

// A processor with 64 test cameras, detected and connected, in a queue on
// the benchmark thread.
struct Rig {
  vekt::MessageQueue queue;
  camera_test::TestDriverPlug plug;
  vekt::CameraProcessor* processor = nullptr;
  Subscriber* subscriber = nullptr;

  Rig() {
    vekt::log_open();
    vekt::log_set_sink(quiet_sink, nullptr);
    vekt::stringid_open();
    vekt::initialiseMessageQueues();
    vekt::enableMessageQueues();
    if (!queue.open()) std::abort();
    for (int i = 0; i < kCameras; ++i) {
      char serial[16];
      std::snprintf(serial, sizeof serial, "%04d", i);
      plug.cameras.push_back(camera_test::test_camera("EOS R", serial));
    }
    vekt::camera_driver_set_enabled(vekt::CAMERA_DRIVER_CanonEos, false);
    plug.install(vekt::CAMERA_DRIVER_PortableDevice);
    subscriber = new Subscriber();
    processor = vekt_bench::start_processor(&queue, subscriber);
    if (!processor) std::abort();
    if (processor->cameras.count != kCameras) std::abort();
  }

  ~Rig() {
    processor->release();
    delete processor;
    delete subscriber;
    queue.close();
    camera_test::TestDriverPlug::remove(vekt::CAMERA_DRIVER_PortableDevice);
    vekt::camera_driver_set_enabled(vekt::CAMERA_DRIVER_CanonEos, true);
    vekt::disableMessageQueues();
    vekt::releaseMessageQueues();
    vekt::stringid_close();
    vekt::log_set_sink(nullptr, nullptr);
    vekt::log_close();
  }
};

using clock_type = std::chrono::steady_clock;

// Runs `work` once per iteration and reports the mean time of one as a
// share of the cycle.
template <typename Work>
void run_cycles(benchmark::State& state, Work work) {
  auto start = clock_type::now();
  for (auto _ : state) work();
  double seconds = std::chrono::duration<double>(clock_type::now() - start).count();
  if (state.iterations()) state.counters["of_period"] = seconds / (double)state.iterations() / kPeriodSeconds;
}

void BM_DetectionPass(benchmark::State& state) {
  Rig rig;
  run_cycles(state, [&] { rig.processor->detectCameras(); });
}
BENCHMARK(BM_DetectionPass)->Unit(benchmark::kMicrosecond);

void BM_UpdateCycleIdle(benchmark::State& state) {
  Rig rig;
  run_cycles(state, [&] { rig.processor->update(); });
}
BENCHMARK(BM_UpdateCycleIdle)->Unit(benchmark::kMicrosecond);

// A cycle in which every camera's properties are compared with what was
// last sent and one camera's value changed, as drivers do in their update.
void BM_UpdateCycleWithPropertyScan(benchmark::State& state) {
  Rig rig;
  uint64_t cycle = 0;
  run_cycles(state, [&] {
    vekt::CameraDevice* changed = rig.processor->cameras.data[cycle++ % kCameras];
    ++changed->settings->settings[vekt::CAMERA_PROPERTY_Iso].valueChangeCount;
    rig.processor->update();
    for (uint64_t i = 0; i < rig.processor->cameras.count; ++i)
      rig.processor->broadcastProperties(rig.processor->cameras.data[i], false);
  });
}
BENCHMARK(BM_UpdateCycleWithPropertyScan)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
