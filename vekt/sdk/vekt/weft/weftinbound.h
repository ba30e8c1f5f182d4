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
// bound in all, the newcomer is closed; or, where the limits say so, a
// connection of less standing makes way: the oldest of an address that has
// not proven itself (inbound_prove); then, so that no set of addresses
// holds the port, the oldest of the address holding the most, when it holds
// at least two more than the newcomer's would; and for an address this
// node wants (inbound_favour: a node added by hand or found by discovery),
// any connection of an address it does not want. Connections from
// addresses not proven may have a bound of their own, past which the
// oldest of them makes way, and connections from proven addresses one of
// theirs, past which one makes way only as the fair share says: so proven
// addresses leave room for a newcomer whatever their number. Connections
// that never complete their greeting or leave a frame unfinished are
// ZeroMQ's to close (network_set_listener_options sets the deadlines).

#include <cstdint>

#include "vekt/core/string.h"

namespace vekt {

struct inboundlimits_t {
  int32_t total = 0;       // connections open at once
  int32_t per_source = 0;  // from one address; 0: no bound of its own
  int32_t unproven = 0;    // from addresses not proven; 0: no bound of their own
  int32_t proven = 0;      // from proven addresses not favoured; 0: no bound of their own
  bool make_way = false;   // past a bound in all, a connection of less standing closes, not the newcomer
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
// has written to this node: they make way for a newcomer only as the fair
// share says.
void inbound_prove(inbound_t* guard, strview_t address);
// The connections from `address` are a node's that this node wants: one
// the user added, or one found by discovery. They always get a place.
void inbound_favour(inbound_t* guard, strview_t address);

// Handshakes refused since the last call: `keyless` those of clients with
// no key, `other` those of clients with another.
void inbound_take_refusals(inbound_t* guard, uint64_t* keyless, uint64_t* other);

}  // namespace vekt
