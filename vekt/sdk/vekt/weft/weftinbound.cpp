#include "vekt/weft/weftinbound.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <zmq.h>

#include <algorithm>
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
// Addresses kept as proven, and as favoured; past that, later ones are not kept.
constexpr uint64_t kProvenMost = 8192;
constexpr const char* kEndpointPrefix = "inproc://weft-inbound";

struct source_t {
  char text[INET6_ADDRSTRLEN] = {};
  uint64_t hash = 0;  // of the text, to compare and sort by first
};

uint64_t hash_of(const char* text) {
  uint64_t h = 1469598103934665603ull;  // FNV-1a
  for (; *text; ++text) h = (h ^ (uint8_t)*text) * 1099511628211ull;
  return h;
}

bool same(const source_t& a, const source_t& b) { return a.hash == b.hash && std::strcmp(a.text, b.text) == 0; }
bool before(const source_t& a, const source_t& b) {
  return a.hash != b.hash ? a.hash < b.hash : std::strcmp(a.text, b.text) < 0;
}

// Addresses kept in order, found by halving.
uint64_t lower_bound(const vector_t<source_t>& set, const source_t& source) {
  uint64_t low = 0, high = set.count;
  while (low < high) {
    uint64_t mid = low + (high - low) / 2;
    if (before(set.data[mid], source))
      low = mid + 1;
    else
      high = mid;
  }
  return low;
}
bool set_has(const vector_t<source_t>& set, const source_t& source) {
  uint64_t at = lower_bound(set, source);
  return at < set.count && same(set.data[at], source);
}
void set_add(vector_t<source_t>* set, const source_t& source) {
  uint64_t at = lower_bound(*set, source);
  if ((at < set->count && same(set->data[at], source)) || set->count >= kProvenMost) return;
  detail::vector_insert(set, source, at);
}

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
  c->source.hash = hash_of(c->source.text);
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
  vector_t<source_t> favoured;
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

enum bound_t { kPerSource, kInAll, kUnproven, kProven };

// What a connection's address has shown: nothing, that it wrote to this
// node, or that this node wants it. A higher standing takes the place of
// a lower one.
enum standing_t : uint8_t { kStranger = 0, kWriter = 1, kWanted = 2 };

// Every open connection's standing and how many its address holds, and
// the newcomer's, worked out afresh for each decision.
struct view_t {
  vector_t<uint8_t> standing;
  vector_t<int32_t> held;     // connections open from its address
  vector_t<uint64_t> order;   // scratch: connections by address
  standing_t newcomer = kStranger;
  int32_t newcomer_holds = 0;  // connections open from the newcomer's address
  int32_t of[3] = {};          // connections of each standing
};

standing_t standing_of(inbound_t* g, const source_t& source) {
  if (set_has(g->favoured, source)) return kWanted;
  return set_has(g->proven, source) ? kWriter : kStranger;
}

// False when the view cannot be had (memory): the newcomer is closed then.
bool look(inbound_t* g, const connection_t& newcomer, view_t* v) {
  uint64_t n = g->open.count;
  if (!detail::vector_reserve(&v->standing, n) || !detail::vector_reserve(&v->held, n) ||
      !detail::vector_reserve(&v->order, n))
    return false;
  v->standing.count = v->held.count = v->order.count = n;
  v->of[0] = v->of[1] = v->of[2] = 0;
  v->newcomer_holds = 0;
  {
    std::lock_guard<std::mutex> hold(g->lock);
    v->newcomer = standing_of(g, newcomer.source);
    for (uint64_t i = 0; i < n; ++i) v->standing.data[i] = standing_of(g, g->open.data[i].source);
  }
  for (uint64_t i = 0; i < n; ++i) {
    ++v->of[v->standing.data[i]];
    v->newcomer_holds += same(g->open.data[i].source, newcomer.source);
    v->order.data[i] = i;
  }
  // Counted by address in one pass over them in order.
  const connection_t* open = g->open.data;
  std::sort(v->order.data, v->order.data + n,
            [&](uint64_t a, uint64_t b) { return before(open[a].source, open[b].source); });
  for (uint64_t run = 0; run < n;) {
    uint64_t end = run + 1;
    while (end < n && same(open[v->order.data[end]].source, open[v->order.data[run]].source)) ++end;
    for (uint64_t i = run; i < end; ++i) v->held.data[v->order.data[i]] = (int32_t)(end - run);
    run = end;
  }
  return true;
}

void view_free(view_t* v) {
  vector_free(&v->standing);
  vector_free(&v->held);
  vector_free(&v->order);
}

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
  else if (bound == kUnproven)
    log_print_from(
        g, LOG_LEVEL_WARNING, g->category,
        "%s connection from %s closed: %d connections are open from addresses that never wrote, as many as it "
        "takes",
        g->what, c.source.text, count);
  else
    log_print_from(
        g, LOG_LEVEL_WARNING, g->category,
        "%s connection from %s closed: %d connections are open from addresses that wrote, as many as they may hold",
        g->what, c.source.text, count);
}

// The connection that makes way for the newcomer, of those of `least` to
// `most` standing, or open.count for none: one of lower standing than the
// newcomer's, or of the same standing when that is a stranger's (strangers
// take turns) or when its address holds at least two more than the
// newcomer's would (a fair share). The lowest standing first, then the
// address holding the most, then the oldest.
uint64_t gives_way(inbound_t* g, const view_t& v, standing_t least, standing_t most) {
  uint64_t best = g->open.count;
  for (uint64_t i = 0; i < g->open.count; ++i) {
    standing_t standing = (standing_t)v.standing.data[i];
    int32_t held = v.held.data[i];
    if (standing < least || standing > most) continue;
    bool may = standing < v.newcomer || standing == kStranger || held >= v.newcomer_holds + 2;
    if (!may) continue;
    if (best == g->open.count) {
      best = i;
      continue;
    }
    standing_t best_standing = (standing_t)v.standing.data[best];
    int32_t best_held = v.held.data[best];
    if (standing != best_standing ? standing < best_standing
                                  : held != best_held ? held > best_held
                                                      : g->open.data[i].serial < g->open.data[best].serial)
      best = i;
  }
  return best;
}

