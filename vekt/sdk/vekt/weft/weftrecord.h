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
#include "vekt/weft/weft.h"
#include "vekt/weft/weftnode.h"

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
// that already holds `limit`. Each kind of record has its own line (its
// own shape on the outside road), `kind` by its index in nodes, cameras,
// photos.
inline bool weft_remote_limit_reached(const registry_t* registry, int64_t limit, int kind, stringid_t key) {
  if ((int64_t)registry->objects.count < limit) return false;
  camera_escaped_t shown(key);
  if (kind == 0)
    log_print(LOG_LEVEL_WARNING | LOG_OUTSIDE, LOG_CAT_NETWORK, "Node record refused, limit of %lld reached: %s",
              (long long)limit, shown.text());
  else if (kind == 1)
    log_print(LOG_LEVEL_WARNING | LOG_OUTSIDE, LOG_CAT_NETWORK, "Camera record refused, limit of %lld reached: %s",
              (long long)limit, shown.text());
  else
    log_print(LOG_LEVEL_WARNING | LOG_OUTSIDE, LOG_CAT_NETWORK, "Photo record refused, limit of %lld reached: %s",
              (long long)limit, shown.text());
  return true;
}

// The record keyed `key` from now on, in its place in the list: a record
// that makes way for another's is reused, since views and actions hold it.
template <typename Record>
bool weft_record_rekey(registry_t* registry, Record* record, stringid_t key) {
  hashtable_erase_object(&registry->names, record->header.name);
  stringid_assign(&record->header.name, key);
  return hashtable_insert_object(&registry->names, weft_object(record));
}

// `record` starts again as a new record of `key`, in its place in the
// list: `free` lets go of what it holds, `init` gives it a new record's
// defaults. None when the key cannot be listed.
template <typename Record>
Record* weft_record_renew(registry_t* registry, Record* record, stringid_t key, void (*free)(Record*),
                          void (*init)(Record*)) {
  object_t header = record->header;
  free(record);
  *record = Record();
  record->header = header;
  init(record);
  return weft_record_rekey(registry, record, key) ? record : nullptr;
}

// The record of `key` another node's message asks for, for `owner`: found,
// added, or, at the list's bound, made of one that may make way
// (`reclaimable`, renewed by `reclaim`), as weft_node_room allows: one of a
// node that is gone (`reclaimable` of none), else one of the node most
// past its share. `none_left` is the layer's flag that a search for a gone
// node's found none since a node last went.
template <typename Record>
Record* weft_record_for_remote(weftnode_t* owner, bool photos, stringid_t key, Record* (*find)(stringid_t),
                               Record* (*create)(stringid_t), Record* (*reclaimable)(const weftnode_t*),
                               Record* (*reclaim)(Record*, stringid_t), bool* none_left) {
  if (Record* found = find(key)) return found;
  if (key.length == 0) return nullptr;
  switch (weft_node_room(owner, photos, key)) {
    case weftroom_t::none: return nullptr;
    case weftroom_t::add: return create(key);
    case weftroom_t::reclaim: break;
  }
  if (!*none_left) {
    if (Record* record = reclaimable(nullptr)) return reclaim(record, key);
    *none_left = true;
  }
  if (weftnode_t* over = weft_node_over_share(owner, photos))
    if (Record* record = reclaimable(over)) return reclaim(record, key);
  weftlayer_t* w = weft_layer();
  weft_remote_limit_reached(photos ? &w->photos : &w->cameras, photos ? w->remote_photo_limit : w->remote_camera_limit,
                            photos ? 2 : 1, key);
  return nullptr;
}

// The line of a record (cameras, or `photos`) that makes way for `key`,
// one of `node`'s: another node's reports cause one each, so they go on the
// outside road, a format each kind and case so each is counted apart.
inline void weft_record_makes_way(bool photos, strview_t record, const weftnode_t* node, stringid_t key) {
  camera_escaped_t shown(record), taker(key);
  const char* owner = node->header.name.text;
  if (weft_node_is_gone(node)) {
    if (photos)
      log_print(LOG_LEVEL_INFO | LOG_OUTSIDE, LOG_CAT_NETWORK, "Photo record %s of gone node %s makes way for %s",
                shown.text(), owner, taker.text());
    else
      log_print(LOG_LEVEL_INFO | LOG_OUTSIDE, LOG_CAT_NETWORK, "Camera record %s of gone node %s makes way for %s",
                shown.text(), owner, taker.text());
  } else if (photos) {
    log_print(LOG_LEVEL_INFO | LOG_OUTSIDE, LOG_CAT_NETWORK,
              "Photo record %s of node %s, past its share, makes way for %s", shown.text(), owner, taker.text());
  } else {
    log_print(LOG_LEVEL_INFO | LOG_OUTSIDE, LOG_CAT_NETWORK,
              "Camera record %s of node %s, past its share, makes way for %s", shown.text(), owner, taker.text());
  }
}

// Takes `record` out of its owner's pointer list `list`, dropping both
// references, and clears `slot`. Nothing without an owner.
template <typename Owner, typename Record>
void weft_record_drop(Owner** slot, vector_t<Record*> Owner::*list, Record* record) {
  Owner* old = *slot;
  if (!old) return;
  uint64_t before = (old->*list).count;
  vector_remove_ptr(&(old->*list), record);
  if ((old->*list).count < before) object_release(weft_object(record));
  object_release(weft_object(old));
  *slot = nullptr;
}

// Moves `record` into `owner`'s pointer list `list`: the old owner's list
// lets it go (dropping both references), the new one takes a reference each
// way. Nothing for none or when `owner` already holds it.
template <typename Owner, typename Record>
void weft_record_move(Owner* owner, Owner** slot, vector_t<Record*> Owner::*list, Record* record) {
  if (!owner || !record || *slot == owner) return;
  weft_record_drop(slot, list, record);
  *slot = owner;
  object_retain(weft_object(owner));
  if (vector_push_ptr_tagged(&(owner->*list), record, VEKT_HEAP_TAG)) object_retain(weft_object(record));
}

}  // namespace vekt
