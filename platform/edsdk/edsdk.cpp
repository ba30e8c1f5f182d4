// The SDK calls of the simulated camera SDK. Each one goes through sim_call_t:
// its delay, the thread check, the initialisation check, its fault hook (the
// seam of simfaults.h) and its trace entry.

#include "platform/edsdk/edsdk.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform/edsdk/simfaults.h"
#include "platform/edsdk/simstate.h"
#include "vekt/core/log.h"
#include "vekt/core/string.h"
#include "vekt/core/time.h"

using namespace edsdk_sim;

namespace {

// Calls kept in the trace; done() drops the oldest beyond this.
constexpr size_t kTraceLimit = 4096;

// Gives 0 for a ref that names no object. It reads the shared object table, so the caller holds
// the state's lock.
int camera_number_of(eds_ref_t ref) {
  object_t* obj = find_id(reinterpret_cast<uintptr_t>(ref));
  return obj ? obj->camera : 0;
}

// Waits `us` as a USB round trip takes it, no longer. A plain sleep
// overshoots by the kernel's timer slack and its wake-up (about 80 us on
// this kind of machine), which over a rig's calls one after another would
// be counted against the program; the last stretch is waited by yielding.
// Under the driven clock it moves that clock, as every sleep does.
void wait_out(uint64_t us) {
  constexpr uint64_t kYieldUs = 400;
  // A driven clock has to be moved by time_sleep alone: the yielding loop below watches the real
  // steady clock, which a driven one does not move. Waits of 400 us or less are slept whole.
  if (vekt::clock_is_driven() || us <= kYieldUs) {
    vekt::time_sleep(us, vekt::TIMEUNIT_MICROSECONDS);
    return;
  }
  // The end is fixed before sleeping, so an overshoot of the sleep shortens the yielding instead
  // of adding to the wait. For 1000 us it sleeps 600 and yields for what is left.
  const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(us);
  vekt::time_sleep(us - kYieldUs, vekt::TIMEUNIT_MICROSECONDS);
  while (std::chrono::steady_clock::now() < until) std::this_thread::yield();
}

// The frame around one SDK call. Constructing it waits out the delay and takes the state's lock,
// which is held until the object goes out of scope, so the body works on a state no other thread
// changes. The body then calls args() if it has arguments, asks refused(), and leaves through
// exactly one result() or done(), because that is what writes the trace entry.
class sim_call_t {
 public:
  // A command to a camera first waits out the camera's latency, as over USB.
  explicit sim_call_t(const char* function, eds_ref_t ref = nullptr, bool command = false) {
    // Taken before the delay, so the trace tells when the program made the call, not when the
    // simulated device got to it.
    entry_.steadyNs = std::chrono::duration_cast<std::chrono::nanoseconds>(
                          std::chrono::steady_clock::now().time_since_epoch())
                          .count();
    state_t& s = state();
    uint64_t delayUs = 0;
    {
      // Held only to read the delays. The camera found here is not kept, since the state may
      // change during the unlocked wait; the body looks its objects up again under lock_.
      std::lock_guard<std::recursive_mutex> g(s.lock);
      // The table gives milliseconds: 5 becomes 5000 us. The camera's own latency is added on top
      // for a command.
      if (const fault_table_t* faults = fault_table()) delayUs = (uint64_t)faults->delay_ms(function) * 1000;
      if (command)
        if (camera_t* cam = camera_of(find(ref, OBJ_CAMERA))) delayUs += cam->commandLatencyUs;
    }
    // Outside the lock, so a slow call does not stall the test's hooks.
    if (delayUs) wait_out(delayUs);
    lock_ = std::unique_lock<std::recursive_mutex>(s.lock);
    // A call from a thread other than the one that last initialised the SDK is only counted; it
    // still goes through.
    if (s.hasOwner && std::this_thread::get_id() != s.owner) ++s.foreignCalls;
    entry_.function = function;
    // Looked up at the start because EdsRelease may let the object go before done() stores the
    // entry.
    entry_.camera = camera_number_of(ref);
  }

  // Called before refused(), so a refused call is traced with its arguments too. Arguments not
  // given stay 0.
  void args(uint64_t a, uint64_t b = 0, uint64_t c = 0) {
    entry_.args[0] = a;
    entry_.args[1] = b;
    entry_.args[2] = c;
  }

