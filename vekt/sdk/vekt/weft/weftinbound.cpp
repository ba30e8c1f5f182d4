#include "vekt/weft/weftinbound.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <zmq.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>

#include "vekt/core/heap.h"
#include "vekt/core/log.h"
#include "vekt/core/vector.h"

namespace vekt {

namespace {

// How often the records are checked against the descriptors they name, for
// a close the monitor did not tell of; and the longest the thread sleeps.
constexpr int kSweepMs = 1000;
// Addresses kept as proven; past that, later ones are not kept.
constexpr uint64_t kProvenMost = 8192;
constexpr const char* kEndpointPrefix = "inproc://weft-inbound";

struct source_t {
  char text[INET6_ADDRSTRLEN] = {};
};

// One accepted connection: its descriptor and both its ends as they were
// when it was accepted, to know the descriptor still names it.
struct connection_t {
  int fd = -1;
  sockaddr_storage local{};
  sockaddr_storage peer{};
  socklen_t local_size = 0;
  socklen_t peer_size = 0;
  source_t source;
  uint64_t serial = 0;  // accepted in this order
};

bool read_ends(int fd, connection_t* c) {
  c->fd = fd;
  c->local_size = sizeof c->local;
  c->peer_size = sizeof c->peer;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&c->local), &c->local_size) != 0 ||
      ::getpeername(fd, reinterpret_cast<sockaddr*>(&c->peer), &c->peer_size) != 0)
    return false;
  const sockaddr* peer = reinterpret_cast<const sockaddr*>(&c->peer);
  const void* bytes = nullptr;
  if (peer->sa_family == AF_INET) bytes = &reinterpret_cast<const sockaddr_in*>(peer)->sin_addr;
  if (peer->sa_family == AF_INET6) bytes = &reinterpret_cast<const sockaddr_in6*>(peer)->sin6_addr;
  if (!bytes || !inet_ntop(peer->sa_family, bytes, c->source.text, sizeof c->source.text))
    std::strcpy(c->source.text, "local");
  return true;
}

// Whether `fd` still is the connection recorded: ZeroMQ may have closed it
// and the process opened another descriptor under its number.
bool still_open(const connection_t& c) {
  connection_t now;
  return read_ends(c.fd, &now) && now.local_size == c.local_size && now.peer_size == c.peer_size &&
         std::memcmp(&now.local, &c.local, c.local_size) == 0 && std::memcmp(&now.peer, &c.peer, c.peer_size) == 0;
}

uint16_t local_port(const connection_t& c) {
  const sockaddr* local = reinterpret_cast<const sockaddr*>(&c.local);
  if (local->sa_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in*>(local)->sin_port);
  if (local->sa_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6*>(local)->sin6_port);
  return 0;
}

// The port of a "tcp://host:port" endpoint; 0 for any other.
uint16_t endpoint_port(const char* endpoint, size_t size) {
  if (size < 6 || std::memcmp(endpoint, "tcp://", 6) != 0) return 0;
  size_t colon = size;
  while (colon > 6 && endpoint[colon - 1] != ':') --colon;
  if (colon == 6 || colon == size || size - colon > 5) return 0;
  char digits[6] = {};
  std::memcpy(digits, endpoint + colon, size - colon);
  return (uint16_t)std::atoi(digits);
}

}  // namespace

struct inbound_t {
  void* events = nullptr;  // the monitor's far end; the thread's alone once it runs
  std::thread thread;
  std::atomic<bool> stop{false};
  const char* what = "";
  int category = 0;
  inboundlimits_t limits;
  // The thread's own.
  vector_t<connection_t> open;
  uint64_t serial = 0;
  // Shared with the socket's thread.
  std::mutex lock;
  vector_t<source_t> proven;
  uint64_t refused[2] = {};  // keyless, another key
};

