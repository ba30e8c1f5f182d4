// Shoot-all fan-out: 64 simulated cameras connected, one TakePhoto for all
// of them from the "ui" surface. For each shot, the time from the request
// leaving the surface to each camera's take-picture call in the SDK, as the
// spread between the first and the last camera ("spread_us") and the
// latency of the last one ("last_us"), medians over the shots. Wall time:
// the camera thread keeps its real period.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

#include "eosrig.h"

namespace {

constexpr int kCameras = 64;
constexpr int kShots = 7;

// The first call per camera that fires its shutter; 0 for a camera that
// made none. With autofocus the driver presses the button fully instead of
// sending the take-picture command.
std::vector<int64_t> shutter_call_times() {
  std::vector<int64_t> at(kCameras + 1, 0);
  uint32_t n = eds_sim_trace_count();
  for (uint32_t i = 0; i < n; ++i) {
    eds_sim_call_t c;
    if (!eds_sim_trace_at(i, &c) || c.function != std::string("EdsSendCommand") || c.result != EDS_ERR_OK) continue;
    bool fires = c.args[0] == EDS_CMD_TAKE_PICTURE ||
                 (c.args[0] == EDS_CMD_PRESS_SHUTTER_BUTTON && c.args[1] != EDS_SHUTTER_OFF);
    if (fires && c.camera >= 1 && c.camera <= kCameras && at[c.camera] == 0) at[c.camera] = c.steadyNs;
  }
  return at;
}

bool all_fired(uint32_t shots) {
  for (int cam = 1; cam <= kCameras; ++cam)
    if (eds_sim_camera_shots(cam) < shots) return false;
  return true;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  size_t m = v.size() / 2;
  return v.size() % 2 ? v[m] : (v[m - 1] + v[m]) / 2;
}

void BM_ShootAllFanOut(benchmark::State& state) {
  eos_bench::EosRig rig;
  eds_sim_camera_desc_t desc;
  desc.photoWidth = 160;  // small photos: the shots' downloads are not what is timed
  desc.photoHeight = 120;
  if (!rig.ok() || !rig.connectCameras(kCameras, desc)) {
    state.SkipWithError("the cameras did not connect");
    return;
  }
  std::vector<double> spreads, lasts;
  uint64_t shots = 0;
  for (auto _ : state) {
    eds_sim_trace_clear();
    int64_t sent = eos_bench::steady_ns();
    if (!vekt::TakePhotoRequest(rig.surface).send(0.0f)) {
      state.SkipWithError("the request was not sent");
      break;
    }
    ++shots;
    // The trace keeps only the newest calls and the downloads soon fill it,
    // so it is read as soon as every camera has fired.
    if (!rig.drainUntil([&] { return all_fired(shots); })) {
      state.SkipWithError("not every camera fired");
      break;
    }
    std::vector<int64_t> at = shutter_call_times();
    // Waits for the downloads too, so every camera is ready for the next shot.
    if (!rig.drainUntil([&] { return rig.photosSettled(shots * kCameras); })) {
      state.SkipWithError("the photos did not all arrive");
      break;
    }
    if (std::count(at.begin() + 1, at.end(), 0)) {
      state.SkipWithError("a camera's shutter call is missing from the trace");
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
  state.counters["cameras"] = kCameras;
}
BENCHMARK(BM_ShootAllFanOut)->Iterations(kShots)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
