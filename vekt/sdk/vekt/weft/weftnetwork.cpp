// The node network over its life: the ZeroMQ context, the router bound as
// the options ask, the round of each tick.

#include "vekt/weft/weftnetwork.h"

#include <zmq.h>

#include <cstring>
#include <utility>

#include "vekt/core/heap.h"
#include "vekt/core/log.h"
#include "vekt/core/string.h"
#include "vekt/core/time.h"
#include "vekt/weft/inline/network_core.h"
#include "vekt/weft/weft.h"
#include "vekt/weft/weftnames.h"

namespace vekt {

namespace {

using detail::apply_key;
using detail::close_guards;
using detail::error_text;
using detail::g_net;
using detail::guard_router;
using detail::is_newcomer;
using detail::may_open_dealer;
using detail::networkstate_t;
using detail::node_endpoint;
using detail::note_refusals;
using detail::pending_newcomers;
using detail::secure_router;
using detail::send_pool_release;
using detail::serve_zap;

}  // namespace

namespace detail {

networkstate_t g_net;

// Must run while the router is still open, because inbound_close is handed the router too. The
// pointers are cleared so that nothing uses them after the close.
void close_guards() {
  networkstate_t& n = g_net;
  inbound_close(n.inbound, n.router);
  if (n.zap) zmq_close(n.zap);
  n.inbound = nullptr;
  n.zap = nullptr;
}

}  // namespace detail

// Resets the bookkeeping and makes the context if there is none yet; the router is bound later by
// network_handle_options. No router may be open at this point, since its pointer is dropped
// without being closed.
void network_open() {
  networkstate_t& n = g_net;
  n.state = 0;
  n.enabled = false;
  n.last_read_error = 0;
  n.router = nullptr;
  n.bound_port = 0;
  n.liveview_dropped = 0;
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
  // The sockets have to go first: zmq_ctx_term blocks until every socket of the context is closed.
  network_close_router();
  if (n.context) zmq_ctx_term(n.context);
  n.context = nullptr;
  send_pool_release();
  n.enabled = false;
  string_free(&n.local_address);
  string_free(&n.endpoint);
  weft_key_clear(&n.key);
  // The whole capacity is zeroed, not just the current length, because the rest of the buffer may
  // still hold part of a longer key.
  if (n.key_text.buffer.allocation) std::memset(n.key_text.buffer.allocation, 0, n.key_text.buffer.capacity);
  string_free(&n.key_text);
  n.key_unusable = false;
}

// Brings the router in line with the options and can be called again and again: when nothing has
// changed and the port is bound, it returns early. Turning the network off closes the router at
// once.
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
  // Spaces the bind attempts ten seconds apart, so a port in use is not retried on every call.
  // Closing the router stops this timer, which lets a changed key or a fresh enable bind without
  // waiting.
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
  // The timer is not started on this path, so the next call looks for an address again.
  if (!found) return;
  // Set before the bind is known to work. After a failure the state is not 1, so the early return
  // for an unchanged port does not apply and a later call tries again.
  n.bound_port = (uint32_t)port;
  string_format(&n.endpoint, "tcp://%s:%d", n.local_address.text, port);
  network_open_router();
  timeout_start(&n.rebind_timer, 10, TIMEUNIT_SECONDS);
}

// Replaces any open router with a new one on n.endpoint, which must be filled in beforehand. Each
// failure closes what was opened and leaves state 0, so state 1 means a bound router with its
// guards in place.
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
  // Done before the bind, because ZeroMQ applies such socket options to later binds only and peers
  // may connect as soon as the port is open.
  if ((n.key.set && !secure_router()) || !guard_router()) {
    close_guards();
    zmq_close(n.router);
    n.router = nullptr;
    n.state = 0;
    return;
  }
  if (!network_bind(n.router, n.endpoint.text)) {
    // Logged before the sockets are closed, since closing them may overwrite errno.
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
  // Announced after the bind succeeded, so outgoing messages do not name an endpoint that nobody
  // listens on.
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
    // With no router there is no network address to give; weft_msg_sender_agrees then skips its
    // test for messages claiming to be this node.
    weft_set_local_address(strview_empty, strview_make("local"));
  }
  n.state = 0;
  n.bound_port = 0;
  string_clear(&n.local_address);
  string_clear(&n.endpoint);
  // Clearing the timer lets network_handle_options bind again at once.
  timeout_stop(&n.rebind_timer);
  n.rebind_timer = timeout_t{};
}

