/*
 * Calls the drain whenever a descriptor turns readable, or from the event loop when sync() finds
 * data already waiting. Everything goes through handleActivated(), which does nothing while
 * disabled.
 */
#include "tethra/logic/socketwatch.h"

#include <QSocketNotifier>
#include <QTimer>

namespace vekt {
namespace tethra {

SocketWatch::SocketWatch(fd_fn fd, readable_fn readable, drain_fn drain, void* user, QObject* parent)
    : QObject(parent), m_fd(fd), m_readable(readable), m_drain(drain), m_user(user) {}

SocketWatch::~SocketWatch() { watch(-1); }

void SocketWatch::watch(int fd) {
  if (fd == m_watched && m_notifier) return;
  delete m_notifier;
  m_notifier = nullptr;
  m_watched = fd;
  if (fd < 0) return;
  m_notifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
  // A new QSocketNotifier starts enabled, so a watch disabled earlier must pass its state on.
  m_notifier->setEnabled(m_enabled);
  connect(m_notifier, &QSocketNotifier::activated, this, &SocketWatch::handleActivated);
}

void SocketWatch::setEnabled(bool enabled) {
  m_enabled = enabled;
  if (m_notifier) m_notifier->setEnabled(enabled);
}

void SocketWatch::sync() {
  watch(m_fd());
  // Frames that came while nobody drained raise no new edge.
  if (m_enabled && m_notifier && !m_again && m_readable()) {
    m_again = true;
    QTimer::singleShot(0, this, &SocketWatch::handleActivated);
  }
}

void SocketWatch::handleActivated() {
  // Cleared before the drain runs, so a sync() made from within it can queue the next one.
  m_again = false;
  if (!m_enabled) return;
  m_drain(m_user);
}

}  // namespace tethra
}  // namespace vekt
