#pragma once
// Watches one ZeroMQ socket's descriptor (ZMQ_FD) on the GUI thread and
// calls the drain as soon as the socket may hold something to read, so the
// node network and the external API answer when their data arrives instead
// of at the next tick. ZMQ_FD is edge-like: it signals a change, not a
// level, so after each drain the watch looks at ZMQ_EVENTS and drains again
// (from the event loop, letting other events in between) while something
// still waits. The socket behind it may be closed and reopened by the
// drain or an options change; sync() follows it.

#include <QObject>

class QSocketNotifier;

namespace vekt {
namespace tethra {

class SocketWatch : public QObject {
  Q_OBJECT

 public:
  using fd_fn = int (*)();
  using readable_fn = bool (*)();
  using drain_fn = void (*)(void* user);

  SocketWatch(fd_fn fd, readable_fn readable, drain_fn drain, void* user, QObject* parent);
  ~SocketWatch() override;

  // Watches the socket's current descriptor, none when it has none, and
  // drains at once when something waits already. Disabled: the watch lets
  // its descriptor be until it is enabled again (the owner drains itself).
  void sync();
  void setEnabled(bool enabled);

 private slots:
  void handleActivated();

 private:
  void watch(int fd);

  fd_fn m_fd;
  readable_fn m_readable;
  drain_fn m_drain;
  void* m_user;
  QSocketNotifier* m_notifier = nullptr;
  int m_watched = -1;
  bool m_enabled = true;
  bool m_again = false;  // a drain is queued on the event loop
};

}  // namespace tethra
}  // namespace vekt
