// The portable device itself: opening a camera's session, closing it, the
// content and capabilities it hands out, and the event sinks it keeps.

#include <cstdio>

#include "platform/wpd/wpddevice.h"

namespace wpd {

// Open finds the device on the bus by its id, gets a session that other clients may share, reads
// DeviceInfo over it and only then fills core_, the state shared with the content and capabilities
// objects. Content, Capabilities, GetPnPDeviceID and Advise answer E_WPD_DEVICE_NOT_OPEN before
// that and again after Close. Event sinks are kept apart under their own lock; Advise subscribes
// the device to the session's events and Close ends that.
device_t::device_t() : core_(std::make_shared<device_core_t>()) {}
device_t::~device_t() { Close(); }

HRESULT device_t::Open(LPCWSTR deviceId, IPortableDeviceValues* clientInfo) {
  if (!deviceId) return E_POINTER;
  if (core_->session) return E_WPD_DEVICE_ALREADY_OPENED;
  std::string id = utf8_of(deviceId);
  bus_device_ptr d = bus_find(id);
  if (!d) return HRESULT_FROM_WIN32(ERROR_DEVICE_NOT_CONNECTED);
  session_ptr s;
  share_ptr share;
  // The bus refers to the session only weakly, so a failed return below lets it go unless another
  // client holds it.
  HRESULT hr = bus_session(d, &s, &share);
  if (FAILED(hr)) return hr;
  auto info = std::make_shared<ptp_device_info_t>();
  std::vector<uint8_t> data;
  ptp_container_t r;
  hr = s->transact(0x1001, nullptr, 0, nullptr, 0, &data, &r);
  if (SUCCEEDED(hr) && r.code == PTP_RC_OK) {
    if (!info->read(data)) hr = HRESULT_FROM_WIN32(ERROR_INVALID_DATA);
  } else if (SUCCEEDED(hr)) {
    hr = HRESULT_FROM_WIN32(ERROR_GEN_FAILURE);
  }
  if (FAILED(hr)) return hr;
  // The driver reads DeviceInfo next to know the camera: it gets this read.
  share->keep_device_info(data);
  std::lock_guard<std::mutex> g(core_->lock);
  core_->bus_device = d;
  core_->session = s;
  core_->share = share;
  core_->info = info;
  core_->id = id;
  return S_OK;
}

HRESULT device_t::Close() {
  // This comes first because it waits for an event being handed to this client. Called from inside
  // a sink it does not wait, but dispatch holds its own reference to each callback.
  stop_events();
  std::vector<sink_t> sinks;
  {
    std::lock_guard<std::mutex> g(sinks_lock_);
    // The sinks are released outside the lock, since a Release may run client code that calls back
    // into this device.
    sinks.swap(sinks_);
  }
  for (sink_t& s : sinks) s.callback->Release();
  // A kept DeviceInfo read belongs to this session and must not be continued in the next one.
  kept_read_.context = 0;
  kept_read_.data.clear();
  std::lock_guard<std::mutex> g(core_->lock);
  if (!core_->session) return S_OK;
  core_->session.reset();
  core_->share.reset();
  core_->bus_device.reset();
  return S_OK;
}

HRESULT device_t::Content(IPortableDeviceContent** content) {
  if (!content) return E_POINTER;
  *content = nullptr;
  if (!core_->session) return E_WPD_DEVICE_NOT_OPEN;
  *content = new_content(core_);
  return *content ? S_OK : E_OUTOFMEMORY;
}

HRESULT device_t::Capabilities(IPortableDeviceCapabilities** capabilities) {
  if (!capabilities) return E_POINTER;
  *capabilities = nullptr;
  if (!core_->session) return E_WPD_DEVICE_NOT_OPEN;
  *capabilities = new_capabilities(core_);
  return *capabilities ? S_OK : E_OUTOFMEMORY;
}

HRESULT device_t::GetPnPDeviceID(LPWSTR* deviceId) {
  if (!deviceId) return E_POINTER;
  *deviceId = nullptr;
  std::lock_guard<std::mutex> g(core_->lock);
  if (!core_->session) return E_WPD_DEVICE_NOT_OPEN;
  *deviceId = wpd_wide_from_utf8(core_->id.c_str());
  return *deviceId ? S_OK : E_OUTOFMEMORY;
}

HRESULT device_t::Advise(DWORD flags, IPortableDeviceEventCallback* callback, IPortableDeviceValues* parameters,
                         LPWSTR* cookie) {
  if (!callback || !cookie) return E_POINTER;
  *cookie = nullptr;
  if (!core_->session) return E_WPD_DEVICE_NOT_OPEN;
  char text[32];
  // The first cookie is "{sink-1}". Close does not reset the counter, so a cookie from an earlier
  // open does not match a later sink.
  std::snprintf(text, sizeof text, "{sink-%u}", ++next_cookie_);
  *cookie = wpd_wide_from_utf8(text);
  if (!*cookie) return E_OUTOFMEMORY;
  callback->AddRef();
  {
    std::lock_guard<std::mutex> g(sinks_lock_);
    sinks_.push_back(sink_t{*cookie, callback});
  }
  // The sink is listed before the subscription starts, so the first event already finds it.
  start_events();
  return S_OK;
}

HRESULT device_t::Unadvise(LPCWSTR cookie) {
  if (!cookie) return E_POINTER;
  IPortableDeviceEventCallback* gone = nullptr;
  {
    std::lock_guard<std::mutex> g(sinks_lock_);
    for (size_t i = 0; i < sinks_.size(); ++i)
      if (sinks_[i].cookie == cookie) {
        gone = sinks_[i].callback;
        sinks_.erase(sinks_.begin() + (long)i);
        break;
      }
  }
  if (!gone) return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
  // An event already being dispatched can still reach this callback, because dispatch works on a
  // referenced copy of the list.
  gone->Release();
  return S_OK;
}

IPortableDevice* new_device() { return new (std::nothrow) device_t; }

}  // namespace wpd
