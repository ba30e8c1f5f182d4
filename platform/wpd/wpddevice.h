#pragma once
// Inside of one portable device over a PTP session: the parts of an open
// device its content objects share, the views of PTP things they all use,
// and the device class, whose pass-through commands (wpdcommands.cpp) and
// event thread (wpdevents.cpp) live in files of their own.

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/wpd/wpdinternal.h"

namespace wpd {

using session_ptr = std::shared_ptr<ptp_session_t>;

constexpr DWORD k_optimal_transfer = 256 * 1024;

// The parts of an open device the content objects share.
struct device_core_t {
  std::mutex lock;
  bus_device_ptr bus_device;
  session_ptr session;
  std::shared_ptr<ptp_device_info_t> info;
  std::string id;

  session_ptr current(HRESULT* hr) {
    std::lock_guard<std::mutex> g(lock);
    if (!session) {
      *hr = E_WPD_DEVICE_NOT_OPEN;
      return nullptr;
    }
    if (session->gone()) {
      *hr = HRESULT_FROM_WIN32(ERROR_DEVICE_NOT_CONNECTED);
      return nullptr;
    }
    *hr = S_OK;
    return session;
  }
  // The object's ObjectInfo; `response` (when given) the camera's answer.
  bool object_info(uint32_t handle, ptp_object_info_t* out, HRESULT* hr, uint16_t* response = nullptr);
};
using core_ptr = std::shared_ptr<device_core_t>;

// --- Portable-device views of PTP things (wpdobjects.cpp).

// "o" or "s" and eight upper-case hex digits of the handle or storage id.
std::string object_id_of(uint32_t handle);
std::string storage_id_of(uint32_t storage);
bool parse_id(const std::string& id, char kind, uint32_t* out);
const GUID& content_type_of(uint16_t format, const std::string& name);
const GUID& format_guid_of(uint16_t format);
void set_string(IPortableDeviceValues* v, const PROPERTYKEY& key, const std::string& text);
IPortableDevicePropVariantCollection* u32_collection(const uint32_t* values, uint32_t count);
// The name a device goes by: its DeviceInfo model, else its USB product string.
std::string device_name_of(const ptp_device_info_t& d, const usb_identity_t& u);
void fill_object_values(IPortableDeviceValues* v, const std::string& id, const ptp_object_info_t& o);

// The objects an open device hands out, with one reference, or null.
IPortableDeviceProperties* new_properties(core_ptr core);
IPortableDeviceResources* new_resources(core_ptr core);
IPortableDeviceContent* new_content(core_ptr core);
IPortableDeviceCapabilities* new_capabilities(core_ptr core);

struct sink_t {
  std::u16string cookie;
  IPortableDeviceEventCallback* callback;
};

struct command_fault_t;

class device_t : public com_object<IPortableDevice> {
 public:
  device_t();
  ~device_t() override;

  HRESULT Open(LPCWSTR deviceId, IPortableDeviceValues* clientInfo) override;
  HRESULT Close() override;
  HRESULT Content(IPortableDeviceContent** content) override;
  HRESULT Capabilities(IPortableDeviceCapabilities** capabilities) override;
  HRESULT GetPnPDeviceID(LPWSTR* deviceId) override;
  HRESULT SendCommand(DWORD flags, IPortableDeviceValues* parameters, IPortableDeviceValues** results) override;
  HRESULT Advise(DWORD flags, IPortableDeviceEventCallback* callback, IPortableDeviceValues* parameters,
                 LPWSTR* cookie) override;
  HRESULT Unadvise(LPCWSTR cookie) override;

 private:
  HRESULT execute(uint32_t command, IPortableDeviceValues* p, values_t* out, const std::vector<command_fault_t>& faults);
  void start_events();
  void stop_events();
  void event_loop(session_ptr s, std::string id);
  void dispatch(IPortableDeviceValues* event);
  // An event read from the camera and not yet passed on.
  struct waiting_event_t {
    ptp_container_t event;
    std::chrono::steady_clock::time_point first_try;
    bool told = false;  // the wait is logged once
  };
  // False while the event must wait (its object cannot be read yet).
  bool handle_event(const std::string& id, waiting_event_t* w);

  core_ptr core_;
  std::mutex sinks_lock_;
  std::vector<sink_t> sinks_;
  uint32_t next_cookie_ = 0;
  std::thread events_;
  std::atomic<bool> stop_{false};
};

}  // namespace wpd
