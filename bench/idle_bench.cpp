// The program idle: the built tethra in a process of its own with 12
// simulated Canon cameras, nothing shot, its display in the default Recent
// Photo mode, drawing on Mesa's software GL (LIBGL_ALWAYS_SOFTWARE). Once
// the log says the 12 cameras are detected and a few seconds let them open,
// the process's CPU time (every thread, the GL rasteriser's included) is
// read over a window and reported as a share of one core ("core_share"),
// against a budget of 2 %. Needs a display (xvfb-run); skipped without one.
// Each run has a fresh home of its own, removed afterwards.

#include <benchmark/benchmark.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "support/wait.h"

namespace {

namespace fs = std::filesystem;

constexpr int kCameras = 12;
constexpr double kBudget = 0.02;
constexpr auto kSettle = std::chrono::seconds(5);
constexpr auto kWindow = std::chrono::seconds(20);

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// User and system time of the process and all its threads, in seconds;
// negative when it cannot be read (the process is gone).
double cpu_seconds(pid_t pid) {
  const std::string stat = read_all("/proc/" + std::to_string(pid) + "/stat");
  // The name in parentheses may hold spaces: the fields count from its end.
  const size_t end = stat.rfind(')');
  if (end == std::string::npos) return -1;
  std::istringstream fields(stat.substr(end + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) utime = std::strtoull(field.c_str(), nullptr, 10);
    if (i == 15) stime = std::strtoull(field.c_str(), nullptr, 10);
  }
  return (double)(utime + stime) / (double)::sysconf(_SC_CLK_TCK);
}

pid_t start_program(const fs::path& home) {
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  ::unsetenv("XDG_DATA_HOME");
  ::unsetenv("XDG_CONFIG_HOME");
  ::unsetenv("QT_QPA_PLATFORM");
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("TETHRA_SIMULATED_EOS", std::to_string(kCameras).c_str(), 1);
  ::setenv("TETHRA_SIMULATED_PTP", "0", 1);
  ::setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
  const std::string out = (home / "output.txt").string();
  std::FILE* sink = std::freopen(out.c_str(), "w", stdout);
  if (sink) ::dup2(::fileno(stdout), 2);
  ::execl(TETHRA_PROGRAM_PATH, TETHRA_PROGRAM_PATH, (char*)nullptr);
  ::_exit(127);
}

void stop_program(pid_t pid) {
  ::kill(pid, SIGTERM);
  int status = 0;
  const bool ended = vekt_test::wait_for([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, [] {},
                                         std::chrono::milliseconds(20), std::chrono::milliseconds(10000));
  if (!ended) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
  }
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
    const pid_t pid = start_program(home);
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
