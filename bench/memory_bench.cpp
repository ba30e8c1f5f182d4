// Memory over a long session: the built tethra in a process of its own
// (offscreen, a fresh home, its photo folder in it) with 8 simulated Canon
// EOS cameras, then with 8 simulated PTP cameras, shooting with every camera
// through the external API (a REQ socket on 127.0.0.1), the next shot as
// soon as every photo of the last one is in the photo folder. The program's
// resident memory is read once a fifth of the photos are in (the warm-up)
// and at the end: the growth per photo between the two, in KB, against the
// budget of 4 KB, beside the bytes of the records a photo needs (the
// reference), and the program's CPU time per photo. 10,000 photos per rig;
// --photos=N for fewer (CI runs it once so).
//
// The simulated cameras live in the program's process, so what their cards
// hold would count as the program's: both rigs save to the computer only,
// as a booth does. The Canon SDK's simulated cameras hand a photo made for
// the computer over and keep nothing of it; the PTP cameras are set to the
// storage "Disk", so the program removes each photo from the card once it
// is saved, and the run checks from the log that it removed every one.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_options.h"
#include "programapi.h"
#include "programrig.h"
#include "support/wait.h"
#include "vekt/camera/cameramodel.h"
#include "vekt/weft/weftphoto.h"

namespace {

namespace fs = std::filesystem;
using vekt_bench::ApiClient;
using vekt_bench::FolderWatch;
using vekt_bench::program_running;

constexpr int kCameras = 8;
constexpr double kBudgetKb = 4.0;
// What a photo needs kept, its texts aside: its record on the camera
// thread, its mirror in the GUI's data surface and its weft record.
constexpr double kRecordsKb = (2.0 * sizeof(vekt::photo_t) + sizeof(vekt::weftphoto_t)) / 1024.0;

int g_photos = 10000;

struct rig_result_t {
  bool measured = false;
  double kbPerPhoto = 0, cpuMsPerPhoto = 0;
  long warmKb = 0, endKb = 0;
  int photos = 0;
};
rig_result_t g_results[2];

void BM_MemoryPerPhoto(benchmark::State& state) {
  const bool ptp = state.range(0) == 1;
  const vekt_bench::api_home_t home =
      vekt_bench::make_api_home("memory_bench_" + std::to_string(::getpid()) + (ptp ? "_ptp" : "_eos"));
  if (!home.ok) {
    state.SkipWithError("no free port on 127.0.0.1, or no options file");
    return;
  }
  const int shots = std::max(2, g_photos / kCameras);
  const int warmShots = std::max(1, shots / 5);
  rig_result_t& result = g_results[ptp ? 1 : 0];
  for (auto _ : state) {
    FolderWatch watch(home.photos);
    if (!watch.ok()) {
      state.SkipWithError("cannot watch the photo folder");
      break;
    }
    const pid_t pid = vekt_bench::start_program(
        home.home, {{"QT_QPA_PLATFORM", "offscreen"},
                    {"TETHRA_SIMULATED_EOS", ptp ? "0" : std::to_string(kCameras)},
                    {"TETHRA_SIMULATED_PTP", ptp ? std::to_string(kCameras) : "0"}});
    if (pid < 0) {
      state.SkipWithError("could not start the program");
      break;
    }
    if (!vekt_bench::wait_connected(home.log, kCameras, pid)) {
      vekt_bench::stop_program(pid);
      state.SkipWithError("the cameras did not all connect");
      break;
    }
    ApiClient api(home.endpoint);
    if (ptp && !api.setAll("Storage", "Disk")) {
      vekt_bench::stop_program(pid);
      state.SkipWithError("the PTP cameras did not take the storage Disk");
      break;
    }
    int expected = 0;
    std::string why;
    bool ok = vekt_bench::shoot_and_wait(api, watch, kCameras, warmShots, &expected, pid, &why);
    const long warmKb = vekt_bench::resident_kb(pid);
    const double warmCpu = vekt_bench::cpu_seconds(pid);
    const int warmPhotos = expected;
    ok = ok && vekt_bench::shoot_and_wait(api, watch, kCameras, shots - warmShots, &expected, pid, &why);
    const long endKb = vekt_bench::resident_kb(pid);
    const double endCpu = vekt_bench::cpu_seconds(pid);
    // The last photos may still be leaving their cards.
    const bool removed =
        !ptp || vekt_test::wait_for(
                    [&] { return vekt_bench::log_count(home.log, "Photo removed from camera") >= expected; }, [] {},
                    std::chrono::milliseconds(50));
    vekt_bench::stop_program(pid);
    if (!ok) {
      state.SkipWithError(why.c_str());
      break;
    }
    if (!removed) {
      state.SkipWithError("the program did not remove every photo from its PTP camera's card");
      break;
    }
    if (warmKb < 0 || endKb < 0 || warmCpu < 0 || endCpu < 0) {
      state.SkipWithError("the program's memory could not be read");
      break;
    }
    const int measured = expected - warmPhotos;
    result.measured = true;
    result.photos = expected;
    result.warmKb = warmKb;
    result.endKb = endKb;
    result.kbPerPhoto = (double)(endKb - warmKb) / measured;
    result.cpuMsPerPhoto = (endCpu - warmCpu) * 1000.0 / measured;
    state.counters["kb_per_photo"] = result.kbPerPhoto;
    state.counters["budget_kb"] = kBudgetKb;
    state.counters["records_kb"] = kRecordsKb;
    state.counters["cpu_ms_per_photo"] = result.cpuMsPerPhoto;
  }
  std::error_code ec;
  fs::remove_all(home.home, ec);
}
BENCHMARK(BM_MemoryPerPhoto)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
  g_photos = std::max(2 * kCameras, vekt_bench::take_int_option(&argc, argv, "photos", g_photos));
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  const char* names[] = {"EOS", "PTP"};
  for (int i = 0; i < 2; ++i) {
    const rig_result_t& r = g_results[i];
    if (!r.measured) continue;
    std::printf("memory per photo, %d simulated %s cameras, %d photos: %.2f KB per photo (budget %.0f KB; the "
                "records a photo needs, texts aside, %.2f KB), the simulated cards holding none; resident %ld MB "
                "after warm-up, %ld MB at the end, %.2f ms of CPU per photo\n",
                kCameras, names[i], r.photos, r.kbPerPhoto, kBudgetKb, kRecordsKb, r.warmKb / 1024, r.endKb / 1024,
                r.cpuMsPerPhoto);
  }
  return 0;
}
