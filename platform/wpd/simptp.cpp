// Simulated PTP cameras behind the bulk-pipe seam: the process's list of
// them, which the calls of wpd_sim.h add to (with the personalities
// simptp_personalities.cpp gives), look up, reset and steer. Every
// byte a camera sends is made by its own codecs (simptp_codec.h), never by
// the host's.

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/wpd/simptp_bodies.h"
#include "platform/wpd/simptp_camera.h"
#include "platform/wpd/simptp_codec.h"
#include "platform/wpd/wpd_sim.h"
#include "platform/wpd/wpdfaults.h"
#include "vekt/core/sha1.h"
#include "vekt/core/string.h"

using namespace simptp;

namespace simptp {

namespace {

// State shared by the hooks below. The lock guards these fields but not the insides of a camera,
// which has its own lock. Code here gives up this lock before taking a camera's, and new code
// should keep to that.
struct sim_state_t {
  std::mutex lock;
  // Camera number n sits at index n - 1. Unplugging does not remove an entry, so numbers stay
  // valid until a reset.
  std::vector<camera_ptr> cameras;
  std::deque<wpd_sim_op_t> trace;
  bool environment_done = false;
};

sim_state_t& sim() {
  static sim_state_t* s = new sim_state_t;  // hooks may run from static destructors
  return *s;
}

}  // namespace

// Numbers start at 1, so 0, negative numbers and numbers past the end give null. The returned
// pointer shares ownership, so a caller can go on using the camera after a reset has emptied the
// list.
camera_ptr camera_of(int number) {
  sim_state_t& s = sim();
  std::lock_guard<std::mutex> g(s.lock);
  if (number < 1 || number > (int)s.cameras.size()) return nullptr;
  return s.cameras[(size_t)number - 1];
}

void trace_push(const wpd_sim_op_t& op) {
  sim_state_t& s = sim();
  std::lock_guard<std::mutex> g(s.lock);
  s.trace.push_back(op);
  // Keeps the newest 4096 operations. Once full, a push drops the oldest entry and shifts the
  // others down one index.
  if (s.trace.size() > 4096) s.trace.pop_front();
}

// Completes an entry that trace_push stored earlier. The search runs from the newest entry because
// transaction ids start over with a new session, so an older entry may carry the same id and code.
// If the entry has been dropped or cleared, nothing is written.
void trace_answer(int camera, uint32_t tid, uint16_t code, uint16_t response, uint64_t in, uint64_t out) {
  sim_state_t& s = sim();
  std::lock_guard<std::mutex> g(s.lock);
  for (auto it = s.trace.rbegin(); it != s.trace.rend(); ++it)
    if (it->camera == camera && it->transaction_id == tid && it->code == code) {
      it->response = response;
      it->data_in = in;
      it->data_out = out;
      return;
    }
}

namespace {

bool is_canon(int personality) {
  return personality == WPD_SIM_CANON || personality == WPD_SIM_CANON_EOS_80D ||
         personality == WPD_SIM_CANON_POWERSHOT_G5X;
}

}  // namespace

}  // namespace simptp

// Empties the list and the trace, then unplugs the cameras one by one. Numbering starts at 1
// again, but environment_done keeps its value.
void wpd_sim_reset() {
  std::vector<camera_ptr> cameras;
  {
    sim_state_t& s = sim();
    std::lock_guard<std::mutex> g(s.lock);
    // Moving the list into a local lets the unplugging below run without the list lock.
    cameras.swap(s.cameras);
    s.trace.clear();
  }
  for (const camera_ptr& c : cameras) {
    uint32_t handle;
    {
      std::lock_guard<std::mutex> g(c->lock);
      handle = c->bus_handle;
      // The handle is taken and zeroed in one locked step, so a later unplug cannot find it and
      // detach the same pipe again. The detach itself waits until the camera's lock is released.
      c->bus_handle = 0;
      unplug_locked(*c, false);
    }
    if (handle) wpd::detach_pipe(handle);
  }
  if (const wpd::fault_table_t* fault_hooks = wpd::fault_table()) fault_hooks->forget_cameras();
}

