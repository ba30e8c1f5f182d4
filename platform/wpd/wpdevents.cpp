// The event reader of a session whose clients have event sinks: it reads
// the camera's events and passes each on to every client as portable-device
// events, in order, an ObjectAdded only once its object can be read.

#include <algorithm>
#include <chrono>
#include <deque>
#include <new>
#include <thread>

#include "platform/wpd/wpddevice.h"
#include "vekt/core/log.h"
#include "vekt/core/time.h"

namespace wpd {

namespace {

constexpr uint32_t k_event_wait_ms = 100;
// How soon an event that waits for its object is tried again, and how long
// a camera answering DeviceBusy for a new object is waited for.
constexpr uint32_t k_retry_wait_ms = 50;
constexpr int k_busy_object_seconds = 30;
constexpr uint16_t k_device_busy = 0x2019;

}  // namespace

void device_t::start_events() {
  if (events_) return;
  session_ptr s;
  share_ptr share;
  std::string id;
  {
    std::lock_guard<std::mutex> g(core_->lock);
    s = core_->session;
    share = core_->share;
    id = core_->id;
  }
  if (!s || !share) return;
  events_ = share;
  share->subscribe(this, s, id);
}

void device_t::stop_events() {
  share_ptr share = std::move(events_);
  events_.reset();
  if (share) share->unsubscribe(this);
}

void device_t::dispatch(IPortableDeviceValues* event) {
  std::vector<IPortableDeviceEventCallback*> sinks;
  {
    std::lock_guard<std::mutex> g(sinks_lock_);
    for (sink_t& s : sinks_) {
      s.callback->AddRef();
      sinks.push_back(s.callback);
    }
  }
  for (IPortableDeviceEventCallback* cb : sinks) {
    cb->OnEvent(event);
    cb->Release();
  }
}

// ---- the session's one event reader

std::shared_ptr<session_share_t> new_session_share() {
  try {
    return std::make_shared<session_share_t>();
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

session_share_t::~session_share_t() {
  // The last client has joined the reader, or left it to end by itself.
  if (reader_.joinable()) reader_.detach();
}

void session_share_t::subscribe(device_t* client, const session_ptr& s, const std::string& id) {
  std::thread old;
  {
    std::lock_guard<std::mutex> g(lock_);
    for (device_t* c : clients_)
      if (c == client) return;
    clients_.push_back(client);
    if (clients_.size() > 1 && reader_.joinable()) return;
    // The first client: a reader of its own, which keeps the share while it runs.
    old = std::move(reader_);
    stop_ = std::make_shared<std::atomic<bool>>(false);
    reader_ = std::thread(&session_share_t::run, shared_from_this(), s, id, stop_);
    reader_id_ = reader_.get_id();
  }
  if (old.joinable()) old.join();  // one that had ended by itself (the device went)
}

void session_share_t::unsubscribe(device_t* client) {
  std::thread ending;
  bool self = std::this_thread::get_id() == reader_id_;
  {
    std::unique_lock<std::mutex> g(lock_);
    bool found = false;
    for (size_t i = 0; i < clients_.size(); ++i)
      if (clients_[i] == client) {
        clients_.erase(clients_.begin() + (long)i);
        found = true;
        break;
      }
    if (!found) return;
    // An event being handed to it is let finish; from inside its own sink it is that event.
    if (!self) served_.wait(g, [&] { return serving_ != client; });
    if (!clients_.empty()) return;
    if (stop_) *stop_ = true;
    ending = std::move(reader_);
    reader_id_ = std::thread::id();
  }
  if (!ending.joinable()) return;
  if (self)
    ending.detach();  // closed from inside a sink: the reader ends by itself
  else
    ending.join();
}

void session_share_t::dispatch(IPortableDeviceValues* event) {
  std::unique_lock<std::mutex> g(lock_);
  std::vector<device_t*> clients = clients_;
  for (device_t* c : clients) {
    // One that left meanwhile hears nothing more.
    if (std::find(clients_.begin(), clients_.end(), c) == clients_.end()) continue;
    serving_ = c;
    g.unlock();
    c->dispatch(event);
    g.lock();
    serving_ = nullptr;
    served_.notify_all();
  }
}

bool session_share_t::handle_event(const session_ptr& s, const std::string& id, waiting_event_t* w) {
  const ptp_container_t& e = w->event;
  uint32_t p0 = e.param_count ? e.params[0] : 0;
  ptp_object_info_t o;
  if (e.code == 0x4002) {  // ObjectAdded: the event carries what the object is, read now
    HRESULT hr;
    uint16_t response = 0;
    if (!read_object_info(s, this, p0, &o, &hr, &response, true)) {
      // A session busy with a long transfer, or a camera still busy with the
      // shot: the event waits (and the ones after it, in order) until the
      // object can be read. Anything else drops it, with a line.
      auto waited = std::chrono::steady_clock::now() - w->first_try;
      bool busy = hr == HRESULT_FROM_WIN32(ERROR_BUSY) ||
                  (response == k_device_busy && waited < std::chrono::seconds(k_busy_object_seconds));
      if (s->gone()) busy = false;  // the device went
      if (busy) {
        if (!w->told)
          vekt::log_print(vekt::LOG_LEVEL_WARNING, vekt::LOG_CAT_CAMERA,
                          "New object %08X of camera %s waits: the camera is busy", p0, id.c_str());
        w->told = true;
        return false;
      }
      // An answer of OK whose dataset did not read is the dataset's fault, not the camera's refusal.
      if (response == PTP_RC_OK)
        vekt::log_print(vekt::LOG_LEVEL_ERROR, vekt::LOG_CAT_CAMERA, "New object %08X of camera %s dropped: its ObjectInfo is malformed",
                        p0, id.c_str());
      else
        vekt::log_print(vekt::LOG_LEVEL_ERROR, vekt::LOG_CAT_CAMERA, "New object %08X of camera %s dropped: its ObjectInfo cannot be read (%x)",
                        p0, id.c_str(), (unsigned)(response ? response : hr));
      return true;
    }
  }
  // What the event says of the objects kept: one removed or changed is
  // asked again; after a vendor's event or a card gone, every one is.
  if (e.code == 0x4003 || e.code == 0x4007)
    forget_objects(p0);
  else if (e.code == 0x4005 || e.code >= 0xC000)
    forget_objects(kAllObjects);
  // A DeviceInfo the open read is not the one the camera has now.
  if (e.code == 0x4008) take_device_info(nullptr);
  values_t* v = new_values();
  if (!v) return true;
  set_string(v, WPD_EVENT_PARAMETER_PNP_DEVICE_ID, id);
  // Which operation the event answers, so that a late CaptureComplete ends
  // only the capture it belongs to.
  v->SetUnsignedIntegerValue(WPD_PROPERTY_MTP_EXT_TRANSACTION_ID, e.transaction_id);
  switch (e.code) {
    case 0x4002:
      v->SetGuidValue(WPD_EVENT_PARAMETER_EVENT_ID, WPD_EVENT_OBJECT_ADDED);
      fill_object_values(v, object_id_of(p0), o);
      break;
    case 0x4003:  // ObjectRemoved
      v->SetGuidValue(WPD_EVENT_PARAMETER_EVENT_ID, WPD_EVENT_OBJECT_REMOVED);
      set_string(v, WPD_OBJECT_ID, object_id_of(p0));
      break;
    case 0x4004:  // StoreAdded
    case 0x4005:  // StoreRemoved
      v->SetGuidValue(WPD_EVENT_PARAMETER_EVENT_ID, e.code == 0x4004 ? WPD_EVENT_OBJECT_ADDED : WPD_EVENT_OBJECT_REMOVED);
      set_string(v, WPD_OBJECT_ID, storage_id_of(p0));
      v->SetGuidValue(WPD_OBJECT_CONTENT_TYPE, WPD_CONTENT_TYPE_FUNCTIONAL_OBJECT);
      v->SetGuidValue(WPD_FUNCTIONAL_OBJECT_CATEGORY, WPD_FUNCTIONAL_CATEGORY_STORAGE);
      break;
    case 0x4008:  // DeviceInfoChanged
      v->SetGuidValue(WPD_EVENT_PARAMETER_EVENT_ID, WPD_EVENT_DEVICE_CAPABILITIES_UPDATED);
      break;
    default: {
      // Every other event reaches the sink as a vendor-extended event with its code and parameters.
      v->SetGuidValue(WPD_EVENT_PARAMETER_EVENT_ID, WPD_EVENT_MTP_VENDOR_EXTENDED_EVENTS);
      v->SetUnsignedIntegerValue(WPD_PROPERTY_MTP_EXT_OPERATION_CODE, e.code);
      IPortableDevicePropVariantCollection* c = u32_collection(e.params, e.param_count);
      if (c) {
        v->SetIPortableDevicePropVariantCollectionValue(WPD_PROPERTY_MTP_EXT_EVENT_PARAMS, c);
        c->Release();
      }
      break;
    }
  }
  dispatch(v);
  v->Release();
  return true;
}

void session_share_t::run(session_ptr s, std::string id, std::shared_ptr<std::atomic<bool>> stop) {
  std::deque<waiting_event_t> waiting;
  while (!*stop) {
    ptp_container_t e;
    // While an event waits, it is tried again after a short read of new ones.
    int r = s->read_event(&e, waiting.empty() ? k_event_wait_ms : k_retry_wait_ms);
    if (*stop) break;
    if (r == PIPE_OK) {
      waiting_event_t w;
      w.event = e;
      w.first_try = std::chrono::steady_clock::now();
      waiting.push_back(w);
    } else if (r == PIPE_GONE || s->gone()) {
      values_t* v = new_values();
      if (v) {
        v->SetGuidValue(WPD_EVENT_PARAMETER_EVENT_ID, WPD_EVENT_DEVICE_REMOVED);
        set_string(v, WPD_EVENT_PARAMETER_PNP_DEVICE_ID, id);
        dispatch(v);
        v->Release();
      }
      break;
    } else if (r != PIPE_TIMEOUT) {
      // A broken event packet: wait a little rather than spin on it.
      vekt::time_pause_ms(10);
    }
    while (!waiting.empty() && !*stop && handle_event(s, id, &waiting.front())) waiting.pop_front();
  }
}

}  // namespace wpd
