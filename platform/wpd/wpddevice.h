#pragma once
// Inside of one portable device over a PTP session: the parts of an open
// device its content objects share, the views of PTP things they all use,
// and the device class, whose pass-through commands (wpdcommands.cpp) and
// event thread (wpdevents.cpp) live in files of their own.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/wpd/wpdinternal.h"

namespace wpd {

using session_ptr = std::shared_ptr<ptp_session_t>;

constexpr DWORD k_optimal_transfer = 256 * 1024;

class device_t;

// What the clients (open devices) of one session share. The session has
// one reader of its events, which hands every event to every client with
// sinks (each reading its own would take the events from the others); the
// ObjectInfo of the objects lately read, so that each layer asking about a
// new photo is answered from one read; and the DeviceInfo the last open
// read, which answers the first pass-through read of it.
struct session_share_t : std::enable_shared_from_this<session_share_t> {
  static constexpr uint32_t kAllObjects = 0xFFFFFFFFu;
  static constexpr size_t kObjectsKept = 64;

  ~session_share_t();
  // Events (wpdevents.cpp): the client hears every event from now on; it
  // hears none once unsubscribe returns, unless that is called from inside
  // one of its sinks.
  void subscribe(device_t* client, const session_ptr& s, const std::string& id);
  void unsubscribe(device_t* client);
  // Objects (wpdobjects.cpp).
  bool object(uint32_t handle, ptp_object_info_t* out);
  void keep_object(uint32_t handle, const ptp_object_info_t& info);
  void forget_objects(uint32_t handle);  // kAllObjects: every one
  // Forgets what an operation may change: objects it deletes, makes or
  // renumbers (a vendor's operation may do any of that).
  void operation_sent(uint16_t code, const uint32_t* params, uint32_t count);
  // DeviceInfo (wpdcommands.cpp): the open's read, given once.
  void keep_device_info(const std::vector<uint8_t>& data);
  bool take_device_info(std::vector<uint8_t>* out);

 private:
  // An event read from the camera and not yet passed on.
  struct waiting_event_t {
    ptp_container_t event;
    std::chrono::steady_clock::time_point first_try;
    bool told = false;  // the wait is logged once
  };
  void run(session_ptr s, std::string id, std::shared_ptr<std::atomic<bool>> stop);
  // False while the event must wait (its object cannot be read yet).
  bool handle_event(const session_ptr& s, const std::string& id, waiting_event_t* w);
  void dispatch(IPortableDeviceValues* event);

  std::mutex lock_;
  std::condition_variable served_;
  std::vector<device_t*> clients_;  // with sinks
  device_t* serving_ = nullptr;     // the client an event is being handed to
  std::thread reader_;
  std::thread::id reader_id_;
  std::shared_ptr<std::atomic<bool>> stop_;  // the running reader's
  std::deque<std::pair<uint32_t, ptp_object_info_t>> objects_;  // newest last
  std::vector<uint8_t> device_info_;
  bool device_info_kept_ = false;
};
using share_ptr = std::shared_ptr<session_share_t>;

// The parts of an open device the content objects share.
struct device_core_t {
  std::mutex lock;
  bus_device_ptr bus_device;
  session_ptr session;
  share_ptr share;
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
  share_ptr shared() {
    std::lock_guard<std::mutex> g(lock);
    return share;
  }
  // The object's ObjectInfo, as last read (`fresh`: read now); `response`
  // (when given) the camera's answer, 0 when none was asked.
  bool object_info(uint32_t handle, ptp_object_info_t* out, HRESULT* hr, uint16_t* response = nullptr,
                   bool fresh = false);
};
using core_ptr = std::shared_ptr<device_core_t>;

// GetObjectInfo over the session, answered from what the share keeps
// unless `fresh` (and kept after); `response` the camera's answer, 0 when
// none was asked.
bool read_object_info(const session_ptr& s, session_share_t* share, uint32_t handle, ptp_object_info_t* out,
                      HRESULT* hr, uint16_t* response, bool fresh);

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

  // Hands an event to this client's sinks (the session's event reader).
  void dispatch(IPortableDeviceValues* event);

 private:
  HRESULT execute(uint32_t command, IPortableDeviceValues* p, values_t* out, const std::vector<command_fault_t>& faults);
  void start_events();
  void stop_events();

  core_ptr core_;
  std::mutex sinks_lock_;
  std::vector<sink_t> sinks_;
  uint32_t next_cookie_ = 0;
  share_ptr events_;  // subscribed to while it has sinks
  // A pass-through read of DeviceInfo answered from the open's read.
  struct kept_read_t {
    uint32_t context = 0;  // 0: none open
    uint32_t count = 0;    // such reads so far
    std::vector<uint8_t> data;
    size_t moved = 0;
  } kept_read_;
};

}  // namespace wpd