// One tick: answer handshakes, read messages, then look after the connections. Reading comes
// before the node checks, so a node whose message has just arrived is judged with that message
// already taken in.
void network_update() {
  networkstate_t& n = g_net;
  if (n.state != 1) return;
  // A connecting peer waits for its ZAP reply before its handshake can finish, so the requests
  // have to be served on every tick.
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
    if (node->verbose) log_print(LOG_LEVEL_INFO | LOG_OUTSIDE, LOG_CAT_NETWORK, "Reconnecting node: %s", endpoint.text);
    return network_connect_node(node, endpoint);
  };
  for (int64_t i = 0; i < weft_node_count(); ++i) {
    weftnode_t* node = weft_node_at(i);
    if (weft_node_reconnect_due(node)) {
      // Newcomers are passed over here and handled below, so nodes that are not newcomers get
      // their turn first.
      if (!is_newcomer(node)) reconnect(node);
    } else if (weft_node_is_unresponsive(node)) {
      if (node->verbose)
        log_print(LOG_LEVEL_WARNING | LOG_OUTSIDE, LOG_CAT_NETWORK, "Disconnecting unresponsive node: %s",
                  node->endpoint.text);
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
      // Insertion sort by failed attempts: with 0 and 3 in the list, a node with 2 moves ahead of
      // the 3 and stops behind the 0. Equal counts keep the order of the node table.
      for (uint64_t at = due.count - 1; at > 0 && due.data[at - 1]->failed_attempts > node->failed_attempts; --at)
        std::swap(due.data[at - 1], due.data[at]);
    }
  }
  // The pending count is taken afresh each time round, because every reconnect may use up one of
  // the places.
  for (uint64_t i = 0; i < due.count && pending_newcomers() < NETWORK_PENDING_LIMIT; ++i) reconnect(due.data[i]);
  vector_free(&due);
  string_free(&endpoint);
}

int32_t network_state() { return g_net.state; }
strview_t network_local_address() { return g_net.local_address; }
strview_t network_endpoint() { return g_net.endpoint; }
uint32_t network_port() { return g_net.bound_port; }
void* network_context() { return g_net.context; }
uint64_t network_liveview_dropped() { return g_net.liveview_dropped; }

// Counts nodes reached over the network, leaving out the local, internal and removed ones. Either
// pointer may be null when that number is not wanted.
void network_node_counts(int32_t* connected, int32_t* known) {
  int32_t up = 0, all = 0;
  for (int64_t i = 0; i < weft_node_count(); ++i) {
    const weftnode_t* node = weft_node_at(i);
    if (!node->has_connection || node->is_local || node->is_internal || node->state == WEFT_NODE_Removed) continue;
    ++all;
    // Pending counts as connected too; the comparison adds 1 or 0.
    up += node->state == WEFT_NODE_Pending || node->state == WEFT_NODE_Ready;
  }
  if (connected) *connected = up;
  if (known) *known = all;
}

// Zero or a negative number brings back the default instead of being stored.
void network_set_send_hwm(int32_t messages) { g_net.send_hwm = messages > 0 ? messages : NETWORK_SEND_HWM; }

void network_set_receive_budget(int32_t frames, uint64_t bytes) {
  // Each limit falls back to its default on its own, so passing 0 for one leaves the other as
  // given.
  g_net.frame_budget = frames > 0 ? frames : NETWORK_RECEIVE_FRAMES_PER_TICK;
  g_net.byte_budget = bytes > 0 ? bytes : NETWORK_RECEIVE_BYTES_PER_TICK;
}

}  // namespace vekt