// Builds a camera from a description and returns its number, or 0 when the description is refused.
// The vendors table is kept by address, so it must outlive the camera.
int simptp::camera_add(const wpd_sim_camera_desc_t* desc, const vendors_t& vendors) {
  wpd_sim_camera_desc_t d = desc ? *desc : wpd_sim_camera_desc_t();
  const body_t* body = body_of(d.personality);
  // Runs before anything is stored, so a refused description uses up no number. Sides from 16 to
  // 8192 are accepted, both ends included. Manufacturer and model are required even when a body
  // replaces them below.
  if (d.photo_width < 16 || d.photo_height < 16 || d.photo_width > 8192 || d.photo_height > 8192 ||
      d.packet_size == 0 || !d.manufacturer || !d.model || d.personality < WPD_SIM_GENERIC ||
      d.personality > WPD_SIM_PERSONALITY_LAST)
    return 0;
  auto c = std::make_shared<camera_t>();
  c->self = c;
  c->vendors = &vendors;
  {
    sim_state_t& s = sim();
    std::lock_guard<std::mutex> g(s.lock);
    s.cameras.push_back(c);
    // The size after the push is the number: the first camera gets 1, and its default serial
    // becomes SIM000001.
    c->number = (int)s.cameras.size();
  }
  char serial[32];
  std::snprintf(serial, sizeof serial, "SIM%06d", c->number);
  c->personality = d.personality;
  c->body = body;
  // A body's own names win over the description's. These must be set before the USB strings below,
  // which fall back on them, and before the vendor parts, which are created from them.
  c->manufacturer = body ? body->manufacturer : d.manufacturer;
  c->model = body ? body->model : d.model;
  c->version = body ? body->version : d.version ? d.version : "";
  c->serial = d.serial ? d.serial : serial;
  if (d.manufacturer_units) c->manufacturer_units = d.manufacturer_units;
  c->width = d.photo_width;
  c->height = d.photo_height;
  c->min_file_size = d.min_file_size;
  c->latency_ms = d.reply_latency_ms;
  c->capture_complete_delay_ms = d.capture_complete_delay_ms;
  if (d.unlisted_operations) c->unlisted.assign(d.unlisted_operations, d.unlisted_operations + d.unlisted_operation_count);
  c->value_delay = d.value_delay_polls;
  // A negative setting leaves the choice to the body: strict with one, lenient without. Zero turns
  // strictness off and a positive value turns it on.
  c->strict = d.strict_parameters < 0 ? body != nullptr : d.strict_parameters != 0;
  c->identity.vendor_id = body ? body->vendor_id : d.vendor_id;
  c->latency_us = d.transaction_latency_us;
  c->identity.product_id = d.product_id;
  c->identity.manufacturer = body ? body->usb_manufacturer : d.usb_manufacturer ? d.usb_manufacturer : c->manufacturer;
  c->identity.product = body ? body->usb_product : d.usb_product ? d.usb_product : c->model;
  c->identity.serial = c->serial;
  c->identity.packet_size = d.packet_size;
  c->identity.bus = d.bus;
  c->identity.port_path = std::to_string(c->number);
  c->identity.simulated = true;
  if (body) {
    for (const body_prop_t& p : body->props) c->props[p.code] = prop_of_body(p);
    // The level asked for, where the body's form allows it.
    auto level = c->props.find(DPC_BATTERY_LEVEL);
    if (level != c->props.end()) {
      prop_t& b = level->second;
      // A level the form does not allow leaves the body's own value in place. With a range of 0 to
      // 100, a request for 120 is ignored; with a list of 25, 50 and 100, so is a request for 60.
      bool allowed = b.range ? d.battery >= b.min && d.battery <= b.max
                             : std::find(b.values.begin(), b.values.end(), (int64_t)d.battery) != b.values.end();
      if (allowed) b.current = d.battery;
    }
  } else {
    default_props(*c, d.battery, d.battery_levels, d.battery_level_count);
  }
  make_folders(*c);
  if (is_canon(d.personality)) {
    c->canon = vendors.canon_create(c->number, c->serial);
    vendors.canon_set_value_delay(*c->canon, c->value_delay);
    // With neither a body nor a property list, a Canon camera keeps just battery level and date
    // from the default set. A given property list is applied further down instead.
    if (!d.properties && !body)
      for (auto it = c->props.begin(); it != c->props.end();)
        it = it->first == DPC_BATTERY_LEVEL || it->first == DPC_DATE_TIME ? std::next(it) : c->props.erase(it);
  } else {
    c->nikon = vendors.nikon_create(c->manufacturer, c->model, body);
    // The vendor part may be null, which leaves a plain camera.
    if (c->nikon && !body) {
      core_view_t core(*c);
      vendors.nikon_add_properties(*c->nikon, core);
    }
  }
  // The list is a filter: it removes what it does not name and adds nothing. It runs after the
  // steps above, so it sees the properties they left in the map. erase returns the next entry,
  // which keeps the loop valid.
  if (d.properties) {
    for (auto it = c->props.begin(); it != c->props.end();) {
      bool kept = false;
      for (uint32_t i = 0; i < d.property_count && !kept; ++i) kept = d.properties[i] == it->first;
      it = kept ? std::next(it) : c->props.erase(it);
    }
  }
  if (d.attach) {
    plug(c);
  } else {
    // Without attach, plug is not called; the camera is just marked as plugged in and its
    // generation moves on.
    std::lock_guard<std::mutex> g(c->lock);
    c->plugged = true;
    ++c->generation;
  }
  return c->number;
}

