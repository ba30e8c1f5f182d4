#pragma once
// What the application's event loop does between its ticks, for processes
// without one (the headless node, the benchmarks): the node network's router
// and the external API's server are served the moment something arrives on
// them, not at the next tick.

#include <poll.h>

#include <chrono>
#include <cstdint>
#include <ctime>
#include <functional>

#include "vekt/weft/weftapi.h"
#include "vekt/weft/weftnetwork.h"

namespace net_test {

// Serves the router and the API server whenever they are readable until
// the steady clock reaches `deadline`, `fd` (when not -1) is readable or
// `stop` (when given) holds after a drain: true for the latter two. ZMQ_FD
// is edge-like, so each socket is drained until ZMQ_EVENTS says it holds
// nothing before its descriptor is waited on.
inline bool serve_sockets_until(std::chrono::steady_clock::time_point deadline, int fd = -1,
                                const std::function<bool()>& stop = {}) {
  for (;;) {
    while (vekt::network_readable()) vekt::network_receive();
    while (vekt::api_readable()) vekt::api_poll();
    if (stop && stop()) return true;
    auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) return false;
    struct pollfd fds[3];
    nfds_t count = 0;
    for (int watched : {vekt::network_receive_fd(), vekt::api_server_fd(), fd})
      if (watched >= 0) fds[count++] = {watched, POLLIN, 0};
    int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
    struct timespec timeout = {(time_t)(ns / 1000000000), (long)(ns % 1000000000)};
    if (::ppoll(fds, count, &timeout, nullptr) <= 0) continue;
    if (fd >= 0 && (fds[count - 1].revents & (POLLIN | POLLHUP | POLLERR))) return true;
  }
}

}  // namespace net_test
