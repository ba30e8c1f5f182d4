/*
 * Reads the calling thread's processor clock and rounds it down to microseconds.
 */
#include "vekt/core/cputime.h"

#include <ctime>

namespace vekt {

uint64_t cputime_thread_us() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return (uint64_t)t.tv_sec * 1000000u + (uint64_t)t.tv_nsec / 1000u;
}

}  // namespace vekt
