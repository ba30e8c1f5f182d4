// ZeroMQ socket settings that the external API's sockets share with the
// node network's: binding, linger, listener bounds, readiness.

#include "vekt/weft/weftnetwork.h"

#include <zmq.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "vekt/core/log.h"
#include "vekt/weft/inline/network_core.h"

namespace vekt {

namespace {

using detail::error_text;
using detail::set_int_option;

}  // namespace

int network_socket_fd(void* socket) {
  int fd = -1;
  size_t size = sizeof fd;
  if (!socket || zmq_getsockopt(socket, ZMQ_FD, &fd, &size) != 0) return -1;
  return fd;
}

bool network_socket_readable(void* socket) {
  int events = 0;
  size_t size = sizeof events;
  return socket && zmq_getsockopt(socket, ZMQ_EVENTS, &events, &size) == 0 && (events & ZMQ_POLLIN) != 0;
}

bool network_bind(void* socket, const char* endpoint) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(NETWORK_BIND_WAIT_MS);
  for (int attempt = 0;; ++attempt) {
    if (zmq_bind(socket, endpoint) == 0) return true;
    if (errno != EADDRINUSE || std::chrono::steady_clock::now() >= deadline) return false;
    // Most ports come free within a millisecond or two; past that, a slower
    // pace keeps a port held elsewhere from spinning this thread.
    std::this_thread::sleep_for(std::chrono::milliseconds(attempt < 20 ? 1 : 10));
  }
}

void network_set_linger(void* socket, int category) {
  int linger = 0;
  int rc = zmq_setsockopt(socket, ZMQ_LINGER, &linger, sizeof linger);
  if (rc != 0) log_print(LOG_LEVEL_WARNING, category, "Failed to set linger socket option: %d %s", rc, error_text(errno));
}

void network_set_listener_options(void* socket, int category, int64_t max_frame) {
  network_set_linger(socket, category);
  zmq_setsockopt(socket, ZMQ_MAXMSGSIZE, &max_frame, sizeof max_frame);
  set_int_option(socket, ZMQ_HANDSHAKE_IVL, NETWORK_GREETING_MS);
  set_int_option(socket, ZMQ_HEARTBEAT_IVL, NETWORK_PING_MS);
  set_int_option(socket, ZMQ_HEARTBEAT_TIMEOUT, NETWORK_FRAME_DEADLINE_MS);
}

}  // namespace vekt
