/*
 * Wraps the vector template core in functions whose suffix fixes an element size, so a call with
 * an element of another size stops the build. One macro stamps out the same five operations per
 * size, each checking and then forwarding to the core. The pointer-list helpers at the end serve
 * any pointee type. Nothing is included here, so the vector type and its core must be declared
 * first.
 */
#pragma once
// The element instances by size. Each name is the template core with a check
// that the element has the size the instance stands for.

namespace vekt {

// Push and insert take the element as its own type U, so T comes from the vector alone and the
// element converts to it, as a null pointer does for a pointer list. A converted temporary lives
// until the call ends, which is enough because the core copies the bytes.
#define VEKT_VECTOR_SIZED_INSTANCE(suffix, size)                                            \
  template <typename T>                                                                     \
  inline bool vector_init_##suffix(vector_t<T>* v, uint64_t capacity, bool sorted) {        \
    static_assert(sizeof(T) == (size), "element size of vector_*_" #suffix);               \
    return detail::vector_init(v, capacity, sorted);                                        \
  }                                                                                         \
  template <typename T>                                                                     \
  inline bool vector_reserve_##suffix(vector_t<T>* v, uint64_t n) {                         \
    static_assert(sizeof(T) == (size), "element size of vector_*_" #suffix);               \
    return detail::vector_reserve(v, n);                                                    \
  }                                                                                         \
  template <typename T, typename U>                                                         \
  inline bool vector_push_##suffix(vector_t<T>* v, const U& element) {                      \
    static_assert(sizeof(T) == (size), "element size of vector_*_" #suffix);               \
    return detail::vector_push(v, static_cast<const T&>(element));                          \
  }                                                                                         \
  template <typename T, typename U>                                                         \
  inline bool vector_insert_##suffix(vector_t<T>* v, const U& element, uint64_t index) {    \
    static_assert(sizeof(T) == (size), "element size of vector_*_" #suffix);               \
    return detail::vector_insert(v, static_cast<const T&>(element), index);                 \
  }                                                                                         \
  template <typename T>                                                                     \
  inline bool vector_assign_##suffix(vector_t<T>* dst, const vector_t<T>* src) {            \
    static_assert(sizeof(T) == (size), "element size of vector_*_" #suffix);               \
    return detail::vector_assign(dst, src);                                                 \
  }

// Only the size is checked, not the type: the u64 and u32pair instances accept the same elements
// and differ in name alone.
VEKT_VECTOR_SIZED_INSTANCE(u8, 1)
VEKT_VECTOR_SIZED_INSTANCE(u16, 2)
VEKT_VECTOR_SIZED_INSTANCE(u32, 4)
VEKT_VECTOR_SIZED_INSTANCE(u64, 8)
VEKT_VECTOR_SIZED_INSTANCE(u32pair, 8)
VEKT_VECTOR_SIZED_INSTANCE(x16, 16)
VEKT_VECTOR_SIZED_INSTANCE(x24, 24)
VEKT_VECTOR_SIZED_INSTANCE(x32, 32)
VEKT_VECTOR_SIZED_INSTANCE(x64, 64)

#undef VEKT_VECTOR_SIZED_INSTANCE

// Removes every element equal to `pointer`, keeping the order of the rest.
template <typename T>
inline void vector_remove_ptr(vector_t<T*>* v, const void* pointer) {
  // The write position never passes the read position, so no element is overwritten before it is
  // read. Removing A from [A, B, A, C] moves B to slot 0 and C to slot 1, leaving a count of 2.
  uint64_t kept = 0;
  for (uint64_t i = 0; i < v->count; ++i)
    if (v->data[i] != pointer) v->data[kept++] = v->data[i];
  // The block and its capacity stay as they are, and the removed objects are not freed.
  v->count = kept;
}

// Pointer lists whose blocks carry a source-location tag (weft record lists).
template <typename T>
inline bool vector_reserve_ptr_tagged(vector_t<T*>* v, uint64_t n, const char* tag) {
  return detail::vector_reserve(v, n, tag);
}
template <typename T>
inline bool vector_push_ptr_tagged(vector_t<T*>* v, T* element, const char* tag) {
  // A full vector grows from capacity c to 2c + 2, so 0, 2, 6, 14. If that fails, the result is
  // false and the list is unchanged.
  return detail::vector_push(v, element, tag);
}

}  // namespace vekt
