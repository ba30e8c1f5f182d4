#pragma once
// Reports, node maintenance, shared options, the ping and the synchronise
// exchange: the messages that keep every node's records of cameras, photos
// and nodes alike. A node reports only the records it owns; what it hears
// about other nodes' records it applies here and passes on to nobody.
//
// The synchronise cycle between nodes A and B: A pings B every 5 s; B's
// answer carries B's sync version for A; when that differs from the last
// one A saw and no request is pending, A asks B to synchronise and B answers
// with its endpoints, its own node report, its options when it is the
// master, and its cameras, photos and properties. Every reconnection on
// either side brings one full synchronisation.

#include <cstdint>

#include "vekt/msg/msg.h"
#include "vekt/weft/weftcamera.h"
#include "vekt/weft/weftcommand.h"
#include "vekt/weft/weftnode.h"
#include "vekt/weft/weftphoto.h"

namespace vekt {

// How long a synchronise request may wait for its response before it is
// taken as lost and asked again.
constexpr uint32_t WEFT_SYNC_TIMEOUT_SECONDS = 30;
// A synchronise response larger than the layer's part size (32 MiB, well
// inside the frame a node accepts) goes out in parts; only the last part
// carries the sync version, so the asking node takes every part while its
// request is pending.
// Round trips above this are not believed: the node would have been
// dropped as unresponsive long before.
constexpr uint32_t WEFT_LATENCY_MAX_MS = 30000;

// The report messages, built in the shared builder and nested in the open
// message when one is open; each returns the finished message (type Event,
// SetOptionsMsg a Request) or null when the builder cannot grow.
msg_t* weft_build_camera_report(const weftcamera_t* camera);
msg_t* weft_build_photo_report(const weftphoto_t* photo);
// One PropertyInfoMsg for every slot whose value or range bit is set; the
// range goes along only with its range bit.
msg_t* weft_build_property_report(const weftcamera_t* camera, uint32_t bits);
// NodeKey is left out for the local node.
msg_t* weft_build_node_report(const weftnode_t* node);
// This node's own record goes by its address (or "local" while unbound).
msg_t* weft_build_node_endpoint(const weftnode_t* node);
// SetOptionsMsg with all twelve shared values of the weft options.
msg_t* weft_build_options();

// Under the relay rule, to every node, and only about a record this node
// owns: every other node takes reports only from a record's owner.
void weft_report_camera(const weftcamera_t* camera);
void weft_report_photo(const weftphoto_t* photo);
void weft_report_properties(const weftcamera_t* camera, uint32_t bits);
// Also nothing for an internal node.
void weft_report_node(const weftnode_t* node);
// LiveviewUpdatedMsg with the camera's newest frame, built once, to every
// other node that is a liveview consumer, under the relay rule.
void weft_send_liveview_frame(const weftcamera_t* camera);
// NetworkPingMsg with this node's wall clock to every node, under the relay
// rule; the answers measure latency and tell when to synchronise.
void weft_send_ping();

// Asks another node for its cameras, photos and properties, unless a
// request to it is pending; a request unanswered for 30 s counts as lost.
// Marks the node data changed; nothing is sent to the local node or to a
// node without a send callback.
void weft_node_synchronise(weftnode_t* node);

// Handlers of the report, node-maintenance, options, ping and synchronise
// messages (the transfer message's is wefttransfer.h's); null for any
// other id.
weft_handler_fn weft_report_handler(msgfield_t id);

}  // namespace vekt
