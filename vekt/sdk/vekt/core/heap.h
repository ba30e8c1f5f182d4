#pragma once
// Aligned heap blocks. Every SDK allocation goes through here so that a
// failure is logged once with the same line everywhere.

#include <cstddef>
#include <cstdint>

namespace vekt {

// Source-location tag for heap_alloc/heap_free; accepted and not used.
#define VEKT_HEAP_TAG __FILE__ ":" VEKT_HEAP_STR(__LINE__)
#define VEKT_HEAP_STR(x) VEKT_HEAP_STR2(x)
#define VEKT_HEAP_STR2(x) #x

// An aligned block of `size` bytes, or null after logging
// "FATAL ERROR failed to allocate %llu bytes" (Error, General).
void* heap_alloc(uint64_t size, uint64_t alignment, const char* tag);

// Releases a block from heap_alloc; null is ignored.
void heap_free(void* block, const char* tag);

// Logs the allocation failure line for `size` bytes.
void heap_report_failure(uint64_t size);

// Test seam: the next `count` allocations fail as if memory ran out.
void heap_fail_next(int count);

}  // namespace vekt