int wpd_sim_camera_count() {
  sim_state_t& s = sim();
  std::lock_guard<std::mutex> g(s.lock);
  return (int)s.cameras.size();
}

// Returns false for an unknown camera or one already unplugged. The camera stays in the list, so
// wpd_sim_camera_plug can bring it back under the same number.
bool wpd_sim_camera_unplug(int camera) {
  camera_ptr c = camera_of(camera);
  if (!c) return false;
  uint32_t handle;
  {
    std::lock_guard<std::mutex> g(c->lock);
    if (!c->plugged) return false;
    handle = c->bus_handle;
    c->bus_handle = 0;
    unplug_locked(*c, false);
  }
  wpd::detach_pipe(handle);
  return true;
}

bool wpd_sim_camera_plug(int camera) {
  camera_ptr c = camera_of(camera);
  return c && plug(c);
}

bool wpd_sim_camera_usb_identity(int camera, wpd::usb_identity_t* out) {
  camera_ptr c = camera_of(camera);
  if (!c || !out) return false;
  std::lock_guard<std::mutex> g(c->lock);
  *out = c->identity;
  return true;
}

// Returns the new object's handle, or 0 when refused. Null data is accepted if the size is 0,
// which makes an empty file.
uint32_t wpd_sim_camera_add_file(int camera, const char* name, uint16_t format, const uint8_t* data, size_t size) {
  camera_ptr c = camera_of(camera);
  if (!c || !name || (!data && size)) return 0;
  std::lock_guard<std::mutex> g(c->lock);
  uint32_t h = add_file(*c, name, format, std::make_shared<bytes_t>(data, data + size), 0, 0);
  // The event carries the new handle as its one parameter and is sent only while a session is
  // open.
  if (c->session) push_event(*c, EC_OBJECT_ADDED, 0, &h, 1);
  return h;
}

uint32_t wpd_sim_camera_add_file_units(int camera, const char16_t* units, uint16_t format, const uint8_t* data,
                                       size_t size) {
  camera_ptr c = camera_of(camera);
  if (!c || !units || (!data && size)) return 0;
  std::u16string written(units);
  // Found by the test hooks under its ASCII part; '?' for every other unit.
  std::string name;
  for (char16_t u : written) name.push_back(u < 0x80 ? (char)u : '?');
  std::lock_guard<std::mutex> g(c->lock);
  uint32_t h = add_file(*c, name, format, std::make_shared<bytes_t>(data, data + size), 0, 0);
  // Set under the same lock as the add, and before the event that announces the file.
  c->files[h].units = written;
  if (c->session) push_event(*c, EC_OBJECT_ADDED, 0, &h, 1);
  return h;
}