namespace {

void forget(inbound_t* g, int fd) {
  for (uint64_t i = 0; i < g->open.count; ++i)
    if (g->open.data[i].fd == fd) {
      detail::vector_erase_at(&g->open, i);
      return;
    }
}

bool is_proven(inbound_t* g, const source_t& source) {
  std::lock_guard<std::mutex> hold(g->lock);
  for (uint64_t i = 0; i < g->proven.count; ++i)
    if (std::strcmp(g->proven.data[i].text, source.text) == 0) return true;
  return false;
}

enum bound_t { kPerSource, kInAll, kUnproven };

// The descriptor is ZeroMQ's: shut down, not closed, so ZeroMQ sees the
// connection end, closes it and the number is never used twice.
void shut(inbound_t* g, const connection_t& c, bound_t bound, int32_t count) {
  if (still_open(c)) ::shutdown(c.fd, SHUT_RDWR);
  // A line each bound, so that one bound's closes are counted apart from
  // another's, and each guard's apart from another guard's.
  if (bound == kPerSource)
    log_print_from(g, LOG_LEVEL_WARNING, g->category,
                   "%s connection from %s closed: it holds %d connections, as many as one address may", g->what,
                   c.source.text, count);
  else if (bound == kInAll)
    log_print_from(g, LOG_LEVEL_WARNING, g->category,
                   "%s connection from %s closed: %d connections are open, as many as the port takes", g->what,
                   c.source.text, count);
  else
    log_print_from(
        g, LOG_LEVEL_WARNING, g->category,
        "%s connection from %s closed: %d connections are open from addresses that never wrote, as many as it "
        "takes",
        g->what, c.source.text, count);
}

// The oldest connection open that is not proven, or open.count.
uint64_t oldest_unproven(inbound_t* g) {
  uint64_t oldest = g->open.count;
  for (uint64_t i = 0; i < g->open.count; ++i)
    if ((oldest == g->open.count || g->open.data[i].serial < g->open.data[oldest].serial) &&
        !is_proven(g, g->open.data[i].source))
      oldest = i;
  return oldest;
}

void make_way(inbound_t* g, uint64_t at, bound_t bound, int32_t count) {
  connection_t gives_way = g->open.data[at];
  detail::vector_erase_at(&g->open, at);
  shut(g, gives_way, bound, count);
}

void accepted(inbound_t* g, int fd, uint16_t port) {
  connection_t c;
  // Gone already, or the number now names another descriptor.
  if (!read_ends(fd, &c) || (port != 0 && local_port(c) != port)) return;
  forget(g, fd);
  c.serial = ++g->serial;
  if (g->limits.per_source > 0) {
    int32_t from_source = 0;
    for (uint64_t i = 0; i < g->open.count; ++i)
      from_source += std::strcmp(g->open.data[i].source.text, c.source.text) == 0;
    if (from_source >= g->limits.per_source) return shut(g, c, kPerSource, from_source);
  }
  if (g->limits.unproven > 0 && !is_proven(g, c.source)) {
    int32_t unproven = 0;
    for (uint64_t i = 0; i < g->open.count; ++i) unproven += !is_proven(g, g->open.data[i].source);
    if (unproven >= g->limits.unproven) make_way(g, oldest_unproven(g), kUnproven, unproven);
  }
  if ((int64_t)g->open.count >= g->limits.total) {
    int32_t count = (int32_t)g->open.count;
    uint64_t oldest = g->limits.make_way ? oldest_unproven(g) : g->open.count;
    if (oldest == g->open.count) return shut(g, c, kInAll, count);
    make_way(g, oldest, kInAll, count);
  }
  if (!detail::vector_push(&g->open, c, VEKT_HEAP_TAG)) shut(g, c, kInAll, (int32_t)g->open.count);
}

void sweep(inbound_t* g) {
  for (uint64_t i = g->open.count; i-- > 0;)
    if (!still_open(g->open.data[i])) detail::vector_erase_at(&g->open, i);
}

// One event of two frames: the event and its value, then the endpoint.
// False once the monitor has stopped.
bool take_event(inbound_t* g, zmq_msg_t* frame) {
  uint16_t event = 0;
  uint32_t value = 0;
  if (zmq_msg_size(frame) >= 6) {
    std::memcpy(&event, zmq_msg_data(frame), 2);
    std::memcpy(&value, static_cast<const uint8_t*>(zmq_msg_data(frame)) + 2, 4);
  }
  uint16_t port = 0;
  if (zmq_msg_more(frame) && zmq_msg_recv(frame, g->events, ZMQ_DONTWAIT) >= 0)
    port = endpoint_port(static_cast<const char*>(zmq_msg_data(frame)), zmq_msg_size(frame));
  switch (event) {
    case ZMQ_EVENT_ACCEPTED: accepted(g, (int)value, port); break;
    case ZMQ_EVENT_DISCONNECTED:
    case ZMQ_EVENT_CLOSED: forget(g, (int)value); break;
    case ZMQ_EVENT_HANDSHAKE_FAILED_PROTOCOL: {
      std::lock_guard<std::mutex> hold(g->lock);
      ++g->refused[value == ZMQ_PROTOCOL_ERROR_ZMTP_MECHANISM_MISMATCH ? 0 : 1];
      break;
    }
    case ZMQ_EVENT_MONITOR_STOPPED: return false;
    default: break;
  }
  return true;
}

void run(inbound_t* g) {
  zmq_msg_t frame;
  zmq_msg_init(&frame);
  auto swept = std::chrono::steady_clock::now();
  bool watching = true;
  while (watching && !g->stop.load()) {
    zmq_pollitem_t item = {g->events, 0, ZMQ_POLLIN, 0};
    if (zmq_poll(&item, 1, kSweepMs) < 0 && errno != EINTR) break;
    while (watching && zmq_msg_recv(&frame, g->events, ZMQ_DONTWAIT) >= 0) watching = take_event(g, &frame);
    auto now = std::chrono::steady_clock::now();
    if (now - swept >= std::chrono::milliseconds(kSweepMs)) {
      sweep(g);
      swept = now;
    }
  }
  zmq_msg_close(&frame);
}

}  // namespace