  // True when the call ends at once with result(): the SDK is not initialised
  // or a fault hook answers for it.
  bool refused(bool needsInit = true) {
    state_t& s = state();
    // Checked before the fault hook, so a call made without initialisation does not use up a fault
    // meant for a later one.
    if (needsInit && !s.initialised) {
      result_ = EDS_ERR_INVALID_FN_CALL;
      return true;
    }
    const fault_table_t* faults = fault_table();
    // take_fault writes the error it wants into result_, which the caller then hands out through
    // result().
    return faults && faults->take_fault(entry_.function, entry_.camera, &result_);
  }

  // Ends a refused call with the error refused() stored, and traces it.
  eds_error_t result() { return done(result_); }

  // Stores the entry and gives the error back, so a body can end with `return call.done(e)`. The
  // lock is still held while the trace is changed.
  eds_error_t done(eds_error_t e) {
    entry_.result = e;
    auto& trace = state().trace;
    trace.push_back(entry_);
    // One entry is added at a time, so dropping one is enough: the 4097th pushes out the first.
    if (trace.size() > kTraceLimit) trace.pop_front();
    return e;
  }

 private:
  // Recursive, so code that runs inside a call may take the state's lock again on the same thread.
  std::unique_lock<std::recursive_mutex> lock_;
  eds_sim_call_t entry_{};
  eds_error_t result_ = EDS_ERR_OK;
};

// A ref is an object's id dressed as a pointer. It must not be dereferenced; going through find or
// find_id lets a stale or made-up ref end as an invalid handle.
eds_ref_t as_ref(uintptr_t id) { return reinterpret_cast<eds_ref_t>(id); }

// Taking the array by reference makes the compiler check the field's size. Longer text is cut to
// EDS_TEXT_SIZE - 1 bytes, and the NUL is added here as memcpy copies none.
void copy_text(char (&out)[EDS_TEXT_SIZE], const std::string& text) {
  size_t n = text.size() < EDS_TEXT_SIZE - 1 ? text.size() : EDS_TEXT_SIZE - 1;
  std::memcpy(out, text.data(), n);
  out[n] = '\0';
}

// The object a volume or item belongs to, ready for a call; the error otherwise.
eds_error_t ready_for(object_t* obj, object_t** conn) {
  *conn = connection_of(obj);
  // `conn` is set even when an error is returned; callers use it only after EDS_ERR_OK.
  return camera_ready(*conn);
}

// TETHRA_SIMULATED_EOS=N asks for N cameras when no test made any.
void add_environment_cameras() {
  int n = 0;
  if (!vekt::string_parse_count(std::getenv("TETHRA_SIMULATED_EOS"), 64, &n)) return;  // not a count: no cameras
  for (int i = 0; i < n; ++i) {
    char owner[32];
    // Counted from 1 for people: i = 0 gives "Simulated EOS 1".
    std::snprintf(owner, sizeof owner, "Simulated EOS %d", i + 1);
    eds_sim_camera_desc_t desc;
    desc.ownerName = owner;
    eds_sim_camera_add(&desc);
  }
  if (n > 0) vekt::log_print(vekt::LOG_LEVEL_INFO, vekt::LOG_CAT_CAMERA, "Simulated Canon EOS cameras: %d", n);
}

}  // namespace

// May be called again: it succeeds each time and makes the calling thread the owner that later
// calls are compared with.
eds_error_t EdsInitializeSDK() {
  sim_call_t call("EdsInitializeSDK");
  // The one call that skips the initialisation check, as it is the one that sets the flag. A fault
  // hook can still make it fail.
  if (call.refused(false)) return call.result();
  state_t& s = state();
  s.hasOwner = true;
  s.owner = std::this_thread::get_id();
  // Cameras a test has already added win over the environment, and a repeated call while
  // initialised adds none.
  if (!s.initialised && s.cameras.empty()) add_environment_cameras();
  s.initialised = true;
  return call.done(EDS_ERR_OK);
}

eds_error_t EdsTerminateSDK() {
  sim_call_t call("EdsTerminateSDK");
  if (call.refused()) return call.result();
  // Relies on the lock that `call` holds.
  terminate_locked();
  return call.done(EDS_ERR_OK);
}

// Returns the new count, not an error code. A failure gives 0, and its reason is found only in the
// trace.
uint32_t EdsRetain(eds_ref_t ref) {
  sim_call_t call("EdsRetain", ref);
  if (call.refused()) {
    // The error has no way out through the return value, but result() must still run to write the
    // trace entry.
    call.result();
    return 0;
  }
  object_t* obj = find_id(reinterpret_cast<uintptr_t>(ref));
  if (!obj) {
    call.done(EDS_ERR_INVALID_HANDLE);
    return 0;
  }
  call.done(EDS_ERR_OK);
  // The count is worked out before `call` is destroyed, so still under the lock.
  return ++obj->refs;
}

