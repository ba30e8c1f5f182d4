// The test side's hooks on the simulated cameras (edsdk_sim.h): cameras added,
// unplugged and set up as a test needs them, and what the simulator shows of
// itself.

#include <cstring>
#include <unordered_set>

#include "platform/edsdk/simfaults.h"
#include "platform/edsdk/simstate.h"

using namespace edsdk_sim;

namespace {

// Runs fn(camera) under the lock; false for an unknown camera number.
template <typename Fn>
bool with_camera(int number, Fn fn) {
  // The lock is held until fn returns, as the find and post functions it calls expect; the camera
  // pointer must not be kept after that.
  guard_t g(state().lock);
  camera_t* cam = camera_number(number);
  if (!cam) return false;
  return fn(cam);
}

bool slot_valid(camera_t* cam, int slot) { return slot >= 0 && slot < (int)cam->cards.size(); }

}  // namespace

// Puts the simulator back to no cameras and no objects. nextId is left to run on, so a reference
// from before the reset never matches a later object.
void eds_sim_reset() {
  capture_drop();
  state_t& s = state();
  guard_t g(s.lock);
  // Terminating comes before the clears because it walks the objects and cameras to count
  // references, drop handlers and raise the generation that outdates queued ones. It also writes
  // refsAtTerminate, which is why that is set back to -1 afterwards.
  if (s.initialised) terminate_locked();
  s.objects.clear();
  s.cameras.clear();
  if (const fault_table_t* faults = fault_table()) faults->forget();
  s.trace.clear();
  s.foreignCalls = 0;
  s.hasOwner = false;
  s.refsAtTerminate = -1;
}

// Returns the new camera's number, counted from 1, or 0 when the description is refused. A null
// description means the defaults. Everything is checked before the image thread is started or any
// state changes.
int eds_sim_camera_add(const eds_sim_camera_desc_t* desc) {
  eds_sim_camera_desc_t defaults;
  const eds_sim_camera_desc_t& d = desc ? *desc : defaults;
  auto size_ok = [](int w, int h) { return w > 0 && h > 0 && w <= 8192 && h <= 8192; };
  if (!d.description || d.cardSlots < 1 || d.cardSlots > 2 || !size_ok(d.photoWidth, d.photoHeight) ||
      !size_ok(d.evfWidth, d.evfHeight) || d.sensorWidth <= 0 || d.sensorHeight <= 0)
    return 0;
  capture_prepare();
  state_t& s = state();
  guard_t g(s.lock);
  auto cam = std::make_unique<camera_t>();
  // camera_number looks up index number - 1, so the number must be the position in the vector plus
  // one: the first camera is 1 at index 0.
  cam->number = (int)s.cameras.size() + 1;
  camera_defaults(cam.get(), d);
  s.cameras.push_back(std::move(cam));
  post_camera_added();
  return (int)s.cameras.size();
}

int eds_sim_camera_count() {
  guard_t g(state().lock);
  return (int)state().cameras.size();
}

bool eds_sim_camera_unplug(int camera) {
  return with_camera(camera, [](camera_t* cam) {
    if (!cam->plugged) return false;
    if (object_t* conn = find_id(cam->connection)) {
      // Posted while the connection is still in place and not yet marked unplugged, since the
      // event is addressed by the connection's id.
      post_state_event(cam->connection, EDS_STATE_EVENT_SHUTDOWN, 0);
      conn->unplugged = true;
      // With no references out, no release will come to erase the object, so it goes now.
      // Otherwise the unplugged mark makes release_id erase it with the last reference, and
      // camera_ready answers disconnected until then.
      if (conn->refs == 0) state().objects.erase(cam->connection);
    }
    // With the id cleared, connect() makes a new object after the next plug, so an old reference
    // never comes back to life.
    cam->connection = 0;
    cam->plugged = false;
    camera_rest(cam);
    return true;
  });
}

// Only marks and announces the camera; its object is made later by connect(), on first need.
bool eds_sim_camera_plug(int camera) {
  return with_camera(camera, [](camera_t* cam) {
    if (cam->plugged) return false;
    cam->plugged = true;
    post_camera_added();
    return true;
  });
}

