/*
 * Grows, fills and releases a byte buffer whose block has one byte more than its capacity, so a 0
 * can follow the contents. Growth goes through buffer_reserve, which the append and assign
 * functions call before they copy. When an allocation fails, the buffer keeps its old block and
 * contents.
 */
#include "vekt/core/buffer.h"

#include <cstring>

#include "vekt/core/heap.h"
#include "vekt/core/log.h"

namespace vekt {

void buffer_init(buffer_t* buffer) { *buffer = buffer_t{}; }

// Leaves the length alone: the caller writes into the block and sets it afterwards. Growth moves
// the contents to a new block, so pointers into the old one become invalid. The new bytes beyond
// the contents are zeroed.
bool buffer_reserve(buffer_t* buffer, uint64_t n, void** data) {
  if (buffer->capacity >= n) {
    buffer->data = buffer->allocation;
    if (data) *data = buffer->allocation;
    return true;
  }
  char* block = n < UINT64_MAX ? static_cast<char*>(heap_alloc(n + 1, 16, VEKT_HEAP_TAG)) : nullptr;
  if (!block) {
    log_print(LOG_LEVEL_ERROR, LOG_CAT_GENERAL, "Failed to allocate memory: %llu bytes",
              (unsigned long long)(n + 1));
    if (data) *data = nullptr;
    return false;
  }
  if (buffer->allocation) {
    uint64_t keep = buffer->length < n ? buffer->length : n;
    std::memcpy(block, buffer->allocation, keep);
    std::memset(block + keep, 0, n - keep + 1);
    heap_free(buffer->allocation, VEKT_HEAP_TAG);
  } else {
    std::memset(block, 0, n + 1);
  }
  buffer->data = block;
  buffer->allocation = block;
  buffer->capacity = n;
  if (data) *data = block;
  return true;
}

void buffer_append(buffer_t* buffer, const void* bytes, uint64_t n) {
  if (!bytes || n == 0) return;
  uint64_t old = buffer->length;
  if (n > UINT64_MAX - old - 1) return;
  // The bytes may come from this buffer's own block, which growth frees.
  const char* src = static_cast<const char*>(bytes);
  const char* own = static_cast<const char*>(buffer->allocation);
  bool inside = own && src >= own && src < own + buffer->capacity + 1;
  uint64_t offset = inside ? (uint64_t)(src - own) : 0;
  if (old + n > buffer->capacity) {
    // Doubling keeps repeated small appends cheap. With capacity 10 and length 8, adding 5 bytes
    // reserves 20, while adding 50 reserves 58.
    uint64_t want = buffer->capacity * 2 > old + n ? buffer->capacity * 2 : old + n;
    if (!buffer_reserve(buffer, want, nullptr)) return;
  }
  char* dst = static_cast<char*>(buffer->allocation);
  // Growth may have moved the block, so the source is found again by its offset.
  if (inside) src = dst + offset;
  std::memmove(dst + old, src, n);
  buffer->length = old + n;
  dst[buffer->length] = 0;
  buffer->data = dst;
}

void* buffer_assign(buffer_t* buffer, const void* bytes, uint64_t n) {
  if (!bytes || n == 0) {
    buffer_free(buffer);
    return nullptr;
  }
  // Reserving or freeing first could destroy the source, and the ranges may overlap, hence
  // memmove.
  if (buffer->allocation && bytes >= buffer->allocation &&
      static_cast<const char*>(bytes) < static_cast<const char*>(buffer->allocation) + buffer->capacity + 1) {
    // Assigning a part of itself: move within the block.
    std::memmove(buffer->allocation, bytes, n);
  } else {
    if (!buffer_reserve(buffer, n, nullptr)) return nullptr;
    std::memcpy(buffer->allocation, bytes, n);
  }
  buffer->length = n;
  static_cast<char*>(buffer->allocation)[n] = 0;
  buffer->data = buffer->allocation;
  return buffer->allocation;
}

void buffer_free(buffer_t* buffer) {
  if (buffer->allocation) heap_free(buffer->allocation, VEKT_HEAP_TAG);
  *buffer = buffer_t{};
}

}  // namespace vekt
