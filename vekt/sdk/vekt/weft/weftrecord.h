#pragma once
// What the three weft record types share: a record is a reference-counted
// object (its header first) kept in one of the layer's registries, and
// cameras and photos sit in their owner's pointer lists with one counted
// reference each way. For the weft files only.

#include <cstdint>
#include <new>

#include "vekt/camera/cameratext.h"
#include "vekt/core/heap.h"
#include "vekt/core/log.h"
#include "vekt/core/object.h"
#include "vekt/core/vector.h"

namespace vekt {

template <typename Record>
object_t* weft_object(Record* record) {
  return reinterpret_cast<object_t*>(record);
}

// A record with its defaults behind a fresh header; none when memory runs out.
template <typename Record>
Record* weft_record_create(stringid_t key, object_release_fn release) {
  object_t* object = object_create(key, release, sizeof(Record), alignof(Record));
  if (!object) return nullptr;
  object_t header = *object;
  Record* record = new (object) Record();
  record->header = header;
  return record;
}

template <typename Record>
Record* weft_record_find(registry_t* registry, stringid_t key) {
  if (key.length == 0) return nullptr;
  return reinterpret_cast<Record*>(registry_find(registry, key));
}

template <typename Record>
Record* weft_record_at(const registry_t* registry, int64_t index) {
  if (index < 0 || (uint64_t)index >= registry->objects.count) return nullptr;
  return reinterpret_cast<Record*>(registry->objects.data[index]);
}

// The listed record, or a new one listed and announced. A record that cannot
// be listed is released unannounced, so nobody holds a record no list has.
template <typename Record>
Record* weft_record_find_or_create(registry_t* registry, stringid_t key, Record* (*create)(stringid_t),
                                   void (*announce)(Record*)) {
  if (key.length == 0) return nullptr;
  if (Record* found = weft_record_find<Record>(registry, key)) return found;
  Record* record = create(key);
  if (!record) return nullptr;
  if (!registry_add(registry, weft_object(record))) {
    object_release(weft_object(record));
    return nullptr;
  }
  announce(record);
  return record;
}

// True (logged) when another node's message may not add a record to a list
// that already holds `limit`.
inline bool weft_remote_limit_reached(const registry_t* registry, int64_t limit, const char* what, stringid_t key) {
  if ((int64_t)registry->objects.count < limit) return false;
  log_print(LOG_LEVEL_WARNING, LOG_CAT_NETWORK, "%s record refused, limit of %lld reached: %s", what, (long long)limit,
            camera_escaped_t(key).text());
  return true;
}

// Moves `record` into `owner`'s pointer list `list`: the old owner's list
// lets it go (dropping both references), the new one takes a reference each
// way. Nothing for none or when `owner` already holds it.
template <typename Owner, typename Record>
void weft_record_move(Owner* owner, Owner** slot, vector_t<Record*> Owner::*list, Record* record) {
  if (!owner || !record || *slot == owner) return;
  if (Owner* old = *slot) {
    uint64_t before = (old->*list).count;
    vector_remove_ptr(&(old->*list), record);
    if ((old->*list).count < before) object_release(weft_object(record));
    object_release(weft_object(old));
  }
  *slot = owner;
  object_retain(weft_object(owner));
  if (vector_push_ptr_tagged(&(owner->*list), record, VEKT_HEAP_TAG)) object_retain(weft_object(record));
}

}  // namespace vekt