// Gives the count left, so 0 means either that the last reference went or that the call failed;
// the trace tells which.
uint32_t EdsRelease(eds_ref_t ref) {
  sim_call_t call("EdsRelease", ref);
  if (call.refused()) {
    call.result();
    return 0;
  }
  uintptr_t id = reinterpret_cast<uintptr_t>(ref);
  object_t* obj = find_id(id);
  // An object can still be in the table with no reference of the program's left. Releasing it
  // again would take the unsigned count below 0, so it is answered as an invalid handle.
  if (!obj || obj->refs == 0) {
    call.done(EDS_ERR_INVALID_HANDLE);
    return 0;
  }
  // Worked out before release_id, so `obj` is not touched after a call that may let it go.
  uint32_t left = obj->refs - 1;
  release_id(id);
  call.done(EDS_ERR_OK);
  return left;
}

// The parent may be a camera list, whose children are cameras, or a camera, whose children are its
// card slots. A slot counts whether or not a card is in it.
eds_error_t EdsGetChildCount(eds_ref_t parent, int32_t* count) {
  sim_call_t call("EdsGetChildCount", parent);
  if (call.refused()) return call.result();
  if (!count) return call.done(EDS_ERR_INVALID_POINTER);
  if (object_t* list = find(parent, OBJ_LIST)) {
    *count = (int32_t)list->cameras.size();
    return call.done(EDS_ERR_OK);
  }
  object_t* conn = find(parent, OBJ_CAMERA);
  if (!conn) return call.done(EDS_ERR_INVALID_HANDLE);
  // Only the camera branch asks this; counting a list needs no camera to answer.
  eds_error_t e = camera_ready(conn);
  if (e != EDS_ERR_OK) return call.done(e);
  *count = (int32_t)camera_of(conn)->cards.size();
  return call.done(EDS_ERR_OK);
}

// Hands out a child with one reference for the caller, who has to release it. For a list that is
// the shared camera connection with its count raised; for a camera it is a new volume object.
eds_error_t EdsGetChildAtIndex(eds_ref_t parent, int32_t index, eds_ref_t* child) {
  sim_call_t call("EdsGetChildAtIndex", parent);
  // Through uint32_t so that a negative index is not widened with its sign: -1 is traced as
  // 4294967295.
  call.args((uint64_t)(uint32_t)index);
  if (call.refused()) return call.result();
  if (!child) return call.done(EDS_ERR_INVALID_POINTER);
  if (object_t* list = find(parent, OBJ_LIST)) {
    // The list holds ids, not pointers, so the camera is looked up again below and may be missing
    // by now.
    if (index < 0 || index >= (int32_t)list->cameras.size()) return call.done(EDS_ERR_INVALID_INDEX);
    object_t* cam = find_id(list->cameras[index]);
    if (!cam) return call.done(EDS_ERR_DEVICE_NOT_FOUND);  // unplugged and let go since the list was made
    ++cam->refs;
    *child = as_ref(list->cameras[index]);
    return call.done(EDS_ERR_OK);
  }
  object_t* conn = find(parent, OBJ_CAMERA);
  if (!conn) return call.done(EDS_ERR_INVALID_HANDLE);
  eds_error_t e = camera_ready(conn);
  if (e != EDS_ERR_OK) return call.done(e);
  if (index < 0 || index >= (int32_t)camera_of(conn)->cards.size()) return call.done(EDS_ERR_INVALID_INDEX);
  object_t* volume;
  // Made anew each time, so two calls for the same slot give two refs, each with its own count.
  uintptr_t id = make_object(OBJ_VOLUME, 1, &volume);
  volume->camera = conn->camera;
  // Kept as an id: later calls on the volume reach the camera through connection_of and ready_for.
  volume->connection = reinterpret_cast<uintptr_t>(parent);
  volume->slot = index;
  *child = as_ref(id);
  return call.done(EDS_ERR_OK);
}

