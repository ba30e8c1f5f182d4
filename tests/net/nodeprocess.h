#pragma once
// One net_node process: its arguments, commands to its standard input and
// the lines it answers on standard output. Closing its input ends it; one
// that has not ended at the wait ceiling is killed.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <initializer_list>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "support/wait.h"

extern char** environ;

namespace net_test {

inline bool port_free(const char* address, int port, bool udp = false) {
  int fd = ::socket(AF_INET, udp ? SOCK_DGRAM : SOCK_STREAM, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons((uint16_t)port);
  ::inet_pton(AF_INET, address, &at.sin_addr);
  bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0;
  ::close(fd);
  return ok;
}

// A port nobody listens on at `address` just now (TCP, or UDP with `udp`),
// below the system's ephemeral range: a port from that range may be taken
// by any outgoing connection (another node's, a client's) before the node
// that is to bind it gets to it. 0 when none is found.
inline int free_port(const char* address, bool udp = false) {
  static std::mt19937 random((unsigned)::getpid() * 2654435761u ^ (unsigned)::time(nullptr));
  int low = 32768;
  if (FILE* range = std::fopen("/proc/sys/net/ipv4/ip_local_port_range", "r")) {
    if (std::fscanf(range, "%d", &low) != 1) low = 32768;
    std::fclose(range);
  }
  int first = 10000, last = low > 12000 ? low - 1 : 65535;
  if (low <= 12000) first = 61000;
  for (int attempt = 0; attempt < 200; ++attempt) {
    int port = first + (int)(random() % (unsigned)(last - first + 1));
    if (port_free(address, port, udp)) return port;
  }
  return 0;
}

// One port free on every address given.
inline int free_port_on(std::initializer_list<const char*> addresses) {
  for (int attempt = 0; attempt < 50; ++attempt) {
    int port = free_port(*addresses.begin());
    bool everywhere = port != 0;
    for (const char* a : addresses) everywhere = everywhere && port_free(a, port);
    if (everywhere) return port;
  }
  return 0;
}

class NodeProcess {
 public:
  NodeProcess(const std::string& program, const std::vector<std::string>& args) {
    std::vector<std::string> text{program};
    text.insert(text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : text) argv.push_back(a.data());
    argv.push_back(nullptr);
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    if (posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) m_pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    m_in = in[1];
    m_out = out[0];
  }
  ~NodeProcess() { stop(); }

  bool started() const { return m_pid > 0; }
  pid_t pid() const { return m_pid; }

  void command(const std::string& line) {
    if (m_in < 0) return;
    std::string text = line + "\n";
    ssize_t written = ::write(m_in, text.data(), text.size());
    (void)written;
  }

  // The next line that starts with `prefix` (earlier lines are dropped);
  // false at the time limit or the end of its output.
  bool waitLine(const std::string& prefix, std::string* line, long ms = vekt_test::kWaitCeiling.count()) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
      for (size_t end; (end = m_buffer.find('\n')) != std::string::npos;) {
        std::string next = m_buffer.substr(0, end);
        m_buffer.erase(0, end + 1);
        if (next.rfind(prefix, 0) == 0) {
          if (line) *line = next;
          return true;
        }
      }
      int left = (int)std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                           std::chrono::steady_clock::now())
                     .count();
      if (left <= 0 || m_out < 0) return false;
      struct pollfd fd = {m_out, POLLIN, 0};
      if (::poll(&fd, 1, left) <= 0) continue;
      char buffer[4096];
      ssize_t got = ::read(m_out, buffer, sizeof buffer);
      if (got <= 0) {
        ::close(m_out);
        m_out = -1;
      } else {
        m_buffer.append(buffer, (size_t)got);
      }
    }
  }
  // A command and the line that answers it.
  std::string ask(const std::string& line, const std::string& prefix, long ms = vekt_test::kWaitCeiling.count()) {
    command(line);
    std::string answer;
    waitLine(prefix, &answer, ms);
    return answer;
  }

  // Ends the process: its input closes, it has until the wait ceiling to stop.
  void stop() {
    if (m_in >= 0) ::close(m_in);
    m_in = -1;
    if (m_pid > 0) {
      auto deadline = std::chrono::steady_clock::now() + vekt_test::kWaitCeiling;
      int status = 0;
      while (::waitpid(m_pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
          ::kill(m_pid, SIGKILL);
          ::waitpid(m_pid, &status, 0);
          break;
        }
        ::usleep(10000);
      }
      m_pid = -1;
    }
    if (m_out >= 0) ::close(m_out);
    m_out = -1;
  }

 private:
  pid_t m_pid = -1;
  int m_in = -1;
  int m_out = -1;
  std::string m_buffer;
};

// `program` with `args`, under an open-file limit of `files` (0: this
// process's own).
inline std::unique_ptr<NodeProcess> start_with_file_limit(const std::string& program, std::vector<std::string> args,
                                                          int files) {
  if (files <= 0) return std::make_unique<NodeProcess>(program, args);
  args.insert(args.begin(), program);
  args.insert(args.begin(), "ulimit -n " + std::to_string(files) + " && exec \"$0\" \"$@\"");
  args.insert(args.begin(), "-c");
  return std::make_unique<NodeProcess>("/bin/sh", args);
}

// This process's open-file limit raised to `wanted`, where its hard limit
// allows; false when it cannot be.
inline bool raise_own_limit(rlim_t wanted) {
  struct rlimit limit;
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
  if (limit.rlim_cur >= wanted) return true;
  if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < wanted) return false;
  limit.rlim_cur = wanted;
  return ::setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

}  // namespace net_test
