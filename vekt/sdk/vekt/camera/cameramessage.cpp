/*
 * Reads typed values out of message fields for the camera code. Every getter goes through one
 * lookup that checks type, element size and bounds, and returns false without touching its outputs
 * when a check fails. Callers can therefore set a default first and ignore the result. Text and
 * arrays are returned as pointers into the message, not copies.
 */
#include "vekt/camera/cameramessage.h"

#include <cstring>

namespace vekt {

namespace {

// Finds a field only if its type and element size match exactly; no conversion is made.
const MessageField* find_typed(Message message, int32_t key, MessageFieldType type, uint32_t elementSize) {
  const MessageField* field = nullptr;
  if (message.isNull() || !message.findField(key, &field)) return nullptr;
  if (field->type != (uint16_t)type || field->elementSize != elementSize) return nullptr;
  // A count that reaches past the block would make readers overrun it.
  const uint8_t* end = reinterpret_cast<const uint8_t*>(message.header) + message.header->numBytes;
  const uint8_t* payload = static_cast<const uint8_t*>(field->payload());
  // The position is tested first so that the subtraction cannot go negative. With 24 bytes left in
  // the block, a payload of 24 passes and one of 28 is refused.
  if (payload > end || field->payloadBytes() > (uint64_t)(end - payload)) return nullptr;
  return field;
}

const MessageField* find_scalar(Message message, int32_t key, MessageFieldType type) {
  const MessageField* field = find_typed(message, key, type, 4);
  // A scalar is exactly one element, so an array of the same type does not pass for one.
  return field && field->count == 1 ? field : nullptr;
}

}  // namespace

bool message_get_int(Message message, int32_t key, int32_t* value) {
  const MessageField* field = find_scalar(message, key, MessageFieldType::Int);
  if (!field) return false;
  std::memcpy(value, field->payload(), sizeof *value);
  return true;
}

bool message_get_bool(Message message, int32_t key, bool* value) {
  const MessageField* field = find_scalar(message, key, MessageFieldType::Bool);
  if (!field) return false;
  int32_t raw;
  // Copied as a four-byte integer, so any nonzero value reads as true.
  std::memcpy(&raw, field->payload(), sizeof raw);
  *value = raw != 0;
  return true;
}

bool message_get_float(Message message, int32_t key, float* value) {
  const MessageField* field = find_scalar(message, key, MessageFieldType::Float);
  if (!field) return false;
  std::memcpy(value, field->payload(), sizeof *value);
  return true;
}

bool message_get_string(Message message, int32_t key, const char** text) {
  const MessageField* field = find_typed(message, key, MessageFieldType::String, 1);
  // Without its NUL inside the payload the text could run past the record.
  if (!field || field->count == 0) return false;
  const char* payload = static_cast<const char*>(field->payload());
  // Only the last byte is checked; an earlier NUL simply ends the text sooner.
  if (payload[field->count - 1] != 0) return false;
  *text = payload;
  return true;
}

// Differs from message_get_int in the field type: this value is stored as Data, not Int.
bool message_get_index(Message message, int32_t key, int32_t* value) {
  const MessageField* field = find_typed(message, key, MessageFieldType::Data, 4);
  if (!field || field->count != 1) return false;
  std::memcpy(value, field->payload(), sizeof *value);
  return true;
}

bool message_get_array(Message message, int32_t key, uint32_t elementSize, const void** elements, uint32_t* count) {
  // The count may be 0, so callers must check it before reading elements.
  const MessageField* field = find_typed(message, key, MessageFieldType::Data, elementSize);
  if (!field) return false;
  *elements = field->payload();
  *count = field->count;
  return true;
}

}  // namespace vekt
