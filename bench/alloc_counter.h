#pragma once
// Counts the heap allocations that the calling thread makes between
// alloc_count_start and alloc_count_stop, by standing in for the C
// allocator's entry points (operator new ends in malloc). Other threads'
// allocations are not counted. It defines malloc and its kin: include it
// in one source of a benchmark program only.

#include <malloc.h>

#include <cstddef>
#include <cstdint>

namespace vekt_bench {

inline thread_local bool t_counting = false;
inline thread_local uint64_t t_allocations = 0;

inline void alloc_count_start() {
  t_allocations = 0;
  t_counting = true;
}

inline uint64_t alloc_count_stop() {
  t_counting = false;
  return t_allocations;
}

inline void alloc_counted() {
  if (t_counting) ++t_allocations;
}

}  // namespace vekt_bench

extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);

void* malloc(size_t n) {
  vekt_bench::alloc_counted();
  return __libc_malloc(n);
}
void* calloc(size_t count, size_t n) {
  vekt_bench::alloc_counted();
  return __libc_calloc(count, n);
}
void* realloc(void* block, size_t n) {
  vekt_bench::alloc_counted();
  return __libc_realloc(block, n);
}
int posix_memalign(void** out, size_t alignment, size_t n) {
  vekt_bench::alloc_counted();
  void* block = __libc_memalign(alignment, n);
  if (!block) return 12;  // ENOMEM
  *out = block;
  return 0;
}
void* aligned_alloc(size_t alignment, size_t n) {
  vekt_bench::alloc_counted();
  return __libc_memalign(alignment, n);
}
}
