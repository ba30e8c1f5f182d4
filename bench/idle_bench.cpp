// The program idle: the built tethra in a process of its own with 12
// simulated Canon cameras, nothing shot, its display in the default Recent
// Photo mode, drawing on Mesa's software GL (LIBGL_ALWAYS_SOFTWARE). Once
// the log says the 12 cameras are detected and the display has let go of
// that news, the process's CPU time (every thread, the GL rasteriser's
// included) is read over a window and reported as a share of one core
// ("core_share"), against a budget of 2 %. Needs a display (xvfb-run);
// skipped without one. Each run has a fresh home of its own, removed
// afterwards.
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

#include "programrig.h"
#include "support/wait.h"

namespace {

namespace fs = std::filesystem;
using vekt_bench::cpu_seconds;
using vekt_bench::read_all;
using vekt_bench::stop_program;

constexpr int kCameras = 12;
constexpr double kBudget = 0.02;
// "12 cameras detected" stays on the display for 7 s and fades out over the
// last 2, redrawing it every tick meanwhile: the window begins after that.
constexpr auto kStatusShown = std::chrono::seconds(7);
constexpr auto kSettle = kStatusShown + std::chrono::seconds(2);
constexpr auto kWindow = std::chrono::seconds(20);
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
  if (!std::getenv("DISPLAY")) {
    state.SkipWithError("no display: run under xvfb-run");
    return;
  }
  const fs::path home = fs::temp_directory_path() / ("idle_bench_" + std::to_string(::getpid()));
  fs::remove_all(home);
  fs::create_directories(home);
  const fs::path log = home / ".local/share/Tethra 3/tethra3_log.txt";
  const std::string detected = std::to_string(kCameras) + " cameras detected";
  for (auto _ : state) {
    const pid_t pid = vekt_bench::start_program(home, {{"TETHRA_SIMULATED_EOS", std::to_string(kCameras)},
                                                       {"TETHRA_SIMULATED_PTP", "0"},
                                                       {"LIBGL_ALWAYS_SOFTWARE", "1"}});
    if (pid < 0) {
      state.SkipWithError("could not start the program");
      break;
    }
    const bool ready = vekt_test::wait_for([&] { return read_all(log).find(detected) != std::string::npos; },
                                           [] {}, std::chrono::milliseconds(100));
    if (!ready) {
      stop_program(pid);
      state.SkipWithError(("the program never said \"" + detected + "\"").c_str());
      break;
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
    state.counters["budget_share"] = kBudget;
    state.counters["floor_share"] = floor;
    state.counters["over_floor"] = floor > 0 ? share / floor : 0;
    std::printf(
        "idle program, %d simulated cameras, Recent Photo: %.2f %% of one core (budget %.0f %%); "
        "its periods' bare wakes: %.2f %%\n",
        kCameras, share * 100, kBudget * 100, floor * 100);
  }
  fs::remove_all(home);
}
BENCHMARK(BM_ProgramIdle)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
