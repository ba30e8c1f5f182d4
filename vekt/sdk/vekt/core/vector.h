#pragma once
// Growable array of bitwise-copied elements. One record layout serves every
// element type; the named instances (vector_push_u32, vector_insert_x16, ...)
// are thin wrappers over one template core in inline/vector_core.h.

#include <cstdint>

namespace vekt {

template <typename T>
struct vector_t {
  T* data = nullptr;      // element block, null while capacity is 0
  uint64_t count = 0;     // elements in use
  uint64_t capacity = 0;  // elements the block holds
  bool sorted = false;    // consulted only by vector_add_filename
};

struct strview_t;

}  // namespace vekt

#include "vekt/core/inline/vector_core.h"
#include "vekt/core/inline/vector_instances.h"

namespace vekt {

// Typed array comparisons used for property values. Note the opposite senses:
// vector_equal_string is true when equal, vector_differs_* when different.
bool vector_equal_string(const vector_t<strview_t>* a, const vector_t<strview_t>* b);
bool vector_differs_i8(const vector_t<int8_t>* a, const vector_t<int8_t>* b);
bool vector_differs_u8(const vector_t<uint8_t>* a, const vector_t<uint8_t>* b);
bool vector_differs_i16(const vector_t<int16_t>* a, const vector_t<int16_t>* b);
bool vector_differs_u16(const vector_t<uint16_t>* a, const vector_t<uint16_t>* b);
bool vector_differs_i32(const vector_t<int32_t>* a, const vector_t<int32_t>* b);
bool vector_differs_u32(const vector_t<uint32_t>* a, const vector_t<uint32_t>* b);
bool vector_differs_64(const vector_t<uint64_t>* a, const vector_t<uint64_t>* b);

}  // namespace vekt
