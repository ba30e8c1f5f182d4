/*
 * Hands out named data blocks, making a record on the first request and returning the same one for
 * later requests of that name. The text form of get interns the name and passes it to the other
 * form, which finds or makes the record under the lock and then grows its block. Before initialise
 * and after release, get returns null. A record stays at its address until release, but its data
 * pointer can change when a later get asks for more.
 */
#include "vekt/graphics/parameterscope.h"

#include <cstring>
#include <new>

#include "vekt/core/heap.h"
#include "vekt/core/log.h"
#include "vekt/core/object.h"

namespace vekt {

namespace {

// The data block rule: grow to max(size), max(alignment), keep the old
// bytes, zero the rest. On failure the parameter keeps its block.
void ensure_block(ScopeParameter* p, uint64_t size, uint64_t alignment) {
  if (p->data && p->size >= size && p->alignment >= alignment) return;
  // Size and alignment grow separately: a 16-byte block aligned to 4, asked for 8 bytes at 16,
  // becomes 16 bytes aligned to 16. The version does not move.
  uint64_t new_size = p->size > size ? p->size : size;
  uint64_t new_alignment = p->alignment > alignment ? p->alignment : alignment;
  void* block = heap_alloc(new_size, new_alignment, VEKT_HEAP_TAG);
  if (!block) return;
  std::memset(block, 0, new_size);
  if (p->data) {
    std::memcpy(block, p->data, p->size);
    heap_free(p->data, VEKT_HEAP_TAG);
  }
  p->data = block;
  p->size = new_size;
  p->alignment = new_alignment;
}

// The entry is the address of a slot holding the record's pointer, which is why get passes &p.
void free_parameter(void* entry, void* user) {
  ScopeParameter* p = *static_cast<ScopeParameter**>(entry);
  stringid_release(&p->name);
  heap_free(p->data, VEKT_HEAP_TAG);
  p->~ScopeParameter();
  heap_free(p, VEKT_HEAP_TAG);
}

}  // namespace

bool ParameterScope::initialise() {
  std::lock_guard<std::mutex> guard(lock);
  if (!hashtable_init_ptr(&table, 100)) return false;
  open = true;
  return true;
}

ScopeParameter* ParameterScope::get(strview_t name, uint64_t size, uint64_t alignment) {
  stringid_t id;
  stringid_create(&id, name);
  if (id.length == 0) return nullptr;
  // Called without the lock, because the other form takes it and a std::mutex cannot be locked
  // twice by one thread.
  ScopeParameter* p = get(id, size, alignment);
  stringid_release(&id);
  return p;
}

ScopeParameter* ParameterScope::get(stringid_t name, uint64_t size, uint64_t alignment) {
  if (name.length == 0) return nullptr;
  std::lock_guard<std::mutex> guard(lock);
  if (!open) return nullptr;
  // The table compares the whole name pointer after the 32-bit key, so two
  // names sharing their low pointer bits stay two parameters.
  ScopeParameter* p = static_cast<ScopeParameter*>(hashtable_find_named(&table, name));
  if (!p) {
    void* block = heap_alloc(sizeof(ScopeParameter), alignof(ScopeParameter), VEKT_HEAP_TAG);
    if (!block) return nullptr;
    p = new (block) ScopeParameter();
    stringid_assign(&p->name, name);
    p->id = instance_id_next();
    if (!hashtable_insert_named(&table, p)) {
      free_parameter(&p, nullptr);
      return nullptr;
    }
  }
  ensure_block(p, size, alignment);
  return p;
}

void ParameterScope::release() {
  std::lock_guard<std::mutex> guard(lock);
  if (!open) return;
  log_print(LOG_LEVEL_VERBOSE, LOG_CAT_GENERAL, "scope contents: %d entries", (int)table.entries);
  hashtable_for_each_ptr(&table, free_parameter, nullptr);
  hashtable_free(&table);
  open = false;
}

}  // namespace vekt
