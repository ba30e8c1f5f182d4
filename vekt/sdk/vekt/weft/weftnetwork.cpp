#include "vekt/weft/weftnetwork.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <zmq.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>

#include "vekt/camera/cameratext.h"
#include "vekt/core/heap.h"
#include "vekt/core/log.h"
#include "vekt/core/string.h"
#include "vekt/core/stringid.h"
#include "vekt/core/time.h"
#include "vekt/msg/msgframer.h"
#include "vekt/weft/weft.h"
#include "vekt/weft/weftapi.h"
#include "vekt/weft/weftfields.h"
#include "vekt/weft/weftinbound.h"
#include "vekt/weft/weftmsg.h"
#include "vekt/weft/weftnames.h"

namespace vekt {

namespace {

// Lines that any host can cause at will, with connections, datagrams or
// frames: one kind each, told with a count. Nodes discovered are news each
// time: a rig's nodes found together each get their line.
struct networklines_t {
  logrepeat_t refusals[2];         // connections refused: no key, another key
  logrepeat_t foreign_datagrams;   // naming an address they do not come from
  logrepeat_t keyless_datagrams;   // without this rig's key
  logrepeat_t discovered{16, 0, 0, {}};  // a node discovered
  logrepeat_t mismatched{16, 0, 0, {}};  // of another version
  logrepeat_t unidentified;        // frames from no IPv4 peer
  logrepeat_t own_address;         // frames from this node's address
  logrepeat_t impostors;           // frames whose sender fields name another
  logrepeat_t too_long;            // messages too long to send
};

struct networkstate_t {
  int32_t state = 0;
  bool enabled = false;
  int32_t last_read_error = 0;
  void* context = nullptr;
  void* router = nullptr;
  uint32_t bound_port = 0;
  string_t local_address;
  string_t endpoint;
  timeout_t rebind_timer;
  network_addresses_fn provider = nullptr;
  void* provider_user = nullptr;
  int32_t send_hwm = NETWORK_SEND_HWM;
  int32_t frame_budget = NETWORK_RECEIVE_FRAMES_PER_TICK;
  uint64_t byte_budget = NETWORK_RECEIVE_BYTES_PER_TICK;
  uint64_t liveview_dropped = 0;
  bool budget_warned = false;  // the connection budget was met; said once until it is not
  weftkey_t key;               // the network key applied; not set without one
  string_t key_text;           // its stored form, to see a change
  bool key_unusable = false;   // a key is set that gave no keys: the network stays closed
  void* zap = nullptr;         // with a key: the handler that admits clients of the rig's key pair
  inbound_t* inbound = nullptr;  // the router's connections, held to bounds
  networklines_t lines;
};

constexpr const char* kZapEndpoint = "inproc://zeromq.zap.01";

networkstate_t g_net;

const char* error_text(int error) { return zmq_strerror(error); }

bool platform_addresses(void*, stringlist_t* addresses) {
  struct ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return false;
  for (struct ifaddrs* entry = list; entry; entry = entry->ifa_next) {
    if (!entry->ifa_addr) continue;
    char text[INET6_ADDRSTRLEN] = {};
    int family = entry->ifa_addr->sa_family;
    const void* bytes = nullptr;
    if (family == AF_INET) bytes = &reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr;
    if (family == AF_INET6) bytes = &reinterpret_cast<const sockaddr_in6*>(entry->ifa_addr)->sin6_addr;
    if (bytes && inet_ntop(family, bytes, text, sizeof text)) stringlist_append(addresses, strview_make(text));
  }
  freeifaddrs(list);
  return true;
}

// 169.254.0.0/16; the text is a dotted-decimal IPv4 address.
bool is_link_local(strview_t address) {
  static const strview_t prefix = strview_make("169.254.");
  return address.length > prefix.length && std::memcmp(address.text, prefix.text, prefix.length) == 0;
}

void set_int_option(void* socket, int option, int value) { zmq_setsockopt(socket, option, &value, sizeof value); }

// "tcp://<key>:<port>" for a node keyed by its IPv4 address.
void node_endpoint(string_t* out, strview_t key, uint32_t port) {
  string_format(out, "tcp://%.*s:%u", (int)key.length, key.text, port);
}

bool is_liveview(const msg_t* message) { return msg_header(message).id == msgfield_t::LiveviewUpdatedMsg; }

// Named by the connection the data came on (the record found by its peer
// address), never by what the data says: a spoofer's fields would blame
// the node they name.
void corrupt(weftnode_t* node, strview_t peer) {
  strview_t named = node->endpoint.length ? strview_t(node->endpoint) : peer;
  log_print(LOG_LEVEL_ERROR, LOG_CAT_NETWORK, "Corrupt data detected from node: %.*s", (int)named.length, named.text);
  weft_node_disconnect(node);
}

// A peer no record names yet gets one only for sender fields that are its
// own: its address, and an endpoint at that address.
bool names_peer(const msg_t* message, strview_t peer) {
  strview_t address, endpoint;
  weft_field_string(message, msgfield_t::NetworkAddress, &address);
  weft_field_string(message, msgfield_t::NetworkEndpoint, &endpoint);
  if (strview_equal(address, peer) && weft_endpoint_port(endpoint, peer) != 0) return true;
  log_repeated(&g_net.lines.impostors, LOG_LEVEL_WARNING, LOG_CAT_NETWORK,
               "%s from %s dropped: its sender fields name %s at %s", msgfield_name(msg_header(message).id).text,
               camera_escaped_t(peer).text(), camera_escaped_t(address).text(), camera_escaped_t(endpoint).text());
  return false;
}

weftnode_t* node_by(strview_t key, weftnode_t* (*lookup)(stringid_t)) {
  stringid_t id;
  stringid_create(&id, key);
  weftnode_t* node = lookup(id);
  stringid_release(&id);
  return node;
}
weftnode_t* find_node(strview_t key) { return node_by(key, weft_node_find); }
weftnode_t* find_or_create_node(strview_t key) { return node_by(key, weft_node_find_or_create_remote); }

// Never answered and not added by hand: connected only within the pending limit.
bool is_newcomer(const weftnode_t* node) { return node->ready_count == 0 && !node->is_manual; }

int32_t pending_newcomers() {
  int32_t pending = 0;
  for (int64_t i = 0; i < weft_node_count(); ++i) {
    const weftnode_t* node = weft_node_at(i);
    pending += node->connection && node->state == WEFT_NODE_Pending && is_newcomer(node);
  }
  return pending;
}

// A newcomer being tried that has not written to this node: made from a
// datagram or another node's word alone, it may be anybody's invention.
weftnode_t* unproven_newcomer() {
  for (int64_t i = 0; i < weft_node_count(); ++i) {
    weftnode_t* node = weft_node_at(i);
    if (node->connection && node->state == WEFT_NODE_Pending && is_newcomer(node) && !node->has_written) return node;
  }
  return nullptr;
}

// A node that wrote to this one (at `writer`) is really there: where the
// places are taken, one that may not be makes way for it.
bool make_way_for(strview_t writer) {
  weftnode_t* unproven = unproven_newcomer();
  if (!unproven) return false;
  log_print(LOG_LEVEL_VERBOSE, LOG_CAT_NETWORK, "WEFT node %s, which never answered, makes way for node %.*s",
            unproven->header.name.text, (int)writer.length, writer.text);
  weft_node_disconnect(unproven);
  return true;
}

// Whether a dealer may be opened for `node` now.
bool may_open_dealer(const weftnode_t* node) {
  networkstate_t& n = g_net;
  int32_t dealers = 0;
  for (int64_t i = 0; i < weft_node_count(); ++i) dealers += weft_node_at(i)->connection != nullptr;
  int32_t pending = pending_newcomers();
  int32_t budget = network_connection_budget();
  bool crowded = is_newcomer(node) && pending >= NETWORK_PENDING_LIMIT;
  if ((dealers >= budget || crowded) && node->has_written && make_way_for(node->header.name)) return true;
  if (dealers >= budget) {
    if (!n.budget_warned)
      log_print(LOG_LEVEL_WARNING, LOG_CAT_NETWORK,
                "WEFT node %s not connected: this node holds %d connections, as many as its open-file limit allows",
                node->header.name.text, dealers);
    n.budget_warned = true;
    return false;
  }
  n.budget_warned = false;
  if (crowded) {
    log_print(LOG_LEVEL_VERBOSE, LOG_CAT_NETWORK, "WEFT node %s waits for a connection: %d nodes are being tried",
              node->header.name.text, pending);
    return false;
  }
  return true;
}

// Connects `node` to the port of `endpoint` when it is not connected there.
bool connect_back(weftnode_t* node, strview_t endpoint) {
  uint32_t port = weft_endpoint_port(endpoint, node->header.name);
  if (port == 0) return false;
  string_t built;
  string_init(&built);
  node_endpoint(&built, node->header.name, port);
  bool ok = (node->connection && strview_equal(node->endpoint, built)) || network_connect_node(node, built);
  string_free(&built);
  return ok;
}

// ---- the network key ------------------------------------------------------------

// Takes the weft options' network key when it changed; true then. Neither
// the key nor anything made of it is ever logged.
bool apply_key() {
  networkstate_t& n = g_net;
  strview_t text = weft_options()->network_key;
  if (strview_equal(text, n.key_text) && !n.key_unusable) return false;
  bool had = n.key.set || n.key_unusable;
  string_assign(&n.key_text, text);
  weftkey_t next;
  n.key_unusable = !weft_key_derive(text, &next);
  n.key = next;
  weft_key_clear(&next);
  if (n.key_unusable)
    log_print(LOG_LEVEL_ERROR, LOG_CAT_NETWORK, "Node network closed: the network key cannot be used (%s)",
              zmq_has("curve") ? "it could not be derived" : "this ZeroMQ has no CURVE security");
  else if (n.key.set)
    log_text(LOG_LEVEL_INFO, LOG_CAT_NETWORK, "Node network key set: only nodes holding the same key connect");
  else if (had)
    log_text(LOG_LEVEL_INFO, LOG_CAT_NETWORK, "Node network key removed: any node that reaches the port connects");
  return true;
}

void close_guards() {
  networkstate_t& n = g_net;
  inbound_close(n.inbound, n.router);
  if (n.zap) zmq_close(n.zap);
  n.inbound = nullptr;
  n.zap = nullptr;
}

// The router as a CURVE server of the rig's key pair, with the handler that
// admits only clients of that pair.
bool secure_router() {
  networkstate_t& n = g_net;
  int server = 1;
  const char domain[] = "weft";
  bool ok = zmq_setsockopt(n.router, ZMQ_CURVE_SERVER, &server, sizeof server) == 0 &&
            zmq_setsockopt(n.router, ZMQ_CURVE_SECRETKEY, n.key.curve_secret, WEFT_KEY_BYTES) == 0 &&
            zmq_setsockopt(n.router, ZMQ_ZAP_DOMAIN, domain, sizeof domain - 1) == 0;
  n.zap = ok ? zmq_socket(n.context, ZMQ_REP) : nullptr;
  ok = n.zap && network_bind(n.zap, kZapEndpoint);
  if (ok) network_set_linger(n.zap, LOG_CAT_NETWORK);
  if (!ok) {
    log_print(LOG_LEVEL_ERROR, LOG_CAT_NETWORK, "Failed to secure network router socket: %s - %s", n.endpoint.text,
              error_text(errno));
    close_guards();
  }
  return ok;
}

// Counts a refused connection, however often a node without the key tries.
void refused(bool keyless) {
  networkstate_t& n = g_net;
  uint64_t times = 0;
  if (!log_repeat_due(&n.lines.refusals[keyless ? 0 : 1], &times)) return;
  log_print(LOG_LEVEL_WARNING, LOG_CAT_NETWORK, "WEFT connection refused on %s: %s (%llu refused)",
            n.endpoint.text, keyless ? "the node has no network key" : "the node holds another network key",
            (unsigned long long)times);
}

// One frame of a request, kept whole when short (longer ones are no ZAP
// field this node reads).
struct zapfield_t {
  char bytes[256];
  size_t size = 0;
  bool is(const char* text) const { return size == std::strlen(text) && std::memcmp(bytes, text, size) == 0; }
};

// ZeroMQ asks whether each client that got through the CURVE handshake may
// connect: only one with the rig's public key, which only a node holding
// the network key can prove it owns.
void serve_zap() {
  networkstate_t& n = g_net;
  if (!n.zap) return;
  zmq_msg_t frame;
  zmq_msg_init(&frame);
  for (int served = 0; served < 256 && zmq_msg_recv(&frame, n.zap, ZMQ_DONTWAIT) >= 0; ++served) {
    // version, request id, domain, address, identity, mechanism, credentials
    zapfield_t fields[7];
    for (int i = 0;; ++i) {
      if (i < 7) {
        size_t size = zmq_msg_size(&frame);
        fields[i].size = size < sizeof fields[i].bytes ? size : sizeof fields[i].bytes - 1;
        std::memcpy(fields[i].bytes, zmq_msg_data(&frame), fields[i].size);
        fields[i].bytes[fields[i].size] = 0;
      }
      if (!zmq_msg_more(&frame) || zmq_msg_recv(&frame, n.zap, ZMQ_DONTWAIT) < 0) break;
    }
    bool admitted = fields[5].is("CURVE") && fields[6].size == WEFT_KEY_BYTES &&
                    std::memcmp(fields[6].bytes, n.key.curve_public, WEFT_KEY_BYTES) == 0;
    if (!admitted)
      log_print(LOG_LEVEL_WARNING, LOG_CAT_NETWORK, "WEFT connection from %s refused: it holds another network key",
                fields[3].bytes);
    const strview_t reply[6] = {strview_make("1.0"), {fields[1].bytes, fields[1].size},
                                strview_make(admitted ? "200" : "400"), strview_make(admitted ? "OK" : "Not this rig"),
                                strview_empty, strview_empty};
    for (int i = 0; i < 6; ++i) zmq_send(n.zap, reply[i].text, reply[i].length, i < 5 ? ZMQ_SNDMORE : 0);
  }
  zmq_msg_close(&frame);
}

// The router's refused handshakes: a node without the key, or with another
// (the handler logs a refused key with its address).
void note_refusals() {
  uint64_t keyless = 0, other = 0;
  inbound_take_refusals(g_net.inbound, &keyless, &other);
  for (; keyless > 0; --keyless) refused(true);
  for (; other > 0; --other) refused(false);
}

// The router's connections: as many as the nodes the descriptors allow,
// and a few for nodes that reconnect before their last connection ends.
bool guard_router() {
  networkstate_t& n = g_net;
  inboundlimits_t limits;
  limits.total = network_connection_budget() + (int32_t)NETWORK_INBOUND_SLACK;
  limits.per_source = NETWORK_INBOUND_PER_SOURCE;
  limits.unproven = NETWORK_INBOUND_UNPROVEN;
  limits.make_way = true;  // a real node gets in past any number of idle connections
  n.inbound = inbound_open(n.context, n.router, limits, "WEFT", LOG_CAT_NETWORK, n.key.set);
  // The nodes that wrote before the router was opened again are still real.
  for (int64_t i = 0; n.inbound && i < weft_node_count(); ++i)
    if (weft_node_at(i)->has_written) inbound_prove(n.inbound, weft_node_at(i)->header.name);
  return n.inbound != nullptr;
}

// Large frames are sent from blocks kept for the next ones. ZeroMQ lets go
// of a frame on its I/O thread once the frame is written, and a block taken
// afresh for each chunk of a photo transfer had every page faulted in again
// before the chunk could be copied in, which cost the holder more than
// reading the chunk from its file.
struct sendpool_t {
  std::mutex lock;
  void* blocks[NETWORK_SEND_BLOCKS] = {};  // free, each NETWORK_SEND_BLOCK_BYTES
  int32_t count = 0;
};

// Never destroyed: a frame may be let go on the I/O thread while the
// process ends.
sendpool_t& send_pool() {
  static sendpool_t* pool = new sendpool_t;
  return *pool;
}

void* block_take() {
  sendpool_t& pool = send_pool();
  {
    std::lock_guard<std::mutex> hold(pool.lock);
    if (pool.count > 0) return pool.blocks[--pool.count];
  }
  return heap_alloc(NETWORK_SEND_BLOCK_BYTES, 64, VEKT_HEAP_TAG);
}

// ZeroMQ's free function, on whichever thread lets the frame go.
void block_give_back(void* block, void*) {
  sendpool_t& pool = send_pool();
  {
    std::lock_guard<std::mutex> hold(pool.lock);
    if (pool.count < NETWORK_SEND_BLOCKS) {
      pool.blocks[pool.count++] = block;
      return;
    }
  }
  heap_free(block, VEKT_HEAP_TAG);
}

// Once no frame is in flight (the context has ended).
void send_pool_release() {
  sendpool_t& pool = send_pool();
  std::lock_guard<std::mutex> hold(pool.lock);
  while (pool.count > 0) heap_free(pool.blocks[--pool.count], VEKT_HEAP_TAG);
}

// A frame of `size` bytes to fill; false (logged) when none can be had.
bool frame_init(zmq_msg_t* frame, uint32_t size) {
  if (size >= NETWORK_SEND_POOLED_BYTES && size <= NETWORK_SEND_BLOCK_BYTES) {
    void* block = block_take();
    if (block && zmq_msg_init_data(frame, block, size, block_give_back, nullptr) == 0) return true;
    heap_free(block, VEKT_HEAP_TAG);
    log_print(LOG_LEVEL_WARNING, LOG_CAT_NETWORK, "Failed to allocate network message: %s", error_text(errno));
    return false;
  }
  if (zmq_msg_init_size(frame, size) != 0) {
    log_print(LOG_LEVEL_WARNING, LOG_CAT_NETWORK, "Failed to create network message: %s", error_text(errno));
    return false;
  }
  if (zmq_msg_size(frame) < size) {
    log_print(LOG_LEVEL_WARNING, LOG_CAT_NETWORK, "Failed to allocate network message: %s", error_text(errno));
    zmq_msg_close(frame);
    return false;
  }
  return true;
}

}  // namespace

const weftkey_t* network_key() { return &g_net.key; }

void network_open() {
  networkstate_t& n = g_net;
  n.state = 0;
  n.enabled = false;
  n.last_read_error = 0;
  n.router = nullptr;
  n.bound_port = 0;
  n.liveview_dropped = 0;
  n.lines = networklines_t{};
  timeout_stop(&n.rebind_timer);
  n.rebind_timer = timeout_t{};
  string_clear(&n.local_address);
  string_clear(&n.endpoint);
  if (n.context) return;
  n.context = zmq_ctx_new();
  if (!n.context) log_print(LOG_LEVEL_ERROR, LOG_CAT_NETWORK, "Failed to open network: %s", error_text(errno));
}

void network_close() {
  networkstate_t& n = g_net;
  network_close_router();
  if (n.context) zmq_ctx_term(n.context);
  n.context = nullptr;
  send_pool_release();
  n.enabled = false;
  string_free(&n.local_address);
  string_free(&n.endpoint);
  weft_key_clear(&n.key);
  if (n.key_text.buffer.allocation) std::memset(n.key_text.buffer.allocation, 0, n.key_text.buffer.capacity);
  string_free(&n.key_text);
  n.key_unusable = false;
}

void network_handle_options(bool enable, int32_t port) {
  networkstate_t& n = g_net;
  if (apply_key() && n.state == 1) network_close_router();  // bound again below, with the new key
  if (enable != n.enabled) {
    n.enabled = enable;
    if (!enable) {
      network_close_router();
      return;
    }
  }
  if (!n.enabled || n.key_unusable) return;
  if (n.state == 1 && port >= 0 && (uint32_t)port == n.bound_port) return;
  if (n.rebind_timer.start && !timeout_expired(&n.rebind_timer)) return;
  if (port < 1 || port > 65535) {
    log_print(LOG_LEVEL_ERROR, LOG_CAT_NETWORK, "Network port out of range: %d", port);
    return;
  }
  // Chosen aside: a router that stays bound keeps the address it has.
  string_t chosen;
  string_init(&chosen);
  bool found = network_choose_local_address(&chosen);
  if (found) string_assign(&n.local_address, chosen);
  string_free(&chosen);
  if (!found) return;
  n.bound_port = (uint32_t)port;
  string_format(&n.endpoint, "tcp://%s:%d", n.local_address.text, port);
  network_open_router();
  timeout_start(&n.rebind_timer, 10, TIMEUNIT_SECONDS);
}

bool network_choose_local_address(string_t* address) {
  networkstate_t& n = g_net;
  string_clear(address);
  stringlist_t list;
  stringlist_init(&list);
  bool listed = n.provider ? n.provider(n.provider_user, &list) : platform_addresses(nullptr, &list);
  bool fallback = false;
  for (uint64_t i = 0; listed && i < list.items.count; ++i) {
    strview_t candidate = list.items.data[i];
    log_print(LOG_LEVEL_VERBOSE, LOG_CAT_NETWORK, "Checking host address: %.*s", (int)candidate.length,
              candidate.text);
    if (!weft_address_is_ipv4(candidate) || strview_equal(candidate, strview_make("127.0.0.1"))) continue;
    if (!is_link_local(candidate)) {
      string_assign(address, candidate);
      fallback = false;
      break;
    }
    if (address->length == 0) {
      string_assign(address, candidate);
      fallback = true;
    }
  }
  stringlist_free(&list);
  if (fallback)
    log_print(LOG_LEVEL_WARNING, LOG_CAT_NETWORK,
              "Local IP address indicates possible problem with network connectivity: %s", address->text);
  return address->length > 0;
}

void network_set_address_provider(network_addresses_fn fn, void* user) {
  g_net.provider = fn;
  g_net.provider_user = user;
}

void network_open_router() {
  networkstate_t& n = g_net;
  if (!n.context) return;
  close_guards();
  if (n.router) zmq_close(n.router);
  n.router = zmq_socket(n.context, ZMQ_ROUTER);
  if (!n.router) {
    log_print(LOG_LEVEL_ERROR, LOG_CAT_NETWORK, "Failed to open network router socket: %s - %s", n.endpoint.text,
              error_text(errno));
    n.state = 0;
    return;
  }
  network_set_listener_options(n.router, LOG_CAT_NETWORK);
  if ((n.key.set && !secure_router()) || !guard_router()) {
    close_guards();
    zmq_close(n.router);
    n.router = nullptr;
    n.state = 0;
    return;
  }
  if (!network_bind(n.router, n.endpoint.text)) {
    log_print(LOG_LEVEL_ERROR, LOG_CAT_NETWORK, "Failed to bind network router socket: %s - %s", n.endpoint.text,
              error_text(errno));
    close_guards();
    zmq_close(n.router);
    n.router = nullptr;
    n.state = 0;
    return;
  }
  n.state = 1;
  n.last_read_error = 0;
  weft_set_local_address(n.local_address, n.endpoint);
  log_print(LOG_LEVEL_INFO, LOG_CAT_NETWORK, "Waiting for WEFT client connection on: %s", n.endpoint.text);
}

void network_close_router() {
  networkstate_t& n = g_net;
  // Only nodes reached over the network: the external API's node has no
  // dealer and keeps publishing while the network is off.
  for (int64_t i = 0; i < weft_node_count(); ++i) {
    weftnode_t* node = weft_node_at(i);
    if (node->has_connection) weft_node_disconnect(node);
  }
  close_guards();
  if (n.router) {
    zmq_close(n.router);
    n.router = nullptr;
    log_text(LOG_LEVEL_INFO, LOG_CAT_NETWORK, "Closed endpoint for WEFT client connections");
    weft_set_local_address(strview_empty, strview_make("local"));
  }
  n.state = 0;
  n.bound_port = 0;
  string_clear(&n.local_address);
  string_clear(&n.endpoint);
  timeout_stop(&n.rebind_timer);
  n.rebind_timer = timeout_t{};
}

bool network_connect_node(weftnode_t* node, strview_t endpoint) {
  networkstate_t& n = g_net;
  // A Removed node is connected again only once the user adds it again.
  if (!node || weft_node_is_local(node) || node->state == WEFT_NODE_Removed) return false;
  strview_t key = node->header.name;
  if (n.local_address.length && strview_equal(key, n.local_address)) {
    log_print(LOG_LEVEL_WARNING, LOG_CAT_NETWORK, "WEFT node clashes with local address: %s", key.text);
    weft_node_set_removed(node);
    return false;
  }
  uint32_t port = weft_endpoint_port(endpoint, key);
  if (!weft_address_is_ipv4(key) || port == 0) {
    log_print(LOG_LEVEL_WARNING, LOG_CAT_NETWORK, "WEFT node %s not connected: %s is not its endpoint",
              camera_escaped_t(key).text(), camera_escaped_t(endpoint).text());
    return false;
  }
  string_t built;
  string_init(&built);
  node_endpoint(&built, key, port);
  bool connected = false;
  if (node->connection) {
    if (strview_equal(node->endpoint, built)) {
      string_free(&built);
      return false;
    }
    log_print(LOG_LEVEL_INFO, LOG_CAT_NETWORK, "Removing stale WEFT node endpoint: %s", node->endpoint.text);
    weft_node_disconnect(node);
  }
  if (!may_open_dealer(node)) {
    string_free(&built);
    return false;
  }
  void* dealer = n.context ? zmq_socket(n.context, ZMQ_DEALER) : nullptr;
  if (!dealer) {
    log_print(LOG_LEVEL_ERROR, LOG_CAT_NETWORK, "Failed to open network dealer socket: %s - %s", built.text,
              error_text(errno));
  } else {
    network_set_linger(dealer, LOG_CAT_NETWORK);
    set_int_option(dealer, ZMQ_SNDHWM, n.send_hwm);
    if (n.key.set) {
      // A client of the rig's one key pair: the server must hold it too.
      zmq_setsockopt(dealer, ZMQ_CURVE_SERVERKEY, n.key.curve_public, WEFT_KEY_BYTES);
      zmq_setsockopt(dealer, ZMQ_CURVE_PUBLICKEY, n.key.curve_public, WEFT_KEY_BYTES);
      zmq_setsockopt(dealer, ZMQ_CURVE_SECRETKEY, n.key.curve_secret, WEFT_KEY_BYTES);
    }
    // From the local address: the peer identifies this node by it.
    string_t address;
    string_init(&address);
    if (n.local_address.length)
      string_format(&address, "tcp://%s:0;%s:%u", n.local_address.text, key.text, port);
    else
      string_assign(&address, built);
    if (zmq_connect(dealer, address.text) != 0) {
      log_print(LOG_LEVEL_ERROR, LOG_CAT_NETWORK, "Failed to connect network dealer socket: %s - %s", built.text,
                error_text(errno));
      zmq_close(dealer);
    } else {
      if (node->verbose) log_print(LOG_LEVEL_INFO, LOG_CAT_NETWORK, "Added new WEFT node endpoint: %s", built.text);
      weft_node_connect(node, network_send, network_disconnect_node, dealer, built);
      connected = true;
    }
    string_free(&address);
  }
  string_free(&built);
  return connected;
}

void network_send(weftnode_t* node, msg_t* message) {
  if (!node || !node->connection || !message) return;
  uint32_t size = msg_header(message).num_bytes;
  if (size > WEFT_MESSAGE_MAX_BYTES) {
    // The node would drop the connection for it, and everything queued with it.
    log_repeated(&g_net.lines.too_long, LOG_LEVEL_WARNING, LOG_CAT_NETWORK,
                 "%s for WEFT node %s not sent: %u bytes are more than a node accepts (%u)",
                 msgfield_name(msg_header(message).id).text, node->endpoint.text, size, WEFT_MESSAGE_MAX_BYTES);
    return;
  }
  zmq_msg_t frame;
  if (!frame_init(&frame, size)) return;
  std::memcpy(zmq_msg_data(&frame), message, size);
  if (zmq_msg_send(&frame, node->connection, ZMQ_DONTWAIT) < 0) {
    int error = errno;
    zmq_msg_close(&frame);
    if (error == EAGAIN && is_liveview(message)) {
      // The newest frame follows next tick; an old one is worth nothing.
      if (g_net.liveview_dropped++ == 0 || log_enabled(LOG_LEVEL_VERBOSE, LOG_CAT_NETWORK))
        log_print(LOG_LEVEL_VERBOSE, LOG_CAT_NETWORK, "Dropped liveview frame for WEFT node that does not keep up: %s",
                  node->endpoint.text);
      return;
    }
    log_print(LOG_LEVEL_WARNING, LOG_CAT_NETWORK, "Failed to send network message to: %s - %s", node->endpoint.text,
              error_text(error));
    if (error == EAGAIN) {
      // Nothing but liveview may be lost: the reconnection synchronises it.
      log_print(LOG_LEVEL_WARNING, LOG_CAT_NETWORK, "Disconnecting WEFT node that does not keep up: %s",
                node->endpoint.text);
      weft_node_disconnect(node);
    }
    return;
  }
  int64_t bytes = (int64_t)node->bytes_out + size;
  node->bytes_out = bytes > INT32_MAX ? INT32_MAX : (int32_t)bytes;
  if (!(msg_header(message).flags & MSG_FLAG_QUIET) && log_begin(LOG_LEVEL_TRACE, LOG_CAT_NETWORK)) {
    log_format("Sent network message to: %s\n", node->endpoint.text);
    msg_print(message);
    log_end();
  }
}

void network_disconnect_node(weftnode_t* node) {
  if (!node || !node->connection) return;
  if (node->verbose) log_print(LOG_LEVEL_INFO, LOG_CAT_NETWORK, "Disconnecting WEFT node: %s", node->endpoint.text);
  zmq_close(node->connection);
  node->connection = nullptr;
}

void network_receive() {
  networkstate_t& n = g_net;
  zmq_msg_t frame;
  if (!n.router || zmq_msg_init(&frame) != 0) return;
  int32_t frames = 0;
  uint64_t bytes = 0;
  int32_t part = 0;  // of the multipart message being read: 0 the peer's identity, 1 its data
  int error = 0;
  // A handler may close the router; then the drain ends. The budget ends a
  // drain only between messages: the rest of one is never left for the next
  // tick, which would take its data frame for an identity.
  while (n.router && (part != 0 || (frames < n.frame_budget && bytes < n.byte_budget))) {
    int received = zmq_msg_recv(&frame, n.router, ZMQ_DONTWAIT);
    if (received < 0) {
      error = errno;
      break;
    }
    ++frames;
    bytes += (uint64_t)received;
    bool more = zmq_msg_more(&frame) != 0;
    bool data = part == 1 && !more;
    part = more ? part + 1 : 0;
    if (!data || received < (int)sizeof(msg_t)) continue;
    const msg_t* message = static_cast<const msg_t*>(zmq_msg_data(&frame));
    msg_t header = msg_header(message);
    if (header.marker != VEKT_MSG_MARKER || header.num_bytes > (uint32_t)received) continue;
    const char* peer = zmq_msg_gets(&frame, "Peer-Address");
    network_dispatch_received(message, (uint64_t)received, strview_make(peer));
  }
  if (error == 0 || error == EBADF || error == EAGAIN) {
    n.last_read_error = error;
  } else {
    if (error != n.last_read_error)
      log_print(LOG_LEVEL_WARNING, LOG_CAT_NETWORK, "Network read error: %s", error_text(error));
    n.last_read_error = error;
  }
  zmq_msg_close(&frame);
}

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

int network_receive_fd() { return network_socket_fd(g_net.router); }
bool network_readable() { return network_socket_readable(g_net.router); }

void network_dispatch_received(const msg_t* message, uint64_t size, strview_t peer) {
  if (!message || size < sizeof(msg_t)) return;
  if (!weft_address_is_ipv4(peer)) {
    log_repeated(&g_net.lines.unidentified, LOG_LEVEL_WARNING, LOG_CAT_NETWORK,
                 "Network message from an unidentified peer dropped: %s", camera_escaped_t(peer).text());
    return;
  }
  if (weft_node_key_is_local(peer)) {
    log_repeated(&g_net.lines.own_address, LOG_LEVEL_WARNING, LOG_CAT_NETWORK,
                 "Network message from this node's own address dropped: %.*s", (int)peer.length, peer.text);
    return;
  }
  weftnode_t* node = find_node(peer);
  // The user removed it: it stays removed, whatever it sends, until the
  // user adds it again.
  if (node && node->state == WEFT_NODE_Removed) {
    log_print(LOG_LEVEL_VERBOSE, LOG_CAT_NETWORK, "Network message from removed node %s dropped", node->header.name.text);
    return;
  }
  const uint8_t* start = reinterpret_cast<const uint8_t*>(message);
  if (!msg_validate_container(message, start, start + msg_header(message).num_bytes)) {
    if (node) corrupt(node, peer);
    return;
  }
  strview_t address, endpoint;
  if (!weft_field_string(message, msgfield_t::NetworkAddress, &address) ||
      !weft_field_string(message, msgfield_t::NetworkEndpoint, &endpoint))
    return;
  if (!(msg_header(message).flags & MSG_FLAG_QUIET) && log_begin(LOG_LEVEL_TRACE, LOG_CAT_NETWORK)) {
    log_write("Received network message:\n");
    msg_print(message);
    log_end();
  }
  if (node) {
    if (!weft_msg_sender_agrees(node, message)) {
      corrupt(node, peer);
      return;
    }
  } else {
    if (!names_peer(message, peer)) return;
    // With the table full of nodes being tried, one of those that never
    // wrote gives its record up once its try ends.
    if (weft_node_count() >= weft_layer()->remote_node_limit) make_way_for(peer);
    if (!(node = find_or_create_node(peer))) return;
  }
  if (!node->has_written) inbound_prove(g_net.inbound, peer);
  node->has_written = true;
  // A node that writes to this one is connected back at once.
  if (!connect_back(node, endpoint)) return;
  // The node record outlives anything the message does to it, its removal
  // and disconnection included.
  if (!weft_node_receive(node, message)) corrupt(node, peer);
}

void network_update() {
  networkstate_t& n = g_net;
  if (n.state != 1) return;
  serve_zap();
  note_refusals();
  network_receive();
  string_t endpoint;
  string_init(&endpoint);
  auto reconnect = [&](weftnode_t* node) {
    if (!may_open_dealer(node)) return false;  // it stays due: tried again when a place is free
    // Rebuilt from the key: a stored endpoint only lends its port.
    uint32_t port = weft_endpoint_port(node->endpoint, node->header.name);
    node_endpoint(&endpoint, node->header.name, port ? port : n.bound_port);
    if (node->verbose) log_print(LOG_LEVEL_INFO, LOG_CAT_NETWORK, "Reconnecting node: %s", endpoint.text);
    return network_connect_node(node, endpoint);
  };
  for (int64_t i = 0; i < weft_node_count(); ++i) {
    weftnode_t* node = weft_node_at(i);
    if (weft_node_reconnect_due(node)) {
      if (!is_newcomer(node)) reconnect(node);
    } else if (weft_node_is_unresponsive(node)) {
      if (node->verbose)
        log_print(LOG_LEVEL_WARNING, LOG_CAT_NETWORK, "Disconnecting unresponsive node: %s", node->endpoint.text);
      weft_node_disconnect(node);
    }
  }
  // Nodes that never answered take the places the pending limit leaves,
  // those tried least first: a node just heard of is not kept waiting
  // behind ones that keep failing.
  vector_t<weftnode_t*> due;
  for (int64_t i = 0; i < weft_node_count(); ++i) {
    weftnode_t* node = weft_node_at(i);
    if (is_newcomer(node) && weft_node_reconnect_due(node) && vector_push_ptr_tagged(&due, node, VEKT_HEAP_TAG)) {
      for (uint64_t at = due.count - 1; at > 0 && due.data[at - 1]->failed_attempts > node->failed_attempts; --at)
        std::swap(due.data[at - 1], due.data[at]);
    }
  }
  for (uint64_t i = 0; i < due.count && pending_newcomers() < NETWORK_PENDING_LIMIT; ++i) reconnect(due.data[i]);
  vector_free(&due);
  string_free(&endpoint);
}

void network_raise_descriptor_limit() {
  struct rlimit limit;
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) {
    log_print(LOG_LEVEL_WARNING, LOG_CAT_NETWORK, "Open file limit unknown: %s", std::strerror(errno));
    return;
  }
  rlim_t before = limit.rlim_cur;
  if (limit.rlim_max == RLIM_INFINITY || limit.rlim_max > limit.rlim_cur) {
    // An unlimited hard limit is met with a large finite one.
    limit.rlim_cur = limit.rlim_max == RLIM_INFINITY ? (rlim_t)1 << 20 : limit.rlim_max;
    if (limit.rlim_cur > before && ::setrlimit(RLIMIT_NOFILE, &limit) != 0) {
      log_print(LOG_LEVEL_WARNING, LOG_CAT_NETWORK, "Open file limit not raised from %llu: %s",
                (unsigned long long)before, std::strerror(errno));
      return;
    }
  }
  ::getrlimit(RLIMIT_NOFILE, &limit);
  log_print(LOG_LEVEL_INFO, LOG_CAT_NETWORK, "Open file limit: %llu (was %llu); at most %d node connections",
            (unsigned long long)limit.rlim_cur, (unsigned long long)before, network_connection_budget());
}