// Serves two kinds of object. A live-view image answers from values kept in itself, without asking
// the camera; for a camera the work is left to camera_get_property.
eds_error_t EdsGetPropertyData(eds_ref_t ref, uint32_t property, int32_t param, uint32_t size, void* out) {
  sim_call_t call("EdsGetPropertyData", ref);
  call.args(property, (uint32_t)param, size);
  if (call.refused()) return call.result();
  if (!out) return call.done(EDS_ERR_INVALID_POINTER);
  if (object_t* evf = find(ref, OBJ_EVF)) {
    if (property == EDS_PROP_EVF_COORDINATE_SYSTEM) {
      // A larger buffer is fine, and only the value's own bytes are written. A smaller one is
      // refused before anything is copied.
      if (size < sizeof evf->coordinates) return call.done(EDS_ERR_INVALID_LENGTH);
      std::memcpy(out, &evf->coordinates, sizeof evf->coordinates);
      return call.done(EDS_ERR_OK);
    }
    if (property == EDS_PROP_EVF_ZOOM_RECT) {
      if (size < sizeof evf->zoomRect) return call.done(EDS_ERR_INVALID_LENGTH);
      std::memcpy(out, &evf->zoomRect, sizeof evf->zoomRect);
      return call.done(EDS_ERR_OK);
    }
    return call.done(EDS_ERR_PROPERTIES_UNAVAILABLE);
  }
  object_t* conn = find(ref, OBJ_CAMERA);
  if (!conn) return call.done(EDS_ERR_INVALID_HANDLE);
  eds_error_t e = camera_ready(conn);
  if (e != EDS_ERR_OK) return call.done(e);
  return call.done(camera_get_property(camera_of(conn), property, param, size, out));
}

// Checks the pointer, handle and camera state in that order, then leaves the property and its size
// to camera_set_property.
eds_error_t EdsSetPropertyData(eds_ref_t camera, uint32_t property, int32_t param, uint32_t size, const void* data) {
  sim_call_t call("EdsSetPropertyData", camera);
  call.args(property, (uint32_t)param, size);
  if (call.refused()) return call.result();
  if (!data) return call.done(EDS_ERR_INVALID_POINTER);
  object_t* conn = find(camera, OBJ_CAMERA);
  if (!conn) return call.done(EDS_ERR_INVALID_HANDLE);
  eds_error_t e = camera_ready(conn);
  if (e != EDS_ERR_OK) return call.done(e);
  return call.done(camera_set_property(camera_of(conn), property, param, size, data));
}

// Tells which values a property can take, from the list stored with the property in the camera.
eds_error_t EdsGetPropertyDesc(eds_ref_t camera, uint32_t property, eds_property_desc_t* out) {
  sim_call_t call("EdsGetPropertyDesc", camera);
  call.args(property);
  if (call.refused()) return call.result();
  if (!out) return call.done(EDS_ERR_INVALID_POINTER);
  object_t* conn = find(camera, OBJ_CAMERA);
  if (!conn) return call.done(EDS_ERR_INVALID_HANDLE);
  eds_error_t e = camera_ready(conn);
  if (e != EDS_ERR_OK) return call.done(e);
  camera_t* cam = camera_of(conn);
  // Properties are kept under number and parameter together; the description is that of parameter
  // 0.
  auto it = cam->props.find(property_key(property, 0));
  if (it == cam->props.end()) return call.done(EDS_ERR_PROPERTIES_UNAVAILABLE);
  const prop_t& p = it->second;
  // A list longer than the struct's array is cut to EDS_DESC_ELEMENTS. Elements from numElements
  // on are not written, so callers must not read them.
  int n = p.list.size() < (size_t)EDS_DESC_ELEMENTS ? (int)p.list.size() : EDS_DESC_ELEMENTS;
  out->form = n > 0 ? 1 : 0;
  out->access = p.readOnly ? 0 : 1;
  out->numElements = n;
  for (int i = 0; i < n; ++i) out->elements[i] = p.list[i];
  return call.done(EDS_ERR_OK);
}

eds_error_t EdsGetCameraList(eds_ref_t* list) {
  sim_call_t call("EdsGetCameraList");
  if (call.refused()) return call.result();
  if (!list) return call.done(EDS_ERR_INVALID_POINTER);
  object_t* obj;
  uintptr_t id = make_object(OBJ_LIST, 1, &obj);
  // A camera for which connect gives 0 is left out, so an index in this list need not match the
  // position in state().cameras.
  for (auto& cam : state().cameras)
    if (uintptr_t conn = connect(cam.get())) obj->cameras.push_back(conn);
  *list = as_ref(id);
  return call.done(EDS_ERR_OK);
}

