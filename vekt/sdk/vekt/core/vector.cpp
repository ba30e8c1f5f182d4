/*
 * Compares two vectors element by element, with the counts checked first so that the loops stay
 * inside both arrays. The integer versions share one template and report a difference, while the
 * string version reports equality; two empty vectors are equal in both.
 */
#include "vekt/core/vector.h"

#include <cstring>

#include "vekt/core/string.h"

namespace vekt {

namespace {
template <typename T>
bool differs(const vector_t<T>* a, const vector_t<T>* b) {
  if (a->count != b->count) return true;
  for (uint64_t i = 0; i < a->count; ++i)
    if (a->data[i] != b->data[i]) return true;
  return false;
}
}  // namespace

// Compares the text behind each view with strcmp, not the pointers, so every view must end in a
// NUL, and bytes after the first NUL do not count.
bool vector_equal_string(const vector_t<strview_t>* a, const vector_t<strview_t>* b) {
  if (a->count != b->count) return false;
  for (uint64_t i = 0; i < a->count; ++i)
    if (std::strcmp(a->data[i].text, b->data[i].text) != 0) return false;
  return true;
}

bool vector_differs_i8(const vector_t<int8_t>* a, const vector_t<int8_t>* b) { return differs(a, b); }
bool vector_differs_u8(const vector_t<uint8_t>* a, const vector_t<uint8_t>* b) { return differs(a, b); }
bool vector_differs_i16(const vector_t<int16_t>* a, const vector_t<int16_t>* b) { return differs(a, b); }
bool vector_differs_u16(const vector_t<uint16_t>* a, const vector_t<uint16_t>* b) { return differs(a, b); }
bool vector_differs_i32(const vector_t<int32_t>* a, const vector_t<int32_t>* b) { return differs(a, b); }
bool vector_differs_u32(const vector_t<uint32_t>* a, const vector_t<uint32_t>* b) { return differs(a, b); }
bool vector_differs_64(const vector_t<uint64_t>* a, const vector_t<uint64_t>* b) { return differs(a, b); }

}  // namespace vekt
