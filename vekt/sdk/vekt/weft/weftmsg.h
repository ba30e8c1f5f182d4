#pragma once
// The WEFT message layer: how nodes (and programs on the external API) tell
// one another what to do and what changed. Every WEFT message is a msg_t
// built in the layer's one shared builder; a top-level message carries the
// sender fields NetworkAddress and NetworkEndpoint first. Received messages
// are validated and checked against the node they arrived from before they
// are dispatched to their handler.
//
// The relay rule: an action taken here does its local work and then sends
// its message, but only while no message from a network node is being
// handled and some remote node record exists. A command that came from
// another node is executed here and passed on by nobody.

#include <cstdint>

#include "vekt/msg/msg.h"
#include "vekt/weft/weftnode.h"
#include "vekt/weft/weftselection.h"

namespace vekt {

// Begins a WEFT message: at depth 0 the builder is emptied and the sender
// fields are added; deeper, the message is nested in the open one. False
// (depth unchanged) when the builder cannot grow.
bool weft_msg_begin(msgfield_t id);
// Ends the innermost open message and returns it; null when nothing was
// begun. A finished top-level message stays valid until the next one is
// begun. The caller sets its type.
msg_t* weft_msg_finish();
// The shared builder, for adding fields between begin and finish.
msgbuilder_t* weft_msg_builder();

// The selection's kind and, for Single, the record's key, for Multiple the
// list of keys. Nothing further for None and All.
void weft_msg_add_camera_selection(msgbuilder_t* builder, const weftselection_t* selection);
void weft_msg_add_photo_selection(msgbuilder_t* builder, const weftselection_t* selection);

// Reads a selection from a received message. With `create`, an unknown key
// makes a record within the layer's bounds for records from other nodes;
// without it an unknown key is left out with a trace line (a Single
// selection of an unknown record then fails). False for a missing or
// unknown kind, None, a missing key or key list, or a Single selection
// without its record; `failed`, when given, names the field at fault.
bool weft_msg_get_camera_selection(const msg_t* message, weftselection_t* selection, bool create = true,
                                   msgfield_t* failed = nullptr);
bool weft_msg_get_photo_selection(const msg_t* message, weftselection_t* selection, bool create = true,
                                  msgfield_t* failed = nullptr);

// The node records that are not the local node, the API node included.
int64_t weft_remote_node_count();
// The relay rule: no received message is being handled and a remote node
// record exists.
bool weft_relay_allowed();
// A command about a selection goes to the owner of a Single selection's
// record (nothing when that is this node or no node), to every node for
// Multiple and All, nowhere for None.
// `photos` tells which records the selection holds.
void weft_send_to_selection(msg_t* message, const weftselection_t* selection, bool photos);

// Whether a message that arrived on `node`'s connection may be taken: no
// in-process fields, sender fields that agree with the node record and do
// not claim this node. Every refusal is logged. Expects a validated message.
bool weft_msg_sender_agrees(const weftnode_t* node, const msg_t* message);
// Texts a message may carry, at most: keys, UUIDs, addresses and endpoints;
// names and every other text; the shared naming patterns, barcodes and
// photo names, which may hold folders. A SHA1 text is 40 hexadecimal digits
// at most.
constexpr uint64_t WEFT_KEY_MAX_BYTES = 128;
constexpr uint64_t WEFT_TEXT_MAX_BYTES = 255;
constexpr uint64_t WEFT_PATTERN_MAX_BYTES = 1024;
constexpr uint64_t WEFT_SHA1_MAX_BYTES = 40;
// Whether every text of the message and of the messages nested in it, and
// every entry of its text lists, keeps to those bounds; the first that does
// not is named in `why`. The message must be a validated one.
bool weft_msg_within_bounds(const msg_t* message, string_t* why);

// Hands a message to its handler with the handling flag set from the node
// (set for a network node, clear for the API and the local node), then
// passes an Event from a network node on to the external API's event sink.
// True when a handler took the message and acted on it; false for no node,
// a message with a text past its bound (logged), an id without a handler
// and a message its handler ignored.
bool weft_node_dispatch(weftnode_t* node, const msg_t* message);

// Logs at Trace why a received message was ignored, naming the field that
// failed, and marks the message being dispatched as ignored. Malformed
// commands are ignored, but never without a line.
void weft_msg_ignored(const weftnode_t* sender, const msg_t* message, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
// Marks the message being dispatched as ignored, for a handler that logs
// the reason its own way.
void weft_msg_mark_ignored();

}  // namespace vekt
