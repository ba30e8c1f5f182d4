#pragma once
// The seam where tests' faults reach the portable devices and the simulated
// cameras: a table that stays null unless platform_wpd_faults (the test side,
// wpd_sim_faults.h) is linked, which installs it as the process starts. The
// program's binary carries no faults and pays one load per command for it.

#include <atomic>
#include <cstdint>
#include <vector>

#include "platform/wpd/wpd_sim_faults.h"

namespace wpd {

class values_t;

struct command_fault_t {
  uint32_t command;
  wpd_sim_command_fault_t kind;
  int64_t value;
  int times;
};

struct camera_fault_t {
  wpd_sim_fault_t kind;
  int64_t value;
};

struct fault_table_t {
  // Counts a pass-through command and takes the faults that hit it (each counted once).
  std::vector<command_fault_t> (*take_command_faults)(uint32_t command);
  // Puts those faults on the command's results once it ran.
  void (*edit_results)(uint32_t command, const std::vector<command_fault_t>& faults, values_t* results);
  // Takes the first fault that hits this command of a simulated camera.
  bool (*take_camera_fault)(int camera, uint16_t operation, camera_fault_t* out);
  // Every simulated camera was forgotten, and with it its faults.
  void (*forget_cameras)();
};

inline std::atomic<const fault_table_t*> g_fault_table{nullptr};

inline const fault_table_t* fault_table() { return g_fault_table.load(std::memory_order_acquire); }

}  // namespace wpd
