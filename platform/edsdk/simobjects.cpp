// The simulated SDK's objects: the references it hands out, made, found
// and released under the state lock; a plugged camera's object with its
// session; the whole state's end when the SDK terminates.

#include "platform/edsdk/simstate.h"

namespace edsdk_sim {

state_t& state() {
  static state_t s;
  return s;
}

object_t* find_id(uintptr_t id) {
  auto& objects = state().objects;
  auto it = objects.find(id);
  return it == objects.end() ? nullptr : it->second.get();
}

object_t* find(eds_ref_t ref, object_kind_t kind) {
  object_t* obj = find_id(reinterpret_cast<uintptr_t>(ref));
  return obj && obj->kind == kind ? obj : nullptr;
}

camera_t* camera_number(int number) {
  auto& cameras = state().cameras;
  if (number < 1 || number > (int)cameras.size()) return nullptr;
  return cameras[number - 1].get();
}

camera_t* camera_of(const object_t* obj) { return obj ? camera_number(obj->camera) : nullptr; }

uintptr_t make_object(object_kind_t kind, uint32_t refs, object_t** out) {
  state_t& s = state();
  uintptr_t id = s.nextId;
  s.nextId += 0x10;  // ids are never reused, so a stale reference stays invalid
  auto obj = std::make_unique<object_t>();
  obj->kind = kind;
  obj->refs = refs;
  *out = obj.get();
  s.objects[id] = std::move(obj);
  return id;
}

void clear_handler(handler_t* h) {
  platform::pump_release(h->pump);
  *h = handler_t{};
}

void set_handler(handler_t* h, void* fn, void* context, uint32_t event) {
  clear_handler(h);
  if (!fn) return;
  h->fn = fn;
  h->context = context;
  h->event = event;
  h->pump = platform::pump_current();
  platform::pump_retain(h->pump);
  h->serial = state().nextSerial++;
}

void camera_rest(camera_t* cam) {
  cam->bulbOpen = false;
  cam->shutterDown = false;
  // Liveview to the computer ends with the connection.
  auto it = cam->props.find(property_key(EDS_PROP_EVF_OUTPUT_DEVICE, 0));
  if (it != cam->props.end()) it->second.value &= ~EDS_EVF_OUTPUT_PC;
}

void end_session(object_t* conn, camera_t* cam) {
  conn->session = false;
  if (cam) camera_rest(cam);
}

void release_id(uintptr_t id) {
  object_t* obj = find_id(id);
  if (!obj) return;
  if (obj->refs > 0) --obj->refs;
  if (obj->refs > 0) return;
  if (obj->kind == OBJ_CAMERA) {
    // Nobody holds the camera any more: its handlers and session go; a camera
    // still plugged in keeps its object, so it is the same reference next time.
    clear_handler(&obj->property);
    clear_handler(&obj->object);
    clear_handler(&obj->state);
    if (obj->session) end_session(obj, camera_of(obj));
    if (!obj->unplugged) return;
  }
  state().objects.erase(id);
}

uintptr_t connect(camera_t* cam) {
  if (!cam->plugged || !state().initialised) return 0;
  if (cam->connection && find_id(cam->connection)) return cam->connection;
  object_t* obj;
  cam->connection = make_object(OBJ_CAMERA, 0, &obj);
  obj->camera = cam->number;
  return cam->connection;
}

object_t* connection_of(const object_t* obj) {
  object_t* conn = find_id(obj->connection);
  return conn && conn->kind == OBJ_CAMERA ? conn : nullptr;
}

eds_error_t camera_ready(object_t* conn) {
  if (!conn || conn->unplugged) return EDS_ERR_COMM_DISCONNECTED;
  if (!conn->session) return EDS_ERR_SESSION_NOT_OPEN;
  camera_t* cam = camera_of(conn);
  if (cam && cam->busyCalls > 0) {
    --cam->busyCalls;
    return EDS_ERR_DEVICE_BUSY;
  }
  return EDS_ERR_OK;
}

void terminate_locked() {
  state_t& s = state();
  int64_t refs = 0;
  for (auto& entry : s.objects) refs += entry.second->refs;
  s.refsAtTerminate = refs;
  clear_handler(&s.added);
  for (auto& entry : s.objects) {
    object_t* obj = entry.second.get();
    if (obj->kind != OBJ_CAMERA) continue;
    clear_handler(&obj->property);
    clear_handler(&obj->object);
    clear_handler(&obj->state);
  }
  s.objects.clear();
  for (auto& cam : s.cameras) {
    cam->connection = 0;
    camera_rest(cam.get());
  }
  ++s.generation;
  s.initialised = false;
}

}  // namespace edsdk_sim
