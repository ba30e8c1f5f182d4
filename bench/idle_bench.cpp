// The program at rest and at its end, the built tethra in a process of its
// own drawing on Mesa's software GL (LIBGL_ALWAYS_SOFTWARE). Needs a display
// (xvfb-run); skipped without one. Each run has a fresh home of its own,
// removed afterwards. Pin it (taskset) on a shared machine.
//
// Idle: 8 simulated Canon EOS cameras, the display in the default Recent
// Photo mode. Once its cameras
// are connected, it is left alone either at once or after a number of shots
// with every camera through the external API (each shot's photos all in the
// photo folder before the next); when the display has let go of that news,
// the process's CPU time (every thread, the GL rasteriser's included) is
// read over a window and reported as a share of one core ("core_share"),
// against a budget of 2 % before the first shot and 3 % after shots (the
// goal there is the figure before the first).
//
// The program is never still: its tick and its three message threads wake
// at their fixed periods whatever happens. The same wakes with no work at
// all, four bare threads sleeping those periods in a process of their own,
// are measured over the same window ("floor_share"), and the program's share
// is given over that too ("over_floor").
//
// Close: 48 cameras and 2,112 photos, then SIGTERM; the time until the
// process has ended ("close_s", budget 2 s) and the longest stretch of that
// close with nothing logged.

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

// The program in the run's home with `cameras` simulated EOS cameras, on
// the software renderer.
pid_t start_software_gl(const vekt_bench::api_home_t& home, int cameras) {
  return vekt_bench::start_program(home.home, {{"TETHRA_SIMULATED_EOS", std::to_string(cameras)},
                                               {"TETHRA_SIMULATED_PTP", "0"},
                                               {"LIBGL_ALWAYS_SOFTWARE", "1"}});
}

void BM_ProgramIdle(benchmark::State& state) {
  const int shots = (int)state.range(0);
  if (!std::getenv("DISPLAY")) {
    state.SkipWithError("no display: run under xvfb-run");
    return;
  }
  const vekt_bench::api_home_t home =
      vekt_bench::make_api_home("idle_bench_" + std::to_string(::getpid()) + "_" + std::to_string(shots));
  if (!home.ok) {
    state.SkipWithError("no free port on 127.0.0.1, or no options file");
    return;
  }
  const double budget = shots > 0 ? kBudgetShot : kBudgetUnshot;
  for (auto _ : state) {
    vekt_bench::FolderWatch watch(home.photos);
    if (!watch.ok()) {
      state.SkipWithError("cannot watch the photo folder");
      break;
    }
    const pid_t pid = start_software_gl(home, kCameras);
    if (pid < 0) {
      state.SkipWithError("could not start the program");
      break;
    }
    if (!vekt_bench::wait_connected(home.log, kCameras, pid)) {
      stop_program(pid);
      state.SkipWithError("the cameras did not all connect");
      break;
    }
    std::string why;
    int expected = 0;
    if (shots > 0) {
      vekt_bench::ApiClient api(home.endpoint);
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
  fs::remove_all(home.home, ec);
}
BENCHMARK(BM_ProgramIdle)->ArgName("shots")->Arg(0)->Arg(10)->Iterations(1)->Unit(benchmark::kSecond);

// The longest stretch, in seconds, between two lines of the log from the
// first holding `from` to the end.
double longest_silence(const std::string& log, const std::string& from) {
  double longest = 0, last = -1;
  for (size_t at = log.find(from); at != std::string::npos;) {
    const size_t begin = log.rfind('\n', at);
    const size_t line = begin == std::string::npos ? 0 : begin + 1;
    int h = 0, m = 0;
    double sec = 0;
    // "[HH:MM:SS.mmm ...": a line of the log's own (a byte-order mark may lead).
    const size_t stamp = log.find('[', line);
    if (stamp != std::string::npos && stamp < line + 4 &&
        std::sscanf(log.c_str() + stamp, "[%d:%d:%lf", &h, &m, &sec) == 3) {
      const double t = h * 3600 + m * 60 + sec;
      if (last >= 0 && t - last > longest) longest = t - last;
      last = t;
    }
    const size_t next = log.find('\n', at);
    at = next == std::string::npos ? std::string::npos : next + 1;
  }
  return longest;
}

// The end of a long session: 48 simulated EOS cameras on the same display,
// 44 shots with every camera (2,112 photos), then SIGTERM, which closes the
// program as its window's close does. The time until the process has
// ended, against a budget of 2 s, and the longest stretch of that close
// with nothing logged.
void BM_ProgramClose(benchmark::State& state) {
  constexpr int kRigCameras = 48;
  constexpr int kRigShots = 44;
  constexpr double kCloseBudget = 2.0;
  if (!std::getenv("DISPLAY")) {
    state.SkipWithError("no display: run under xvfb-run");
    return;
  }
  const vekt_bench::api_home_t home = vekt_bench::make_api_home("close_bench_" + std::to_string(::getpid()));
  if (!home.ok) {
    state.SkipWithError("no free port on 127.0.0.1, or no options file");
    return;
  }
  for (auto _ : state) {
    vekt_bench::FolderWatch watch(home.photos);
    const pid_t pid = start_software_gl(home, kRigCameras);
    if (pid < 0 || !watch.ok()) {
      state.SkipWithError("could not start the program or watch its photos");
      break;
    }
    const bool ready = vekt_bench::wait_connected(home.log, kRigCameras, pid);
    std::string why = ready ? "" : "the cameras did not all connect";
    int expected = 0;
    if (ready) {
      vekt_bench::ApiClient api(home.endpoint);
      vekt_bench::shoot_and_wait(api, watch, kRigCameras, kRigShots, &expected, pid, &why);
    }
    if (!why.empty()) {
      stop_program(pid);
      state.SkipWithError(why.c_str());
      break;
    }
    // The last photos reviewed and the status texts gone: a close at rest.
    std::this_thread::sleep_for(kSettle);
    const auto asked = std::chrono::steady_clock::now();
    ::kill(pid, SIGTERM);
    int status = 0;
    const bool ended = vekt_test::wait_for([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, [] {},
                                           std::chrono::milliseconds(5));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count();
    if (!ended) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
      state.SkipWithError("the program did not end");
      break;
    }
    const double silence = longest_silence(vekt_bench::read_all(home.log), "SIGTERM received");
    state.counters["close_s"] = seconds;
    state.counters["budget_s"] = kCloseBudget;
    state.counters["longest_silence_s"] = silence;
    std::printf("close of %d simulated cameras after %d photos: %.2f s (budget %.0f s%s), exit code %d; "
                "longest stretch with nothing logged: %.2f s\n",
                kRigCameras, expected, seconds, kCloseBudget, seconds > kCloseBudget ? ", OVER" : "",
                WIFEXITED(status) ? WEXITSTATUS(status) : -1, silence);
  }
  std::error_code ec;
  fs::remove_all(home.home, ec);
}
BENCHMARK(BM_ProgramClose)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
