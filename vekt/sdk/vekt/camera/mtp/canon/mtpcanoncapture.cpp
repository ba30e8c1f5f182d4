// The Canon routines behind the operation table besides the event stream:
// the storage slot, new objects and transfer requests, capture, bulb,
// autofocus, liveview with its viewfinder records, depth-of-field preview
// and movie recording.

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "vekt/camera/cameramodel.h"
#include "vekt/camera/cameratext.h"
#include "vekt/camera/mtp/canon/mtpcanon.h"
#include "vekt/camera/mtp/mtpgeneric.h"
#include "vekt/camera/mtp/mtpmanager.h"
#include "vekt/camera/mtp/mtpvendor.h"
#include "vekt/camera/mtp/ptpvocabulary.h"
#include "vekt/core/log.h"

namespace vekt {

using namespace canon_detail;

namespace {


// These are positions in the storage slot, shared by k_storage_texts and slot->codes. Position 3,
// "JPEG", has no name here because no camera value is ever mapped to it.
constexpr int32_t k_storage_card = 0, k_storage_disk = 1, k_storage_both = 2;
// Marks a slot position for which the camera's list offered no value. It cannot collide with a
// list index in practice, since the codes hold small positions in that list.
constexpr uint32_t k_unmapped = 0xFFFFFFFFu;
// The output device property is a set of outputs; live view to this
// computer is its PC bit alone. The body's own screen is another bit.
constexpr uint32_t k_evf_output_pc = 2;
const char* const k_storage_texts[] = {"Card", "Disk", "Both", "JPEG"};

// The offset is taken by value, so callers can read fixed positions in any order without advancing
// a cursor.
uint32_t u32_at(const mtpbuffer_t* b, uint64_t at) {
  uint32_t v = 0;
  mtpbuffer_read_u32(b, &at, &v);
  return v;
}

uint16_t u16_at(const mtpbuffer_t* b, uint64_t at) {
  uint16_t v = 0;
  mtpbuffer_read_u16(b, &at, &v);
  return v;
}

// Writes a Canon property as one UINT32.
bool write_u32(mtpdevice_t* device, uint32_t code, uint32_t v) {
  mtpvalue_t value;
  mtpvalue_init(&value, MTP_TYPE_UINT32);
  value.integer = v;
  bool ok = mtp_device_set_property_value(device, code, &value);
  mtpvalue_free(&value);
  return ok;
}

// A property's value read with refresh; false when the camera has none.
bool value_of(mtpdevice_t* device, uint32_t code, uint32_t* out) {
  mtppropinfo_t* r = mtp_device_get_property(device, code, true);
  if (!r) return false;
  *out = mtpvalue_get_u32(&r->current_value);
  return true;
}

// The level is recorded only after the camera accepted the press, so shutter_state names the
// highest level that release_all still has to let go.
bool press(mtpdevice_t* device, mtpcanon_t* st, uint32_t level) {
  const uint32_t params[] = {level, 1};
  if (!mtp_device_send_command(device, OP_REMOTE_RELEASE_ON, params, 2)) return false;
  st->shutter_state = (int32_t)level;
  return true;
}

// Lets go of every level still pressed, each tried even when one before it
// failed (a shutter left held blocks the camera). The state stays at the
// first level that did not go, so a later release starts there. True when
// all went.
bool release_all(mtpdevice_t* device, mtpcanon_t* st) {
  bool ok = true;
  // Goes from the highest level down. If level 2 fails and level 1 succeeds, ok is already false,
  // so the state stays at 2 and the next call tries both again. If level 2 goes and level 1 fails,
  // the state ends at 1.
  for (int32_t level = st->shutter_state; level >= 1; --level) {
    uint32_t p = (uint32_t)level;
    if (!mtp_device_send_command(device, OP_REMOTE_RELEASE_OFF, &p, 1))
      ok = false;
    else if (ok)
      st->shutter_state = level - 1;
  }
  return ok;
}

// Lets go of the shutter keeping the press's answer as the capture's: a
// body that refused the press as busy is asked again, one whose release
// answers afterwards is not taken for a capture's answer.
bool release_keeping_answer(mtpdevice_t* device, mtpcanon_t* st) {
  const uint32_t response = device->last_response, id = device->last_transaction_id;
  bool ok = release_all(device, st);
  device->last_response = response;
  device->last_transaction_id = id;
  return ok;
}

// Presses level 1 and then level 2. When level 2 is refused, level 1 is still down and is let go
// here, while last_response keeps the refusal for the caller to judge.
bool press_fully(mtpdevice_t* device, mtpcanon_t* st) {
  if (press(device, st, 1) && press(device, st, 2)) return true;
  release_keeping_answer(device, st);
  return false;
}

// Null means the storage slot is not bound to the capture destination on this camera, so each
// caller has to test the result.
mtpslot_t* storage_slot(mtpdevice_t* device) {
  mtpslot_t* slot = &device->slots[MTP_SLOT_STORAGE];
  return slot->code == PROP_CAPTURE_DESTINATION ? slot : nullptr;
}

// Recording is over: the storage the movie switched to Card goes back.
void movie_storage_ended(mtpdevice_t* device, mtpcanon_t* st) {
  // Cleared before the slot is set again, because mtp_canon_storage_update makes the slot
  // unsettable while this flag stands. The saved index is copied out before it is reset to -1, the
  // mark for nothing to restore.
  st->movie_storage_switched = 0;
  mtp_device_mark_property(device, PROP_CAPTURE_DESTINATION);
  int32_t index = st->movie_storage_index;
  st->movie_storage_index = -1;
  mtpslot_t* slot = storage_slot(device);
  if (slot && index >= 0 && index < 4) mtp_canon_storage_set(device, slot, index);
}

// Gives a transfer the camera announced to the download queue, or back to
// the camera when it cannot be queued.
void queue_transfer(mtpdevice_t* device, uint32_t handle, uint16_t format, uint32_t size) {
  // The info belongs to this function and is freed at its end on both paths. The request supplies
  // only handle, format and size, so the file name is a placeholder whose extension comes from the
  // format.
  mtpobjectinfo_t info;
  mtpobjectinfo_init(&info);
  info.extension = device->extension;
  info.handle = handle;
  info.format = format;
  info.num_bytes = size;
  info.thumb_format = kMtpFormatUndefined;
  string_format(&info.filename, "IMG_0000.%s", mtp_format_extension(device->extension, format));
  if (log_enabled(LOG_LEVEL_INFO, LOG_CAT_CAMERA) && log_begin(LOG_LEVEL_INFO, LOG_CAT_CAMERA)) {
    log_write("MTP object info:");
    mtpobjectinfo_print(&info, 0);
    log_end();
  }
  CameraPhoto* photo = device->photo_added ? device->photo_added(&info, device->user) : nullptr;
  // Without a photo nothing could save the file: it stays with the camera.
  if (!photo || !mtp_device_download(device, &info, 1, photo)) send_if_listed(device, OP_CANCEL_TRANSFER, &handle, 1);
  mtpobjectinfo_free(&info);
}

bool hold(mtpcanon_t* st, const mtpcanon_held_t& held) { return detail::vector_push(&st->held, held); }

}  // namespace

// Follows two change counters separately: a changed description rebuilds the texts and the map
// from slot position to list index, a changed value recomputes destination_mode. When neither
// moved, it returns early and leaves the slot and the download flags as they are.
bool mtp_canon_storage_update(mtpdevice_t* device, mtpslot_t* slot) {
  mtpcanon_t* st = mtp_canon_state(device);
  mtppropinfo_t* r = mtp_device_get_property(device, PROP_CAPTURE_DESTINATION, false);
  if (!st || !r) return false;
  bool rebuilt = false;
  if (!changecounter_equal(r->desc_changes, slot->desc_pair)) {
    slot->desc_pair = r->desc_changes;
    mtpslot_empty_texts(slot);
    for (const char* text : k_storage_texts) stringlist_append(&slot->texts, strview_make(text));
    slot->codes.count = 0;
    // One entry for each text, all unmapped at first. The map pointer is taken after the last push
    // because growing the vector may move its data.
    for (int i = 0; i < 4; ++i) vector_push_u32(&slot->codes, k_unmapped);
    uint32_t* map = slot->codes.data;
    const mtpvalue_t* list = &r->form.values;
    uint64_t n = mtp_datatype_is_integer_array(list->type) ? mtpvalue_count(list) : 0;
    // The count is tested along with the index because the switch writes straight through map. If
    // a push failed, nothing is written.
    for (uint64_t i = 0; i < n && slot->codes.count == 4; ++i) {
      int32_t v = (int32_t)mtpvalue_item_u32(list, i);
      uint32_t at = (uint32_t)i;
      switch (v) {
        case 1:
        case 2:
          // Values 1 and 2 both mean Card, and the first one listed is used unless the other is
          // what the camera started with. For a list of 1, 2, 4 and an initial destination of 2,
          // Card first gets index 0 and then index 1.
          if (map[k_storage_card] == k_unmapped || v == st->initial_destination) map[k_storage_card] = at;
          break;
        case 4:
          map[k_storage_disk] = at;
          break;
        case 5:
        case 6:
          // The same choice for Both, tied to the initial Card value. For a list of 5, 6 an
          // initial destination of 1 keeps 5 at index 0, while an initial destination of 2 lets
          // the later 6 replace it with index 1.
          if (map[k_storage_both] == k_unmapped || (v == 5 && st->initial_destination == 1) ||
              st->initial_destination == 2)
            map[k_storage_both] = at;
          break;
        default:
          log_print(LOG_LEVEL_ERROR, LOG_CAT_CAMERA, "Canon capture destination invalid: %u", (unsigned)v);
          break;
      }
    }
    rebuilt = true;
  }
  if (!changecounter_equal(r->value_changes, slot->value_pair)) {
    slot->value_pair = r->value_changes;
    // While a movie holds the storage on Card the slot cannot be changed by the user, so the index
    // saved for afterwards stays the one to restore.
    slot->settable = st->movie_storage_switched ? 0 : 1;
    int32_t v = (int32_t)mtpvalue_get_u32(&r->current_value);
    // Folds the camera's values into the slot positions: 1 and 2 give 0, 4 gives 1, 5 and 6 give
    // 2. An unknown value is logged and leaves the previous mode in place.
    if (v == 1 || v == 2)
      st->destination_mode = 0;
    else if (v == 4)
      st->destination_mode = 1;
    else if (v == 5 || v == 6)
      st->destination_mode = 2;
    else
      log_print(LOG_LEVEL_ERROR, LOG_CAT_CAMERA, "Canon capture destination invalid: %u", (unsigned)v);
  } else if (!rebuilt) {
    return true;
  }
  // While the camera has shown no valid destination the slot shows none.
  int32_t index = st->storage_mode != -1 ? st->storage_mode : st->destination_mode;
  slot->index = index >= 0 && index < 4 ? index : -1;
  mtpslot_take_text(slot, slot->index);
  device->object_source = 1;
  // These flags carry the choice to the download code. The two download flags come from
  // storage_mode alone, so they are set only for modes that are emulated on top of Card.
  device->photo_option = st->destination_mode == 1;
  device->download_all = st->storage_mode == 2;
  device->download_jpeg_only = st->storage_mode == 3;
  device->delete_after_download = 0;
  return true;
}

// Sets the camera to the list entry mapped to the chosen position. A position without an entry is
// emulated: the camera goes to Card and storage_mode remembers what this computer has to download.
bool mtp_canon_storage_set(mtpdevice_t* device, mtpslot_t* slot, int32_t index) {
  mtpcanon_t* st = mtp_canon_state(device);
  if (!st || !mtp_device_find_property(device, PROP_CAPTURE_DESTINATION) || index < 0 || index > 3) return false;
  // Without a card every choice except Disk is replaced by Disk, and the call then goes on and can
  // still return true. The slot may therefore end at another position than the one asked for.
  if (device->card_count == 0 && index != k_storage_disk) {
    log_print(LOG_LEVEL_WARNING, LOG_CAT_CAMERA, "No memory card present so unable to set storage mode: %s",
              k_storage_texts[index]);
    index = k_storage_disk;
  }
  if (slot->codes.count < 4) return false;
  int32_t mode = -1;
  uint32_t camera_index = slot->codes.data[index];
  // For "JPEG", which is never mapped, mode becomes 3 and the camera gets the Card entry. When
  // Card is not mapped either, there is nothing to emulate on and the call fails without touching
  // the camera.
  if (camera_index == k_unmapped) {
    mode = index;
    camera_index = slot->codes.data[k_storage_card];
    if (camera_index == k_unmapped) return false;
  }
  // The argument is the position in the camera's list, not the value. With a list of 2, 4,
  // choosing Disk passes 1.
  bool ok = mtp_device_set_property(device, PROP_CAPTURE_DESTINATION, (int32_t)camera_index);
  // The download policy follows the camera only once it took the change.
  if (ok) {
    st->storage_mode = mode;
    // Going from "Card" to "JPEG" leaves the camera's value as it was, so its counter may not
    // move. Resetting the stored pair makes the next mtp_canon_storage_update recompute the index
    // and flags anyway.
    slot->value_pair = changecounter_t{};
  }
  canon_detail::pchdd_capacity(device);
  return ok;
}

// Handles a file the camera has stored itself. It works out from the storage modes whether this
// computer should fetch it, then reports it to the vendor layer, or holds it while the device is
// not registered.
void mtp_canon_object_added(mtpdevice_t* device, const mtpbuffer_t* payload) {
  mtpcanon_t* st = mtp_canon_state(device);
  const char* event = mtp_event_name(device->extension, EVENT_OBJECT_ADDED_EX);
  if (!st) return;
  if (payload->length < 4) {
    log_print(LOG_LEVEL_ERROR, LOG_CAT_CAMERA, "Canon event invalid: %s", event);
    return;
  }
  uint32_t handle = u32_at(payload, 0);
  uint32_t size = u32_at(payload, 20);
  // The name starts at byte 32 and runs to a NUL or to the end of the payload. For a shorter
  // payload end stays at 32, which gives an empty name.
  uint64_t end = 32;
  while (end < payload->length && payload->data[end]) ++end;
  mtpbuffer_t name = canon_detail::sub_view(payload, 32, end > 32 ? end - 32 : 0);
  log_print(LOG_LEVEL_INFO, LOG_CAT_CAMERA, "Canon event: %s (num_bytes: %u, name: '%s')", event, size,
            camera_escaped_t(strview_t{reinterpret_cast<const char*>(name.data ? name.data : (uint8_t*)""), name.length},
                             255)
                .text());
  bool download, jpeg_only;
  // The order of these tests matters. An emulated mode leaves the camera on Card with
  // destination_mode 0, so storage_mode has to be looked at before the plain Card case, which
  // would otherwise download nothing.
  if (st->destination_mode == 4) {
    download = device->download_all;
    jpeg_only = device->download_jpeg_only;
  } else if (st->storage_mode == 2) {
    download = true, jpeg_only = false;
  } else if (st->storage_mode == 3) {
    download = false, jpeg_only = true;
  } else if (st->destination_mode == 0) {
    download = false, jpeg_only = false;
  } else {
    return;  // the camera asks for the transfer itself
  }
  // The download decision is made now and stored with the handle, so a storage change before
  // registration does not alter how this file is treated.
  if (!device->registered) {
    mtpcanon_held_t held;
    held.handle = handle;
    held.size = size;
    held.download = download;
    held.jpeg_only = jpeg_only;
    hold(st, held);
    return;
  }
  mtp_vendor_new_object(device, handle, download, jpeg_only);
}

// Handles a file the camera wants this computer to take. Folders, scripts and oversized files are
// answered with a cancel, and the rest is queued, or held until the device is registered.
void mtp_canon_transfer_request(mtpdevice_t* device, const mtpbuffer_t* payload) {
  mtpcanon_t* st = mtp_canon_state(device);
  const char* event = mtp_event_name(device->extension, EVENT_REQUEST_TRANSFER);
  if (!st) return;
  if (payload->length < 4) {
    log_print(LOG_LEVEL_ERROR, LOG_CAT_CAMERA, "Canon event invalid: %s", event);
    return;
  }
  uint32_t handle = u32_at(payload, 0);
  uint16_t format = u16_at(payload, 4);
  uint32_t size = u32_at(payload, 12);
  log_print(LOG_LEVEL_INFO, LOG_CAT_CAMERA, "Canon event: %s (num_bytes: %u)", event, size);
  if (format == FORMAT_ASSOCIATION || format == FORMAT_SCRIPT) {
    send_if_listed(device, OP_CANCEL_TRANSFER, &handle, 1);
    log_print(LOG_LEVEL_INFO, LOG_CAT_CAMERA, "Ignoring new object of type: %s", mtp_format_name(device->extension, format));
    return;
  }
  // The size sizes the download buffer: a claim past the download cap is
  // refused before anything is allocated for it.
  if (size > CAMERA_DOWNLOAD_MAX_BYTES) {
    log_print(LOG_LEVEL_ERROR, LOG_CAT_CAMERA, "Canon object too large to download: %u bytes (at most %llu)", size,
              (unsigned long long)CAMERA_DOWNLOAD_MAX_BYTES);
    send_if_listed(device, OP_CANCEL_TRANSFER, &handle, 1);
    return;
  }
  // During connect the camera is not registered yet: the shot waits for it.
  if (!device->registered) {
    mtpcanon_held_t held;
    held.handle = handle;
    held.size = size;
    held.format = format;
    // This flag makes mtp_canon_release_held send the entry through queue_transfer instead of
    // reporting it as a new object.
    held.transfer = 1;
    hold(st, held);
    return;
  }
  queue_transfer(device, handle, format, size);
}

// Replays, in order of arrival, what was held during connect. It does nothing until the device is
// registered, as the handlers it calls expect that.
void mtp_canon_release_held(mtpdevice_t* device) {
  mtpcanon_t* st = mtp_canon_state(device);
  if (!st || !device->registered) return;
  // Taken out first: the handlers below may hold nothing new, but must not
  // walk a list that changes under them.
  vector_t<mtpcanon_held_t> held = st->held;
  // The local now owns the elements and frees them at the end. The list in the state is set up
  // afresh so that it can take pushes again.
  st->held = vector_t<mtpcanon_held_t>{};
  detail::vector_init(&st->held, 4, false);
  for (uint64_t i = 0; i < held.count; ++i) {
    const mtpcanon_held_t& h = held.data[i];
    if (h.transfer)
      queue_transfer(device, h.handle, h.format, h.size);
    else
      mtp_vendor_new_object(device, h.handle, h.download, h.jpeg_only);
  }
  vector_free(&held);
}

// Settles the transfer with the camera once a download ends, in one of three ways: complete when
// saved, kept open when a photo could still be saved, cancelled otherwise. A job that was no
// camera transfer and has no open entry sends nothing.
void mtp_canon_download_finished(mtpdevice_t* device, mtpdownload_t* job) {
  mtpcanon_t* st = mtp_canon_state(device);
  uint32_t handle = job->object.handle;
  int64_t open = -1;
  // Finds the handle among the transfers left open earlier, or leaves -1. A second download of the
  // same object is settled through this entry even if the job itself is not marked as a camera
  // transfer.
  for (uint64_t i = 0; st && i < st->open_transfers.count && open < 0; ++i)
    if (st->open_transfers.data[i] == handle) open = (int64_t)i;
  if (job->camera_transfer || open >= 0) {
    if (job->saved) {
      // Only a saved photo lets the camera drop its copy.
      send_if_listed(device, OP_TRANSFER_COMPLETE, &handle, 1);
      if (open >= 0) detail::vector_erase_at(&st->open_transfers, (uint64_t)open);
    } else if (job->photo && st) {
      // The photo waits for its name or for a download that saves it.
      if (open < 0) vector_push_u32(&st->open_transfers, handle);
      log_print(LOG_LEVEL_WARNING, LOG_CAT_CAMERA, "Canon transfer kept open, the photo is not saved: %s",
                camera_escaped_t(job->object.filename).text());
    } else {
      // Nothing could save it: the camera keeps the file.
      send_if_listed(device, OP_CANCEL_TRANSFER, &handle, 1);
      if (open >= 0) detail::vector_erase_at(&st->open_transfers, (uint64_t)open);
    }
  }
  if (device->pending_downloads == 1) canon_detail::pchdd_capacity(device);
}

// A full press followed by a release. True means the shutter went through both, not that a picture
// exists: capture_pending is set for the object or transfer event that follows. A failed release
// returns false and keeps the pressed level in shutter_state.
bool mtp_canon_take_photo(mtpdevice_t* device, CameraRequest* request) {
  mtpcanon_t* st = mtp_canon_state(device);
  if (!st || !press_fully(device, st)) return false;
  if (!release_keeping_answer(device, st)) return false;
  device->capture_pending = 1;
  return true;
}

// Leaves the shutter down at level 2 on success, so the exposure lasts until mtp_canon_bulb_stop
// lets it go.
bool mtp_canon_bulb_start(mtpdevice_t* device, uint64_t duration, timeunit_t unit, CameraRequest* request) {
  mtpcanon_t* st = mtp_canon_state(device);
  return st && press_fully(device, st);
}

bool mtp_canon_bulb_stop(mtpdevice_t* device) {
  mtpcanon_t* st = mtp_canon_state(device);
  if (!st || !release_all(device, st)) return false;
  // Set at the stop rather than at the start, as the picture can arrive only after the shutter is
  // released. After a failed release the level is kept, so the stop can be tried again.
  device->capture_pending = 1;
  return true;
}

// The focus mode is read fresh from the camera, and mode 3 is refused. True means only that the
// command was taken; the outcome arrives later in a focus-info event or a viewfinder record.
bool mtp_canon_autofocus(mtpdevice_t* device, CameraRequest* request, int32_t a, int32_t b) {
  uint32_t mode;
  if (!value_of(device, PROP_FOCUS_MODE, &mode) || mode == 3) return false;
  return mtp_device_send_command(device, OP_DO_AF, nullptr, 0);
}

bool mtp_canon_enable_liveview(mtpdevice_t* device, bool on) {
  uint32_t v = 0;
  // A camera without the output property cannot have live view on, so a request for off counts as
  // done and a request for on fails.
  if (!value_of(device, PROP_EVF_OUTPUT, &v)) return !on;
  bool state = (v & k_evf_output_pc) != 0;
  if (state != on) {
    if (on) {
      if (mtp_device_find_property(device, PROP_LV_AF_SYSTEM)) write_u32(device, PROP_LV_AF_SYSTEM, 1);
    } else {
      // Autofocus is ended while the PC output is still on, before the write that takes it away.
      canon_detail::end_autofocus(device);
    }
    // Off takes away the PC output only; the body's own outputs stay.
    if (write_u32(device, PROP_EVF_OUTPUT, on ? k_evf_output_pc : v & ~k_evf_output_pc)) state = on;
  }
  return state == on;
}

// Compares the camera's state with the device's copy and raises the change bit only on a
// difference, so polling does not notify on each round.
void mtp_canon_poll_liveview(mtpdevice_t* device) {
  uint32_t v = 0;
  bool active = value_of(device, PROP_EVF_OUTPUT, &v) && (v & k_evf_output_pc) != 0;
  bool dof = mtp_device_find_property(device, PROP_DOF_PREVIEW) && value_of(device, PROP_DOF_PREVIEW, &v) && v != 0;
  // Zoom is not polled here. The viewfinder records report it, so the last known state is carried
  // over and is dropped only when live view is off.
  bool zoomed = device->liveview_zoomed != 0;
  if (!active) zoomed = dof = false;
  if (active != (device->liveview_active != 0) || zoomed != (device->liveview_zoomed != 0) ||
      dof != (device->dof_active != 0)) {
    device->liveview_active = active;
    device->liveview_zoomed = zoomed;
    device->dof_active = dof;
    device->changes |= MTP_CHANGE_LIVEVIEW_STATE;
  }
}

// Polls first, so no frame is requested once live view has been switched off on the body. The
// reply goes into the device's command buffer and is parsed before another command can reuse it.
void mtp_canon_fetch_liveview(mtpdevice_t* device) {
  mtp_canon_poll_liveview(device);
  mtpbuffer_t* buffer = mtp_device_command_buffer(device);
  if (!device->liveview_active || !buffer) return;
  const uint32_t request = kCanonFrameRequest;
  if (!mtp_device_read(device, buffer, OP_GET_VIEWFINDER_DATA, &request, 1)) return;
  mtp_canon_handle_viewfinder(device, buffer);
}

namespace {

bool differs(float a, float b) {
  // The tolerance grows with the smaller magnitude but never falls below FLT_EPSILON. Around 5000
  // it is about 0.0006, so rounding noise is ignored while a move of one pixel counts.
  float smaller = std::min(std::fabs(a), std::fabs(b));
  return std::fabs(a - b) >= FLT_EPSILON * std::max(1.0f, smaller);
}

}  // namespace

// Collects every record before applying any, because the zoom rectangle combines several of them
// and they may come in any order. Records that are missing are replaced by defaults afterwards.
void mtp_canon_handle_viewfinder(mtpdevice_t* device, const mtpbuffer_t* reply) {
  mtpcanon_t* st = mtp_canon_state(device);
  if (!st) return;
  bool have_zoom = false, have_position = false, have_af = false, have_area = false, have_size = false,
       have_frame = false;
  uint32_t factor = 0, af_state = 0;
  uint32_t px = 0, py = 0, ax = 0, ay = 0, aw = 0, ah = 0, fw = 0, fh = 0;
  uint64_t position = 0;
  uint32_t type;
  mtpbuffer_t payload;
  while (canon_detail::next_record(reply, &position, "viewfinder record", &type, &payload)) {
    uint64_t p = 0;
    switch (type) {
      case 1:
        // An empty frame record is ignored, so the previous picture and its version stay.
        if (payload.length) {
          buffer_assign(&device->liveview_frame, payload.data, payload.length);
          have_frame = true;
        }
        break;
      case 4:
        if (mtpbuffer_read_u32(&payload, &p, &factor)) have_zoom = true;
        break;
      case 5:
        have_position = true;
        mtpbuffer_read_u32(&payload, &p, &px) && mtpbuffer_read_u32(&payload, &p, &py);
        break;
      case 8:
        p = 4;
        if (mtpbuffer_read_u32(&payload, &p, &af_state)) have_af = true;
        break;
      case 13:
        have_area = true;
        // The chain stops at the first field that cannot be read, and the fields after it keep
        // their initial 0.
        mtpbuffer_read_u32(&payload, &p, &ax) && mtpbuffer_read_u32(&payload, &p, &ay) &&
            mtpbuffer_read_u32(&payload, &p, &aw) && mtpbuffer_read_u32(&payload, &p, &ah);
        break;
      case 14:
        have_size = true;
        mtpbuffer_read_u32(&payload, &p, &fw) && mtpbuffer_read_u32(&payload, &p, &fh);
        break;
      default:
        break;
    }
  }

  // Applied before the rectangle is built below, which branches on liveview_zoomed. Only above or
  // not above 1 matters, so a change from 5 to 10 raises nothing here.
  if (have_zoom && (factor > 1) != (device->liveview_zoomed != 0)) {
    device->liveview_zoomed = factor > 1;
    device->changes |= MTP_CHANGE_LIVEVIEW_STATE;
  }
  // Only bit 0 of the state ends a pending autofocus, and it ends it as a success. With the bit
  // clear the request stays pending.
  if (have_af && device->autofocus_pending && (af_state & 1)) {
    mtp_device_send_command(device, OP_AF_CANCEL, nullptr, 0);
    device->changes |= MTP_CHANGE_AUTOFOCUS;
    device->autofocus_pending = 0;
    device->autofocus_result = 1;
  }
  // Without an area record the zoomed part is taken as a fifth of the image each way, matching the
  // factor 5 sent by mtp_canon_liveview_zoom. An image of 6000 by 4000 gives 1200 by 800.
  if (!have_area) {
    ax = have_position ? px : 0;
    ay = have_position ? py : 0;
    aw = (uint32_t)(st->image_width / 5);
    ah = (uint32_t)(st->image_height / 5);
  }
  if (!have_size) {
    fw = (uint32_t)st->image_width;
    fh = (uint32_t)st->image_height;
  }
  float rect[4];
  if (device->liveview_zoomed) {
    rect[0] = (float)ax;
    // The camera counts y from the top and the rectangle from the bottom. With fh 4000, ay 1000
    // and ah 800 the edges become 2200 and 3000. The 64-bit signed arithmetic keeps an area past
    // the edge from wrapping.
    rect[1] = (float)((int64_t)fh - (int64_t)ay - (int64_t)ah);
    rect[2] = (float)((int64_t)ax + (int64_t)aw);
    rect[3] = (float)((int64_t)fh - (int64_t)ay);
  } else {
    rect[0] = rect[1] = 0.0f;
    rect[2] = (float)fw;
    rect[3] = (float)fh;
  }
  bool changed = (int32_t)fw != device->liveview_width || (int32_t)fh != device->liveview_height;
  for (int i = 0; i < 4; ++i) changed = changed || differs(rect[i], device->liveview_zoom_rect[i]);
  if (changed) {
    // Kept in the camera's own unflipped coordinates, because mtp_canon_liveview_position adds its
    // offsets to them and sends the sum back.
    st->zoom_x = (int32_t)ax;
    st->zoom_y = (int32_t)ay;
    device->liveview_width = (int32_t)fw;
    device->liveview_height = (int32_t)fh;
    for (int i = 0; i < 4; ++i) device->liveview_zoom_rect[i] = rect[i];
    device->changes |= MTP_CHANGE_LIVEVIEW_STATE;
  }
  if (have_frame) {
    ++device->frame_version;
    device->changes |= MTP_CHANGE_LIVEVIEW_FRAME;
  }
}

// Refused while the last status event was not 0. The zoom flag is left alone here and follows when
// the camera reports the new factor with a frame.
bool mtp_canon_liveview_zoom(mtpdevice_t* device, bool on) {
  mtpcanon_t* st = mtp_canon_state(device);
  if (!st || !device->liveview_active || st->camera_status != 0) return false;
  const uint32_t factor = on ? 5 : 1;
  return mtp_device_send_command(device, OP_ZOOM, &factor, 1);
}

bool mtp_canon_liveview_position(mtpdevice_t* device, int32_t dx, int32_t dy) {
  mtpcanon_t* st = mtp_canon_state(device);
  if (!st || !device->liveview_active || !device->liveview_zoomed) return false;
  // Moves relative to the last reported position. The sum is made in 64 bits and clamped to 0
  // through INT32_MAX, so zoom_x 100 with dx -300 sends 0 instead of a wrapped number. The image
  // size is not a limit here.
  int64_t x = (int64_t)dx + st->zoom_x, y = (int64_t)dy + st->zoom_y;
  const uint32_t params[] = {(uint32_t)(x < 1 ? 0 : std::min<int64_t>(x, INT32_MAX)),
                             (uint32_t)(y < 1 ? 0 : std::min<int64_t>(y, INT32_MAX))};
  return mtp_device_send_command(device, OP_ZOOM_POSITION, params, 2);
}

bool mtp_canon_liveview_focus(mtpdevice_t* device, int32_t step) {
  if (!device->liveview_active || step == 0 || step < -3 || step > 3) return false;
  // The size of the step goes in the low bits and bit 15 gives the direction: 3 is sent as 3, -2
  // as 0x8002.
  const uint32_t code = step > 0 ? (uint32_t)step : (uint32_t)(-step) | 0x8000u;
  return mtp_device_send_command(device, OP_DRIVE_LENS, &code, 1);
}

// Without the property the state counts as off, so switching off succeeds and switching on fails.
// The change bit is raised on every call, even when nothing was written.
bool mtp_canon_enable_dof(mtpdevice_t* device, bool on) {
  uint32_t v = 0;
  bool exists = value_of(device, PROP_DOF_PREVIEW, &v);
  bool state = exists && v != 0;
  if (exists && state != on && write_u32(device, PROP_DOF_PREVIEW, on ? 1 : 0)) state = on;
  device->dof_active = state;
  device->changes |= MTP_CHANGE_LIVEVIEW_STATE;
  return state == on;
}

// Starts or stops a movie by writing the record status, with the storage moved to Card for its
// duration. The result tells whether the write was accepted; mtp_canon_poll_video and the status
// event later confirm or correct it.
bool mtp_canon_enable_video(mtpdevice_t* device, bool on) {
  mtpcanon_t* st = mtp_canon_state(device);
  if (!st) return false;
  bool recording = device->video_recording != 0;
  uint32_t v = 0;
  if (value_of(device, PROP_EVF_RECORD_STATUS, &v)) {
    // A stop goes to a camera that records (or was told to start) only: every
    // disconnect stops the movie, and a body recording none is not written to.
    bool running = recording || v == 4 || st->movie_awaited == 1;
    if (on) {
      // Movies go to the card; what the user chose comes back when recording ends.
      mtpslot_t* slot = storage_slot(device);
      // Saved only on the first switch. A second start while the storage is already on Card would
      // otherwise save Card as the user's choice.
      if (!st->movie_storage_switched) st->movie_storage_index = slot ? slot->index : -1;
      st->movie_storage_switched = 1;
      if (slot) mtp_canon_storage_set(device, slot, k_storage_card);
      if (!device->liveview_active && device->enable_liveview) device->enable_liveview(device, true);
    }
    if ((on || running) && write_u32(device, PROP_EVF_RECORD_STATUS, on ? 4 : 0)) {
      recording = on;
      // The camera reports the new state a little later.
      st->movie_awaited = on ? 1 : 0;
      timeout_start(&st->movie_report_timer, kCanonMovieReportSeconds, TIMEUNIT_SECONDS);
    }
  }
  // Runs after a stop and also after a start that failed, so the storage does not remain on Card
  // without a movie.
  if (!recording && st->movie_storage_switched) movie_storage_ended(device, st);
  device->video_recording = recording;
  device->video_pending = 0;
  device->video_result = recording == on;
  device->changes |= MTP_CHANGE_VIDEO;
  return recording == on;
}

void mtp_canon_poll_video(mtpdevice_t* device) {
  mtpcanon_t* st = mtp_canon_state(device);
  if (!st) return;
  bool available = false, recording = false;
  uint32_t v = 0, mode = 0;
  if (value_of(device, PROP_EVF_RECORD_STATUS, &v)) {
    // A start or stop the camera has not reported yet is not judged by the old state.
    if (canon_detail::movie_report_stale(st, v)) return;
    available = v == 3 || v == 4 || (value_of(device, PROP_EVF_MODE, &mode) && mode == 2);
    recording = v == 4;
  }
  // Catches a recording that ended without mtp_canon_enable_video, such as one stopped on the
  // body.
  if (!recording && st->movie_storage_switched) movie_storage_ended(device, st);
  if (recording != (device->video_recording != 0) || available != (device->video_supported != 0)) {
    device->video_recording = recording;
    device->video_supported = available;
    device->changes |= MTP_CHANGE_VIDEO;
  }
}

}  // namespace vekt