// Null for an unknown number, and for a camera that is unplugged or has no object yet. The count
// is not raised, so the caller holds no reference of its own.
eds_ref_t eds_sim_camera_ref(int camera) {
  eds_ref_t ref = nullptr;
  with_camera(camera, [&](camera_t* cam) {
    ref = reinterpret_cast<eds_ref_t>(cam->connection);
    return true;
  });
  return ref;
}

// Changes a value as the camera itself would: neither readOnly nor the offered list is consulted.
// The property must already exist and be a PROP_U32.
bool eds_sim_camera_set_value(int camera, uint32_t property, int32_t param, uint32_t value) {
  return with_camera(camera, [&](camera_t* cam) {
    // The property fills the key's upper 32 bits and param the lower: property 5 with param 1
    // gives 0x0000000500000001.
    auto it = cam->props.find(property_key(property, param));
    if (it == cam->props.end() || it->second.kind != PROP_U32) return false;
    // Setting the value it already has succeeds but posts no event.
    if (it->second.value == value) return true;
    it->second.value = value;
    post_property_event(cam->connection, EDS_PROPERTY_EVENT_CHANGED, property, (uint32_t)param);
    return true;
  });
}

bool eds_sim_camera_value(int camera, uint32_t property, int32_t param, uint32_t* value) {
  return with_camera(camera, [&](camera_t* cam) {
    auto it = cam->props.find(property_key(property, param));
    if (it == cam->props.end() || it->second.kind != PROP_U32 || !value) return false;
    *value = it->second.value;
    return true;
  });
}

// Replaces the offered values, kept under param 0, and leaves the current value alone even if the
// new list lacks it. A count of 0 leaves the property without a list.
bool eds_sim_camera_set_list(int camera, uint32_t property, const int32_t* values, int count) {
  if (count < 0 || (count > 0 && !values)) return false;
  return with_camera(camera, [&](camera_t* cam) {
    auto it = cam->props.find(property_key(property, 0));
    if (it == cam->props.end()) return false;
    it->second.list.assign(values, values + count);
    post_property_event(cam->connection, EDS_PROPERTY_EVENT_DESC_CHANGED, property, 0);
    return true;
  });
}

bool eds_sim_camera_set_text(int camera, uint32_t property, const char* text) {
  return with_camera(camera, [&](camera_t* cam) {
    auto it = cam->props.find(property_key(property, 0));
    if (it == cam->props.end() || it->second.kind != PROP_TEXT) return false;
    // Cut to leave room for the terminating NUL within EDS_TEXT_SIZE; null becomes empty text.
    it->second.text = text ? std::string(text, strnlen(text, EDS_TEXT_SIZE - 1)) : std::string();
    post_property_event(cam->connection, EDS_PROPERTY_EVENT_CHANGED, property, 0);
    return true;
  });
}

bool eds_sim_camera_set_card(int camera, int slot, eds_sim_card_t card) {
  if (card < EDS_SIM_CARD_ABSENT || card > EDS_SIM_CARD_FULL) return false;
  return with_camera(camera, [&](camera_t* cam) {
    if (!slot_valid(cam, slot)) return false;
    card_t& c = cam->cards[slot];
    if (card == EDS_SIM_CARD_ABSENT) {
      // The card leaves with its files; the next one is empty.
      c.empty();
    }
    // Going from present to full or back keeps the files; only an absent card loses them.
    // free_space() reports 0 in any state but present.
    c.state = card;
    post_object_event(cam->connection, EDS_OBJECT_EVENT_VOLUME_UPDATE_ITEMS, nullptr, slot);
    return true;
  });
}

// Returns -1 for an unknown camera or slot, so that 0 can only mean an empty card. Files whose
// image is still being made are counted.
int eds_sim_camera_card_files(int camera, int slot) {
  int files = -1;
  with_camera(camera, [&](camera_t* cam) {
    if (slot_valid(cam, slot)) files = (int)cam->cards[slot].files.size();
    return true;
  });
  return files;
}

