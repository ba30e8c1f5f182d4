/*
 * Packs NUL-terminated copies of strings into one growing block, with a view and an offset kept
 * for each. Appending and splitting both fill that block, and the two vectors must stay the same
 * length, because growth rebuilds every view from its offset. Views taken from the list go stale
 * when the block moves.
 */
#include "vekt/core/stringlist.h"

#include <cstring>

#include "vekt/core/heap.h"

namespace vekt {

void stringlist_init(stringlist_t* list) {
  vector_init_x16(&list->items, 16, false);
  vector_init_u64(&list->offsets, 16, false);
  list->storage = nullptr;
  list->capacity = 0;
  list->length = 0;
}

bool stringlist_append(stringlist_t* list, strview_t view) {
  uint64_t n = view.length + 1;
  // From empty, "abc" needs 4 bytes and gets 8; a second "abc" would reach 8, so the block grows
  // to 2 * (8 + 4) = 24.
  if (list->length + n >= list->capacity) {
    uint64_t size = 2 * (list->capacity + n);
    char* block = static_cast<char*>(heap_alloc(size, 1, VEKT_HEAP_TAG));
    if (!block) return false;
    if (list->length) std::memcpy(block, list->storage, list->length);
    for (uint64_t i = 0; i < list->items.count; ++i) list->items.data[i].text = block + list->offsets.data[i];
    heap_free(list->storage, VEKT_HEAP_TAG);
    list->storage = block;
    list->capacity = size;
  }
  char* at = list->storage + list->length;
  std::memcpy(at, view.text, view.length);
  at[view.length] = 0;
  strview_t item{at, view.length};
  if (!vector_push_x16(&list->items, item)) return false;
  if (!vector_push_u64(&list->offsets, list->length)) {
    // Keeps the vectors paired; length has not moved yet, so the next append overwrites these
    // bytes.
    --list->items.count;
    return false;
  }
  list->length += n;
  return true;
}

void stringlist_clear(stringlist_t* list) {
  list->items.count = 0;
  list->offsets.count = 0;
  list->length = 0;
}

void stringlist_copy(stringlist_t* destination, const stringlist_t* source) {
  // Clearing the destination would otherwise empty the source too.
  if (destination == source) return;
  stringlist_clear(destination);
  for (uint64_t i = 0; i < source->items.count; ++i) stringlist_append(destination, source->items.data[i]);
}

bool stringlist_split(stringlist_t* list, strview_t text, const char* delimiters) {
  stringlist_clear(list);
  if (list->capacity < text.length + 1) {
    char* block = static_cast<char*>(heap_alloc(text.length + 1, 1, VEKT_HEAP_TAG));
    if (!block) return false;
    heap_free(list->storage, VEKT_HEAP_TAG);
    list->storage = block;
    list->capacity = text.length + 1;
  }
  std::memcpy(list->storage, text.text, text.length);
  list->storage[text.length] = 0;
  // The whole text now occupies the storage, so later appends go after it.
  list->length = text.length + 1;
  // strtok_r writes a NUL over the delimiter ending each token, hence the private copy. "a,,b"
  // split at "," gives offsets 0 and 3, with length 5.
  char* save = nullptr;
  for (char* tok = strtok_r(list->storage, delimiters, &save); tok; tok = strtok_r(nullptr, delimiters, &save)) {
    strview_t item{tok, (uint64_t)std::strlen(tok)};
    if (!vector_push_x16(&list->items, item)) return false;
    if (!vector_push_u64(&list->offsets, (uint64_t)(tok - list->storage))) {
      --list->items.count;
      return false;
    }
  }
  return true;
}

void stringlist_free(stringlist_t* list) {
  vector_free(&list->items);
  vector_free(&list->offsets);
  heap_free(list->storage, VEKT_HEAP_TAG);
  list->storage = nullptr;
  // A capacity left standing would let a later append write through the null storage.
  list->capacity = 0;
  list->length = 0;
}

}  // namespace vekt
