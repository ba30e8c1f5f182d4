// The faults tests put on the portable devices' pass-through commands and on
// the simulated PTP cameras, with the count of commands: the test side of the
// seam in wpdfaults.h, which it fills as the process starts.

#include <map>
#include <mutex>
#include <vector>

#include "platform/wpd/wpd_sim.h"
#include "platform/wpd/wpd_sim_faults.h"
#include "platform/wpd/wpdfaults.h"
#include "platform/wpd/wpdinternal.h"

namespace wpd {

namespace {

// Keeps two lists of faults, one for pass-through commands and one for simulated cameras, and
// applies them when the other side of the seam asks. The wpd_sim_ functions at the end fill the
// lists, and the four functions in k_table read, apply or clear them. Installing that table at
// startup is what connects the two. Each list has its own mutex, so a fault can be set on one
// thread while another takes one; the command counts share the lock of the command faults.
std::mutex g_fault_lock;
std::vector<command_fault_t> g_faults;
uint32_t g_commands[32];

// The faults that hit this command now (each counted once).
std::vector<command_fault_t> take_faults(uint32_t command) {
  // Hits are copied out, so the caller can apply them after the lock is released.
  std::vector<command_fault_t> hit;
  std::lock_guard<std::mutex> g(g_fault_lock);
  // Counted before matching, so commands without a fault count too. An id of 32 or more is not
  // counted but can still match a fault.
  if (command < 32) ++g_commands[command];
  for (command_fault_t& f : g_faults)
    if (f.times != 0 && (f.command == 0 || f.command == command)) {
      hit.push_back(f);
      // A negative number of times is never reduced, so such a fault hits every time. One that
      // reaches 0 stays in the list but no longer matches.
      if (f.times > 0) --f.times;
    }
  return hit;
}

const PROPERTYKEY* result_key(int index, uint32_t command) {
  switch (index) {
    case WPD_SIM_KEY_RESPONSE_CODE: return &WPD_PROPERTY_MTP_EXT_RESPONSE_CODE;
    case WPD_SIM_KEY_CONTEXT: return &WPD_PROPERTY_MTP_EXT_TRANSFER_CONTEXT;
    case WPD_SIM_KEY_TOTAL_SIZE: return &WPD_PROPERTY_MTP_EXT_TRANSFER_TOTAL_DATA_SIZE;
    // One index stands for two keys: the bytes written for a write command, the bytes read for any
    // other.
    case WPD_SIM_KEY_NUM_BYTES:
      return command == WPD_COMMAND_MTP_EXT_WRITE_DATA.pid ? &WPD_PROPERTY_MTP_EXT_TRANSFER_NUM_BYTES_WRITTEN
                                                           : &WPD_PROPERTY_MTP_EXT_TRANSFER_NUM_BYTES_READ;
    case WPD_SIM_KEY_DATA: return &WPD_PROPERTY_MTP_EXT_TRANSFER_DATA;
    case WPD_SIM_KEY_HRESULT: return &WPD_PROPERTY_COMMON_HRESULT;
    default: return nullptr;
  }
}

// Values of a result set taken out again, for the faults.
class values_editor_t {
 public:
  explicit values_editor_t(values_t* v) : v_(v) {}
  // Removes one key by taking out all values, clearing the set and putting the others back in
  // their old order. Each value from GetAt is a copy owned here, so it is cleared whether dropped
  // or kept.
  void drop(const PROPERTYKEY& key) {
    DWORD n = 0;
    v_->GetCount(&n);
    std::vector<std::pair<PROPERTYKEY, PROPVARIANT>> keep;
    for (DWORD i = 0; i < n; ++i) {
      PROPERTYKEY k;
      PROPVARIANT value;
      if (v_->GetAt(i, &k, &value) != S_OK) continue;
      if (k == key)
        PropVariantClear(&value);
      else
        keep.emplace_back(k, value);
    }
    v_->Clear();
    for (auto& kv : keep) {
      v_->SetValue(kv.first, &kv.second);
      PropVariantClear(&kv.second);
    }
  }

