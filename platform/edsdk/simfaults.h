#pragma once
// The seam where tests' faults reach the simulated camera SDK's calls: a
// table that stays null unless platform_edsdk_faults (the test side,
// edsdk_sim_faults.h) is linked, which installs it as the process starts.
// The program's binary carries no faults and pays one load per call for it.

#include <atomic>
#include <cstdint>

#include "platform/edsdk/edsdk_types.h"

namespace edsdk_sim {

// Called with the state lock held; the table takes only its own lock.
struct fault_table_t {
  // Milliseconds every call of the function first sleeps; 0 for none.
  uint32_t (*delay_ms)(const char* function);
  // True, with the code to return, when a fault answers this call (counted once).
  bool (*take_fault)(const char* function, int camera, eds_error_t* code);
  // eds_sim_reset: every fault and delay is forgotten.
  void (*forget)();
};

inline std::atomic<const fault_table_t*> g_fault_table{nullptr};

inline const fault_table_t* fault_table() { return g_fault_table.load(std::memory_order_acquire); }

}  // namespace edsdk_sim
