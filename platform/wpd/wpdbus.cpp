// The bus of attached devices, the device manager over it, the device
// locator and the class registrations.

#include <cstdio>
#include <cstring>
#include <mutex>

#include "platform/pump/pump.h"
#include "platform/wpd/usbhost.h"
#include "platform/wpd/wpdinternal.h"
#include "vekt/core/log.h"
#include "vekt/core/string.h"

namespace wpd {

// Keeps one process-wide list of attached devices and one of open locators, both under the same
// mutex. attach_pipe and detach_pipe change the device list, let go of the mutex and then post a
// notice to the pump of each locator, which hands it to the locator's callback. bus_session gives
// callers of one device a common PTP session and opens a new one when the old is gone. The device
// manager works on its own copy of the list, so a device that comes or goes shows there after the
// next refresh.
void sim_add_environment_cameras();

namespace {

// Shared by the locator, the bus list and the notices still queued, so a notice delivered after
// wpd_locator_close finds valid memory and sees open as false.
struct locator_state_t {
  std::mutex lock;
  bool open = true;
  wpd_notice_fn notice = nullptr;
  void* user = nullptr;
  platform::pump_t* pump = nullptr;
};

struct bus_t {
  std::mutex lock;
  std::vector<bus_device_ptr> devices;
  // Starts at 1 because attach_pipe returns 0 for failure.
  uint32_t next_handle = 1;
  std::vector<std::shared_ptr<locator_state_t>> locators;
};

bus_t& bus() {
  static bus_t* b = new bus_t;  // devices may detach from static destructors
  return *b;
}

struct notice_t {
  std::shared_ptr<locator_state_t> locator;
  uint32_t kind;
};

void deliver_notice(void* user) {
  auto* n = static_cast<notice_t*>(user);
  wpd_notice_fn fn = nullptr;
  void* fn_user = nullptr;
  {
    // The callback is copied under the lock and called after it is released, so it may close its
    // own locator, which takes this same lock.
    std::lock_guard<std::mutex> g(n->locator->lock);
    if (n->locator->open) fn = n->locator->notice, fn_user = n->locator->user;
  }
  if (fn) fn(fn_user, n->kind);
  delete n;
}

// Frees a notice without calling the callback; pump_post gets it beside deliver_notice, which
// frees the notice itself.
void drop_notice(void* user) { delete static_cast<notice_t*>(user); }

void tell_locators(uint32_t kind) {
  std::vector<std::shared_ptr<locator_state_t>> locators;
  {
    // Posts go to a copy of the list, so the bus mutex is not held while the pumps are called.
    std::lock_guard<std::mutex> g(bus().lock);
    locators = bus().locators;
  }
  for (const auto& l : locators) {
    auto* n = new notice_t{l, kind};
    // A post that returns false leaves the notice with the caller, who frees it here.
    if (!platform::pump_post(l->pump, deliver_notice, n, drop_notice)) delete n;
  }
}

// '#' separates the parts of a device id, so it may not appear inside one. The cast keeps UTF-8
// bytes from 0x80 up from counting as negative and being replaced as control characters.
char safe_char(char c) { return (c == '#' || c == '\\' || (unsigned char)c < 0x20 || c == 0x7F) ? '_' : c; }

}  // namespace

std::string utf8_of(const char16_t* wide) {
  if (!wide) return std::string();
  vekt::string_t s;
  vekt::string_init(&s);
  vekt::string_assign_wstring(&s, wide);
  std::string out(s.text, s.length);
  vekt::string_free(&s);
  return out;
}

// The id depends on the identity alone, so a device with a serial keeps it on another port. Vendor
// 0x1234, product 0x00AB and serial "A#1" give "usb#vid_1234&pid_00AB#A_1#" and the interface
// GUID. Without a serial, bus 2 and port path "1.4" give the instance "2&1.4", which changes with
// the port.
std::string device_id_for(const usb_identity_t& identity) {
  std::string instance;
  for (char c : identity.serial) instance += safe_char(c);
  if (instance.empty()) {
    instance = std::to_string(identity.bus) + "&";
    for (char c : identity.port_path) instance += safe_char(c);
  }
  char head[40];
  std::snprintf(head, sizeof head, "usb#vid_%04X&pid_%04X#", identity.vendor_id, identity.product_id);
  return std::string(head) + instance + "#{6ac27878-a6fa-4155-ba85-f98f491d4f33}";
}

// Returns the new handle, or 0 for a null pipe or an id already on the bus.
uint32_t attach_pipe(pipe_ptr pipe, const usb_identity_t& identity) {
  if (!pipe) return 0;
  auto d = std::make_shared<bus_device_t>();
  d->identity = identity;
  d->id = device_id_for(identity);
  d->pipe = std::move(pipe);
  {
    // The search for a duplicate and the insertion share one lock, so two threads cannot both add
    // the same id.
    std::lock_guard<std::mutex> g(bus().lock);
    for (const bus_device_ptr& e : bus().devices)
      if (e->id == d->id) {
        vekt::log_print(vekt::LOG_LEVEL_WARNING, vekt::LOG_CAT_CAMERA, "Two cameras answer to one device id, the second is left out: %s",
                        d->id.c_str());
        return 0;
      }
    d->handle = bus().next_handle++;
    bus().devices.push_back(d);
  }
  // Must come after the block above: tell_locators takes the bus mutex, which is not recursive.
  tell_locators(WPD_NOTICE_ARRIVAL);
  return d->handle;
}

// Returns false for an unknown handle, so a second detach of the same device sends no second
// notice.
bool detach_pipe(uint32_t handle) {
  bus_device_ptr gone;
  {
    std::lock_guard<std::mutex> g(bus().lock);
    auto& list = bus().devices;
    for (size_t i = 0; i < list.size(); ++i)
      if (list[i]->handle == handle) {
        gone = list[i];
        list.erase(list.begin() + (long)i);
        break;
      }
  }
  if (!gone) return false;
  // The device holds its session weakly; if a client still uses it, it is marked gone, and
  // bus_session will then open a new one instead of handing it out.
  if (std::shared_ptr<ptp_session_t> s = gone->session.lock()) s->mark_gone();
  tell_locators(WPD_NOTICE_REMOVAL);
  return true;
}

std::vector<bus_device_ptr> bus_devices() {
  // Both calls come before the lock, since attach_pipe takes the same mutex and would deadlock if
  // reached from them while it is held.
  sim_add_environment_cameras();
  usb_start();
  std::lock_guard<std::mutex> g(bus().lock);
  return bus().devices;
}

// Looks among the devices already attached and, unlike bus_devices, starts no host. Returns null
// when the id is unknown.
bus_device_ptr bus_find(const std::string& id) {
  std::lock_guard<std::mutex> g(bus().lock);
  for (const bus_device_ptr& d : bus().devices)
    if (d->id == id) return d;
  return nullptr;
}

// The device keeps weak references to both results, so the session and its share live as long as
// callers hold them. The out values are written on success alone.
HRESULT bus_session(const bus_device_ptr& device, std::shared_ptr<ptp_session_t>* out,
                    std::shared_ptr<session_share_t>* share) {
  static std::mutex opening;  // one device is opened at a time
  std::lock_guard<std::mutex> g(opening);
  std::shared_ptr<session_share_t> shared = device->share.lock();
  if (std::shared_ptr<ptp_session_t> s = device->session.lock()) {
    if (!s->gone()) {
      // The session can outlive its share when holders kept just the session; it then gets a new
      // share.
      if (!shared) shared = new_session_share();
      if (!shared) return E_OUTOFMEMORY;
      device->share = shared;
      *out = s;
      *share = shared;
      return S_OK;
    }
  }
  // A new session shares nothing with the last one.
  shared = new_session_share();
  if (!shared) return E_OUTOFMEMORY;
  HRESULT hr = (HRESULT)device->pipe->open();
  if (FAILED(hr)) return hr;
  std::string name = device->identity.product.empty() ? device->id : device->identity.product;
  auto s = std::make_shared<ptp_session_t>(device->pipe, device->identity, name);
  hr = s->open();
  if (FAILED(hr)) {
    // Undoes the pipe's open, so that a later attempt starts from a closed pipe.
    device->pipe->close();
    return hr;
  }
  device->session = s;
  device->share = shared;
  *out = s;
  *share = shared;
  return S_OK;
}

namespace {

// What the manager lists: a copy taken at RefreshDeviceList.
struct listed_t {
  std::u16string id, manufacturer, description, friendly;
};

// A failed conversion gives an empty string; CoTaskMemFree accepts null.
std::u16string wide_of(const std::string& text) {
  char16_t* w = wpd_wide_from_utf8(text.c_str());
  std::u16string s = w ? w : u"";
  CoTaskMemFree(w);
  return s;
}

class manager_t : public com_object<IPortableDeviceManager> {
 public:
  manager_t() { refresh(); }
  HRESULT RefreshDeviceList() override {
    refresh();
    return S_OK;
  }
  // With null ids it reports the number of devices. Otherwise count is the room in ids on entry
  // and the number filled on return; the caller frees each string with CoTaskMemFree.
  HRESULT GetDevices(LPWSTR* ids, DWORD* count) override {
    if (!count) return E_POINTER;
    std::lock_guard<std::mutex> g(lock_);
    if (!ids) {
      *count = (DWORD)list_.size();
      return S_OK;
    }
    DWORD n = *count < list_.size() ? *count : (DWORD)list_.size();
    for (DWORD i = 0; i < n; ++i) {
      ids[i] = wpd_wide_dup(list_[i].id.c_str());
      if (!ids[i]) {
        // On failure the caller gets no strings, so those already made are freed and their slots
        // cleared.
        for (DWORD k = 0; k < i; ++k) CoTaskMemFree(ids[k]), ids[k] = nullptr;
        return E_OUTOFMEMORY;
      }
    }
    *count = n;
    return S_OK;
  }
  HRESULT GetDeviceManufacturer(LPCWSTR id, WCHAR* text, DWORD* length) override {
    return name_of(id, &listed_t::manufacturer, text, length);
  }
  HRESULT GetDeviceDescription(LPCWSTR id, WCHAR* text, DWORD* length) override {
    return name_of(id, &listed_t::description, text, length);
  }
  HRESULT GetDeviceFriendlyName(LPCWSTR id, WCHAR* text, DWORD* length) override {
    return name_of(id, &listed_t::friendly, text, length);
  }

