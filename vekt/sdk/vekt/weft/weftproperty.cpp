/*
 * Keeps the property slots of a camera in step with one of two sources: the camera data surface's
 * records, or the property messages another node sends. Both paths write the range before the
 * value, advance the change counters, derive the value text again and gather change bits over the
 * slots. Listeners and the report step then run once with the gathered bits, and not at all when
 * there are none. Slots must go through weft_properties_init before either path touches them.
 */
#include "vekt/weft/weftproperty.h"

#include <utility>

#include "vekt/camera/cameradatasurface.h"
#include "vekt/weft/weft.h"
#include "vekt/weft/weftfields.h"
#include "vekt/weft/weftnames.h"
#include "vekt/weft/weftreport.h"

namespace vekt {

const strview_t weft_property_unknown{"unknown", 7};

namespace {

const strview_t kNames[WEFT_PROPERTY_COUNT] = {
    {"Aperture", 8},     {"ShutterSpeed", 12}, {"ISO", 3},          {"Exposure", 8},
    {"Quality", 7},      {"ProgramMode", 11},  {"MeteringMode", 12}, {"FocusMode", 9},
    {"DriveMode", 9},    {"WhiteBalance", 12}, {"Storage", 7},      {"MirrorLockup", 12},
};

// Indexed by slot like kNames, so both tables must keep the order of weftproperty_slot_t. The
// camera layer numbers its types differently, so a slot number cannot stand in for one.
const int32_t kCameraTypes[WEFT_PROPERTY_COUNT] = {
    CAMERA_PROPERTY_Aperture,     CAMERA_PROPERTY_ShutterSpeed, CAMERA_PROPERTY_Iso,
    CAMERA_PROPERTY_Exposure,     CAMERA_PROPERTY_Quality,      CAMERA_PROPERTY_ProgramMode,
    CAMERA_PROPERTY_MeteringMode, CAMERA_PROPERTY_FocusMode,    CAMERA_PROPERTY_DriveMode,
    CAMERA_PROPERTY_WhiteBalance, CAMERA_PROPERTY_Storage,      CAMERA_PROPERTY_MirrorLockup,
};

// Position of the first range text equal to `value` byte for byte, or -1.
int64_t range_find(const stringlist_t* range, strview_t value) {
  for (uint64_t i = 0; i < range->items.count; ++i)
    if (strview_equal(range->items.data[i], value)) return (int64_t)i;
  return -1;
}

bool index_in_range(const weftproperty_t* slot) {
  return slot->value_index >= 0 && (uint64_t)slot->value_index < slot->range.items.count;
}

// One PropertyInfoMsg; returns the change bits it gave.
uint32_t apply_property_info(weftcamera_t* camera, const msg_t* info) {
  strview_t name;
  if (!weft_field_string(info, msgfield_t::CameraPropertyType, &name)) return 0;
  int32_t slot = weft_property_parse(name);
  // WEFT_PROPERTY_NONE is 13, past the last slot, so it must be turned away before it indexes the
  // array.
  if (slot == WEFT_PROPERTY_NONE) return 0;
  weftproperty_t* p = &camera->properties[slot];
  uint32_t bits = 0;
  if (const msgdata_t* field = msg_find_field(info, msgfield_t::CameraPropertyRange, nullptr)) {
    // Read aside first: a range that cannot be read leaves the old one whole.
    stringlist_t read;
    stringlist_init(&read);
    if (msgdata_get_string_list(field, &read)) {
      // After the swap `read` owns the old texts and the free below releases them. p->value may
      // still view them until the refresh at the end, so nothing in between may use it.
      std::swap(read, p->range);
      ++p->range_changes[1];
      bits |= weft_property_range_bit(slot);
    }
    stringlist_free(&read);
  }
  strview_t value;
  // Looked up after the range, so a message carrying both is matched against its new range: with
  // "100", "200", "400", the value "200" gives index 1 and "250" gives -1.
  if (weft_field_string(info, msgfield_t::CameraPropertyValue, &value)) {
    // A value the range does not hold is unknown, never the first entry.
    p->value_index = range_find(&p->range, value);
    bits |= weft_property_value_bit(slot);
  }
  // Also catches a range that arrived without a value and is now too short: index 5 with three
  // texts becomes -1.
  if (!index_in_range(p)) {
    p->value_index = -1;
    bits |= weft_property_value_bit(slot);
  }
  bool writeable;
  if (weft_field_bool(info, msgfield_t::CameraPropertyIsWriteable, &writeable)) {
    p->is_writeable = writeable;
    bits |= weft_property_value_bit(slot);
  }
  // One step per message, even when both the value and the writeable flag set the bit.
  if (bits & weft_property_value_bit(slot)) ++p->value_changes[1];
  weft_property_refresh_value(p);
  return bits;
}

}  // namespace

strview_t weft_property_name(int32_t slot) { return weft_name_of(kNames, WEFT_PROPERTY_COUNT, slot); }

int32_t weft_property_camera_type(int32_t slot) {
  return slot >= 0 && slot < WEFT_PROPERTY_COUNT ? kCameraTypes[slot] : -1;
}

int32_t weft_property_parse(strview_t text) {
  return weft_name_parse(kNames, WEFT_PROPERTY_COUNT, text, WEFT_PROPERTY_NONE);
}

void weft_properties_init(weftproperty_t* slots) {
  for (int32_t i = 0; i < WEFT_PROPERTY_COUNT; ++i) {
    weftproperty_t* p = &slots[i];
    *p = weftproperty_t{};
    p->index = (uint32_t)i;
    p->camera_type = kCameraTypes[i];
    stringlist_init(&p->range);
  }
}

void weft_properties_free(weftproperty_t* slots) {
  for (int32_t i = 0; i < WEFT_PROPERTY_COUNT; ++i) {
    stringlist_free(&slots[i].range);
    // The value views a text of the range just freed, so it must not outlive it.
    slots[i].value = strview_empty;
  }
}

// The empty range is tested first because no index lies inside it, and it would otherwise read as
// "unknown". With three texts, index 2 gives the third and index 3 gives "unknown".
void weft_property_refresh_value(weftproperty_t* slot) {
  if (slot->range.items.count == 0)
    slot->value = strview_empty;
  else if (!index_in_range(slot))
    slot->value = weft_property_unknown;
  else
    slot->value = slot->range.items.data[slot->value_index];
}

void weft_camera_update_properties(weftcamera_t* camera, const camera_t* entry) {
  CameraDataSurface* surface = weft_camera_surface();
  if (!surface || !camera || !entry) return;
  // The surface's records last only until its next event: read them now,
  // keep copies.
  const CameraSettings* settings = surface->settingsAt(entry->index);
  uint32_t bits = 0;
  for (int32_t slot = 0; slot < WEFT_PROPERTY_COUNT; ++slot) {
    weftproperty_t* p = &camera->properties[slot];
    // Without settings for the entry, the surface's empty records take their place and pass
    // through the same comparisons. Records are indexed by camera type, not by slot.
    const camerasetting_t* record = settings ? &settings->settings[p->camera_type] : &surface->emptySetting;
    const vector_t<stringid_t>* names =
        settings ? &settings->properties[p->camera_type].valueNames : &surface->emptyProperty.valueNames;
    uint32_t changed = 0;
    if (record->rangeChangeCount != p->device_range_serial) {
      stringlist_clear(&p->range);
      for (uint64_t i = 0; i < names->count; ++i) stringlist_append(&p->range, names->data[i]);
      p->device_range_serial = record->rangeChangeCount;
      ++p->range_changes[1];
      changed |= weft_property_range_bit(slot);
    }
    // The index is kept as the record gives it, even outside the range. Forcing it to -1 here
    // would make this comparison differ on the next call and report the same state again.
    if (record->valueChangeCount != p->device_value_serial || record->valueIndex != p->value_index ||
        record->isWriteable != p->is_writeable) {
      p->device_value_serial = record->valueChangeCount;
      p->value_index = record->valueIndex;
      p->is_writeable = record->isWriteable;
      ++p->value_changes[1];
      changed |= weft_property_value_bit(slot);
    }
    if (changed) weft_property_refresh_value(p);
    bits |= changed;
  }
  if (!bits) return;
  weft_notify_property_updated(camera, bits);
  weft_report_properties(camera, bits);
}

bool weft_camera_apply_property_message(weftcamera_t* camera, weftnode_t* sender, const msg_t* message) {
  if (!camera || !message) return false;
  if (!weft_node_may_report(camera->node, sender, message, "camera", camera->header.name)) return false;
  uint32_t bits = 0;
  for (const msgdata_t* field = msg_next_field(message, nullptr); field; field = msg_next_field(message, field)) {
    if (msgdata_header(field).id != msgfield_t::PropertyInfoMsg) continue;
    if (const msg_t* info = weft_field_nested(field)) bits |= apply_property_info(camera, info);
  }
  // An accepted message that touched no slot still counts as taken, but nobody is told.
  if (!bits) return true;
  weft_notify_property_updated(camera, bits);
  weft_report_properties(camera, bits);
  return true;
}

}  // namespace vekt
