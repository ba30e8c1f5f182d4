#pragma once
// Template core behind every vector instance. Elements are copied bitwise:
// a pushed record that owns memory hands that memory to the vector.

#include <cstring>
#include <type_traits>

#include "vekt/core/heap.h"

namespace vekt {
namespace detail {

template <typename T>
inline void* vector_alloc_block(uint64_t n, const char* tag) {
  if (n > UINT64_MAX / sizeof(T)) {
    heap_report_failure(UINT64_MAX);
    return nullptr;
  }
  return heap_alloc(n * sizeof(T), alignof(T), tag);
}

template <typename T>
inline bool vector_init(vector_t<T>* v, uint64_t capacity, bool sorted, const char* tag = nullptr) {
  static_assert(std::is_trivially_copyable<T>::value, "vector elements are copied bitwise");
  v->data = nullptr;
  v->count = 0;
  v->capacity = 0;
  v->sorted = sorted;
  if (capacity == 0) return true;
  void* block = vector_alloc_block<T>(capacity, tag);
  if (!block) return false;
  v->data = static_cast<T*>(block);
  v->capacity = capacity;
  return true;
}

// A request below the capacity changes nothing; an equal one makes a new
// block of the same size. On failure the vector keeps its old block.
template <typename T>
inline bool vector_reserve(vector_t<T>* v, uint64_t n, const char* tag = nullptr) {
  if (n < v->capacity) return true;
  T* block = static_cast<T*>(vector_alloc_block<T>(n, tag));
  if (!block) return false;
  if (v->count) std::memcpy(static_cast<void*>(block), v->data, v->count * sizeof(T));
  heap_free(v->data, tag);
  v->data = block;
  v->capacity = n;
  return true;
}

template <typename T>
inline bool vector_grow_for_one(vector_t<T>* v, const char* tag) {
  if (v->count < v->capacity) return true;
  if (v->capacity > (UINT64_MAX - 2) / 2) {
    heap_report_failure(UINT64_MAX);
    return false;
  }
  return vector_reserve(v, 2 * v->capacity + 2, tag);
}

template <typename T>
inline bool vector_push(vector_t<T>* v, const T& element, const char* tag = nullptr) {
  if (!vector_grow_for_one(v, tag)) return false;
  std::memcpy(static_cast<void*>(v->data + v->count), &element, sizeof(T));
  ++v->count;
  return true;
}

template <typename T>
inline bool vector_insert(vector_t<T>* v, const T& element, uint64_t index) {
  if (index > v->count) index = v->count;
  // Copy first: the element may live inside the block that growth replaces.
  T copy;
  std::memcpy(static_cast<void*>(&copy), &element, sizeof(T));
  if (!vector_grow_for_one(v, nullptr)) return false;
  if (index < v->count)
    std::memmove(static_cast<void*>(v->data + index + 1), v->data + index, (v->count - index) * sizeof(T));
  std::memcpy(static_cast<void*>(v->data + index), &copy, sizeof(T));
  ++v->count;
  return true;
}

template <typename T>
inline bool vector_assign(vector_t<T>* dst, const vector_t<T>* src) {
  if (dst == src) return true;
  if (!vector_reserve(dst, src->count)) return false;
  if (src->count) std::memcpy(static_cast<void*>(dst->data), src->data, src->count * sizeof(T));
  dst->count = src->count;
  return true;
}

template <typename T>
inline void vector_erase_at(vector_t<T>* v, uint64_t index) {
  if (index >= v->count) return;
  std::memmove(static_cast<void*>(v->data + index), v->data + index + 1, (v->count - index - 1) * sizeof(T));
  --v->count;
}

}  // namespace detail

// Releases the block of any vector and sets data, count and capacity to 0.
template <typename T>
inline void vector_free(vector_t<T>* v) {
  if (v->data) heap_free(v->data, nullptr);
  v->data = nullptr;
  v->count = 0;
  v->capacity = 0;
}

}  // namespace vekt