inbound_t* inbound_open(void* context, void* socket, inboundlimits_t limits, const char* what, int category,
                        bool refusals) {
  void* block = heap_alloc(sizeof(inbound_t), alignof(inbound_t), VEKT_HEAP_TAG);
  if (!block) return nullptr;
  inbound_t* g = new (block) inbound_t;
  g->what = what;
  g->category = category;
  g->limits = limits;
  // A name of its own each time: the last one may still be taken while
  // ZeroMQ closes the monitor it belonged to.
  static std::atomic<uint32_t> serial{0};
  char endpoint[64];
  std::snprintf(endpoint, sizeof endpoint, "%s-%u", kEndpointPrefix, ++serial);
  int mask = ZMQ_EVENT_ACCEPTED | ZMQ_EVENT_DISCONNECTED | ZMQ_EVENT_CLOSED | ZMQ_EVENT_MONITOR_STOPPED;
  if (refusals) mask |= ZMQ_EVENT_HANDSHAKE_FAILED_PROTOCOL;
  // No bound on the events queued: one missed would leave a connection
  // uncounted.
  int unbounded = 0, linger = 0;
  bool ok = zmq_socket_monitor(socket, endpoint, mask) == 0 && (g->events = zmq_socket(context, ZMQ_PAIR)) &&
            zmq_setsockopt(g->events, ZMQ_RCVHWM, &unbounded, sizeof unbounded) == 0 &&
            zmq_setsockopt(g->events, ZMQ_LINGER, &linger, sizeof linger) == 0 &&
            zmq_connect(g->events, endpoint) == 0;
  if (ok) {
    try {
      g->thread = std::thread(run, g);
    } catch (...) {
      ok = false;
    }
  }
  if (!ok) {
    log_print(LOG_LEVEL_ERROR, category, "Failed to watch %s connections: %s", what, zmq_strerror(errno));
    inbound_close(g, socket);
    return nullptr;
  }
  return g;
}

void inbound_close(inbound_t* guard, void* socket) {
  if (!guard) return;
  if (socket) zmq_socket_monitor(socket, nullptr, 0);
  guard->stop = true;
  if (guard->thread.joinable()) guard->thread.join();
  if (guard->events) zmq_close(guard->events);
  vector_free(&guard->open);
  vector_free(&guard->proven);
  guard->~inbound_t();
  heap_free(guard, VEKT_HEAP_TAG);
}

void inbound_prove(inbound_t* guard, strview_t address) {
  if (!guard || address.length == 0 || address.length >= sizeof(source_t::text)) return;
  source_t source;
  std::memcpy(source.text, address.text, address.length);
  if (is_proven(guard, source)) return;
  std::lock_guard<std::mutex> hold(guard->lock);
  if (guard->proven.count < kProvenMost) detail::vector_push(&guard->proven, source, VEKT_HEAP_TAG);
}

void inbound_take_refusals(inbound_t* guard, uint64_t* keyless, uint64_t* other) {
  *keyless = *other = 0;
  if (!guard) return;
  std::lock_guard<std::mutex> hold(guard->lock);
  *keyless = guard->refused[0];
  *other = guard->refused[1];
  guard->refused[0] = guard->refused[1] = 0;
}

}  // namespace vekt
