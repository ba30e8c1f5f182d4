// The dealers to other nodes: connected from the local address, sent to
// without blocking, closed.

#include "vekt/weft/weftnetwork.h"

#include <zmq.h>

#include <cerrno>
#include <cstring>

#include "vekt/camera/cameratext.h"
#include "vekt/core/log.h"
#include "vekt/core/string.h"
#include "vekt/weft/inline/network_core.h"
#include "vekt/weft/weftnames.h"

namespace vekt {

namespace {

using detail::dealer_close;
using detail::dealer_open;
using detail::dealer_queued;
using detail::dealer_t;
using detail::error_text;
using detail::frame_init;
using detail::is_wanted;
using detail::g_net;
using detail::may_open_dealer;
using detail::networkstate_t;
using detail::node_endpoint;
using detail::set_int_option;

bool is_liveview(const msg_t* message) { return msg_header(message).id == msgfield_t::LiveviewUpdatedMsg; }

dealer_t* dealer_of(const weftnode_t* node) { return static_cast<dealer_t*>(node->connection); }

// A peer whose queue is full: a liveview frame is dropped (the newest
// follows next tick; an old one is worth nothing), anything else
// disconnects it, since nothing but liveview may be lost and its
// reconnection synchronises it.
void stalled(weftnode_t* node, const msg_t* message, int error) {
  if (error == EAGAIN && is_liveview(message)) {
    if (g_net.liveview_dropped++ == 0 || log_enabled(LOG_LEVEL_VERBOSE, LOG_CAT_NETWORK))
      log_print(LOG_LEVEL_VERBOSE | LOG_OUTSIDE, LOG_CAT_NETWORK,
                "Dropped liveview frame for WEFT node that does not keep up: %s", node->endpoint.text);
    return;
  }
  log_print(LOG_LEVEL_WARNING | LOG_OUTSIDE, LOG_CAT_NETWORK, "Failed to send network message to: %s - %s",
            node->endpoint.text, error_text(error));
  if (error == EAGAIN) {
    log_print(LOG_LEVEL_WARNING | LOG_OUTSIDE, LOG_CAT_NETWORK, "Disconnecting WEFT node that does not keep up: %s",
              node->endpoint.text);
    weft_node_disconnect(node);
  }
}

}  // namespace

bool network_connect_node(weftnode_t* node, strview_t endpoint) {
  networkstate_t& n = g_net;
  // A Removed node is connected again only once the user adds it again.
  if (!node || weft_node_is_local(node) || node->state == WEFT_NODE_Removed) return false;
  strview_t key = node->header.name;
  if (n.local_address.length && strview_equal(key, n.local_address)) {
    log_print(LOG_LEVEL_WARNING | LOG_OUTSIDE, LOG_CAT_NETWORK, "WEFT node clashes with local address: %s", key.text);
    weft_node_set_removed(node);
    return false;
  }
  uint32_t port = weft_endpoint_port(endpoint, key);
  if (!weft_address_is_ipv4(key) || port == 0) {
    log_print(LOG_LEVEL_WARNING | LOG_OUTSIDE, LOG_CAT_NETWORK, "WEFT node %s not connected: %s is not its endpoint",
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
    log_print(LOG_LEVEL_INFO | LOG_OUTSIDE, LOG_CAT_NETWORK, "Removing stale WEFT node endpoint: %s",
              node->endpoint.text);
    weft_node_disconnect(node);
  }
  // Its connections back to the router get a place there.
  if (is_wanted(node)) inbound_favour(n.inbound, key);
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
    dealer_t* connection = nullptr;
    if (zmq_connect(dealer, address.text) != 0) {
      log_print(LOG_LEVEL_ERROR, LOG_CAT_NETWORK, "Failed to connect network dealer socket: %s - %s", built.text,
                error_text(errno));
      zmq_close(dealer);
    } else if (!(connection = dealer_open(dealer))) {
      zmq_close(dealer);
    } else {
      if (node->verbose)
        log_print(LOG_LEVEL_INFO | LOG_OUTSIDE, LOG_CAT_NETWORK, "Added new WEFT node endpoint: %s", built.text);
      weft_node_connect(node, network_send, network_disconnect_node, connection, built);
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
    log_print(LOG_LEVEL_WARNING | LOG_OUTSIDE, LOG_CAT_NETWORK,
              "%s for WEFT node %s not sent: %u bytes are more than a node accepts (%u)",
              msgfield_name(msg_header(message).id).text, node->endpoint.text, size, WEFT_MESSAGE_MAX_BYTES);
    return;
  }
  // The queue's bytes bound it as well as its messages: a message that
  // does not fit finds it full, as one past its count does. One message
  // always fits an empty queue.
  dealer_t* dealer = dealer_of(node);
  uint64_t queued = dealer_queued(dealer);
  if (queued > 0 && queued + size > g_net.send_queue_bytes) return stalled(node, message, EAGAIN);
  zmq_msg_t frame;
  if (!frame_init(&frame, size, dealer)) return;
  std::memcpy(zmq_msg_data(&frame), message, size);
  if (zmq_msg_send(&frame, dealer->socket, ZMQ_DONTWAIT) < 0) {
    int error = errno;
    zmq_msg_close(&frame);
    return stalled(node, message, error);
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
  if (node->verbose)
    log_print(LOG_LEVEL_INFO | LOG_OUTSIDE, LOG_CAT_NETWORK, "Disconnecting WEFT node: %s", node->endpoint.text);
  dealer_close(dealer_of(node));
  node->connection = nullptr;
}

}  // namespace vekt
