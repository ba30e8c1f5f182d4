#pragma once
// WEFT command messages: the requests that make another node (or, through
// the external API, this node) act on its cameras and photos, set the shared
// numbering and rename records. Each relay operation does this node's part
// through the actions' local steps, then sends the command on under the
// relay rule. The handlers take a received command apart and run the same
// operation; while a network node's message is handled nothing is relayed.

#include <cstdint>

#include "vekt/core/strview.h"
#include "vekt/msg/msg.h"
#include "vekt/weft/weftcamera.h"
#include "vekt/weft/weftnode.h"
#include "vekt/weft/weftphoto.h"
#include "vekt/weft/weftselection.h"

namespace vekt {

// Camera selections, with the values their messages carry.
void weft_relay_enable_liveview(const weftselection_t* selection, bool on);
void weft_relay_enable_liveview_zoom(const weftselection_t* selection, bool on);
void weft_relay_enable_liveview_dof(const weftselection_t* selection, bool on);
void weft_relay_enable_liveview_record(const weftselection_t* selection, bool on);
void weft_relay_enable_video(const weftselection_t* selection, bool on);
// A step outside Near1..Far3 does nothing at all.
void weft_relay_liveview_focus(const weftselection_t* selection, int32_t step);
void weft_relay_liveview_position(const weftselection_t* selection, int32_t x, int32_t y);
// -1 leaves a rate as it is.
void weft_relay_liveview_fps(const weftselection_t* selection, int32_t liveview_fps, int32_t video_fps);
// A slot outside 0..11 does nothing at all.
void weft_relay_set_property(const weftselection_t* selection, int32_t slot, strview_t value);
// Off 0, Half 1, Full 2; any other value does nothing at all.
void weft_relay_shutter_button(const weftselection_t* selection, int32_t button);

// Without a selection; always to every node.
void weft_relay_format_all();
void weft_relay_sync_clocks(int64_t milliseconds);
// The layer's number first, then the local cameras, then the other nodes.
void weft_relay_sequence_number(int32_t number);
void weft_relay_batch_number(int32_t number);

// A record's owner does the renaming: a camera or photo of this node through
// the camera layer, one of another node by a message to that node alone.
void weft_relay_rename_camera(weftcamera_t* camera, strview_t name);
void weft_relay_rename_photo(weftphoto_t* photo, strview_t name);
// The local node applies its options again; another node that is not
// internal is sent RenameNodeMsg.
void weft_relay_rename_node(weftnode_t* node, strview_t name);
// A node with a connection becomes Removed and is disconnected, and every
// node hears of it.
void weft_relay_remove_node(weftnode_t* node);
// SetOptionsMsg with the weft options to every node, when this node is the
// master node (and under the relay rule).
void weft_relay_options();

// The relay of a command that carries only its selection: under the relay
// rule, the Request `id` with the selection, to the selection's nodes.
// `photos` tells which records the selection holds.
void weft_relay_selection_command(msgfield_t id, const weftselection_t* selection, bool photos);
// The same for a command without fields of its own, to every node.
void weft_relay_command(msgfield_t id);

// A handler of received messages: the sender's record and the message,
// which has passed validation.
using weft_handler_fn = void (*)(weftnode_t* sender, const msg_t* message);
// The handler of a message id: the commands here, the reports, ping,
// synchronise and transfer messages of weftreport.h; null for any other id.
weft_handler_fn weft_command_handler(msgfield_t id);

}  // namespace vekt
