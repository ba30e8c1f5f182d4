// The faults tests put on the simulated camera SDK's calls: the test side of
// the seam in simfaults.h, which it fills as the process starts.

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/edsdk/edsdk_sim_faults.h"
#include "platform/edsdk/simfaults.h"

namespace edsdk_sim {

namespace {

struct fault_t {
  std::string function;
  eds_error_t code;
  int times;  // -1 for always
  int camera;
  int after = 0;  // calls that still go through first
};

std::mutex g_lock;
std::vector<fault_t> g_faults;
std::map<std::string, uint32_t> g_delays;

uint32_t delay_ms(const char* function) {
  std::lock_guard<std::mutex> g(g_lock);
  auto it = g_delays.find(function);
  return it != g_delays.end() ? it->second : 0;
}

bool take_fault(const char* function, int camera, eds_error_t* code) {
  std::lock_guard<std::mutex> g(g_lock);
  for (auto it = g_faults.begin(); it != g_faults.end(); ++it) {
    if (it->function != function || (it->camera != 0 && it->camera != camera)) continue;
    if (it->after > 0) {
      --it->after;
      return false;
    }
    *code = it->code;
    if (it->times > 0 && --it->times == 0) g_faults.erase(it);
    return true;
  }
  return false;
}

void forget() {
  std::lock_guard<std::mutex> g(g_lock);
  g_faults.clear();
  g_delays.clear();
}

const fault_table_t k_table = {delay_ms, take_fault, forget};

// Linked in only with the functions below, so a process that can set a
// fault has the table from its start.
struct installer_t {
  installer_t() { g_fault_table.store(&k_table, std::memory_order_release); }
} g_installer;

}  // namespace

}  // namespace edsdk_sim

void eds_sim_fail(const char* function, eds_error_t code, int times, int camera) {
  using namespace edsdk_sim;
  if (!function) return;
  std::lock_guard<std::mutex> g(g_lock);
  for (auto it = g_faults.begin(); it != g_faults.end();)
    it = it->function == function && it->camera == camera ? g_faults.erase(it) : it + 1;
  if (times != 0) g_faults.push_back(fault_t{function, code, times < 0 ? -1 : times, camera});
}

void eds_sim_fail_after(const char* function, eds_error_t code, int after, int times, int camera) {
  using namespace edsdk_sim;
  eds_sim_fail(function, code, times, camera);
  std::lock_guard<std::mutex> g(g_lock);
  for (fault_t& f : g_faults)
    if (f.function == function && f.camera == camera) f.after = after < 0 ? 0 : after;
}

void eds_sim_delay(const char* function, uint32_t ms) {
  using namespace edsdk_sim;
  if (!function) return;
  std::lock_guard<std::mutex> g(g_lock);
  if (ms)
    g_delays[function] = ms;
  else
    g_delays.erase(function);
}
