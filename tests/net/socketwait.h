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
// `stop` (when given) holds after a drain: true for the latter two. The
// socket whose descriptor woke is drained; ZMQ_FD is edge-like, so a drain
// that may have left frames (the router's stops at its budget, the API's at
// its bound) is followed by a look (ZMQ_EVENTS) and drained again while it
// holds some. The other socket's descriptor still wakes for what it gets.
inline bool serve_sockets_until(std::chrono::steady_clock::time_point deadline, int fd = -1,
                                const std::function<bool()>& stop = {}) {
  bool network = vekt::network_readable(), api = vekt::api_readable();
  for (;;) {
    while (network || api) {
      if (network) {
        vekt::network_receive();
        network = vekt::network_readable();
      }
      if (api) {
        vekt::api_poll();
        api = !vekt::api_drained() && vekt::api_readable();
      }
    }
    if (stop && stop()) return true;
    auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) return false;
    struct pollfd fds[3];
    nfds_t count = 0;
    int network_at = -1, api_at = -1;
    int network_fd = vekt::network_receive_fd(), api_fd = vekt::api_server_fd();
    if (network_fd >= 0) network_at = (int)count, fds[count++] = {network_fd, POLLIN, 0};
    if (api_fd >= 0) api_at = (int)count, fds[count++] = {api_fd, POLLIN, 0};
    if (fd >= 0) fds[count++] = {fd, POLLIN, 0};
    int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
    struct timespec timeout = {(time_t)(ns / 1000000000), (long)(ns % 1000000000)};
    if (::ppoll(fds, count, &timeout, nullptr) <= 0) continue;
    if (fd >= 0 && (fds[count - 1].revents & (POLLIN | POLLHUP | POLLERR))) return true;
    network = network_at >= 0 && fds[network_at].revents;
    api = api_at >= 0 && fds[api_at].revents;
  }
}

}  // namespace net_test