int32_t network_connection_budget() {
  struct rlimit limit;
  uint64_t most = (uint64_t)weft_layer()->remote_node_limit;
  uint64_t files = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY ? (uint64_t)limit.rlim_cur
                                                                                             : UINT64_MAX;
  // Besides the reserve: the router's connections past one per node, and
  // the external API's.
  uint64_t kept = NETWORK_DESCRIPTOR_RESERVE + NETWORK_INBOUND_SLACK + 2 * (uint64_t)API_CONNECTION_LIMIT;
  uint64_t budget = files > kept ? (files - kept) / NETWORK_DESCRIPTORS_PER_NODE : 1;
  if (budget > most) budget = most;
  if (budget < 1) budget = 1;
  return (int32_t)budget;
}

void network_add_manual_node(strview_t address) {
  networkstate_t& n = g_net;
  if (n.local_address.length && strview_equal(address, n.local_address)) {
    log_print(LOG_LEVEL_WARNING, LOG_CAT_NETWORK, "Manually added WEFT node clashes with local address: %s",
              camera_escaped_t(address).text());
    return;
  }
  if (!weft_address_is_ipv4(address)) {
    log_print(LOG_LEVEL_WARNING, LOG_CAT_NETWORK, "Manually added WEFT node is not an IPv4 address: %s",
              camera_escaped_t(address).text());
    return;
  }
  weftnode_t* node = find_or_create_node(address);
  if (!node) return;
  weft_node_set_manual(node);
  if (node->state == WEFT_NODE_Removed) weft_node_reconnect(node);
  log_print(LOG_LEVEL_INFO, LOG_CAT_NETWORK, "Manually added WEFT node: %s", node->header.name.text);
}

