#pragma once
// Reports and node maintenance: the messages that keep every node's records
// of cameras, photos and nodes alike. A node reports only the records it
// owns; what it hears about other nodes' records it applies here and passes
// on to nobody.

#include <cstdint>

#include "vekt/msg/msg.h"
#include "vekt/weft/weftcamera.h"
#include "vekt/weft/weftcommand.h"
#include "vekt/weft/weftnode.h"
#include "vekt/weft/weftphoto.h"

namespace vekt {

// The report messages, built in the shared builder and nested in the open
// message when one is open; each returns the finished message (type Event)
// or null when the builder cannot grow.
msg_t* weft_build_camera_report(const weftcamera_t* camera);
msg_t* weft_build_photo_report(const weftphoto_t* photo);
// One PropertyInfoMsg for every slot whose value or range bit is set; the
// range goes along only with its range bit.
msg_t* weft_build_property_report(const weftcamera_t* camera, uint32_t bits);
// NodeKey is left out for the local node.
msg_t* weft_build_node_report(const weftnode_t* node);
// This node's own record goes by its address (or "local" while unbound).
msg_t* weft_build_node_endpoint(const weftnode_t* node);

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
// Handlers of the report, node-maintenance, options, ping and synchronise
// messages (the options handler is weftsharedoptions.h's, the ping and
// synchronise handlers weftsynchronise.h's, the transfer message's
// wefttransfer.h's); null for any other id.
weft_handler_fn weft_report_handler(msgfield_t id);

}  // namespace vekt