// Checks neither session nor plug, so a program can identify a camera before it opens one.
eds_error_t EdsGetDeviceInfo(eds_ref_t camera, eds_device_info_t* out) {
  sim_call_t call("EdsGetDeviceInfo", camera);
  if (call.refused()) return call.result();
  if (!out) return call.done(EDS_ERR_INVALID_POINTER);
  object_t* conn = find(camera, OBJ_CAMERA);
  // The lookup is not checked by itself: camera_of passes a missing connection on as null, and the
  // test below covers both cases.
  camera_t* cam = camera_of(conn);
  if (!cam) return call.done(EDS_ERR_INVALID_HANDLE);
  copy_text(out->portName, cam->portName);
  copy_text(out->description, cam->description);
  out->subtype = 1;
  out->reserved = 0;
  return call.done(EDS_ERR_OK);
}

// The session belongs to the connection object, not to the camera. The checks go from unplugged to
// already open to busy, and the first that applies gives the answer.
eds_error_t EdsOpenSession(eds_ref_t camera) {
  sim_call_t call("EdsOpenSession", camera);
  if (call.refused()) return call.result();
  object_t* conn = find(camera, OBJ_CAMERA);
  if (!conn) return call.done(EDS_ERR_INVALID_HANDLE);
  if (conn->unplugged) return call.done(EDS_ERR_COMM_DISCONNECTED);
  if (conn->session) return call.done(EDS_ERR_SESSION_ALREADY_OPEN);
  camera_t* cam = camera_of(conn);
  // Counts down only on an attempt that got past the other checks. With busyCalls at 2, two
  // attempts answer busy and the third opens the session.
  if (cam->busyCalls > 0) {
    --cam->busyCalls;
    return call.done(EDS_ERR_DEVICE_BUSY);
  }
  conn->session = true;
  return call.done(EDS_ERR_OK);
}

eds_error_t EdsCloseSession(eds_ref_t camera) {
  sim_call_t call("EdsCloseSession", camera);
  if (call.refused()) return call.result();
  object_t* conn = find(camera, OBJ_CAMERA);
  if (!conn) return call.done(EDS_ERR_INVALID_HANDLE);
  if (!conn->session) return call.done(EDS_ERR_SESSION_NOT_OPEN);
  // Done for an unplugged camera as well, so its session is cleaned up even though the answer then
  // says it was disconnected.
  end_session(conn, camera_of(conn));
  return call.done(conn->unplugged ? EDS_ERR_COMM_DISCONNECTED : EDS_ERR_OK);
}

eds_error_t EdsSendCommand(eds_ref_t camera, uint32_t command, int32_t param) {
  // The only call here that passes `command` as true, so it alone waits out the camera's latency.
  // That wait comes before the lock, and the checks below see the camera as it is afterwards.
  sim_call_t call("EdsSendCommand", camera, true);
  call.args(command, (uint32_t)param);
  if (call.refused()) return call.result();
  object_t* conn = find(camera, OBJ_CAMERA);
  if (!conn) return call.done(EDS_ERR_INVALID_HANDLE);
  eds_error_t e = camera_ready(conn);
  if (e != EDS_ERR_OK) return call.done(e);
  return call.done(camera_command(camera_of(conn), command, param));
}

eds_error_t EdsSendStatusCommand(eds_ref_t camera, uint32_t command, int32_t param) {
  sim_call_t call("EdsSendStatusCommand", camera);
  call.args(command, (uint32_t)param);
  if (call.refused()) return call.result();
  object_t* conn = find(camera, OBJ_CAMERA);
  if (!conn) return call.done(EDS_ERR_INVALID_HANDLE);
  eds_error_t e = camera_ready(conn);
  if (e != EDS_ERR_OK) return call.done(e);
  // Locking and unlocking the camera's controls is only acknowledged; nothing is stored. Other
  // commands are invalid parameters.
  bool known = command == EDS_STATUS_UI_LOCK || command == EDS_STATUS_UI_UNLOCK;
  return call.done(known ? EDS_ERR_OK : EDS_ERR_INVALID_PARAMETER);
}