int wpd_sim_camera_files(int camera) {
  camera_ptr c = camera_of(camera);
  if (!c) return 0;
  std::lock_guard<std::mutex> g(c->lock);
  int n = 0;
  // Folders share the map with files and count as zero.
  for (const auto& f : c->files) n += f.second.folder ? 0 : 1;
  return n;
}

bool wpd_sim_camera_file_sha1(int camera, const char* name, char* out, size_t size) {
  camera_ptr c = camera_of(camera);
  // The room needed is 40 hex digits and the terminating zero.
  if (!c || !name || !out || size < 41) return false;
  shared_bytes data;
  size_t length = 0;
  {
    std::lock_guard<std::mutex> g(c->lock);
    // The loop does not stop at a match, so of several files with the same name the last in map
    // order is hashed. Only the shared pointer and length are taken here; the hashing runs after
    // the lock is released.
    for (const auto& f : c->files)
      if (!f.second.folder && f.second.name == name) data = f.second.data, length = f.second.size();
  }
  if (!data) return false;
  const bytes_t bytes = held_bytes(data, 0, length);
  vekt::string_t digest;
  vekt::string_init(&digest);
  vekt::sha1_hex(&digest, bytes.data(), bytes.size());
  bool ok = digest.length == 40;
  if (ok) std::memcpy(out, digest.text, 41);
  vekt::string_free(&digest);
  return ok;
}

uint32_t wpd_sim_camera_shots(int camera) {
  camera_ptr c = camera_of(camera);
  if (!c) return 0;
  std::lock_guard<std::mutex> g(c->lock);
  return c->shots;
}

int wpd_sim_camera_formats(int camera) {
  camera_ptr c = camera_of(camera);
  if (!c) return 0;
  std::lock_guard<std::mutex> g(c->lock);
  return c->formats;
}

// Changes the value from the camera's side, without a host transaction. Unknown codes and string
// properties are refused. The value is fitted to the property's type, and a host with an open
// session gets a change event.
bool wpd_sim_camera_set_property(int camera, uint16_t code, uint32_t value) {
  camera_ptr c = camera_of(camera);
  if (!c) return false;
  std::lock_guard<std::mutex> g(c->lock);
  auto it = c->props.find(code);
  if (it == c->props.end() || it->second.type == DT_STR) return false;
  it->second.current = datatype_fit(it->second.type, value);
  it->second.pending = false;
  uint32_t p = code;
  if (c->session) push_event(*c, EC_DEVICE_PROP_CHANGED, 0, &p, 1);
  return true;
}

// Gives the low 32 bits of the value, so a property holding -1 reads as 0xFFFFFFFF.
bool wpd_sim_camera_property(int camera, uint16_t code, uint32_t* value) {
  camera_ptr c = camera_of(camera);
  if (!c || !value) return false;
  std::lock_guard<std::mutex> g(c->lock);
  auto it = c->props.find(code);
  if (it == c->props.end() || it->second.type == DT_STR) return false;
  *value = (uint32_t)it->second.current;
  return true;
}

// Queues an event with transaction id 0 and the code and parameters as given. It requires a
// plugged camera but, unlike the file and property hooks, no open session.
bool wpd_sim_camera_event(int camera, uint16_t code, const uint32_t* params, uint32_t count) {
  camera_ptr c = camera_of(camera);
  if (!c) return false;
  std::lock_guard<std::mutex> g(c->lock);
  if (!c->plugged) return false;
  push_event_bytes(*c, container_bytes(CT_EVENT, code, 0, params, count));
  return true;
}

