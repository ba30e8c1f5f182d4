// Shoot-all fan-out: simulated cameras connected, one TakePhoto for all of
// them from the "ui" surface. For each shot, the time from the request
// leaving the surface to each camera's shutter command (the take-picture
// call in the Canon SDK, or the InitiateCapture reaching a simulated PTP
// camera), as the spread between the first and the last camera
// ("spread_us") and the latency of the last one ("last_us"), medians over
// the shots. Wall time: the camera thread keeps its real period. The
// simulated cameras make their images apart from the host's calls (the SDK
// afterwards, the PTP cameras on the simulator's own thread), as cameras do
// on their own processors, and a PTP command reaches its camera when the
// wire has carried it, however late the simulator's thread runs after: the
// spread is the product's own fan-out; the budget is 1 ms for 64 cameras.
//
// EOS: 64 cameras, then with every camera command given the latency of a USB
// round trip (2 ms), where the calls, made one after the other on the camera
// thread, add up and the spread shows what a rig of real cameras would see;
// and 32 cameras. PTP: 32 and 64 cameras, each command a real PTP
// transaction through the portable-device layer, without and with 2 ms per
// USB transaction. Both drivers' figures come in one run, with what 63 plain
// sleeps of the 2 ms latency take on this machine. A PTP shot waits only for
// the transaction already on the wire on its camera, never for the polls
// queued behind it: its last_us has the budget of three transactions
// ("last_budget_us": that one, the InitiateCapture, and one more for the
// fan-out to the cameras' threads), and a row is judged by the last fire
// over one transaction ("last_per_transaction") and over that budget
// ("last_per_budget", at most 1).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <vector>

#include "eosrig.h"
#include "vekt/core/time.h"

namespace {

constexpr int kShots = 7;

// How one driver's shots are seen: the trace emptied, whether every camera
// fired `shots` times, and the first shutter command of each camera since
// the trace was emptied (index = simulator camera number; 0 for none).
struct firing_t {
  void (*clear)();
  bool (*all_fired)(int cameras, uint32_t shots);
  std::vector<int64_t> (*times)(int cameras);
};

// With autofocus the EOS driver presses the button fully instead of sending
// the take-picture command.
std::vector<int64_t> eos_shutter_times(int cameras) {
  std::vector<int64_t> at((size_t)cameras + 1, 0);
  uint32_t n = eds_sim_trace_count();
  for (uint32_t i = 0; i < n; ++i) {
    eds_sim_call_t c;
    if (!eds_sim_trace_at(i, &c) || c.function != std::string("EdsSendCommand") || c.result != EDS_ERR_OK) continue;
    bool fires = c.args[0] == EDS_CMD_TAKE_PICTURE ||
                 (c.args[0] == EDS_CMD_PRESS_SHUTTER_BUTTON && c.args[1] != EDS_SHUTTER_OFF);
    if (fires && c.camera >= 1 && c.camera <= cameras && at[c.camera] == 0) at[c.camera] = c.steadyNs;
  }
  return at;
}

bool eos_all_fired(int cameras, uint32_t shots) {
  for (int cam = 1; cam <= cameras; ++cam)
    if (eds_sim_camera_shots(cam) < shots) return false;
  return true;
}

std::vector<int64_t> ptp_capture_times(int cameras) {
  std::vector<int64_t> at((size_t)cameras + 1, 0);
  uint32_t n = wpd_sim_trace_count();
  for (uint32_t i = 0; i < n; ++i) {
    wpd_sim_op_t op;
    if (!wpd_sim_trace_at(i, &op) || op.code != 0x100E) continue;
    if (op.camera >= 1 && op.camera <= cameras && at[op.camera] == 0) at[op.camera] = op.steady_ns;
  }
  return at;
}

bool ptp_all_fired(int cameras, uint32_t shots) {
  for (int cam = 1; cam <= cameras; ++cam)
    if (wpd_sim_camera_shots(cam) < shots) return false;
  return true;
}

const firing_t k_eos{eds_sim_trace_clear, eos_all_fired, eos_shutter_times};
const firing_t k_ptp{wpd_sim_trace_clear, ptp_all_fired, ptp_capture_times};

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  size_t m = v.size() / 2;
  return v.size() % 2 ? v[m] : (v[m - 1] + v[m]) / 2;
}