 private:
  // The new list is built before lock_ is taken, so readers wait for the swap and not for the bus.
  void refresh() {
    std::vector<listed_t> list;
    for (const bus_device_ptr& d : bus_devices()) {
      listed_t l;
      l.id = wide_of(d->id);
      l.manufacturer = wide_of(d->identity.manufacturer);
      l.description = wide_of(d->identity.product);
      l.friendly = wide_of(d->identity.product);
      list.push_back(std::move(l));
    }
    std::lock_guard<std::mutex> g(lock_);
    list_.swap(list);
  }
  // Reads from the copied list, so it answers for a device unplugged since the last refresh.
  // Lengths count UTF-16 units with the NUL: "Cam" needs 4, and a caller offering 3 gets
  // ERROR_INSUFFICIENT_BUFFER with length set to 4. Null text asks for the length.
  HRESULT name_of(LPCWSTR id, std::u16string listed_t::*field, WCHAR* text, DWORD* length) {
    if (!id || !length) return E_POINTER;
    std::lock_guard<std::mutex> g(lock_);
    for (const listed_t& l : list_) {
      if (l.id != id) continue;
      const std::u16string& s = l.*field;
      DWORD need = (DWORD)s.size() + 1;
      if (!text) {
        *length = need;
        return S_OK;
      }
      if (*length < need) {
        *length = need;
        return HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);
      }
      std::memcpy(text, s.c_str(), need * sizeof(char16_t));
      *length = need;
      return S_OK;
    }
    return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
  }