bool wpd_sim_camera_set_latency(int camera, uint32_t milliseconds) {
  camera_ptr c = camera_of(camera);
  if (!c) return false;
  std::lock_guard<std::mutex> g(c->lock);
  c->latency_ms = milliseconds;
  return true;
}

bool wpd_sim_camera_set_value_delay(int camera, uint32_t polls) {
  camera_ptr c = camera_of(camera);
  if (!c) return false;
  std::lock_guard<std::mutex> g(c->lock);
  c->value_delay = polls;
  // The Canon part holds its own copy of the delay, so both must change together, as they do in
  // camera_add.
  if (c->canon) c->vendors->canon_set_value_delay(*c->canon, polls);
  return true;
}

bool wpd_sim_camera_set_capture_complete_delay(int camera, uint32_t milliseconds) {
  camera_ptr c = camera_of(camera);
  if (!c) return false;
  std::lock_guard<std::mutex> g(c->lock);
  c->capture_complete_delay_ms = milliseconds;
  return true;
}

bool wpd_sim_camera_set_capture_events(int camera, const wpd_sim_capture_events_t* events) {
  camera_ptr c = camera_of(camera);
  if (!c || !events || events->complete < WPD_SIM_COMPLETE_IN_ORDER || events->complete > WPD_SIM_COMPLETE_LATE ||
      events->complete_id < WPD_SIM_COMPLETE_OWN_ID || events->complete_id > WPD_SIM_COMPLETE_NO_ID)
    return false;
  std::lock_guard<std::mutex> g(c->lock);
  c->capture_events = *events;
  // A completion event held back under the previous settings is dropped.
  c->held_complete.reset();
  return true;
}

// Replaces any earlier rule instead of queuing behind it. Zero times, or the shot kind
// WPD_SIM_SHOT_FILES, just clears the rules.
void wpd_sim_camera_next_shots(int camera, wpd_sim_shot_t shot, int times) {
  camera_ptr c = camera_of(camera);
  if (!c) return;
  std::lock_guard<std::mutex> g(c->lock);
  c->shot_rules.clear();
  if (times != 0 && shot != WPD_SIM_SHOT_FILES) c->shot_rules.push_back(shot_rule_t{shot, times});
}

uint32_t wpd_sim_trace_count() {
  sim_state_t& s = sim();
  std::lock_guard<std::mutex> g(s.lock);
  return (uint32_t)s.trace.size();
}

// Index 0 is the oldest operation still kept. In a full trace, a push between two calls moves the
// entries, so the same index can then give a different operation.
bool wpd_sim_trace_at(uint32_t index, wpd_sim_op_t* out) {
  sim_state_t& s = sim();
  std::lock_guard<std::mutex> g(s.lock);
  if (index >= s.trace.size() || !out) return false;
  *out = s.trace[index];
  return true;
}

void wpd_sim_trace_clear() {
  sim_state_t& s = sim();
  std::lock_guard<std::mutex> g(s.lock);
  s.trace.clear();
}

uint32_t wpd_sim_camera_cancels(int camera) {
  camera_ptr c = camera_of(camera);
  if (!c) return 0;
  std::lock_guard<std::mutex> g(c->lock);
  return c->cancels;
}

// Runs f with the camera's lock held. f must not call a hook that locks the same camera, because
// the mutex is not recursive. Returns false, without calling f, when the camera has no Nikon part.
bool simptp::with_nikon(int camera, const std::function<void(nikon_t&, core_t&)>& f) {
  camera_ptr c = camera_of(camera);
  if (!c) return false;
  std::lock_guard<std::mutex> g(c->lock);
  if (!c->nikon) return false;
  core_view_t core(*c);
  f(*c->nikon, core);
  return true;
}

// Returns true at most once per process. Test and mark share one lock, so two racing callers
// cannot both get true. A call that finds cameras in the list returns false without setting the
// mark.
bool simptp::environment_cameras_due() {
  sim_state_t& s = sim();
  std::lock_guard<std::mutex> g(s.lock);
  if (s.environment_done || !s.cameras.empty()) return false;
  s.environment_done = true;
  return true;
}
