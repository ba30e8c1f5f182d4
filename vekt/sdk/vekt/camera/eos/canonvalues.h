#pragma once
// Canon value tables: the texts the user sees (and scripts pass) for the
// camera's property codes, and the names of the SDK's events and properties
// used in log lines. Every table is looked up on the whole 32-bit code;
// several codes may share a text.

#include <cstdint>

namespace vekt {

// One entry of a code table.
struct eoscodename_t {
  uint32_t code;
  const char* name;
};

// The name of `code` in a table of `count` entries, or `fallback`.
const char* eos_code_lookup(const eoscodename_t* table, uint32_t count, uint32_t code, const char* fallback);

// Property values; codes not listed give "unknown" (ISO: "AUTO").
const char* eos_ae_mode_name(uint32_t code);
const char* eos_aperture_name(uint32_t code);
const char* eos_shutter_speed_name(uint32_t code);
const char* eos_iso_name(uint32_t code);
const char* eos_exposure_name(uint32_t code);
const char* eos_drive_mode_name(uint32_t code);
const char* eos_white_balance_name(uint32_t code);
// Canon's image-quality word: large image size and kind, then the second
// image's size and kind (0xFF0F: no second image).
const char* eos_quality_name(uint32_t code);
const char* eos_metering_mode_name(uint32_t code);
const char* eos_focus_mode_name(uint32_t code);

// Log names; codes not listed give "unknown".
const char* eos_object_event_name(uint32_t code);
const char* eos_state_event_name(uint32_t code);
const char* eos_property_name(uint32_t code);

}  // namespace vekt