  std::mutex lock_;
  std::vector<listed_t> list_;
};

}  // namespace

IPortableDeviceManager* new_manager() { return new (std::nothrow) manager_t; }

}  // namespace wpd

using namespace wpd;

struct wpd_locator_t {
  std::shared_ptr<locator_state_t> state;
};

// Must be called on a thread that has a pump, else it returns null. Devices already attached cause
// no notice here; callers find them through the manager.
wpd_locator_t* wpd_locator_open(wpd_notice_fn notice, void* user) {
  platform::pump_t* pump = platform::pump_current();
  if (!pump || !notice) return nullptr;
  auto state = std::make_shared<locator_state_t>();
  state->notice = notice;
  state->user = user;
  state->pump = pump;
  platform::pump_retain(pump);
  {
    std::lock_guard<std::mutex> g(bus().lock);
    bus().locators.push_back(state);
  }
  return new wpd_locator_t{state};
}

// Leaving the bus list keeps later notices from being made for this locator; clearing open
// silences those already queued.
void wpd_locator_close(wpd_locator_t* locator) {
  if (!locator) return;
  {
    std::lock_guard<std::mutex> g(bus().lock);
    auto& list = bus().locators;
    for (size_t i = 0; i < list.size(); ++i)
      if (list[i] == locator->state) {
        list.erase(list.begin() + (long)i);
        break;
      }
  }
  {
    std::lock_guard<std::mutex> g(locator->state->lock);
    locator->state->open = false;
  }
  platform::pump_release(locator->state->pump);
  delete locator;
}

// Writes "sim" or "usb" and the bus number: simulated bus 3 gives "sim3", with needed at 5. When
// the buffer is null or too small it returns false but still sets needed, which stays 0 for an
// unknown device.
bool wpd_controller_of(LPCWSTR deviceId, char* out, size_t size, size_t* needed) {
  if (needed) *needed = 0;
  if (!deviceId) return false;
  bus_device_ptr d = bus_find(utf8_of(deviceId));
  if (!d) return false;
  std::string text = (d->identity.simulated ? "sim" : "usb") + std::to_string(d->identity.bus);
  if (needed) *needed = text.size() + 1;
  if (!out || size < text.size() + 1) return false;
  std::memcpy(out, text.c_str(), text.size() + 1);
  return true;
}

namespace {

IUnknown* make_manager(void*) { return new_manager(); }
IUnknown* make_device(void*) { return new_device(); }
IUnknown* make_values(void*) { return new_values(); }
IUnknown* make_collection(void*) { return new_collection(); }
IUnknown* make_keys(void*) { return new_keys(); }

}  // namespace

void wpd_register_classes() {
  static std::once_flag once;
  std::call_once(once, [] {
    com_register_class(CLSID_PortableDeviceManager, make_manager, nullptr);
    com_register_class(CLSID_PortableDevice, make_device, nullptr);
    // Both device classes create the same object.
    com_register_class(CLSID_PortableDeviceFTM, make_device, nullptr);
    com_register_class(CLSID_PortableDeviceValues, make_values, nullptr);
    com_register_class(CLSID_PortableDevicePropVariantCollection, make_collection, nullptr);
    com_register_class(CLSID_PortableDeviceKeyCollection, make_keys, nullptr);
  });
}
