/*
 * Reads the camera's event reply and turns its records into device state. A poll first replays
 * objects held during connect, then reads the reply into the state's own buffer and walks it in
 * order up to the terminating record. Value records are decoded into the property table and then
 * spread to fields such as bulb, video and mirror state, while list records refresh what a
 * property allows. New objects and transfer requests go to the capture routines and end the
 * pending capture; unknown types pass to the generic event handler. Handlers share mtpcanon_t, so
 * what one record stores, such as the mirror function, steers how another is taken.
 */
#include "vekt/camera/mtp/canon/mtpcanon.h"

#include <cstring>
#include <utility>

#include "vekt/camera/cameratext.h"
#include "vekt/camera/mtp/mtpmanager.h"
#include "vekt/camera/mtp/ptpvocabulary.h"
#include "vekt/core/log.h"

namespace vekt {

using namespace canon_detail;

namespace {

constexpr uint32_t k_mirror_item = 0x60F;
// An unknown record carries at most as many parameters as a PTP event.
constexpr uint32_t k_event_max_params = 3;
// The camera's texts (serial, owner, artist, copyright, lens) are shown and
// stored: a bounded run of printable bytes.
constexpr uint64_t k_text_max = 64;

// Lengths are compared first, so the text needs no terminating NUL and "Bulb 1" does not match
// "Bulb". Only ASCII letters are folded.
bool equal_nocase(strview_t text, const char* word) {
  uint64_t n = std::strlen(word);
  if (text.length != n) return false;
  for (uint64_t i = 0; i < n; ++i) {
    char a = text.text[i], b = word[i];
    if (a >= 'A' && a <= 'Z') a = (char)(a - 'A' + 'a');
    if (b >= 'A' && b <= 'Z') b = (char)(b - 'A' + 'a');
    if (a != b) return false;
  }
  return true;
}

// The custom-function block: finds the item of the mirror-lockup function.
bool scan_custom_functions(mtpcanon_t* st, const mtpbuffer_t* b, uint64_t* p) {
  // The block is a skipped word and a group count. Each group has an id, a skipped word and an
  // item count, and each item an id, a value count and its values. An absurd count does no harm to
  // the loop, as it ends at the first read past the payload.
  uint32_t skip, groups;
  if (!mtpbuffer_read_u32(b, p, &skip) || !mtpbuffer_read_u32(b, p, &groups)) return false;
  for (uint32_t g = 0; g < groups; ++g) {
    uint32_t group, items;
    if (!mtpbuffer_read_u32(b, p, &group) || !mtpbuffer_read_u32(b, p, &skip) || !mtpbuffer_read_u32(b, p, &items))
      return false;
    for (uint32_t i = 0; i < items; ++i) {
      uint32_t item, values;
      if (!mtpbuffer_read_u32(b, p, &item) || !mtpbuffer_read_u32(b, p, &values)) return false;
      // Divides what is left instead of multiplying the count: 0x40000000 values times 4 would
      // wrap to 0 in 32 bits and pass the check.
      if (mtpbuffer_remaining(b, *p) / 4 < values) return false;
      *p += 4ull * values;
      if (item == k_mirror_item) {
        st->mirror_function = (int32_t)item;
        st->mirror_group = (int32_t)group;
      }
    }
  }
  return true;
}

// The focus-info block: its focus result.
bool read_focus_result(const mtpbuffer_t* b, uint64_t* p, uint32_t* result) {
  // The result sits behind a table of variable length. The fixed part takes 20 bytes and each
  // point 8, so with 9 points the result is read at byte 92 of the block.
  uint32_t size;
  uint16_t skip, points, focus;
  if (!mtpbuffer_read_u32(b, p, &size) || !mtpbuffer_read_u16(b, p, &skip) || !mtpbuffer_read_u16(b, p, &skip) ||
      !mtpbuffer_read_u16(b, p, &points))
    return false;
  for (int i = 0; i < 5; ++i)
    if (!mtpbuffer_read_u16(b, p, &skip)) return false;
  if (mtpbuffer_remaining(b, *p) / 8 < points) return false;
  *p += 8ull * points;
  if (!mtpbuffer_read_u16(b, p, &focus)) return false;
  *result = focus;
  return true;
}

// A NUL-terminated byte string, bounded by the payload and the text cap;
// only printable bytes are kept.
void read_text(const mtpbuffer_t* b, uint64_t p, string_t* out) {
  string_clear(out);
  char kept[k_text_max];
  uint64_t n = 0;
  // Bytes past the cap are skipped rather than ending the walk, and unprintable ones do not count
  // towards the 64 kept.
  for (; p < b->length && b->data[p] != 0; ++p) {
    uint8_t c = b->data[p];
    if (c >= 0x20 && c <= 0x7E && n < k_text_max) kept[n++] = (char)c;
  }
  if (n) string_append(out, strview_t{kept, n});
}

// The value of a property record, read from a value record's payload.
bool read_value(mtpdevice_t* device, mtpcanon_t* st, mtppropinfo_t* r, const mtpbuffer_t* b, uint64_t* p) {
  // Decodes into a local value and swaps it in only on success, so a broken record leaves the
  // property's current value untouched. After the swap the local holds the old value, which is
  // freed at the end.
  mtpvalue_t value;
  mtpvalue_init(&value, r->datatype);
  bool ok;
  if (is_image_format(r->code)) {
    uint64_t packed = 0;
    // The packed format is stored in the integer field, so a property described with another type
    // is refused instead of getting a value its type does not match.
    ok = value.type == MTP_TYPE_UINT64 && mtp_canon_read_image_format(b, p, &packed);
    value.integer = packed;
  } else if (r->code == PROP_CUSTOM_FUNC_EX) {
    ok = scan_custom_functions(st, b, p);
    // Only the mirror function is taken from the block. The current value is copied so that the
    // swap below puts the same value back while still marking the property as changed.
    mtpvalue_copy(&value, &r->current_value);
  } else if (is_text(r->code)) {
    ok = value.type == MTP_TYPE_STR;
    if (ok) read_text(b, *p, &value.text);
  } else if (r->code == PROP_FOCUS_INFO_EX) {
    uint32_t result = 0;
    ok = mtp_datatype_is_integer(value.type) && read_focus_result(b, p, &result);
    value.integer = result;
  } else {
    ok = mtpvalue_read(&value, b, p);
  }
  if (ok) {
    std::swap(value, r->current_value);
    r->has_value = 1;
    r->value_stale = 0;
    changecounter_touch(&r->value_changes);
  }
  mtpvalue_free(&value);
  return ok;
}

// Works from r->current_value and from the display text made by the device's value_text callback.
// Without that callback the text is empty, and the bulb test cannot match.
void value_side_effects(mtpdevice_t* device, mtpcanon_t* st, mtppropinfo_t* r, strview_t text) {
  uint32_t v = mtpvalue_get_u32(&r->current_value);
  switch (r->code) {
    case PROP_SHUTTER_SPEED:
      device->bulb_allowed = equal_nocase(text, "Bulb") ? 1 : 0;
      device->changes |= MTP_CHANGE_BULB;
      break;
    case PROP_AVAILABLE_SHOTS:
      st->available_shots = (int32_t)v;
      break;
    case PROP_CAPTURE_DESTINATION:
      // Only the first value seen is kept. mtp_canon_storage_update uses it to choose between the
      // two Card values and between the two Both values.
      if (st->initial_destination == -1) st->initial_destination = (int32_t)v;
      break;
    case PROP_SERIAL_NUMBER:
      if (r->current_value.type == MTP_TYPE_STR && r->current_value.text.length) {
        string_assign(&device->device_info.serial_number, r->current_value.text);
        string_strip_leading_zeros(&device->device_info.serial_number);
      }
      break;
    case PROP_EVF_MODE:
      // This only switches video support on. Taking it back is left to the record status and to
      // mtp_canon_poll_video.
      if (v == 2) {
        device->video_supported = 1;
        device->changes |= MTP_CHANGE_VIDEO;
      }
      break;
    case PROP_EVF_RECORD_STATUS:
      // While a start or stop is still awaited, an old state must not undo what
      // mtp_canon_enable_video has just set.
      if (canon_detail::movie_report_stale(st, v)) break;
      device->video_recording = v == 4;
      device->video_supported = v != 0;
      device->changes |= MTP_CHANGE_VIDEO;
      break;
    case PROP_MIRROR_LOCKUP_STATE:
      // State 1 is locked but not yet ready, 2 is both, and 0 is neither.
      device->mirror_locked = v > 0;
      device->mirror_ready = v == 2;
      device->changes |= MTP_CHANGE_MIRROR_LOCKUP;
      device->mirror_lockup_supported = st->mirror_function != -1;
      break;
    case PROP_CUSTOM_FUNC_EX:
      // Set here as well as with the lockup state, because the two records can come in either
      // order and support depends on the function found in this block.
      device->mirror_lockup_supported = st->mirror_function != -1;
      device->changes |= MTP_CHANGE_MIRROR_LOCKUP;
      break;
    case PROP_FOCUS_INFO_EX:
      // Any result ends the pending request, and 0 is reported as a failure. The viewfinder path,
      // in contrast, reports only success, so whichever comes first clears the flag and the other
      // is ignored.
      if (device->autofocus_pending) {
        mtp_device_send_command(device, OP_AF_CANCEL, nullptr, 0);
        device->autofocus_pending = 0;
        device->fast_poll = 0;
        device->autofocus_result = v > 0;
        device->changes |= MTP_CHANGE_AUTOFOCUS;
      }
      break;
    default:
      if (is_image_format(r->code)) {
        const bool read = r->current_value.type == MTP_TYPE_UINT64;
        uint32_t n = read ? mtp_canon_image_format_count(r->current_value.integer) : 1;
        // Two files at most; a value of no entries still makes one. A value
        // that could not be read leaves the count a guess.
        device->files_per_shot = n < 1 ? 1 : (int32_t)n;
        device->files_per_shot_known = read && n >= 1;
      }
      break;
  }
}

void on_value(mtpdevice_t* device, mtpcanon_t* st, const mtpbuffer_t* payload, uint32_t type) {
  const char* event = mtp_event_name(device->extension, type);
  uint64_t p = 0;
  uint32_t code;
  if (!mtpbuffer_read_u32(payload, &p, &code)) {
    log_print(LOG_LEVEL_ERROR, LOG_CAT_CAMERA, "Canon event invalid: %s", event);
    return;
  }
  mtppropinfo_t* r = canon_detail::known_property(device, code);
  if (!r) return;
  // A property without a description yet is described before its value is read, because read_value
  // chooses how to decode from r->datatype.
  if (!r->valid) describe(r, code, nullptr, nullptr);
  if (read_value(device, st, r, payload, &p)) normalise(r);
  const char* name = mtp_property_name(device->extension, code);
  // A property that is still not described keeps its value in the table, but no change is
  // announced and no side effects run.
  if (!r->valid) {
    log_print(LOG_LEVEL_INFO, LOG_CAT_CAMERA, "Canon event: %s - %s", event, name);
    return;
  }
  device->changes |= MTP_CHANGE_PROPERTIES;
  string_t text;
  string_init(&text);
  if (device->value_text) device->value_text(device, &text, &r->current_value, code);
  value_side_effects(device, st, r, strview_t{text.text ? text.text : "", text.length});
  log_print(LOG_LEVEL_INFO, LOG_CAT_CAMERA, "Canon event: %s - %s - %s", event, name,
            camera_escaped_t(strview_t{text.text ? text.text : "", text.length}).text());
  string_free(&text);
}

void on_list(mtpdevice_t* device, const mtpbuffer_t* payload, uint32_t type) {
  const char* event = mtp_event_name(device->extension, type);
  uint64_t p = 0;
  uint32_t code = 0, flags = 0;
  if (!mtpbuffer_read_u32(payload, &p, &code)) {
    log_print(LOG_LEVEL_ERROR, LOG_CAT_CAMERA, "Canon event invalid: %s", event);
    return;
  }
  mtpbuffer_read_u32(payload, &p, &flags);
  log_print(LOG_LEVEL_VERBOSE, LOG_CAT_CAMERA, "Canon event: %s - %s (flags: %x)", event,
            mtp_property_name(device->extension, code), flags);
  mtppropinfo_t* r = canon_detail::known_property(device, code);
  if (!r) return;
  // The offset now stands behind the code and the flags, where describe takes up the list of
  // allowed values.
  describe(r, code, payload, &p);
  device->changes |= MTP_CHANGE_PROPERTIES;
  if (log_enabled(LOG_LEVEL_VERBOSE, LOG_CAT_CAMERA) && log_begin(LOG_LEVEL_VERBOSE, LOG_CAT_CAMERA)) {
    log_write("MTP property info:");
    mtppropinfo_print(r, 0);
    log_end();
  }
}

void on_status(mtpdevice_t* device, mtpcanon_t* st, const mtpbuffer_t* payload, uint32_t type) {
  const char* event = mtp_event_name(device->extension, type);
  uint64_t p = 0;
  uint32_t status;
  if (!mtpbuffer_read_u32(payload, &p, &status)) {
    log_print(LOG_LEVEL_ERROR, LOG_CAT_CAMERA, "Canon event invalid: %s", event);
    return;
  }
  log_print(LOG_LEVEL_INFO, LOG_CAT_CAMERA, "Canon event: %s - %u", event, status);
  // mtp_canon_liveview_zoom refuses to act while this is not 0.
  st->camera_status = (int32_t)status;
}

// Passes on the whole 32-bit words it can read, three at most. A payload of 10 bytes gives two
// parameters, and the two bytes left over are dropped.
void on_other(mtpdevice_t* device, const mtpbuffer_t* payload, uint32_t type) {
  uint32_t params[k_event_max_params];
  uint32_t n = 0;
  uint64_t p = 0;
  while (n < k_event_max_params && mtpbuffer_read_u32(payload, &p, &params[n])) ++n;
  mtp_device_handle_event(device, type, params, n);
}

}  // namespace

void mtp_canon_parse_events(mtpdevice_t* device) {
  mtpcanon_t* st = mtp_canon_state(device);
  if (!st) return;
  // Comes before the reply is read, so held objects are handled ahead of newer ones, and before
  // the operation check, so they are let go even on a body that lists no event operation.
  if (device->registered && st->held.count) mtp_canon_release_held(device);
  // A body that does not list it would only refuse it.
  if (!canon_detail::lists_operation(device, OP_GET_EVENT)) return;
  // The reply has a buffer of its own in the state, apart from the device's command buffer,
  // because handlers send commands while its records are still being walked.
  if (!mtp_device_read(device, &st->events, OP_GET_EVENT, nullptr, 0)) return;
  mtp_canon_handle_events(device, &st->events);
}

void mtp_canon_handle_events(mtpdevice_t* device, const mtpbuffer_t* reply) {
  mtpcanon_t* st = mtp_canon_state(device);
  if (!st) return;
  uint64_t position = 0;
  uint32_t type;
  mtpbuffer_t payload;
  while (canon_detail::next_record(reply, &position, "event", &type, &payload)) {
    // The terminating record ends the reply: what follows it is not events.
    if (type == 0) break;
    switch (type) {
      case EVENT_OBJECT_ADDED_EX:
        mtp_canon_object_added(device, &payload);
        // Runs even when the handler rejected or cancelled the object, so a capture does not stay
        // pending because its file was not taken.
        canon_detail::capture_finished(device);
        break;
      case EVENT_REQUEST_TRANSFER:
        mtp_canon_transfer_request(device, &payload);
        canon_detail::capture_finished(device);
        break;
      case EVENT_PROP_VALUE_CHANGED:
        on_value(device, st, &payload, type);
        break;
      case EVENT_AVAIL_LIST_CHANGED:
        on_list(device, &payload, type);
        break;
      case EVENT_CAMERA_STATUS:
        on_status(device, st, &payload, type);
        break;
      default:
        on_other(device, &payload, type);
        break;
    }
  }
}

}  // namespace vekt
