// The program idle: the built tethra in a process of its own with 8
// simulated Canon EOS cameras, its display in the default Recent Photo mode,
// drawing on Mesa's software GL (LIBGL_ALWAYS_SOFTWARE). Once its cameras
// are connected, it is left alone either at once or after a number of shots
// with every camera through the external API (each shot's photos all in the
// photo folder before the next); when the display has let go of that news,
// the process's CPU time (every thread, the GL rasteriser's included) is
// read over a window and reported as a share of one core ("core_share"),
// against a budget of 2 % before the first shot and 3 % after shots (the
// goal there is the figure before the first). Needs a display (xvfb-run);
// skipped without one. Each run has a fresh home of its own, removed
// afterwards. Pin it to one core (taskset) on a shared machine.
//
// The program is never still: its tick and its three message threads wake
// at their fixed periods whatever happens. The same wakes with no work at
// all, four bare threads sleeping those periods in a process of their own,
// are measured over the same window ("floor_share"), and the program's share
// is given over that too ("over_floor").

#include <benchmark/benchmark.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "net/nodeprocess.h"
#include "programapi.h"
#include "programrig.h"
#include "support/wait.h"

namespace {

namespace fs = std::filesystem;
using vekt_bench::cpu_seconds;
using vekt_bench::stop_program;

constexpr int kCameras = 8;
constexpr double kBudgetUnshot = 0.02;
constexpr double kBudgetShot = 0.03;
// "8 cameras detected" stays on the display for 7 s and fades out over the
// last 2, redrawing it every tick meanwhile; a new photo hides the liveview
// for its 2 s review. The window begins after both.
constexpr auto kSettle = std::chrono::seconds(9);
constexpr auto kWindow = std::chrono::seconds(15);
// The program's own periods: the GUI tick, and the cycle of each of its
// message threads ("CAMERA", "LOAD", "TCL").
constexpr auto kTick = std::chrono::milliseconds(30);
constexpr auto kCycle = std::chrono::milliseconds(34);
constexpr int kCycleThreads = 3;

// A process whose threads only sleep the program's periods, for as long as
// it is let run.
pid_t start_floor() {
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  auto sleeper = [](std::chrono::milliseconds period) {
    for (;;) std::this_thread::sleep_for(period);
  };
  for (int i = 0; i < kCycleThreads; ++i) std::thread(sleeper, kCycle).detach();
  sleeper(kTick);
  ::_exit(0);
}

// The share of one core that `pid` takes over the window, or negative when
// it ended meanwhile.
double window_share(pid_t pid) {
  const double before = cpu_seconds(pid);
  const auto start = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(kWindow);
  const double after = cpu_seconds(pid);
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (before < 0 || after < 0) return -1;
  return (after - before) / wall;
}

void BM_ProgramIdle(benchmark::State& state) {
  const int shots = (int)state.range(0);
  if (!std::getenv("DISPLAY")) {
    state.SkipWithError("no display: run under xvfb-run");
    return;
  }
  const fs::path home = fs::temp_directory_path() /
                        ("idle_bench_" + std::to_string(::getpid()) + "_" + std::to_string(shots));
  const fs::path data = home / ".local/share/Tethra 3";
  const fs::path photos = home / "photos";
  fs::remove_all(home);
  fs::create_directories(data);
  fs::create_directories(photos);
  const int server = net_test::free_port("127.0.0.1");
  const int publisher = net_test::free_port("127.0.0.1");
  const std::string endpoint = "tcp://127.0.0.1:" + std::to_string(server);
  if (server == 0 || publisher == 0 || server == publisher ||
      !vekt_bench::write_api_options(data, photos, endpoint, "tcp://127.0.0.1:" + std::to_string(publisher))) {
    state.SkipWithError("no free port on 127.0.0.1, or no options file");
    return;
  }
  const fs::path log = data / "tethra3_log.txt";
  const double budget = shots > 0 ? kBudgetShot : kBudgetUnshot;
  for (auto _ : state) {
    vekt_bench::FolderWatch watch(photos);
    if (!watch.ok()) {
      state.SkipWithError("cannot watch the photo folder");
      break;
    }
    const pid_t pid = vekt_bench::start_program(home, {{"TETHRA_SIMULATED_EOS", std::to_string(kCameras)},
                                                       {"TETHRA_SIMULATED_PTP", "0"},
                                                       {"LIBGL_ALWAYS_SOFTWARE", "1"}});
    if (pid < 0) {
      state.SkipWithError("could not start the program");
      break;
    }
    const bool ready = vekt_test::wait_for(
        [&] {
          return vekt_bench::log_count(log, "Connected to camera") >= kCameras ||
                 !vekt_bench::program_running(pid);
        },
        [] {}, std::chrono::milliseconds(100));
    if (!ready || !vekt_bench::program_running(pid)) {
      stop_program(pid);
      state.SkipWithError("the cameras did not all connect");
      break;
    }
    std::string why;
    int expected = 0;
    if (shots > 0) {
      vekt_bench::ApiClient api(endpoint);
      if (!vekt_bench::shoot_and_wait(api, watch, kCameras, shots, &expected, pid, &why)) {
        stop_program(pid);
        state.SkipWithError(why.c_str());
        break;
      }
    }
    std::this_thread::sleep_for(kSettle);
    const double share = window_share(pid);
    stop_program(pid);
    if (share < 0) {
      state.SkipWithError("the program ended while idle");
      break;
    }
    const pid_t floor_pid = start_floor();
    if (floor_pid < 0) {
      state.SkipWithError("could not start the bare threads");
      break;
    }
    const double floor = window_share(floor_pid);
    ::kill(floor_pid, SIGKILL);
    ::waitpid(floor_pid, nullptr, 0);
    state.counters["core_share"] = share;
    state.counters["budget_share"] = budget;
    state.counters["floor_share"] = floor;
    state.counters["over_floor"] = floor > 0 ? share / floor : 0;
    std::printf(
        "idle program, %d simulated cameras, Recent Photo, after %d shots (%d photos): %.2f %% of one core "
        "(budget %.0f %%%s); its periods' bare wakes: %.2f %%\n",
        kCameras, shots, expected, share * 100, budget * 100, share > budget ? ", OVER" : "", floor * 100);
  }
  std::error_code ec;
  fs::remove_all(home, ec);
}
BENCHMARK(BM_ProgramIdle)->ArgName("shots")->Arg(0)->Arg(10)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
