// The camera thread's per-cycle update with 64 simulated PTP cameras found,
// connected and idle, through the portable-device driver. The clock is
// driven 34 ms before every update, so each camera's polls come as often as
// they would on the camera thread; the update itself is timed in real time. An idle
// generic camera reads nothing in most cycles (its poll queues its
// properties for the next change to refresh) and its battery once a minute.
// Reports the mean update as a share of the 34 ms cycle ("of_period") and
// the slowest one ("worst_of_period"), when the cameras' battery polls fall
// due together.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>

#include "platform/wpd/usbhost.h"
#include "platform/wpd/wpd.h"
#include "platform/wpd/wpd_sim.h"
#include "processorrig.h"
#include "vekt/camera/cameraevent.h"
#include "vekt/camera/cameraprocessor.h"
#include "vekt/camera/camerarequest.h"
#include "vekt/camera/wpd/wpddriver.h"
#include "vekt/core/log.h"
#include "vekt/core/stringid.h"
#include "vekt/core/time.h"
#include "vekt/msg/messagequeue.h"
#include "vekt/msg/messagethread.h"

namespace {

constexpr int kCameras = 64;
using vekt_bench::quiet_sink;
using vekt_bench::Subscriber;
constexpr double kPeriodSeconds = vekt_bench::kCameraCycleSeconds;

struct Rig {
  vekt::MessageQueue queue;
  vekt::CameraProcessor* processor = nullptr;
  Subscriber* subscriber = nullptr;
  bool connected = false;

  Rig() {
    vekt::log_open();
    vekt::log_set_sink(quiet_sink, nullptr);
    vekt::stringid_open();
    vekt::clock_drive_start(1, 1772366400ll * 1000000);
    wpd::usb_set_enabled(false);
    wpd_register_classes();
    wpd_sim_reset();
    vekt::initialiseMessageQueues();
    vekt::enableMessageQueues();
    if (!queue.open()) std::abort();
    for (int i = 0; i < kCameras; ++i) {
      wpd_sim_camera_desc_t desc;
      desc.bus = 1 + (uint32_t)(i % 2);
      if (wpd_sim_camera_add(&desc) <= 0) std::abort();
    }
    vekt::camera_driver_set_enabled(vekt::CAMERA_DRIVER_CanonEos, false);
    vekt::camera_driver_set_enabled(vekt::CAMERA_DRIVER_PortableDevice, true);
    vekt::wpd_driver_install();
    subscriber = new Subscriber();
    processor = vekt_bench::start_processor(&queue, subscriber);
    if (!processor) std::abort();
    connected = processor->cameras.count == kCameras;
    for (uint64_t i = 0; i < processor->cameras.count; ++i) connected = connected && processor->cameras.data[i]->isConnected;
    // The polls that connecting started settle before the timing.
    for (int i = 0; i < 100; ++i) cycle();
  }

  ~Rig() {
    processor->release();
    delete processor;
    delete subscriber;
    queue.close();
    wpd_sim_reset();
    vekt::camera_driver_set_maker(vekt::CAMERA_DRIVER_PortableDevice, nullptr, nullptr);
    vekt::camera_driver_set_enabled(vekt::CAMERA_DRIVER_CanonEos, true);
    vekt::disableMessageQueues();
    vekt::releaseMessageQueues();
    vekt::clock_drive_stop();
    vekt::stringid_close();
    vekt::log_set_sink(nullptr, nullptr);
    vekt::log_close();
  }

  void cycle() {
    vekt::clock_drive(vekt::MESSAGE_THREAD_PERIOD_MS, vekt::TIMEUNIT_MILLISECONDS);
    vekt::processThreadMessages();
    processor->update();
  }
};

void BM_WpdUpdateCycleIdle(benchmark::State& state) {
  Rig rig;
  if (!rig.connected) {
    state.SkipWithError("the cameras did not connect");
    return;
  }
  double total = 0, worst = 0;
  for (auto _ : state) {
    vekt::clock_drive(vekt::MESSAGE_THREAD_PERIOD_MS, vekt::TIMEUNIT_MILLISECONDS);
    auto start = std::chrono::steady_clock::now();
    vekt::processThreadMessages();
    rig.processor->update();
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(seconds);
    total += seconds;
    worst = std::max(worst, seconds);
  }
  if (!state.iterations()) return;
  state.counters["of_period"] = total / (double)state.iterations() / kPeriodSeconds;
  state.counters["worst_of_period"] = worst / kPeriodSeconds;
  state.counters["cameras"] = kCameras;
}
// 2000 cycles: 68 s of the camera thread, with every camera's minute battery poll.
BENCHMARK(BM_WpdUpdateCycleIdle)->Iterations(2000)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
