// The simulated cameras' events: each posted to the pump of the thread that
// registered its handler and run from there, never inside an SDK call.

#include <new>

#include "platform/edsdk/simstate.h"

namespace edsdk_sim {

namespace {

enum delivery_kind_t { DELIVER_ADDED, DELIVER_PROPERTY, DELIVER_OBJECT, DELIVER_STATE };

struct delivery_t {
  delivery_kind_t kind;
  uint32_t generation;
  uintptr_t connection;
  uint32_t serial;
  void* fn;
  void* context;
  uint32_t event, a, b;
  uintptr_t item;  // object events: the reference handed to the handler
};

const handler_t* delivery_handler(const delivery_t* d) {
  if (d->kind == DELIVER_ADDED) return &state().added;
  object_t* conn = find_id(d->connection);
  // A camera nobody holds any more has no one left to tell; its context may be gone.
  if (!conn || conn->refs == 0) return nullptr;
  switch (d->kind) {
    case DELIVER_PROPERTY: return &conn->property;
    case DELIVER_OBJECT: return &conn->object;
    default: return &conn->state;
  }
}

// Runs on the registering thread from its pump, with no lock held, so the
// handler may call the SDK. A handler replaced or removed since the post, or
// an SDK terminated since, is not called; the item then goes back.
void delivery_run(void* user) {
  auto* d = static_cast<delivery_t*>(user);
  std::shared_ptr<file_t> file;
  {
    guard_t g(state().lock);
    if (object_t* item = d->item ? find_id(d->item) : nullptr) file = item->file;
  }
  // The camera reports a file once its image is made; waited for without the
  // lock, which the image processor never takes.
  if (file) file_wait_ready(file.get());
  bool live;
  {
    guard_t g(state().lock);
    const handler_t* h = state().initialised && state().generation == d->generation ? delivery_handler(d) : nullptr;
    live = h && h->fn && h->serial == d->serial;
    if (!live && d->item) release_id(d->item);
  }
  if (live) {
    eds_ref_t item = reinterpret_cast<eds_ref_t>(d->item);
    switch (d->kind) {
      case DELIVER_ADDED: reinterpret_cast<eds_camera_added_fn>(d->fn)(d->context); break;
      case DELIVER_PROPERTY:
        reinterpret_cast<eds_property_event_fn>(d->fn)(d->event, d->a, d->b, d->context);
        break;
      case DELIVER_OBJECT: reinterpret_cast<eds_object_event_fn>(d->fn)(d->event, item, d->context); break;
      case DELIVER_STATE: reinterpret_cast<eds_state_event_fn>(d->fn)(d->event, d->a, d->context); break;
    }
  }
  delete d;
}

void delivery_discard(void* user) {
  auto* d = static_cast<delivery_t*>(user);
  if (d->item) {
    guard_t g(state().lock);
    release_id(d->item);
  }
  delete d;
}

bool deliver(const handler_t& h, delivery_kind_t kind, uintptr_t connection, uint32_t event, uint32_t a,
             uint32_t b, uintptr_t item) {
  auto* d = new (std::nothrow)
      delivery_t{kind, state().generation, connection, h.serial, h.fn, h.context, event, a, b, item};
  if (!d) return false;
  if (platform::pump_post(h.pump, delivery_run, d, delivery_discard)) return true;
  delete d;
  return false;
}

bool wants(const handler_t& h, uint32_t all, uint32_t event) {
  return h.fn && (h.event == all || h.event == event);
}

object_t* session_of(uintptr_t connection) {
  object_t* conn = find_id(connection);
  return conn && conn->kind == OBJ_CAMERA && conn->session ? conn : nullptr;
}

}  // namespace

void post_property_event(uintptr_t connection, uint32_t event, uint32_t property, uint32_t param) {
  object_t* conn = session_of(connection);
  if (!conn || !wants(conn->property, EDS_PROPERTY_EVENT_ALL, event)) return;
  deliver(conn->property, DELIVER_PROPERTY, connection, event, property, param, 0);
}

void post_object_event(uintptr_t connection, uint32_t event, const std::shared_ptr<file_t>& file, int slot) {
  object_t* conn = session_of(connection);
  if (!conn || !wants(conn->object, EDS_OBJECT_EVENT_ALL, event)) return;
  object_t* ref;
  uintptr_t id = make_object(file ? OBJ_ITEM : OBJ_VOLUME, 1, &ref);
  ref->camera = conn->camera;
  ref->connection = connection;
  ref->file = file;
  ref->slot = slot;
  if (!deliver(conn->object, DELIVER_OBJECT, connection, event, 0, 0, id)) release_id(id);
}

void post_state_event(uintptr_t connection, uint32_t event, uint32_t data) {
  object_t* conn = session_of(connection);
  if (!conn || !wants(conn->state, EDS_STATE_EVENT_ALL, event)) return;
  deliver(conn->state, DELIVER_STATE, connection, event, data, 0, 0);
}

void post_camera_added() {
  state_t& s = state();
  if (s.initialised && s.added.fn) deliver(s.added, DELIVER_ADDED, 0, 0, 0, 0, 0);
}

}  // namespace edsdk_sim
