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

#include "support/wait.h"

namespace vekt_bench {

inline std::string read_all(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// User and system time of the process and all its threads, in seconds;
// negative when it cannot be read (the process is gone).
inline double cpu_seconds(pid_t pid) {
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

// The process's resident memory (VmRSS) in KB; negative when it cannot be
// read.
inline long resident_kb(pid_t pid) {
  std::istringstream status(read_all("/proc/" + std::to_string(pid) + "/status"));
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  return -1;
}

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
