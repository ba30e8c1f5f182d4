#pragma once
// Counts the heap allocations that the calling thread makes between
// alloc_count_start and alloc_count_stop, by standing in for the C
// allocator's entry points (operator new ends in malloc). Other threads'
// allocations are not counted. Those the OpenGL driver makes itself (its
// code called the allocator: Mesa's, on a software renderer, per draw and
// per upload) are counted apart as well, since no buffer of ours can
// spare them. It defines malloc and its kin: include it in one source of
// a benchmark program only.

#include <link.h>
#include <malloc.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace vekt_bench {

inline thread_local bool t_counting = false;
inline thread_local uint64_t t_allocations = 0;
inline thread_local uint64_t t_driver_allocations = 0;

// The address ranges of the OpenGL driver's libraries, found again whenever
// a library was loaded since they were last looked for.
struct driver_ranges_t {
  static constexpr int kMax = 32;
  uintptr_t begin[kMax] = {};
  uintptr_t end[kMax] = {};
  int count = 0;
  unsigned long long loads = ~0ull;
};
inline driver_ranges_t g_driver;

inline bool driver_library(const char* path) {
  static const char* const kNames[] = {"_dri.so", "libgallium", "libGLX_mesa", "libEGL_mesa", "libglapi", "libGLdispatch",
                                       "libGL.so", "libGLX.so", "libEGL.so", "libgbm", "libLLVM"};
  for (const char* name : kNames)
    if (std::strstr(path, name)) return true;
  return false;
}

inline int driver_range_of(struct dl_phdr_info* info, size_t, void* data) {
  auto* d = static_cast<driver_ranges_t*>(data);
  if (!info->dlpi_name || !driver_library(info->dlpi_name)) return 0;
  for (int i = 0; i < info->dlpi_phnum && d->count < driver_ranges_t::kMax; ++i) {
    const ElfW(Phdr)& p = info->dlpi_phdr[i];
    if (p.p_type != PT_LOAD || !(p.p_flags & PF_X)) continue;
    d->begin[d->count] = info->dlpi_addr + p.p_vaddr;
    d->end[d->count] = info->dlpi_addr + p.p_vaddr + p.p_memsz;
    ++d->count;
  }
  return 0;
}

inline void driver_ranges_refresh() {
  unsigned long long loads = 0;
  dl_iterate_phdr(
      [](struct dl_phdr_info* info, size_t, void* out) {
        *static_cast<unsigned long long*>(out) = info->dlpi_adds;
        return 1;
      },
      &loads);
  if (loads == g_driver.loads) return;
  driver_ranges_t found;
  dl_iterate_phdr(driver_range_of, &found);
  found.loads = loads;
  g_driver = found;
}

inline bool in_driver(const void* caller) {
  const auto a = reinterpret_cast<uintptr_t>(caller);
  for (int i = 0; i < g_driver.count; ++i)
    if (a >= g_driver.begin[i] && a < g_driver.end[i]) return true;
  return false;
}

inline void alloc_count_start() {
  driver_ranges_refresh();
  t_allocations = 0;
  t_driver_allocations = 0;
  t_counting = true;
}

// Every allocation since alloc_count_start; `driver` gets the OpenGL
// driver's share of them.
inline uint64_t alloc_count_stop(uint64_t* driver = nullptr) {
  t_counting = false;
  if (driver) *driver = t_driver_allocations;
  return t_allocations;
}

inline void alloc_counted(const void* caller) {
  if (!t_counting) return;
  ++t_allocations;
  if (in_driver(caller)) ++t_driver_allocations;
}

}  // namespace vekt_bench

extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);

void* malloc(size_t n) {
  vekt_bench::alloc_counted(__builtin_return_address(0));
  return __libc_malloc(n);
}
void* calloc(size_t count, size_t n) {
  vekt_bench::alloc_counted(__builtin_return_address(0));
  return __libc_calloc(count, n);
}
void* realloc(void* block, size_t n) {
  vekt_bench::alloc_counted(__builtin_return_address(0));
  return __libc_realloc(block, n);
}
int posix_memalign(void** out, size_t alignment, size_t n) {
  vekt_bench::alloc_counted(__builtin_return_address(0));
  void* block = __libc_memalign(alignment, n);
  if (!block) return 12;  // ENOMEM
  *out = block;
  return 0;
}
void* aligned_alloc(size_t alignment, size_t n) {
  vekt_bench::alloc_counted(__builtin_return_address(0));
  return __libc_memalign(alignment, n);
}
}
