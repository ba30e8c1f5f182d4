#pragma once
// The ping and the synchronise exchange between nodes.
//
// The synchronise cycle between nodes A and B: A pings B every 5 s; B's
// answer carries B's sync version for A; when that differs from the last
// one A saw and no request is pending, A asks B to synchronise and B answers
// with its endpoints, its own node report, its options when it is the
// master, and its cameras, photos and properties. Every reconnection on
// either side brings one full synchronisation.

#include <cstdint>

#include "vekt/msg/msg.h"
#include "vekt/weft/weftnode.h"

namespace vekt {

// How long a synchronise request may wait for its response before it is
// taken as lost and asked again.
constexpr uint32_t WEFT_SYNC_TIMEOUT_SECONDS = 30;
// A synchronise response larger than the layer's part size (32 MiB, well
// inside the frame a node accepts) goes out in parts; only the last part
// carries the sync version, so the asking node takes every part while its
// request is pending. The external API publishes each part as one text,
// which must stay under what it publishes at most: its parts are smaller,
// a quarter of that, since a message's JSON is up to about three times as
// long as the message.
constexpr uint32_t WEFT_SYNC_API_PART_BYTES = 16u << 10;
// Round trips above this are not believed: the node would have been
// dropped as unresponsive long before.
constexpr uint32_t WEFT_LATENCY_MAX_MS = 30000;

// NetworkPingMsg with this node's wall clock to every node, under the relay
// rule; the answers measure latency and tell when to synchronise.
void weft_send_ping();

// Asks another node for its cameras, photos and properties, unless a
// request to it is pending; a request unanswered for 30 s counts as lost.
// Marks the node data changed; nothing is sent to the local node or to a
// node without a send callback.
void weft_node_synchronise(weftnode_t* node);

// NetworkPingMsg: a Response measures the sender's latency, anything else
// is answered; either may ask the sender to synchronise.
void weft_ping_handle_message(weftnode_t* sender, const msg_t* message);
// SynchroniseMsg: a Request is served, anything else is taken as the
// response to this node's request.
void weft_synchronise_handle_message(weftnode_t* sender, const msg_t* message);

}  // namespace vekt
