/*
 * Allocates aligned blocks with posix_memalign, and keeps an atomic countdown that makes upcoming
 * allocations fail on request. Forced and real failures end alike, in one log line and null.
 */
#include "vekt/core/heap.h"

#include <atomic>
#include <cstdlib>

#include "vekt/core/log.h"

namespace vekt {

namespace {
std::atomic<int> g_fail_next{0};
}

void heap_fail_next(int count) { g_fail_next.store(count); }

void heap_report_failure(uint64_t size) {
  log_print(LOG_LEVEL_ERROR, LOG_CAT_GENERAL, "FATAL ERROR failed to allocate %llu bytes",
            (unsigned long long)size);
}

void* heap_alloc(uint64_t size, uint64_t alignment, const char* tag) {
  (void)tag;
  int pending = g_fail_next.load(std::memory_order_relaxed);
  while (pending > 0) {
    // A failed exchange reloads the pending count, so threads allocating at once never use up more
    // failures than were asked for.
    if (g_fail_next.compare_exchange_weak(pending, pending - 1)) {
      heap_report_failure(size);
      return nullptr;
    }
  }
  if (alignment < sizeof(void*)) alignment = sizeof(void*);
  // posix_memalign needs a power of two; round odd requests up.
  while (alignment & (alignment - 1)) alignment += alignment & -alignment;
  void* block = nullptr;
  // A request for 0 bytes still gets a block, so null means failure.
  if (size == 0) size = 1;
  if (size > (uint64_t)PTRDIFF_MAX || posix_memalign(&block, (size_t)alignment, (size_t)size) != 0) {
    heap_report_failure(size);
    return nullptr;
  }
  return block;
}

void heap_free(void* block, const char* tag) {
  (void)tag;
  free(block);
}

}  // namespace vekt
