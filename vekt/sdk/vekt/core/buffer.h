#pragma once
// Owned byte buffer. The byte after the last used one is kept 0 so that a
// buffer can always be read as text.

#include <cstdint>

namespace vekt {

struct buffer_t {
  void* data = nullptr;        // the bytes; after any growth equal to the allocation
  uint64_t length = 0;         // bytes in use
  void* allocation = nullptr;  // owned block, 16-byte aligned, capacity + 1 bytes
  uint64_t capacity = 0;       // usable bytes (one more is kept for the NUL)
};

void buffer_init(buffer_t* buffer);
// Makes room for n bytes; the allocation is returned through `data`.
bool buffer_reserve(buffer_t* buffer, uint64_t n, void** data);
void buffer_append(buffer_t* buffer, const void* bytes, uint64_t n);
// Replaces the contents; null bytes or n = 0 free the buffer and return null.
void* buffer_assign(buffer_t* buffer, const void* bytes, uint64_t n);
void buffer_free(buffer_t* buffer);

}  // namespace vekt
