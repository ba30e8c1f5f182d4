/*
 * Keeps the layer's camera records in step with two sources: the entries of the local device
 * surface and the reports of other nodes. Both paths find or create a record by its key, tie it to
 * the node that owns it, and store values one by one through update(), which tells whether
 * anything differed. When something did, weft_camera_updated counts the change, refreshes the
 * camera totals, notifies the views and sends a report. The tick's pass over the local devices
 * also marks as lost the cameras that no device entry or live node stands behind any longer. When
 * a remote camera needs a place, an old record can be emptied and reused under the new key.
 */
#include "vekt/weft/weftcamera.h"

#include <cmath>
#include <initializer_list>

#include "vekt/camera/cameradatasurface.h"
#include "vekt/core/log.h"
#include "vekt/weft/weft.h"
#include "vekt/weft/weftaction.h"
#include "vekt/weft/weftfields.h"
#include "vekt/weft/weftliveview.h"
#include "vekt/weft/weftnames.h"
#include "vekt/weft/weftrecord.h"
#include "vekt/weft/weftreport.h"

namespace vekt {

namespace {

// A name is tied to its status by position, so the order must follow the enum. The number beside
// each text is its length and has to change with it: "Disconnected" has 12 characters.
const strview_t kStatusNames[WEFT_CAMERA_STATUS_COUNT] = {{"Absent", 6}, {"Lost", 4},  {"Disconnected", 12},
                                                          {"Ready", 5},  {"Busy", 4},  {"Error", 5}};
const strview_t kPowerNames[WEFT_POWER_SOURCE_COUNT] = {{"AC", 2}, {"Battery", 7}, {"Unknown", 7}};
const strview_t kFocusNames[6] = {{"Near1", 5}, {"Near2", 5}, {"Near3", 5}, {"Far1", 4}, {"Far2", 4}, {"Far3", 4}};
const strview_t kShutterNames[3] = {{"Off", 3}, {"Half", 4}, {"Full", 4}};


// Stores a value when it differs; true when it did. Two NaNs count as
// equal, so a camera that cannot tell its rate is not reported every tick.
template <typename T>
bool update(T* field, T value) {
  return weft_value_update(field, value);
}
bool update(float* field, float value) {
  // NaN never equals itself, so the first test alone would take a NaN for a new value on each
  // call. Zero and minus zero compare equal and are left as stored.
  if (*field == value || (std::isnan(*field) && std::isnan(value))) return false;
  *field = value;
  return true;
}
// The template cannot serve here, since the field and the value have different types; this
// overload lets interned device strings go through the same update() calls as the numbers.
bool update(string_t* field, stringid_t value) { return weft_string_update(field, value); }

// A message field and the record field it is stored in.
template <typename T>
struct field_ref {
  // The type parameter ties the two together: a bool field listed among int32_t ones does not
  // compile, since the pointers do not convert.
  msgfield_t id;
  T* field;
};

// Every field present is stored when it differs; the number that did.
template <typename T>
int32_t apply_fields(const msg_t* message, std::initializer_list<field_ref<T>> fields,
                     bool (*read)(const msg_t*, msgfield_t, T*)) {
  int32_t changed = 0;
  for (const field_ref<T>& f : fields) {
    T value;
    // The reader must come first: `value` is uninitialised until it succeeds, and && keeps
    // update() from looking at it when the message lacks the field. Each true adds 1.
    changed += read(message, f.id, &value) && update(f.field, value);
  }
  return changed;
}

bool status_connected(int32_t status) {
  // An Error camera counts as connected, while Absent, Lost and Disconnected ones do not.
  return status == WEFT_CAMERA_Ready || status == WEFT_CAMERA_Busy || status == WEFT_CAMERA_Error;
}

void apply_power(weftcamera_t* camera, weftpower_source_t source, int32_t level, bool* changed) {
  // Source and level are compared together, so the text is formatted anew when either moves.
  // `changed` is set to true but never back to false, which lets the caller gather it over many
  // fields.
  if (camera->power_source == source && camera->battery_level == level) return;
  camera->power_source = source;
  camera->battery_level = level;
  weft_camera_format_power(camera);
  *changed = true;
}

// What a camera record holds beside its references.
void free_contents(weftcamera_t* camera) {
  // Frees the array alone, not the photos in it. Their references must be given up beforehand, as
  // reclaim does with its drop loop and weft_camera_release with its release loop.
  vector_free(&camera->photos);
  string_t* texts[] = {&camera->serial_number, &camera->name, &camera->model, &camera->make, &camera->power_text};
  for (string_t* text : texts) string_free(text);
  buffer_free(&camera->liveview_frame);
  weft_properties_free(camera->properties);
}

// The defaults of a new record, behind its header.
void init_contents(weftcamera_t* camera) {
  weft_properties_init(camera->properties);
  vector_reserve_ptr_tagged(&camera->photos, 64, VEKT_HEAP_TAG);
  // Unknown power reads "?" from the start, not only after a change.
  weft_camera_format_power(camera);
}

}  // namespace

strview_t weft_camera_status_name(int32_t status) { return weft_name_of(kStatusNames, WEFT_CAMERA_STATUS_COUNT, status); }
strview_t weft_power_source_name(int32_t source) { return weft_name_of(kPowerNames, WEFT_POWER_SOURCE_COUNT, source); }
strview_t weft_focus_step_name(int32_t step) { return weft_name_of(kFocusNames, 6, step); }
strview_t weft_shutter_button_name(int32_t button) { return weft_name_of(kShutterNames, 3, button); }

weftcamera_status_t weft_camera_status_parse(strview_t text) {
  // Text that matches no name becomes Error, so a status word unknown here still makes the camera
  // count as connected.
  return (weftcamera_status_t)weft_name_parse(kStatusNames, WEFT_CAMERA_STATUS_COUNT, text, WEFT_CAMERA_Error);
}
weftpower_source_t weft_power_source_parse(strview_t text) {
  return (weftpower_source_t)weft_name_parse(kPowerNames, WEFT_POWER_SOURCE_COUNT, text, WEFT_POWER_Unknown);
}
weftfocus_step_t weft_focus_step_parse(strview_t text) {
  return (weftfocus_step_t)weft_name_parse(kFocusNames, 6, text, WEFT_FOCUS_invalid);
}
int32_t weft_shutter_button_parse(strview_t text) { return weft_name_parse(kShutterNames, 3, text, -1); }

weftcamera_t* weft_camera_create(stringid_t key) {
  weftcamera_t* camera = weft_record_create<weftcamera_t>(key, weft_camera_release);
  if (!camera) return nullptr;
  init_contents(camera);
  return camera;
}

weftcamera_t* weft_camera_find(stringid_t key) { return weft_record_find<weftcamera_t>(&weft_layer()->cameras, key); }

weftcamera_t* weft_camera_find_or_create(stringid_t key) {
  return weft_record_find_or_create(&weft_layer()->cameras, key, weft_camera_create, weft_notify_camera_added);
}

namespace {

// A camera that may make way: one of a gone node, or of `node` when one is
// given; one without photos first.
weftcamera_t* reclaimable_camera(const weftnode_t* node) {
  // The first candidate that has photos, kept as second choice while the search goes on. With
  // cameras of 3, 0 and 0 photos the second is taken; with 3 and 5 the first is returned at the
  // end.
  weftcamera_t* with_photos = nullptr;
  auto take = [&](weftcamera_t* camera) {
    if (camera->photos.count == 0) return true;
    if (!with_photos) with_photos = camera;
    return false;
  };
  if (node) {
    for (uint64_t i = 0; i < node->cameras.count; ++i)
      if (take(node->cameras.data[i])) return node->cameras.data[i];
    return with_photos;
  }
  for (int64_t i = 0; i < weft_camera_count(); ++i) {
    weftcamera_t* camera = weft_camera_at(i);
    // The node is tested before take() runs, since take() also remembers its argument: the other
    // way round, a camera of a node still present could end up as the second choice.
    if (weft_node_is_gone(camera->node) && take(camera)) return camera;
  }
  return with_photos;
}

// `camera` becomes the record of `key`: its photos and its node let it go,
// and it starts again with the defaults in its place in the list.
weftcamera_t* reclaim(weftcamera_t* camera, stringid_t key) {
  // Comes first because it is given the old name and the old node, both of which are gone after
  // the steps below.
  weft_record_makes_way(false, camera->header.name, camera->node, key);
  // Each drop shortens the list, which is what ends the loop. The photo is read into a local
  // first, since its slot in the list does not outlive the call.
  while (camera->photos.count) {
    weftphoto_t* photo = camera->photos.data[camera->photos.count - 1];
    weft_record_drop(&photo->camera, &weftcamera_t::photos, photo);
  }
  weft_record_drop(&camera->node, &weftnode_t::cameras, camera);
  // The record keeps its address but is about to stand for another camera, so liveview state tied
  // to the pointer must go before the new key takes over.
  weft_liveview_forget_camera(camera);
  if (!weft_record_renew(&weft_layer()->cameras, camera, key, free_contents, init_contents)) return nullptr;
  // An update rather than an addition is announced: the record was in the list before and the
  // number of cameras stays the same.
  weft_notify_camera_updated(camera);
  return camera;
}

}  // namespace

weftcamera_t* weft_camera_find_or_create_remote(weftnode_t* owner, stringid_t key) {
  return weft_record_for_remote(owner, false, key, weft_camera_find, weft_camera_find_or_create, reclaimable_camera,
                                reclaim, &weft_layer()->none_to_reclaim[0]);
}

const camera_t* weft_device_entry(camerakey_t key) {
  CameraDataSurface* surface = weft_layer()->surface;
  // There are three outcomes: null without a surface, the matching entry, or the surface's
  // emptyCamera when the key has a negative number or matches nothing. A non-null result is
  // therefore no proof that the device exists.
  if (!surface) return nullptr;
  const vector_t<camera_t>& entries = surface->cameras;
  if (key.number >= 0) {
    // The index is only a hint, as entries may have moved since the key was made. For number 7 at
    // index 2, entry 2 is used if it still has number 7; otherwise the whole list is searched for
    // 7.
    if (key.index >= 0 && (uint64_t)key.index < entries.count && entries.data[key.index].number == key.number)
      return &entries.data[key.index];
    for (uint64_t i = 0; i < entries.count; ++i)
      if (entries.data[i].number == key.number) return &entries.data[i];
  }
  return &surface->emptyCamera;
}

weftcamera_t* weft_camera_for_device(camerakey_t key) {
  weftlayer_t* w = weft_layer();
  if (!w->surface || key.number < 0) return nullptr;
  const camera_t* entry = weft_device_entry(key);
  // All three parts make up the key, so a device that has not told them yet gets no record.
  // Without this test, two devices of one model with no serial number would share one.
  if (entry->make.length == 0 || entry->model.length == 0 || entry->serialNumber.length == 0) return nullptr;
  // Every tick asks for every entry (and every liveview frame for its own):
  // an identity seen before is found without building and interning its key.
  const vector_t<camera_t>& entries = w->surface->cameras;
  const uint64_t index = (uint64_t)(entry - entries.data);
  vector_t<weftdevicecamera_t>& cache = w->device_cameras;
  if (index < cache.count) {
    const weftdevicecamera_t& seen = cache.data[index];
    // The cache goes by position in the surface's list, and another device can come to sit at the
    // same position, so a slot counts only while make, model and serial number all still match.
    if (seen.camera && stringid_equal(seen.make, entry->make) && stringid_equal(seen.model, entry->model) &&
        stringid_equal(seen.serial, entry->serialNumber))
      return seen.camera;
  }
  weftcamera_t* camera = weft_camera_find_or_create_by_identity(entry->make, entry->model, entry->serialNumber);
  if (!camera || index >= entries.count) return camera;
  // Slots are added up to this position: for index 4 and a cache of 2, three are pushed. Those in
  // between hold no camera and so count as not seen yet.
  while (cache.count <= index)
    if (!detail::vector_push(&cache, weftdevicecamera_t{})) return camera;  // logged; found the long way next time
  weftdevicecamera_t& seen = cache.data[index];
  stringid_assign(&seen.make, entry->make);
  stringid_assign(&seen.model, entry->model);
  stringid_assign(&seen.serial, entry->serialNumber);
  seen.camera = camera;
  return camera;
}

void weft_camera_forget_devices() {
  vector_t<weftdevicecamera_t>& cache = weft_layer()->device_cameras;
  // Each slot's three interned strings are cleared while the slots can still be reached; after
  // vector_free there is nothing left to clear them through.
  for (uint64_t i = 0; i < cache.count; ++i) {
    stringid_clear(&cache.data[i].make);
    stringid_clear(&cache.data[i].model);
    stringid_clear(&cache.data[i].serial);
  }
  vector_free(&cache);
}

weftcamera_t* weft_camera_find_or_create_by_identity(strview_t make, strview_t model, strview_t serial) {
  weftlayer_t* w = weft_layer();
  // The key is the three parts joined by bars, so make "A", model "B" and serial "12" give
  // "A|B|12". The text is built in the layer's one scratch string, so it holds only until the next
  // use and is interned right below.
  string_format(&w->key_scratch, "%.*s|%.*s|%.*s", (int)make.length, make.text, (int)model.length, model.text,
                (int)serial.length, serial.text);
  stringid_t id;
  stringid_create(&id, w->key_scratch);
  weftcamera_t* camera = weft_camera_find_or_create(id);
  stringid_release(&id);
  return camera;
}

weftcamera_t* weft_update_local_camera(const camera_t* entry) {
  if (!entry) return nullptr;
  weftcamera_t* camera = weft_camera_for_device(camera_key(entry));
  // Null is returned for an entry whose identity is incomplete; it is tried again on the next
  // call.
  if (camera) weft_camera_apply_device(camera, entry);
  return camera;
}

void weft_camera_apply_device(weftcamera_t* camera, const camera_t* entry) {
  if (!camera || !entry) return;
  bool changed = false;
  // Marks the camera as seen in this pass: weft_update_local_cameras clears every key beforehand
  // and afterwards takes a local camera without one as lost.
  camera->device_key = camera_key(entry);
  // A camera another node reported until now carries the name that node
  // gave it: the camera here keeps its own and is never sent that one.
  const bool from_peer = camera->node && !weft_node_is_local(camera->node);
  // Must follow the line that sets from_peer, since from here on the camera's node is the local
  // one and where its name came from can no longer be told.
  weft_camera_set_node(weft_local_node(), camera);

  // Not being connected wins over being busy: an entry with both isBusy set and isConnected clear
  // reads Disconnected.
  weftcamera_status_t status = !entry->isConnected ? WEFT_CAMERA_Disconnected
                               : entry->isBusy     ? WEFT_CAMERA_Busy
                                                   : WEFT_CAMERA_Ready;
  // The |= always runs its right side. Writing `changed || update(...)` instead would stop storing
  // values after the first that differed.
  changed |= update(&camera->status, status);
  // A name chosen on this side (a rename, the camera database) survives;
  // an empty name, the bare model or another node's name follows the device.
  if (!strview_equal(camera->name, entry->name) &&
      (from_peer || camera->name.length == 0 || strview_equal(camera->name, entry->model)))
    changed |= update(&camera->name, entry->name);
  changed |= update(&camera->serial_number, entry->serialNumber);
  changed |= update(&camera->make, entry->make);
  changed |= update(&camera->model, entry->model);

  changed |= update(&camera->num_cards, entry->numCards);
  changed |= update(&camera->batch_num, entry->batchNum);
  // The cast makes both arguments agree on int64_t, as the template takes one type for the field
  // and the value.
  changed |= update(&camera->date_time_offset, (int64_t)entry->dateTimeOffset);
  changed |= update(&camera->autofocus_supported, entry->isAutofocusSupported);
  changed |= update(&camera->is_focused, entry->isFocused);
  changed |= update(&camera->liveview_supported, entry->isLiveviewSupported);
  changed |= update(&camera->liveview_zoom_supported, entry->isLiveviewSupported);
  changed |= update(&camera->liveview_dof_supported, entry->isDofSupported);
  changed |= update(&camera->liveview_enabled, entry->isLiveviewEnabled);
  changed |= update(&camera->liveview_zoom_enabled, entry->isLiveviewZoomEnabled);
  changed |= update(&camera->liveview_dof_enabled, entry->isDofEnabled);
  changed |= update(&camera->liveview_fps, entry->liveviewFPS);
  changed |= update(&camera->video_fps, entry->videoFPS);
  changed |= update(&camera->sensor_width, entry->sensorWidth);
  changed |= update(&camera->sensor_height, entry->sensorHeight);
  changed |= update(&camera->sensor_left, entry->sensorRegionLeft);
  changed |= update(&camera->sensor_bottom, entry->sensorRegionBottom);
  changed |= update(&camera->sensor_right, entry->sensorRegionRight);
  changed |= update(&camera->sensor_top, entry->sensorRegionTop);
  changed |= update(&camera->video_supported, entry->isVideoSupported);
  changed |= update(&camera->video_enabled, entry->isVideoEnabled);
  changed |= update(&camera->bulb_supported, entry->isBulbSupported);
  changed |= update(&camera->bulb_enabled, entry->isBulbEnabled);
  changed |= update(&camera->mirror_lockup_supported, entry->isMirrorLockupSupported);
  changed |= update(&camera->mirror_lockup_enabled, entry->isMirrorLockupEnabled);
  changed |= update(&camera->download_rate, entry->downloadRate);
  changed |= update(&camera->num_photos_taken, entry->numPhotosTaken);
  changed |= update(&camera->num_photos_failed, entry->numPhotosFailed);
  changed |= update(&camera->num_downloads_complete, entry->numPhotosDownloaded);
  changed |= update(&camera->num_downloads_failed, entry->numDownloadsFailed);
  changed |= update(&camera->num_autofocus, entry->numAutofocus);

  // Above 1 is mains power, below 0 (or no number at all) unknown, else the
  // charged fraction.
  float battery = entry->batteryLevel;
  // Exactly 1.0 is a full battery at 100, not mains power. Fractions are cut, not rounded: 0.758
  // gives 75. NaN fails both comparisons and ends up as unknown.
  if (battery > 1.0f)
    apply_power(camera, WEFT_POWER_AC, 100, &changed);
  else if (battery >= 0.0f)
    apply_power(camera, WEFT_POWER_Battery, (int32_t)(battery * 100.0f), &changed);
  else
    apply_power(camera, WEFT_POWER_Unknown, 0, &changed);

  // The device's own change counter makes the camera count as changed even if none of the fields
  // above differ, and moves the liveview on by one.
  if (update(&camera->device_change_count, entry->changeCount)) {
    ++camera->liveview_count;
    changed = true;
  }
  // Done before weft_camera_updated, so whoever is notified there finds the properties of this
  // same refresh.
  weft_camera_update_properties(camera, entry);
  if (changed) weft_camera_updated(camera);
  // Both counters start apart, so a name chosen here before the camera was
  // seen (the camera database) is written to it at its first refresh.
  if (update(&camera->device_name_count, entry->nameChangeCount) && !strview_equal(camera->name, entry->name))
    weft_local_rename_camera(camera, camera->name);
}

void weft_update_local_cameras() {
  weftlayer_t* w = weft_layer();
  CameraDataSurface* surface = w->surface;
  if (!surface) return;
  int64_t count = weft_camera_count();
  // Every key is reset and the loop below sets it again for each device still listed. This relies
  // on a default camerakey_t having a negative number, which the test for lost cameras looks for.
  for (int64_t i = 0; i < count; ++i) weft_camera_at(i)->device_key = camerakey_t{};
  for (uint64_t i = 0; i < surface->cameras.count; ++i) weft_update_local_camera(&surface->cameras.data[i]);
  // Counted again, because the loop above may have created records for devices not seen before.
  count = weft_camera_count();
  for (int64_t i = 0; i < count; ++i) {
    weftcamera_t* camera = weft_camera_at(i);
    weftnode_t* node = camera->node;
    // An Absent camera stays Absent instead of turning Lost, and one without a node has nothing to
    // be judged by.
    if (camera->status == WEFT_CAMERA_Absent || !node) continue;
    bool lost = weft_node_is_local(node)
                    ? camera->device_key.number < 0
                    : node->state == WEFT_NODE_Disconnected || node->state == WEFT_NODE_Removed;
    // A camera that is already Lost is passed over, so the change is counted, notified and
    // reported once and not on each tick.
    if (!lost || camera->status == WEFT_CAMERA_Lost) continue;
    camera->status = WEFT_CAMERA_Lost;
    weft_camera_updated(camera);
  }
  weft_update_camera_stats();
}

bool weft_camera_apply_message(weftcamera_t* camera, weftnode_t* sender, const msg_t* message) {
  if (!camera || !message) return false;
  // Comes before anything is written, so a refused report leaves the record as it was. False means
  // refused; a report that is accepted but changes nothing still returns true.
  if (!weft_node_may_report(camera->node, sender, message, "camera", camera->header.name)) return false;
  weft_camera_set_node(sender, camera);
  if (!weft_node_is_local(camera->node)) {
    camera->device_key = camerakey_t{};
    // With -1 stored, any other name count counts as a change, so the first refresh from a local
    // device after this compares the names again.
    camera->device_name_count = -1;
  }
  bool changed = false;
  strview_t text;
  // A field missing from the message leaves its value alone, so a report may carry just some of
  // them.
  if (weft_field_string(message, msgfield_t::CameraStatus, &text))
    changed |= update(&camera->status, weft_camera_status_parse(text));
  if (weft_field_string(message, msgfield_t::CameraName, &text)) {
    // It may become part of a file name here: cleaned like every outside name.
    string_t clean;
    string_init(&clean);
    weft_clean_name(&clean, text);
    changed |= weft_string_update(&camera->name, clean);
    string_free(&clean);
  }
  for (field_ref<string_t> t : {field_ref<string_t>{msgfield_t::CameraSerialNumber, &camera->serial_number},
                                 {msgfield_t::CameraMake, &camera->make},
                                 {msgfield_t::CameraModel, &camera->model}})
    if (weft_field_string(message, t.id, &text)) changed |= weft_string_update(t.field, text);
  changed |= apply_fields<int32_t>(message,
                                   {{msgfield_t::CameraNumCards, &camera->num_cards},
                                    {msgfield_t::WeftBatchNum, &camera->batch_num},
                                    {msgfield_t::CameraNumPhotosTaken, &camera->num_photos_taken},
                                    {msgfield_t::CameraNumPhotosFailed, &camera->num_photos_failed},
                                    {msgfield_t::CameraNumDownloadsComplete, &camera->num_downloads_complete},
                                    {msgfield_t::CameraNumDownloadsFailed, &camera->num_downloads_failed},
                                    {msgfield_t::CameraNumAutofocus, &camera->num_autofocus}},
                                   weft_field_int32);
  changed |= apply_fields<int64_t>(message, {{msgfield_t::CameraDateTimeOffset, &camera->date_time_offset}},
                                   weft_field_int64);
  changed |= apply_fields<float>(message, {{msgfield_t::CameraDownloadRate, &camera->download_rate}}, weft_field_float);
  changed |= apply_fields<bool>(message,
                                {{msgfield_t::CameraAutofocusIsSupported, &camera->autofocus_supported},
                                 {msgfield_t::CameraIsFocused, &camera->is_focused},
                                 {msgfield_t::CameraVideoIsSupported, &camera->video_supported},
                                 {msgfield_t::CameraVideoIsEnabled, &camera->video_enabled},
                                 {msgfield_t::CameraBulbIsSupported, &camera->bulb_supported},
                                 {msgfield_t::CameraBulbIsEnabled, &camera->bulb_enabled},
                                 {msgfield_t::CameraMirrorLockupIsSupported, &camera->mirror_lockup_supported},
                                 {msgfield_t::CameraMirrorLockupIsEnabled, &camera->mirror_lockup_enabled}},
                                weft_field_bool);
  // Liveview values: each change also tells the views to redraw liveview.
  int32_t live =
      apply_fields<bool>(message,
                         {{msgfield_t::CameraLiveviewIsSupported, &camera->liveview_supported},
                          {msgfield_t::CameraLiveviewZoomIsSupported, &camera->liveview_zoom_supported},
                          {msgfield_t::CameraLiveviewDOFIsSupported, &camera->liveview_dof_supported},
                          {msgfield_t::CameraLiveviewIsEnabled, &camera->liveview_enabled},
                          {msgfield_t::CameraLiveviewZoomIsEnabled, &camera->liveview_zoom_enabled},
                          {msgfield_t::CameraLiveviewDOFIsEnabled, &camera->liveview_dof_enabled}},
                         weft_field_bool) +
      apply_fields<int32_t>(message,
                            {{msgfield_t::CameraLiveviewFPS, &camera->liveview_fps},
                             {msgfield_t::CameraLiveviewVideoFPS, &camera->video_fps},
                             {msgfield_t::CameraLiveviewSensorWidth, &camera->sensor_width},
                             {msgfield_t::CameraLiveviewSensorHeight, &camera->sensor_height}},
                            weft_field_int32) +
      apply_fields<float>(message,
                          {{msgfield_t::CameraLiveviewSensorRegionLeft, &camera->sensor_left},
                           {msgfield_t::CameraLiveviewSensorRegionBottom, &camera->sensor_bottom},
                           {msgfield_t::CameraLiveviewSensorRegionRight, &camera->sensor_right},
                           {msgfield_t::CameraLiveviewSensorRegionTop, &camera->sensor_top}},
                          weft_field_float);
  // Grows by the number of liveview fields that changed, so three new values move it by 3. It
  // shows that something changed, not how many reports came.
  camera->liveview_count += live;
  changed |= live > 0;

  // Power does not follow the rule for missing fields: it is applied with these defaults, so a
  // report without a power source sets the camera to unknown, shown as "?".
  int32_t level = 0;
  weft_field_int32(message, msgfield_t::CameraBatterylevel, &level);
  weftpower_source_t source = WEFT_POWER_Unknown;
  if (weft_field_string(message, msgfield_t::CameraPowersource, &text)) source = weft_power_source_parse(text);
  apply_power(camera, source, level, &changed);
  if (changed) weft_camera_updated(camera);
  return true;
}

void weft_camera_updated(weftcamera_t* camera) {
  if (!camera) return;
  // The counter, the flag and the totals are brought up to date before the notification, so a
  // listener that reads them sees this change included; the report to other nodes comes last.
  ++camera->update_count;
  weft_layer()->node_data_changed = true;
  weft_update_camera_stats();
  weft_notify_camera_updated(camera);
  weft_report_camera(camera);
}

void weft_camera_set_node(weftnode_t* node, weftcamera_t* camera) {
  // The camera's link and the nodes' camera lists are changed in one call. Setting camera->node
  // directly would leave the lists out of step with it.
  if (camera) weft_record_move(node, &camera->node, &weftnode_t::cameras, camera);
}

void weft_camera_format_power(weftcamera_t* camera) {
  if (!camera) return;
  switch (camera->power_source) {
    case WEFT_POWER_AC: string_assign_cstr(&camera->power_text, "A/C"); break;
    // The level is shown as stored, so 75 reads "75 %". Whoever changes the source or level has to
    // call this again, as apply_power does.
    case WEFT_POWER_Battery: string_format(&camera->power_text, "%d %%", (int)camera->battery_level); break;
    default: string_assign_cstr(&camera->power_text, "?"); break;
  }
}

weftcamera_t* weft_camera_at(int64_t index) { return weft_record_at<weftcamera_t>(&weft_layer()->cameras, index); }

int64_t weft_camera_count() { return (int64_t)weft_layer()->cameras.objects.count; }

bool weft_camera_is_connected(const weftcamera_t* camera) { return camera && status_connected(camera->status); }

void weft_camera_stats(int32_t* connected, int32_t* present) {
  // These are the totals of the last weft_update_camera_stats, not a fresh count. Either pointer
  // may be null.
  if (connected) *connected = weft_layer()->connected_cameras;
  if (present) *present = weft_layer()->present_cameras;
}

void weft_update_camera_stats() {
  weftlayer_t* w = weft_layer();
  int32_t connected = 0, present = 0;
  int64_t count = weft_camera_count();
  for (int64_t i = 0; i < count; ++i) {
    int32_t status = weft_camera_at(i)->status;
    connected += status_connected(status);
    // Relies on the enum's order, in which Absent and Lost come before Disconnected. One camera
    // each of Ready, Busy, Disconnected and Lost gives 2 connected and 3 present.
    present += status >= WEFT_CAMERA_Disconnected;
  }
  // Views are told only when a total moved, which makes it cheap to call this after every camera
  // change and once more at the end of a tick.
  if (connected == w->connected_cameras && present == w->present_cameras) return;
  w->connected_cameras = connected;
  w->present_cameras = present;
  weft_notify_camera_stats_updated();
}

void weft_camera_release(object_t* object) {
  weftcamera_t* camera = reinterpret_cast<weftcamera_t*>(object);
  weftnode_t* node = camera->node;
  // The link is cleared before the node's reference is given up, so the camera never points at a
  // node that this release may have destroyed.
  camera->node = nullptr;
  object_release(weft_object(node));
  // Has to come before free_contents, which frees the array these pointers are read from.
  for (uint64_t i = 0; i < camera->photos.count; ++i) object_release(weft_object(camera->photos.data[i]));
  free_contents(camera);
  object_release_name(object);
}

}  // namespace vekt
