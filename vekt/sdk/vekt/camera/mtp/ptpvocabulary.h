#pragma once
// Layer: the PTP protocol core (vekt/camera/mtp/). It may include
// vekt/core, vekt/image, the camera layer (vekt/camera) and platform/wpd;
// never the vendor extensions (mtp/canon, mtp/nikon) nor the driver
// (camera/wpd).
//
// Names of PTP codes for log lines and value texts. Every lookup sees the
// standard layer under any extension and the vendor's layer only under its
// own extension (1 Canon, 2 Nikon). The texts are static; a code found
// nowhere gives "unknown". The names live in ptpvocabulary.def.

#include <cstdint>

namespace vekt {

enum ptp_extension_t : uint32_t {
  PTP_EXTENSION_STANDARD = 0,
  PTP_EXTENSION_CANON = 1,
  PTP_EXTENSION_NIKON = 2,
};

const char* mtp_operation_name(uint32_t extension, uint32_t code);
const char* mtp_event_name(uint32_t extension, uint32_t code);
const char* mtp_format_name(uint32_t extension, uint32_t code);
const char* mtp_property_name(uint32_t extension, uint32_t code);
const char* mtp_response_name(uint32_t extension, uint32_t code);
// The display text of a property's value, or "unknown".
const char* mtp_value_name(uint32_t extension, uint32_t property, uint32_t value);
// True when some value of the property is named `text` (a number shown for
// a value without a name must not pass for one that has it).
bool mtp_value_name_used(uint32_t extension, uint32_t property, const char* text);
// 1 for a Canon property under extension 1, 2 for a Nikon property under
// extension 2, otherwise 0.
uint32_t mtp_property_owner(uint32_t extension, uint32_t code);

}  // namespace vekt
