/*
 * Keeps reference-counted objects, each with a name, and registries that list them in a vector and
 * find them by name through a hash table. A new object starts with one reference, and the release
 * that drops the last one runs the object's callback and then frees its block. Adding to a
 * registry hands over the caller's reference, which removal or destruction of the registry gives
 * back.
 */
#include "vekt/core/object.h"

#include "vekt/core/heap.h"
#include "vekt/core/thread.h"

namespace vekt {

namespace {

int32_t load_count(const object_t* object) { return __atomic_load_n(&object->count, __ATOMIC_ACQUIRE); }

// The key is read from the object itself, so an object's name must stay unchanged while a table
// holds it.
inline const char* name_of_object(void* const& entry) { return static_cast<const object_t*>(entry)->name.text; }

}  // namespace

int32_t instance_id_next() {
  static int32_t counter = 0;
  return atomic_increment(&counter);
}

void changecounter_init(changecounter_t* counter) {
  counter->instance = instance_id_next();
  counter->changes = 1;
}

object_t* object_create(stringid_t name, object_release_fn release, uint64_t size, uint64_t alignment) {
  if (size < sizeof(object_t)) size = sizeof(object_t);
  if (alignment < alignof(object_t)) alignment = alignof(object_t);
  void* block = heap_alloc(size, alignment, VEKT_HEAP_TAG);
  if (!block) return nullptr;
  object_t* object = static_cast<object_t*>(block);
  object_init(object, name, release);
  return object;
}

// The header must sit at the start of a heap block, because the last release passes its address to
// heap_free.
void object_init(object_t* object, stringid_t name, object_release_fn release) {
  object->count = 1;
  object->index = -1;
  // The header may be fresh memory: take the name without releasing
  // whatever the field held before.
  object->name = stringid_t{};
  stringid_assign(&object->name, name);
  changecounter_init(&object->changes);
  // A custom callback replaces object_release_name, so the name is cleared only if that callback
  // does it. It must not free the block, which object_release does afterwards.
  object->release = release ? release : object_release_name;
}

void object_retain(object_t* object) {
  // A count of -1 marks an object that is never counted or freed.
  if (!object || load_count(object) == -1) return;
  __atomic_add_fetch(&object->count, 1, __ATOMIC_RELAXED);
}

void object_release(object_t* object) {
  if (!object || load_count(object) == -1) return;
  // Acquire-release order lets the thread that reaches zero see the other holders' writes before
  // it tears the object down.
  if (__atomic_sub_fetch(&object->count, 1, __ATOMIC_ACQ_REL) != 0) return;
  if (object->release) object->release(object);
  heap_free(object, VEKT_HEAP_TAG);
}

void object_release_name(object_t* object) { stringid_clear(&object->name); }

bool hashtable_insert_object(hashtable_t* table, object_t* object) {
  return detail::hashtable_insert_keyed<void*>(table, object, name_of_object);
}

object_t* hashtable_find_object(hashtable_t* table, stringid_t name) {
  void** entry = detail::hashtable_find_keyed<void*>(table, name.text, name_of_object);
  return entry ? static_cast<object_t*>(*entry) : nullptr;
}

void hashtable_erase_object(hashtable_t* table, stringid_t name) {
  detail::hashtable_erase_keyed<void*>(table, name.text, name_of_object);
}

bool registry_init(registry_t* registry) {
  vector_init_u64(&registry->objects, 100, false);
  return hashtable_init_ptr(&registry->names, 100);
}

// On false the caller still owns its reference.
bool registry_add(registry_t* registry, object_t* object) {
  if (!object) return false;
  if (!hashtable_insert_object(&registry->names, object)) return false;
  int32_t index = (int32_t)registry->objects.count;
  if (!vector_push_u64(&registry->objects, object)) {
    hashtable_erase_object(&registry->names, object->name);
    return false;
  }
  object->index = index;
  return true;
}

// The result is borrowed: no reference is added.
object_t* registry_find(registry_t* registry, stringid_t name) { return hashtable_find_object(&registry->names, name); }

void registry_remove(registry_t* registry, stringid_t name) {
  object_t* object = hashtable_find_object(&registry->names, name);
  if (!object) return;
  hashtable_erase_object(&registry->names, name);
  uint64_t at = (uint64_t)object->index;
  // An index of -1 becomes a huge unsigned value and fails the range test, so the scan takes over.
  if (at >= registry->objects.count || registry->objects.data[at] != object) {
    for (at = 0; at < registry->objects.count && registry->objects.data[at] != object; ++at) {
    }
  }
  detail::vector_erase_at(&registry->objects, at);
  // Erasing slot 1 of 4 leaves three entries, and slots 1 and 2 are renumbered.
  for (uint64_t i = at; i < registry->objects.count; ++i) registry->objects.data[i]->index = (int32_t)i;
  object->index = -1;
  object_release(object);
}

void registry_destroy(registry_t* registry) {
  for (uint64_t i = 0; i < registry->objects.count; ++i) {
    object_t* object = registry->objects.data[i];
    object->index = -1;
    object_release(object);
  }
  vector_free(&registry->objects);
  hashtable_free(&registry->names);
}

}  // namespace vekt