eds_error_t EdsSetCapacity(eds_ref_t camera, eds_capacity_t capacity) {
  sim_call_t call("EdsSetCapacity", camera);
  call.args((uint32_t)capacity.freeClusters, (uint32_t)capacity.bytesPerSector, capacity.reset);
  if (call.refused()) return call.result();
  object_t* conn = find(camera, OBJ_CAMERA);
  if (!conn) return call.done(EDS_ERR_INVALID_HANDLE);
  eds_error_t e = camera_ready(conn);
  if (e != EDS_ERR_OK) return call.done(e);
  // Must precede the casts below, which would turn a negative number into a huge capacity.
  if (capacity.freeClusters < 0 || capacity.bytesPerSector < 0) return call.done(EDS_ERR_INVALID_PARAMETER);
  // Widened before multiplying: 1000000 clusters of 4096 bytes make 4096000000, more than a signed
  // 32-bit number holds.
  camera_of(conn)->hostCapacity = (uint64_t)capacity.freeClusters * (uint64_t)capacity.bytesPerSector;
  return call.done(EDS_ERR_OK);
}

// An empty slot is not an error: it reports storage type none, read access, no capacity and an
// empty label, so callers must look at storageType.
eds_error_t EdsGetVolumeInfo(eds_ref_t volume, eds_volume_info_t* out) {
  sim_call_t call("EdsGetVolumeInfo", volume);
  if (call.refused()) return call.result();
  if (!out) return call.done(EDS_ERR_INVALID_POINTER);
  object_t* obj = find(volume, OBJ_VOLUME);
  if (!obj) return call.done(EDS_ERR_INVALID_HANDLE);
  object_t* conn;
  eds_error_t e = ready_for(obj, &conn);
  if (e != EDS_ERR_OK) return call.done(e);
  card_t& card = camera_of(conn)->cards[obj->slot];
  bool present = card.state != EDS_SIM_CARD_ABSENT;
  // Slot 0 is the CF slot and any other is SD; the label below follows the same rule.
  out->storageType = present ? (obj->slot == 0 ? EDS_STORAGE_CF : EDS_STORAGE_SD) : EDS_STORAGE_NONE;
  out->access = present ? EDS_ACCESS_READ_WRITE : EDS_ACCESS_READ;
  out->maxCapacity = present ? card.capacity : 0;
  out->freeSpace = card.free_space();
  copy_text(out->label, present ? (obj->slot == 0 ? "CF" : "SD") : "");
  return call.done(EDS_ERR_OK);
}

eds_error_t EdsFormatVolume(eds_ref_t volume) {
  sim_call_t call("EdsFormatVolume", volume);
  if (call.refused()) return call.result();
  object_t* obj = find(volume, OBJ_VOLUME);
  if (!obj) return call.done(EDS_ERR_INVALID_HANDLE);
  object_t* conn;
  eds_error_t e = ready_for(obj, &conn);
  if (e != EDS_ERR_OK) return call.done(e);
  camera_t* cam = camera_of(conn);
  // Unlike EdsGetVolumeInfo, formatting needs a card in the slot.
  if (cam->cards[obj->slot].state == EDS_SIM_CARD_ABSENT) return call.done(EDS_ERR_DEVICE_NO_DISK);
  camera_format(cam, obj->slot);
  return call.done(EDS_ERR_OK);
}

// Describes one file as the camera would list it. The size is that of the whole file with its
// padding, which is what EdsDownload delivers in total.
eds_error_t EdsGetDirectoryItemInfo(eds_ref_t item, eds_dir_item_info_t* out) {
  sim_call_t call("EdsGetDirectoryItemInfo", item);
  if (call.refused()) return call.result();
  if (!out) return call.done(EDS_ERR_INVALID_POINTER);
  object_t* obj = find(item, OBJ_ITEM);
  if (!obj) return call.done(EDS_ERR_INVALID_HANDLE);
  object_t* conn;
  eds_error_t e = ready_for(obj, &conn);
  if (e != EDS_ERR_OK) return call.done(e);
  const file_t& file = *obj->file;
  // A removed file is only marked. The item still holds it, so the ref stays valid and this answer
  // can be given.
  if (file.deleted) return call.done(EDS_ERR_DIR_ENTRY_NOT_FOUND);
  out->size = file.size();
  out->isFolder = 0;
  out->groupId = file.groupId;
  out->option = 0;
  copy_text(out->name, file.name);
  out->format = file.format;
  out->dateTime = file.dateTime;
  return call.done(EDS_ERR_OK);
}

