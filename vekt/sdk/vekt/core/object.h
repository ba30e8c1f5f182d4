#pragma once
// Reference-counted named objects, the registry that finds them by name,
// and the process-wide instance ids behind every change-counter pair.

#include <cstdint>

#include "vekt/core/hashtable.h"
#include "vekt/core/stringid.h"
#include "vekt/core/vector.h"

namespace vekt {

// {instance id, change count}: the owner raises the count on every change; a
// view remembers the pair it last showed and refreshes when it differs.
struct changecounter_t {
  int32_t instance = 0;
  int32_t changes = 0;
};

// The next value of the process-wide instance counter; the first is 1.
// Any thread may call it.
int32_t instance_id_next();
// {new instance id, 1}.
void changecounter_init(changecounter_t* counter);
inline void changecounter_touch(changecounter_t* counter) { ++counter->changes; }
inline bool changecounter_equal(changecounter_t a, changecounter_t b) {
  return a.instance == b.instance && a.changes == b.changes;
}

struct object_t;
using object_release_fn = void (*)(object_t* object);

// The header that begins every reference-counted named object.
struct object_t {
  int32_t count = 1;         // references; -1 marks a static object, never counted
  int32_t index = -1;        // position in its registry's list, -1 while unregistered
  stringid_t name;           // one reference held by the object
  changecounter_t changes;   // {instance id, change count}
  object_release_fn release = nullptr;  // runs at count 0, before the block is freed
};

// An aligned block of `size` bytes whose head is set by object_init; null
// when it cannot be allocated. A null release function means object_release_name.
object_t* object_create(stringid_t name, object_release_fn release, uint64_t size, uint64_t alignment);
// Count 1, index -1, a reference on `name`, a new change-counter pair. The
// header's previous contents are not read: nothing is released.
void object_init(object_t* object, stringid_t name, object_release_fn release);
// Both do nothing for null or static objects; the last release runs the
// release function on the calling thread, then frees the block.
void object_retain(object_t* object);
void object_release(object_t* object);
// The default release function: drops the name and leaves the empty id.
void object_release_name(object_t* object);

// Objects by position and by name. The registry holds the reference its
// objects were created with; it has no lock and belongs to one thread.
struct registry_t {
  vector_t<object_t*> objects;  // an object's index is its position
  hashtable_t names;            // object pointers keyed by name
};

bool registry_init(registry_t* registry);
// False for null or a name already registered.
bool registry_add(registry_t* registry, object_t* object);
object_t* registry_find(registry_t* registry, stringid_t name);
// Removes the named object (later ones move down) and releases the
// registry's reference; an unknown name changes nothing.
void registry_remove(registry_t* registry, stringid_t name);
// Releases every listed object and frees the list and table.
void registry_destroy(registry_t* registry);

// Hash-table entries that are object pointers, keyed by their name.
bool hashtable_insert_object(hashtable_t* table, object_t* object);
object_t* hashtable_find_object(hashtable_t* table, stringid_t name);
void hashtable_erase_object(hashtable_t* table, stringid_t name);

}  // namespace vekt
