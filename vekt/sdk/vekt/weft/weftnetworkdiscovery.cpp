// Nodes this node learns of before they write to it: from discovery
// datagrams, or added by hand.

#include <cstddef>
#include <cstring>

#include "vekt/camera/cameratext.h"
#include "vekt/core/log.h"
#include "vekt/core/string.h"
#include "vekt/core/time.h"
#include "vekt/weft/inline/network_core.h"
#include "vekt/weft/weft.h"
#include "vekt/weft/weftfields.h"
#include "vekt/weft/weftmsg.h"
#include "vekt/weft/weftnames.h"
#include "vekt/weft/weftnetwork.h"

namespace vekt {

namespace {

using detail::find_or_create_node;
using detail::g_net;
using detail::networkstate_t;
using detail::node_endpoint;

}  // namespace

// Opens no dealer itself: it only makes or finds the node's record and marks it. A refused address
// is logged before any record exists.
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
  // network_connect_node refuses a Removed node and discovery passes it over, so adding it by hand
  // is what brings it back.
  if (node->state == WEFT_NODE_Removed) weft_node_reconnect(node);
  log_print(LOG_LEVEL_INFO, LOG_CAT_NETWORK, "Manually added WEFT node: %s", node->header.name.text);
}

msg_t* network_build_discovery_msg(msgbuilder_t* builder) {
  networkstate_t& n = g_net;
  if (!builder || !msg_begin(builder, msgfield_t::NetworkDiscoveryMsg)) return nullptr;
  int64_t now = time_wall_us();
  // A clock set before 1970 gives a negative time, which the cast would turn into a huge one; 0 is
  // sent instead.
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

// A node record is looked up or made only after the fields, the sender and the port have passed,
// so a refused datagram leaves no trace but a log line.
void network_handle_discovery(const msg_t* message, strview_t source) {
  if (g_net.state != 1 || !message || msg_header(message).id != msgfield_t::NetworkDiscoveryMsg) return;
  strview_t address, endpoint;
  if (!weft_field_string(message, msgfield_t::NetworkAddress, &address) ||
      !weft_field_string(message, msgfield_t::NetworkEndpoint, &endpoint))
    return;
  if (weft_node_key_is_local(address)) return;  // this node's own datagram
  // The master is where the datagram came from; one that speaks for another
  // address could point this node anywhere. With a key the digest proves a
  // node of the rig sent it, from whichever address of its host.
  uint32_t port = weft_endpoint_port(endpoint, address);
  bool named = g_net.key.set ? weft_address_is_ipv4(address) : strview_equal(address, source);
  if (!weft_address_is_ipv4(source) || !named || port == 0) {
    log_print(LOG_LEVEL_WARNING | LOG_OUTSIDE, LOG_CAT_NETWORK, "Discovery message from %s ignored: it names %s at %s",
              camera_escaped_t(source).text(), camera_escaped_t(address).text(), camera_escaped_t(endpoint).text());
    return;
  }
  weftnode_t* node = find_or_create_node(address);
  // Hearing from a node the user removed does not bring it back.
  if (!node || node->state == WEFT_NODE_Removed) return;
  // Set before network_connect_node, which reads it through is_wanted: the node gets its place at
  // the router and may displace a newcomer being tried.
  node->is_discovered = true;
  string_t built;
  string_init(&built);
  node_endpoint(&built, node->header.name, port);
  // Repeated datagrams from a node already connected at this endpoint end here, without a log line
  // or a reconnection. A changed port gets past, and network_connect_node then closes the old
  // dealer first.
  if (!(node->connection && strview_equal(node->endpoint, built))) {
    strview_t version = strview_make("unknown");
    weft_field_string(message, msgfield_t::NetworkVersion, &version);
    camera_escaped_t shown(version, WEFT_TEXT_MAX_BYTES);
    log_print(LOG_LEVEL_INFO | LOG_OUTSIDE, LOG_CAT_NETWORK, "Discovered Tethra WEFT node at: %s (version %s)",
              built.text, shown.text());
    // A mismatch is only logged; the connection is attempted all the same. The raw text is
    // compared, the escaped one shown.
    if (!strview_equal(version, weft_version_text()))
      log_print(LOG_LEVEL_ERROR | LOG_OUTSIDE, LOG_CAT_NETWORK, "WEFT node version mismatch for: %s - %s (expected %s)",
                built.text, shown.text(), weft_version_text().text);
    // The result can be ignored: a node refused for want of a place has no connection, so its next
    // datagram tries again.
    network_connect_node(node, built);
  }
  string_free(&built);
}

// The digest covers exactly the header's num_bytes, and the trailer must follow them directly,
// since network_discovery_verified looks for it there.
uint64_t network_sign_discovery(const msg_t* message, uint8_t trailer[WEFT_KEY_TRAILER_BYTES]) {
  const weftkey_t& key = g_net.key;
  if (!key.set || !message) return 0;
  weft_key_sign(&key, message, msg_header(message).num_bytes, trailer);
  return WEFT_KEY_TRAILER_BYTES;
}

bool network_discovery_verified(const void* datagram, uint64_t size, strview_t source) {
  networkstate_t& n = g_net;
  // Tested before `set`, so a key that cannot be used never counts as having none, which would
  // accept every datagram.
  if (n.key_unusable) return false;
  if (!n.key.set) return true;
  // The message's length from its header alone: nothing else of it is read
  // before the digest is known to be the rig's.
  const uint8_t* bytes = static_cast<const uint8_t*>(datagram);
  // Stays 0 for a null or too short datagram, which then fails the first length test below. The
  // copy by memcpy needs no alignment of the datagram.
  uint32_t length = 0;
  if (bytes && size >= sizeof(msg_t) + WEFT_KEY_TRAILER_BYTES)
    std::memcpy(&length, bytes + offsetof(msg_t, num_bytes), sizeof length);
  // The order matters: a length that passes the first test was read from a datagram with room for
  // header and trailer, so the subtraction cannot wrap. A 200-byte datagram claiming 4000 bytes is
  // refused before the digest is computed over memory past its end.
  if (length >= sizeof(msg_t) && length <= size - WEFT_KEY_TRAILER_BYTES &&
      weft_key_verify(&n.key, bytes, length, bytes + length, size - length))
    return true;
  log_print(LOG_LEVEL_WARNING | LOG_OUTSIDE, LOG_CAT_NETWORK,
            "Discovery message from %s ignored: it does not carry this network's key", camera_escaped_t(source).text());
  return false;
}

}  // namespace vekt
