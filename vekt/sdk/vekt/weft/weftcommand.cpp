/*
 * Carries user commands between nodes in both directions. A received message goes through
 * weft_command_handler to a handler that checks its type, fields and selection, and then either
 * runs a relay operation or does the local work and sends the command on itself. The relay
 * operations for cameras do the work on this node through the weft_local functions first, then
 * build the matching message for the other nodes. Sending from here depends on weft_relay_allowed,
 * so the same path serves a command that starts here and one that arrived. Selections are read
 * into the two current selections of the weft layer, which the following command of the same kind
 * overwrites.
 */
#include "vekt/weft/weftcommand.h"

#include "vekt/camera/cameratext.h"
#include "vekt/core/log.h"
#include "vekt/core/stringid.h"
#include "vekt/weft/weft.h"
#include "vekt/weft/weftaction.h"
#include "vekt/weft/weftfields.h"
#include "vekt/weft/weftmsg.h"
#include "vekt/weft/weftnames.h"
#include "vekt/weft/weftreport.h"
#include "vekt/weft/weftsharedoptions.h"

namespace vekt {

namespace {

// Whether a message sent to `node` alone would reach anyone.
bool can_receive(const weftnode_t* node) { return node && !node->is_local && node->send; }

// Sends the command `id` for a selection to the nodes concerned, as a Request. The selection
// fields go in first, then `extra` adds what the command needs beyond them; it must only add
// fields, since the message is still open. Nothing is sent for a missing or None selection, or
// when the message cannot be built.
template <typename Extra>
void relay_selection(msgfield_t id, const weftselection_t* selection, bool photos, Extra extra) {
  if (!selection || selection->kind == WEFT_SELECTION_None || !weft_relay_allowed()) return;
  // A Single selection concerns just the owner of its record, so that owner is checked before
  // anything is built. For a camera of this node the owner is local, can_receive is false and no
  // message is made: the caller has already done the work here.
  if (selection->kind == WEFT_SELECTION_Single) {
    if (!selection->record) return;
    const weftnode_t* owner = photos ? static_cast<const weftphoto_t*>(selection->record)->node
                                     : static_cast<const weftcamera_t*>(selection->record)->node;
    if (!can_receive(owner)) return;
  }
  if (!weft_msg_begin(id)) return;
  msgbuilder_t* builder = weft_msg_builder();
  if (photos)
    weft_msg_add_photo_selection(builder, selection);
  else
    weft_msg_add_camera_selection(builder, selection);
  extra(builder);
  msg_t* message = weft_msg_finish();
  if (!message) return;
  // The type is set on the finished message, which exists only once weft_msg_finish has returned
  // it.
  message->type = msg_type_t::Request;
  weft_send_to_selection(message, selection, photos);
}

template <typename Extra>
void relay_cameras(msgfield_t id, const weftselection_t* selection, Extra extra) {
  relay_selection(id, selection, false, extra);
}

// Builds `id` of `type` with whatever `fields` adds; null when it cannot.
template <typename Fields>
msg_t* build(msgfield_t id, msg_type_t type, Fields fields) {
  if (!weft_msg_begin(id)) return nullptr;
  fields(weft_msg_builder());
  msg_t* message = weft_msg_finish();
  if (message) message->type = type;
  return message;
}

// For commands without a selection. The relay check comes before build, so no message is made that
// would not be sent.
template <typename Fields>
void relay_to_all(msgfield_t id, Fields fields) {
  if (!weft_relay_allowed()) return;
  if (msg_t* message = build(id, msg_type_t::Request, fields)) weft_send_to_all_nodes(message);
}

// For commands whose id, with the selection if there is one, already says everything.
void no_fields(msgbuilder_t*) {}

// The rename of one record of another node, to that node alone: a Single
// selection of the record and its new name.
void relay_rename(weftnode_t* owner, msgfield_t id, msgfield_t kind, msgfield_t key_field, strview_t key,
                  msgfield_t name_field, strview_t name) {
  // can_receive also turns away a record without an owner, so callers need not test for that here.
  if (!weft_relay_allowed() || !can_receive(owner)) return;
  // The rename goes out as an Event and not as a Request; the rename handlers below therefore do
  // not call is_request.
  weft_node_send(owner, build(id, msg_type_t::Event, [&](msgbuilder_t* b) {
                   msg_add_string(b, kind, weft_selection_kind_name(WEFT_SELECTION_Single));
                   msg_add_string(b, key_field, key);
                   msg_add_string(b, name_field, name);
                 }));
}

// ---- reading received commands ----------------------------------------------

const char* type_name_of(msgfield_t id) { return msgdata_type_name(msgfield_type(id)).text; }

// Reports the refusal itself, so a handler just returns on false. Handlers call it before they
// read fields, which keeps a message of the wrong type from touching the current selection.
bool is_request(weftnode_t* sender, const msg_t* message) {
  if (msg_header(message).type == msg_type_t::Request) return true;
  weft_msg_ignored(sender, message, "it is a %s, not a Request", msg_type_name(msg_header(message).type).text);
  return false;
}

// The result is false in every case, so that it can end the `||` in the need functions: they
// report a failed read and return false in one expression.
bool missing(weftnode_t* sender, const msg_t* message, msgfield_t id) {
  weft_msg_ignored(sender, message, "field %s missing or not %s", msgfield_name(id).text, type_name_of(id));
  return false;
}

bool need_string(weftnode_t* sender, const msg_t* message, msgfield_t id, strview_t* out) {
  return weft_field_string(message, id, out) || missing(sender, message, id);
}
bool need_bool(weftnode_t* sender, const msg_t* message, msgfield_t id, bool* out) {
  return weft_field_bool(message, id, out) || missing(sender, message, id);
}
bool need_int32(weftnode_t* sender, const msg_t* message, msgfield_t id, int32_t* out) {
  return weft_field_int32(message, id, out) || missing(sender, message, id);
}
bool need_int64(weftnode_t* sender, const msg_t* message, msgfield_t id, int64_t* out) {
  return weft_field_int64(message, id, out) || missing(sender, message, id);
}

// The text came from outside, so it is escaped before it reaches the log. The temporary that holds
// the escaped text lives until the call is over, which is as long as the pointer is needed.
// Returns false like missing().
bool unknown_value(weftnode_t* sender, const msg_t* message, msgfield_t id, strview_t text) {
  weft_msg_ignored(sender, message, "%s names nothing known: %s", msgfield_name(id).text,
                   camera_escaped_t(text).text());
  return false;
}

// The command's selection, read into the layer's current one. Records a
// command names are never made here: an unknown one is left out.
const weftselection_t* command_selection(weftnode_t* sender, const msg_t* message, bool photos) {
  // The result points into the layer and not to a copy. Handlers with fields of their own check
  // those first and call this last, so a command refused for a bad field leaves the current
  // selection as it was.
  weftlayer_t* w = weft_layer();
  weftselection_t* selection = photos ? &w->photo_selection : &w->camera_selection;
  msgfield_t failed = msgfield_t::Unknown;
  bool read = photos ? weft_msg_get_photo_selection(message, selection, false, &failed)
                     : weft_msg_get_camera_selection(message, selection, false, &failed);
  // A list of nothing this node knows names nothing to act on.
  if (read && selection->kind == WEFT_SELECTION_Multiple && selection->records.count == 0) {
    // If a command lists two cameras and one is known, it goes ahead with that one; if neither is
    // known the count is 0 and it ends here.
    weft_msg_ignored(sender, message, "no known record in field %s",
                     msgfield_name(photos ? msgfield_t::PhotoKeys : msgfield_t::CameraKeys).text);
    return nullptr;
  }
  if (read) return selection;
  weft_msg_ignored(sender, message, "no selection to act on (field %s)", msgfield_name(failed).text);
  return nullptr;
}

const weftselection_t* command_cameras(weftnode_t* sender, const msg_t* message) {
  return command_selection(sender, message, false);
}

const weftselection_t* command_photos(weftnode_t* sender, const msg_t* message) {
  return command_selection(sender, message, true);
}

// The one record of a rename command. A network node renames only this
// node's records: the owner of any other record is that node's to ask.
void* rename_target(weftnode_t* sender, const msg_t* message, bool photos) {
  // Returns the record untyped; the caller casts it to the type that its `photos` argument asked
  // for. Null means that the reason has already been reported.
  const weftselection_t* selection = command_selection(sender, message, photos);
  if (!selection) return nullptr;
  if (selection->kind != WEFT_SELECTION_Single) {
    weft_msg_ignored(sender, message, "%s is not Single",
                     msgfield_name(photos ? msgfield_t::PhotoSelection : msgfield_t::CameraSelection).text);
    return nullptr;
  }
  const weftnode_t* owner = photos ? static_cast<const weftphoto_t*>(selection->record)->node
                                   : static_cast<const weftcamera_t*>(selection->record)->node;
  // A record without an owner is refused for any sender. The test for a local owner applies only
  // while `handling` is set; otherwise a record of another node gets through and the rename action
  // deals with it.
  if (!owner || (weft_layer()->handling && !weft_node_is_local(owner))) {
    weft_msg_ignored(sender, message, "the %s is not this node's", photos ? "photo" : "camera");
    return nullptr;
  }
  return selection->record;
}

// A known node a node command names by NodeKey; a command never makes a
// node record (a node endpoint report may). This node is named by its
// address; a sender inside this process (the API) may also say "local".
weftnode_t* known_named_node(weftnode_t* sender, const msg_t* message, strview_t key) {
  weftlayer_t* w = weft_layer();
  // The length test keeps an empty key from matching while this node's address is still empty.
  if (w->local_address.length && strview_equal(key, w->local_address)) return w->local_node;
  stringid_t id;
  // Looks the key up among the interned strings instead of interning it, so an unknown key leaves
  // nothing behind. The id is released on both paths; the node found does not depend on it.
  weftnode_t* node = stringid_find(&id, key) ? weft_node_find(id) : nullptr;
  stringid_release(&id);
  // A sender on the network that names this node by its record key gets the same answer as for an
  // unknown node; only the address, tested above, works for it.
  if (node && node->is_local && sender->has_connection) node = nullptr;
  if (!node) unknown_value(sender, message, msgfield_t::NodeKey, key);
  return node;
}

// ---- handlers ---------------------------------------------------------------

template <void (*Local)(const weftselection_t*), msgfield_t Id>
void handle_camera_command(weftnode_t* sender, const msg_t* message) {
  if (!is_request(sender, message)) return;
  const weftselection_t* s = command_cameras(sender, message);
  if (!s) return;
  // The work is done here before the command is passed on under the same id. The template
  // arguments tie the local function to its message, so weft_command_handler must name a matching
  // pair.
  Local(s);
  weft_relay_selection_command(Id, s, false);
}

void handle_shoot(weftnode_t* sender, const msg_t* message) {
  if (!is_request(sender, message)) return;
  const weftselection_t* s = command_cameras(sender, message);
  if (!s) return;
  // Only the node where the shot starts brings the batch numbers together.
  if (!weft_layer()->handling && s->kind == WEFT_SELECTION_All) weft_sync_batch_number();
  // Single and Multiple shots leave the batch numbers alone. For All, the numbers are synchronised
  // before the shot and before ShootMsg goes out.
  weft_local_shoot(s);
  weft_relay_selection_command(msgfield_t::ShootMsg, s, false);
}

template <void (*Relay)(const weftselection_t*, bool)>
void handle_switch(weftnode_t* sender, const msg_t* message) {
  bool on = false;
  // need_bool tells whether the field is there and `on` holds its value, so Enable = false is a
  // valid command to switch off and not a missing field.
  if (!is_request(sender, message) || !need_bool(sender, message, msgfield_t::Enable, &on)) return;
  if (const weftselection_t* s = command_cameras(sender, message)) Relay(s, on);
}

void handle_liveview_focus(weftnode_t* sender, const msg_t* message) {
  strview_t text;
  if (!is_request(sender, message) || !need_string(sender, message, msgfield_t::CameraLiveviewFocus, &text)) return;
  // The parser ignores case and the relay sends the step's own name on, so other nodes get the
  // standard spelling whatever the sender wrote.
  weftfocus_step_t step = weft_focus_step_parse(text);
  if (step == WEFT_FOCUS_invalid) {
    unknown_value(sender, message, msgfield_t::CameraLiveviewFocus, text);
    return;
  }
  if (const weftselection_t* s = command_cameras(sender, message)) weft_relay_liveview_focus(s, step);
}

void handle_liveview_position(weftnode_t* sender, const msg_t* message) {
  int32_t x = 0, y = 0;
  // Both coordinates are required. The chain stops at the first one missing, so one refusal names
  // one field.
  if (!is_request(sender, message) || !need_int32(sender, message, msgfield_t::CameraLiveviewPositionX, &x) ||
      !need_int32(sender, message, msgfield_t::CameraLiveviewPositionY, &y))
    return;
  if (const weftselection_t* s = command_cameras(sender, message)) weft_relay_liveview_position(s, x, y);
}

void handle_liveview_fps(weftnode_t* sender, const msg_t* message) {
  if (!is_request(sender, message)) return;
  // -1 stands for a rate the message did not give. With only CameraLiveviewVideoFPS = 30 the relay
  // gets -1 and 30 and writes both into its own message, so the next node reads the -1 as well.
  int32_t liveview = -1, video = -1;
  bool any = weft_field_int32(message, msgfield_t::CameraLiveviewFPS, &liveview);
  // `|=` and not `||`: the second field has to be read even when the first was found.
  any |= weft_field_int32(message, msgfield_t::CameraLiveviewVideoFPS, &video);
  if (!any) {
    weft_msg_ignored(sender, message, "neither CameraLiveviewFPS nor CameraLiveviewVideoFPS is an int32");
    return;
  }
  if (const weftselection_t* s = command_cameras(sender, message)) weft_relay_liveview_fps(s, liveview, video);
}

void handle_set_property(weftnode_t* sender, const msg_t* message) {
  strview_t name, value;
  if (!is_request(sender, message) || !need_string(sender, message, msgfield_t::CameraPropertyType, &name) ||
      !need_string(sender, message, msgfield_t::CameraPropertyValue, &value))
    return;
  // Only the property name is checked here. The value goes on as text to weft_local_set_property
  // and to the other nodes.
  int32_t slot = weft_property_parse(name);
  if (slot == WEFT_PROPERTY_NONE) {
    unknown_value(sender, message, msgfield_t::CameraPropertyType, name);
    return;
  }
  if (const weftselection_t* s = command_cameras(sender, message)) weft_relay_set_property(s, slot, value);
}

void handle_shutter_button(weftnode_t* sender, const msg_t* message) {
  strview_t text;
  if (!is_request(sender, message) || !need_string(sender, message, msgfield_t::CameraShutterButton, &text)) return;
  int32_t button = weft_shutter_button_parse(text);
  // Off is 0 and a valid button, so only a negative result, the parser's -1, means unknown text.
  if (button < 0) {
    unknown_value(sender, message, msgfield_t::CameraShutterButton, text);
    return;
  }
  if (const weftselection_t* s = command_cameras(sender, message)) weft_relay_shutter_button(s, button);
}

template <void (*Local)(const weftselection_t*), msgfield_t Id>
void handle_photo_command(weftnode_t* sender, const msg_t* message) {
  // A ReshootMsg is taken whatever its type; the other photo commands must be Requests. When it is
  // passed on, relay_selection makes it a Request again.
  if (Id != msgfield_t::ReshootMsg && !is_request(sender, message)) return;
  const weftselection_t* s = command_photos(sender, message);
  if (!s) return;
  Local(s);
  weft_relay_selection_command(Id, s, true);
}

void handle_delete(weftnode_t* sender, const msg_t* message) {
  if (!is_request(sender, message)) return;
  const weftselection_t* s = command_photos(sender, message);
  if (!s) return;
  if (s->kind == WEFT_SELECTION_All)
    log_print(LOG_LEVEL_INFO | LOG_OUTSIDE, LOG_CAT_NETWORK, "Delete of all photos requested by node: %s",
              sender->header.name.text);
  // The selection is used three times. For a Single photo the relay still reads the owner from the
  // record, so that record must outlive weft_local_delete.
  weft_local_delete_files(s);
  weft_local_delete(s);
  weft_relay_selection_command(msgfield_t::DeleteMsg, s, true);
}

// For commands without fields. Whether the command also goes to other nodes is up to Operation;
// nothing is relayed here.
template <void (*Operation)()>
void handle_operation(weftnode_t* sender, const msg_t* message) {
  if (is_request(sender, message)) Operation();
}

void handle_format_all(weftnode_t* sender, const msg_t* message) {
  if (!is_request(sender, message)) return;
  log_print(LOG_LEVEL_INFO | LOG_OUTSIDE, LOG_CAT_NETWORK, "Format of all cards requested by node: %s",
            sender->header.name.text);
  weft_relay_format_all();
}

void handle_sync_clocks(weftnode_t* sender, const msg_t* message) {
  int64_t offset = 0;
  if (is_request(sender, message) && need_int64(sender, message, msgfield_t::CameraDateTimeOffset, &offset))
    weft_relay_sync_clocks(offset);
}

// For commands that carry one int32. Field says where the number is read from and must be the one
// that Relay writes, or the next node would report it missing.
template <void (*Relay)(int32_t), msgfield_t Field>
void handle_number(weftnode_t* sender, const msg_t* message) {
  int32_t number = 0;
  if (is_request(sender, message) && need_int32(sender, message, Field, &number)) Relay(number);
}

void handle_rename_camera(weftnode_t* sender, const msg_t* message) {
  strview_t text;
  if (!need_string(sender, message, msgfield_t::CameraName, &text)) return;
  weftcamera_t* camera = static_cast<weftcamera_t*>(rename_target(sender, message, false));
  if (!camera) return;
  // It becomes part of file names: cleaned like every name from outside.
  string_t name;
  string_init(&name);
  weft_clean_name(&name, text);
  // Cleaning can leave nothing, for example when the name had only characters that are taken out,
  // so the length is tested after it and not before. Both refusals fall through to string_free;
  // the early returns above come before string_init and have nothing to free.
  if (!name.length)
    weft_msg_ignored(sender, message, "CameraName is empty once cleaned");
  else if (!weft_camera_rename(camera, name))
    weft_msg_mark_ignored();
  string_free(&name);
}

// Unlike a camera name, a photo name is never altered here: it is taken as sent or refused. Its
// bytes are tested as unsigned, so 0xC3 from UTF-8 text counts as 195 and not as -61 where char is
// signed. The test comes before rename_target, so a refused name leaves the photo selection alone.
void handle_rename_photo(weftnode_t* sender, const msg_t* message) {
  strview_t name;
  if (!need_string(sender, message, msgfield_t::PhotoComputedName, &name)) return;
  // A control character in a name would reach the record and the log lines
  // that show it; such a name is refused, as one that would leave the photo
  // folder is by the rename action.
  for (uint64_t i = 0; i < name.length; ++i)
    if (camera_text_is_control((unsigned char)name.text[i])) {
      weft_msg_ignored(sender, message, "PhotoComputedName holds a control character");
      return;
    }
  if (weftphoto_t* photo = static_cast<weftphoto_t*>(rename_target(sender, message, true)))
    if (!weft_photo_rename(photo, name)) weft_msg_mark_ignored();
}

void handle_rename_node(weftnode_t* sender, const msg_t* message) {
  strview_t key, name;
  if (!need_string(sender, message, msgfield_t::NodeKey, &key) ||
      !need_string(sender, message, msgfield_t::NodeName, &name))
    return;
  weftnode_t* node = known_named_node(sender, message, key);
  if (!node) return;
  // Three cases: this node renames itself, a node on the network is sent the name and renames
  // itself, and any other internal node is refused.
  if (node->is_local) {
    if (!weft_node_rename_local(sender, name)) weft_msg_mark_ignored();
  } else if (!node->is_internal) {
    weft_relay_rename_node(node, name);
  } else {
    weft_msg_ignored(sender, message, "node %s is renamed by nobody", node->header.name.text);
  }
}

void handle_remove_node(weftnode_t* sender, const msg_t* message) {
  strview_t key;
  if (!need_string(sender, message, msgfield_t::NodeKey, &key)) return;
  // Never this node: no other node can take it off its own network. A node
  // this node never heard of is not made for it: a removal creates nothing.
  stringid_t id;
  weftnode_t* node = stringid_find(&id, key) && !weft_node_key_is_local(key) ? weft_node_find(id) : nullptr;
  stringid_release(&id);
  // Requiring has_connection limits removal to nodes reached over the network, the same rule
  // weft_relay_remove_node applies. This node, internal nodes and unknown keys all get the same
  // answer.
  if (!node || node->is_local || !node->has_connection) {
    unknown_value(sender, message, msgfield_t::NodeKey, key);
    return;
  }
  // A removal holds until the user adds the node again: it is taken from
  // the user (here or through the API), from the node itself or from the
  // master, never from any node that happens to be connected.
  weftnode_t* master = weft_master_node();
  // Being the current master is not enough: the sender must also be Ready. A local master is left
  // out because is_local already covers it in the next test.
  bool from_master = master && sender == master && !master->is_local && sender->state == WEFT_NODE_Ready;
  // Example: with three network nodes, one of them master, a second one asking to remove the third
  // is refused, while the third may ask for its own removal and the master may ask for either.
  if (!sender->is_api && !sender->is_local && sender != node && !from_master) {
    log_print(LOG_LEVEL_WARNING, LOG_CAT_NETWORK,
              "Removal of node %s by node %s refused: only the user, the node itself or the master node removes it",
              node->header.name.text, sender->header.name.text);
    // The warning above does not mark the message, so it is marked as ignored separately.
    weft_msg_mark_ignored();
    return;
  }
  log_print(LOG_LEVEL_INFO | LOG_OUTSIDE, LOG_CAT_NETWORK, "Removal of node %s requested by node: %s",
            node->header.name.text, sender->header.name.text);
  weft_relay_remove_node(node);
}

}  // namespace

// ---- relay operations ---------------------------------------------------------

void weft_relay_selection_command(msgfield_t id, const weftselection_t* selection, bool photos) {
  // Only sends. The caller has to do this node's share itself, as the handlers above do before
  // they call it.
  relay_selection(id, selection, photos, no_fields);
}

void weft_relay_command(msgfield_t id) { relay_to_all(id, no_fields); }

// The pattern of the operations that follow: local work first and unconditionally, then the
// message. When relaying is not allowed, the command still takes effect on this node.
void weft_relay_enable_liveview(const weftselection_t* selection, bool on) {
  weft_local_enable_liveview(selection, on);
  relay_cameras(msgfield_t::EnableLiveviewMsg, selection, [on](msgbuilder_t* b) { msg_add_bool(b, msgfield_t::Enable, on); });
}

void weft_relay_enable_liveview_zoom(const weftselection_t* selection, bool on) {
  weft_local_liveview_zoom(selection, on);
  relay_cameras(msgfield_t::EnableLiveviewZoomMsg, selection,
                [on](msgbuilder_t* b) { msg_add_bool(b, msgfield_t::Enable, on); });
}

void weft_relay_enable_liveview_dof(const weftselection_t* selection, bool on) {
  weft_local_enable_dof(selection, on);
  relay_cameras(msgfield_t::EnableLiveviewDOFMsg, selection,
                [on](msgbuilder_t* b) { msg_add_bool(b, msgfield_t::Enable, on); });
}

void weft_relay_enable_liveview_record(const weftselection_t* selection, bool on) {
  weft_local_liveview_record(selection, on);
  relay_cameras(msgfield_t::EnableLiveviewRecordMsg, selection,
                [on](msgbuilder_t* b) { msg_add_bool(b, msgfield_t::Enable, on); });
}

void weft_relay_enable_video(const weftselection_t* selection, bool on) {
  weft_local_enable_video(selection, on);
  relay_cameras(msgfield_t::EnableVideoMsg, selection, [on](msgbuilder_t* b) { msg_add_bool(b, msgfield_t::Enable, on); });
}

void weft_relay_liveview_focus(const weftselection_t* selection, int32_t step) {
  strview_t name = weft_focus_step_name(step);
  // The range is tested as well as the name: WEFT_FOCUS_invalid is a member of the enumeration, so
  // an empty name alone might not rule it out. A bad step does nothing, here or elsewhere.
  if (step < WEFT_FOCUS_Near1 || step > WEFT_FOCUS_Far3 || name.length == 0) return;
  weft_local_liveview_focus(selection, step);
  relay_cameras(msgfield_t::LiveviewFocusMsg, selection,
                [name](msgbuilder_t* b) { msg_add_string(b, msgfield_t::CameraLiveviewFocus, name); });
}

void weft_relay_liveview_position(const weftselection_t* selection, int32_t x, int32_t y) {
  weft_local_liveview_position(selection, x, y);
  relay_cameras(msgfield_t::LiveviewPositionMsg, selection, [x, y](msgbuilder_t* b) {
    msg_add_int32(b, msgfield_t::CameraLiveviewPositionX, x);
    msg_add_int32(b, msgfield_t::CameraLiveviewPositionY, y);
  });
}

// A rate of -1, meaning not given, is handed on unchanged to the local function and into the
// message.
void weft_relay_liveview_fps(const weftselection_t* selection, int32_t liveview_fps, int32_t video_fps) {
  weft_local_liveview_fps(selection, liveview_fps, video_fps);
  relay_cameras(msgfield_t::LiveviewFPSMsg, selection, [liveview_fps, video_fps](msgbuilder_t* b) {
    msg_add_int32(b, msgfield_t::CameraLiveviewFPS, liveview_fps);
    msg_add_int32(b, msgfield_t::CameraLiveviewVideoFPS, video_fps);
  });
}

void weft_relay_set_property(const weftselection_t* selection, int32_t slot, strview_t value) {
  // A slot without a camera property type cannot be set on a camera; such a call ends before any
  // local work or message.
  if (weft_property_camera_type(slot) < 0) return;
  weft_local_set_property(selection, slot, value);
  relay_cameras(msgfield_t::SetPropertyMsg, selection, [slot, value](msgbuilder_t* b) {
    msg_add_string(b, msgfield_t::CameraPropertyType, weft_property_name(slot));
    msg_add_string(b, msgfield_t::CameraPropertyValue, value);
  });
}

void weft_relay_shutter_button(const weftselection_t* selection, int32_t button) {
  strview_t name = weft_shutter_button_name(button);
  if (button < WEFT_SHUTTER_Off || button > WEFT_SHUTTER_Full || name.length == 0) return;
  weft_local_set_shutter_button(selection, button);
  relay_cameras(msgfield_t::SetShutterButtonMsg, selection,
                [name](msgbuilder_t* b) { msg_add_string(b, msgfield_t::CameraShutterButton, name); });
}

void weft_relay_format_all() {
  weft_local_format();
  relay_to_all(msgfield_t::FormatAllMsg, no_fields);
}

void weft_relay_sync_clocks(int64_t milliseconds) {
  weft_local_set_time(milliseconds);
  relay_to_all(msgfield_t::SyncClocksMsg,
               [milliseconds](msgbuilder_t* b) { msg_add_int64(b, msgfield_t::CameraDateTimeOffset, milliseconds); });
}

void weft_relay_sequence_number(int32_t number) {
  // The layer's own number is set first, then the local cameras get it, then the other nodes.
  // weft_relay_batch_number keeps the same order.
  weft_layer()->sequence_num = number;
  weft_local_set_sequence_number(number);
  relay_to_all(msgfield_t::SetSequenceNumMsg,
               [number](msgbuilder_t* b) { msg_add_int32(b, msgfield_t::WeftSequenceNum, number); });
}

void weft_relay_batch_number(int32_t number) {
  weft_layer()->batch_num = number;
  weft_local_set_batch_number(number);
  relay_to_all(msgfield_t::SetBatchNumMsg,
               [number](msgbuilder_t* b) { msg_add_int32(b, msgfield_t::WeftBatchNum, number); });
}

// Here the work is done in one place only: by this node for its own camera, otherwise by the
// owner. The record of another node's camera is not changed here.
void weft_relay_rename_camera(weftcamera_t* camera, strview_t name) {
  if (!camera || !camera->node) return;
  if (weft_node_is_local(camera->node))
    weft_local_rename_camera(camera, name);
  else
    relay_rename(camera->node, msgfield_t::RenameCameraMsg, msgfield_t::CameraSelection, msgfield_t::CameraKey,
                 camera->header.name, msgfield_t::CameraName, name);
}

void weft_relay_rename_photo(weftphoto_t* photo, strview_t name) {
  if (!photo || !photo->node) return;
  if (weft_node_is_local(photo->node))
    weft_local_rename_photo(photo, name);
  else
    relay_rename(photo->node, msgfield_t::RenamePhotoMsg, msgfield_t::PhotoSelection, msgfield_t::PhotoKey,
                 photo->header.name, msgfield_t::PhotoComputedName, name);
}

void weft_relay_rename_node(weftnode_t* node, strview_t name) {
  if (!node) return;
  // For this node no RenameNodeMsg is built; the options are applied instead and `name` is not
  // read.
  if (node->is_local) {
    weft_apply_options();
    return;
  }
  if (node->is_internal || !weft_relay_allowed() || !can_receive(node)) return;
  strview_t key = node->header.name;
  msg_t* message = build(msgfield_t::RenameNodeMsg, msg_type_t::Event, [key, name](msgbuilder_t* b) {
    msg_add_string(b, msgfield_t::NodeKey, key);
    msg_add_string(b, msgfield_t::NodeName, name);
  });
  weft_node_send(node, message);
}

void weft_relay_remove_node(weftnode_t* node) {
  // Only a node reached over the network can be removed; the local and the
  // API node are nobody else's business.
  if (!node || !node->has_connection) return;
  weft_node_set_removed(node);
  // Both are views into the node record. The lambda runs before relay_to_all returns, so the
  // record has to stay alive only until then.
  strview_t key = node->header.name;
  strview_t endpoint = node->endpoint;
  relay_to_all(msgfield_t::RemoveNodeMsg, [key, endpoint](msgbuilder_t* b) {
    msg_add_string(b, msgfield_t::NodeKey, key);
    msg_add_string(b, msgfield_t::NodeEndpoint, endpoint);
  });
}

void weft_relay_options() {
  weftnode_t* local = weft_local_node();
  // Only the master sends shared options, so nodes do not overwrite each other's.
  if (!local || !local->is_master || !weft_relay_allowed()) return;
  if (msg_t* message = weft_build_options()) weft_send_to_all_nodes(message);
}

// Gives the handler for a message id without running it. Ids that are no command go to
// weft_report_handler, whose answer is returned as it is. A new command needs its case here, or
// its messages are looked up as reports.
weft_handler_fn weft_command_handler(msgfield_t id) {
  switch (id) {
    case msgfield_t::SetSequenceNumMsg:
      return handle_number<weft_relay_sequence_number, msgfield_t::WeftSequenceNum>;
    case msgfield_t::SetBatchNumMsg: return handle_number<weft_relay_batch_number, msgfield_t::WeftBatchNum>;
    case msgfield_t::RenameCameraMsg: return handle_rename_camera;
    case msgfield_t::RenameNodeMsg: return handle_rename_node;
    case msgfield_t::RenamePhotoMsg: return handle_rename_photo;
    case msgfield_t::DetectCamerasMsg: return handle_operation<weft_detect_cameras>;
    case msgfield_t::ConnectMsg: return handle_camera_command<weft_local_connect, msgfield_t::ConnectMsg>;
    case msgfield_t::DisconnectMsg: return handle_camera_command<weft_local_disconnect, msgfield_t::DisconnectMsg>;
    case msgfield_t::ShootMsg: return handle_shoot;
    case msgfield_t::AutofocusMsg: return handle_camera_command<weft_local_autofocus, msgfield_t::AutofocusMsg>;
    case msgfield_t::IdentifyMsg: return handle_camera_command<weft_local_identify, msgfield_t::IdentifyMsg>;
    case msgfield_t::LiveviewFocusMsg: return handle_liveview_focus;
    case msgfield_t::LiveviewPositionMsg: return handle_liveview_position;
    case msgfield_t::LiveviewFPSMsg: return handle_liveview_fps;
    case msgfield_t::EnableLiveviewMsg: return handle_switch<weft_relay_enable_liveview>;
    case msgfield_t::EnableLiveviewZoomMsg: return handle_switch<weft_relay_enable_liveview_zoom>;
    case msgfield_t::EnableLiveviewDOFMsg: return handle_switch<weft_relay_enable_liveview_dof>;
    case msgfield_t::EnableLiveviewRecordMsg: return handle_switch<weft_relay_enable_liveview_record>;
    case msgfield_t::EnableVideoMsg: return handle_switch<weft_relay_enable_video>;
    case msgfield_t::SetPropertyMsg: return handle_set_property;
    case msgfield_t::DownloadMsg: return handle_photo_command<weft_local_download, msgfield_t::DownloadMsg>;
    case msgfield_t::ReshootMsg: return handle_photo_command<weft_local_reshoot, msgfield_t::ReshootMsg>;
    case msgfield_t::DeleteMsg: return handle_delete;
    case msgfield_t::FormatAllMsg: return handle_format_all;
    case msgfield_t::SyncClocksMsg: return handle_sync_clocks;
    case msgfield_t::CheckClocksMsg: return handle_operation<weft_check_clocks>;
    case msgfield_t::SetShutterButtonMsg: return handle_shutter_button;
    case msgfield_t::RemoveNodeMsg: return handle_remove_node;
    case msgfield_t::SyncBatchNumMsg: return handle_operation<weft_sync_batch_number>;
    default: return weft_report_handler(id);
  }
}

}  // namespace vekt
