// The program idle: the built tethra in a process of its own with 12
// simulated Canon cameras, nothing shot, its display in the default Recent
// Photo mode, drawing on Mesa's software GL (LIBGL_ALWAYS_SOFTWARE). Once
// the log says the 12 cameras are detected and a few seconds let them open,
// the process's CPU time (every thread, the GL rasteriser's included) is
// read over a window and reported as a share of one core ("core_share"),
// against a budget of 2 %. Needs a display (xvfb-run); skipped without one.
// Each run has a fresh home of its own, removed afterwards.

#include <benchmark/benchmark.h>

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
constexpr auto kSettle = std::chrono::seconds(5);
constexpr auto kWindow = std::chrono::seconds(20);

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
    const double before = cpu_seconds(pid);
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(kWindow);
    const double after = cpu_seconds(pid);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    stop_program(pid);
    if (before < 0 || after < 0) {
      state.SkipWithError("the program ended while idle");
      break;
    }
    const double share = (after - before) / wall;
    state.counters["core_share"] = share;
    state.counters["budget_share"] = kBudget;
    std::printf("idle program, %d simulated cameras, Recent Photo: %.2f %% of one core (budget %.0f %%)\n", kCameras,
                share * 100, kBudget * 100);
  }
  fs::remove_all(home);
}
BENCHMARK(BM_ProgramIdle)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
