/*
 * Runs one camera over the command, read and write callbacks its transport supplies.
 * Identification reads DeviceInfo, resets the per-camera state, lets the vendor setup bind its
 * operations as function pointers and rebuilds the property table. From then on a periodic update
 * polls for events, drains the event queue, refreshes stale property slots and drives live view,
 * video and bulb timing, and it returns the change bits gathered on the way. The three transfer
 * functions share one pattern: refuse an unlisted operation, hold the transport, record the answer
 * and adjust the failure counters the link check reads. A count of pending downloads gates nearly
 * all of this: while it is above zero, update returns at once and captures, focus, zoom and clock
 * calls are refused.
 */
#include "vekt/camera/mtp/mtpdevice.h"

#include <cstring>
#include <new>
#include <utility>

#include "vekt/camera/downloadrate.h"
#include "vekt/camera/mtp/mtpgeneric.h"
#include "vekt/camera/mtp/mtpmanager.h"
#include "vekt/camera/mtp/mtpmodel.h"
#include "vekt/camera/mtp/mtpvendor.h"
#include "vekt/camera/mtp/ptpvocabulary.h"
#include "vekt/core/heap.h"
#include "vekt/core/log.h"
#include "vekt/core/utf8.h"

namespace vekt {

namespace {

// Passed once, at creation; lookups take the modulus from the table's own bucket count, so
// changing this number needs no change elsewhere.
constexpr uint64_t k_property_buckets = 100;
constexpr uint64_t k_queue_room = 10;

// Codes of the PTP and MTP standards as they travel to and from the camera: 0x10xx and 0x98xx are
// operations, 0x20xx responses, 0x40xx events and 0x50xx device properties.
enum : uint32_t {
  OP_GET_DEVICE_INFO = 0x1001,
  OP_CLOSE_SESSION = 0x1003,
  OP_GET_PROP_DESC = 0x1014,
  OP_GET_PROP_VALUE = 0x1015,
  OP_SET_PROP_VALUE = 0x1016,
  OP_GET_OBJECT_PROPS_SUPPORTED = 0x9801,
  RC_OPERATION_NOT_SUPPORTED = 0x2005,
  RC_DEVICE_PROP_NOT_SUPPORTED = 0x200A,
  EVENT_STORE_ADDED = 0x4004,
  EVENT_STORE_REMOVED = 0x4005,
  EVENT_PROP_CHANGED = 0x4006,
  EVENT_DEVICE_INFO_CHANGED = 0x4008,
  EVENT_STORE_FULL = 0x400A,
  EVENT_CAPTURE_COMPLETE = 0x400D,
  PROP_DATE_TIME = 0x5011,
};

// A transport hold: re-entered when a vendor step holds the lock around several sends.
using transport_hold_t = mtp_hold_t<mtpdevice_t>;

// Borrowed from device_info: identification swaps that record and frees the old one, so the
// pointer is for immediate use and must not be kept.
const char* serial_of(const mtpdevice_t* device) { return device->device_info.serial_number.text; }

// An operation goes only to a camera that lists it, a vendor's as much as
// a standard one: one it does not know is answered with an error at best,
// and a body may stall on it. Until DeviceInfo has been read (or where it
// lists nothing) anything goes. A caller may ask again at every poll, so
// the line is written at most now and then.
bool operation_refused(mtpdevice_t* device, uint32_t code) {
  // Codes up to 0x1003 pass whatever the list says: GetDeviceInfo is what fetches the list, and a
  // session has to open and close even on a camera that leaves those operations out.
  if (code < 0x1000 || code <= OP_CLOSE_SESSION) return false;
  if (device->device_info.supported_operations.count == 0 || mtp_device_lists_operation(device, code)) return false;
  log_print_from(device, LOG_LEVEL_WARNING | LOG_OUTSIDE, LOG_CAT_CAMERA,
                 "MTP command not sent: camera %s does not list %s", serial_of(device),
                 mtp_operation_name(device->extension, code));
  return true;
}

// The name a camera goes by: its model's from the table, else the model
// its DeviceInfo gives, less the maker's name it may begin with (a Canon
// "Canon EOS R" is an "EOS R").
strview_t own_model_name(const mtpdevice_t* device, const char* vendor) {
  // The returned view borrows from the model table, from device_info.model or from its tail, so it
  // lasts no longer than the next identification. A tail view starts inside the string, which is
  // why callers print it by length.
  const char* listed = mtp_model_name(device->model_id);
  const string_t& model = device->device_info.model;
  if (device->model_id != kMtpModelUnknown || model.length == 0) return strview_make(listed);
  strview_t name{model.text, model.length};
  const uint64_t n = std::strlen(vendor);
  // At least one character must follow the space, so a model that is only the maker's name is kept
  // whole. For "Canon EOS R" and "Canon", n is 5, the length 11 exceeds 6 and text[5] is a space;
  // the view then skips 6 characters and leaves "EOS R".
  bool starts = name.length > n + 1 && name.text[n] == ' ';
  for (uint64_t i = 0; starts && i < n; ++i)
    starts = char_to_upper((unsigned char)name.text[i]) == char_to_upper((unsigned char)vendor[i]);
  if (starts) {
    name.text += n + 1;
    name.length -= n + 1;
  }
  return name;
}

// Whether a failure is to be logged; the filter also counts it. One the
// transport saw is always told: no filter knows it from a refusal.
bool failure_logged(mtpdevice_t* device, uint32_t code, uint32_t response) {
  // The filter is called before the transport's text is looked at, so a transport failure is
  // counted as well; testing transport_failure first and skipping the call would lose that count.
  // With no filter bound, each failure is logged.
  bool logged = device->filter_failure ? device->filter_failure(device, code, response) : true;
  return logged || device->transport_failure[0];
}

// What a failure line gives: what the transport saw, else the camera's response.
const char* failure_text(const mtpdevice_t* device, uint32_t response) {
  // The text may point into the device record, where the next transfer clears it, so it is used
  // while the transport is still held.
  return device->transport_failure[0] ? device->transport_failure : mtp_response_name(device->extension, response);
}

// --- The property table: records by code, bucket = code modulo 100,
// sorted by code inside a bucket.

vector_t<mtppropinfo_t*>* bucket_of(hashtable_t* table, uint32_t code) {
  // The test also keeps the modulo below from dividing by zero. With 100 buckets, 0x5011 (20497)
  // falls in bucket 97, and so does 0x5075 (20597).
  if (!table->buckets.count) return nullptr;
  return detail::hashtable_bucket<mtppropinfo_t*>(table, code % table->buckets.count);
}

// A lower-bound search: the result is the code's index when found, else the index where inserting
// keeps the bucket sorted. In a bucket of 0x5011 and 0x50D9, a search for 0x5075 first halves to
// hi = 1, then moves lo to 1, and returns 1 with found false.
uint64_t bucket_search(const vector_t<mtppropinfo_t*>* bucket, uint32_t code, bool* found) {
  uint64_t lo = 0, hi = bucket->count;
  while (lo < hi) {
    uint64_t mid = lo + (hi - lo) / 2;
    if (bucket->data[mid]->code < code)
      lo = mid + 1;
    else
      hi = mid;
  }
  *found = lo < bucket->count && bucket->data[lo]->code == code;
  return lo;
}

// Undoes table_add step by step: the record's own contents, then the destructor that placement new
// requires to be called by hand, then the block under the tag it was allocated with.
void property_destroy(mtppropinfo_t* record) {
  mtppropinfo_free(record);
  record->~mtppropinfo_t();
  heap_free(record, VEKT_HEAP_TAG);
}

// Destroys the records but keeps the buckets for reuse. Each mtppropinfo_t pointer handed out
// before this call dangles afterwards, so no caller may hold one across an identification.
void table_empty(hashtable_t* table) {
  for (uint64_t b = 0; b < table->buckets.count; ++b) {
    vector_t<mtppropinfo_t*>* bucket = detail::hashtable_bucket<mtppropinfo_t*>(table, b);
    for (uint64_t i = 0; i < bucket->count; ++i) property_destroy(bucket->data[i]);
    bucket->count = 0;
  }
  table->entries = 0;
}

// The record of the code; a code already in the table keeps its record.
mtppropinfo_t* table_add(hashtable_t* table, uint32_t extension, uint32_t code) {
  vector_t<mtppropinfo_t*>* bucket = bucket_of(table, code);
  if (!bucket) return nullptr;
  bool found;
  uint64_t at = bucket_search(bucket, code, &found);
  if (found) return bucket->data[at];
  // Each record has a block of its own and the bucket stores just the pointer, so records stay
  // where they are when an insertion shifts or regrows the bucket.
  void* block = heap_alloc(sizeof(mtppropinfo_t), alignof(mtppropinfo_t), VEKT_HEAP_TAG);
  if (!block) return nullptr;
  mtppropinfo_t* record = new (block) mtppropinfo_t();
  mtppropinfo_init(record, extension, code);
  // Until the insertion succeeds nothing else knows the record, so a failure has to destroy it
  // here or it leaks; the entry count rises only afterwards.
  if (!detail::vector_insert(bucket, record, at)) {
    property_destroy(record);
    return nullptr;
  }
  ++table->entries;
  return record;
}

// A read of the property that failed: where the camera said it does not
// support the property (or the operation), it is not asked again, so no
// poll repeats the failure and its line. What it has told stands.
void property_refused(mtpdevice_t* device, mtppropinfo_t* record) {
  // The transfer functions set last_response to 0 when the transport failed, so a broken link
  // matches neither code and the property can still be asked again.
  if (device->last_response != RC_OPERATION_NOT_SUPPORTED && device->last_response != RC_DEVICE_PROP_NOT_SUPPORTED)
    return;
  record->refused = 1;
  log_print(LOG_LEVEL_WARNING, LOG_CAT_CAMERA, "Camera %s does not support %s: it is not asked for it again",
            serial_of(device), mtp_property_name(device->extension, record->code));
}

// An operation the camera answered in full: the link works, so the failures
// counted before it are behind it. A transfer the transport found broken on
// the way (a mismatch counted during it) is no such answer.
void link_answered(mtpdevice_t* device, int32_t mismatch_before) {
  // The caller takes mismatch_before under the hold, just before its transfer. If the count was 2
  // and the transfer raised it to 3, the values differ, nothing is cleared and the link check
  // still sees 3. The minor and zero-read counts are not touched here.
  if (device->mismatch_reads != mismatch_before) return;
  device->fatal_failures = device->mismatch_reads = 0;
}

// The list holds 16-bit codes while the argument has 32, so a code above 0xFFFF never matches.
bool codes_contain(const vector_t<uint16_t>* codes, uint32_t code) {
  for (uint64_t i = 0; i < codes->count; ++i)
    if (codes->data[i] == code) return true;
  return false;
}

// The object property lists of every capture format, one per format in
// format order (an empty one where the camera would not say).
void read_object_properties(mtpdevice_t* device, mtpbuffer_t* buffer) {
  // Works on device_info directly, so identification must have put the new record in place first.
  // Without the listed operation, object_properties is left as it is.
  mtpdeviceinfo_t* info = &device->device_info;
  if (!codes_contain(&info->supported_operations, OP_GET_OBJECT_PROPS_SUPPORTED)) return;
  for (uint64_t i = 0; i < info->capture_formats.count; ++i) {
    uint32_t format = info->capture_formats.data[i];
    vector_t<uint16_t> list;
    vector_init_u16(&list, 40, false);
    if (mtp_device_read(device, buffer, OP_GET_OBJECT_PROPS_SUPPORTED, &format, 1)) {
      uint64_t position = 0;
      // The length test demands a whole uint32 count before the array is read. An array cut short
      // keeps the elements that were there, and the list is still stored after the error line.
      if (buffer->length < 4 || !mtpbuffer_read_u16_array(buffer, &position, &list))
        log_print(LOG_LEVEL_ERROR, LOG_CAT_CAMERA, "Failed to query object properties for format: %s",
                  mtp_format_name(device->extension, format));
    } else {
      list.count = 0;
    }
    // The push takes over the list's storage, which is why there is no free on success; on failure
    // the storage is still ours to release.
    if (!detail::vector_push(&info->object_properties, list)) vector_free(&list);
  }
}

}  // namespace

// Prepares the record without any traffic to the camera. The callbacks are stored and `user` is
// handed back to them on each call; the camera joins the manager later, when it connects.
void mtp_device_create(mtpdevice_t* device, mtpmanager_t* manager, mtp_command_fn command, mtp_read_fn read,
                       mtp_write_fn write, mtp_device_path_fn device_path, mtp_photo_added_fn photo_added,
                       mtp_photo_downloaded_fn photo_downloaded, void* user) {
  device->manager = manager;
  device->user = user;
  device->command = command;
  device->read = read;
  device->write = write;
  device->device_path = device_path;
  device->photo_added = photo_added;
  device->photo_downloaded = photo_downloaded;
  device->vendor_state = nullptr;
  device->locked = 0;
  device->registered = 0;
  device->usb_slot = -1;

  mtpdeviceinfo_init(&device->device_info);
  device->poll_timer = device->battery_timer = device->liveview_state_timer = timeout_t{};
  device->liveview_frame_timer = device->video_timer = device->bulb_timer = timeout_t{};
  device->property_timer = timeout_t{};
  device->download_rate = 0.0f;
  device->pending_downloads = 0;
  device->frame_id = (uint32_t)instance_id_next();
  device->frame_version = 1;
  buffer_init(&device->liveview_frame);
  vector_init_u32(&device->changed_properties, k_queue_room, false);
  vector_init_u32pair(&device->event_queue, k_queue_room, false);
  hashtable_init_ptr(&device->property_table, k_property_buckets);
  for (int32_t i = 0; i < MTP_SLOT_COUNT; ++i) mtpslot_init(&device->slots[i], i);
  // Comes last because the reset clears the slots, which must have been initialised before.
  mtp_device_reset(device);
}

// False means nothing was released: a download thread still works with this device, so its memory
// has to stay in place. The wait is skipped when no download is pending or there is no manager.
bool mtp_device_destroy(mtpdevice_t* device) {
  // A download thread may still be inside this camera's transport: nothing
  // it uses may go before it has let go of the camera.
  bool drained = device->pending_downloads <= 0 || !device->manager || mtp_manager_wait(device->manager, device);
  if (!drained) {
    log_print(LOG_LEVEL_ERROR, LOG_CAT_CAMERA,
              "Camera %s is still in use by a download thread: its MTP state is left in place", serial_of(device));
    return false;
  }
  // mtp_manager_register is called both to join and to leave and takes no direction; what differs
  // is the `registered` flag, which is therefore changed before the call, here as in connect and
  // disconnect.
  if (device->registered && device->manager) {
    device->registered = 0;
    mtp_manager_register(device->manager, device);
  }
  for (mtpslot_t& slot : device->slots) mtpslot_free(&slot);
  mtp_captures_clear(&device->captures);
  // The buckets hold bare pointers, so the records are destroyed while the buckets can still lead
  // to them, before the table itself goes.
  table_empty(&device->property_table);
  hashtable_free(&device->property_table);
  vector_free(&device->event_queue);
  vector_free(&device->changed_properties);
  buffer_free(&device->liveview_frame);
  mtpdeviceinfo_free(&device->device_info);
  // This releases a raw block and runs no destructor, so whatever the vendor state owns has to be
  // let go before this point. Clearing the pointer keeps a second call from freeing it again.
  heap_free(device->vendor_state, VEKT_HEAP_TAG);
  device->vendor_state = nullptr;
  return true;
}

// A null pointer means the camera cannot do the operation, and callers test for it before calling.
// Clearing the whole set first keeps a handler bound by an earlier identification from surviving
// into the next one. An operation pointer added to the record needs its line here.
void mtp_device_clear_operations(mtpdevice_t* device) {
  device->open = nullptr;
  device->close = nullptr;
  device->get_property_desc = nullptr;
  device->get_property_value = nullptr;
  device->set_property_value = nullptr;
  device->poll_events = nullptr;
  device->handle_event = nullptr;
  device->take_photo = nullptr;
  device->bulb_start = nullptr;
  device->bulb_stop = nullptr;
  device->download_object = nullptr;
  device->download_finished = nullptr;
  device->remove_object = nullptr;
  device->autofocus = nullptr;
  device->poll_battery = nullptr;
  device->enable_liveview = nullptr;
  device->poll_liveview = nullptr;
  device->fetch_liveview = nullptr;
  device->liveview_zoom = nullptr;
  device->liveview_position = nullptr;
  device->liveview_focus = nullptr;
  device->enable_dof = nullptr;
  device->enable_video = nullptr;
  device->poll_video = nullptr;
  device->format_cards = nullptr;
  device->query_cards = nullptr;
  device->value_text = nullptr;
  device->filter_failure = nullptr;
}

// Runs at creation and again in the middle of each identification, so anything that must outlive a
// re-identification is left out on purpose: besides the captures and the pending count, that goes
// for the event queue, the queued property codes and the poll timers.
void mtp_device_reset(mtpdevice_t* device) {
  device->vendor = MTP_VENDOR_OTHER;
  device->model_id = kMtpModelUnknown;
  device->video_poll_interval_ms = 1000;
  // No real count equals -1, so the first card query after a reset sees a change and reports it,
  // even when it finds 0 cards.
  device->card_count = -1;
  // The 1 is not relied on yet: while files_per_shot_known is false, mtp_device_files_expected
  // returns 0, and a capture is not ended by its number of files.
  device->files_per_shot = 1;
  device->files_per_shot_known = false;
  mtp_device_clear_operations(device);
  // Installed after the clear and before any vendor setup, so a vendor replaces just what it does
  // differently and property access works for a camera of no known vendor.
  device->get_property_desc = mtp_generic_get_property_desc;
  device->get_property_value = mtp_generic_get_property_value;
  device->set_property_value = mtp_generic_set_property_value;
  device->value_text = mtp_generic_value_text;
  device->filter_failure = mtp_generic_filter_failure;
  device->clock_offset_ms = 0;
  device->fast_poll = 0;
  device->poll_interval_ms = 0;
  device->poll_resume = device->refresh_resume = 0;
  device->download_rate = 0.0f;
  // pending_downloads stays: a re-identification may come while a job of
  // the camera runs on a download thread, and its delivery still counts down.
  device->minor_failures = device->fatal_failures = device->zero_reads = device->mismatch_reads = 0;
  // The captures in flight stay: a DeviceInfoChanged re-identifies the
  // camera in the middle of a shot, whose photo is still to come.
  device->capture_pending = device->capture_failed = device->capture_failure = 0;
  device->autofocus_supported = device->autofocus_pending = device->autofocus_result = 0;
  device->liveview_supported = device->dof_supported = device->liveview_active = device->liveview_zoomed = 0;
  device->dof_active = device->liveview_wanted = device->zoom_wanted = 0;
  device->video_supported = device->video_recording = device->video_pending = device->video_result = 0;
  device->bulb_supported = device->bulb_allowed = device->bulb_running = 0;
  device->mirror_lockup_supported = device->mirror_locked = device->mirror_ready = 0;
  device->event_mode = 0;
  device->object_source = 0;
  device->photo_option = 0;
  // Any value but 0 selects the battery poll intervals in update, so these apply until something
  // sets the power source to 0.
  device->power_source = 2;
  device->battery_level = 0;
  device->liveview_fps = 20;
  device->video_fps = 20;
  device->liveview_width = device->liveview_height = 0;
  for (float& f : device->liveview_zoom_rect) f = 0.0f;
  device->download_all = 1;
  device->download_jpeg_only = 0;
  device->delete_after_download = 0;
  device->changes = 0;
  for (mtpslot_t& slot : device->slots) mtpslot_clear(&slot);
}

// One buffer per manager, not per camera: its contents are good until the next data phase that
// uses it. Without a manager there is none, and identification fails.
mtpbuffer_t* mtp_device_command_buffer(mtpdevice_t* device) {
  return device->manager ? &device->manager->command_buffer : nullptr;
}

// Runs on connect and again from update on DeviceInfoChanged. The order matters: the new record
// goes in, the state is reset, vendor and model are found, the vendor binds its operations, and
// the rest is derived from those. A failure to read or parse DeviceInfo returns before any of it,
// with the old identification in force.
bool mtp_device_identify(mtpdevice_t* device) {
  mtpbuffer_t* buffer = mtp_device_command_buffer(device);
  if (!buffer) return false;
  if (!mtp_device_read(device, buffer, OP_GET_DEVICE_INFO, nullptr, 0)) return false;
  // Read aside, so a dataset that does not parse leaves the camera as it was.
  mtpdeviceinfo_t info;
  mtpdeviceinfo_init(&info);
  info.changes = device->device_info.changes;
  uint64_t position = 0;
  if (!mtpdeviceinfo_read(&info, buffer, &position)) {
    mtpdeviceinfo_free(&info);
    return false;
  }
  // After the swap the local record holds the previous DeviceInfo, so the free below releases the
  // old lists and not the new ones.
  std::swap(info, device->device_info);
  mtpdeviceinfo_free(&info);
  // Reuses the same buffer, which is possible because DeviceInfo has already been parsed out of
  // it.
  read_object_properties(device, buffer);

  // The bits that brought us here (DeviceInfoChanged among them) still go
  // to the camera with the ones identification raises.
  uint32_t kept = device->changes;
  // Clears vendor, model, operations and change bits together, so it has to come before the vendor
  // is chosen and after the bits were saved.
  mtp_device_reset(device);
  mtpdeviceinfo_t* di = &device->device_info;
  device->vendor = mtp_vendor_from_manufacturer(di->manufacturer);
  // Canon bodies report Microsoft's VendorExtensionID and may name their
  // maker otherwise: the USB vendor id tells, where the transport knows it.
  if (device->vendor == MTP_VENDOR_OTHER && device->device_path)
    device->vendor = mtp_vendor_from_usb_id(mtp_usb_id_of_path(device->device_path(device->user)));
  device->model_id = mtp_model_from_text(di->model);
  const char* vendor_name = device->vendor == MTP_VENDOR_CANON   ? "Canon"
                            : device->vendor == MTP_VENDOR_NIKON ? "Nikon"
                                                                 : "unknown";
  strview_t model_name = own_model_name(device, vendor_name);
  log_print(LOG_LEVEL_INFO, LOG_CAT_CAMERA, "Identified camera as: %s %.*s", vendor_name, (int)model_name.length,
            model_name.text);
  // Needs vendor and model_id set. The support flags that follow are read off the pointers and
  // slots it binds, so they cannot be computed any earlier.
  mtp_vendor_setup(device);

  device->bulb_supported = device->bulb_start && device->bulb_stop;
  device->autofocus_supported = device->autofocus != nullptr;
  device->liveview_supported = device->enable_liveview != nullptr;
  device->dof_supported = device->enable_dof != nullptr;
  device->video_supported = device->enable_video != nullptr;
  device->mirror_lockup_supported = device->slots[MTP_SLOT_MIRROR_LOCKUP].code != kMtpSlotUnbound;
  mtpdeviceinfo_log(di, device->extension);
  device->changes = kept | 0x1FC6;

  // Rebuilt after the vendor setup, from the supported list: a code the setup appended to that
  // list gets its record here too. A code listed twice ends up with one record.
  table_empty(&device->property_table);
  for (uint64_t i = 0; i < di->supported_properties.count; ++i) {
    uint32_t code = di->supported_properties.data[i];
    table_add(&device->property_table, mtp_property_owner(device->extension, code), code);
  }
  return true;
}

// Events and property codes left from an earlier session are dropped first, since they would be
// applied to the new one. The camera joins the manager only after its vendor's open step
// succeeded; until then mtp_device_download refuses it.
bool mtp_device_connect(mtpdevice_t* device) {
  device->changed_properties.count = 0;
  device->event_queue.count = 0;
  mtp_captures_clear(&device->captures);  // a new session has nothing in flight
  // A camera that cannot tell what it is cannot be driven.
  if (!mtp_device_identify(device) || (device->open && !device->open(device))) {
    log_text(LOG_LEVEL_ERROR, LOG_CAT_CAMERA, "Failed to connect to MTP device");
    return false;
  }
  if (!device->registered && device->manager) {
    device->registered = 1;
    mtp_manager_register(device->manager, device);
  }
  mtp_device_query_time(device);
  mtp_device_update(device);
  return true;
}

// Leaves in an order the camera can follow: downloads are waited for, `registered` falls so that
// no new one is accepted, running modes are switched off, and the vendor's close step comes last
// because the others still have to send commands.
void mtp_device_disconnect(mtpdevice_t* device) {
  if (device->pending_downloads > 0 && device->manager) mtp_manager_wait(device->manager, device);
  if (device->registered) {
    device->registered = 0;
    if (device->manager) mtp_manager_register(device->manager, device);
  }
  if (device->enable_dof) device->enable_dof(device, false);
  // Tested again because the wait may have ended with jobs still out. liveview_wanted and
  // bulb_running fall only when the vendor step reports success.
  if (device->pending_downloads <= 0) {
    if (device->enable_liveview && device->enable_liveview(device, false)) device->liveview_wanted = 0;
    if (device->enable_video) device->enable_video(device, false);
  }
  if (device->bulb_stop && device->bulb_running && device->bulb_stop(device)) device->bulb_running = 0;
  if (device->close) device->close(device);
}

bool mtp_device_send_command(mtpdevice_t* device, uint32_t code, const uint32_t* params, uint32_t count,
                             uint32_t* transaction_id) {
  // Set before any early return, so a caller reads 0 for a command that was never sent.
  if (transaction_id) *transaction_id = 0;
  // A refusal here leaves last_response as the previous transfer set it. Callers that judge by it,
  // such as the property read and the capture wrapper, set it to 0 beforehand.
  if (!device->command || operation_refused(device, code)) return false;
  // Taken before the fields below are cleared: they are shared by the threads that use this
  // camera, and another transfer in between would mix two answers.
  transport_hold_t hold(device);
  device->last_transaction_id = 0;
  device->transport_failure[0] = 0;
  const int32_t mismatch = device->mismatch_reads;
  uint32_t response = device->command(device->extension, code, params, count, device->user);
  // A transport failure is stored as 0, so its value cannot be mistaken later for a camera's
  // answer such as Device_Busy or an unsupported property.
  device->last_response = device->transport_failure[0] ? 0 : response;
  // Read under the hold: a download thread's command would overwrite it.
  if (transaction_id) *transaction_id = device->last_transaction_id;
  const char* name = mtp_operation_name(device->extension, code);
  if (response == kMtpResponseOk) {
    link_answered(device, mismatch);
    log_print(LOG_LEVEL_INFO, LOG_CAT_CAMERA, "Sent MTP command to device: %s", name);
    return true;
  }
  if (failure_logged(device, code, response))
    log_print(LOG_LEVEL_ERROR, LOG_CAT_CAMERA, "MTP command failed: %s - %s", name, failure_text(device, response));
  return false;
}

// True means the camera answered OK, not that data came: an empty data phase also returns true, so
// callers check the length or let their parser fail.
bool mtp_device_read(mtpdevice_t* device, mtpbuffer_t* buffer, uint32_t code, const uint32_t* params,
                     uint32_t count) {
  if (!device->read || !buffer || operation_refused(device, code)) return false;
  transport_hold_t hold(device);
  device->transport_failure[0] = 0;
  const int32_t mismatch = device->mismatch_reads;
  uint32_t response = device->read(device->extension, code, params, count, buffer, device->user);
  device->last_response = device->transport_failure[0] ? 0 : response;
  const char* name = mtp_operation_name(device->extension, code);
  if (response == kMtpResponseOk) {
    log_print(LOG_LEVEL_VERBOSE, LOG_CAT_CAMERA, "Retrieved data from device: %s", name);
    if (buffer->length == 0) {
      // An empty answer does not count as a working link, so the fatal and mismatch counts stay.
      // The next read with data sets this count back to 0; five empty ones without such a read
      // make mtp_device_check_link report trouble.
      ++device->zero_reads;
      log_print(LOG_LEVEL_WARNING, LOG_CAT_CAMERA, "Zero sized read from camera: %s - %s", serial_of(device), name);
    } else {
      device->zero_reads = 0;
      link_answered(device, mismatch);
    }
    // log_begin opens a block that log_end must close, so the two stay paired. The dump stops at
    // 64 bytes, since a data phase can be a whole photo.
    if (log_enabled(LOG_LEVEL_VERBOSE, LOG_CAT_CAMERA) && log_begin(LOG_LEVEL_VERBOSE, LOG_CAT_CAMERA)) {
      log_write("MTP output transfer data:\n");
      log_hexdump(buffer->data, buffer->length < 64 ? buffer->length : 64);
      log_end();
    }
    return true;
  }
  if (failure_logged(device, code, response)) {
    const char* result = failure_text(device, response);
    // params[0] is the property code for these two operations; the test of count keeps it from
    // being read when no parameters were given.
    if ((code == OP_GET_PROP_DESC || code == OP_GET_PROP_VALUE) && count)
      log_print(LOG_LEVEL_ERROR, LOG_CAT_CAMERA, "Failed to execute read command: %s - %s - %s", name,
                mtp_property_name(device->extension, params[0]), result);
    else
      log_print(LOG_LEVEL_ERROR, LOG_CAT_CAMERA, "Failed to execute read command: %s - %s", name, result);
  }
  return false;
}

// The data phase to the camera, with the same hold and bookkeeping as the other two transfers. The
// zero-read count plays no part here.
bool mtp_device_write(mtpdevice_t* device, const mtpbuffer_t* buffer, uint32_t code, const uint32_t* params,
                      uint32_t count) {
  if (!device->write || !buffer || operation_refused(device, code)) return false;
  transport_hold_t hold(device);
  device->transport_failure[0] = 0;
  const int32_t mismatch = device->mismatch_reads;
  uint32_t response = device->write(device->extension, code, params, count, buffer, device->user);
  device->last_response = device->transport_failure[0] ? 0 : response;
  const char* name = mtp_operation_name(device->extension, code);
  // Requires a parameter because both log branches below read params[0] when this is true.
  bool property = code == OP_SET_PROP_VALUE && count;
  if (response == kMtpResponseOk) {
    link_answered(device, mismatch);
    if (property)
      log_print(LOG_LEVEL_INFO, LOG_CAT_CAMERA, "Sent property to device: %s",
                mtp_property_name(device->extension, params[0]));
    else
      log_print(LOG_LEVEL_INFO, LOG_CAT_CAMERA, "Sent command to device: %s", name);
    return true;
  }
  if (failure_logged(device, code, response)) {
    const char* result = failure_text(device, response);
    if (property)
      log_print(LOG_LEVEL_ERROR, LOG_CAT_CAMERA, "Failed to execute write command: %s - %s - %s", name,
                mtp_property_name(device->extension, params[0]), result);
    else
      log_print(LOG_LEVEL_ERROR, LOG_CAT_CAMERA, "Failed to execute write command: %s - %s", name, result);
  }
  return false;
}

// Null for a code the camera does not list and nobody added. The record belongs to the table and
// lives until the table is next emptied.
mtppropinfo_t* mtp_device_find_property(mtpdevice_t* device, uint32_t code) {
  vector_t<mtppropinfo_t*>* bucket = bucket_of(&device->property_table, code);
  if (!bucket) return nullptr;
  bool found;
  uint64_t at = bucket_search(bucket, code, &found);
  return found ? bucket->data[at] : nullptr;
}

// The code goes into the supported list as well as the table, because identification rebuilds the
// table from that list: one added during the vendor setup would otherwise be lost moments later.
// The list holds 16-bit codes, so the code must fit in 16 bits.
mtppropinfo_t* mtp_device_add_property(mtpdevice_t* device, uint32_t code) {
  vector_t<uint16_t>* listed = &device->device_info.supported_properties;
  if (!codes_contain(listed, code) && !vector_push_u16(listed, (uint16_t)code)) return nullptr;
  return table_add(&device->property_table, mtp_property_owner(device->extension, code), code);
}

// Reads from the camera only what is stale, or both parts when forced. Null means no record or no
// valid value. A failed read alone does not give null: while `valid` stands, the caller gets the
// value known before. A refused property is not asked, forced or not.
mtppropinfo_t* mtp_device_get_property(mtpdevice_t* device, uint32_t code, bool force) {
  mtppropinfo_t* record = mtp_device_find_property(device, code);
  if (!record) return nullptr;
  if (force && !record->refused) {
    record->value_stale = 1;
    record->desc_stale = 1;
    device->changes |= MTP_CHANGE_PROPERTIES;
  }
  mtpvalue_t before;
  // Copied before the reads, which may replace the value, so that only a real change is logged.
  // The copy has to be freed on both ways out below.
  mtpvalue_copy(&before, &record->current_value);
  if (!record->refused) {
    // Held over both reads, so the answer looked at is this thread's; a
    // read that sends nothing leaves no answer.
    transport_hold_t hold(device);
    // Without this, a description read that sends nothing would leave an earlier answer, say
    // 0x200A for another property, and this one would be marked refused for it.
    device->last_response = 0;
    if (record->desc_stale && device->get_property_desc && !device->get_property_desc(device, record))
      property_refused(device, record);
    // Cleared again so the value read is judged by its own answer. A property refused on its
    // description is not asked for its value.
    device->last_response = 0;
    if (!record->refused && record->value_stale && device->get_property_value &&
        !device->get_property_value(device, record))
      property_refused(device, record);
  }
  if (!record->valid) {
    mtpvalue_free(&before);
    return nullptr;
  }
  if (mtpvalue_differs(&record->current_value, &before)) {
    string_t text;
    string_init(&text);
    if (device->value_text) device->value_text(device, &text, &record->current_value, code);
    log_print(LOG_LEVEL_INFO, LOG_CAT_CAMERA, "MTP property value: %s - %s", mtp_property_name(device->extension, code),
              text.text);
    string_free(&text);
  }
  mtpvalue_free(&before);
  return record;
}

// The code takes effect when update next handles MTP_CHANGE_PROPERTIES, which marks the record
// stale and empties the list. This function does not raise that bit, so the caller has to.
void mtp_device_queue_property(mtpdevice_t* device, uint32_t code) {
  // Each code once: the list stays as short as the set of codes to refresh.
  vector_t<uint32_t>* list = &device->changed_properties;
  for (uint64_t i = 0; i < list->count; ++i)
    if (list->data[i] == code) return;
  vector_push_u32(list, code);
}

// Marks the record at once instead of queueing the code. The change bit is raised even for a code
// without a record, so the slots are still run through.
void mtp_device_mark_property(mtpdevice_t* device, uint32_t code) {
  mtppropinfo_t* record = mtp_device_find_property(device, code);
  if (record) {
    record->value_stale = 1;
    record->desc_stale = 1;
  }
  device->changes |= MTP_CHANGE_PROPERTIES;
}

bool mtp_device_set_property_value(mtpdevice_t* device, uint32_t code, const mtpvalue_t* value) {
  mtppropinfo_t* record = mtp_device_find_property(device, code);
  if (!record) return false;
  // The value goes stale even when the write fails: the camera may round, reject or partly apply
  // it, and the next read shows what it really holds.
  bool ok = device->set_property_value && device->set_property_value(device, record, value);
  record->value_stale = 1;
  device->changes |= MTP_CHANGE_PROPERTIES;
  return ok;
}

// `index` counts the entries of form.values as last read from the camera. If no item can be taken
// at that index, nothing is sent and the result is false. The extracted value is a local copy,
// freed on both paths.
bool mtp_device_set_property(mtpdevice_t* device, uint32_t code, int32_t index) {
  mtppropinfo_t* record = mtp_device_find_property(device, code);
  if (!record || index < 0) return false;
  mtpvalue_t value;
  if (!mtpvalue_item(&value, &record->form.values, (uint64_t)index)) {
    mtpvalue_free(&value);
    return false;
  }
  bool ok = mtp_device_set_property_value(device, code, &value);
  mtpvalue_free(&value);
  return ok;
}

// Handles nothing itself: it raises change bits and queues, and update does the work. A handler
// can therefore report an event without starting transfers from inside the event read.
void mtp_device_handle_event(mtpdevice_t* device, uint32_t code, const uint32_t* params, uint32_t count,
                             uint32_t transaction_id) {
  const char* name = mtp_event_name(device->extension, code);
  uint32_t first = count ? params[0] : 0;
  if (!count)
    log_print(LOG_LEVEL_INFO, LOG_CAT_CAMERA, "MTP event: %s", name);
  else if (code == EVENT_PROP_CHANGED)
    log_print(LOG_LEVEL_INFO, LOG_CAT_CAMERA, "MTP event: %s - %x - %s", name, first,
              mtp_property_name(device->extension, first));
  else
    log_print(LOG_LEVEL_INFO, LOG_CAT_CAMERA, "MTP event: %s - %x", name, first);
  switch (code) {
    case EVENT_STORE_ADDED:
    case EVENT_STORE_REMOVED:
      device->changes |= MTP_CHANGE_CARDS;
      break;
    case EVENT_PROP_CHANGED:
      device->changes |= MTP_CHANGE_PROPERTIES;
      // An event without parameters names no property, so the bit alone is raised and no record
      // goes stale through it.
      if (count) mtp_device_queue_property(device, first);
      break;
    case EVENT_DEVICE_INFO_CHANGED:
      device->changes |= MTP_CHANGE_DEVICE_INFO;
      break;
    default: {
      device->changes |= MTP_CHANGE_EVENTS;
      // A capture's end is taken in the queue's order, after the objects a
      // vendor's reader queued before it; it keeps its transaction id there.
      bool capture_end = code == EVENT_CAPTURE_COMPLETE || code == EVENT_STORE_FULL;
      // One field serves two meanings. An ordinary event 0x4002 with first parameter 0x91 is
      // queued as {0x4002, 0x91}; a CaptureComplete of transaction 57 is queued as {0x400D, 57}.
      // Update passes that field on to mtp_device_capture_event, and the vendor's handler receives
      // the same number.
      mtpevent_t event{code, capture_end ? transaction_id : first};
      vector_push_u32pair(&device->event_queue, event);
      break;
    }
  }
}

bool mtp_device_lists_operation(const mtpdevice_t* device, uint32_t code) {
  return codes_contain(&device->device_info.supported_operations, code);
}

// An empty list answers false. A new capture on such a camera is taken to owe no CaptureComplete.
bool mtp_device_lists_event(const mtpdevice_t* device, uint32_t code) {
  return codes_contain(&device->device_info.supported_events, code);
}

// The callback is optional; without one the answer is false and a slot refresh runs through to its
// end.
bool mtp_device_request_waiting(const mtpdevice_t* device) {
  return device->request_waiting && device->request_waiting();
}

// One round of the camera's work, to be called regularly. The result is the set of changes for the
// caller, handed over once. While a download is pending it returns 0 and leaves the bits in place,
// so they are reported after the download is delivered.
uint32_t mtp_device_update(mtpdevice_t* device) {
  if (device->pending_downloads > 0) return 0;

  if (device->poll_events && (device->poll_resume || timeout_expired(&device->poll_timer))) {
    device->poll_events(device);
    // Chosen after the poll, which may itself have changed fast_poll or the power source; the
    // timer then starts from the end of the poll.
    uint64_t interval = device->power_source != 0 ? (device->fast_poll ? kMtpPollBatteryFastMs : kMtpPollBatteryMs)
                                                  : (device->fast_poll ? kMtpPollMainsFastMs : kMtpPollMainsMs);
    if (interval != device->poll_interval_ms) {
      device->poll_interval_ms = interval;
      log_print(LOG_LEVEL_INFO, LOG_CAT_CAMERA, "Camera poll timer updated to: %llu", (unsigned long long)interval);
    }
    timeout_start(&device->poll_timer, interval, TIMEUNIT_MILLISECONDS);
  }

  if (device->changes & MTP_CHANGE_EVENTS) {
    // Events a handler queues meanwhile wait for the next update.
    uint64_t handled = device->event_queue.count;
    for (uint64_t i = 0; i < handled; ++i) {
      // Copied out by value, because a handler that queues another event may make the queue move
      // its storage.
      mtpevent_t event = device->event_queue.data[i];
      if (event.code == EVENT_CAPTURE_COMPLETE || event.code == EVENT_STORE_FULL)
        mtp_device_capture_event(device, event.code, event.parameter);
      if (device->handle_event) device->handle_event(device, event.code, event.parameter);
    }
    vector_t<mtpevent_t>* queue = &device->event_queue;
    // Keeps what was queued during the loop: with 3 handled and 5 now in the queue, the 2 at index
    // 3 and 4 move to the front. Should a handler have shortened the queue below `handled`, the
    // test avoids an unsigned wrap and leaves it empty.
    uint64_t left = queue->count > handled ? queue->count - handled : 0;
    if (left) std::memmove(static_cast<void*>(queue->data), queue->data + handled, left * sizeof(mtpevent_t));
    queue->count = left;
  }

  // Identification rewrites the operations a download thread is using, so a
  // download the events above queued puts it off until that is delivered.
  uint32_t deferred = 0;
  if (device->changes & MTP_CHANGE_DEVICE_INFO) {
    if (device->pending_downloads > 0)
      deferred = MTP_CHANGE_DEVICE_INFO;
    else
      mtp_device_identify(device);
  }
  if (device->changes & MTP_CHANGE_CARDS) mtp_device_query_cards(device);

  if (device->poll_battery && ((device->changes & MTP_CHANGE_BATTERY) || timeout_expired(&device->battery_timer))) {
    device->poll_battery(device);
    timeout_start(&device->battery_timer, kMtpBatteryPollSeconds, TIMEUNIT_SECONDS);
  }

  if (device->changes & MTP_CHANGE_PROPERTIES) {
    for (uint64_t i = 0; i < device->changed_properties.count; ++i) {
      // Looked up by code, since an identification earlier in this round may have replaced the
      // records.
      mtppropinfo_t* record = mtp_device_find_property(device, device->changed_properties.data[i]);
      if (record) {
        record->value_stale = 1;
        record->desc_stale = 1;
      }
    }
    device->changed_properties.count = 0;
    // A slot reads only what went stale; a request that waits meanwhile
    // goes first, and the rest of the slots follow at the next update.
    uint32_t from = device->refresh_resume ? device->refresh_resume - 1 : 0;
    device->refresh_resume = 0;
    for (uint32_t i = from; i < MTP_SLOT_COUNT; ++i) {
      mtpslot_t& slot = device->slots[i];
      // `i > from` lets at least one slot through each time, so a steady stream of requests slows
      // the refresh but cannot stall it.
      if (i > from && mtp_device_request_waiting(device)) {
        device->refresh_resume = i + 1;
        deferred |= MTP_CHANGE_PROPERTIES;
        break;
      }
      if (slot.update) slot.update(device, &slot);
    }
  }

  if (device->poll_liveview && timeout_expired(&device->liveview_state_timer)) {
    device->poll_liveview(device);
    bool live = device->liveview_active || device->liveview_wanted;
    timeout_start(&device->liveview_state_timer, live ? 1 : 5, TIMEUNIT_SECONDS);
    // Turns live view back on when it is wanted but has dropped out, except during a shot or a
    // download, which the events above may just have queued. If the camera refuses,
    // liveview_wanted becomes 0 and it is not tried again until someone asks.
    if (device->liveview_wanted && !device->liveview_active && !device->capture_pending &&
        device->pending_downloads <= 0 && device->enable_liveview)
      device->liveview_wanted = device->enable_liveview(device, true) ? 1 : 0;
  }

  if (device->fetch_liveview && device->liveview_active && !device->capture_pending &&
      timeout_expired(&device->liveview_frame_timer)) {
    if (device->video_recording) {
      // A rate of 0 fetches no frames and also guards the division. At 20 frames a second the
      // timer is 1000 / 20 = 50 ms, counted from the end of the fetch.
      if (device->video_fps > 0) {
        device->fetch_liveview(device);
        timeout_start(&device->liveview_frame_timer, 1000 / device->video_fps, TIMEUNIT_MILLISECONDS);
      }
    } else if (device->liveview_fps > 0) {
      device->fetch_liveview(device);
      // Restores a zoom that was accepted earlier but that the camera has since dropped, for
      // instance after live view restarted.
      if (device->zoom_wanted && !device->liveview_zoomed) mtp_device_set_zoom(device, true);
      timeout_start(&device->liveview_frame_timer, 1000 / device->liveview_fps, TIMEUNIT_MILLISECONDS);
    }
  }

  if (device->poll_video && timeout_expired(&device->video_timer)) {
    device->poll_video(device);
    timeout_start(&device->video_timer, device->video_recording ? device->video_poll_interval_ms : 5000,
                  TIMEUNIT_MILLISECONDS);
  }

  // This is what ends a timed bulb exposure, so its real length depends on how often update is
  // called. bulb_running falls only when the stop is confirmed.
  if (device->bulb_running && timeout_expired(&device->bulb_timer)) {
    if (device->bulb_stop && device->bulb_stop(device)) device->bulb_running = 0;
    device->bulb_timer = timeout_t{};
  }

  // Deferred work stays pending in the device; everything else is reported and cleared. If only
  // the slot refresh was cut short, the property bit is kept back while a card change goes out
  // now.
  uint32_t changes = device->changes & ~deferred;
  device->changes = deferred;
  return changes;
}

// Copies the counters in one go under the hold, so they belong together and the log line is
// written without blocking a transfer. One fatal failure, five zero reads or three mismatches are
// enough; minor failures appear in the line but never decide.
bool mtp_device_check_link(mtpdevice_t* device) {
  int32_t fatal, minor, zero, mismatch;
  {
    transport_hold_t hold(device);
    fatal = device->fatal_failures;
    minor = device->minor_failures;
    zero = device->zero_reads;
    mismatch = device->mismatch_reads;
  }
  if (fatal <= 0 && zero < 5 && mismatch < 3) return false;
  log_print(LOG_LEVEL_ERROR, LOG_CAT_CAMERA,
            "Communication issues detected for camera: %s - %d fatal, %d minor, %d zero reads, %d mismatch reads",
            serial_of(device), fatal, minor, zero, mismatch);
  return true;
}

namespace {

// A vendor's capture operation between its request and its answer in the capture table.
template <typename Capture>
bool capture_through_table(mtpdevice_t* device, const CameraRequest* request, Capture capture) {
  // Entered before the command goes out, so the capture is already in the table when its answer or
  // first file comes.
  mtp_device_capture_requested(device, request);
  // Cleared so that a vendor step that sends nothing is not credited with the transaction id or
  // the response of an earlier command.
  device->last_transaction_id = 0;
  device->last_response = 0;
  bool ok = capture();
  mtp_device_capture_answered(device, ok, ok ? device->last_transaction_id : 0, (uint16_t)device->last_response);
  return ok;
}

}  // namespace

// Refused while a download is pending or the mirror is locked. Success means the camera took the
// command; the photo itself comes later as an event.
bool mtp_device_take_photo(mtpdevice_t* device, CameraRequest* request) {
  device->captures.last_refusal = 0;  // a capture not sent was refused by no body
  if (device->pending_downloads > 0 || !device->take_photo || device->mirror_locked) return false;
  bool ok = capture_through_table(device, request, [&] { return device->take_photo(device, request); });
  // capture_pending is left to the vendor step. When set, it switches update to the fast poll
  // intervals and holds back live view frames until the shot is over.
  if (ok && device->capture_pending) {
    device->fast_poll = 1;
    timeout_stop(&device->poll_timer);
  }
  return ok;
}

// Starts the exposure and returns; the duration runs on bulb_timer, and update stops the exposure
// when it expires. The timer starts after the vendor step has succeeded, so the time the command
// took is not part of it.
bool mtp_device_take_photo_bulb(mtpdevice_t* device, uint64_t duration, timeunit_t unit, CameraRequest* request) {
  device->captures.last_refusal = 0;
  if (device->pending_downloads > 0 || !device->bulb_supported || device->mirror_locked || !device->bulb_start ||
      !device->bulb_allowed)
    return false;
  bool ok = capture_through_table(device, request, [&] { return device->bulb_start(device, duration, unit, request); });
  if (ok) {
    device->bulb_running = 1;
    timeout_start(&device->bulb_timer, duration, unit);
  }
  return ok;
}

// `a` and `b` go to the vendor's step unchanged. True means focusing has started, and
// autofocus_pending marks it as running.
bool mtp_device_autofocus(mtpdevice_t* device, CameraRequest* request, int32_t a, int32_t b) {
  if (device->pending_downloads > 0 || !device->autofocus_supported || !device->autofocus) return false;
  bool ok = device->autofocus(device, request, a, b);
  if (ok) {
    device->autofocus_pending = 1;
    device->fast_poll = 1;
    timeout_stop(&device->poll_timer);
  }
  return ok;
}

bool mtp_device_set_zoom(mtpdevice_t* device, bool on) {
  if (device->pending_downloads > 0 || !device->liveview_zoom) return false;
  bool ok = device->liveview_zoom(device, on);
  // Remembers only what the camera accepted, since update uses zoom_wanted to apply the zoom
  // again.
  if (ok) device->zoom_wanted = on ? 1 : 0;
  return ok;
}

// Forces a fresh read, because a stored time is out of date at once. False leaves the previous
// offset in place.
bool mtp_device_query_time(mtpdevice_t* device) {
  if (device->pending_downloads > 0) return false;
  mtppropinfo_t* record = mtp_device_get_property(device, PROP_DATE_TIME, true);
  date_t camera;
  if (!record || !mtpvalue_get_date(&record->current_value, &camera)) return false;
  int64_t now = time_wall_us();
  device->changes |= MTP_CHANGE_CLOCK;
  // Both times are in microseconds and the result in milliseconds, positive when the camera is
  // ahead: 2,500,000 us ahead gives 2500. The host's time is taken after the read, so the
  // transfer's delay is part of the offset.
  device->clock_offset_ms = (camera.timestamp - now) / 1000;
  return true;
}

bool mtp_device_set_time(mtpdevice_t* device, int64_t offset, timeunit_t unit) {
  if (device->pending_downloads > 0) return false;
  mtpvalue_t value;
  mtpvalue_init(&value, MTP_TYPE_STR);
  date_t date;
  date_next_second(&date, offset, unit);
  // Builds the PTP form with no fraction: 5 March 2024, 07:08:09 becomes "20240305T070809". The
  // zero padding is needed because the fields are found by position.
  string_format(&value.text, "%4u%02u%02uT%02u%02u%02u", (unsigned)date.year, (unsigned)date.month,
                (unsigned)date.day, (unsigned)date.hour, (unsigned)date.minute, (unsigned)date.second);
  date_t now;
  date_now(&now);
  bool ok = mtp_device_set_property_value(device, PROP_DATE_TIME, &value);
  mtpvalue_free(&value);
  if (ok) {
    log_print(LOG_LEVEL_INFO, LOG_CAT_CAMERA, "Sent clock command at: %02d:%02d:%02d.%03d", now.hour, now.minute,
              now.second, now.microsecond / 1000);
    // Read back so that clock_offset_ms shows what the camera's clock now says and not what was
    // sent.
    mtp_device_query_time(device);
  }
  return ok;
}

// A camera without a card query also gives false, but with no log line, since that is no failure.
bool mtp_device_storage_ids(mtpdevice_t* device, vector_t<uint32_t>* ids) {
  if (!device->query_cards) return false;
  if (device->query_cards(device, ids)) return true;
  log_print(LOG_LEVEL_ERROR, LOG_CAT_CAMERA, "Failed to query memory cards for camera: %s", serial_of(device));
  return false;
}

bool mtp_device_query_cards(mtpdevice_t* device) {
  vector_t<uint32_t> ids;
  vector_init_u32(&ids, 4, false);
  if (!mtp_device_storage_ids(device, &ids)) {
    vector_free(&ids);
    return false;
  }
  int32_t cards = 0;
  // The low 16 bits of a PTP storage id name the store on a slot, and 0 there means a slot without
  // a usable card. Ids 0x00010001 and 0x00020000 count as one card.
  for (uint64_t i = 0; i < ids.count; ++i)
    if (ids.data[i] & 0xFFFFu) ++cards;
  vector_free(&ids);
  // The change bit and the log line come only when the number differs. A failed query returns
  // earlier and leaves the last count standing.
  if (cards != device->card_count) {
    if (cards > device->card_count)
      log_print(LOG_LEVEL_INFO, LOG_CAT_CAMERA, "Memory card(s) detected in camera: %s - %d card(s)", serial_of(device),
                cards);
    else
      log_print(LOG_LEVEL_INFO, LOG_CAT_CAMERA, "Memory card(s) removed in camera: %s - %d card(s)", serial_of(device),
                cards);
    device->changes |= MTP_CHANGE_CARDS;
    device->card_count = cards;
  }
  return true;
}

// Builds a job that stands on its own: the object info is copied, so the caller may free its own,
// and the delete setting is taken as it is now, so a later change does not affect a queued job.
// The photo pointer is stored as given.
mtpdownload_t* mtp_download_create(mtpdevice_t* device, const mtpobjectinfo_t* object, uint8_t camera_transfer,
                                   CameraPhoto* photo) {
  void* block = heap_alloc(sizeof(mtpdownload_t), alignof(mtpdownload_t), VEKT_HEAP_TAG);
  if (!block) return nullptr;
  mtpdownload_t* job = new (block) mtpdownload_t();
  // Initialised before the copy, so that mtp_download_free can release the job even when the copy
  // fails halfway.
  mtpobjectinfo_init(&job->object);
  if (!mtpobjectinfo_copy(&job->object, object)) {
    mtp_download_free(job);
    return nullptr;
  }
  // Set after the copy, which would otherwise overwrite it.
  job->object.extension = device->extension;
  job->state = MTP_DOWNLOAD_QUEUED;
  job->photo = photo;
  job->camera_transfer = camera_transfer;
  job->delete_after = device->delete_after_download;
  job->device = device;
  return job;
}

// Releases the job and its object info, and accepts null. The photo and the device are merely
// pointed to and stay untouched.
void mtp_download_free(mtpdownload_t* job) {
  if (!job) return;
  mtpobjectinfo_free(&job->object);
  job->~mtpdownload_t();
  heap_free(job, VEKT_HEAP_TAG);
}

bool mtp_device_download(mtpdevice_t* device, const mtpobjectinfo_t* object, uint8_t camera_transfer,
                         CameraPhoto* photo) {
  if (!device->registered || !device->manager) return false;
  mtpdownload_t* job = mtp_download_create(device, object, camera_transfer, photo);
  if (!job) return false;
  // Counted before the job is handed over, so that no thread can finish it while the count does
  // not include it. After the enqueue the job belongs to the manager and is not touched here.
  ++device->pending_downloads;
  device->changes |= MTP_CHANGE_DOWNLOADS;
  mtp_manager_enqueue(device->manager, job);
  return true;
}

// Closes a job in a fixed order: save, tell the vendor, delete the card copy, count down. The job
// is not freed here. The vendor's step is called for a failed job as well, with `success` and
// `saved` already set.
void mtp_device_finish_download(mtpdevice_t* device, mtpdownload_t* job) {
  // A cancelled job counts as failed even if all its data came in, so its card copy is not deleted
  // below.
  if (job->cancelled) job->success = 0;
  // The photo is saved before the vendor hears of the end: a camera told the
  // transfer is complete may drop its only copy.
  bool saved = device->photo_downloaded && device->photo_downloaded(job, device->user);
  job->saved = saved ? 1 : 0;
  if (device->download_finished) device->download_finished(device, job);
  if (job->success) {
    device->download_rate = job->rate;
    // The card copy goes only once the photo is safe on disk.
    if (saved && job->photo && job->delete_after && device->pending_downloads <= 1 && device->remove_object)
      device->remove_object(device, &job->object);
  } else {
    log_print(LOG_LEVEL_ERROR, LOG_CAT_CAMERA, "Failed to download: %s", job->object.filename.text);
  }
  // Counted down last: this job still counts itself in the `<= 1` test above, and a wait for the
  // camera's downloads must not see zero while the vendor steps are still using the device.
  --device->pending_downloads;
  device->changes |= MTP_CHANGE_DOWNLOADS;
}

}  // namespace vekt
