#pragma once
// Layer: the PTP protocol core (vekt/camera/mtp/). It may include
// vekt/core, vekt/image, the camera layer (vekt/camera) and platform/wpd;
// never the vendor extensions (mtp/canon, mtp/nikon) nor the driver
// (camera/wpd).
//
// One of the twelve camera property slots of an MTP device: the texts of a
// property's allowed values, the current one, and the change pairs the
// camera's settings watch to know when to take the index or rebuild their
// list. Handlers bind a slot to one property (or two, for the quality).

#include <cstdint>

#include "vekt/camera/mtp/mtpvalue.h"
#include "vekt/core/object.h"
#include "vekt/core/string.h"
#include "vekt/core/stringlist.h"
#include "vekt/core/vector.h"

namespace vekt {

struct mtpdevice_t;
struct mtpslot_t;

// Brings texts, index, text and settable up to date.
using mtpslot_update_fn = bool (*)(mtpdevice_t* device, mtpslot_t* slot);
// Sets the property to the value at an index of texts.
using mtpslot_set_fn = bool (*)(mtpdevice_t* device, mtpslot_t* slot, int32_t index);
// The text of one value of a property.
using mtp_value_text_fn = void (*)(mtpdevice_t* device, string_t* out, const mtpvalue_t* value, uint32_t code);

// Slot types; the index of a slot in the device is its type.
enum mtp_slot_type_t : int32_t {
  MTP_SLOT_APERTURE = 0,
  MTP_SLOT_SHUTTER_SPEED = 1,
  MTP_SLOT_ISO = 2,
  MTP_SLOT_EXPOSURE = 3,
  MTP_SLOT_QUALITY = 4,
  MTP_SLOT_PROGRAM_MODE = 5,
  MTP_SLOT_METERING_MODE = 6,
  MTP_SLOT_FOCUS_MODE = 7,
  MTP_SLOT_DRIVE_MODE = 8,
  MTP_SLOT_WHITE_BALANCE = 9,
  MTP_SLOT_STORAGE = 10,
  MTP_SLOT_MIRROR_LOCKUP = 11,
  MTP_SLOT_COUNT = 12,
};

// The code of a slot that is bound to no property.
constexpr uint32_t kMtpSlotUnbound = 0x5000;

struct mtpslot_t {
  int32_t type = 0;
  uint32_t code = kMtpSlotUnbound;
  uint8_t settable = 0;
  int32_t index = 0;           // of the current value in texts; -1 when it is not in the list
  strview_t text;              // the current value's text (an item of texts), empty when out of sync
  stringlist_t texts;          // the texts of the allowed values, in the property's order
  vector_t<uint32_t> codes;    // quality: one combined code per text
  changecounter_t value_pair;  // the property's value pair when last taken (quality: CompressionSetting's)
  changecounter_t desc_pair;   // the description pair when texts were built (quality: CompressionSetting's)
  changecounter_t desc_pair2;  // quality: ImageSize's description pair
  changecounter_t value_pair2; // quality: ImageSize's value pair
  mtpslot_update_fn update = nullptr;
  mtpslot_set_fn set = nullptr;
  mtp_value_text_fn text_of = nullptr;
};

// Type, unbound, empty lists (codes with room for 8), zero pairs, no handlers.
void mtpslot_init(mtpslot_t* slot, int32_t type);
// Unbound and emptied again, storage kept.
void mtpslot_clear(mtpslot_t* slot);
void mtpslot_free(mtpslot_t* slot);
// Empties texts, index 0 and text empty (the lists keep their storage).
void mtpslot_empty_texts(mtpslot_t* slot);
// Points text at item `index` of texts, or empties it outside the list.
void mtpslot_take_text(mtpslot_t* slot, int32_t index);

}  // namespace vekt
