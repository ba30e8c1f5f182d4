#pragma once
// The connections a listening socket (the node network's router, the
// external API's server and publisher) accepts, held to bounds. ZeroMQ
// accepts every connection that reaches the port, each costing a
// descriptor before a byte is read: without a bound, idle connections take
// the descriptors photo files need. A thread of the guard's own reads the
// socket's monitor and closes a connection past a bound as soon as it is
// accepted.
//
// Past the bound of one source address the newcomer is closed. Past the
// bound in all, the newcomer is closed; or, where the limits say so, the
// oldest connection from an address that has not proven itself
// (inbound_prove) makes way, and the newcomer is closed only when every one
// has. Connections from addresses not proven may have a bound of their own,
// past which the oldest of them makes way. Connections that never complete
// their greeting or leave a frame unfinished are ZeroMQ's to close
// (network_set_listener_options sets the deadlines).

#include <cstdint>

#include "vekt/core/string.h"

namespace vekt {

struct inboundlimits_t {
  int32_t total = 0;       // connections open at once
  int32_t per_source = 0;  // from one address; 0: no bound of its own
  int32_t unproven = 0;    // from addresses not proven; 0: no bound of their own
  bool make_way = false;   // past a bound in all, the oldest unproven connection closes, not the newcomer
};

struct inbound_t;

// Watches `socket` before it binds; `what` names its connections in the log
// lines ("WEFT", "External API server"). With `refusals`, handshakes the
// socket refused for the mechanism or the credentials are counted for
// inbound_take_refusals. Null (logged) when the watch cannot be set up.
inbound_t* inbound_open(void* context, void* socket, inboundlimits_t limits, const char* what, int category,
                        bool refusals);
// Ends the watch; on the socket's own thread, before the socket is closed.
// Null does nothing.
void inbound_close(inbound_t* guard, void* socket);

// The connections from `address` (an IPv4 address's text) are a peer's that
// has written to this node: they never make way for a newcomer.
void inbound_prove(inbound_t* guard, strview_t address);

// Handshakes refused since the last call: `keyless` those of clients with
// no key, `other` those of clients with another.
void inbound_take_refusals(inbound_t* guard, uint64_t* keyless, uint64_t* other);

}  // namespace vekt