msg_t* network_build_discovery_msg(msgbuilder_t* builder) {
  networkstate_t& n = g_net;
  if (!builder || !msg_begin(builder, msgfield_t::NetworkDiscoveryMsg)) return nullptr;
  int64_t now = time_wall_us();
  msg_add_uint64(builder, msgfield_t::NetworkTimestamp, now > 0 ? (uint64_t)now : 0);
  msg_add_string(builder, msgfield_t::NetworkAddress, n.local_address);
  msg_add_string(builder, msgfield_t::NetworkEndpoint, n.endpoint);
  msg_add_string(builder, msgfield_t::NetworkVersion, weft_version_text());
  msg_t* message = msg_end(builder);
  if (!message) return nullptr;
  message->type = msg_type_t::Event;
  message->flags = MSG_FLAG_QUIET;
  return message;
}

void network_handle_discovery(const msg_t* message, strview_t source) {
  if (g_net.state != 1 || !message || msg_header(message).id != msgfield_t::NetworkDiscoveryMsg) return;
  strview_t address, endpoint;
  if (!weft_field_string(message, msgfield_t::NetworkAddress, &address) ||
      !weft_field_string(message, msgfield_t::NetworkEndpoint, &endpoint))
    return;
  if (weft_node_key_is_local(address)) return;  // this node's own datagram
  // The master is where the datagram came from; one that speaks for another
  // address could point this node anywhere.
  uint32_t port = weft_endpoint_port(endpoint, address);
  if (!weft_address_is_ipv4(source) || !strview_equal(address, source) || port == 0) {
    log_repeated(&g_net.lines.foreign_datagrams, LOG_LEVEL_WARNING, LOG_CAT_NETWORK,
                 "Discovery message from %s ignored: it names %s at %s", camera_escaped_t(source).text(),
                 camera_escaped_t(address).text(), camera_escaped_t(endpoint).text());
    return;
  }
  weftnode_t* node = find_or_create_node(address);
  if (!node || node->state == WEFT_NODE_Removed) return;
  string_t built;
  string_init(&built);
  node_endpoint(&built, node->header.name, port);
  if (!(node->connection && strview_equal(node->endpoint, built))) {
    strview_t version = strview_make("unknown");
    weft_field_string(message, msgfield_t::NetworkVersion, &version);
    camera_escaped_t shown(version, WEFT_TEXT_MAX_BYTES);
    log_repeated(&g_net.lines.discovered, LOG_LEVEL_INFO, LOG_CAT_NETWORK,
                 "Discovered Tethra WEFT node at: %s (version %s)", built.text, shown.text());
    if (!strview_equal(version, weft_version_text()))
      log_repeated(&g_net.lines.mismatched, LOG_LEVEL_ERROR, LOG_CAT_NETWORK,
                   "WEFT node version mismatch for: %s - %s (expected %s)", built.text, shown.text(),
                   weft_version_text().text);
    network_connect_node(node, built);
  }
  string_free(&built);
}

