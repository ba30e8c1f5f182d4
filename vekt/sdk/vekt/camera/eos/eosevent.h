#pragma once
// The Canon event record: what the SDK handlers post to a Canon device and
// what every state-machine action takes as its arguments. It travels whole
// in a camera-layer message data field whose element size is the record's
// size. The all-zero record (eosevent_t{}) is the empty record of events that
// carry nothing.

#include <cstdint>
#include <cstring>

#include "platform/edsdk/edsdk_types.h"
#include "vekt/msg/message.h"

namespace vekt {

class EosPhoto;

struct eosevent_t {
  uint8_t spare0[8] = {};          // always zero
  uint32_t command = 0;            // for ACTION_SendCommand
  uint32_t commandParam = 0;
  uint8_t value[8] = {};           // room for a small property value
  eds_ref_t item = nullptr;        // directory item of an object event
  eds_dir_item_info_t itemInfo{};  // its size, name and format
  uint32_t propertyId = 0;         // for ACTION_SetProperty and ACTION_NotifyProperty
  uint32_t propertyParam = 0;
  uint32_t dataSize = 0;           // bytes at data
  // The value to write, usually `value` of this same record. A pointer in a
  // copied or received record still points into the original; records that
  // the handlers post carry none.
  const void* data = nullptr;
  uint8_t spare1[8] = {};          // always zero
  EosPhoto* photo = nullptr;       // for ACTION_Download
};

// A property write of a value of at most 8 bytes, held in the record itself:
// propertyId, propertyParam, the value copied into `value`, dataSize, and data
// pointing at `value`. False, with the record unchanged, for a larger value.
inline bool eosevent_set_value(eosevent_t* record, uint32_t propertyId, uint32_t propertyParam, const void* value,
                               uint32_t size) {
  if (size > sizeof record->value) return false;
  record->propertyId = propertyId;
  record->propertyParam = propertyParam;
  std::memset(record->value, 0, sizeof record->value);
  std::memcpy(record->value, value, size);
  record->dataSize = size;
  record->data = record->value;
  return true;
}

inline bool message_add_eos_event(MessageBuilder* builder, int32_t key, const eosevent_t& record) {
  return builder->addRecord(key, record);
}
// Accepts only a field of exactly the record's size.
inline bool message_get_eos_event(Message message, int32_t key, eosevent_t* record) {
  return message.getRecord(key, record);
}

}  // namespace vekt
