#pragma once
// Typed reads of the fields of a received WEFT message. A field that is
// absent, or whose value does not read as the type its id names, leaves the
// output alone and gives false. Texts point into the message.

#include <cstdint>

#include "vekt/core/strview.h"
#include "vekt/msg/msg.h"

namespace vekt {

bool weft_field_string(const msg_t* message, msgfield_t id, strview_t* value);
bool weft_field_bool(const msg_t* message, msgfield_t id, bool* value);
bool weft_field_uint32(const msg_t* message, msgfield_t id, uint32_t* value);
bool weft_field_int32(const msg_t* message, msgfield_t id, int32_t* value);
bool weft_field_int64(const msg_t* message, msgfield_t id, int64_t* value);
bool weft_field_uint64(const msg_t* message, msgfield_t id, uint64_t* value);
bool weft_field_float(const msg_t* message, msgfield_t id, float* value);

// The bytes of a raw field (possibly none), pointing into the message.
bool weft_field_raw(const msg_t* message, msgfield_t id, const void** bytes, uint32_t* size);

// The nested message a field holds, or null when it holds no whole message
// (at least a header, the marker, a byte count that fits the field).
const msg_t* weft_field_nested(const msgdata_t* field);

}  // namespace vekt
