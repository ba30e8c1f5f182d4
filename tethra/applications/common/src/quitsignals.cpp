#include "common/src/quitsignals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "vekt/core/log.h"

namespace vekt {

namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

int g_pipe[2] = {-1, -1};
// The first signal's number once one arrived. Lock-free, so safe in a
// handler; exchanged, so of two signals delivered to two threads at once
// exactly one is the first.
std::atomic<int> g_arrived{0};
static_assert(std::atomic<int>::is_always_lock_free, "the handler needs a lock-free flag");

// Only what is safe in a handler: the write of one byte, errno kept.
void on_signal(int signo) {
  if (g_arrived.exchange(signo) != 0) {
    // The program is ending already: this one ends it now.
    ::signal(signo, SIG_DFL);
    ::raise(signo);
    return;
  }
  const int saved = errno;
  const char byte = (char)signo;
  if (g_pipe[1] >= 0) (void)!::write(g_pipe[1], &byte, 1);
  errno = saved;
}

}  // namespace

QuitSignals::QuitSignals(QObject* parent) : QObject(parent) {}

QuitSignals::~QuitSignals() { uninstall(); }

void QuitSignals::uninstall() {
  if (!m_installed) return;
  for (int signo : kSignals) ::signal(signo, SIG_DFL);
  delete m_notifier;
  m_notifier = nullptr;
  // The pipe stays open for the process: a handler still running on
  // another thread must never write into a descriptor reused meanwhile.
  m_installed = false;
}

bool QuitSignals::install() {
  if (m_installed) return true;
  // A run of its own: what an earlier one received in this process is over.
  g_arrived.store(0);
  if (g_pipe[0] < 0 && ::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    log_print(LOG_LEVEL_ERROR, LOG_CAT_APP, "Cannot watch for the signals that end the program: %s",
              std::strerror(errno));
    g_pipe[0] = g_pipe[1] = -1;
    return false;
  }
  char stale[16];
  while (::read(g_pipe[0], stale, sizeof stale) > 0) {
  }
  m_notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, this);
  connect(m_notifier, &QSocketNotifier::activated, this, &QuitSignals::drain);
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = on_signal;
  sigemptyset(&action.sa_mask);
  // Every one of them held off while the handler runs, and system calls
  // interrupted by one go on.
  for (int signo : kSignals) sigaddset(&action.sa_mask, signo);
  action.sa_flags = SA_RESTART;
  for (int signo : kSignals) {
    if (::sigaction(signo, &action, nullptr) != 0) {
      log_print(LOG_LEVEL_ERROR, LOG_CAT_APP, "Cannot handle %s: %s", name(signo), std::strerror(errno));
      for (int s : kSignals) ::signal(s, SIG_DFL);
      delete m_notifier;
      m_notifier = nullptr;
      return false;
    }
  }
  m_installed = true;
  return true;
}

const char* QuitSignals::name(int signo) {
  switch (signo) {
    case SIGTERM: return "SIGTERM";
    case SIGINT: return "SIGINT";
    case SIGHUP: return "SIGHUP";
    default: return "signal";
  }
}

void QuitSignals::drain() {
  char bytes[16];
  ssize_t got;
  int last = 0;
  while ((got = ::read(g_pipe[0], bytes, sizeof bytes)) > 0) last = (unsigned char)bytes[got - 1];
  if (last) emit received(last);
}

}  // namespace vekt
