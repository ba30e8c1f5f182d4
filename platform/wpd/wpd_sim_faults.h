#pragma once
// Faults that tests put on the simulated PTP cameras and on the pass-through
// commands of any portable device, and the count of those commands. Defined
// in platform_wpd_faults, which only tests and their simulation helpers
// link: the program's binary carries none of it. Hooks may be called from
// any thread.

#include <cstdint>

enum wpd_sim_fault_t : int {
  WPD_SIM_RESPOND = 0,         // answer with response code `value`, no data phase
  WPD_SIM_DATA_SHORT = 1,      // send only the first `value` bytes of the data phase
  WPD_SIM_DATA_LONG = 2,       // append `value` bytes to the data phase
  WPD_SIM_DATA_EMPTY = 3,      // a data phase of no bytes
  WPD_SIM_COUNT_MISMATCH = 4,  // the data container's length field is off by `value` (signed)
  WPD_SIM_STALL = 5,           // halt bulk-in instead of answering, until cleared
  WPD_SIM_TIMEOUT = 6,         // answer nothing at all
  WPD_SIM_UNPLUG_IN_DATA = 7,  // send `value` bytes of the data phase, then be unplugged
  WPD_SIM_NO_ZLP = 8,          // leave out the zero-length packet after a full last packet
};
// The next `times` commands with this operation code (0: any; times -1:
// every one, 0: clears) meet the fault.
void wpd_sim_fault(int camera, uint16_t operation, wpd_sim_fault_t fault, int64_t value, int times);

// Faults of the pass-through commands themselves (the driver's side, for
// any device): the next `times` commands with this command id (11 to 18;
// 0: any; times -1: every one, 0: clears) meet the fault.
enum wpd_sim_command_fault_t : int {
  WPD_SIM_SEND_FAILS = 0,    // SendCommand returns `value` as its HRESULT and does nothing
  WPD_SIM_RESULT_FAILS = 1,  // the command runs; its results carry `value` as their HRESULT
  WPD_SIM_DROP_RESULT = 2,   // the result of this key index is left out (see below)
  WPD_SIM_NUM_BYTES = 3,     // the bytes read or written are reported as `value`
  WPD_SIM_DATA_CUT = 4,      // the returned data is cut to `value` bytes (the count stays)
  WPD_SIM_READ_LIMIT = 5,    // a read moves at most `value` bytes
};
// Key indexes for WPD_SIM_DROP_RESULT.
enum wpd_sim_result_key_t : int {
  WPD_SIM_KEY_RESPONSE_CODE = 0,
  WPD_SIM_KEY_CONTEXT = 1,
  WPD_SIM_KEY_TOTAL_SIZE = 2,
  WPD_SIM_KEY_NUM_BYTES = 3,
  WPD_SIM_KEY_DATA = 4,
  WPD_SIM_KEY_HRESULT = 5,
};
void wpd_sim_command_fault(uint32_t command_id, wpd_sim_command_fault_t fault, int64_t value, int times);
// Clears the command faults and the counts.
void wpd_sim_command_faults_clear();
// Pass-through commands received with this id (any device), since the last clear.
uint32_t wpd_sim_commands(uint32_t command_id);
