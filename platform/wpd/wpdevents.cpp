// The event thread of a device with event sinks: it reads the camera's
// events and passes them on as portable-device events, in order, an
// ObjectAdded only once its object can be read.

#include <chrono>
#include <deque>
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
  if (events_.joinable()) return;
  session_ptr s;
  std::string id;
  {
    std::lock_guard<std::mutex> g(core_->lock);
    s = core_->session;
    id = core_->id;
  }
  if (!s) return;
  stop_ = false;
  events_ = std::thread(&device_t::event_loop, this, s, id);
}

void device_t::stop_events() {
  stop_ = true;
  if (events_.joinable()) {
    if (events_.get_id() == std::this_thread::get_id())
      events_.detach();  // closed from inside a sink: the thread ends by itself
    else
      events_.join();
  }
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

bool device_t::handle_event(const std::string& id, waiting_event_t* w) {
  const ptp_container_t& e = w->event;
  uint32_t p0 = e.param_count ? e.params[0] : 0;
  ptp_object_info_t o;
  if (e.code == 0x4002) {  // ObjectAdded: the event carries what the object is
    HRESULT hr;
    uint16_t response = 0;
    if (!core_->object_info(p0, &o, &hr, &response)) {
      // A session busy with a long transfer, or a camera still busy with the
      // shot: the event waits (and the ones after it, in order) until the
      // object can be read. Anything else drops it, with a line.
      auto waited = std::chrono::steady_clock::now() - w->first_try;
      bool busy = hr == HRESULT_FROM_WIN32(ERROR_BUSY) ||
                  (response == k_device_busy && waited < std::chrono::seconds(k_busy_object_seconds));
      if (busy && !core_->current(&hr)) busy = false;  // the device went
      if (busy) {
        if (!w->told)
          vekt::log_print(vekt::LOG_LEVEL_WARNING, vekt::LOG_CAT_CAMERA,
                          "New object %08X of camera %s waits: the camera is busy", p0, id.c_str());
        w->told = true;
        return false;
      }
      vekt::log_print(vekt::LOG_LEVEL_ERROR, vekt::LOG_CAT_CAMERA, "New object %08X of camera %s dropped: its ObjectInfo cannot be read (%x)",
                      p0, id.c_str(), (unsigned)(response ? response : hr));
      return true;
    }
  }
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

void device_t::event_loop(session_ptr s, std::string id) {
  std::deque<waiting_event_t> waiting;
  while (!stop_) {
    ptp_container_t e;
    // While an event waits, it is tried again after a short read of new ones.
    int r = s->read_event(&e, waiting.empty() ? k_event_wait_ms : k_retry_wait_ms);
    if (stop_) break;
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
    while (!waiting.empty() && !stop_ && handle_event(id, &waiting.front())) waiting.pop_front();
  }
}

}  // namespace wpd
