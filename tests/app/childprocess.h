#pragma once
// Starting a program as a separate process (the test program app_child
// unless another is named): its exit code or signal, its standard output
// and error, with a real-time limit after which it is killed.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "support/wait.h"

extern char** environ;

namespace app_test {

struct ChildResult {
  int exit_code = -1;  // -1 when it did not exit normally
  int signal = 0;      // the signal that ended it, or 0
  bool timed_out = false;
  std::string out;
  std::string err;
};

class Child {
 public:
#ifdef APP_CHILD_PATH
  // `env` entries override (or with an empty value, remove) the test's own.
  Child(const std::vector<std::string>& args, const std::map<std::string, std::string>& env)
      : Child(APP_CHILD_PATH, args, env) {}
#endif
  Child(const std::string& program, const std::vector<std::string>& args,
        const std::map<std::string, std::string>& env) {
    std::vector<std::string> environment;
    for (char** e = environ; *e; ++e) {
      std::string entry = *e;
      std::string name = entry.substr(0, entry.find('='));
      if (!env.count(name)) environment.push_back(entry);
    }
    for (const auto& [name, value] : env)
      if (!value.empty()) environment.push_back(name + "=" + value);
    std::vector<std::string> argv_text;
    argv_text.push_back(program);
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv, envp;
    for (std::string& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (std::string& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);

    int out[2], err[2];
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    if (posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) m_pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(err[1]);
    m_out = out[0];
    m_err = err[0];
  }

  ~Child() {
    if (m_pid > 0 && !m_reaped) {
      ::kill(m_pid, SIGKILL);
      ::waitpid(m_pid, nullptr, 0);
    }
    if (m_out >= 0) ::close(m_out);
    if (m_err >= 0) ::close(m_err);
  }

  bool started() const { return m_pid > 0; }

  // Reads standard output until it holds `text`; false at the time limit or its end.
  bool waitForOutput(const std::string& text, long timeout_ms = vekt_test::kWaitCeiling.count()) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (m_result.out.find(text) == std::string::npos) {
      int left = (int)std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                             std::chrono::steady_clock::now())
                     .count();
      if (left <= 0 || !pump(left)) return m_result.out.find(text) != std::string::npos;
    }
    return true;
  }

  // Waits for the end (killing the child at the limit) and reads everything.
  ChildResult finish(long timeout_ms = vekt_test::kWaitCeiling.count()) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (m_out >= 0 || m_err >= 0) {
      int left = (int)std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                             std::chrono::steady_clock::now())
                     .count();
      if (left <= 0) {
        m_result.timed_out = true;
        ::kill(m_pid, SIGKILL);
        break;
      }
      pump(left);
    }
    int status = 0;
    if (m_pid > 0 && ::waitpid(m_pid, &status, 0) == m_pid) {
      m_reaped = true;
      if (WIFEXITED(status)) m_result.exit_code = WEXITSTATUS(status);
      if (WIFSIGNALED(status)) m_result.signal = WTERMSIG(status);
    }
    return m_result;
  }

  void kill() {
    if (m_pid > 0 && !m_reaped) ::kill(m_pid, SIGKILL);
  }

  const std::string& output() const { return m_result.out; }
  pid_t pid() const { return m_pid; }

 private:
  // One poll over the open pipes; false once both are closed.
  bool pump(int timeout_ms) {
    struct pollfd fds[2];
    int n = 0;
    if (m_out >= 0) fds[n++] = {m_out, POLLIN, 0};
    if (m_err >= 0) fds[n++] = {m_err, POLLIN, 0};
    if (n == 0) return false;
    if (::poll(fds, (nfds_t)n, timeout_ms) <= 0) return true;
    for (int i = 0; i < n; ++i) {
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buffer[4096];
      ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
      bool is_out = fds[i].fd == m_out;
      if (got > 0) {
        (is_out ? m_result.out : m_result.err).append(buffer, (size_t)got);
      } else {
        ::close(fds[i].fd);
        (is_out ? m_out : m_err) = -1;
      }
    }
    return true;
  }

  pid_t m_pid = -1;
  int m_out = -1;
  int m_err = -1;
  bool m_reaped = false;
  ChildResult m_result;
};

#ifdef APP_CHILD_PATH
inline ChildResult run_child(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
                             long timeout_ms = vekt_test::kWaitCeiling.count()) {
  Child child(args, env);
  return child.finish(timeout_ms);
}
#endif

}  // namespace app_test