// Copies the next `size` bytes of the file to the stream's position. The item remembers how far it
// was read, so a large file can be fetched in pieces by repeated calls.
eds_error_t EdsDownload(eds_ref_t item, uint64_t size, eds_ref_t stream) {
  sim_call_t call("EdsDownload", item);
  call.args(size);
  if (call.refused()) return call.result();
  object_t* obj = find(item, OBJ_ITEM);
  object_t* out = find(stream, OBJ_STREAM);
  if (!obj || !out) return call.done(EDS_ERR_INVALID_HANDLE);
  object_t* conn;
  eds_error_t e = ready_for(obj, &conn);
  if (e != EDS_ERR_OK) return call.done(e);
  const file_t& file = *obj->file;
  if (file.deleted) return call.done(EDS_ERR_DIR_ENTRY_NOT_FOUND);
  uint64_t left = file.size() - obj->readOffset;
  // Asking for more than is left is not an error: the rest is delivered, and nothing at all once
  // the end is reached.
  uint64_t n = size < left ? size : left;
  // Tested before a byte is copied, so a stream without enough room leaves both positions where
  // they were.
  if (out->capacity - out->position < n) return call.done(EDS_ERR_STREAM_WRITE_ERROR);
  // The image's bytes, then its padding's zeros.
  uint64_t stored = file.data.size() > obj->readOffset ? file.data.size() - obj->readOffset : 0;
  // Say 1000 image bytes and 500 of padding, read 900 at a time. The first call copies 900. The
  // second has 600 left, copies the last 100 image bytes and fills 500 zeros.
  uint64_t copied = n < stored ? n : stored;
  if (copied) std::memcpy(out->buffer + out->position, file.data.data() + obj->readOffset, copied);
  if (n > copied) std::memset(out->buffer + out->position + copied, 0, n - copied);
  out->position += n;
  obj->readOffset += n;
  return call.done(EDS_ERR_OK);
}

// Needs a camera that is ready, like the transfer itself; otherwise the file is left as it is.
eds_error_t EdsDownloadCancel(eds_ref_t item) {
  sim_call_t call("EdsDownloadCancel", item);
  if (call.refused()) return call.result();
  object_t* obj = find(item, OBJ_ITEM);
  if (!obj) return call.done(EDS_ERR_INVALID_HANDLE);
  object_t* conn;
  eds_error_t e = ready_for(obj, &conn);
  if (e != EDS_ERR_OK) return call.done(e);
  // A refused transfer of a file shot to the computer alone is dropped: the
  // camera has nowhere to keep it. A card's file stays on its card.
  if (!obj->file->onCard) file_remove(obj->file.get());
  return call.done(EDS_ERR_OK);
}

// The caller decides when the transfer is over: how far the item was read is not looked at here.
eds_error_t EdsDownloadComplete(eds_ref_t item) {
  sim_call_t call("EdsDownloadComplete", item);
  if (call.refused()) return call.result();
  object_t* obj = find(item, OBJ_ITEM);
  if (!obj) return call.done(EDS_ERR_INVALID_HANDLE);
  object_t* conn;
  eds_error_t e = ready_for(obj, &conn);
  if (e != EDS_ERR_OK) return call.done(e);
  // A file shot to the computer alone has now moved there; a card's file
  // stays on its card.
  if (!obj->file->onCard) file_remove(obj->file.get());
  return call.done(EDS_ERR_OK);
}

// Wraps the caller's memory without copying it. The buffer stays the caller's and has to live as
// long as downloads may write to the stream.
eds_error_t EdsCreateMemoryStreamFromPointer(void* buffer, uint64_t size, eds_ref_t* stream) {
  sim_call_t call("EdsCreateMemoryStreamFromPointer");
  call.args(size);
  if (call.refused()) return call.result();
  // A null buffer is accepted with size 0, which makes a stream with room for nothing.
  if (!stream || (!buffer && size > 0)) return call.done(EDS_ERR_INVALID_POINTER);
  object_t* obj;
  uintptr_t id = make_object(OBJ_STREAM, 1, &obj);
  obj->buffer = static_cast<uint8_t*>(buffer);
  obj->capacity = size;
  *stream = as_ref(id);
  return call.done(EDS_ERR_OK);
}

// Tells how many bytes downloads have put into the stream so far. The ref is not given to `call`,
// so the trace shows camera 0.
eds_error_t EdsGetPosition(eds_ref_t stream, uint64_t* position) {
  sim_call_t call("EdsGetPosition");
  if (call.refused()) return call.result();
  if (!position) return call.done(EDS_ERR_INVALID_POINTER);
  object_t* obj = find(stream, OBJ_STREAM);
  if (!obj) return call.done(EDS_ERR_INVALID_HANDLE);
  *position = obj->position;
  return call.done(EDS_ERR_OK);
}