uint64_t network_sign_discovery(const msg_t* message, uint8_t trailer[WEFT_KEY_TRAILER_BYTES]) {
  const weftkey_t& key = g_net.key;
  if (!key.set || !message) return 0;
  weft_key_sign(&key, message, msg_header(message).num_bytes, trailer);
  return WEFT_KEY_TRAILER_BYTES;
}

bool network_discovery_verified(const msg_t* message, const void* tail, uint64_t tail_size, strview_t source) {
  networkstate_t& n = g_net;
  if (n.key_unusable) return false;
  if (!n.key.set) return true;
  if (message && weft_key_verify(&n.key, message, msg_header(message).num_bytes, tail, tail_size)) return true;
  log_repeated(&n.lines.keyless_datagrams, LOG_LEVEL_WARNING, LOG_CAT_NETWORK,
               "Discovery message from %s ignored: it does not carry this network's key",
               camera_escaped_t(source).text());
  return false;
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

int32_t network_state() { return g_net.state; }
strview_t network_local_address() { return g_net.local_address; }
strview_t network_endpoint() { return g_net.endpoint; }
uint32_t network_port() { return g_net.bound_port; }
void* network_context() { return g_net.context; }
uint64_t network_liveview_dropped() { return g_net.liveview_dropped; }

void network_node_counts(int32_t* connected, int32_t* known) {
  int32_t up = 0, all = 0;
  for (int64_t i = 0; i < weft_node_count(); ++i) {
    const weftnode_t* node = weft_node_at(i);
    if (!node->has_connection || node->is_local || node->is_internal || node->state == WEFT_NODE_Removed) continue;
    ++all;
    up += node->state == WEFT_NODE_Pending || node->state == WEFT_NODE_Ready;
  }
  if (connected) *connected = up;
  if (known) *known = all;
}

void network_set_send_hwm(int32_t messages) { g_net.send_hwm = messages > 0 ? messages : NETWORK_SEND_HWM; }

void network_set_receive_budget(int32_t frames, uint64_t bytes) {
  g_net.frame_budget = frames > 0 ? frames : NETWORK_RECEIVE_FRAMES_PER_TICK;
  g_net.byte_budget = bytes > 0 ? bytes : NETWORK_RECEIVE_BYTES_PER_TICK;
}

}  // namespace vekt