// The count belongs to the slot: taking the card out empties its files but does not reset it.
int eds_sim_camera_card_formats(int camera, int slot) {
  int formats = -1;
  with_camera(camera, [&](camera_t* cam) {
    if (slot_valid(cam, slot)) formats = cam->cards[slot].formats;
    return true;
  });
  return formats;
}

bool eds_sim_camera_set_evf_not_ready(int camera, int calls) {
  return with_camera(camera, [&](camera_t* cam) {
    cam->evfNotReady = calls < 0 ? 0 : calls;
    return true;
  });
}

bool eds_sim_camera_set_focus_report(int camera, bool reports) {
  return with_camera(camera, [&](camera_t* cam) {
    cam->reportsFocus = reports;
    return true;
  });
}

bool eds_sim_camera_set_barcode(int camera, const char* text) {
  return with_camera(camera, [&](camera_t* cam) {
    cam->barcode = text ? std::string(text, strnlen(text, 64)) : std::string();
    return true;
  });
}

// camera_ready counts this down, and only for calls that find the camera plugged with a session
// open. With 2, two such calls get EDS_ERR_DEVICE_BUSY and the third goes through.
bool eds_sim_camera_busy(int camera, int calls) {
  return with_camera(camera, [&](camera_t* cam) {
    cam->busyCalls = calls < 0 ? 0 : calls;
    return true;
  });
}

// Refused without an open session, because nothing would be posted then and the test would wait
// for an event in vain.
bool eds_sim_camera_post_state_event(int camera, uint32_t event, uint32_t data) {
  return with_camera(camera, [&](camera_t* cam) {
    object_t* conn = find_id(cam->connection);
    if (!conn || !conn->session) return false;
    post_state_event(cam->connection, event, data);
    return true;
  });
}

uint32_t eds_sim_camera_shots(int camera) {
  uint32_t shots = 0;
  with_camera(camera, [&](camera_t* cam) {
    shots = cam->shots;
    return true;
  });
  return shots;
}

bool eds_sim_camera_session_open(int camera) {
  return with_camera(camera, [](camera_t* cam) {
    object_t* conn = find_id(cam->connection);
    return conn && conn->session;
  });
}

uint32_t eds_sim_trace_count() {
  guard_t g(state().lock);
  return (uint32_t)state().trace.size();
}

// Copies the entry out under the lock, so it stays usable after the trace is cleared.
bool eds_sim_trace_at(uint32_t index, eds_sim_call_t* out) {
  guard_t g(state().lock);
  if (!out || index >= state().trace.size()) return false;
  *out = state().trace[index];
  return true;
}

void eds_sim_trace_clear() {
  guard_t g(state().lock);
  state().trace.clear();
}

uint32_t eds_sim_foreign_thread_calls() {
  guard_t g(state().lock);
  return state().foreignCalls;
}

// A listed camera that nobody holds still has an object, but adds 0 here.
uint32_t eds_sim_references_out() {
  guard_t g(state().lock);
  uint32_t refs = 0;
  for (auto& entry : state().objects) refs += entry.second->refs;
  return refs;
}

uint64_t eds_sim_file_bytes() {
  guard_t g(state().lock);
  // Keyed by file, so one that is both on a card and held by several items is counted once.
  std::unordered_set<const file_t*> files;
  for (auto& entry : state().objects)
    if (entry.second->kind == OBJ_ITEM && entry.second->file) files.insert(entry.second->file.get());
  for (auto& cam : state().cameras)
    for (auto& card : cam->cards)
      for (auto& file : card.files) files.insert(file.get());
  uint64_t bytes = 0;
  // A file still being made is not counted: its bytes are not there yet.
  for (const file_t* file : files)
    if (file->ready.load(std::memory_order_acquire)) bytes += file->size();
  return bytes;
}

// Stays -1 until the SDK terminates; a reset puts it back to -1.
int64_t eds_sim_references_at_terminate() {
  guard_t g(state().lock);
  return state().refsAtTerminate;
}
