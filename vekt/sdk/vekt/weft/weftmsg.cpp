/*
 * Builds outgoing WEFT messages and judges incoming ones. A sender opens a message with
 * weft_msg_begin, adds fields through the shared builder and closes it with weft_msg_finish; the
 * calls must pair, because the nesting depth is kept in the state weft_layer returns. On the way
 * in, weft_msg_sender_agrees compares the sender fields with the node, while weft_node_dispatch
 * checks text lengths, runs the handler and publishes accepted network events. The handling flag
 * set by that dispatch is what makes weft_relay_allowed answer no inside a handler for a network
 * message.
 */
#include "vekt/weft/weftmsg.h"

#include <cstdarg>
#include <cstring>

#include "vekt/camera/cameratext.h"
#include "vekt/core/log.h"
#include "vekt/core/stringid.h"
#include "vekt/weft/weft.h"
#include "vekt/weft/weftcommand.h"
#include "vekt/weft/weftfields.h"
#include "vekt/weft/weftnames.h"

namespace vekt {

namespace {

// One reader serves cameras and photos because the record is taken to begin with its object_t; a
// record type with anything in front of that base would yield garbage here.
strview_t key_of(const void* record) { return reinterpret_cast<const object_t*>(record)->name; }

// Writes the kind first and then the key or keys that go with it. A Single selection whose record
// is null gets a kind but no key, and get_selection refuses such a message for its missing key.
void add_selection(msgbuilder_t* builder, const weftselection_t* selection, msgfield_t kind, msgfield_t key,
                   msgfield_t keys) {
  if (!builder || !selection) return;
  msg_add_string(builder, kind, weft_selection_kind_name(selection->kind));
  if (selection->kind == WEFT_SELECTION_Single && selection->record) {
    msg_add_string(builder, key, key_of(selection->record));
  } else if (selection->kind == WEFT_SELECTION_Multiple) {
    // The layer's scratch list is reused to spare an allocation per message. Its contents last
    // until the next Multiple selection is written, so nothing may hold on to them.
    stringlist_t* list = &weft_layer()->key_list;
    stringlist_clear(list);
    for (uint64_t i = 0; i < selection->records.count; ++i)
      if (selection->records.data[i]) stringlist_append(list, key_of(selection->records.data[i]));
    msg_add_string_list(builder, keys, list);
  }
}

// How a selection of one record type is read: its fields, its name in
// trace lines and the two ways of finding a record by key.
struct selection_form {
  // The message fields that hold the kind, the one key of a Single selection and the key list of a
  // Multiple one.
  msgfield_t kind, key, keys;
  const char* what;
  // Looks up an existing record; used when the caller does not want records made.
  void* (*find)(stringid_t);
  // Finds the record or makes it. It may still return null, which callers must expect.
  void* (*make)(stringid_t);
};

// These wrappers hide the record type behind void*, so that one reading routine can serve both
// forms. The caller must cast the result back to the type that belongs to the form.
void* find_camera(stringid_t key) { return weft_camera_find(key); }
void* make_camera(stringid_t key) { return weft_camera_find_or_create_remote(nullptr, key); }
void* find_photo(stringid_t key) { return weft_photo_find(key); }
void* make_photo(stringid_t key) { return weft_photo_find_or_create_remote(nullptr, key); }

const selection_form kCameras = {msgfield_t::CameraSelection, msgfield_t::CameraKey, msgfield_t::CameraKeys, "camera",
                                 find_camera, make_camera};
const selection_form kPhotos = {msgfield_t::PhotoSelection, msgfield_t::PhotoKey, msgfield_t::PhotoKeys, "photo",
                                find_photo, make_photo};

// Turns a key text into a record, or null. With create the text is interned and the record found
// or made; without it both the text and the record must already exist.
void* record_for(const selection_form& form, strview_t text, bool create) {
  // A key that only names a record is looked up without interning it: unknown
  // texts from other nodes would stay in the dictionary for good.
  stringid_t key;
  void* record = nullptr;
  if (create) {
    stringid_create(&key, text);
    record = form.make(key);
  } else if (stringid_find(&key, text)) {
    record = form.find(key);
  }
  // A failed lookup leaves a trace line, whereas a record that could not be made is left to the
  // caller. The text came from another node, so it is escaped before it reaches the log.
  if (!record && !create)
    log_print(LOG_LEVEL_TRACE | LOG_OUTSIDE, LOG_CAT_NETWORK, "Unknown %s in a received selection: %s", form.what,
              camera_escaped_t(text).text());
  stringid_release(&key);
  return record;
}

// Reads the kind, then whichever fields that kind calls for. The selection is emptied first and
// its kind set late, so a false return leaves it as None instead of half filled.
bool get_selection(const selection_form& form, const msg_t* message, weftselection_t* selection, bool create,
                   msgfield_t* failed) {
  selection->kind = WEFT_SELECTION_None;
  selection->record = nullptr;
  selection->records.count = 0;
  msgfield_t unused;
  // Bound to a local when the caller passed null, so each step can record its field without
  // testing. It is set before the step is tried and therefore also written on success; the value
  // means something after a false return and nothing after a true one.
  msgfield_t& fault = failed ? *failed : unused;
  fault = form.kind;
  strview_t text;
  if (!weft_field_string(message, form.kind, &text)) return false;
  // An unknown text and None both match none of the cases below and end in the false return before
  // the key list is read.
  int32_t kind = weft_selection_kind_parse(text);
  if (kind == WEFT_SELECTION_All) {
    selection->kind = WEFT_SELECTION_All;
    return true;
  }
  if (kind == WEFT_SELECTION_Single) {
    fault = form.key;
    if (!weft_field_string(message, form.key, &text)) return false;
    void* record = record_for(form, text, create);
    if (!record) return false;
    selection->kind = WEFT_SELECTION_Single;
    selection->record = record;
    return true;
  }
  if (kind != WEFT_SELECTION_Multiple) return false;
  fault = form.keys;
  const msgdata_t* field = msg_find_field(message, form.keys, nullptr);
  if (!field) return false;
  // A list of its own: a record made here is announced to listeners, which
  // may build messages in the layer's scratch list meanwhile.
  stringlist_t keys;
  stringlist_init(&keys);
  bool read = msgdata_get_string_list(field, &keys);
  if (read) {
    selection->kind = WEFT_SELECTION_Multiple;
    // Keys without a record are skipped. With create off and "b" unknown, the keys "a", "b", "c"
    // give the records of "a" and "c". The result is still true even if no record at all remains,
    // so callers must cope with an empty Multiple selection.
    for (uint64_t i = 0; i < keys.items.count; ++i)
      if (void* record = record_for(form, keys.items.data[i], create)) vector_push_u64(&selection->records, record);
  }
  stringlist_free(&keys);
  return read;
}

}  // namespace

// A false return leaves the depth as it was, so the caller must not call weft_msg_finish for it;
// doing so would close the enclosing message instead.
bool weft_msg_begin(msgfield_t id) {
  weftlayer_t* w = weft_layer();
  // Starting a new top-level message empties the builder, which ends the life of the message
  // finished before it. Send or copy that one first.
  if (w->depth <= 0) {
    w->depth = 0;
    msgbuilder_reset(&w->builder);
  }
  // Taken before the depth is raised, since afterwards a top-level message could not be told from
  // a nested one.
  bool top = w->depth == 0;
  if (!msg_begin(&w->builder, id)) return false;
  ++w->depth;
  if (top) {
    msg_add_string(&w->builder, msgfield_t::NetworkAddress, w->local_address);
    // Without a local node record the endpoint is left out, and a receiver that checks sender
    // fields will then refuse the message.
    if (w->local_node) msg_add_string(&w->builder, msgfield_t::NetworkEndpoint, w->local_node->endpoint);
  }
  return true;
}

// Closes one level: with a message nested in another, the first call returns the inner one and the
// second the whole. The memory belongs to the shared builder, so the caller must not free it.
msg_t* weft_msg_finish() {
  weftlayer_t* w = weft_layer();
  if (w->depth <= 0) return nullptr;
  --w->depth;
  return msg_end(&w->builder);
}

msgbuilder_t* weft_msg_builder() { return &weft_layer()->builder; }

void weft_msg_add_camera_selection(msgbuilder_t* builder, const weftselection_t* selection) {
  add_selection(builder, selection, msgfield_t::CameraSelection, msgfield_t::CameraKey, msgfield_t::CameraKeys);
}

void weft_msg_add_photo_selection(msgbuilder_t* builder, const weftselection_t* selection) {
  add_selection(builder, selection, msgfield_t::PhotoSelection, msgfield_t::PhotoKey, msgfield_t::PhotoKeys);
}

// A null message or selection gives false without touching `failed`, so a caller that may pass
// null should set it beforehand.
bool weft_msg_get_camera_selection(const msg_t* message, weftselection_t* selection, bool create,
                                   msgfield_t* failed) {
  return message && selection && get_selection(kCameras, message, selection, create, failed);
}

bool weft_msg_get_photo_selection(const msg_t* message, weftselection_t* selection, bool create, msgfield_t* failed) {
  return message && selection && get_selection(kPhotos, message, selection, create, failed);
}

// Takes the local node off the total: three records with a local node among them give 2. The test
// for a positive count keeps the result from becoming -1.
int64_t weft_remote_node_count() {
  int64_t count = weft_node_count();
  return weft_local_node() && count > 0 ? count - 1 : count;
}

bool weft_relay_allowed() { return !weft_layer()->handling && weft_remote_node_count() > 0; }

// `photos` must match the selection, because the record is an untyped pointer and the flag alone
// decides which type it is cast to.
void weft_send_to_selection(msg_t* message, const weftselection_t* selection, bool photos) {
  if (!message || !selection) return;
  switch (selection->kind) {
    case WEFT_SELECTION_Single:
      if (!selection->record) return;
      weft_node_send(photos ? static_cast<weftphoto_t*>(selection->record)->node
                            : static_cast<weftcamera_t*>(selection->record)->node,
                     message);
      return;
    case WEFT_SELECTION_Multiple:
    case WEFT_SELECTION_All: weft_send_to_all_nodes(message); return;
    default: return;
  }
}

// The checks go from the node record to the message: first whether the node is this one, then
// in-process fields, then a claim to be this node, and last whether the sender fields match the
// connection.
bool weft_msg_sender_agrees(const weftnode_t* node, const msg_t* message) {
  if (!node || !message) return false;
  const char* name = node->header.name.text;
  const char* what = msgfield_name(msg_header(message).id).text;
  if (node->is_local) {
    log_print(LOG_LEVEL_WARNING, LOG_CAT_NETWORK, "%s from the network dropped: it would run as this node", what);
    return false;
  }
  if (msg_has_inprocess_fields(message)) {
    log_print(LOG_LEVEL_WARNING, LOG_CAT_NETWORK, "%s from node %s dropped: it carries in-process fields", what, name);
    return false;
  }
  weftlayer_t* w = weft_layer();
  strview_t address = strview_empty, endpoint = strview_empty;
  bool has_address = weft_field_string(message, msgfield_t::NetworkAddress, &address);
  bool has_endpoint = weft_field_string(message, msgfield_t::NetworkEndpoint, &endpoint);
  // While no address is set the local one is empty, and an empty address field would compare equal
  // to it. The claim test therefore applies only when there is a real address to compare with.
  bool bound = w->local_address.length > 0;
  if ((bound && has_address && strview_equal(address, w->local_address)) ||
      (bound && has_endpoint && w->local_node && strview_equal(endpoint, w->local_node->endpoint))) {
    log_print(LOG_LEVEL_WARNING, LOG_CAT_NETWORK, "%s from node %s dropped: it claims to come from this node", what,
              name);
    return false;
  }
  // The API and the local node speak from inside the process; only a node
  // reached over the network has sender fields to answer for.
  if (!node->has_connection) return true;
  if (has_address && has_endpoint && strview_equal(address, node->header.name) &&
      weft_endpoint_port(endpoint, address) != 0)
    return true;
  log_print(LOG_LEVEL_WARNING, LOG_CAT_NETWORK, "%s from node %s dropped: its sender fields name %s at %s", what,
            name, camera_escaped_t(address).text(), camera_escaped_t(endpoint).text());
  return false;
}

namespace {

// The limit in bytes for one text of a field. For the list fields it applies to each entry, not to
// the list as a whole. A new field falls under the general limit unless it is given a case here.
uint64_t text_bound(msgfield_t id) {
  switch (id) {
    case msgfield_t::CameraKey:
    case msgfield_t::CameraKeys:
    case msgfield_t::PhotoKey:
    case msgfield_t::PhotoKeys:
    case msgfield_t::NodeKey:
    case msgfield_t::PhotoUUID:
    case msgfield_t::NetworkAddress:
    case msgfield_t::NetworkEndpoint:
    case msgfield_t::NodeEndpoint: return WEFT_KEY_MAX_BYTES;
    case msgfield_t::WeftFilenameExpression:
    case msgfield_t::WeftFilenameValidation:
    case msgfield_t::WeftBarcode:
    case msgfield_t::PhotoBarcode:
    case msgfield_t::PhotoComputedName:
    case msgfield_t::PhotoOriginalName: return WEFT_PATTERN_MAX_BYTES;
    case msgfield_t::PhotoSHA1: return WEFT_SHA1_MAX_BYTES;
    default: return WEFT_TEXT_MAX_BYTES;
  }
}

// An empty text passes, so an empty SHA1 is accepted.
bool is_hex(strview_t text) {
  for (uint64_t i = 0; i < text.length; ++i) {
    char c = text.text[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

// Length is tested before content, so a SHA1 text of 41 digits is reported as too long. `why` is
// written only on refusal.
bool text_fits(msgfield_t id, strview_t text, string_t* why) {
  uint64_t bound = text_bound(id);
  if (text.length > bound) {
    string_format(why, "%s holds %llu bytes, more than %llu", msgfield_name(id).text, (unsigned long long)text.length,
                  (unsigned long long)bound);
    return false;
  }
  if (id == msgfield_t::PhotoSHA1 && !is_hex(text)) {
    string_format(why, "%s is not hexadecimal", msgfield_name(id).text);
    return false;
  }
  return true;
}

// Walks the fields in order and goes into nested messages by recursion, stopping at the first text
// that does not fit so that `why` names that one.
bool within_bounds(const msg_t* message, string_t* why, int depth) {
  for (const msgdata_t* field = msg_next_field(message, nullptr); field; field = msg_next_field(message, field)) {
    msgdata_t record = msgdata_header(field);
    switch (msgfield_type(record.id)) {
      case msgdata_type_t::String: {
        msgvalue_t value;
        if (msgdata_get_value(field, &value) && value.type == msgdata_type_t::String &&
            !text_fits(record.id, value.string, why))
          return false;
        break;
      }
      case msgdata_type_t::StringList: {
        // Walked in place: a list is concatenated NUL-terminated texts.
        const char* at = reinterpret_cast<const char*>(field) + record.base_offset;
        const char* end = at + record.num_bytes;
        // The bytes "ab", NUL, "c", NUL are read as "ab" and then "c", after which the position
        // equals the end. A last entry without its NUL runs up to the end of the field, so memchr
        // never reads past it.
        while (at < end) {
          const char* stop = static_cast<const char*>(std::memchr(at, 0, (size_t)(end - at)));
          if (!stop) stop = end;
          if (!text_fits(record.id, strview_t{at, (uint64_t)(stop - at)}, why)) return false;
          at = stop + 1;
        }
        break;
      }
      case msgdata_type_t::Msg: {
        const msg_t* nested = weft_field_nested(field);
        if (nested && depth < MSG_MAX_DEPTH && !within_bounds(nested, why, depth + 1)) return false;
        break;
      }
      default: break;
    }
  }
  return true;
}

}  // namespace

bool weft_msg_within_bounds(const msg_t* message, string_t* why) {
  // Stands in when the caller does not want the reason, so the walk can write to a string without
  // testing for null. A null message gives false and no reason.
  string_t scratch;
  string_init(&scratch);
  bool fits = message && within_bounds(message, why ? why : &scratch, 0);
  string_free(&scratch);
  return fits;
}

// Checks the bounds, runs the handler with the layer's flags set for this message, restores them
// and then publishes. A handler may dispatch again, so the flags work like a stack held in the
// local variables.
bool weft_node_dispatch(weftnode_t* node, const msg_t* message) {
  if (!node || !message) return false;
  weftlayer_t* w = weft_layer();
  // A copy of the header, used after the handler has run to tell whether the message is an Event.
  msg_t header = msg_header(message);
  {
    // Refused whole, before any handler keeps or forwards any of it.
    string_t why;
    string_init(&why);
    bool fits = weft_msg_within_bounds(message, &why);
    if (!fits)
      log_print(LOG_LEVEL_WARNING, LOG_CAT_NETWORK, "%s from node %s refused: %s", msgfield_name(header.id).text,
                node->header.name.text, why.text);
    string_free(&why);
    if (!fits) return false;
  }
  bool saved = w->handling;
  bool saved_ignored = w->ignored;  // dispatches nest: each level has its own answer
  w->handling = node->has_connection;
  w->ignored = false;
  weft_handler_fn handler = weft_command_handler(header.id);
  if (handler) handler(node, message);
  // Must be read before the outer level's flag is put back two lines below, or the answer would be
  // that of the enclosing dispatch.
  bool handled = handler && !w->ignored;
  w->handling = saved;
  w->ignored = saved_ignored;
  // Reports from the network that this node took are published to the API's
  // clients as they came; a refused one is nobody's news. The sink loses
  // its send callback when the API closes.
  weftnode_t* sink = w->event_sink;
  // The sink is skipped when it is itself the sender, and an Event from a node without a network
  // connection is not published here.
  if (handled && sink && sink != node && node->has_connection && header.type == msg_type_t::Event && sink->send)
    sink->send(sink, const_cast<msg_t*>(message));
  return handled;
}

// The flag belongs to the innermost dispatch running. Outside a handler it has no effect, since
// each dispatch clears it before calling one.
void weft_msg_mark_ignored() { weft_layer()->ignored = true; }

void weft_msg_ignored(const weftnode_t* sender, const msg_t* message, const char* format, ...) {
  // Marked before the log level is tested, so that the result of the dispatch does not depend on
  // whether tracing is on.
  weft_msg_mark_ignored();
  if (!log_begin(LOG_LEVEL_TRACE, LOG_CAT_NETWORK)) return;
  log_format("%s from node %s ignored: ", msgfield_name(msg_header(message).id).text,
             sender ? sender->header.name.text : "nobody");
  va_list args;
  va_start(args, format);
  log_vformat(format, args);
  va_end(args);
  log_end();
}

}  // namespace vekt
