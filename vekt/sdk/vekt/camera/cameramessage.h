#pragma once
// Typed readers of camera-layer message fields. A field whose type or
// element size is not the one asked for counts as absent, and the output is
// then left untouched. Values point into the message, which lives only
// until its handlers return.

#include <cstdint>

#include "vekt/msg/message.h"

namespace vekt {

bool message_get_int(Message message, int32_t key, int32_t* value);
// A bool field: any non-zero payload is true.
bool message_get_bool(Message message, int32_t key, bool* value);
bool message_get_float(Message message, int32_t key, float* value);
// A string field whose payload ends with its NUL; `text` points into it.
bool message_get_string(Message message, int32_t key, const char** text);
// A data field of one 32-bit element (photo index, property type).
bool message_get_index(Message message, int32_t key, int32_t* value);
// A data field of `elementSize`-byte elements, any count (also 0).
bool message_get_array(Message message, int32_t key, uint32_t elementSize, const void** elements, uint32_t* count);

}  // namespace vekt
