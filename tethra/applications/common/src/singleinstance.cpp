#include "common/src/singleinstance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QApplication>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>
#include <QWidget>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/src/product.h"
#include "vekt/core/log.h"
#include "vekt/core/time.h"

namespace vekt {

namespace {

// A first instance takes the lock a moment before it listens.
constexpr uint32_t kConnectWaitMs = 2000;
constexpr uint32_t kReplyWaitMs = 5000;
constexpr int kLineLimit = 256;

int g_lock_fd = -1;
std::string g_socket_path;
QLocalServer* g_server = nullptr;

bool is_folder(const char* path) {
  struct stat st;
  return path && path[0] == '/' && ::stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

void close_quietly(int fd) {
  if (fd >= 0) ::close(fd);
}

// A regular file of this user with no other name: not another user's file,
// and not one linked in from elsewhere.
bool is_own_lone_file(int fd) {
  struct stat st;
  return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::getuid() && st.st_nlink == 1;
}

int connect_to(const std::string& path) {
  struct sockaddr_un address;
  std::memset(&address, 0, sizeof address);
  if (path.size() >= sizeof address.sun_path) return -1;
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size());
  uint64_t start = time_counter();
  uint64_t limit = ticks_from_time(kConnectWaitMs, TIMEUNIT_MILLISECONDS);
  for (;;) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (::connect(fd, reinterpret_cast<struct sockaddr*>(&address), sizeof address) == 0) return fd;
    ::close(fd);
    if (time_counter() - start > limit) return -1;
    time_pause_ms(50);
  }
}

// Sends the window title and waits for "ok".
bool ask_to_raise(const std::string& socket_path) {
  int fd = connect_to(socket_path);
  if (fd < 0) return false;
  std::string request = std::string(PRODUCT_NAME) + "\n";
  bool sent = ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == (ssize_t)request.size();
  char reply[8] = {};
  size_t got = 0;
  uint64_t start = time_counter();
  uint64_t limit = ticks_from_time(kReplyWaitMs, TIMEUNIT_MILLISECONDS);
  while (sent && got < 3) {
    uint64_t spent = time_counter() - start;
    if (spent > limit) break;
    struct pollfd p = {fd, POLLIN, 0};
    int ready = ::poll(&p, 1, (int)ticks_to_time(limit - spent, TIMEUNIT_MILLISECONDS) + 1);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    ssize_t n = ::recv(fd, reply + got, 3 - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += (size_t)n;
  }
  ::close(fd);
  return got == 3 && std::memcmp(reply, "ok\n", 3) == 0;
}

long read_holder(int fd) {
  char text[32] = {};
  ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
  return n > 0 ? std::strtol(text, nullptr, 10) : 0;
}

void serve_connection(QLocalSocket* socket) {
  QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
  QObject::connect(socket, &QLocalSocket::readyRead, socket, [socket] {
    if (!socket->canReadLine()) {
      if (socket->bytesAvailable() > kLineLimit) socket->abort();
      return;
    }
    QString title = QString::fromUtf8(socket->readLine(kLineLimit)).trimmed();
    log_print(LOG_LEVEL_INFO, LOG_CAT_APP, "Another instance was started: raising the window");
    application_raise_window(title);
    socket->write("ok\n");
    socket->flush();
    socket->disconnectFromServer();
  });
  // A peer that never finishes its line is dropped.
  QTimer::singleShot(kReplyWaitMs, socket, [socket] { socket->abort(); });
}

}  // namespace

void application_single_instance_paths(std::string* lock_path, std::string* socket_path) {
  std::string folder;
  std::string stem = PRODUCT_APPLICATION;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (is_folder(runtime)) {
    folder = runtime;
  } else {
    // A folder every user shares: the names carry the user id.
    const char* temp = std::getenv("TMPDIR");
    folder = is_folder(temp) ? temp : "/tmp";
    stem += "-" + std::to_string((unsigned long)::getuid());
  }
  *lock_path = folder + "/" + stem + ".lock";
  *socket_path = folder + "/" + stem + ".socket";
}

singleinstance_t application_check_single_instance() {
  if (g_lock_fd >= 0) return SINGLEINSTANCE_FIRST;
  std::string lock_path, socket_path;
  application_single_instance_paths(&lock_path, &socket_path);
  // Close-on-exec: a program we start must not keep the lock after we end.
  // The folder may be one every user shares: a link planted at the name is
  // never followed, and nothing but our own lone file is written to.
  int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    std::fprintf(stderr, "Cannot open the single-instance lock %s: %s\n", lock_path.c_str(), std::strerror(errno));
    return SINGLEINSTANCE_FIRST;
  }
  if (!is_own_lone_file(fd)) {
    std::fprintf(stderr, "The single-instance lock %s is not this user's own file; it is left alone\n",
                 lock_path.c_str());
    close_quietly(fd);
    return SINGLEINSTANCE_FIRST;
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
    // Written over what an earlier holder left, never truncated; the reader
    // takes the number up to its line's end.
    std::string pid = std::to_string((long)::getpid()) + "\n";
    if (::pwrite(fd, pid.data(), pid.size(), 0) < 0) {
      // The holder's number is only a help for the message of a later instance.
    }
    g_lock_fd = fd;
    g_socket_path = socket_path;
    return SINGLEINSTANCE_FIRST;
  }
  if (errno != EWOULDBLOCK) {
    std::fprintf(stderr, "Cannot lock %s: %s\n", lock_path.c_str(), std::strerror(errno));
    close_quietly(fd);
    return SINGLEINSTANCE_FIRST;
  }
  long holder = read_holder(fd);
  close_quietly(fd);
  if (ask_to_raise(socket_path)) return SINGLEINSTANCE_HANDED_OVER;
  std::fprintf(stderr, "%s is already running (process %ld holds %s) but does not answer at %s\n", PRODUCT_NAME,
               holder, lock_path.c_str(), socket_path.c_str());
  return SINGLEINSTANCE_UNREACHABLE;
}

void application_serve_single_instance() {
  if (g_lock_fd < 0 || g_server || !QCoreApplication::instance()) return;
  QString path = QString::fromLocal8Bit(g_socket_path.c_str());
  // We hold the lock, so a socket file here was left by an instance that died.
  QLocalServer::removeServer(path);
  g_server = new QLocalServer(QCoreApplication::instance());
  g_server->setSocketOptions(QLocalServer::UserAccessOption);
  QObject::connect(g_server, &QObject::destroyed, [] { g_server = nullptr; });
  if (!g_server->listen(path)) {
    log_print(LOG_LEVEL_WARNING, LOG_CAT_APP, "Failed to listen for other instances at %s: %s",
              g_socket_path.c_str(), g_server->errorString().toUtf8().constData());
    delete g_server;
    return;
  }
  QObject::connect(g_server, &QLocalServer::newConnection, [] {
    while (g_server && g_server->hasPendingConnections()) serve_connection(g_server->nextPendingConnection());
  });
}

bool application_raise_window(const QString& title) {
  for (QWidget* window : QApplication::topLevelWidgets()) {
    if (!window->isWindow() || window->windowTitle() != title) continue;
    if (window->isMinimized()) window->showNormal();
    window->raise();
    window->activateWindow();
    return true;
  }
  return false;
}

void application_release_single_instance() {
  delete g_server;
  g_server = nullptr;
  if (g_lock_fd >= 0) {
    ::close(g_lock_fd);
    g_lock_fd = -1;
  }
  if (!g_socket_path.empty()) QLocalServer::removeServer(QString::fromLocal8Bit(g_socket_path.c_str()));
  g_socket_path.clear();
}

}  // namespace vekt