eds_error_t EdsCreateEvfImageRef(eds_ref_t stream, eds_ref_t* evf) {
  sim_call_t call("EdsCreateEvfImageRef");
  if (call.refused()) return call.result();
  if (!evf) return call.done(EDS_ERR_INVALID_POINTER);
  if (!find(stream, OBJ_STREAM)) return call.done(EDS_ERR_INVALID_HANDLE);
  object_t* obj;
  uintptr_t id = make_object(OBJ_EVF, 1, &obj);
  // Kept as an id, and no reference is added here. EdsDownloadEvfImage looks the stream up again,
  // so one that was released meanwhile ends as an invalid handle.
  obj->stream = reinterpret_cast<uintptr_t>(stream);
  *evf = as_ref(id);
  return call.done(EDS_ERR_OK);
}

// Fetches one live-view frame: the image object leads to its stream, and camera_evf_frame gets
// both.
eds_error_t EdsDownloadEvfImage(eds_ref_t camera, eds_ref_t evf) {
  sim_call_t call("EdsDownloadEvfImage", camera);
  if (call.refused()) return call.result();
  object_t* conn = find(camera, OBJ_CAMERA);
  object_t* image = find(evf, OBJ_EVF);
  // A bad image ref leaves `stream` null too, so the test below needs only the connection and the
  // stream.
  object_t* stream = image ? find(as_ref(image->stream), OBJ_STREAM) : nullptr;
  if (!conn || !stream) return call.done(EDS_ERR_INVALID_HANDLE);
  eds_error_t e = camera_ready(conn);
  if (e != EDS_ERR_OK) return call.done(e);
  return call.done(camera_evf_frame(camera_of(conn), image, stream));
}

eds_error_t EdsSetCameraAddedHandler(eds_camera_added_fn handler, void* context) {
  sim_call_t call("EdsSetCameraAddedHandler");
  if (call.refused()) return call.result();
  // Belongs to the SDK state and not to a camera, so there is no event number to filter by and 0
  // is passed.
  set_handler(&state().added, reinterpret_cast<void*>(handler), context, 0);
  return call.done(EDS_ERR_OK);
}

namespace {

// Shared body of the three setters below. They construct `call` themselves, so the trace and the
// fault hooks see the public function's name, and `which` picks the handler field of the
// connection to set.
eds_error_t set_camera_handler(sim_call_t& call, eds_ref_t camera, handler_t object_t::*which, uint32_t all,
                               uint32_t event, void* fn, void* context) {
  call.args(event);
  if (call.refused()) return call.result();
  object_t* conn = find(camera, OBJ_CAMERA);
  if (!conn) return call.done(EDS_ERR_INVALID_HANDLE);
  // Only the plug is checked, not the session, so handlers can be set before a session is opened.
  if (conn->unplugged) return call.done(EDS_ERR_COMM_DISCONNECTED);
  // `all` is the first number of a block of 256 for its kind of event: were it 0x200, 0x200 to
  // 0x2FF would pass and 0x300 would not.
  if (event < all || event > all + 0xFF) return call.done(EDS_ERR_INVALID_PARAMETER);
  set_handler(&(conn->*which), fn, context, event);
  return call.done(EDS_ERR_OK);
}

}  // namespace

eds_error_t EdsSetPropertyEventHandler(eds_ref_t camera, uint32_t event, eds_property_event_fn handler,
                                       void* context) {
  sim_call_t call("EdsSetPropertyEventHandler", camera);
  // The function pointer travels as void* so that one helper can serve three signatures; whoever
  // calls it has to cast it back to the type of its field.
  return set_camera_handler(call, camera, &object_t::property, EDS_PROPERTY_EVENT_ALL, event,
                            reinterpret_cast<void*>(handler), context);
}

eds_error_t EdsSetObjectEventHandler(eds_ref_t camera, uint32_t event, eds_object_event_fn handler, void* context) {
  sim_call_t call("EdsSetObjectEventHandler", camera);
  // Sets the `object` field, and takes only event numbers from the object block.
  return set_camera_handler(call, camera, &object_t::object, EDS_OBJECT_EVENT_ALL, event,
                            reinterpret_cast<void*>(handler), context);
}

eds_error_t EdsSetCameraStateEventHandler(eds_ref_t camera, uint32_t event, eds_state_event_fn handler,
                                          void* context) {
  sim_call_t call("EdsSetCameraStateEventHandler", camera);
  // Sets the `state` field, with numbers from the state block.
  return set_camera_handler(call, camera, &object_t::state, EDS_STATE_EVENT_ALL, event,
                            reinterpret_cast<void*>(handler), context);
}
