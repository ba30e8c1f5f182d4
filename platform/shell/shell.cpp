/*
 * Builds an argument list for each request and starts it detached, or passes it to the runner when
 * one is set. Requests go through run, which ignores an empty program name and logs a failed start
 * with the errno the starter left. The real starter forks twice and waits only until the program
 * has been executed or has failed to, not until it ends.
 */
#include "platform/shell/shell.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "vekt/core/log.h"

namespace vekt {

namespace {

std::atomic<shell_runner_fn> g_runner{nullptr};
std::atomic<void*> g_user{nullptr};

// Runs of white space yield no empty words, so two spaces between a program and its option still
// give two words.
std::vector<std::string> split_words(const char* text) {
  std::vector<std::string> words;
  std::string word;
  for (const char* p = text; *p; ++p) {
    if (*p == ' ' || *p == '\t' || *p == '\n') {
      if (!word.empty()) words.push_back(word);
      word.clear();
    } else {
      word.push_back(*p);
    }
  }
  if (!word.empty()) words.push_back(word);
  return words;
}

// Runs the program in a grandchild that is no child of ours, so no zombie is
// left and the program outlives us. The pipe reports an exec failure: exec
// closes it (close-on-exec) on success, so an empty read means started.
bool spawn_detached(const shellcommand_t& command) {
  // Filled before the fork, since allocating in the child of a threaded process could deadlock;
  // the pointers borrow the strings of command.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(command.program.c_str()));
  for (const std::string& a : command.arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return false;
  pid_t child = ::fork();
  if (child < 0) {
    ::close(report[0]);
    ::close(report[1]);
    return false;
  }
  if (child == 0) {
    // Only async-signal-safe calls from here: the parent may have threads.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::setsid();
    pid_t grandchild = ::fork();
    // The middle process exits at once, so the waitpid below returns quickly and the grandchild
    // gets another parent; status 1 reports that the second fork failed.
    if (grandchild != 0) ::_exit(grandchild < 0 ? 1 : 0);
    ::execvp(argv[0], argv.data());
    int error = errno;
    ssize_t written = ::write(report[1], &error, sizeof error);
    (void)written;
    ::_exit(127);
  }
  ::close(report[1]);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  int error = 0;
  ssize_t n;
  // Blocks until no write end is left open, which is why the parent closes its own first; a failed
  // exec sends its errno instead.
  while ((n = ::read(report[0], &error, sizeof error)) < 0 && errno == EINTR) {
  }
  ::close(report[0]);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return false;
  if (n > 0) errno = error;
  return n == 0;
}

void run(const shellcommand_t& command) {
  if (command.program.empty()) return;
  shell_runner_fn runner = g_runner.load();
  bool started = runner ? runner(command, g_user.load()) : spawn_detached(command);
  if (!started)
    log_print(LOG_LEVEL_WARNING, LOG_CAT_APP, "Failed to start %s: %s", command.program.c_str(),
              std::strerror(errno));
}

}  // namespace

shellcommand_t shell_command_open(const char* path) {
  return shellcommand_t{"xdg-open", {path ? path : ""}};
}

shellcommand_t shell_command_edit(const char* path) {
  for (const char* variable : {"VISUAL", "EDITOR"}) {
    const char* value = std::getenv(variable);
    std::vector<std::string> words = split_words(value ? value : "");
    // Unset, empty and blank values all fall through to the next variable, then to xdg-open.
    if (words.empty()) continue;
    shellcommand_t command;
    command.program = words[0];
    command.arguments.assign(words.begin() + 1, words.end());
    command.arguments.push_back(path ? path : "");
    return command;
  }
  return shell_command_open(path);
}

shellcommand_t shell_command_open_with(const char* file, const char* program) {
  return shellcommand_t{program ? program : "", {file ? file : ""}};
}

void shell_open(const char* path) { run(shell_command_open(path)); }
void shell_edit(const char* path) { run(shell_command_edit(path)); }
void shell_open_with(const char* file, const char* program) { run(shell_command_open_with(file, program)); }

void shell_set_runner(shell_runner_fn fn, void* user) {
  // Stored before the runner, which run loads first, so a thread that sees a newly installed
  // runner also finds its user.
  g_user.store(fn ? user : nullptr);
  g_runner.store(fn);
}

}  // namespace vekt
