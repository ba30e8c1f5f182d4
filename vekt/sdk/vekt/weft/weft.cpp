/*
 * Keeps the whole layer in one static record and drives it from start to end: start-up clears the
 * record and makes the local node, each tick runs the other weft modules in a fixed order, and
 * shutdown takes the records apart. Views take part through a listener list that one template
 * walks for each kind of notice, and which may change while it is being walked. Warnings are
 * computed afresh and announced only when they differ from the stored ones. Options are edited in
 * place and reach the local node, the cameras and the other nodes only when they are applied. The
 * camera surface and listeners must be set after start-up, which overwrites the record.
 */
#include "vekt/weft/weft.h"

#include "vekt/camera/cameradatasurface.h"
#include "vekt/camera/camerarequest.h"
#include "vekt/core/log.h"
#include "vekt/weft/weftcommand.h"
#include "vekt/weft/weftliveview.h"
#include "vekt/weft/weftnames.h"
#include "vekt/weft/weftreport.h"
#include "vekt/weft/weftsynchronise.h"
#include "vekt/weft/wefttransfer.h"
#include "vekt/weft/wefttransfercopy.h"

namespace vekt {

namespace {

// Static storage, so the pointers that the accessors below hand out stay valid for the whole
// process; start-up replaces the contents in place.
weftlayer_t g_layer;

// Listeners are walked up to the count they had when the walk began, so
// one added meanwhile hears the next notice; one removed meanwhile is
// nulled, not moved, so no other misses this notice.
template <typename Member, typename... Args>
void notify(Member member, Args... args) {
  weftlayer_t& w = g_layer;
  ++w.notifying;
  uint64_t count = w.listeners.count;
  for (uint64_t i = 0; i < count && i < w.listeners.count; ++i) {
    // Fetched from the list again at each step, because a callback may add a listener and growing
    // the list can move its array.
    weftlistener_t* listener = w.listeners.data[i];
    if (listener && listener->*member) (listener->*member)(listener->owner, args...);
  }
  // Only the outermost walk closes the gaps, since a callback may start another notice. With A, B,
  // C and the outer walk at B (index 1), removing A and closing the gap in an inner walk would
  // move C to index 1; the outer walk would go on to index 2 and miss it.
  if (--w.notifying == 0) {
    uint64_t kept = 0;
    for (uint64_t i = 0; i < w.listeners.count; ++i)
      if (w.listeners.data[i]) w.listeners.data[kept++] = w.listeners.data[i];
    w.listeners.count = kept;
  }
}

// A value text that takes part in the property check: neither empty nor
// exactly "unknown".
bool is_known_value(strview_t value) { return value.length > 0 && !strview_equal(value, weft_property_unknown); }

// Compares each connected camera with the first connected one, not with every other, so one pass
// is enough. With values "100", "unknown" and "200" in a slot, the second camera is passed over
// and the third sets the flag. Flags are only ever set here, so the caller must pass cleared ones.
void compute_camera_warnings(weftwarnings_t* flags) {
  const weftcamera_t* reference = nullptr;
  for (int64_t i = 0; i < weft_camera_count(); ++i) {
    const weftcamera_t* camera = weft_camera_at(i);
    // Tested before unconnected cameras are skipped, so that the flag does not depend on the
    // camera counting as connected.
    if (camera->status == WEFT_CAMERA_Lost) flags->camera_lost = true;
    if (!weft_camera_is_connected(camera)) continue;
    // Comes before the reference is chosen, so the first camera's battery is checked too. A level
    // of 9 sets the flag, 10 does not.
    if (camera->power_source == WEFT_POWER_Battery && camera->battery_level < 10) flags->low_battery = true;
    if (!reference) {
      reference = camera;
      continue;
    }
    if (camera->liveview_enabled != reference->liveview_enabled) flags->liveview_mismatch = true;
    if (camera->batch_num != reference->batch_num) flags->batch_mismatch = true;
    for (int32_t slot = 0; slot < WEFT_PROPERTY_COUNT; ++slot) {
      strview_t ours = camera->properties[slot].value;
      strview_t theirs = reference->properties[slot].value;
      // A camera that cannot tell its value (either side) is no mismatch.
      if (is_known_value(ours) && is_known_value(theirs) && !strview_equal(ours, theirs))
        flags->property_mismatch[slot] = true;
    }
  }
}

// Must cover every field of weftwarnings_t: a flag left out here could change alone without being
// stored or announced.
bool same_warnings(const weftwarnings_t& a, const weftwarnings_t& b) {
  if (a.low_battery != b.low_battery || a.camera_lost != b.camera_lost || a.version_mismatch != b.version_mismatch ||
      a.liveview_mismatch != b.liveview_mismatch || a.batch_mismatch != b.batch_mismatch)
    return false;
  for (int32_t slot = 0; slot < WEFT_PROPERTY_COUNT; ++slot)
    if (a.property_mismatch[slot] != b.property_mismatch[slot]) return false;
  return true;
}

}  // namespace

weftlayer_t* weft_layer() { return &g_layer; }

void weft_init() {
  weftlayer_t& w = g_layer;
  if (w.initialised) return;
  // Drops whatever was set before start-up, including the surface, the local address and the
  // listeners, so those calls belong after this one.
  w = weftlayer_t{};
  registry_init(&w.cameras);
  registry_init(&w.photos);
  registry_init(&w.nodes);
  vector_init_u64(&w.listeners, 4, false);
  weft_selection_init(&w.camera_selection);
  weft_selection_init(&w.photo_selection);
  msgbuilder_init(&w.builder);
  stringlist_init(&w.key_list);
  vector_reserve_ptr_tagged(&w.transfers, 8, VEKT_HEAP_TAG);
  weft_options_defaults(&w.options);
  w.initialised = true;

  stringid_t key;
  stringid_create(&key, strview_make("local"));
  // Created while the node list is still empty, which makes it entry 0; the version check in
  // weft_update_warnings relies on that by starting at 1.
  weftnode_t* local = weft_node_find_or_create(key);
  stringid_release(&key);
  if (local) {
    w.local_node = local;
    weft_node_make_local(local);
    weft_node_connect(local, nullptr, nullptr, nullptr, local->header.name);
  }
  weft_liveview_init();
}

void weft_shutdown() {
  weftlayer_t& w = g_layer;
  if (!w.initialised) return;
  weft_liveview_release();
  weft_camera_forget_devices();
  // The camera-node and photo-camera-node references form cycles; cut the
  // records' own references first, then the lists let everything go.
  for (uint64_t i = 0; i < w.cameras.objects.count; ++i) {
    weftcamera_t* camera = reinterpret_cast<weftcamera_t*>(w.cameras.objects.data[i]);
    weftnode_t* node = camera->node;
    // The field is cleared before the reference is given up, so the record never points at a node
    // that the release may have destroyed.
    camera->node = nullptr;
    object_release(reinterpret_cast<object_t*>(node));
  }
  for (uint64_t i = 0; i < w.photos.objects.count; ++i) {
    weftphoto_t* photo = reinterpret_cast<weftphoto_t*>(w.photos.objects.data[i]);
    weftcamera_t* camera = photo->camera;
    weftnode_t* node = photo->node;
    photo->camera = nullptr;
    photo->node = nullptr;
    object_release(reinterpret_cast<object_t*>(camera));
    object_release(reinterpret_cast<object_t*>(node));
  }
  w.local_node = nullptr;
  w.event_sink = nullptr;
  registry_destroy(&w.cameras);
  registry_destroy(&w.photos);
  registry_destroy(&w.nodes);
  weft_transfer_copy_trim(true);
  vector_free(&w.listeners);
  string_free(&w.key_scratch);
  string_free(&w.local_address);
  weft_selection_clear(&w.camera_selection);
  weft_selection_clear(&w.photo_selection);
  msgbuilder_free(&w.builder);
  w.depth = 0;
  stringlist_free(&w.key_list);
  vector_free(&w.transfers);
  weft_options_free(&w.options);
  w.surface = nullptr;
  w.initialised = false;
}

// The warnings come after the cameras, photos, nodes and transfers, so they are judged on this
// tick's state.
void weft_update() {
  weftlayer_t& w = g_layer;
  weft_liveview_tick();
  weft_update_local_cameras();
  weft_update_local_photos();
  weft_update_nodes();
  weft_update_transfers();
  weft_update_warnings();
  if (timeout_expired(&w.ping_timer)) {
    weft_send_ping();
    // Restarted from now and tested once per tick, so a stall gives one ping and not a burst:
    // after 12 s without a tick, one goes out and the next is due 5 s later.
    timeout_start(&w.ping_timer, 5, TIMEUNIT_SECONDS);
  }
  if (timeout_expired(&w.stats_timer)) {
    weft_update_node_stats();
    timeout_start(&w.stats_timer, 1, TIMEUNIT_SECONDS);
  }
}

void weft_update_local() {
  weft_update_local_cameras();
  weft_update_local_photos_all();
}

void weft_update_warnings() {
  weftlayer_t& w = g_layer;
  // Starts with all flags clear, so a warning whose cause has gone disappears by itself.
  weftwarnings_t flags;
  if (weft_node_count() > 1 && w.local_node) {
    for (int64_t i = 1; i < weft_node_count(); ++i) {
      const weftnode_t* node = weft_node_at(i);
      if (!node->is_internal && node->state == WEFT_NODE_Ready && !strview_equal(node->version, w.local_node->version))
        flags.version_mismatch = true;
    }
  }
  compute_camera_warnings(&flags);
  if (same_warnings(flags, w.warnings)) return;
  // Stored before the notice, because listeners receive a pointer to this stored copy.
  w.warnings = flags;
  weft_notify_warnings_updated();
}

void weft_apply_options() {
  weftlayer_t& w = g_layer;
  if (weftnode_t* local = w.local_node) {
    local->is_master = w.options.is_master;
    local->is_liveview_consumer = w.options.is_liveview_consumer;
    local->transfer_mode = w.options.transfer_mode;
    weft_string_update(&local->name, w.options.node_name);
    weft_node_updated(local, true);
  }
  weft_local_apply_options();
  weft_relay_options();
}

void weft_local_apply_options() {
  weftlayer_t& w = g_layer;
  if (!w.surface) return;
  const weftoptions_t& o = w.options;
  cameraoptions_t request;
  // The photo folder goes along too: the request always carries one, and
  // an empty folder would stop every download from being saved.
  request.photoFolder = o.photo_path.text;
  request.liveviewFolder = o.liveview_path.text;
  request.liveviewDataLimit = o.liveview_data_limit;
  request.filenameExpression = o.filename_expression.text;
  request.filenameValidation = o.filename_validation.text;
  request.applicationName = o.node_name.text;
  request.uniqueTag = o.unique_tag.text;
  request.barcode = o.barcode.text;
  request.generateFilename = o.generate_filename;
  request.autoConnect = o.auto_connect;
  request.autoSynchroniseTime = o.auto_synchronise_time;
  request.resetSequenceNumWhenEmpty = o.scan_sequence_num;
  request.resetBatchNumWhenEmpty = o.scan_batch_num;
  request.defaultStorage = o.default_storage.text;
  request.defaultFocusMode = o.default_focus_mode.text;
  SetOptionsRequest(w.surface).send(request);
}

// The live options, not a copy. An edit shows here at once, but the local node and the cameras
// keep their old values until weft_apply_options runs.
weftoptions_t* weft_options() { return &g_layer.options; }
weftwarnings_t* weft_warnings() { return &g_layer.warnings; }

// Hands out figures already held in the layer; a null pointer leaves that figure out.
void weft_network_stats(int32_t* connected, float* in_rate, float* out_rate) {
  if (connected) *connected = g_layer.connected_nodes;
  if (in_rate) *in_rate = g_layer.total_in_rate;
  if (out_rate) *out_rate = g_layer.total_out_rate;
}

void weft_set_camera_surface(CameraDataSurface* surface) {
  g_layer.surface = surface;
  // The count belongs to the surface being replaced. Carried over, it would make the new surface's
  // first entries pass for already mirrored.
  g_layer.mirrored_photos = 0;
}

CameraDataSurface* weft_camera_surface() { return g_layer.surface; }

void weft_set_local_address(strview_t address, strview_t endpoint) {
  weftlayer_t& w = g_layer;
  string_assign(&w.local_address, address);
  // The endpoint is kept on the node record alone, so without a local node only the address is
  // stored.
  if (w.local_node) string_assign(&w.local_node->endpoint, endpoint);
}

weftnode_t* weft_local_node() { return g_layer.local_node; }

// Clears the record first, so callbacks must be filled in after this call; any set earlier are
// lost.
void weft_listener_register(weftlistener_t* listener, void* owner) {
  if (!listener) return;
  *listener = weftlistener_t{};
  listener->owner = owner;
  weft_listener_add(listener);
}

void weft_listener_unregister(weftlistener_t* listener) { weft_listener_remove(listener); }

// Does not look for duplicates: a listener added twice hears each notice twice.
bool weft_listener_add(weftlistener_t* listener) {
  if (!listener) return false;
  return vector_push_u64(&g_layer.listeners, listener);
}

void weft_listener_remove(weftlistener_t* listener) {
  weftlayer_t& w = g_layer;
  if (w.notifying > 0) {
    // Searches the whole list, so a listener added during the current walk can be removed in it
    // too. The list keeps its length until the outermost walk ends.
    for (uint64_t i = 0; i < w.listeners.count; ++i)
      if (w.listeners.data[i] == listener) w.listeners.data[i] = nullptr;
    return;
  }
  vector_remove_ptr(&w.listeners, listener);
}

void weft_notify_camera_added(weftcamera_t* camera) { notify(&weftlistener_t::camera_added, camera); }
void weft_notify_photo_added(weftphoto_t* photo) { notify(&weftlistener_t::photo_added, photo); }
void weft_notify_node_added(weftnode_t* node) { notify(&weftlistener_t::node_added, node); }
void weft_notify_camera_updated(weftcamera_t* camera) { notify(&weftlistener_t::camera_updated, camera); }
void weft_notify_photo_updated(weftphoto_t* photo) { notify(&weftlistener_t::photo_updated, photo); }
void weft_notify_node_updated(weftnode_t* node) { notify(&weftlistener_t::node_updated, node); }
void weft_notify_property_updated(weftcamera_t* camera, uint32_t bits) {
  notify(&weftlistener_t::property_updated, camera, bits);
}
// Passes the layer's own options, so what a listener writes through the pointer changes them for
// everyone.
void weft_notify_options_updated() { notify(&weftlistener_t::options_updated, &g_layer.options); }
void weft_notify_photo_saved(weftphoto_t* photo) { notify(&weftlistener_t::photo_saved, photo); }
void weft_notify_warnings_updated() { notify(&weftlistener_t::warnings_updated, &g_layer.warnings); }
void weft_notify_camera_stats_updated() { notify(&weftlistener_t::camera_stats_updated); }

}  // namespace vekt
