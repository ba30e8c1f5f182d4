#pragma once
// The built program in a process of its own, for the benchmarks that measure
// it from outside: a fresh home, the environment a run asks for, its output
// in <home>/output.txt, and what /proc says of its CPU time and memory.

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
#include <utility>
#include <vector>

#include "procstat.h"
#include "support/wait.h"

namespace vekt_bench {

// The program started with HOME at `home` (so its data folder is
// <home>/.local/share/<product>), its runtime folder at <home>/runtime (so
// its single-instance lock is its own, whatever else runs) and the variables
// of `settings` set; the XDG folders and the display variable of this
// process are not passed on. Negative when it could not be started.
inline pid_t start_program(const std::filesystem::path& home,
                           const std::vector<std::pair<std::string, std::string>>& settings) {
  const std::filesystem::path runtime = home / "runtime";
  std::error_code ec;
  std::filesystem::create_directories(runtime, ec);
  std::filesystem::permissions(runtime, std::filesystem::perms::owner_all, ec);
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  ::unsetenv("XDG_DATA_HOME");
  ::unsetenv("XDG_CONFIG_HOME");
  ::unsetenv("QT_QPA_PLATFORM");
  ::setenv("HOME", home.c_str(), 1);
  for (const auto& [name, value] : settings) ::setenv(name.c_str(), value.c_str(), 1);
  const std::string out = (home / "output.txt").string();
  std::FILE* sink = std::freopen(out.c_str(), "w", stdout);
  if (sink) ::dup2(::fileno(stdout), 2);
  ::execl(TETHRA_PROGRAM_PATH, TETHRA_PROGRAM_PATH, (char*)nullptr);
  ::_exit(127);
}

// Asks it to end, and kills it when it has not within ten seconds.
inline void stop_program(pid_t pid) {
  ::kill(pid, SIGTERM);
  int status = 0;
  const bool ended = vekt_test::wait_for([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, [] {},
                                         std::chrono::milliseconds(20), std::chrono::milliseconds(10000));
  if (!ended) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
  }
}

// True while the process has not ended; an ended one is left unreaped, for
// stop_program.
inline bool program_running(pid_t pid) {
  siginfo_t info{};
  return ::waitid(P_PID, (id_t)pid, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0;
}

}  // namespace vekt_bench