 private:
  values_t* v_;
};

// Applies the faults in list order, so a later one works on what an earlier one left.
void edit_results(uint32_t command, const std::vector<command_fault_t>& faults, values_t* out) {
  for (const command_fault_t& f : faults) {
    values_editor_t edit(out);
    switch (f.kind) {
      case WPD_SIM_RESULT_FAILS:
        out->SetErrorValue(WPD_PROPERTY_COMMON_HRESULT, (HRESULT)f.value);
        break;
      case WPD_SIM_DROP_RESULT:
        // An index that result_key does not know gives null, and nothing is dropped.
        if (const PROPERTYKEY* k = result_key((int)f.value, command)) edit.drop(*k);
        break;
      case WPD_SIM_NUM_BYTES:
        if (command == WPD_COMMAND_MTP_EXT_READ_DATA.pid || command == WPD_COMMAND_MTP_EXT_WRITE_DATA.pid)
          out->SetUnsignedIntegerValue(*result_key(WPD_SIM_KEY_NUM_BYTES, command), (ULONG)f.value);
        break;
      case WPD_SIM_DATA_CUT: {
        const uint8_t* data = nullptr;
        DWORD size = 0;
        // Only shortens: with 100 bytes, a value of 40 keeps the first 40, while 100 or more
        // changes nothing. A negative value turns into a huge unsigned number and changes nothing
        // either.
        if (out->peek_buffer(WPD_PROPERTY_MTP_EXT_TRANSFER_DATA, &data, &size) && (uint64_t)f.value < size) {
          std::vector<uint8_t> keep(data, data + f.value);
          out->SetBufferValue(WPD_PROPERTY_MTP_EXT_TRANSFER_DATA, keep.data(), (DWORD)keep.size());
        }
        break;
      }
      default:
        break;
    }
  }
}

struct stored_camera_fault_t {
  uint16_t operation;
  wpd_sim_fault_t kind;
  int64_t value;
  int times;
};
std::mutex g_camera_fault_lock;
std::map<int, std::vector<stored_camera_fault_t>> g_camera_faults;

// Gives at most one fault per call, the earliest set that matches; operation 0 matches any. With a
// one-time fault set before an endless one, the first call takes the former and later calls the
// latter.
bool take_camera_fault(int camera, uint16_t operation, camera_fault_t* out) {
  std::lock_guard<std::mutex> g(g_camera_fault_lock);
  auto it = g_camera_faults.find(camera);
  if (it == g_camera_faults.end()) return false;
  for (stored_camera_fault_t& f : it->second)
    if (f.times != 0 && (f.operation == 0 || f.operation == operation)) {
      if (f.times > 0) --f.times;
      *out = camera_fault_t{f.kind, f.value};
      return true;
    }
  return false;
}

// Command faults and counts are left alone; wpd_sim_command_faults_clear resets those.
void forget_cameras() {
  std::lock_guard<std::mutex> g(g_camera_fault_lock);
  g_camera_faults.clear();
}

const fault_table_t k_table = {take_faults, edit_results, take_camera_fault, forget_cameras};

// Linked in only with the functions below, so a process that can set a
// fault has the table from its start, and the command counts with it.
struct installer_t {
  // The release store lets a thread that loads the pointer with acquire see the complete table.
  installer_t() { g_fault_table.store(&k_table, std::memory_order_release); }
} g_installer;

}  // namespace

}  // namespace wpd

// Setting the same operation and kind again replaces the old entry and moves it to the end of the
// order. Zero times only removes it. Operation 0 is matched literally here, so removing it leaves
// faults on single operations in place.
void wpd_sim_fault(int camera, uint16_t operation, wpd_sim_fault_t fault, int64_t value, int times) {
  using namespace wpd;
  if (camera < 1 || camera > wpd_sim_camera_count()) return;
  std::lock_guard<std::mutex> g(g_camera_fault_lock);
  std::vector<stored_camera_fault_t>& faults = g_camera_faults[camera];
  for (auto it = faults.begin(); it != faults.end();)
    if (it->operation == operation && it->kind == fault)
      it = faults.erase(it);
    else
      ++it;
  if (times != 0) faults.push_back(stored_camera_fault_t{operation, fault, value, times});
}

void wpd_sim_command_fault(uint32_t command_id, wpd_sim_command_fault_t fault, int64_t value, int times) {
  using namespace wpd;
  std::lock_guard<std::mutex> g(g_fault_lock);
  for (auto it = g_faults.begin(); it != g_faults.end();)
    if (it->command == command_id && it->kind == fault)
      it = g_faults.erase(it);
    else
      ++it;
  if (times != 0) g_faults.push_back(command_fault_t{command_id, fault, value, times});
}

void wpd_sim_command_faults_clear() {
  std::lock_guard<std::mutex> g(wpd::g_fault_lock);
  wpd::g_faults.clear();
  for (uint32_t& n : wpd::g_commands) n = 0;
}

uint32_t wpd_sim_commands(uint32_t command_id) {
  std::lock_guard<std::mutex> g(wpd::g_fault_lock);
  return command_id < 32 ? wpd::g_commands[command_id] : 0;
}
