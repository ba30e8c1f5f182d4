#pragma once
// The twelve camera property slots inside every weft camera: the current
// value of one setting, the values it can take and the change counters that
// the camera controls compare. Filled from the camera layer for cameras of
// this node and from property reports for cameras of other nodes.

#include <cstdint>

#include "vekt/core/stringlist.h"
#include "vekt/core/strview.h"
#include "vekt/msg/msg.h"

namespace vekt {

struct camera_t;
struct weftcamera_t;
struct weftnode_t;

// Slot order; FocusMode and DriveMode swap places against the camera layer.
enum weftproperty_slot_t : int32_t {
  WEFT_PROPERTY_Aperture = 0,
  WEFT_PROPERTY_ShutterSpeed = 1,
  WEFT_PROPERTY_ISO = 2,
  WEFT_PROPERTY_Exposure = 3,
  WEFT_PROPERTY_Quality = 4,
  WEFT_PROPERTY_ProgramMode = 5,
  WEFT_PROPERTY_MeteringMode = 6,
  WEFT_PROPERTY_FocusMode = 7,
  WEFT_PROPERTY_DriveMode = 8,
  WEFT_PROPERTY_WhiteBalance = 9,
  WEFT_PROPERTY_Storage = 10,
  WEFT_PROPERTY_MirrorLockup = 11,
};
constexpr int32_t WEFT_PROPERTY_COUNT = 12;
// What weft_property_parse gives for a name that is no slot.
constexpr int32_t WEFT_PROPERTY_NONE = 13;

// Change bits: bit i says the value, value index or writeable flag of slot i
// changed; bit 16 + i that its range changed.
constexpr uint32_t weft_property_value_bit(int32_t slot) { return 1u << slot; }
constexpr uint32_t weft_property_range_bit(int32_t slot) { return 1u << (16 + slot); }
constexpr uint32_t WEFT_PROPERTY_ALL_BITS = 0x0FFF0FFFu;

// The value text of an index that lies outside a non-empty range.
extern const strview_t weft_property_unknown;

struct weftproperty_t {
  uint32_t index = 0;         // slot number, also the bit number in change bits
  bool is_writeable = false;
  int64_t value_index = 0;    // position of the value in `range`; -1 when the value is in no range
  // The range text at value_index; "unknown" for an index outside a
  // non-empty range, empty for an empty range. It views `range` and is
  // derived again on every change of either.
  strview_t value;
  stringlist_t range;                 // the values it can take, in the camera's order (own copies)
  uint32_t value_changes[2] = {0, 0};  // change-counter pair of the value; the second word counts
  uint32_t range_changes[2] = {0, 0};  // the same for the range
  int32_t camera_type = 0;             // the camera layer's property type of this slot
  int32_t device_value_serial = -1;    // last seen value serial of the camera layer's record
  int32_t device_range_serial = -1;    // last seen range serial
};

// "Aperture" .. "MirrorLockup" (the CameraPropertyType texts); the empty
// text for any other value.
strview_t weft_property_name(int32_t slot);
// The camera layer's type of a slot, or -1 for a value outside 0..11.
int32_t weft_property_camera_type(int32_t slot);
// Case-insensitive; WEFT_PROPERTY_NONE for any other text.
int32_t weft_property_parse(strview_t text);

// Every slot to its defaults, each range with room for 16 texts.
void weft_properties_init(weftproperty_t* slots);
void weft_properties_free(weftproperty_t* slots);
// value = the text value_index names in range (see `value`).
void weft_property_refresh_value(weftproperty_t* slot);

// For a camera of this node, from the camera data surface's property
// records of the device entry; reports the change bits to the listeners.
void weft_camera_update_properties(weftcamera_t* camera, const camera_t* entry);
// A PropertyUpdatedMsg from `sender`, taken only when the camera is the
// sender's (or has no node yet, and then becomes the sender's). Every nested
// PropertyInfoMsg is applied in field order; the change bits go to the
// listeners. The message must have passed msg_validate_container. False when
// the report was refused.
bool weft_camera_apply_property_message(weftcamera_t* camera, weftnode_t* sender, const msg_t* message);
// The property-updated callback of every listener with the camera and bits.
void weft_notify_property_updated(weftcamera_t* camera, uint32_t bits);

}  // namespace vekt
