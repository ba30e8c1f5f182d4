// What the router receives: drained within its budget, each frame known by
// its connection before the weft layer takes it.

#include "vekt/weft/weftnetwork.h"

#include <zmq.h>

#include <cerrno>

#include "vekt/camera/cameratext.h"
#include "vekt/core/log.h"
#include "vekt/core/string.h"
#include "vekt/core/stringid.h"
#include "vekt/weft/inline/network_core.h"
#include "vekt/weft/weft.h"
#include "vekt/weft/weftfields.h"
#include "vekt/weft/weftmsg.h"
#include "vekt/weft/weftnames.h"

namespace vekt {

namespace {

using detail::error_text;
using detail::find_or_create_node;
using detail::g_net;
using detail::make_way_for;
using detail::networkstate_t;
using detail::node_endpoint;

// Named by the connection the data came on (the record found by its peer
// address), never by what the data says: a spoofer's fields would blame
// the node they name.
void corrupt(weftnode_t* node, strview_t peer) {
  strview_t named = node->endpoint.length ? strview_t(node->endpoint) : peer;
  log_print(LOG_LEVEL_ERROR | LOG_OUTSIDE, LOG_CAT_NETWORK, "Corrupt data detected from node: %.*s", (int)named.length,
            named.text);
  weft_node_disconnect(node);
}

// A peer no record names yet gets one only for sender fields that are its
// own: its address, and an endpoint at that address.
bool names_peer(const msg_t* message, strview_t peer) {
  strview_t address, endpoint;
  weft_field_string(message, msgfield_t::NetworkAddress, &address);
  weft_field_string(message, msgfield_t::NetworkEndpoint, &endpoint);
  if (strview_equal(address, peer) && weft_endpoint_port(endpoint, peer) != 0) return true;
  log_print(LOG_LEVEL_WARNING | LOG_OUTSIDE, LOG_CAT_NETWORK, "%s from %s dropped: its sender fields name %s at %s",
            msgfield_name(msg_header(message).id).text, camera_escaped_t(peer).text(), camera_escaped_t(address).text(),
            camera_escaped_t(endpoint).text());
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

}  // namespace

namespace detail {

weftnode_t* find_or_create_node(strview_t key) { return node_by(key, weft_node_find_or_create_remote); }

}  // namespace detail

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

int network_receive_fd() { return network_socket_fd(g_net.router); }
bool network_readable() { return network_socket_readable(g_net.router); }

void network_dispatch_received(const msg_t* message, uint64_t size, strview_t peer) {
  if (!message || size < sizeof(msg_t)) return;
  log_outside_scope_t outside;  // whatever it makes this node say, a peer can make it say again
  if (!weft_address_is_ipv4(peer)) {
    log_print(LOG_LEVEL_WARNING | LOG_OUTSIDE, LOG_CAT_NETWORK, "Network message from an unidentified peer dropped: %s",
              camera_escaped_t(peer).text());
    return;
  }
  if (weft_node_key_is_local(peer)) {
    log_print(LOG_LEVEL_WARNING | LOG_OUTSIDE, LOG_CAT_NETWORK,
              "Network message from this node's own address dropped: %.*s", (int)peer.length, peer.text);
    return;
  }
  weftnode_t* node = find_node(peer);
  // The user removed it: it stays removed, whatever it sends, until the
  // user adds it again.
  if (node && node->state == WEFT_NODE_Removed) {
    log_print(LOG_LEVEL_VERBOSE | LOG_OUTSIDE, LOG_CAT_NETWORK, "Network message from removed node %s dropped",
              node->header.name.text);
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

}  // namespace vekt
