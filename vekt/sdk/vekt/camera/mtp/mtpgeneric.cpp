/*
 * Talks to a PTP camera through standard operations and turns its properties into lists of choices
 * with a current one. Setup fills the device's handler table from what DeviceInfo lists and binds
 * the property slots, so that dataset must have been read before. Property reads land in records
 * whose change counts tell the slot updates when to rebuild their texts or look up the current
 * value again. Setting goes the other way, from an index in a slot's texts to indexes in the
 * camera's lists of allowed values. Polling rereads bound properties and queues the changed ones,
 * and the remaining handlers cover capture, download, cards and battery.
 */
#include "vekt/camera/mtp/mtpgeneric.h"

#include <algorithm>
#include <charconv>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <utility>

#include "vekt/camera/cameramodel.h"
#include "vekt/camera/cameratext.h"
#include "vekt/camera/downloadrate.h"
#include "vekt/camera/mtp/mtpmanager.h"
#include "vekt/camera/mtp/ptpvocabulary.h"
#include "vekt/core/log.h"

namespace vekt {

namespace {

// The prefix tells the code space: OP_ an operation, RC_ a response, EVENT_ an event and PROP_ a
// device property. The spaces are separate in PTP, so a code must not be passed where another kind
// is expected.
enum : uint32_t {
  OP_GET_STORAGE_IDS = 0x1004,
  OP_GET_OBJECT = 0x1009,
  OP_DELETE_OBJECT = 0x100B,
  OP_INITIATE_CAPTURE = 0x100E,
  OP_FORMAT_STORE = 0x100F,
  OP_GET_PROP_DESC = 0x1014,
  OP_GET_PROP_VALUE = 0x1015,
  OP_SET_PROP_VALUE = 0x1016,
  RC_SESSION_NOT_OPEN = 0x2003,
  EVENT_STORE_FULL = 0x400A,
  PROP_BATTERY_LEVEL = 0x5001,
  PROP_IMAGE_SIZE = 0x5003,
  PROP_COMPRESSION = 0x5004,
  PROP_WHITE_BALANCE = 0x5005,
  PROP_F_NUMBER = 0x5007,
  PROP_FOCUS_MODE = 0x500A,
  PROP_METERING_MODE = 0x500B,
  PROP_EXPOSURE_TIME = 0x500D,
  PROP_PROGRAM_MODE = 0x500E,
  PROP_EXPOSURE_INDEX = 0x500F,
  PROP_EXPOSURE_BIAS = 0x5010,
  PROP_STILL_CAPTURE_MODE = 0x5013,
};

// PTP reads this handle in DeleteObject as every object on the camera, so
// mtp_generic_remove_object refuses to send it and reports a failure instead.
constexpr uint32_t k_no_handle = 0xFFFFFFFFu;

const char* serial_of(const mtpdevice_t* device) { return device->device_info.serial_number.text; }

// Answers from the DeviceInfo list alone, without asking the camera; before that dataset is read
// the list has nothing to find and the answer is false.
bool lists_property(const mtpdevice_t* device, uint32_t code) {
  const vector_t<uint16_t>* codes = &device->device_info.supported_properties;
  for (uint64_t i = 0; i < codes->count; ++i)
    if (codes->data[i] == code) return true;
  return false;
}

// Number texts that stay the same whatever LC_NUMERIC the process runs under.
void append_number(string_t* out, double value, std::chars_format format, int precision) {
  // One byte is held back from to_chars, which writes no terminator, so the closing zero fits even
  // after the longest text.
  char text[64];
  std::to_chars_result r = std::to_chars(text, text + sizeof text - 1, value, format, precision);
  // On failure the buffer's contents are unspecified; moving the end to the start makes the text
  // empty, so nothing is appended.
  if (r.ec != std::errc()) r.ptr = text;
  *r.ptr = 0;
  string_append_cstr(out, text);
}

// An integer value in its type's signedness: a UINT32 of 2^31 or more is
// not a negative number.
void append_integer(string_t* out, const mtpvalue_t* value) {
  uint32_t v = mtpvalue_get_u32(value);
  if (mtp_datatype_is_signed(value->type))
    string_append_format(out, "%d", (int)(int32_t)v);
  else
    string_append_format(out, "%u", (unsigned)v);
}

// Byte by byte and case sensitive: "JPEG" is found in "RAW + JPEG" but not in "jpeg". The view's
// length bounds the search, so no terminator is needed, and a text shorter than the part never
// matches.
bool text_contains(strview_t text, const char* part) {
  uint64_t n = std::strlen(part);
  if (n == 0) return true;
  for (uint64_t i = 0; i + n <= text.length; ++i)
    if (std::memcmp(text.text + i, part, n) == 0) return true;
  return false;
}

void slot_text(mtpdevice_t* device, mtpslot_t* slot, string_t* out, const mtpvalue_t* value, uint32_t code) {
  string_clear(out);
  // A slot's own text function goes before the device's, which lets a slot word its values
  // differently. With neither, the text stays empty.
  mtp_value_text_fn text_of = slot->text_of ? slot->text_of : device->value_text;
  if (text_of) text_of(device, out, value, code);
}

// Appends the text of every allowed value of a property (of the first
// `most` of them).
void texts_of_values(mtpdevice_t* device, mtpslot_t* slot, const mtppropinfo_t* property, stringlist_t* out,
                     uint64_t most = UINT64_MAX) {
  string_t text;
  string_init(&text);
  mtpvalue_t item;
  uint64_t n = mtpvalue_count(&property->form.values);
  if (n > most) n = most;
  // The list must be the array form of the property's own data type; on a mismatch no text is
  // made. Texts are appended in the order of the values, because the slot updates use a value's
  // index as the index of its text.
  for (uint64_t i = 0; mtp_datatype_array(property->datatype) == property->form.values.type && i < n; ++i) {
    if (!mtpvalue_item(&item, &property->form.values, i)) break;
    slot_text(device, slot, &text, &item, property->code);
    stringlist_append(out, text);
  }
  mtpvalue_free(&item);
  string_free(&text);
}

// Ties a slot to the property whose allowed values become its choices.
struct binding_t {
  int32_t slot;
  uint32_t code;
};

// Slots that map to one property and share the same handlers. Quality, made from two properties,
// and storage, made from none, are bound separately in mtp_bind_property_slots.
const binding_t k_standard_bindings[] = {
    {MTP_SLOT_APERTURE, PROP_F_NUMBER},         {MTP_SLOT_SHUTTER_SPEED, PROP_EXPOSURE_TIME},
    {MTP_SLOT_ISO, PROP_EXPOSURE_INDEX},        {MTP_SLOT_EXPOSURE, PROP_EXPOSURE_BIAS},
    {MTP_SLOT_PROGRAM_MODE, PROP_PROGRAM_MODE}, {MTP_SLOT_METERING_MODE, PROP_METERING_MODE},
    {MTP_SLOT_FOCUS_MODE, PROP_FOCUS_MODE},     {MTP_SLOT_DRIVE_MODE, PROP_STILL_CAPTURE_MODE},
    {MTP_SLOT_WHITE_BALANCE, PROP_WHITE_BALANCE},
};

}  // namespace

void mtp_generic_setup(mtpdevice_t* device) {
  device->extension = PTP_EXTENSION_STANDARD;
  // The table is emptied before it is filled: done later this would wipe the handlers set below,
  // and left out it could keep handlers for operations this camera does not list.
  mtp_device_clear_operations(device);
  // Each handler only where the camera lists its operation: a body without
  // InitiateCapture has no capture, one without the property operations no
  // property reads.
  auto listed = [device](uint32_t code) { return mtp_device_lists_operation(device, code); };
  if (listed(OP_GET_PROP_DESC)) device->get_property_desc = mtp_generic_get_property_desc;
  if (listed(OP_GET_PROP_VALUE)) device->get_property_value = mtp_generic_get_property_value;
  if (listed(OP_SET_PROP_VALUE)) device->set_property_value = mtp_generic_set_property_value;
  device->poll_events = mtp_generic_poll_events;
  device->handle_event = mtp_generic_handle_event;
  if (listed(OP_INITIATE_CAPTURE)) device->take_photo = mtp_generic_take_photo;
  if (listed(OP_GET_OBJECT)) device->download_object = mtp_generic_download_object;
  if (listed(OP_DELETE_OBJECT)) device->remove_object = mtp_generic_remove_object;
  if (listed(OP_FORMAT_STORE)) device->format_cards = mtp_generic_format_cards;
  if (listed(OP_GET_STORAGE_IDS)) device->query_cards = mtp_generic_query_cards;
  device->value_text = mtp_generic_value_text;
  device->filter_failure = mtp_generic_filter_failure;
  // Depends on the property list rather than an operation, since the battery level is read as an
  // ordinary property.
  if (lists_property(device, PROP_BATTERY_LEVEL)) device->poll_battery = mtp_generic_poll_battery;
  mtp_bind_property_slots(device);
}

// Starts from cleared slots, so a slot whose property is not listed keeps no handler from an
// earlier binding. It reads the DeviceInfo list and sends nothing to the camera.
void mtp_bind_property_slots(mtpdevice_t* device) {
  for (mtpslot_t& slot : device->slots) mtpslot_clear(&slot);
  for (const binding_t& b : k_standard_bindings) {
    if (!lists_property(device, b.code)) continue;
    mtpslot_t* slot = &device->slots[b.slot];
    slot->code = b.code;
    slot->update = mtpslot_update;
    slot->set = mtpslot_set;
    slot->text_of = mtp_generic_value_text;
  }
  // Both properties are required because a quality choice sets a compression and a size together.
  // The slot's single code is the compression; mtp_generic_poll_events knows the slot by its
  // update handler and reads the image size as an extra step.
  if (lists_property(device, PROP_COMPRESSION) && lists_property(device, PROP_IMAGE_SIZE)) {
    mtpslot_t* slot = &device->slots[MTP_SLOT_QUALITY];
    slot->code = PROP_COMPRESSION;
    slot->update = mtpslot_update_quality;
    slot->set = mtpslot_set_quality;
    slot->text_of = mtp_generic_value_text;
  }
  // No property code is set: the storage choice lives in the device's own download fields, so
  // there is nothing on the camera to read for it.
  mtpslot_t* storage = &device->slots[MTP_SLOT_STORAGE];
  storage->update = mtpslot_update_storage;
  storage->set = mtpslot_set_storage;
}

namespace {

// A dataset read whole by its declared data type that leaves bytes over: the
// camera's type says one width and its bytes another (a UINT8 list sent as
// 16-bit values), so what was read may not be what the camera meant.
void check_read_whole(const mtppropinfo_t* property, const mtpbuffer_t* buffer, uint64_t position) {
  if (position >= buffer->length) return;
  log_print(LOG_LEVEL_WARNING, LOG_CAT_CAMERA, "MTP propertyinfo of %s (%s) leaves %llu of its %llu bytes unread",
            mtp_property_name(property->extension, property->code), mtp_datatype_name(property->datatype),
            (unsigned long long)(buffer->length - position), (unsigned long long)buffer->length);
}

}  // namespace

// The property's code goes out as the one parameter and the answer is parsed into the same record.
// A refused read returns before the record is touched.
bool mtp_generic_get_property_desc(mtpdevice_t* device, mtppropinfo_t* property) {
  mtpbuffer_t* buffer = mtp_device_command_buffer(device);
  if (!mtp_device_read(device, buffer, OP_GET_PROP_DESC, &property->code, 1)) return false;
  uint64_t position = 0;
  bool ok = mtppropinfo_read(property, buffer, &position);
  if (ok) check_read_whole(property, buffer, position);
  if (ok && log_enabled(LOG_LEVEL_VERBOSE, LOG_CAT_CAMERA) && log_begin(LOG_LEVEL_VERBOSE, LOG_CAT_CAMERA)) {
    log_write("MTP property info:");
    mtppropinfo_print(property, 0);
    log_end();
  }
  return ok;
}

bool mtp_generic_get_property_value(mtpdevice_t* device, mtppropinfo_t* property) {
  // The value arrives as bare bytes without its type. The type comes from the description, so
  // without a valid one the bytes cannot be parsed.
  if (!property->valid) return false;
  mtpbuffer_t* buffer = mtp_device_command_buffer(device);
  if (!mtp_device_read(device, buffer, OP_GET_PROP_VALUE, &property->code, 1)) return false;
  // Read aside: a value that does not parse leaves the last one standing.
  mtpvalue_t value;
  mtpvalue_init(&value, property->datatype);
  uint64_t position = 0;
  if (!mtpvalue_read(&value, buffer, &position)) {
    mtpvalue_free(&value);
    return false;
  }
  // The swap puts the new value in the record and the old one in the local, which the next line
  // frees.
  std::swap(value, property->current_value);
  mtpvalue_free(&value);
  property->has_value = 1;
  property->value_stale = 0;
  // Counts a successful read, even one that brought the same value. A caller that needs to know
  // whether the value differs must compare it, as poll_property does.
  changecounter_touch(&property->value_changes);
  return true;
}

bool mtp_generic_set_property_value(mtpdevice_t* device, mtppropinfo_t* property, const mtpvalue_t* value) {
  mtpbuffer_t* buffer = mtp_device_command_buffer(device);
  if (!buffer) return false;
  // The command buffer may still hold an earlier answer; its length goes back to zero so that the
  // value is written from the start and no old bytes follow it.
  buffer->length = 0;
  uint64_t position = 0;
  if (!mtpvalue_write(value, buffer, &position)) {
    log_text(LOG_LEVEL_ERROR, LOG_CAT_CAMERA, "Failed to fill MTP transfer buffer");
    return false;
  }
  // The record's current value is left as it was; a later read brings what the camera took.
  return mtp_device_write(device, buffer, OP_SET_PROP_VALUE, &property->code, 1);
}

namespace {

// Reads a property's value again; a value that changed has its record read
// whole at the next update, and its slot follows.
void poll_property(mtpdevice_t* device, uint32_t code) {
  mtppropinfo_t* record = mtp_device_find_property(device, code);
  if (!record || !record->valid) return;
  mtpvalue_t before;
  // Copied before the read, because mtp_generic_get_property_value replaces the record's current
  // value in place and there would be nothing left to compare with.
  mtpvalue_copy(&before, &record->current_value);
  // Marks the held value as out of date so that the get on the next line asks the camera instead
  // of answering from the record.
  record->value_stale = 1;
  if (mtp_device_get_property(device, code, false) && mtpvalue_differs(&record->current_value, &before)) {
    mtp_device_queue_property(device, code);
    device->changes |= MTP_CHANGE_PROPERTIES;
  }
  mtpvalue_free(&before);
}

}  // namespace

void mtp_generic_poll_events(mtpdevice_t* device) {
  // A camera that says what changed sends DevicePropChanged; for those that
  // do not, the bound properties are read again now and then.
  // A round cut short for a request goes on where it stopped.
  uint32_t from = device->poll_resume ? device->poll_resume - 1 : 0;
  // The timer governs new rounds; a resumed one goes on at once. It is restarted as a round
  // begins, so the interval runs from start to start, not from the end of a slow round.
  if (!device->poll_resume) {
    if (!timeout_expired(&device->property_timer)) return;
    timeout_start(&device->property_timer, kMtpPropertyPollMs, TIMEUNIT_MILLISECONDS);
  }
  device->poll_resume = 0;
  // Two steps a slot: its value, then the image size beside the quality.
  bool read = false;
  // An even step reads a slot's own property and the odd one after it the image size, if the slot
  // is the quality one. Step 7, for instance, is the second step of slot 3 and is passed over
  // unless slot 3 holds the quality.
  for (uint32_t step = from; step < 2 * MTP_SLOT_COUNT; ++step) {
    const mtpslot_t& slot = device->slots[step / 2];
    if (slot.code == kMtpSlotUnbound || (step % 2 && slot.update != mtpslot_update_quality)) continue;
    // Gives way to a waiting request, but not before one property has been read in this call, so a
    // steady run of requests slows a round without stopping it.
    if (read && mtp_device_request_waiting(device)) {
      // Stored one higher so that 0 can mean no round is open: a round cut before step 5 stores 6,
      // and the next call starts at 5.
      device->poll_resume = step + 1;
      return;
    }
    poll_property(device, step % 2 ? (uint32_t)PROP_IMAGE_SIZE : slot.code);
    read = true;
  }
}

bool mtp_generic_take_photo(mtpdevice_t* device, CameraRequest* request) {
  // Live view is ended before the capture is sent, and only where the device has a handler for it.
  if (device->liveview_active && device->enable_liveview) device->enable_liveview(device, false);
  if (!mtp_generic_initiate_capture(device)) return false;
  // Until the photo comes (the camera ends the pending shot) or the camera
  // says the capture ended without one.
  device->capture_pending = 1;
  device->capture_failed = 0;
  return true;
}

// Uses the job's own buffer, not the device's command buffer, so the photo is not overwritten by
// the next command. The job counts as done only when the bytes received match the size in its
// ObjectInfo.
bool mtp_generic_download_object(mtpdevice_t* device, mtpdownload_t* job) {
  mtpbuffer_t* buffer = job->buffer;
  if (!buffer) return false;
  buffer->length = 0;
  // The size comes from the camera: the transport refuses what is beyond
  // the download cap, so it is never allocated here ahead of it.
  if (job->object.num_bytes <= CAMERA_DOWNLOAD_MAX_BYTES && !mtpbuffer_resize(buffer, job->object.num_bytes))
    return false;
  uint32_t handle = job->object.handle;
  uint64_t start = time_counter();
  bool ok = mtp_device_read(device, buffer, OP_GET_OBJECT, &handle, 1);
  uint64_t elapsed = time_counter() - start;
  // An empty answer is a failure even if the operation succeeded, also for an object whose stated
  // size is 0.
  if (!ok || buffer->length == 0) return false;
  // A camera may announce (and send) fewer bytes than its ObjectInfo gives:
  // that is not the whole photo, and the card copy must stay.
  if (buffer->length != job->object.num_bytes) {
    log_print(LOG_LEVEL_ERROR, LOG_CAT_CAMERA, "Download of %s brought %llu bytes, its ObjectInfo gives %llu",
              camera_escaped_t(job->object.filename).text(), (unsigned long long)buffer->length,
              (unsigned long long)job->object.num_bytes);
    return false;
  }
  // The time spans the transfer alone, not the buffer's allocation, and a rate is reported only
  // for a complete photo.
  job->rate = report_download_rate(elapsed, buffer->length);
  return true;
}

bool mtp_generic_initiate_capture(mtpdevice_t* device) {
  // StorageID and ObjectFormatCode 0: the camera's choice. Some cameras
  // answer GeneralError to a capture sent without them.
  const uint32_t params[2] = {0, 0};
  return mtp_device_send_command(device, OP_INITIATE_CAPTURE, params, 2);
}

bool mtp_generic_remove_object(mtpdevice_t* device, const mtpobjectinfo_t* object) {
  uint32_t handle = object->handle;
  // The handle test comes first, so the reserved handle ends in the failure message without a
  // command being sent.
  if (handle != k_no_handle && mtp_device_send_command(device, OP_DELETE_OBJECT, &handle, 1)) {
    log_print(LOG_LEVEL_INFO, LOG_CAT_CAMERA, "Photo removed from camera: %s", object->filename.text);
    return true;
  }
  log_print(LOG_LEVEL_ERROR, LOG_CAT_CAMERA, "Failed to remove photo from camera: %s", object->filename.text);
  return false;
}

bool mtp_generic_query_cards(mtpdevice_t* device, vector_t<uint32_t>* storage_ids) {
  mtpbuffer_t* buffer = mtp_device_command_buffer(device);
  // The answer is a PTP array, which opens with a 32-bit count; fewer than 4 bytes cannot hold
  // even an empty one.
  if (!mtp_device_read(device, buffer, OP_GET_STORAGE_IDS, nullptr, 0) || buffer->length < 4) return false;
  uint64_t position = 0;
  return mtpbuffer_read_u32_array(buffer, &position, storage_ids);
}

bool mtp_generic_format_cards(mtpdevice_t* device, CameraRequest* request, int32_t a, int32_t b) {
  vector_t<uint32_t> ids;
  vector_init_u32(&ids, 4, false);
  if (!mtp_device_storage_ids(device, &ids)) {
    vector_free(&ids);
    return false;
  }
  bool ok = true;
  // Stops at the first card that fails, leaving later ones as they are; cards formatted before it
  // stay formatted. An empty list of cards succeeds.
  for (uint64_t i = 0; ok && i < ids.count; ++i) ok = mtp_device_format_card(device, ids.data[i]);
  vector_free(&ids);
  return ok;
}

bool mtp_device_format_card(mtpdevice_t* device, uint32_t storage_id) {
  // For example 0x00010000 is skipped and 0x00010001 is formatted. Skipping returns true, since a
  // false would make mtp_generic_format_cards stop before the remaining cards.
  if ((storage_id & 0xFFFFu) == 0) {
    log_print(LOG_LEVEL_INFO, LOG_CAT_CAMERA, "Ignoring format request for memory card in %s: %08x", serial_of(device),
              storage_id);
    return true;
  }
  log_print(LOG_LEVEL_INFO, LOG_CAT_CAMERA, "Formatting memory card in %s: %08x", serial_of(device), storage_id);
  if (mtp_device_send_command(device, OP_FORMAT_STORE, &storage_id, 1)) return true;
  log_print(LOG_LEVEL_ERROR, LOG_CAT_CAMERA, "Failed to format memory card: %08x", storage_id);
  return false;
}

uint32_t mtp_battery_percent(const mtppropinfo_t* level) {
  const uint32_t v = mtpvalue_get_u32(&level->current_value);
  const mtpform_t& form = level->form;
  // Starts as an inverted span that the first listed value replaces. If no range or list fills it,
  // high stays below low and the value is returned unscaled.
  uint32_t low = UINT32_MAX, high = 0;
  if (form.formflag == MTP_FORM_RANGE) {
    low = mtpvalue_get_u32(&form.min_value);
    high = mtpvalue_get_u32(&form.max_value);
  } else if (form.formflag == MTP_FORM_ENUMERATION && mtp_datatype_is_integer_array(form.values.type)) {
    for (uint64_t i = 0, n = mtpvalue_count(&form.values); i < n; ++i) {
      uint32_t x = mtpvalue_item_u32(&form.values, i);
      low = std::min(low, x);
      high = std::max(high, x);
    }
  }
  // The first test also catches a span of a single value, which would divide by zero below; the
  // other two keep the subtraction from wrapping.
  if (high <= low || v < low || v > high) return v;
  // Adding half the span rounds to the nearest percent: 2 in a span of 0 to 3 gives (200 + 1) / 3
  // = 67. The product is taken in 64 bits because a wide span times 100 overflows 32.
  return (uint32_t)(((uint64_t)(v - low) * 100 + (high - low) / 2) / (high - low));
}

void mtp_generic_poll_battery(mtpdevice_t* device) {
  mtppropinfo_t* level = mtp_device_get_property(device, PROP_BATTERY_LEVEL, false);
  // The source is 2 while no level can be read, 1 for a share of 0 to 100 and 0 above that.
  int32_t source = 2;
  uint8_t percent = 0;
  if (level) {
    const uint32_t share = mtp_battery_percent(level);
    // The level keeps the low byte, so the source must be judged from the full share: 300 would be
    // stored as 44 and look like a battery level.
    percent = (uint8_t)(share & 0xFFu);
    source = share <= 100 ? 1 : 0;
  }
  // Raises the change flag only when something differs, so repeated polls of a steady level stay
  // silent.
  if (source != device->power_source || percent != device->battery_level) {
    device->power_source = source;
    device->battery_level = percent;
    device->changes |= MTP_CHANGE_BATTERY;
  }
}

void mtp_generic_handle_event(mtpdevice_t* device, uint32_t code, uint32_t parameter) {
  // The capture table has taken CaptureComplete and StoreFull to their captures.
  if (code == EVENT_STORE_FULL)
    log_print(LOG_LEVEL_WARNING, LOG_CAT_CAMERA, "Camera storage is full: %s", serial_of(device));
}

bool mtp_generic_filter_failure(mtpdevice_t* device, uint32_t operation, uint32_t response) {
  ++device->minor_failures;
  // A refused operation (GeneralError among them: cameras give it for a
  // parameter they do not take) fails its request only; a lost session ends
  // the link. Transport failures are counted by the transport itself.
  if (response == RC_SESSION_NOT_OPEN) ++device->fatal_failures;
  return true;
}

void mtp_generic_value_text(mtpdevice_t* device, string_t* out, const mtpvalue_t* value, uint32_t code) {
  string_clear(out);
  // Strings are shown as the camera sent them; what follows works on the value as a 32-bit number.
  if (value->type == MTP_TYPE_STR) {
    string_assign(out, value->text);
    return;
  }
  uint32_t v = mtpvalue_get_u32(value);
  switch (code) {
    case PROP_BATTERY_LEVEL:
    case PROP_EXPOSURE_INDEX:
      append_integer(out, value);
      return;
    case PROP_COMPRESSION:
      // The prefix marks a bare compression number, so 3 becomes "C3".
      string_assign_cstr(out, "C");
      append_integer(out, value);
      return;
    case PROP_F_NUMBER:
      // The f-number comes in hundredths: 800 gives "8" and 560 gives "5.6".
      if (v % 100 == 0)
        string_format(out, "%d", (int)(v / 100));
      else
        append_number(out, (float)v / 100.0f, std::chars_format::fixed, 1);
      return;
    case PROP_EXPOSURE_TIME:
      // Exposure time counts tenths of a millisecond, so 10000 is one second and 300000 gives
      // "30". Zero also lands here and gives "0", which keeps it from the division below.
      if (v % 10000 == 0) {
        string_format(out, "%d", (int)(v / 10000));
      } else if (v > 10000) {
        // Longer than a second but not whole: 15000 gives "1.5".
        append_number(out, (float)v / 10000.0f, std::chars_format::general, 6);
      } else {
        string_assign_cstr(out, "1/");
        // Under a second the text is a fraction. Up to 3500 the divisor is rounded to a whole
        // number, so 80 gives "1/125" and 3333 gives "1/3"; above that two digits are kept, since
        // 4000 is "1/2.5" and rounding would lose the half.
        append_number(out, 10000.0f / (float)v, v <= 3500 ? std::chars_format::fixed : std::chars_format::general,
                      v <= 3500 ? 0 : 2);
      }
      return;
    case PROP_EXPOSURE_BIAS:
      // Thousandths of a stop, taken back to signed before dividing: -333 gives "-0.3", where the
      // unsigned number would give millions.
      append_number(out, (float)(int32_t)v / 1000.0f, std::chars_format::fixed, 1);
      return;
    default: {
      const char* name = mtp_value_name(device->extension, code, v);
      if (std::strcmp(name, "unknown") != 0) {
        string_assign_cstr(out, name);
        return;
      }
      // A value without a name shows its number; in hexadecimal where the
      // decimal is another value's name (Canon's ISO code 0x7D is no ISO 125).
      append_integer(out, value);
      if (mtp_value_name_used(device->extension, code, out->text)) string_format(out, "0x%X", (unsigned)v);
      return;
    }
  }
}

const char* mtp_format_extension(uint32_t extension, uint32_t format) {
  switch (format) {
    case 0x3801:
      return "JPG";
    case 0x3802:
    case 0x380E:
      return "TIFF";
    case 0x380F:
      return "JP2";
    case 0x3810:
      return "JPX";
    default:
      break;
  }
  // Vendor format codes have meaning only under their vendor's extension, so these are looked at
  // for Canon alone; under another extension the same number may name a different format.
  if (extension == PTP_EXTENSION_CANON) {
    switch (format) {
      case 0xB101:
        return "CRW";
      case 0xB103:
        return "CR2";
      case 0xB104:
        return "MOV";
      case 0xB105:
        return "MOV2";
      default:
        break;
    }
  }
  return mtp_format_name(extension, format);
}

// Groups formats by how the image is decoded, so several codes share one result. Canon's two movie
// codes are not in the raw test and come out as unknown, like a code not listed here.
image_format_t mtp_format_image_format(uint32_t extension, uint32_t format) {
  switch (format) {
    case 0x3801:
    case 0x3808:
    case 0x380F:
      return IMAGE_FORMAT_JPEG;
    case 0x3802:
    case 0x380D:
    case 0x380E:
      return IMAGE_FORMAT_TIFF;
    case 0x380B:
      return IMAGE_FORMAT_PNG;
    default:
      break;
  }
  if (extension == PTP_EXTENSION_CANON && (format == 0xB101 || format == 0xB103)) return IMAGE_FORMAT_RAW;
  return IMAGE_FORMAT_UNKNOWN;
}

// The slot remembers the description and value counts it last worked from. A new description
// rebuilds the texts and a new value looks up the index, so an update with neither costs no text
// work.
bool mtpslot_update(mtpdevice_t* device, mtpslot_t* slot) {
  mtppropinfo_t* property = mtp_device_get_property(device, slot->code, false);
  if (!property) return false;
  bool rebuilt = false;
  if (!changecounter_equal(property->desc_changes, slot->desc_pair)) {
    slot->desc_pair = property->desc_changes;
    mtpslot_empty_texts(slot);
    texts_of_values(device, slot, property, &slot->texts);
    rebuilt = true;
  }
  if (changecounter_equal(property->value_changes, slot->value_pair)) {
    // The texts may have moved: the current one is taken again.
    if (rebuilt) mtpslot_take_text(slot, slot->index);
    return true;
  }
  slot->settable = property->getset;
  // Taken over before the lookup, so a value missing from the list is reported once per read of
  // the value and not at every update.
  slot->value_pair = property->value_changes;
  // A list told before any value shows none of its values as the current one.
  slot->index = property->has_value ? mtpvalue_find(&property->form.values, &property->current_value) : -1;
  if (slot->index < 0 && property->has_value) {
    log_print(LOG_LEVEL_WARNING, LOG_CAT_CAMERA, "Property value out of sync: %s - %d",
              mtp_property_name(device->extension, slot->code), slot->index);
  }
  mtpslot_take_text(slot, slot->index);
  return true;
}

// The index needs no translation: the slot's texts stand in the order of the property's allowed
// values.
bool mtpslot_set(mtpdevice_t* device, mtpslot_t* slot, int32_t index) {
  return mtp_device_set_property(device, slot->code, index);
}

bool mtpslot_update_quality(mtpdevice_t* device, mtpslot_t* slot) {
  mtppropinfo_t* size = mtp_device_get_property(device, PROP_IMAGE_SIZE, false);
  mtppropinfo_t* compression = size ? mtp_device_get_property(device, PROP_COMPRESSION, false) : nullptr;
  if (!size || !compression) return false;
  bool rebuilt = false;
  if (!changecounter_equal(compression->desc_changes, slot->desc_pair) ||
      !changecounter_equal(size->desc_changes, slot->desc_pair2)) {
    slot->desc_pair = compression->desc_changes;
    slot->desc_pair2 = size->desc_changes;
    mtpslot_empty_texts(slot);
    // Codes and texts run in parallel, one code for each text, so they are emptied together.
    slot->codes.count = 0;
    rebuilt = true;

    // The list is every JPEG-like compression at every size: both lists are
    // bounded, so a camera listing thousands makes no list of millions.
    uint64_t all_sizes = mtpvalue_count(&size->form.values);
    uint64_t all_compressions = mtpvalue_count(&compression->form.values);
    if (all_sizes > kMtpQualityMostSizes || all_compressions > kMtpQualityMostCompressions)
      log_print(LOG_LEVEL_WARNING, LOG_CAT_CAMERA,
                "Quality choices of camera %s cut: %llu of %llu image sizes and %llu of %llu compressions kept",
                serial_of(device), (unsigned long long)std::min<uint64_t>(all_sizes, kMtpQualityMostSizes),
                (unsigned long long)all_sizes,
                (unsigned long long)std::min<uint64_t>(all_compressions, kMtpQualityMostCompressions),
                (unsigned long long)all_compressions);
    stringlist_t sizes, compressions;
    stringlist_init(&sizes);
    stringlist_init(&compressions);
    texts_of_values(device, slot, size, &sizes, kMtpQualityMostSizes);
    texts_of_values(device, slot, compression, &compressions, kMtpQualityMostCompressions);
    uint64_t n = sizes.items.count;
    vector_t<int32_t> widths, ranked;
    vector_init_u32(&widths, n ? n : 1, false);
    vector_init_u32(&ranked, n ? n : 1, false);
    uint64_t largest = 0;
    int32_t most = 0;
    for (uint64_t s = 0; s < n; ++s) {
      int width = 0;
      // Takes the leading number as the width: "6000x4000" gives 6000. A text that does not start
      // with a number gets 0 and stays out of the ranking.
      if (std::sscanf(sizes.items.data[s].text, "%20d", &width) != 1) width = 0;
      vector_push_u32(&widths, (int32_t)width);
      // The strict comparison keeps the first of several equally wide sizes. Without any width the
      // largest stays at index 0, the camera's first size.
      if (width > most) most = width, largest = s;
      if (width > 0) vector_push_u32(&ranked, (int32_t)s);
    }
    // Sorts indexes rather than sizes, from narrow to wide; being stable, it leaves sizes of equal
    // width in the camera's order.
    std::stable_sort(ranked.data, ranked.data + ranked.count,
                     [&](int32_t a, int32_t b) { return widths.data[a] < widths.data[b]; });
    // Each size is named by its rank among the sizes with a width.
    vector_t<int32_t> rank_of;
    vector_init_u32(&rank_of, n ? n : 1, false);
    for (uint64_t s = 0; s < n; ++s) vector_push_u32(&rank_of, -1);
    for (uint64_t r = 0; r < ranked.count && rank_of.count == n; ++r) rank_of.data[ranked.data[r]] = (int32_t)r;
    stringlist_t names;
    stringlist_init(&names);
    string_t name;
    string_init(&name);
    // Widths 6000, 4500, 3000 and 1500 have ranks 3, 2, 1 and 0 and become Large, Medium2, Medium
    // and Small. The test for Large goes first, so a lone size is Large and not Small. A size
    // without a width keeps its own text.
    for (uint64_t s = 0; s < n; ++s) {
      int64_t rank = s < rank_of.count ? rank_of.data[s] : -1;
      if (rank < 0)
        string_assign(&name, sizes.items.data[s]);
      else if ((uint64_t)rank + 1 == ranked.count)
        string_assign_cstr(&name, "Large");
      else if (rank == 0)
        string_assign_cstr(&name, "Small");
      else if (rank == 1)
        string_assign_cstr(&name, "Medium");
      else
        string_format(&name, "Medium%u", (unsigned)rank);
      stringlist_append(&names, name);
    }
    for (uint64_t s = 0; s < n; ++s) {
      for (uint64_t k = 0; k < compressions.items.count; ++k) {
        strview_t c = compressions.items.data[k];
        bool jpeg = text_contains(c, "JPEG");
        // A compression without JPEG in its text is offered once, at the largest size. With three
        // sizes, "RAW" and "JPEG Fine" make four choices: one for RAW and three for JPEG.
        if (s != largest && !jpeg) continue;
        if (jpeg)
          string_format(&name, "%s %s", c.text, names.items.data[s].text);
        else
          string_assign(&name, c);
        // If the text was not stored its code is left out too, or the codes after it would belong
        // to the wrong texts.
        if (!stringlist_append(&slot->texts, name)) continue;
        // Packs the two list indexes into one number, the size above the compression: size 2 with
        // compression 3 is 2 * 65536 + 3 = 131075. Both are below 64 here, so the halves cannot
        // run into each other.
        vector_push_u32(&slot->codes, (uint32_t)(s * 65536 + k));
      }
    }
    string_free(&name);
    stringlist_free(&names);
    vector_free(&rank_of);
    vector_free(&widths);
    vector_free(&ranked);
    stringlist_free(&sizes);
    stringlist_free(&compressions);
  }
  if (!changecounter_equal(compression->value_changes, slot->value_pair) ||
      !changecounter_equal(size->value_changes, slot->value_pair2)) {
    slot->settable = compression->getset || size->getset;
    slot->value_pair = compression->value_changes;
    slot->value_pair2 = size->value_changes;
    slot->index = -1;
    slot->text = strview_empty;
    int32_t s = mtpvalue_find(&size->form.values, &size->current_value);
    int32_t k = mtpvalue_find(&compression->form.values, &compression->current_value);
    if (s < 0 || k < 0) {
      log_print(LOG_LEVEL_WARNING, LOG_CAT_CAMERA, "Quality out of sync: %d, %d", s, k);
    } else {
      uint32_t code = (uint32_t)s * 65536 + (uint32_t)k;
      // A pair the camera reports but the list does not offer, such as a RAW compression at a
      // smaller size or an index past the cut, leaves the index at -1.
      for (uint64_t i = 0; i < slot->codes.count && slot->index < 0; ++i)
        if (slot->codes.data[i] == code) slot->index = (int32_t)i;
    }
    mtpslot_take_text(slot, slot->index);
  } else if (rebuilt) {
    mtpslot_take_text(slot, slot->index);
  }
  // Worked out from the chosen text at each update: "RAW + JPEG" makes two files, one of the two
  // words alone makes one.
  const bool raw = text_contains(slot->text, "RAW"), jpeg = text_contains(slot->text, "JPEG");
  device->files_per_shot = raw && jpeg ? 2 : 1;
  // A quality named by numbers alone ("C3 Large") says nothing of its files.
  device->files_per_shot_known = raw || jpeg;
  return true;
}

bool mtpslot_set_quality(mtpdevice_t* device, mtpslot_t* slot, int32_t index) {
  // Both records are checked before anything is sent, so a missing one cannot leave the camera
  // with half of the new choice.
  if (!mtp_device_find_property(device, PROP_IMAGE_SIZE) || !mtp_device_find_property(device, PROP_COMPRESSION))
    return false;
  if (index < 0 || (uint64_t)index >= slot->codes.count) return false;
  uint32_t code = slot->codes.data[index];
  // Undoes the packing of mtpslot_update_quality: 131075 splits into size 2 and compression 3,
  // each an index into its property's allowed values.
  int32_t size = (int32_t)(code >> 16), compression = (int32_t)(code & 0xFFFFu);
  bool ok;
  // Leaving a RAW choice, the compression goes first: a camera may refuse
  // a smaller size while it still shoots RAW.
  if (text_contains(slot->text, "RAW")) {
    ok = mtp_device_set_property(device, PROP_COMPRESSION, compression);
    // The call stands before the test of ok, so the second property is sent even when the first
    // was refused; success needs both.
    ok = mtp_device_set_property(device, PROP_IMAGE_SIZE, size) && ok;
  } else {
    ok = mtp_device_set_property(device, PROP_IMAGE_SIZE, size);
    ok = mtp_device_set_property(device, PROP_COMPRESSION, compression) && ok;
  }
  return ok;
}

namespace {

const char* const k_storage_texts[] = {"Card", "Disk", "Both", "JPEG"};

// What a storage choice means for a new photo: whether all files are fetched, whether only JPEGs
// are, and whether the camera's copy goes afterwards.
struct storage_policy_t {
  uint8_t download_all, download_jpeg_only, delete_after_download;
};
// Same order as k_storage_texts, since one index serves both. Card fetches nothing, Disk fetches
// all and deletes the camera's copy, Both fetches all and keeps it, JPEG fetches JPEGs only and
// keeps the camera's copies.
const storage_policy_t k_storage_policies[] = {{0, 0, 0}, {1, 0, 1}, {1, 0, 0}, {0, 1, 0}};

// The choice a slot starts with; it must remain the index of "Both" in the two tables above.
constexpr int32_t k_storage_both = 2;

// Does not check the index, so callers must pass one within the policy table. The fields are
// rewritten as a set, leaving nothing of the previous choice.
void apply_storage(mtpdevice_t* device, mtpslot_t* slot, int32_t index) {
  const storage_policy_t& p = k_storage_policies[index];
  device->download_all = p.download_all;
  device->download_jpeg_only = p.download_jpeg_only;
  device->delete_after_download = p.delete_after_download;
  device->object_source = 0;
  device->photo_option = 0;
  slot->index = index;
  mtpslot_take_text(slot, index);
}

}  // namespace

bool mtpslot_update_storage(mtpdevice_t* device, mtpslot_t* slot) {
  // Filled texts mean the slot is already set up. Going on would put the choice back to Both at
  // every update.
  if (slot->texts.items.count) return true;
  for (const char* text : k_storage_texts) stringlist_append(&slot->texts, strview_make(text));
  slot->settable = 1;
  apply_storage(device, slot, k_storage_both);
  changecounter_init(&slot->desc_pair);
  changecounter_init(&slot->value_pair);
  return true;
}

bool mtpslot_set_storage(mtpdevice_t* device, mtpslot_t* slot, int32_t index) {
  // The second bound also refuses a choice made before mtpslot_update_storage has filled the
  // texts.
  if (index < 0 || index >= (int32_t)(sizeof k_storage_texts / sizeof k_storage_texts[0]) ||
      (uint64_t)index >= slot->texts.items.count)
    return false;
  apply_storage(device, slot, index);
  // There is no camera property whose read would move a count, so the slot's own value count is
  // touched here to show the change.
  changecounter_touch(&slot->value_pair);
  device->changes |= MTP_CHANGE_PROPERTIES;
  return true;
}

}  // namespace vekt