// The timed shots over a rig whose `cameras` are connected.
void shoot_all(benchmark::State& state, eos_bench::EosRig& rig, int cameras, const firing_t& f) {
  std::vector<double> spreads, lasts;
  uint64_t shots = 0;
  for (auto _ : state) {
    f.clear();
    int64_t sent = eos_bench::steady_ns();
    rig.surface->allCameras = true;
    if (!vekt::TakePhotoRequest(rig.surface).send(0.0f)) {
      state.SkipWithError("the request was not sent");
      break;
    }
    ++shots;
    // The traces keep only the newest calls and the downloads soon fill
    // them, so a trace is read as soon as every camera has fired.
    if (!rig.drainUntil([&] { return f.all_fired(cameras, (uint32_t)shots); })) {
      state.SkipWithError("not every camera fired");
      break;
    }
    std::vector<int64_t> at = f.times(cameras);
    // Waits for the downloads too, so every camera is ready for the next shot.
    if (!rig.drainUntil([&] { return rig.photosSettled(shots * (uint64_t)cameras); }, 60000)) {
      state.SkipWithError("the photos did not all arrive");
      break;
    }
    if (std::count(at.begin() + 1, at.end(), 0)) {
      state.SkipWithError("a camera's shutter command is missing from the trace");
      break;
    }
    int64_t first = *std::min_element(at.begin() + 1, at.end());
    int64_t last = *std::max_element(at.begin() + 1, at.end());
    spreads.push_back((double)(last - first) / 1000.0);
    lasts.push_back((double)(last - sent) / 1000.0);
    state.SetIterationTime((double)(last - sent) / 1e9);
  }
  if (spreads.empty()) return;
  state.counters["spread_us"] = median(spreads);
  state.counters["last_us"] = median(lasts);
  state.counters["cameras"] = cameras;
}

// Arguments: each camera command's latency in microseconds, the cameras.
void BM_ShootAllFanOut(benchmark::State& state) {
  eos_bench::EosRig rig;
  eds_sim_camera_desc_t desc;
  desc.photoWidth = 160;  // small photos: the shots' downloads are not what is timed
  desc.photoHeight = 120;
  desc.commandLatencyUs = (uint32_t)state.range(0);
  int cameras = (int)state.range(1);
  if (!rig.ok() || !rig.connectCameras(cameras, desc)) {
    state.SkipWithError("the cameras did not connect");
    return;
  }
  shoot_all(state, rig, cameras, k_eos);
  state.counters["latency_us"] = (double)desc.commandLatencyUs;
}
BENCHMARK(BM_ShootAllFanOut)
    ->ArgNames({"latency_us", "cameras"})
    ->Args({0, 64})
    ->Args({2000, 64})
    ->Args({0, 32})
    ->Iterations(kShots)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// Arguments: each USB transaction's latency in microseconds, the cameras.
void BM_ShootAllFanOutPtp(benchmark::State& state) {
  eos_bench::EosRig rig(true);
  wpd_sim_camera_desc_t desc;
  desc.photo_width = 160;
  desc.photo_height = 120;
  desc.transaction_latency_us = (uint32_t)state.range(0);
  int cameras = (int)state.range(1);
  if (!rig.ok() || !rig.connectPtpCameras(cameras, desc)) {
    state.SkipWithError("the cameras did not connect");
    return;
  }
  shoot_all(state, rig, cameras, k_ptp);
  state.counters["latency_us"] = (double)desc.transaction_latency_us;
  if (desc.transaction_latency_us && state.counters.count("last_us")) {
    // The figures a row is judged by: the last camera's fire against one
    // transaction, and against the budget of three.
    const double transaction = desc.transaction_latency_us, budget = 3.0 * transaction;
    state.counters["last_budget_us"] = budget;
    state.counters["last_per_transaction"] = state.counters["last_us"].value / transaction;
    state.counters["last_per_budget"] = state.counters["last_us"].value / budget;
  }
}
BENCHMARK(BM_ShootAllFanOutPtp)
    ->ArgNames({"latency_us", "cameras"})
    ->Args({0, 32})
    ->Args({2000, 32})
    ->Args({0, 64})
    ->Args({2000, 64})
    ->Iterations(kShots)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// What the latency would cost a driver whose rule is one call at a time if
// it were slept plainly: as many sleeps of the latency, one after another,
// as there are gaps between the first and the last camera's command. Each
// sleep overshoots by the timer slack and the wake-up, more on a busy
// machine; the simulated SDK waits each call's latency out exactly, so the
// EOS spread is measured against the budget, with this beside it.
void BM_CommandLatencyFloor(benchmark::State& state) {
  const uint32_t latency = (uint32_t)state.range(0);
  const int gaps = (int)state.range(1) - 1;
  std::vector<double> floors;
  for (auto _ : state) {
    int64_t begin = eos_bench::steady_ns();
    for (int i = 0; i < gaps; ++i) vekt::time_sleep(latency, vekt::TIMEUNIT_MICROSECONDS);
    int64_t took = eos_bench::steady_ns() - begin;
    floors.push_back((double)took / 1000.0);
    state.SetIterationTime((double)took / 1e9);
  }
  state.counters["floor_us"] = median(floors);
  state.counters["budget_us"] = (double)gaps * latency + 1000.0;
}
BENCHMARK(BM_CommandLatencyFloor)
    ->ArgNames({"latency_us", "cameras"})
    ->Args({2000, 64})
    ->Iterations(kShots)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
