// The camera thread's own work with 64 test cameras: one detection pass and
// the per-cycle update (idle, and with every camera's properties scanned and
// one of them changed). Each reports its time as a fraction of the 34 ms
// cycle of the camera thread ("of_period"); a camera thread that keeps up
// stays well below 1.
//
// Beside each, the reference: the drivers' own part of the same work called
// plainly, without the processor: the 64 devices made and dropped as a
// detection makes them; each device's and driver's update called; and
// those calls with each camera's settings compared with a copy of their
// change counts, as the processor compares them with what it last sent.
//
// The test camera driver lives with the tests; it is compiled into this
// program directly so that the benchmark needs no build rule of its own.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <vector>

#include "camera/testdriver.h"
#include "processorrig.h"
#include "ratio_reporter.h"
#include "tick_report.h"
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

void BM_PlainDeviceMaking(benchmark::State& state) {
  Rig rig;
  camera_test::TestDriver* driver = rig.plug.driver;
  run_cycles(state, [&] {
    for (size_t i = 0; i < driver->slots.size(); ++i) delete new camera_test::TestDevice(driver, (int32_t)i);
  });
}
BENCHMARK(BM_PlainDeviceMaking)->Unit(benchmark::kMicrosecond);

void plain_updates(Rig& rig) {
  for (uint64_t i = 0; i < rig.processor->cameras.count; ++i) rig.processor->cameras.data[i]->update();
  rig.plug.driver->update();
}

void BM_PlainUpdateCalls(benchmark::State& state) {
  Rig rig;
  run_cycles(state, [&] { plain_updates(rig); });
}
BENCHMARK(BM_PlainUpdateCalls)->Unit(benchmark::kMicrosecond);

void BM_PlainPropertyCompare(benchmark::State& state) {
  Rig rig;
  struct counts_t {
    int32_t value, range;
  };
  std::vector<counts_t> seen((size_t)kCameras * vekt::CAMERA_PROPERTY_Count, counts_t{-1, -1});
  uint64_t cycle = 0, changed = 0;
  run_cycles(state, [&] {
    vekt::CameraDevice* one = rig.processor->cameras.data[cycle++ % kCameras];
    ++one->settings->settings[vekt::CAMERA_PROPERTY_Iso].valueChangeCount;
    plain_updates(rig);
    for (uint64_t i = 0; i < rig.processor->cameras.count; ++i) {
      const vekt::camerasetting_t* settings = rig.processor->cameras.data[i]->settings->settings;
      counts_t* kept = &seen[i * vekt::CAMERA_PROPERTY_Count];
      for (int32_t type = 0; type < vekt::CAMERA_PROPERTY_Count; ++type)
        if (settings[type].valueChangeCount != kept[type].value || settings[type].rangeChangeCount != kept[type].range) {
          kept[type] = counts_t{settings[type].valueChangeCount, settings[type].rangeChangeCount};
          ++changed;
        }
    }
  });
  benchmark::DoNotOptimize(changed);
}
BENCHMARK(BM_PlainPropertyCompare)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  vekt_bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const char* cases[][3] = {
      {"BM_DetectionPass", "BM_PlainDeviceMaking", "the driver making and dropping the same devices"},
      {"BM_UpdateCycleIdle", "BM_PlainUpdateCalls", "each device's and the driver's update called plainly"},
      {"BM_UpdateCycleWithPropertyScan", "BM_PlainPropertyCompare",
       "those calls and each setting's change counts compared with a kept copy"}};
  const char* what[] = {"detection pass, 64 cameras", "update cycle, 64 cameras, idle",
                        "update cycle, 64 cameras, every camera's properties scanned, one changed"};
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i)
    vekt_bench::print_tick_beside(what[i], reporter.counter(cases[i][0], "of_period"), cases[i][2],
                                  reporter.counter(cases[i][1], "of_period"), kPeriodSeconds,
                                  "the 34 ms camera cycle");
  benchmark::Shutdown();
  return 0;
}
