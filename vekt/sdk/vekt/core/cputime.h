#pragma once
// Processor time of the calling thread: what work on it has cost, however
// long a busy machine made it wait. The driven clock of time.h does not move
// it.

#include <cstdint>

namespace vekt {

// In microseconds.
uint64_t cputime_thread_us();

}  // namespace vekt
