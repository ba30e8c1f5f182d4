/*
 * Adapts the generic MTP device to Canon cameras by replacing its callbacks and slots once the
 * generic setup has filled them. For Canon's own properties a read request returns no value: the
 * answer comes as a record in a later event reply, which is cut into records and routed by type to
 * handlers that update the property records, the device fields and the change flags. The handlers
 * share a state block hung on the device, created by open and released by close; without it event
 * parsing does nothing. Setup has to run before open, since it installs the open routine and
 * decides from the camera's lists which features exist.
 */
#include "vekt/mtp/canon/mtpcanon.h"

#include <cstring>
#include <new>
#include <utility>

#include "vekt/camera/cameratext.h"
#include "vekt/core/heap.h"
#include "vekt/core/log.h"
#include "vekt/mtp/mtpgeneric.h"
#include "vekt/mtp/mtpmanager.h"
#include "vekt/mtp/mtpmodel.h"
#include "vekt/mtp/mtpvendor.h"
#include "vekt/mtp/ptpvocabulary.h"

namespace vekt {

using namespace canon_detail;

namespace {


constexpr uint32_t k_mirror_item = 0x60F;
// An unknown record carries at most as many parameters as a PTP event.
constexpr uint32_t k_event_max_params = 3;
// The camera's serial is shown and stored: a bounded run of printable bytes.
constexpr uint64_t k_serial_max = 64;

// Takes the codes from PROP_IMAGE_FORMAT to PROP_IMAGE_FORMAT_EXT_HD as one run, both ends
// included; whatever lies between them is handled as a packed 64-bit value.
bool is_image_format(uint32_t code) { return code >= PROP_IMAGE_FORMAT && code <= PROP_IMAGE_FORMAT_EXT_HD; }

// The value records are read without a type of their own, so the code alone decides it. A code not
// singled out here is read as a 32-bit number.
uint32_t canon_datatype(uint32_t code) {
  if (is_image_format(code)) return MTP_TYPE_UINT64;
  if (code == PROP_SERIAL_NUMBER) return MTP_TYPE_STR;
  return MTP_TYPE_UINT32;
}

// The list holds 16-bit codes and the comparison is made in 32 bits, so a code above 0xFFFF is
// never found.
bool codes_contain(const vector_t<uint16_t>* codes, uint32_t code) {
  for (uint64_t i = 0; i < codes->count; ++i)
    if (codes->data[i] == code) return true;
  return false;
}

// Folds only the ASCII letters. The length is compared first, so the loop stays inside `text`,
// which need not end in a NUL.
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

// The state was built in place on a heap block by mtp_canon_open, so its destructor is called by
// hand before the block goes back. Clearing vendor_state makes a second call return at once and
// stops the event handling from using the freed block.
void free_state(mtpdevice_t* device) {
  mtpcanon_t* st = mtp_canon_state(device);
  if (!st) return;
  mtpbuffer_free(&st->events);
  vector_free(&st->held);
  vector_free(&st->open_transfers);
  st->~mtpcanon_t();
  heap_free(st, VEKT_HEAP_TAG);
  device->vendor_state = nullptr;
}

// Looks for the exact model first, then falls back by range. 0x10003 has no entry but lies within
// 0x10001 to 0x10012, so it gets 5184 x 3456; 0x10013 is outside and gets 0 x 0.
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

// Whatever update and set routines a slot is given, its text comes from Canon's routine.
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
  // On a first connect the setup comes before any state exists, so its call ends here and the one
  // at the end of open does the work. When setup runs again on an open device, the state is there
  // and this call counts. Both numbers must be known to drop the fallback, because setting the
  // custom function needs group and function together.
  mtpcanon_t* st = mtp_canon_state(device);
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
  // The two arrays start after the first four bytes, events before properties, in the order of
  // `lists`.
  uint64_t position = 4;
  vector_t<uint32_t> codes;
  vector_init_u32(&codes, 32, false);
  vector_t<uint16_t>* lists[] = {&device->device_info.supported_events, &device->device_info.supported_properties};
  for (vector_t<uint16_t>* list : lists) {
    // An array that cannot be read ends the merge: the next one has no known start.
    if (!mtpbuffer_read_u32_array(buffer, &position, &codes)) break;
    // Codes arrive as 32 bits and are kept as 16, so 0x0000D101 becomes 0xD101. Codes already
    // listed are added again, which does not change what codes_contain answers.
    for (uint64_t i = 0; i < codes.count; ++i) vector_push_u16(list, (uint16_t)(codes.data[i] & 0xFFFFu));
  }
  vector_free(&codes);
}

// --- Property descriptions and values from the event stream.

bool list_has(const mtpvalue_t* list, uint32_t value) {
  // Searches integer lists only; a list of strings always gives false.
  uint64_t n = mtpvalue_count(list);
  if (!mtp_datatype_is_integer_array(list->type)) return false;
  for (uint64_t i = 0; i < n; ++i)
    if (mtpvalue_item_u32(list, i) == value) return true;
  return false;
}

// Shrinks the list to the current value. A string list gets an entry only when the current value
// is a string too; otherwise it ends up empty.
void put_current_alone(mtppropinfo_t* r) {
  mtpvalue_t* list = &r->form.values;
  mtpvalue_reset(list);
  if (mtp_datatype_is_integer_array(list->type))
    mtpvalue_push_integer(list, r->current_value.integer);
  else if (list->type == MTP_TYPE_ASTR && r->current_value.type == MTP_TYPE_STR)
    stringlist_append(&list->strings, r->current_value.text);
}

// Brings list and current value into agreement after either has changed, and decides whether the
// property can be set. It is settable when the list has more than one entry and contains the
// value, or the value is stale. With the list {1, 2} and a fresh value of 5, the list becomes {5}
// and getset 0. The dropped choices return only with another list record.
void normalise(mtppropinfo_t* r) {
  if (r->form.formflag != MTP_FORM_ENUMERATION) return;
  mtpvalue_t* list = &r->form.values;
  // The additions come before the count and membership tests, which therefore see the longer list:
  // {0, 1} becomes {0, 1, 3} for the focus mode.
  if (r->code == PROP_FOCUS_MODE && !list_has(list, 3)) mtpvalue_push_integer(list, 3);
  if (r->code == PROP_CAPTURE_DESTINATION && !list_has(list, 4)) mtpvalue_push_integer(list, 4);
  if (r->code == PROP_MIRROR_LOCKUP_STATE) {
    // This list is made from the value, not from what the camera sent. A value of 2 leaves {2}, a
    // single entry, so the property turns read-only below; 0 or 1 gives {0, 1} and stays settable.
    mtpvalue_reset(list);
    if (mtpvalue_get_u32(&r->current_value) == 2) {
      mtpvalue_push_integer(list, 2);
      changecounter_touch(&r->desc_changes);
    } else {
      mtpvalue_push_integer(list, 0);
      mtpvalue_push_integer(list, 1);
    }
  }
  bool listed = mtpvalue_count(list) > 1 && (mtp_datatype_is_integer_array(list->type) || list->type == MTP_TYPE_ASTR);
  if (listed && (r->value_stale || mtpvalue_find(list, &r->current_value) >= 0)) {
    // A list that comes before the first value is kept whole: the value
    // it would be checked against is not known yet.
    r->getset = 1;
  } else {
    changecounter_touch(&r->desc_changes);
    put_current_alone(r);
    r->getset = 0;
  }
}

// Describes a Canon property from a value list (or, with none, from
// nothing but its code, when a value comes before its list).
void describe(mtppropinfo_t* r, uint32_t code, const mtpbuffer_t* list, uint64_t* position) {
  // Type and form follow from the property's code, since the list record is not read for either.
  uint32_t type = canon_datatype(r->code);
  uint32_t form = r->code == PROP_SERIAL_NUMBER ? MTP_FORM_NONE : MTP_FORM_ENUMERATION;
  if (r->code != code) {
    log_text(LOG_LEVEL_ERROR, LOG_CAT_CAMERA, "MTP propertyinfo code mismatch");
    return;
  }
  // Rebuilt only when the record had no description or another type. Otherwise the current value
  // survives a new list, and normalise can check the one against the other.
  if (!r->valid || r->datatype != type) {
    mtpvalue_free(&r->default_value);
    mtpvalue_free(&r->current_value);
    mtpvalue_init(&r->default_value, type);
    mtpvalue_init(&r->current_value, type);
    mtpform_free(&r->form);
    mtpform_init(&r->form, form, type);
  }
  r->valid = 1;
  r->desc_stale = 0;
  r->datatype = (uint16_t)type;
  r->formflag = (uint8_t)form;
  r->form.formflag = form;
  // Starts as read-only; normalise raises it for a usable enumeration. The serial number has no
  // enumeration form, so normalise returns early and it stays 0.
  r->getset = 0;
  changecounter_touch(&r->value_changes);
  changecounter_touch(&r->desc_changes);
  if (list) {
    uint32_t count = 0;
    if (mtpbuffer_read_u32(list, position, &count)) {
      // Image formats are decoded one at a time, because each is a small structure whose length
      // varies. A format that cannot be read ends the loop, and those before it are kept.
      if (is_image_format(r->code)) {
        mtpvalue_reset(&r->form.values);
        for (uint32_t i = 0; i < count; ++i) {
          uint64_t packed;
          if (!mtp_canon_read_image_format(list, position, &packed)) break;
          mtpvalue_push_integer(&r->form.values, packed);
        }
      } else {
        mtpvalue_read_items(&r->form.values, list, position, count);
      }
    }
  }
  normalise(r);
}

// The custom-function block: finds the item of the mirror-lockup function.
bool scan_custom_functions(mtpcanon_t* st, const mtpbuffer_t* b, uint64_t* p) {
  // Walks groups of items, where each item is a number, a count and that many 32-bit values. The
  // walk does not stop at a match, so the last matching item counts. A truncated block gives
  // false, but numbers found before the cut remain in the state.
  uint32_t skip, groups;
  if (!mtpbuffer_read_u32(b, p, &skip) || !mtpbuffer_read_u32(b, p, &groups)) return false;
  for (uint32_t g = 0; g < groups; ++g) {
    uint32_t group, items;
    if (!mtpbuffer_read_u32(b, p, &group) || !mtpbuffer_read_u32(b, p, &skip) || !mtpbuffer_read_u32(b, p, &items))
      return false;
    for (uint32_t i = 0; i < items; ++i) {
      uint32_t item, values;
      if (!mtpbuffer_read_u32(b, p, &item) || !mtpbuffer_read_u32(b, p, &values)) return false;
      // The bytes left are divided instead of the count multiplied, so a huge count cannot wrap
      // around. With 10 bytes left, 2 values pass and 3 are refused.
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
  // The result lies behind a table of varying length, so it is reached by stepping: 20 bytes of
  // fixed fields, then 8 for each point. With 9 points it is at byte 20 + 72 = 92 of the block.
  // The leading size is read but not used.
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

// A NUL-terminated byte string, bounded by the payload and the serial cap;
// only printable bytes are kept.
void read_serial(const mtpbuffer_t* b, uint64_t p, string_t* out) {
  // Cleared first, so a serial without printable bytes gives empty text. The position is a copy,
  // and the caller's does not move.
  string_clear(out);
  char kept[k_serial_max];
  uint64_t n = 0;
  for (; p < b->length && b->data[p] != 0; ++p) {
    uint8_t c = b->data[p];
    // Past the cap the bytes are dropped, and an unprintable byte is left out without a
    // substitute, so the kept ones close up.
    if (c >= 0x20 && c <= 0x7E && n < k_serial_max) kept[n++] = (char)c;
  }
  if (n) string_append(out, strview_t{kept, n});
}

// The value of a property record, read from a value record's payload.
bool read_value(mtpdevice_t* device, mtpcanon_t* st, mtppropinfo_t* r, const mtpbuffer_t* b, uint64_t* p) {
  // Everything is read into a temporary of the record's type. A failed read therefore leaves the
  // current value, its stale mark and the change counter as they were.
  mtpvalue_t value;
  mtpvalue_init(&value, r->datatype);
  bool ok;
  if (is_image_format(r->code)) {
    uint64_t packed = 0;
    ok = value.type == MTP_TYPE_UINT64 && mtp_canon_read_image_format(b, p, &packed);
    value.integer = packed;
  } else if (r->code == PROP_CUSTOM_FUNC_EX) {
    // The block itself is not stored: its yield is the group and function in the state. The copy
    // makes the swap below put back the same value, while the record still counts as fresh and
    // changed.
    ok = scan_custom_functions(st, b, p);
    mtpvalue_copy(&value, &r->current_value);
  } else if (r->code == PROP_SERIAL_NUMBER) {
    ok = value.type == MTP_TYPE_STR;
    if (ok) read_serial(b, *p, &value.text);
  } else if (r->code == PROP_FOCUS_INFO_EX) {
    uint32_t result = 0;
    ok = mtp_datatype_is_integer(value.type) && read_focus_result(b, p, &result);
    value.integer = result;
  } else {
    ok = mtpvalue_read(&value, b, p);
  }
  if (ok) {
    // After the swap the temporary holds the old value, which the free below releases.
    std::swap(value, r->current_value);
    r->value_stale = 0;
    changecounter_touch(&r->value_changes);
  }
  mtpvalue_free(&value);
  return ok;
}

// Carries a property's value on into the device fields and the state. `text` is the same value as
// readable text, used here for the shutter speed alone.
void value_side_effects(mtpdevice_t* device, mtpcanon_t* st, mtppropinfo_t* r, strview_t text) {
  uint32_t v = mtpvalue_get_u32(&r->current_value);
  switch (r->code) {
    case PROP_SHUTTER_SPEED:
      // Bulb is recognised by the name of the value, not by its number, so it depends on the name
      // that the device's value_text callback gives.
      device->bulb_allowed = equal_nocase(text, "Bulb") ? 1 : 0;
      device->changes |= MTP_CHANGE_BULB;
      break;
    case PROP_AVAILABLE_SHOTS:
      st->available_shots = (int32_t)v;
      break;
    case PROP_CAPTURE_DESTINATION:
      // Only the first destination reported is stored, -1 meaning none yet; later reports, such as
      // those after open has chosen the computer, do not replace it.
      if (st->initial_destination == -1) st->initial_destination = (int32_t)v;
      break;
    case PROP_SERIAL_NUMBER:
      // An empty serial does not overwrite the one already in the device info.
      if (r->current_value.type == MTP_TYPE_STR && r->current_value.text.length) {
        string_assign(&device->device_info.serial_number, r->current_value.text);
        string_strip_leading_zeros(&device->device_info.serial_number);
      }
      break;
    case PROP_EVF_MODE:
      // Only ever raises the support flag here; other modes leave it as it was.
      if (v == 2) {
        device->video_supported = 1;
        device->changes |= MTP_CHANGE_VIDEO;
      }
      break;
    case PROP_EVF_RECORD_STATUS:
      if (canon_detail::movie_report_stale(st, v)) break;
      // 4 means recording and 0 means no video support; any other status is supported but idle.
      device->video_recording = v == 4;
      device->video_supported = v != 0;
      device->changes |= MTP_CHANGE_VIDEO;
      break;
    case PROP_MIRROR_LOCKUP_STATE:
      // 0 is unlocked, 1 locked, 2 locked and ready, so ready implies locked.
      device->mirror_locked = v > 0;
      device->mirror_ready = v == 2;
      device->changes |= MTP_CHANGE_MIRROR_LOCKUP;
      device->mirror_lockup_supported = st->mirror_function != -1;
      break;
    case PROP_CUSTOM_FUNC_EX:
      device->mirror_lockup_supported = st->mirror_function != -1;
      device->changes |= MTP_CHANGE_MIRROR_LOCKUP;
      break;
    case PROP_FOCUS_INFO_EX:
      // Focus reports count only while an autofocus is waiting. The first one cancels the
      // operation, clears the wait and stores success for any nonzero result; reports after it are
      // ignored.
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
        uint32_t n = r->current_value.type == MTP_TYPE_UINT64 ? mtp_canon_image_format_count(r->current_value.integer) : 1;
        // Two files at most; a value of no entries still makes one.
        device->files_per_shot = n < 1 ? 1 : (int32_t)n;
      }
      break;
  }
}

// The payload is the property code followed by the value. A code that has no property record is
// dropped without a log line.
void on_value(mtpdevice_t* device, mtpcanon_t* st, const mtpbuffer_t* payload, uint32_t type) {
  const char* event = mtp_event_name(device->extension, type);
  uint64_t p = 0;
  uint32_t code;
  if (!mtpbuffer_read_u32(payload, &p, &code)) {
    log_print(LOG_LEVEL_ERROR, LOG_CAT_CAMERA, "Canon event invalid: %s", event);
    return;
  }
  mtppropinfo_t* r = mtp_device_find_property(device, code);
  if (!r) return;
  // A value may come before its list. Describing the property from its code alone gives it the
  // datatype that read_value needs.
  if (!r->valid) describe(r, code, nullptr, nullptr);
  // A new value can fall outside the present list or back into it, so list and settable state are
  // worked out again.
  if (read_value(device, st, r, payload, &p)) normalise(r);
  const char* name = mtp_property_name(device->extension, code);
  if (!r->valid) {
    log_print(LOG_LEVEL_INFO, LOG_CAT_CAMERA, "Canon event: %s - %s", event, name);
    return;
  }
  device->changes |= MTP_CHANGE_PROPERTIES;
  string_t text;
  string_init(&text);
  // The text is made before the side effects because the shutter speed case compares it with
  // "Bulb"; the log line uses it as well.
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
  // Flags are only logged, but reading them moves the position to the count that describe reads
  // next. If the payload ends here they stay 0 and describe finds no entries.
  mtpbuffer_read_u32(payload, &p, &flags);
  log_print(LOG_LEVEL_VERBOSE, LOG_CAT_CAMERA, "Canon event: %s - %s (flags: %x)", event,
            mtp_property_name(device->extension, code), flags);
  mtppropinfo_t* r = mtp_device_find_property(device, code);
  if (!r) return;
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
  st->camera_status = (int32_t)status;
}

void on_other(mtpdevice_t* device, const mtpbuffer_t* payload, uint32_t type) {
  // Turns the payload into at most three 32-bit parameters: 8 bytes give two, and anything after
  // the first 12 bytes is ignored.
  uint32_t params[k_event_max_params];
  uint32_t n = 0;
  uint64_t p = 0;
  while (n < k_event_max_params && mtpbuffer_read_u32(payload, &p, &params[n])) ++n;
  mtp_device_handle_event(device, type, params, n);
}

}  // namespace

namespace canon_detail {

bool lists_operation(const mtpdevice_t* device, uint32_t code) {
  return codes_contain(&device->device_info.supported_operations, code);
}

bool lists_property(const mtpdevice_t* device, uint32_t code) {
  return codes_contain(&device->device_info.supported_properties, code);
}

// False covers two cases: the camera does not list the operation, or the command failed.
bool send_if_listed(mtpdevice_t* device, uint32_t code, const uint32_t* params, uint32_t count) {
  return lists_operation(device, code) && mtp_device_send_command(device, code, params, count);
}

void pchdd_capacity(mtpdevice_t* device) {
  const uint32_t params[] = {0x4FFFFFFF, 0x1000, 1};
  send_if_listed(device, OP_PCHDD_CAPACITY, params, 3);
}

// Ends a waiting autofocus as failed, whereas a focus report ends it with the camera's own result.
// Without one waiting it sends nothing.
void end_autofocus(mtpdevice_t* device) {
  if (!device->autofocus_pending) return;
  mtp_device_send_command(device, OP_AF_CANCEL, nullptr, 0);
  device->changes |= MTP_CHANGE_AUTOFOCUS;
  device->autofocus_pending = 0;
  device->autofocus_result = 0;
}

// Right after a movie start or stop, the camera may still report the former state. movie_awaited
// is 1 while recording is expected, 0 while its end is, and negative when nothing is. Awaiting 1,
// a status of 0 is stale and 4 ends the wait; once the timer has expired, whatever is reported is
// accepted and the wait ends too.
bool movie_report_stale(mtpcanon_t* st, uint32_t status) {
  if (!st || st->movie_awaited < 0) return false;
  bool recording = status == 4;
  if (recording == (st->movie_awaited == 1) || timeout_expired(&st->movie_report_timer)) {
    st->movie_awaited = -1;
    return false;
  }
  return true;
}

// Runs for each new file. The first one settles a pending capture as successful; a further file of
// the same shot finds nothing pending and reports no second change.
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

// Gives a window into the buffer's bytes without copying, so it is usable only as long as they
// are; `owned` is 0 because the bytes belong to the buffer. Start and length are cut to fit: of 20
// bytes, start 16 and length 10 give 4 bytes, and start 30 gives none.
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
  // A record needs its 8-byte header, so a shorter rest ends the walk without an error.
  if (mtpbuffer_remaining(data, *position) < 8) return false;
  uint64_t start = *position;
  uint64_t left = data->length - start;
  uint32_t size = 0;
  mtpbuffer_read_u32(data, position, &size);
  mtpbuffer_read_u32(data, position, type);
  // The size counts the header too. A record of size 20 at position 8 has its 12-byte payload at
  // 16, and the next one starts at 28.
  uint64_t length = size;
  if (size < 8) {
    log_print(LOG_LEVEL_ERROR, LOG_CAT_CAMERA, "Canon %s size mismatch: %u (expected >= 8)", what, size);
    // Treated as a bare header with no payload. The position still moves on by 8, so a size of 0
    // cannot hold the caller's loop in place.
    length = 8;
  } else if (size > left) {
    log_print(LOG_LEVEL_ERROR, LOG_CAT_CAMERA, "Canon %s size mismatch: %u (expected <= %u)", what, size,
              (unsigned)left);
    // A size beyond the data takes all that is left as payload, which makes this the last record.
    length = left;
  }
  *payload = sub_view(data, start + 8, length - 8);
  *position = start + length;
  return true;
}

}  // namespace canon_detail

mtpcanon_t* mtp_canon_state(mtpdevice_t* device) { return static_cast<mtpcanon_t*>(device->vendor_state); }

void mtp_canon_install() { mtp_vendor_install(MTP_VENDOR_CANON, mtp_canon_setup); }

void mtp_canon_setup(mtpdevice_t* device) {
  using canon_detail::lists_operation;
  using canon_detail::lists_property;
  // The standard routines and slots first; Canon's take over below.
  mtp_generic_setup(device);
  // From here the order matters: Canon's routines overwrite what the generic setup installed, and
  // whatever the camera does not list keeps the generic routine.
  device->extension = PTP_EXTENSION_CANON;
  device->open = mtp_canon_open;
  device->close = mtp_canon_close;
  device->get_property_desc = mtp_canon_get_property_desc;
  device->get_property_value = mtp_canon_get_property_value;
  device->set_property_value = mtp_canon_set_property_value;
  device->download_finished = mtp_canon_download_finished;
  device->value_text = mtp_canon_value_text;
  device->filter_failure = mtp_canon_filter_failure;
  // Has to come before the property tests below, because it adds the camera's Canon properties to
  // the list they search. The list of operations is not extended.
  merge_device_info_ex(device);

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
  // Without Canon_BatterySelect the generic poll (with BatteryLevel) stays.
  if (lists_property(device, PROP_BATTERY_SELECT)) device->poll_battery = mtp_canon_poll_battery;
  if (lists_property(device, PROP_EVF_OUTPUT)) {
    device->enable_liveview = mtp_canon_enable_liveview;
    device->poll_liveview = mtp_canon_poll_liveview;
    device->fetch_liveview = mtp_canon_fetch_liveview;
  }
  if (lists_operation(device, OP_ZOOM)) device->liveview_zoom = mtp_canon_liveview_zoom;
  if (lists_operation(device, OP_ZOOM_POSITION)) device->liveview_position = mtp_canon_liveview_position;
  if (lists_operation(device, OP_DRIVE_LENS)) device->liveview_focus = mtp_canon_liveview_focus;
  if (lists_property(device, PROP_DOF_PREVIEW)) device->enable_dof = mtp_canon_enable_dof;
  if (lists_property(device, PROP_EVF_RECORD_STATUS)) {
    device->enable_video = mtp_canon_enable_video;
    device->poll_video = mtp_canon_poll_video;
  }

  struct binding_t {
    int32_t slot;
    uint32_t code;
  };
  static const binding_t k_bindings[] = {
      {MTP_SLOT_APERTURE, PROP_APERTURE},          {MTP_SLOT_SHUTTER_SPEED, PROP_SHUTTER_SPEED},
      {MTP_SLOT_ISO, PROP_ISO},                    {MTP_SLOT_EXPOSURE, PROP_EXPOSURE},
      {MTP_SLOT_QUALITY, PROP_IMAGE_FORMAT},       {MTP_SLOT_PROGRAM_MODE, PROP_PROGRAM_MODE},
      {MTP_SLOT_METERING_MODE, PROP_METERING_MODE}, {MTP_SLOT_FOCUS_MODE, PROP_FOCUS_MODE},
      {MTP_SLOT_DRIVE_MODE, PROP_DRIVE_MODE},      {MTP_SLOT_WHITE_BALANCE, PROP_WHITE_BALANCE},
      {MTP_SLOT_MIRROR_LOCKUP, PROP_MIRROR_LOCKUP_STATE},
  };
  // A slot whose property the camera does not list is left as the generic setup made it.
  for (const binding_t& b : k_bindings)
    if (lists_property(device, b.code)) bind_slot(device, b.slot, b.code, mtpslot_update, mtpslot_set);
  if (lists_property(device, PROP_CAPTURE_DESTINATION))
    bind_slot(device, MTP_SLOT_STORAGE, PROP_CAPTURE_DESTINATION, mtp_canon_storage_update, mtp_canon_storage_set);
  // Comes last, since it may take over the mirror slot that the table has just bound to
  // PROP_MIRROR_LOCKUP_STATE.
  bind_mirror_fallback(device);
}

bool mtp_canon_open(mtpdevice_t* device) {
  using canon_detail::lists_operation;
  using canon_detail::lists_property;
  // Releases the state of an earlier open that was not closed, which would otherwise leak when
  // vendor_state is replaced.
  free_state(device);
  void* block = heap_alloc(sizeof(mtpcanon_t), alignof(mtpcanon_t), VEKT_HEAP_TAG);
  if (!block) {
    log_print(LOG_LEVEL_ERROR, LOG_CAT_CAMERA, "FATAL ERROR failed to allocate %d bytes", (int)sizeof(mtpcanon_t));
    return false;
  }
  mtpcanon_t* st = new (block) mtpcanon_t();
  detail::vector_init(&st->held, 4, false);
  vector_init_u32(&st->open_transfers, 4, false);
  image_size_of(device->model_id, &st->image_width, &st->image_height);
  // Attached before the polls below, as the event parser returns at once on a device without
  // state.
  device->vendor_state = st;

  if (device->poll_battery) device->poll_battery(device);
  // Commands refused from here on do not fail the open; only the allocation above does.
  const uint32_t on = 1;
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
  // Applies only while the storage slot is still bound to this property; bound to something else,
  // it is left alone.
  if (lists_property(device, PROP_CAPTURE_DESTINATION) && storage->code == PROP_CAPTURE_DESTINATION) {
    // After every connect a Canon camera saves to the computer.
    mtp_canon_storage_update(device, storage);
    mtp_canon_storage_set(device, storage, 1);
  }
  // Done after the polls, which may have found the custom function. If they did, the binding made
  // by the setup stays.
  bind_mirror_fallback(device);
  return true;
}

// Winds down in the order the state demands: the cancels are taken from its lists, so it is freed
// last. A device that was never opened, or is already closed, has no state and is left untouched.
void mtp_canon_close(mtpdevice_t* device) {
  mtpcanon_t* st = mtp_canon_state(device);
  if (!st) return;
  canon_detail::end_autofocus(device);
  // Transfers announced but never queued go back to the camera.
  for (uint64_t i = 0; i < st->held.count; ++i)
    if (st->held.data[i].transfer) canon_detail::send_if_listed(device, OP_CANCEL_TRANSFER, &st->held.data[i].handle, 1);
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

void mtp_canon_parse_events(mtpdevice_t* device) {
  mtpcanon_t* st = mtp_canon_state(device);
  if (!st) return;
  // Files held back earlier are released before new events are read, and only once the device is
  // registered.
  if (device->registered && st->held.count) mtp_canon_release_held(device);
  // A body that does not list it would only refuse it.
  if (!canon_detail::lists_operation(device, OP_GET_EVENT)) return;
  // The reply has a buffer of its own, not the shared command buffer, because handlers may send
  // commands while the records are still views into it.
  if (!mtp_device_read(device, &st->events, OP_GET_EVENT, nullptr, 0)) return;
  mtp_canon_handle_events(device, &st->events);
}

// Cuts a reply into records and hands each to its handler in the order received. The payloads are
// views into `reply`, which must stay unchanged until the loop ends.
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
      // A new object and a transfer request each end a pending capture, after the file itself has
      // been handled.
      case EVENT_OBJECT_ADDED_EX:
        mtp_canon_object_added(device, &payload);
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

// An owner of 0 sends the property down the generic path. For the others no request is made, and
// the stale mark is dropped because asking could not refresh the description.
bool mtp_canon_get_property_desc(mtpdevice_t* device, mtppropinfo_t* property) {
  if (mtp_property_owner(device->extension, property->code) == 0)
    return mtp_generic_get_property_desc(device, property);
  // Canon descriptions come only from value-list records.
  property->desc_stale = 0;
  return true;
}

// For a Canon property, true says only that the request was sent; current_value is still the
// former one until a later event reply brings the record.
bool mtp_canon_get_property_value(mtpdevice_t* device, mtppropinfo_t* property) {
  if (mtp_property_owner(device->extension, property->code) == 0)
    return mtp_generic_get_property_value(device, property);
  if (!property->valid) return false;
  // The value itself comes later, in a value record.
  return mtp_device_send_command(device, OP_REQUEST_PROP_VALUE, &property->code, 1);
}

// Builds one record of size, code and value, the size counting all three: a 32-bit value makes 8 +
// 4 = 12. The property's current_value is not changed here; that happens when the camera reports
// the new value.
bool mtp_canon_set_property_value(mtpdevice_t* device, mtppropinfo_t* property, const mtpvalue_t* value) {
  uint32_t code = property->code;
  if (mtp_property_owner(device->extension, code) == 0) return mtp_generic_set_property_value(device, property, value);
  mtpcanon_t* st = mtp_canon_state(device);
  mtpbuffer_t* buffer = mtp_device_command_buffer(device);
  if (!buffer) return false;
  // The command buffer is shared, so the former content is dropped before writing from position 0.
  buffer->length = 0;
  uint64_t p = 0;
  bool ok;
  if (is_image_format(code)) {
    uint64_t packed = value->type == MTP_TYPE_UINT64 ? value->integer : 0;
    uint32_t n = mtp_canon_image_format_count(packed);
    if (n > 2) n = 2;
    // After the 8-byte header come a 4-byte count and 16 bytes per format, so one format makes 28
    // bytes and two make 44.
    ok = value->type == MTP_TYPE_UINT64 && mtpbuffer_write_u32(buffer, &p, 8 + (n * 16 + 4)) &&
         mtpbuffer_write_u32(buffer, &p, code) && mtp_canon_write_image_format(buffer, &p, packed);
  } else if (code == PROP_MIRROR_LOCKUP_STATE) {
    // The state is set through the custom function, so it fails unless the camera has shown both
    // group and function.
    ok = st && st->mirror_function != -1 && st->mirror_group != -1;
    // Ten words, laid out as scan_custom_functions reads them. The sizes nest: 40 bytes in all, 32
    // after the code, and 20 from the inner size to the value. The null checks are needed because
    // the array is filled before `ok` is tested.
    const uint32_t words[] = {40, PROP_CUSTOM_FUNC_EX, 32, 1, (uint32_t)(st ? st->mirror_group : 0), 20, 1,
                              (uint32_t)(st ? st->mirror_function : 0), 1, mtpvalue_get_u32(value)};
    for (uint32_t w : words) ok = ok && mtpbuffer_write_u32(buffer, &p, w);
  } else {
    ok = mtpbuffer_write_u32(buffer, &p, (uint32_t)(8 + mtpvalue_size(value))) && mtpbuffer_write_u32(buffer, &p, code) &&
         mtpvalue_write(value, buffer, &p);
  }
  if (!ok) {
    log_text(LOG_LEVEL_ERROR, LOG_CAT_CAMERA, "Failed to fill MTP transfer buffer");
    return false;
  }
  return mtp_device_write(device, buffer, OP_SET_PROP_VALUE_EX, nullptr, 0);
}

// Packs up to two formats into 64 bits: the count in byte 0, the kinds in bytes 1 and 2, the sizes
// in 3 and 4, the qualities in 5 and 6. One format of kind 1, size 0 and quality 3 gives
// 0x30000000101.
bool mtp_canon_read_image_format(const mtpbuffer_t* buffer, uint64_t* position, uint64_t* packed) {
  // Works on a copy of the position, so a failed read leaves the caller's where it was.
  uint64_t p = *position;
  uint32_t count;
  if (!mtpbuffer_read_u32(buffer, &p, &count)) return false;
  uint8_t kind[2] = {0, 0}, size[2] = {0, 0}, quality[2] = {0, 0};
  uint32_t kept = 0;
  for (uint32_t i = 0; i < count; ++i) {
    uint64_t start = p;
    uint32_t entry;
    if (!mtpbuffer_read_u32(buffer, &p, &entry)) return false;
    // Every entry is skipped by its own size, so one the reader does not
    // keep cannot shift the values after it.
    if (entry < 4 || entry > mtpbuffer_remaining(buffer, start)) return false;
    // Only the first two formats are kept, and they need all 16 bytes: their own size and three
    // words. Later ones need just a valid size to be stepped over.
    if (i < 2) {
      uint32_t k, s, q;
      if (entry < 16 || !mtpbuffer_read_u32(buffer, &p, &k) || !mtpbuffer_read_u32(buffer, &p, &s) ||
          !mtpbuffer_read_u32(buffer, &p, &q))
        return false;
      kind[i] = (uint8_t)k;
      size[i] = (uint8_t)s;
      quality[i] = (uint8_t)q;
      ++kept;
    }
    // Continues from the stated size, not from what was read: a format of 24 bytes has its last 8
    // skipped.
    p = start + entry;
  }
  *packed = (uint64_t)kept | (uint64_t)kind[0] << 8 | (uint64_t)kind[1] << 16 | (uint64_t)size[0] << 24 |
            (uint64_t)size[1] << 32 | (uint64_t)quality[0] << 40 | (uint64_t)quality[1] << 48;
  *position = p;
  return true;
}

// The reverse of the reader. The count is cut to 2, matching the room in the packed value; for the
// second format the shifts are 16, 32 and 48.
bool mtp_canon_write_image_format(mtpbuffer_t* buffer, uint64_t* position, uint64_t packed) {
  uint32_t n = mtp_canon_image_format_count(packed);
  if (n > 2) n = 2;
  bool ok = mtpbuffer_write_u32(buffer, position, n);
  for (uint32_t i = 0; i < n && ok; ++i) {
    ok = mtpbuffer_write_u32(buffer, position, 16) &&
         mtpbuffer_write_u32(buffer, position, (uint32_t)(packed >> (8 + 8 * i)) & 0xFF) &&
         mtpbuffer_write_u32(buffer, position, (uint32_t)(packed >> (24 + 8 * i)) & 0xFF) &&
         mtpbuffer_write_u32(buffer, position, (uint32_t)(packed >> (40 + 8 * i)) & 0xFF);
  }
  return ok;
}

// Writes quality before size and joins two formats with a plus: kinds 6 and 1, the second with
// quality 3 and size 1, read "RAW + JPEG Fine Medium". Size and quality are named for JPEG only,
// and a count of 0 gives empty text.
void mtp_canon_quality_text(string_t* out, const mtpvalue_t* value) {
  string_clear(out);
  if (value->type != MTP_TYPE_UINT64) {
    string_assign_cstr(out, "unknown");
    return;
  }
  uint64_t packed = value->integer;
  uint32_t n = mtp_canon_image_format_count(packed);
  if (n > 2) n = 2;
  for (uint32_t i = 0; i < n; ++i) {
    uint32_t kind = (packed >> (8 + 8 * i)) & 0xFF, size = (packed >> (24 + 8 * i)) & 0xFF,
             quality = (packed >> (40 + 8 * i)) & 0xFF;
    const char* k = kind == 1 ? "JPEG" : kind == 6 ? "RAW" : "unknown";
    const char* q = "";
    const char* s = "";
    if (kind == 1) {
      q = quality == 1 ? " Basic" : quality == 2 ? " Normal" : quality == 3 ? " Fine" : "";
      switch (size) {
        case 0: s = " Large"; break;
        case 1: s = " Medium"; break;
        case 2: s = " Small"; break;
        case 14: s = " Small1"; break;
        case 15: s = " Small2"; break;
        case 16: s = " Small3"; break;
        default: break;
      }
    }
    if (i) string_append_cstr(out, " + ");
    string_append_format(out, "%s%s%s", k, q, s);
  }
}

void mtp_canon_value_text(mtpdevice_t* device, string_t* out, const mtpvalue_t* value, uint32_t code) {
  if (code == PROP_APERTURE || code == PROP_SHUTTER_SPEED) {
    string_clear(out);
    const char* name = mtp_value_name(PTP_EXTENSION_CANON, code, mtpvalue_get_u32(value));
    // A value without a name gives empty text in place of "unknown", and empty text does not match
    // "Bulb" either.
    if (std::strcmp(name, "unknown") != 0) string_assign_cstr(out, name);
    return;
  }
  if (is_image_format(code)) {
    mtp_canon_quality_text(out, value);
    return;
  }
  mtp_generic_value_text(device, out, value, code);
}

// Refreshed on every poll: the values arrive in later events, and without
// the refresh the level would stay as it was first read.
void mtp_canon_poll_battery(mtpdevice_t* device) {
  mtppropinfo_t* level = mtp_device_get_property(device, PROP_BATTERY_LEVEL, true);
  mtppropinfo_t* select = mtp_device_get_property(device, PROP_BATTERY_SELECT, true);
  // Source 2 and level 0 stand while either property is missing; with both present, a select value
  // of 0 gives source 1 and any other gives 0.
  int32_t source = 2;
  uint8_t percent = 0;
  if (level && select) {
    percent = (uint8_t)(mtpvalue_get_u32(&level->current_value) & 0xFFu);
    source = mtpvalue_get_u32(&select->current_value) == 0 ? 1 : 0;
  }
  // Raises the change flag only on a difference, since this runs on every poll.
  if (source != device->power_source || percent != device->battery_level) {
    device->power_source = source;
    device->battery_level = percent;
    device->changes |= MTP_CHANGE_BATTERY;
  }
}

// Two pairs of operation and response are settled here with false. Both halves must match, so
// RC_GENERAL_ERROR from another operation still goes to the generic filter.
bool mtp_canon_filter_failure(mtpdevice_t* device, uint32_t operation, uint32_t response) {
  if (operation == OP_REQUEST_PROP_VALUE && response == RC_GENERAL_ERROR) return false;
  if (operation == OP_GET_VIEWFINDER_DATA && response == RC_VIEWFINDER_NOT_READY) return false;
  return mtp_generic_filter_failure(device, operation, response);
}

}  // namespace vekt
