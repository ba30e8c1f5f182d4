#pragma once
// Layer: the portable-device camera driver (vekt/camera/wpd/), which plugs
// into the camera layer. It may include the camera layer, the PTP core and
// its vendor extensions, vekt/core, vekt/image, platform/wpd and platform/com.
//
// Portable-device values as text, for log lines: the serial part of a
// device id, the names of GUIDs and property keys, the text of a value,
// and the two indented dumps of value collections. No state; any thread.

#include <cstdint>

#include "platform/wpd/wpd.h"
#include "vekt/core/string.h"

namespace vekt {

// The part of a device id between its second and third '#' (to the end
// without a third): the USB serial number of a camera. `out` holds the
// whole id as UTF-8 when there is no such part (false).
bool wpd_device_id_middle(string_t* out, const char16_t* id);
// The name less "WPD_" ("EVENT_OBJECT_ADDED"), or "unknown".
const char* wpd_guid_name(const GUID& guid);
// The name less "WPD_" ("OBJECT_ORIGINAL_FILE_NAME"); "PROPERTY_NULL" for
// the null key; "unknown" for a key in no table.
const char* wpd_key_name(const PROPERTYKEY& key);
// The text of a value by its type; a null text is "<null>".
void wpd_value_text(const PROPVARIANT* value, string_t* out);
// Write into the log entry the caller has open: one line per element,
// led by `indent` blanks.
void wpd_dump_collection(IPortableDevicePropVariantCollection* collection, int indent);
// One line per key, "name: text"; the MTP parameter collections two blanks
// further in.
void wpd_dump_values(IPortableDeviceValues* values, int indent);

// Table sizes, for tests.
uint32_t wpd_guid_name_count();
uint32_t wpd_key_name_count();

}  // namespace vekt