// The oldest connection open from a stranger, or open.count.
uint64_t oldest_stranger(inbound_t* g, const view_t& v) {
  uint64_t oldest = g->open.count;
  for (uint64_t i = 0; i < g->open.count; ++i)
    if (v.standing.data[i] == kStranger &&
        (oldest == g->open.count || g->open.data[i].serial < g->open.data[oldest].serial))
      oldest = i;
  return oldest;
}

void make_way(inbound_t* g, uint64_t at, bound_t bound, int32_t count) {
  connection_t gives = g->open.data[at];
  detail::vector_erase_at(&g->open, at);
  shut(g, gives, bound, count);
}

// Whether the newcomer may stay: each bound it meets, in turn, closes it
// (logged) or makes another connection give way to it.
bool admit(inbound_t* g, const connection_t& c, view_t* v) {
  const inboundlimits_t& limits = g->limits;
  bool seen = look(g, c, v);
  if (seen && limits.per_source > 0 && v->newcomer_holds >= limits.per_source) {
    shut(g, c, kPerSource, v->newcomer_holds);
    return false;
  }
  if (seen && limits.unproven > 0 && v->newcomer == kStranger && v->of[kStranger] >= limits.unproven) {
    make_way(g, oldest_stranger(g, *v), kUnproven, v->of[kStranger]);
    seen = look(g, c, v);
  }
  if (seen && limits.proven > 0 && v->newcomer == kWriter && v->of[kWriter] >= limits.proven) {
    int32_t count = v->of[kWriter];
    uint64_t at = gives_way(g, *v, kWriter, kWriter);
    if (at == g->open.count) {
      shut(g, c, kProven, count);
      return false;
    }
    make_way(g, at, kProven, count);
    seen = look(g, c, v);
  }
  if (!seen) {
    shut(g, c, kInAll, (int32_t)g->open.count);
    return false;
  }
  if ((int64_t)g->open.count >= limits.total) {
    int32_t count = (int32_t)g->open.count;
    uint64_t at = limits.make_way ? gives_way(g, *v, kStranger, kWanted) : g->open.count;
    if (at == g->open.count) {
      shut(g, c, kInAll, count);
      return false;
    }
    make_way(g, at, kInAll, count);
  }
  return true;
}

void accepted(inbound_t* g, int fd, uint16_t port, view_t* v) {
  connection_t c;
  // Gone already, or the number now names another descriptor.
  if (!read_ends(fd, &c) || (port != 0 && local_port(c) != port)) return;
  forget(g, fd);
  c.serial = ++g->serial;
  if (!admit(g, c, v)) return;
  if (!detail::vector_push(&g->open, c, VEKT_HEAP_TAG)) shut(g, c, kInAll, (int32_t)g->open.count);
}

void sweep(inbound_t* g) {
  for (uint64_t i = g->open.count; i-- > 0;)
    if (!still_open(g->open.data[i])) detail::vector_erase_at(&g->open, i);
}

// One event of two frames: the event and its value, then the endpoint.
// False once the monitor has stopped.
bool take_event(inbound_t* g, zmq_msg_t* frame, view_t* view) {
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
    case ZMQ_EVENT_ACCEPTED: accepted(g, (int)value, port, view); break;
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
  view_t view;
  auto swept = std::chrono::steady_clock::now();
  bool watching = true;
  while (watching && !g->stop.load()) {
    zmq_pollitem_t item = {g->events, 0, ZMQ_POLLIN, 0};
    if (zmq_poll(&item, 1, kSweepMs) < 0 && errno != EINTR) break;
    while (watching && zmq_msg_recv(&frame, g->events, ZMQ_DONTWAIT) >= 0) watching = take_event(g, &frame, &view);
    auto now = std::chrono::steady_clock::now();
    if (now - swept >= std::chrono::milliseconds(kSweepMs)) {
      sweep(g);
      swept = now;
    }
  }
  zmq_msg_close(&frame);
  view_free(&view);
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
  vector_free(&guard->favoured);
  guard->~inbound_t();
  heap_free(guard, VEKT_HEAP_TAG);
}

namespace {

void remember(inbound_t* guard, strview_t address, vector_t<source_t> inbound_t::*set) {
  if (!guard || address.length == 0 || address.length >= sizeof(source_t::text)) return;
  source_t source;
  std::memcpy(source.text, address.text, address.length);
  source.hash = hash_of(source.text);
  std::lock_guard<std::mutex> hold(guard->lock);
  set_add(&(guard->*set), source);
}

}  // namespace

void inbound_prove(inbound_t* guard, strview_t address) { remember(guard, address, &inbound_t::proven); }
void inbound_favour(inbound_t* guard, strview_t address) { remember(guard, address, &inbound_t::favoured); }

void inbound_take_refusals(inbound_t* guard, uint64_t* keyless, uint64_t* other) {
  *keyless = *other = 0;
  if (!guard) return;
  std::lock_guard<std::mutex> hold(guard->lock);
  *keyless = guard->refused[0];
  *other = guard->refused[1];
  guard->refused[0] = guard->refused[1] = 0;
}

}  // namespace vekt
