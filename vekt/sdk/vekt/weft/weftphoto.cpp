/*
 * Keeps the layer's photo records in step with two sources: the camera surface's entries, applied
 * by weft_photo_apply_entry, and other nodes' messages, applied by weft_photo_apply_message once
 * the sender's right to report is checked. Both link the record to its camera and node first, then
 * write the fields that differ, and finish with one weft_photo_updated, which tells the listeners
 * and reports the photo. The rest renames photos, takes barcodes and picks old records to reuse
 * for new remote keys. The list, the count of mirrored entries, the reclaim position and the
 * following numbers live in the weft layer.
 */
#include "vekt/weft/weftphoto.h"

#include <cstdio>

#include "vekt/camera/cameradatasurface.h"
#include "vekt/camera/filenameexpression.h"
#include "vekt/core/log.h"
#include "vekt/core/stringid.h"
#include "vekt/core/time.h"
#include "vekt/weft/weft.h"
#include "vekt/weft/weftaction.h"
#include "vekt/weft/weftcommand.h"
#include "vekt/weft/weftfields.h"
#include "vekt/weft/weftnames.h"
#include "vekt/weft/weftrecord.h"
#include "vekt/weft/weftreport.h"
#include "vekt/weft/wefttransfer.h"

namespace vekt {

namespace {

// Indexed by the location's value, so the order must match the enum; each number is its text's
// length.
const strview_t kLocationNames[WEFT_PHOTO_LOCATION_COUNT] = {
    {"Orphaned", 8}, {"Deleted", 7}, {"Hidden", 6}, {"Camera", 6}, {"Local Disk", 10}};

// The first test that holds wins: an entry both deleted and downloaded is Deleted, one both
// downloaded and orphaned is on the local disk. Hidden never comes from here, which is why
// weft_photo_apply_entry has to treat it apart.
weftphoto_location_t location_of(const photo_t* entry) {
  if (entry->isDeleted) return WEFT_PHOTO_Deleted;
  if (entry->isDownloaded) return WEFT_PHOTO_LocalDisk;
  if (!entry->isOrphaned) return WEFT_PHOTO_Camera;
  return WEFT_PHOTO_Orphaned;
}

}  // namespace

strview_t weft_photo_location_name(int32_t location) {
  return weft_name_of(kLocationNames, WEFT_PHOTO_LOCATION_COUNT, location);
}

// Orphaned is the fallback, so a location name this build doesn't know, sent by another node,
// reads as Orphaned.
weftphoto_location_t weft_photo_location_parse(strview_t text) {
  return (weftphoto_location_t)weft_name_parse(kLocationNames, WEFT_PHOTO_LOCATION_COUNT, text, WEFT_PHOTO_Orphaned);
}

namespace {

// The defaults of a new record, behind its header.
void init_contents(weftphoto_t* photo) {
  filename_init(&photo->local_path);
  date_t now;
  date_now(&now);
  // Written here and kept as long as the record: a block of its own length,
  // not the room a formatted string starts with.
  char created[40];
  // The division cuts microseconds to milliseconds: 45678 becomes 45 and prints as "045". An
  // ordinary date takes 21 characters, such as "20240307 09:05:02.045".
  std::snprintf(created, sizeof created, "%04d%02d%02d %02d:%02d:%02d.%03d", (int)now.year, (int)now.month,
                (int)now.day, (int)now.hour, (int)now.minute, (int)now.second, (int)(now.microsecond / 1000));
  string_assign_cstr(&photo->created, created);
}

// What a photo record holds beside its references.
void free_contents(weftphoto_t* photo) {
  // Runs both when a record is released and when it is reused for another key, so a string added
  // to the record must be listed here. The camera and node references stay out because the two
  // callers give them up in different ways.
  string_t* texts[] = {&photo->uuid,       &photo->original_name, &photo->computed_name, &photo->date_captured,
                       &photo->created,    &photo->local_sha1,    &photo->holder_sha1,   &photo->barcode};
  for (string_t* text : texts) string_free(text);
  filename_free(&photo->local_path);
  weft_transfer_release(photo);
}

// A photo that may make way: one whose file is not on this disk, that is
// not this node's and that no transfer holds, of a gone node (the search
// goes on from where the last one stopped) or of `node` when one is given.
bool may_make_way(const weftphoto_t* photo) {
  return !photo->is_local_copy && photo->local_entry < 0 && photo->transfer_state == 0;
}

weftphoto_t* reclaimable_photo(const weftnode_t* node) {
  if (node) {
    // A given node's list is searched from its end and leaves the shared position alone. The test
    // comes before the decrement, so the unsigned index stops cleanly at 0 and an empty list ends
    // at once.
    for (uint64_t i = node->photos.count; i-- > 0;)
      if (may_make_way(node->photos.data[i])) return node->photos.data[i];
    return nullptr;
  }
  // A reference, so that moving it on is remembered in the layer for the next search.
  int64_t& next = weft_layer()->photo_reclaim_at;
  int64_t count = weft_photo_count();
  for (int64_t seen = 0; seen < count; ++seen) {
    // Wraps at the end, and also covers a position beyond the list. With 5 photos and a start at
    // 3, the loop visits 3, 4, 0, 1, 2: each record once, then it gives up.
    if (next >= count) next = 0;
    weftphoto_t* photo = weft_photo_at(next++);
    if (weft_node_is_gone(photo->node) && may_make_way(photo)) return photo;
  }
  return nullptr;
}

weftphoto_t* reclaim(weftphoto_t* photo, stringid_t key) {
  // Has to come first, while the record still carries its old key and node; the steps below take
  // both away.
  weft_record_makes_way(true, photo->header.name, photo->node, key);
  weft_record_drop(&photo->camera, &weftcamera_t::photos, photo);
  weft_record_drop(&photo->node, &weftnode_t::photos, photo);
  // The two callbacks empty the old contents and set the defaults again. Success is announced as
  // an update, not as an added photo, because the same record goes on under the new key.
  if (!weft_record_renew(&weft_layer()->photos, photo, key, free_contents, init_contents)) return nullptr;
  weft_notify_photo_updated(photo);
  return photo;
}

}  // namespace

weftphoto_t* weft_photo_create(stringid_t key) {
  weftphoto_t* photo = weft_record_create<weftphoto_t>(key, weft_photo_release);
  if (!photo) return nullptr;
  init_contents(photo);
  return photo;
}

weftphoto_t* weft_photo_find(stringid_t key) { return weft_record_find<weftphoto_t>(&weft_layer()->photos, key); }

weftphoto_t* weft_photo_find_or_create(stringid_t key) {
  return weft_record_find_or_create(&weft_layer()->photos, key, weft_photo_create, weft_notify_photo_added);
}

// The remote rules shared with the other record kinds, run with the photo functions:
// reclaimable_photo picks a record and reclaim turns it over to the new key. The `true` and the
// index 1 both select the photo side and must agree.
weftphoto_t* weft_photo_find_or_create_remote(weftnode_t* owner, stringid_t key) {
  return weft_record_for_remote(owner, true, key, weft_photo_find, weft_photo_find_or_create, reclaimable_photo, reclaim,
                                &weft_layer()->none_to_reclaim[1]);
}

weftphoto_t* weft_photo_for_entry(int64_t index) {
  CameraDataSurface* surface = weft_camera_surface();
  if (!surface || index < 0 || (uint64_t)index >= surface->photos.count) return nullptr;
  const photo_t* entry = &surface->photos.data[index];
  // The uuid is the record's key, so an entry that has none yet gets no record.
  if (entry->uuid.length == 0) return nullptr;
  return weft_photo_find_or_create(entry->uuid);
}

weftphoto_t* weft_update_local_photo(const photo_t* entry) {
  CameraDataSurface* surface = weft_camera_surface();
  if (!surface || !entry) return nullptr;
  // The record is found through entry->index, not through the pointer, so the index must be the
  // entry's position in the surface's list.
  weftphoto_t* photo = weft_photo_for_entry(entry->index);
  if (photo) weft_photo_apply_entry(photo, entry, weft_device_entry(photo_camera_key(entry)));
  return photo;
}

void weft_update_local_photos() {
  weftlayer_t* w = weft_layer();
  CameraDataSurface* surface = w->surface;
  if (!surface) return;
  // Counted apart from the photo list, which also holds other nodes' photos.
  for (uint64_t i = w->mirrored_photos; i < surface->photos.count; ++i)
    weft_update_local_photo(&surface->photos.data[i]);
  // With 3 mirrored and 5 entries, the loop applies 3 and 4 and the count becomes 5. Entries
  // without a uuid are counted as well; weft_update_local_photo or a full pass takes them up
  // later.
  w->mirrored_photos = surface->photos.count;
}

void weft_update_local_photos_all() {
  weftlayer_t* w = weft_layer();
  if (!w->surface) return;
  // Starting again from 0 applies each entry anew. Records are found by uuid and written only
  // where they differ, so a repeated pass adds no duplicates.
  w->mirrored_photos = 0;
  weft_update_local_photos();
}

void weft_photo_apply_entry(weftphoto_t* photo, const photo_t* entry, const camera_t* device) {
  if (!photo || !entry) return;
  // Collects whether anything differed; an entry that brings nothing new causes no notice and no
  // report.
  bool changed = weft_value_update(&photo->local_entry, entry->index);
  // The camera is set before the node, which is derived from it. Without a device the photo keeps
  // the camera it had.
  if (device) weft_photo_set_camera(weft_camera_for_device(camera_key(device)), photo);
  // A surface entry is this node's photo, even when its camera is unknown.
  weftnode_t* node = photo->camera && photo->camera->node ? photo->camera->node : weft_local_node();
  weft_photo_set_node(node, photo);
  if (!strview_equal(entry->filePath, photo->local_path.full)) {
    filename_set(&photo->local_path, entry->filePath);
    changed = true;
  }
  // `|=` runs each update even when a change was already found; `||` would skip the remaining
  // fields after the first one.
  changed |= weft_string_update(&photo->uuid, entry->uuid);
  changed |= weft_string_update(&photo->computed_name, entry->computedName);
  changed |= weft_string_update(&photo->original_name, entry->originalName);
  changed |= weft_string_update(&photo->date_captured, entry->dateCaptured);
  changed |= weft_string_update(&photo->local_sha1, entry->sha1);
  changed |= weft_value_update(&photo->width, entry->width);
  changed |= weft_value_update(&photo->height, entry->height);
  changed |= weft_value_update(&photo->format, entry->format);
  changed |= weft_value_update(&photo->file_size, (uint64_t)entry->fileSize);
  changed |= weft_value_update(&photo->sequence_num, entry->sequenceNum);
  changed |= weft_value_update(&photo->batch_num, entry->batchNum);
  changed |= weft_value_update(&photo->is_image, !entry->isVideo);
  // Hidden lasts until the entry's flags give another location.
  weftphoto_location_t location = location_of(entry);
  bool saved = false;
  // The update stands first so that the entry's location is recorded in either case. A Hidden
  // photo whose entry stays at Camera remains Hidden; when the entry turns to LocalDisk, the photo
  // follows and counts as saved. A photo that isn't Hidden takes the entry's location each time.
  if (weft_value_update(&photo->entry_location, (int32_t)location) || photo->location != WEFT_PHOTO_Hidden) {
    if (weft_value_update(&photo->location, location)) {
      changed = true;
      saved = location == WEFT_PHOTO_LocalDisk;
    }
  }
  // Worked out only now because it needs both the node and the location settled above.
  photo->is_local_copy = photo->location == WEFT_PHOTO_LocalDisk && weft_node_is_local(photo->node);
  if (changed) weft_photo_updated(photo);
  if (saved) weft_photo_saved(photo);
}

bool weft_photo_may_report(const weftnode_t* owner, const weftnode_t* sender, const msg_t* message, strview_t key) {
  if (!weft_node_may_report(owner, sender, message, "photo", key)) return false;
  strview_t text;
  // A message that names no camera is judged by the photo's owner alone.
  if (!weft_field_string(message, msgfield_t::CameraKey, &text)) return true;
  stringid_t id;
  // The key is only looked up, not created, so a refused report leaves no new id. An unknown
  // camera is no objection: weft_photo_apply_message may make it for the sender.
  const weftcamera_t* known = stringid_find(&id, text) ? weft_camera_find(id) : nullptr;
  stringid_release(&id);
  // A known camera must belong to the sender already; one that no node owns is refused too.
  if (!known || known->node == sender) return true;
  log_print(LOG_LEVEL_WARNING, LOG_CAT_NETWORK, "Report from node %s about photo %s ignored: its camera %s is %s",
            sender->header.name.text, camera_escaped_t(key).text(), camera_escaped_t(known->header.name).text(),
            !known->node                     ? "nobody's yet"
            : weft_node_is_local(known->node) ? "this node's"
                                              : "another node's");
  return false;
}

bool weft_photo_apply_message(weftphoto_t* photo, weftnode_t* sender, const msg_t* message) {
  if (!photo || !message) return false;
  // Comes before any change, so a refused message leaves the record as it was. True later means
  // that the report was accepted, not that it changed something.
  if (!weft_photo_may_report(photo->node, sender, message, photo->header.name)) return false;
  strview_t text;
  weftcamera_t* camera = nullptr;
  if (weft_field_string(message, msgfield_t::CameraKey, &text)) {
    stringid_t key;
    stringid_create(&key, text);
    // May give none, for instance when the sender has used up its share of cameras. The photo then
    // keeps its present camera and the other fields are still taken.
    camera = weft_camera_find_or_create_remote(sender, key);
    stringid_release(&key);
  }
  if (camera) {
    weft_camera_set_node(sender, camera);
    weft_photo_set_camera(camera, photo);
  }
  weft_photo_set_node(sender, photo);
  bool changed = false;
  // -1 stands for no entry in this node's surface; may_make_way relies on it.
  if (!weft_node_is_local(photo->node)) changed |= weft_value_update(&photo->local_entry, -1);

  string_t clean;
  string_init(&clean);
  if (weft_field_string(message, msgfield_t::PhotoComputedName, &text)) {
    // Never a path as it stands: a relative name that stays inside the folder.
    weft_clean_relative_path(&clean, text);
    changed |= weft_string_update(&photo->computed_name, clean);
  }
  if (weft_field_string(message, msgfield_t::PhotoBarcode, &text)) {
    weft_clean_name(&clean, text);
    changed |= weft_string_update(&photo->barcode, clean);
  }
  string_free(&clean);
  // The sender's hash goes to holder_sha1, while local_sha1 is filled from the surface entry, so
  // the two can differ. In this table and below, a field missing from the message leaves the
  // record's value alone.
  struct {
    msgfield_t id;
    string_t* field;
  } const texts[] = {{msgfield_t::PhotoUUID, &photo->uuid},
                     {msgfield_t::PhotoOriginalName, &photo->original_name},
                     {msgfield_t::PhotoDateCaptured, &photo->date_captured},
                     {msgfield_t::PhotoSHA1, &photo->holder_sha1}};
  for (const auto& t : texts)
    if (weft_field_string(message, t.id, &text)) changed |= weft_string_update(t.field, text);
  int32_t number;
  if (weft_field_int32(message, msgfield_t::PhotoWidth, &number)) changed |= weft_value_update(&photo->width, number);
  if (weft_field_int32(message, msgfield_t::PhotoHeight, &number)) changed |= weft_value_update(&photo->height, number);
  if (weft_field_int32(message, msgfield_t::WeftSequenceNum, &number))
    changed |= weft_value_update(&photo->sequence_num, number);
  if (weft_field_int32(message, msgfield_t::WeftBatchNum, &number))
    changed |= weft_value_update(&photo->batch_num, number);
  uint64_t size;
  if (weft_field_uint64(message, msgfield_t::PhotoFilesize, &size))
    changed |= weft_value_update(&photo->file_size, size);
  bool flag;
  if (weft_field_bool(message, msgfield_t::PhotoIsImage, &flag)) changed |= weft_value_update(&photo->is_image, flag);
  if (weft_field_bool(message, msgfield_t::PhotoIsScanned, &flag))
    changed |= weft_value_update(&photo->is_scanned, flag);
  // Must be read before the location: the JPEG transfer mode below tests photo->format, and one
  // message may bring both. An unknown format name keeps the old format.
  if (weft_field_string(message, msgfield_t::PhotoFormat, &text)) {
    image_format_t format = image_format_from_name(text);
    if (format != IMAGE_FORMAT_UNKNOWN) changed |= weft_value_update(&photo->format, format);
  }
  // Only a changed location gets inside, so a repeated "Local Disk" report doesn't queue the photo
  // again. In JPEG mode, a JPEG going from Camera to Local Disk is queued; a photo of another
  // format is not.
  if (weft_field_string(message, msgfield_t::PhotoLocation, &text) &&
      weft_value_update(&photo->location, weft_photo_location_parse(text))) {
    changed = true;
    // On the holder's disk now: this node takes it when its mode says so.
    wefttransfer_mode_t mode = weft_options()->transfer_mode;
    if (photo->location == WEFT_PHOTO_LocalDisk &&
        (mode == WEFT_TRANSFER_All || (mode == WEFT_TRANSFER_JPEG && photo->format == IMAGE_FORMAT_JPEG)))
      weft_photo_queue_transfer(photo);
  }
  if (changed) weft_photo_updated(photo);
  return true;
}

namespace {

bool has_connected_camera(const weftnode_t* node) {
  if (!node) return false;
  for (uint64_t i = 0; i < node->cameras.count; ++i)
    if (weft_camera_is_connected(node->cameras.data[i])) return true;
  return false;
}

// The number after `number`, never past the largest.
int32_t after(int32_t number) { return number < INT32_MAX ? number + 1 : INT32_MAX; }

// A node without cameras follows the numbering of the photos it sees.
void follow_numbering(const weftphoto_t* photo) {
  // The numbers only rise: a photo numbered 41 moves a layer at 12 to 42, while one numbered 5
  // would give 6 and changes nothing. Sequence and batch are compared separately.
  weftlayer_t* w = weft_layer();
  int32_t sequence = after(photo->sequence_num);
  if (w->sequence_num < sequence) {
    w->sequence_num = sequence;
    weft_local_set_sequence_number(sequence);
  }
  int32_t batch = after(photo->batch_num);
  if (w->batch_num < batch) {
    w->batch_num = batch;
    weft_local_set_batch_number(batch);
  }
}

}  // namespace

void weft_photo_updated(weftphoto_t* photo) {
  if (!photo) return;
  // Read before the count is raised. Only a record's first update can move this node's numbering,
  // and it does so before the listeners are told.
  bool first = photo->update_count == 0;
  ++photo->update_count;
  if (first && !weft_node_is_local(photo->node) && !has_connected_camera(weft_local_node())) follow_numbering(photo);
  weft_notify_photo_updated(photo);
  weft_report_photo(photo);
}

void weft_photo_saved(weftphoto_t* photo) {
  if (photo) weft_notify_photo_saved(photo);
}

void weft_photo_recompute_name(weftphoto_t* photo) {
  if (!photo) return;
  weftlayer_t* w = weft_layer();
  const weftoptions_t& o = w->options;
  // A photo without a node is named as if it were the local node's.
  weftnode_t* node = photo->node ? photo->node : w->local_node;
  weftcamera_t* camera = photo->camera;
  string_t name;
  string_init(&name);
  // The photo's own barcode goes before the one in the options. Without a camera the name is empty
  // and the index 0.
  filename_expression_expand(&name, o.filename_expression, node ? strview_t(node->name) : strview_empty, o.unique_tag,
                             photo->barcode.length ? photo->barcode : o.barcode,
                             camera ? strview_t(camera->name) : strview_empty, photo->original_name,
                             photo->local_path.extension, camera ? camera->header.index : 0, photo->sequence_num,
                             photo->batch_num);
  // An unchanged name ends here, with no rename relayed and no update. Otherwise the record takes
  // the new name first, because the relay and the update both work from the record.
  if (!strview_equal(name, photo->computed_name)) {
    log_print(LOG_LEVEL_INFO, LOG_CAT_CAMERA, "Renaming photo to: %s", name.text);
    string_assign(&photo->computed_name, name);
    weft_relay_rename_photo(photo, photo->computed_name);
    weft_photo_updated(photo);
  }
  string_free(&name);
}

void weft_photo_set_barcode(weftphoto_t* photo, bool found, strview_t barcode, bool reset_sequence, bool reset_batch) {
  if (!photo) return;
  if (found) {
    // The same result scanned again does nothing, not even reset the numbers. is_scanned is tested
    // as well because an empty barcode alone can't tell "scanned, none found" from "not scanned
    // yet".
    if (photo->is_scanned && strview_equal(photo->barcode, barcode)) return;
    string_assign(&photo->barcode, barcode);
  } else {
    if (photo->is_scanned && photo->barcode.length == 0) return;
    string_free(&photo->barcode);
  }
  photo->is_scanned = true;
  // Both resets come before the new name is built, since the filename expression is given these
  // numbers.
  if (found && reset_sequence) photo->sequence_num = 1;
  if (found && reset_batch) photo->batch_num = 1;
  weft_photo_recompute_name(photo);
  // Needed even when the name stays the same, as the barcode or the scanned flag has changed. A
  // rename therefore raises the update count twice.
  weft_photo_updated(photo);
}

// Going through weft_record_move, rather than assigning photo->camera, keeps the camera's photo
// list and the photo's link together. weft_photo_set_node does the same for the node.
void weft_photo_set_camera(weftcamera_t* camera, weftphoto_t* photo) {
  if (photo) weft_record_move(camera, &photo->camera, &weftcamera_t::photos, photo);
}

void weft_photo_set_node(weftnode_t* node, weftphoto_t* photo) {
  if (photo) weft_record_move(node, &photo->node, &weftnode_t::photos, photo);
}

weftphoto_t* weft_photo_at(int64_t index) { return weft_record_at<weftphoto_t>(&weft_layer()->photos, index); }

int64_t weft_photo_count() { return (int64_t)weft_layer()->photos.objects.count; }

void weft_photo_release(object_t* object) {
  // The cast needs the object header to be the record's first member.
  weftphoto_t* photo = reinterpret_cast<weftphoto_t*>(object);
  object_t* camera = weft_object(photo->camera);
  object_t* node = weft_object(photo->node);
  // Both links are cleared before the references are given up, so whatever those releases set off
  // finds no link left in a record that is going away.
  photo->camera = nullptr;
  photo->node = nullptr;
  object_release(camera);
  object_release(node);
  free_contents(photo);
  object_release_name(object);
}

}  // namespace vekt
