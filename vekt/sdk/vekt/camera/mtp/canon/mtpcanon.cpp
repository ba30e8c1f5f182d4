/*
 * Turns a device already set up with the generic MTP routines into a Canon one, and manages its
 * Canon state from open to close. Identification runs the setup, which first completes the
 * device's lists of events and properties and then installs routines and slots according to those
 * lists. Opening allocates the vendor state, switches the camera to remote and event mode and
 * polls it; closing cancels outstanding transfers, switches the modes off and frees the state. A
 * property first seen in an event is added through known_property and remembered in the state, so
 * a later identification binds it again. The helpers in canon_detail are shared with the rest of
 * the extension.
 */
#include "vekt/camera/mtp/canon/mtpcanon.h"

#include <new>

#include "vekt/camera/mtp/mtpgeneric.h"
#include "vekt/camera/mtp/mtpmanager.h"
#include "vekt/camera/mtp/mtpmodel.h"
#include "vekt/camera/mtp/mtpvendor.h"
#include "vekt/camera/mtp/ptpvocabulary.h"
#include "vekt/core/heap.h"
#include "vekt/core/log.h"

namespace vekt {

using namespace canon_detail;

namespace {

// The comparison is made in 32 bits, so a code above 0xFFFF matches nothing instead of being cut
// down to some listed 16-bit code.
bool codes_contain(const vector_t<uint16_t>* codes, uint32_t code) {
  for (uint64_t i = 0; i < codes->count; ++i)
    if (codes->data[i] == code) return true;
  return false;
}

// The state was built by placement new in a heap block, so its members are released, its
// destructor is called by hand and only then is the block freed. Clearing vendor_state makes a
// second call do nothing, which lets mtp_canon_open call this before anything was allocated.
void free_state(mtpdevice_t* device) {
  mtpcanon_t* st = mtp_canon_state(device);
  if (!st) return;
  mtpbuffer_free(&st->events);
  vector_free(&st->held);
  vector_free(&st->open_transfers);
  vector_free(&st->learned);
  st->~mtpcanon_t();
  heap_free(st, VEKT_HEAP_TAG);
  device->vendor_state = nullptr;
}

// Looks the model up in the table, then falls back by range: 0x10003 is not in the table but lies
// within 0x10001 to 0x10012, so it gets 5184 by 3456, while an id outside that range gets 0 by 0.
void image_size_of(uint32_t model, int32_t* width, int32_t* height) {
  struct size_t_ {
    uint32_t model;
    int32_t width, height;
  };
  static const size_t_ k_sizes[] = {
      {0x10001, 3888, 2592}, {0x1000F, 3888, 2592}, {0x10002, 4752, 3168}, {0x10008, 4752, 3168},
      {0x10004, 5472, 3648}, {0x10005, 6000, 4000}, {0x1000D, 6000, 4000}, {0x1000E, 6000, 4000},
      {0x10007, 4272, 2848}, {0x10010, 4272, 2848},
  };
  for (const size_t_& s : k_sizes)
    if (s.model == model) {
      *width = s.width;
      *height = s.height;
      return;
    }
  bool canon = model >= 0x10001 && model <= 0x10012;
  *width = canon ? 5184 : 0;
  *height = canon ? 3456 : 0;
}

// The type is used as an index without a check, so a caller must filter out the -1 rows of
// k_property_roles first. Whatever was bound to the slot before is replaced.
void bind_slot(mtpdevice_t* device, int32_t type, uint32_t code, mtpslot_update_fn update, mtpslot_set_fn set) {
  mtpslot_t* slot = &device->slots[type];
  mtpslot_clear(slot);
  slot->code = code;
  slot->update = update;
  slot->set = set;
  slot->text_of = mtp_canon_value_text;
}

// Slot 11 falls back to Canon_MirrorUpSetting while the camera has shown
// no mirror-lockup custom function. Bound wherever the slots are bound, so
// a re-identification keeps it.
void bind_mirror_fallback(mtpdevice_t* device) {
  mtpcanon_t* st = mtp_canon_state(device);
  // Without a state the mirror function cannot be known, so nothing is bound; this is the case in
  // the setup of a first connect, and mtp_canon_open calls again once the state exists. As this
  // runs after the role table, it takes the slot over from PROP_MIRROR_LOCKUP_STATE when the
  // camera lists both properties.
  if (!st || (st->mirror_function != -1 && st->mirror_group != -1)) return;
  if (canon_detail::lists_property(device, PROP_MIRROR_UP_SETTING))
    bind_slot(device, MTP_SLOT_MIRROR_LOCKUP, PROP_MIRROR_UP_SETTING, mtpslot_update, mtpslot_set);
}

// Canon_GetDeviceInfoEx: the camera's Canon events and properties, merged
// into DeviceInfo's lists.
void merge_device_info_ex(mtpdevice_t* device) {
  mtpbuffer_t* buffer = mtp_device_command_buffer(device);
  if (!canon_detail::lists_operation(device, OP_GET_DEVICE_INFO_EX) || !buffer) return;
  if (!mtp_device_read(device, buffer, OP_GET_DEVICE_INFO_EX, nullptr, 0) || buffer->length < 8) return;
  // The arrays are read from the fifth byte of the reply on.
  uint64_t position = 4;
  vector_t<uint32_t> codes;
  vector_init_u32(&codes, 32, false);
  // The order is that of the arrays in the reply, events before properties; swapping the two would
  // file event codes as properties.
  vector_t<uint16_t>* lists[] = {&device->device_info.supported_events, &device->device_info.supported_properties};
  for (vector_t<uint16_t>* list : lists) {
    // An array that cannot be read ends the merge, but codes already added from the one before it
    // stay.
    if (!mtpbuffer_read_u32_array(buffer, &position, &codes)) break;
    for (uint64_t i = 0; i < codes.count; ++i) vector_push_u16(list, (uint16_t)(codes.data[i] & 0xFFFFu));
  }
  vector_free(&codes);
}

// The Canon properties with a role of their own: the slot each one takes
// (-1: none), in the order the slots are bound.
struct binding_t {
  int32_t slot;
  uint32_t code;
};
// Rows with -1 bind no slot but are still needed: mtp_canon_setup walks this table to find the
// properties to hand to take_property, so a property missing here would not get its routines at
// setup.
const binding_t k_property_roles[] = {
    {MTP_SLOT_APERTURE, PROP_APERTURE},           {MTP_SLOT_SHUTTER_SPEED, PROP_SHUTTER_SPEED},
    {MTP_SLOT_ISO, PROP_ISO},                     {MTP_SLOT_EXPOSURE, PROP_EXPOSURE},
    {MTP_SLOT_QUALITY, PROP_IMAGE_FORMAT},        {MTP_SLOT_PROGRAM_MODE, PROP_PROGRAM_MODE},
    {MTP_SLOT_METERING_MODE, PROP_METERING_MODE}, {MTP_SLOT_FOCUS_MODE, PROP_FOCUS_MODE},
    {MTP_SLOT_DRIVE_MODE, PROP_DRIVE_MODE},       {MTP_SLOT_WHITE_BALANCE, PROP_WHITE_BALANCE},
    {MTP_SLOT_STORAGE, PROP_CAPTURE_DESTINATION}, {MTP_SLOT_MIRROR_LOCKUP, PROP_MIRROR_LOCKUP_STATE},
    {-1, PROP_BATTERY_SELECT},                    {-1, PROP_EVF_OUTPUT},
    {-1, PROP_DOF_PREVIEW},                       {-1, PROP_EVF_RECORD_STATUS},
};

// What a property the camera has brings: its slot, and the routines that
// need it.
void take_property(mtpdevice_t* device, uint32_t code) {
  // Called both from the setup and from known_property, so a property gets the same slot and
  // routines whether the camera listed it or first named it in an event.
  switch (code) {
    case PROP_CAPTURE_DESTINATION:
      // Storage has its own update and set routines, so it must be caught here before the default
      // case binds the standard ones.
      bind_slot(device, MTP_SLOT_STORAGE, code, mtp_canon_storage_update, mtp_canon_storage_set);
      return;
    // Without Canon_BatterySelect the generic poll (with BatteryLevel) stays.
    case PROP_BATTERY_SELECT:
      device->poll_battery = mtp_canon_poll_battery;
      return;
    case PROP_EVF_OUTPUT:
      device->enable_liveview = mtp_canon_enable_liveview;
      device->poll_liveview = mtp_canon_poll_liveview;
      device->fetch_liveview = mtp_canon_fetch_liveview;
      return;
    case PROP_DOF_PREVIEW:
      device->enable_dof = mtp_canon_enable_dof;
      return;
    case PROP_EVF_RECORD_STATUS:
      device->enable_video = mtp_canon_enable_video;
      device->poll_video = mtp_canon_poll_video;
      return;
    default:
      for (const binding_t& b : k_property_roles)
        if (b.code == code && b.slot >= 0) bind_slot(device, b.slot, code, mtpslot_update, mtpslot_set);
      return;
  }
}

// The Canon properties the camera has made known in its events, which its
// DeviceInfo does not list: listed again after every identification.
void merge_learned(mtpdevice_t* device) {
  // On a first connect there is no state yet and so nothing to merge. On a later identification
  // this must run before the role table is walked, or the learned properties would be left without
  // slots.
  mtpcanon_t* st = mtp_canon_state(device);
  if (!st) return;
  vector_t<uint16_t>* listed = &device->device_info.supported_properties;
  for (uint64_t i = 0; i < st->learned.count; ++i)
    if (!codes_contain(listed, st->learned.data[i])) vector_push_u16(listed, (uint16_t)st->learned.data[i]);
}

}  // namespace

namespace canon_detail {

bool lists_operation(const mtpdevice_t* device, uint32_t code) {
  return codes_contain(&device->device_info.supported_operations, code);
}

bool lists_property(const mtpdevice_t* device, uint32_t code) {
  return codes_contain(&device->device_info.supported_properties, code);
}

bool send_if_listed(mtpdevice_t* device, uint32_t code, const uint32_t* params, uint32_t count) {
  // An operation that is not listed gives false without anything being sent, the same answer as a
  // failed command.
  return lists_operation(device, code) && mtp_device_send_command(device, code, params, count);
}

mtppropinfo_t* known_property(mtpdevice_t* device, uint32_t code) {
  mtppropinfo_t* record = mtp_device_find_property(device, code);
  mtpcanon_t* st = mtp_canon_state(device);
  // Only Canon's own codes: the table cannot grow without bound on what a
  // camera makes up.
  if (record || !st || code > 0xFFFFu || mtp_property_owner(device->extension, code) != PTP_EXTENSION_CANON)
    return record;
  record = mtp_device_add_property(device, code);
  // Remembered in the state, because the device's own list is filled anew by an identification and
  // would lose the code.
  if (!record || !vector_push_u32(&st->learned, code)) return record;
  take_property(device, code);
  bind_mirror_fallback(device);
  // Read only after take_property, which may just have installed the liveview or depth-of-field
  // routine.
  device->liveview_supported = device->enable_liveview != nullptr;
  device->dof_supported = device->enable_dof != nullptr;
  if (code == PROP_EVF_RECORD_STATUS) device->video_supported = 1;
  // Either property can fill the mirror slot, so support is judged by whether the slot ended up
  // bound.
  if (code == PROP_MIRROR_LOCKUP_STATE || code == PROP_MIRROR_UP_SETTING)
    device->mirror_lockup_supported = device->slots[MTP_SLOT_MIRROR_LOCKUP].code != kMtpSlotUnbound;
  device->changes |= MTP_CHANGE_PROPERTIES | MTP_CHANGE_BATTERY | MTP_CHANGE_LIVEVIEW_STATE | MTP_CHANGE_VIDEO |
                     MTP_CHANGE_MIRROR_LOCKUP;
  log_print(LOG_LEVEL_INFO, LOG_CAT_CAMERA, "Canon property reported by the camera: %s",
            mtp_property_name(device->extension, code));
  return record;
}

void pchdd_capacity(mtpdevice_t* device) {
  const uint32_t params[] = {0x4FFFFFFF, 0x1000, 1};
  send_if_listed(device, OP_PCHDD_CAPACITY, params, 3);
}

void end_autofocus(mtpdevice_t* device) {
  // Without a pending autofocus no cancel is sent and no change is raised, so this may be called
  // at any time, as mtp_canon_close does.
  if (!device->autofocus_pending) return;
  mtp_device_send_command(device, OP_AF_CANCEL, nullptr, 0);
  device->changes |= MTP_CHANGE_AUTOFOCUS;
  device->autofocus_pending = 0;
  device->autofocus_result = 0;
}

// Only status 4 counts as recording. After a start (movie_awaited 1), status 0 is stale until the
// timer runs out, while status 4 ends the wait and is taken at once. After a stop (movie_awaited
// 0) it is the other way round. With no state or nothing awaited, a report is taken as it is.
bool movie_report_stale(mtpcanon_t* st, uint32_t status) {
  if (!st || st->movie_awaited < 0) return false;
  bool recording = status == 4;
  if (recording == (st->movie_awaited == 1) || timeout_expired(&st->movie_report_timer)) {
    st->movie_awaited = -1;
    return false;
  }
  return true;
}

// The two parts are independent: the zoom flag is dropped even when no capture was pending. Each
// raises its change bit only if its flag was set, so a repeated call reports nothing new.
void capture_finished(mtpdevice_t* device) {
  if (device->liveview_zoomed) {
    device->liveview_zoomed = 0;
    device->changes |= MTP_CHANGE_LIVEVIEW_STATE;
  }
  if (device->capture_pending) {
    device->capture_pending = 0;
    device->capture_failed = 0;
    device->fast_poll = 0;
    device->changes |= MTP_CHANGE_CAPTURE;
  }
}

// Both values are clamped, the length against what is left after the start, so no sum can
// overflow. In a buffer of 10 bytes, start 6 with length 8 gives 4 bytes, and start 12 gives an
// empty view at the end. The view owns nothing and is valid only as long as the buffer's memory.
mtpbuffer_t sub_view(const mtpbuffer_t* buffer, uint64_t start, uint64_t length) {
  mtpbuffer_t view;
  if (start > buffer->length) start = buffer->length;
  if (length > buffer->length - start) length = buffer->length - start;
  view.data = buffer->data ? buffer->data + start : nullptr;
  view.length = view.capacity = length;
  view.owned = 0;
  return view;
}

bool next_record(const mtpbuffer_t* data, uint64_t* position, const char* what, uint32_t* type,
                 mtpbuffer_t* payload) {
  // With 8 bytes present, both header reads below stay within the data.
  if (mtpbuffer_remaining(data, *position) < 8) return false;
  uint64_t start = *position;
  // Measured from the record's start, before the reads move the position, because the size field
  // counts the header too.
  uint64_t left = data->length - start;
  uint32_t size = 0;
  mtpbuffer_read_u32(data, position, &size);
  mtpbuffer_read_u32(data, position, type);
  uint64_t length = size;
  if (size < 8) {
    log_print(LOG_LEVEL_ERROR, LOG_CAT_CAMERA, "Canon %s size mismatch: %u (expected >= 8)", what, size);
    // The record then has an empty payload, and the walk still moves on by the header; a size of 0
    // would otherwise repeat the same record forever.
    length = 8;
  } else if (size > left) {
    log_print(LOG_LEVEL_ERROR, LOG_CAT_CAMERA, "Canon %s size mismatch: %u (expected <= %u)", what, size,
              (unsigned)left);
    // A size of 20 with 12 bytes left gives a record of 12, so a payload of 4, and the next call
    // finds nothing left and returns false.
    length = left;
  }
  *payload = sub_view(data, start + 8, length - 8);
  *position = start + length;
  return true;
}

}  // namespace canon_detail

// Null before mtp_canon_open and after the state is freed, so callers test the result.
mtpcanon_t* mtp_canon_state(mtpdevice_t* device) { return static_cast<mtpcanon_t*>(device->vendor_state); }

void mtp_canon_install() { mtp_vendor_install(MTP_VENDOR_CANON, mtp_canon_setup); }

// The order matters: the generic setup would overwrite Canon routines installed before it, and the
// list merges must be done before the checks that read those lists. Where the camera lacks an
// operation, the routine left by the generic setup stays in place.
void mtp_canon_setup(mtpdevice_t* device) {
  using canon_detail::lists_operation;
  using canon_detail::lists_property;
  // The standard routines and slots first; Canon's take over below.
  mtp_generic_setup(device);
  device->extension = PTP_EXTENSION_CANON;
  device->open = mtp_canon_open;
  device->close = mtp_canon_close;
  device->get_property_desc = mtp_canon_get_property_desc;
  device->get_property_value = mtp_canon_get_property_value;
  device->set_property_value = mtp_canon_set_property_value;
  device->download_finished = mtp_canon_download_finished;
  device->value_text = mtp_canon_value_text;
  device->filter_failure = mtp_canon_filter_failure;
  merge_device_info_ex(device);
  merge_learned(device);

  if (lists_operation(device, OP_GET_EVENT)) {
    device->poll_events = mtp_canon_parse_events;
    device->event_mode = 1;
  }
  // Capture and bulb send the release operations, so those are what the
  // camera must list (not Canon_RemoteRelease, which is never sent).
  if (lists_operation(device, OP_REMOTE_RELEASE_ON) && lists_operation(device, OP_REMOTE_RELEASE_OFF)) {
    device->take_photo = mtp_canon_take_photo;
    device->bulb_start = mtp_canon_bulb_start;
    device->bulb_stop = mtp_canon_bulb_stop;
  }
  if (lists_operation(device, OP_DO_AF)) device->autofocus = mtp_canon_autofocus;
  if (lists_operation(device, OP_ZOOM)) device->liveview_zoom = mtp_canon_liveview_zoom;
  if (lists_operation(device, OP_ZOOM_POSITION)) device->liveview_position = mtp_canon_liveview_position;
  if (lists_operation(device, OP_DRIVE_LENS)) device->liveview_focus = mtp_canon_liveview_focus;
  for (const binding_t& b : k_property_roles)
    if (lists_property(device, b.code)) take_property(device, b.code);
  bind_mirror_fallback(device);
}

bool mtp_canon_open(mtpdevice_t* device) {
  using canon_detail::lists_operation;
  using canon_detail::lists_property;
  // A device opened again without a close would otherwise leak its old state.
  free_state(device);
  void* block = heap_alloc(sizeof(mtpcanon_t), alignof(mtpcanon_t), VEKT_HEAP_TAG);
  if (!block) {
    log_print(LOG_LEVEL_ERROR, LOG_CAT_CAMERA, "FATAL ERROR failed to allocate %d bytes", (int)sizeof(mtpcanon_t));
    return false;
  }
  // Gives the members their defaults, such as destination_mode 4 and the -1 markers for unknown
  // values; the vectors are initialised separately below.
  mtpcanon_t* st = new (block) mtpcanon_t();
  detail::vector_init(&st->held, 4, false);
  vector_init_u32(&st->open_transfers, 4, false);
  vector_init_u32(&st->learned, 16, false);
  image_size_of(device->model_id, &st->image_width, &st->image_height);
  // Attached before the first command, since the routines called from here on find the state
  // through the device.
  device->vendor_state = st;

  if (device->poll_battery) device->poll_battery(device);
  const uint32_t on = 1;
  // The results of the mode commands are not looked at: a refusal does not fail the open, and only
  // a failed allocation returns false.
  if (lists_operation(device, OP_SET_REMOTE_MODE)) {
    mtp_device_send_command(device, OP_SET_REMOTE_MODE, &on, 1);
    log_print(LOG_LEVEL_INFO, LOG_CAT_CAMERA, "Canon remote mode: %s", "enabled");
  }
  if (lists_operation(device, OP_SET_EVENT_MODE)) {
    mtp_device_send_command(device, OP_SET_EVENT_MODE, &on, 1);
    log_print(LOG_LEVEL_INFO, LOG_CAT_CAMERA, "Canon event mode: %s", "enabled");
  }
  // The values asked for between the two polls arrive in the second
  // (each poll only on a body that lists Canon_GetEvent).
  mtp_canon_parse_events(device);
  if (lists_property(device, PROP_SERIAL_NUMBER)) mtp_device_get_property(device, PROP_SERIAL_NUMBER, true);
  if (lists_property(device, PROP_CUSTOM_FUNC_EX)) mtp_device_get_property(device, PROP_CUSTOM_FUNC_EX, true);
  mtp_canon_parse_events(device);
  canon_detail::pchdd_capacity(device);
  mtpslot_t* storage = &device->slots[MTP_SLOT_STORAGE];
  // The slot is checked as well as the list, because the storage routines may be used only while
  // the slot is bound to this property.
  if (lists_property(device, PROP_CAPTURE_DESTINATION) && storage->code == PROP_CAPTURE_DESTINATION) {
    // After every connect a Canon camera saves to the computer.
    mtp_canon_storage_update(device, storage);
    mtp_canon_storage_set(device, storage, 1);
  }
  // Repeats the call made in the setup, which on a first connect had no state to work with.
  bind_mirror_fallback(device);
  return true;
}

// The cancels are sent while the modes are still on, and the state is freed last because the
// transfer handles are kept in it. With no state nothing is sent, so a second close is harmless.
void mtp_canon_close(mtpdevice_t* device) {
  mtpcanon_t* st = mtp_canon_state(device);
  if (!st) return;
  canon_detail::end_autofocus(device);
  // Transfers announced but never queued go back to the camera.
  for (uint64_t i = 0; i < st->held.count; ++i)
    if (st->held.data[i].transfer) canon_detail::send_if_listed(device, OP_CANCEL_TRANSFER, &st->held.data[i].handle, 1);
  // Held entries that are not transfer requests are dropped without a command.
  st->held.count = 0;
  // So do the ones still open: the camera keeps their files.
  for (uint64_t i = 0; i < st->open_transfers.count; ++i)
    canon_detail::send_if_listed(device, OP_CANCEL_TRANSFER, &st->open_transfers.data[i], 1);
  st->open_transfers.count = 0;
  const uint32_t off = 0;
  if (canon_detail::lists_operation(device, OP_SET_REMOTE_MODE)) {
    mtp_device_send_command(device, OP_SET_REMOTE_MODE, &off, 1);
    log_print(LOG_LEVEL_INFO, LOG_CAT_CAMERA, "Canon remote mode: %s", "disabled");
  }
  if (canon_detail::lists_operation(device, OP_SET_EVENT_MODE)) {
    mtp_device_send_command(device, OP_SET_EVENT_MODE, &off, 1);
    log_print(LOG_LEVEL_INFO, LOG_CAT_CAMERA, "Canon event mode: %s", "disabled");
  }
  free_state(device);
}

// Refreshed on every poll: the values arrive in later events, and without
// the refresh the level would stay as it was first read.
void mtp_canon_poll_battery(mtpdevice_t* device) {
  mtppropinfo_t* level = mtp_device_get_property(device, PROP_BATTERY_LEVEL, true);
  mtppropinfo_t* select = mtp_device_get_property(device, PROP_BATTERY_SELECT, true);
  // Source 2 with 0 percent is what stands when either property cannot be had. With both, a
  // PROP_BATTERY_SELECT value of 0 gives source 1 and another value gives source 0.
  int32_t source = 2;
  uint8_t percent = 0;
  if (level && select) {
    percent = (uint8_t)(mtp_battery_percent(level) & 0xFFu);
    source = mtpvalue_get_u32(&select->current_value) == 0 ? 1 : 0;
  }
  // The change bit is raised only on a real difference, so frequent polls do not announce an
  // unchanged level.
  if (source != device->power_source || percent != device->battery_level) {
    device->power_source = source;
    device->battery_level = percent;
    device->changes |= MTP_CHANGE_BATTERY;
  }
}

// Both the operation and the response must match: RC_GENERAL_ERROR gives false at once for
// OP_REQUEST_PROP_VALUE, but for OP_DO_AF the generic filter decides.
bool mtp_canon_filter_failure(mtpdevice_t* device, uint32_t operation, uint32_t response) {
  if (operation == OP_REQUEST_PROP_VALUE && response == RC_GENERAL_ERROR) return false;
  if (operation == OP_GET_VIEWFINDER_DATA && response == RC_VIEWFINDER_NOT_READY) return false;
  return mtp_generic_filter_failure(device, operation, response);
}

}  // namespace vekt
