/*
 * Applies the reports other nodes send about cameras, photos and nodes, and builds and sends the
 * outgoing ones. weft_report_handler picks the handler for a message id; the camera and photo
 * handlers resolve their record through reported_record, and record changes run inside unrelayed,
 * with refusals marked as ignored. In the other direction a weft_report_* function tests whether
 * it may send, lets a weft_build_* function fill the shared builder and passes the finished
 * message to weft_send_to_all_nodes. Both directions rest on the one weft layer: its handling flag
 * marks a report being applied, and a message that is begun has to be finished before an unrelated
 * one starts.
 */
#include "vekt/weft/weftreport.h"

#include <initializer_list>

#include "vekt/camera/cameratext.h"
#include "vekt/core/log.h"
#include "vekt/core/stringid.h"
#include "vekt/weft/weft.h"
#include "vekt/weft/weftaction.h"
#include "vekt/weft/weftbuild.h"
#include "vekt/weft/weftfields.h"
#include "vekt/weft/weftliveview.h"
#include "vekt/weft/weftmsg.h"
#include "vekt/weft/weftnames.h"
#include "vekt/weft/weftsharedoptions.h"
#include "vekt/weft/weftsynchronise.h"
#include "vekt/weft/wefttransfer.h"

namespace vekt {

namespace {

using namespace weft_build;

// A report taken from another node is applied here and relayed by nobody,
// whoever sent it (the API's reports included).
template <typename Apply>
void unrelayed(Apply apply) {
  // The earlier value is put back rather than false, so a call made while handling is already set
  // does not clear it for the outer caller. `apply` runs before this returns, which lets the
  // handlers' lambdas capture their locals by reference.
  weftlayer_t* w = weft_layer();
  bool saved = w->handling;
  w->handling = true;
  apply();
  w->handling = saved;
}

// ---- report handlers ----------------------------------------------------------

// The one record a camera or photo report is about: its selection must be
// Single; an unknown key makes a record only for a report its sender may
// give (`may`, asked before anything is made, so a refused report leaves no
// record behind), and only within the bounds of records from other nodes.
// A record made here is the sender's (`own`) before the report is applied.
template <typename Record>
Record* reported_record(weftnode_t* sender, const msg_t* message, msgfield_t kind_field, msgfield_t key_field,
                        Record* (*find)(stringid_t), Record* (*make)(weftnode_t*, stringid_t),
                        bool (*may)(const weftnode_t*, const msg_t*, strview_t),
                        void (*own)(weftnode_t*, Record*)) {
  strview_t kind, key;
  // A missing field and any other kind end the same way. Text that names no kind parses to -1, so
  // it fails this test too, while "single" in another case passes.
  if (!weft_field_string(message, kind_field, &kind) || weft_selection_kind_parse(kind) != WEFT_SELECTION_Single) {
    weft_msg_ignored(sender, message, "%s is not Single", msgfield_name(kind_field).text);
    return nullptr;
  }
  if (!weft_field_string(message, key_field, &key)) {
    weft_msg_ignored(sender, message, "field %s missing", msgfield_name(key_field).text);
    return nullptr;
  }
  // Interned only when a record is made for it.
  stringid_t id;
  // A key whose text was never interned cannot be the name of a record, so the lookup by id is
  // skipped and `record` starts as null.
  Record* record = stringid_find(&id, key) ? find(id) : nullptr;
  // A record that is found skips `may` here, so its owner still has to be checked later with the
  // record at hand, as handle_liveview_updated does with camera->node.
  if (!record && may(sender, message, key)) {
    stringid_create(&id, key);
    // `make` gives null when no record may be added or reclaimed; `own` then must not run, and the
    // report counts as ignored below.
    record = make(sender, id);
    if (record) own(sender, record);
  }
  // Every path past the key check comes through here, so the id is released once whether the
  // record was found, made or refused. The record goes back as a plain pointer, with no reference
  // taken for the caller.
  stringid_release(&id);
  if (!record) weft_msg_mark_ignored();
  return record;
}

// No record exists yet to name an owner, so the sender stands in both places: as the owner it
// would become and as the node reporting.
bool may_report_new_camera(const weftnode_t* sender, const msg_t* message, strview_t key) {
  return weft_node_may_report(sender, sender, message, "camera", key);
}
// The sender again stands in for the owner, as for a new camera.
bool may_report_new_photo(const weftnode_t* sender, const msg_t* message, strview_t key) {
  return weft_photo_may_report(sender, sender, message, key);
}

// Camera, property and live view reports all come through here, so whichever arrives first can
// create the camera's record; none of them has to wait for a full camera report.
weftcamera_t* reported_camera(weftnode_t* sender, const msg_t* message) {
  return reported_record(sender, message, msgfield_t::CameraSelection, msgfield_t::CameraKey, weft_camera_find,
                         weft_camera_find_or_create_remote, may_report_new_camera, weft_camera_set_node);
}

// A report that was refused is neither applied nor published.
void taken_or_ignored(bool taken) {
  if (!taken) weft_msg_mark_ignored();
}

// A null camera needs nothing more here: reported_record has already logged or marked the report.
void handle_camera_updated(weftnode_t* sender, const msg_t* message) {
  if (weftcamera_t* camera = reported_camera(sender, message))
    unrelayed([&] { taken_or_ignored(weft_camera_apply_message(camera, sender, message)); });
}

// The photo counterpart of the camera handler: the photo's own functions go into the same
// reported_record, so selection, permission and bounds are handled in the same order.
void handle_photo_updated(weftnode_t* sender, const msg_t* message) {
  weftphoto_t* photo = reported_record(sender, message, msgfield_t::PhotoSelection, msgfield_t::PhotoKey,
                                       weft_photo_find, weft_photo_find_or_create_remote, may_report_new_photo,
                                       weft_photo_set_node);
  if (photo) unrelayed([&] { taken_or_ignored(weft_photo_apply_message(photo, sender, message)); });
}

// The message names one camera and nests a PropertyInfoMsg for each property, as
// weft_build_property_report lays it out, so the camera is resolved once for all of them.
void handle_property_updated(weftnode_t* sender, const msg_t* message) {
  if (weftcamera_t* camera = reported_camera(sender, message))
    unrelayed([&] { taken_or_ignored(weft_camera_apply_property_message(camera, sender, message)); });
}

// A frame of the sender's own camera becomes its newest; whether it goes on
// to other nodes the relay rule decides when the tick hands it on.
void handle_liveview_updated(weftnode_t* sender, const msg_t* message) {
  // The camera is resolved before the image is looked at, so a permitted report with no image can
  // still leave a new camera record behind.
  weftcamera_t* camera = reported_camera(sender, message);
  if (!camera) return;
  // reported_record asks for permission only when the record is new. For a known camera the owner
  // is compared here: a frame from node B for a camera of node A is judged with A as owner and B
  // as sender.
  if (!weft_node_may_report(camera->node, sender, message, "camera", camera->header.name)) {
    weft_msg_mark_ignored();
    return;
  }
  const void* bytes = nullptr;
  uint32_t size = 0;
  // A report without image bytes returns before the frame is set, so the camera keeps the one it
  // had.
  if (!weft_field_raw(message, msgfield_t::CameraLiveviewImage, &bytes, &size) || size == 0) {
    weft_msg_ignored(sender, message, "field CameraLiveviewImage missing or empty");
    return;
  }
  weft_camera_set_liveview_frame(camera, bytes, size);
}

// The node a NodeKey names: this node in any of its forms or a known node;
// with `create`, a new record for an IPv4 address (how nodes key one
// another), within the bounds of records from other nodes.
weftnode_t* named_node(weftnode_t* sender, const msg_t* message, strview_t key, bool create) {
  // Asked before the lookup by id, because the local node can be named by texts other than the
  // name its record is listed under.
  if (weft_node_key_is_local(key)) return weft_local_node();
  stringid_t id;
  weftnode_t* node = stringid_find(&id, key) ? weft_node_find(id) : nullptr;
  if (!node) {
    // Only the address form is tested before interning, so a key that is no IPv4 address adds no
    // string. The record can still be null when the bound on remote records is reached, and
    // callers have to test for that.
    if (create && weft_address_is_ipv4(key)) {
      stringid_create(&id, key);
      node = weft_node_find_or_create_remote(id);
    } else {
      // The second half of the text is added only with `create`; without it the key's form was
      // never looked at.
      weft_msg_ignored(sender, message, "NodeKey %s names no known node%s", camera_escaped_t(key).text(),
                       create ? " and no IPv4 address" : "");
    }
  }
  stringid_release(&id);
  return node;
}

// A node's endpoint comes from the node itself, and only at its own address.
bool endpoint_is_own(weftnode_t* sender, const msg_t* message) {
  strview_t endpoint;
  // A report that carries no endpoint claims none, so it passes.
  if (!weft_field_string(message, msgfield_t::NodeEndpoint, &endpoint)) return true;
  // The sender's record name is its address and goes in as the host to match; a port of 0 means
  // the endpoint does not fit it.
  if (weft_endpoint_port(endpoint, sender->header.name) != 0) return true;
  log_print(LOG_LEVEL_WARNING, LOG_CAT_NETWORK, "Node report from %s ignored: its endpoint %s is not at its address",
            sender->header.name.text, camera_escaped_t(endpoint).text());
  return false;
}

// False when nothing of the report was taken.
bool apply_node_report(weftnode_t* node, weftnode_t* sender, const msg_t* message) {
  strview_t name;
  bool has_name = weft_field_string(message, msgfield_t::NodeName, &name);
  // A report about the local node without a NodeName is refused as a whole, even when it carries
  // other fields.
  if (node->is_local) {
    // Another node may only rename this one; endpoint, master flag and
    // transfer mode are this node's own business.
    return has_name && weft_node_rename_local(sender, name);
  }
  // The endpoint is checked first, so one that is not the sender's drops the whole report, its
  // name and flags included, before anything is written.
  if (node == sender) return endpoint_is_own(sender, message) && weft_node_apply_message(node, sender, message);
  // A third node: its new name is news (the rename flow); everything else
  // about it only that node can tell.
  if (node->is_internal || !has_name) return false;
  // The name is cleaned into a string of its own, so a name with nothing left after cleaning is
  // refused while the record still holds its old one.
  string_t clean;
  string_init(&clean);
  weft_clean_name(&clean, name);
  bool taken = clean.length > 0;
  // The result follows the cleaned text alone: a usable name counts as taken even when
  // weft_string_update returns false and no update is announced.
  if (taken && weft_string_update(&node->name, clean)) weft_node_updated(node, true);
  string_free(&clean);
  return taken;
}

void handle_node_updated(weftnode_t* sender, const msg_t* message) {
  // Without a NodeKey the report is about its sender, which matches weft_build_node_report leaving
  // the key out for the local node. With a key, `node` is replaced by the node it names, or the
  // report is ignored.
  weftnode_t* node = sender;
  strview_t key;
  // A report makes no record of another node: those come from endpoints,
  // learnt from nodes that answered.
  if (weft_field_string(message, msgfield_t::NodeKey, &key) && !(node = named_node(sender, message, key, false))) {
    weft_msg_mark_ignored();
    return;
  }
  unrelayed([&] { taken_or_ignored(apply_node_report(node, sender, message)); });
}

// Sorts an endpoint by whose it is. The sender's own is applied like a node report, a known third
// node's is never changed, and an unknown node's may create a record if the sender qualifies.
void handle_node_endpoint(weftnode_t* sender, const msg_t* message) {
  strview_t key, endpoint;
  if (!weft_field_string(message, msgfield_t::NodeKey, &key) ||
      !weft_field_string(message, msgfield_t::NodeEndpoint, &endpoint)) {
    weft_msg_ignored(sender, message, "NodeKey or NodeEndpoint missing");
    return;
  }
  if (weft_node_key_is_local(key)) return;  // every node lists the node it answers too
  stringid_t id;
  // Looked up directly instead of through named_node, which would log an unknown key as ignored;
  // here an unknown key is an expected case that goes on to the checks below.
  weftnode_t* node = stringid_find(&id, key) ? weft_node_find(id) : nullptr;
  stringid_release(&id);
  if (node == sender) {
    // `own` is used twice: first for the endpoint check, then, if that passed, overwritten by the
    // lambda with the result of applying the message. Either failure marks the report ignored.
    bool own = endpoint_is_own(sender, message);
    if (own) unrelayed([&] { own = weft_node_apply_message(node, sender, message); });
    taken_or_ignored(own);
    return;
  }
  if (node) {
    // Hearing the known endpoint again is normal and passes silently; a different one is logged.
    // The record stays as it is in both cases.
    if (!strview_equal(node->endpoint, endpoint))
      weft_msg_ignored(sender, message, "the endpoint of node %s changes only from that node", node->header.name.text);
    return;
  }
  // Learnt only from a node that answered this one itself, or from the
  // external API, a client on this machine.
  if (!sender->is_api && (sender->state != WEFT_NODE_Ready || sender->ready_count == 0)) {
    weft_msg_ignored(sender, message, "node %s has not answered this node", sender->header.name.text);
    return;
  }
  // Null here means the key is no IPv4 address or no record could be made. The local node is
  // turned away as well, so its endpoint is never overwritten below.
  if (!(node = named_node(sender, message, key, true)) || node->is_local) {
    weft_msg_mark_ignored();
    return;
  }
  // Built from the address the record is keyed by, as the node network
  // builds every endpoint: a report never points this node elsewhere.
  if (uint32_t port = weft_endpoint_port(endpoint, strview_empty))
    string_format(&node->endpoint, "tcp://%s:%u", node->header.name.text, port);
  log_print(LOG_LEVEL_INFO | LOG_OUTSIDE, LOG_CAT_NETWORK, "Learnt of node %s from node %s", node->header.name.text,
            sender->header.name.text);
  unrelayed([&] { weft_node_updated(node, true); });
}

}  // namespace

// ---- builders -------------------------------------------------------------------

msg_t* weft_build_camera_report(const weftcamera_t* c) {
  if (!c || !weft_msg_begin(msgfield_t::CameraUpdatedMsg)) return nullptr;
  msgbuilder_t* b = builder();
  // The receiver's reported_record turns the message away unless CameraSelection is Single and
  // CameraKey is present, so these two fields can never be left out.
  add_strings({{msgfield_t::CameraSelection, single()},
               {msgfield_t::CameraKey, c->header.name},
               {msgfield_t::CameraStatus, weft_camera_status_name(c->status)},
               {msgfield_t::CameraName, c->name},
               {msgfield_t::CameraSerialNumber, c->serial_number},
               {msgfield_t::CameraMake, c->make},
               {msgfield_t::CameraModel, c->model}});
  add_int32s({{msgfield_t::CameraNumCards, c->num_cards}, {msgfield_t::WeftBatchNum, c->batch_num}});
  msg_add_int64(b, msgfield_t::CameraDateTimeOffset, c->date_time_offset);
  add_bools({{msgfield_t::CameraAutofocusIsSupported, c->autofocus_supported},
             {msgfield_t::CameraIsFocused, c->is_focused},
             {msgfield_t::CameraLiveviewIsSupported, c->liveview_supported},
             {msgfield_t::CameraLiveviewZoomIsSupported, c->liveview_zoom_supported},
             {msgfield_t::CameraLiveviewDOFIsSupported, c->liveview_dof_supported},
             {msgfield_t::CameraLiveviewIsEnabled, c->liveview_enabled},
             {msgfield_t::CameraLiveviewZoomIsEnabled, c->liveview_zoom_enabled},
             {msgfield_t::CameraLiveviewDOFIsEnabled, c->liveview_dof_enabled}});
  add_int32s({{msgfield_t::CameraLiveviewSensorWidth, c->sensor_width},
              {msgfield_t::CameraLiveviewSensorHeight, c->sensor_height}});
  add_floats({{msgfield_t::CameraLiveviewSensorRegionLeft, c->sensor_left},
              {msgfield_t::CameraLiveviewSensorRegionBottom, c->sensor_bottom},
              {msgfield_t::CameraLiveviewSensorRegionRight, c->sensor_right},
              {msgfield_t::CameraLiveviewSensorRegionTop, c->sensor_top}});
  add_bools({{msgfield_t::CameraVideoIsSupported, c->video_supported},
             {msgfield_t::CameraVideoIsEnabled, c->video_enabled},
             {msgfield_t::CameraBulbIsSupported, c->bulb_supported},
             {msgfield_t::CameraBulbIsEnabled, c->bulb_enabled}});
  msg_add_string(b, msgfield_t::CameraPowersource, weft_power_source_name(c->power_source));
  msg_add_int32(b, msgfield_t::CameraBatterylevel, c->battery_level);
  msg_add_float(b, msgfield_t::CameraDownloadRate, c->download_rate);
  add_int32s({{msgfield_t::CameraNumPhotosTaken, c->num_photos_taken},
              {msgfield_t::CameraNumPhotosFailed, c->num_photos_failed},
              {msgfield_t::CameraNumDownloadsComplete, c->num_downloads_complete},
              {msgfield_t::CameraNumDownloadsFailed, c->num_downloads_failed},
              {msgfield_t::CameraNumAutofocus, c->num_autofocus}});
  // NodeKey goes along only for another node's camera, so its absence covers both a camera of this
  // node and one without an owner.
  if (c->node && !weft_node_is_local(c->node)) msg_add_string(b, msgfield_t::NodeKey, c->node->header.name);
  return finish(msg_type_t::Event);
}

msg_t* weft_build_photo_report(const weftphoto_t* p) {
  if (!p || !weft_msg_begin(msgfield_t::PhotoUpdatedMsg)) return nullptr;
  msgbuilder_t* b = builder();
  // Decides two things below: which checksum is sent and whether NodeKey is needed.
  bool own = weft_node_is_local(p->node);
  add_strings({{msgfield_t::PhotoSelection, single()},
               {msgfield_t::PhotoKey, p->header.name},
               {msgfield_t::PhotoLocation, weft_photo_location_name(p->location)},
               {msgfield_t::PhotoUUID, p->uuid},
               {msgfield_t::PhotoOriginalName, p->original_name},
               {msgfield_t::PhotoComputedName, p->computed_name},
               {msgfield_t::PhotoDateCaptured, p->date_captured},
               {msgfield_t::PhotoFormat, image_format_name(p->format)}});
  add_int32s({{msgfield_t::PhotoWidth, p->width}, {msgfield_t::PhotoHeight, p->height}});
  msg_add_uint64(b, msgfield_t::PhotoFilesize, p->file_size);
  add_bools({{msgfield_t::PhotoIsImage, p->is_image}, {msgfield_t::PhotoIsScanned, p->is_scanned}});
  // The holder's checksum: this node's own for its photos, as reported for the others'.
  const string_t& sha1 = own ? p->local_sha1 : p->holder_sha1;
  // Checksum and barcode are left out while empty, so the receiver finds no field at all instead
  // of an empty text.
  if (sha1.length) msg_add_string(b, msgfield_t::PhotoSHA1, sha1);
  if (p->barcode.length) msg_add_string(b, msgfield_t::PhotoBarcode, p->barcode);
  add_int32s({{msgfield_t::WeftSequenceNum, p->sequence_num}, {msgfield_t::WeftBatchNum, p->batch_num}});
  if (p->camera) msg_add_string(b, msgfield_t::CameraKey, p->camera->header.name);
  if (p->node && !own) msg_add_string(b, msgfield_t::NodeKey, p->node->header.name);
  return finish(msg_type_t::Event);
}

msg_t* weft_build_property_report(const weftcamera_t* camera, uint32_t bits) {
  if (!camera || !weft_msg_begin(msgfield_t::PropertyUpdatedMsg)) return nullptr;
  msg_add_string(builder(), msgfield_t::CameraSelection, single());
  msg_add_string(builder(), msgfield_t::CameraKey, camera->header.name);
  // Each slot has two bits. With only the value bit of slot 2 set, the message gets one
  // PropertyInfoMsg, without a range; with only its range bit set, the value and the writeable
  // flag still go along with the range.
  for (int32_t slot = 0; slot < WEFT_PROPERTY_COUNT; ++slot) {
    bool range = bits & weft_property_range_bit(slot);
    if (!range && !(bits & weft_property_value_bit(slot))) continue;
    // Failing to open a nested message ends the loop but not the function: the outer message is
    // still open and finish below has to close it.
    if (!weft_msg_begin(msgfield_t::PropertyInfoMsg)) break;
    const weftproperty_t& p = camera->properties[slot];
    msg_add_string(builder(), msgfield_t::CameraPropertyType, weft_property_name(slot));
    msg_add_string(builder(), msgfield_t::CameraPropertyValue, p.value);
    msg_add_bool(builder(), msgfield_t::CameraPropertyIsWriteable, p.is_writeable);
    if (range) msg_add_string_list(builder(), msgfield_t::CameraPropertyRange, &p.range);
    // Closes this slot's message before the next begins; left open, the next PropertyInfoMsg would
    // nest inside it instead of beside it.
    weft_msg_finish();
  }
  return finish(msg_type_t::Event);
}

msg_t* weft_build_node_report(const weftnode_t* node) {
  if (!node || !weft_msg_begin(msgfield_t::NodeUpdatedMsg)) return nullptr;
  msgbuilder_t* b = builder();
  // handle_node_updated reads a missing NodeKey as the sender itself, so the key is needed exactly
  // when the record is not the local node's.
  if (!node->is_local) msg_add_string(b, msgfield_t::NodeKey, node->header.name);
  // When the report is about its sender, the receiver runs endpoint_is_own on NodeEndpoint, and a
  // mismatch there costs the whole report.
  add_strings({{msgfield_t::NodeName, node->name},
               {msgfield_t::NodeVersion, node->version},
               {msgfield_t::NodeEndpoint, node->endpoint}});
  add_bools({{msgfield_t::NodeIsMaster, node->is_master},
             {msgfield_t::NodeIsLiveviewConsumer, node->is_liveview_consumer}});
  msg_add_string(b, msgfield_t::NodeTransferMode, weft_transfer_mode_name(node->transfer_mode));
  return finish(msg_type_t::Event);
}

msg_t* weft_build_node_endpoint(const weftnode_t* node) {
  if (!node || !weft_msg_begin(msgfield_t::NodeEndpointMsg)) return nullptr;
  strview_t key = node->header.name;
  const string_t& address = weft_layer()->local_address;
  // The receiver looks the key up among its own records, where nodes are keyed by address, so the
  // local record's name is replaced as soon as an address is known.
  if (node->is_local && address.length) key = address;
  msg_add_string(builder(), msgfield_t::NodeKey, key);
  msg_add_string(builder(), msgfield_t::NodeEndpoint, node->endpoint);
  return finish(msg_type_t::Event);
}


// ---- sending --------------------------------------------------------------------

void weft_report_camera(const weftcamera_t* camera) {
  // All tests come before the build, so nothing is put into the shared builder for a report that
  // may not go out.
  if (!camera || !weft_node_is_local(camera->node) || !may_send()) return;
  if (msg_t* message = weft_build_camera_report(camera)) weft_send_to_all_nodes(message);
}

void weft_report_photo(const weftphoto_t* photo) {
  // Another node's photo stops here, although weft_build_photo_report itself can describe one and
  // then adds its NodeKey.
  if (!photo || !weft_node_is_local(photo->node) || !may_send()) return;
  if (msg_t* message = weft_build_photo_report(photo)) weft_send_to_all_nodes(message);
}

void weft_report_properties(const weftcamera_t* camera, uint32_t bits) {
  // With no bits set the message would name a camera and no property, so it is not built.
  if (!camera || !bits || !weft_node_is_local(camera->node) || !may_send()) return;
  if (msg_t* message = weft_build_property_report(camera, bits)) weft_send_to_all_nodes(message);
}

void weft_report_node(const weftnode_t* node) {
  // Unlike cameras and photos, the node need not be the local one. A report about another node
  // carries its NodeKey, and a receiver for which that is a third node takes only the new name
  // from it.
  if (!node || node->is_internal || !may_send()) return;
  if (msg_t* message = weft_build_node_report(node)) weft_send_to_all_nodes(message);
}

void weft_send_liveview_frame(const weftcamera_t* camera) {
  // The image field's size is a uint32_t, so a frame longer than UINT32_MAX would be cut by the
  // cast below; it is not sent at all.
  if (!camera || camera->liveview_frame.length == 0 || camera->liveview_frame.length > UINT32_MAX ||
      !weft_relay_allowed())
    return;
  weftnode_t* local = weft_local_node();
  // Kept as one test because it is asked twice: to learn whether a message is worth building, and
  // again for each node when sending.
  auto consumes = [local](const weftnode_t* node) {
    return node != local && node->is_liveview_consumer && node->send;
  };
  int64_t count = weft_node_count();
  // Finding the first consumer before building saves copying a whole frame into the builder when
  // nobody wants it.
  int64_t first = 0;
  while (first < count && !consumes(weft_node_at(first))) ++first;
  // weft_msg_begin stands last in the condition, so none of the other refusals can return with a
  // message left open.
  if (first == count || weft_layer()->depth != 0 || !weft_msg_begin(msgfield_t::LiveviewUpdatedMsg)) return;
  msg_add_string(builder(), msgfield_t::CameraSelection, single());
  msg_add_string(builder(), msgfield_t::CameraKey, camera->header.name);
  msg_add_raw(builder(), msgfield_t::CameraLiveviewImage, camera->liveview_frame.data,
              (uint32_t)camera->liveview_frame.length, 4);
  msg_t* message = finish(msg_type_t::Event);
  if (!message) return;
  // Starts at the first consumer, since the nodes before it were just ruled out. The count is read
  // again each round, so the index stays within the list if a send changes it.
  for (int64_t i = first; i < weft_node_count(); ++i)
    if (weftnode_t* node = weft_node_at(i); consumes(node)) weft_node_send(node, message);
}

// Ping, options, synchronise and transfer messages go to handlers defined elsewhere. The caller
// must be ready for null, and a new report message needs a case here to be found through this
// function.
weft_handler_fn weft_report_handler(msgfield_t id) {
  switch (id) {
    case msgfield_t::NetworkPingMsg: return weft_ping_handle_message;
    case msgfield_t::SetOptionsMsg: return weft_options_handle_message;
    case msgfield_t::CameraUpdatedMsg: return handle_camera_updated;
    case msgfield_t::LiveviewUpdatedMsg: return handle_liveview_updated;
    case msgfield_t::NodeUpdatedMsg: return handle_node_updated;
    case msgfield_t::PhotoUpdatedMsg: return handle_photo_updated;
    case msgfield_t::PropertyUpdatedMsg: return handle_property_updated;
    case msgfield_t::SynchroniseMsg: return weft_synchronise_handle_message;
    case msgfield_t::NodeEndpointMsg: return handle_node_endpoint;
    case msgfield_t::TransferPhotoMsg: return weft_transfer_handle_message;
    default: return nullptr;
  }
}

}  // namespace vekt
