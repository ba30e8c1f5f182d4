// One portable device over a PTP session: its content, properties,
// resources, capabilities, the MTP pass-through commands and the event
// thread that turns the camera's events into portable-device events.

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/wpd/wpd_sim.h"
#include "platform/wpd/wpdinternal.h"
#include "vekt/core/log.h"
#include "vekt/core/string.h"
#include "vekt/core/time.h"

namespace wpd {

namespace {

using session_ptr = std::shared_ptr<ptp_session_t>;

constexpr DWORD k_optimal_transfer = 256 * 1024;
constexpr uint32_t k_event_wait_ms = 100;
// How soon an event that waits for its object is tried again, and how long
// a camera answering DeviceBusy for a new object is waited for.
constexpr uint32_t k_retry_wait_ms = 50;
constexpr int k_busy_object_seconds = 30;
constexpr uint16_t k_device_busy = 0x2019;

// --- Faults of the pass-through commands, for tests.

struct command_fault_t {
  uint32_t command;
  wpd_sim_command_fault_t kind;
  int64_t value;
  int times;
};
std::mutex g_fault_lock;
std::vector<command_fault_t> g_faults;
uint32_t g_commands[32];

// The faults that hit this command now (each counted once).
std::vector<command_fault_t> take_faults(uint32_t command) {
  std::vector<command_fault_t> hit;
  std::lock_guard<std::mutex> g(g_fault_lock);
  if (command < 32) ++g_commands[command];
  for (command_fault_t& f : g_faults)
    if (f.times != 0 && (f.command == 0 || f.command == command)) {
      hit.push_back(f);
      if (f.times > 0) --f.times;
    }
  return hit;
}

const PROPERTYKEY* result_key(int index, uint32_t command) {
  switch (index) {
    case WPD_SIM_KEY_RESPONSE_CODE: return &WPD_PROPERTY_MTP_EXT_RESPONSE_CODE;
    case WPD_SIM_KEY_CONTEXT: return &WPD_PROPERTY_MTP_EXT_TRANSFER_CONTEXT;
    case WPD_SIM_KEY_TOTAL_SIZE: return &WPD_PROPERTY_MTP_EXT_TRANSFER_TOTAL_DATA_SIZE;
    case WPD_SIM_KEY_NUM_BYTES:
      return command == 16 ? &WPD_PROPERTY_MTP_EXT_TRANSFER_NUM_BYTES_WRITTEN : &WPD_PROPERTY_MTP_EXT_TRANSFER_NUM_BYTES_READ;
    case WPD_SIM_KEY_DATA: return &WPD_PROPERTY_MTP_EXT_TRANSFER_DATA;
    case WPD_SIM_KEY_HRESULT: return &WPD_PROPERTY_COMMON_HRESULT;
    default: return nullptr;
  }
}

// Values of a result set taken out again, for the faults.
class values_editor_t {
 public:
  explicit values_editor_t(values_t* v) : v_(v) {}
  void drop(const PROPERTYKEY& key) {
    DWORD n = 0;
    v_->GetCount(&n);
    std::vector<std::pair<PROPERTYKEY, PROPVARIANT>> keep;
    for (DWORD i = 0; i < n; ++i) {
      PROPERTYKEY k;
      PROPVARIANT value;
      if (v_->GetAt(i, &k, &value) != S_OK) continue;
      if (k == key)
        PropVariantClear(&value);
      else
        keep.emplace_back(k, value);
    }
    v_->Clear();
    for (auto& kv : keep) {
      v_->SetValue(kv.first, &kv.second);
      PropVariantClear(&kv.second);
    }
  }

 private:
  values_t* v_;
};

// --- Portable-device views of PTP things.

std::string object_id_of(uint32_t handle) {
  char id[16];
  std::snprintf(id, sizeof id, "o%08X", handle);
  return id;
}

std::string storage_id_of(uint32_t storage) {
  char id[16];
  std::snprintf(id, sizeof id, "s%08X", storage);
  return id;
}

bool parse_id(const std::string& id, char kind, uint32_t* out) {
  if (id.size() != 9 || id[0] != kind) return false;
  uint32_t v = 0;
  for (size_t i = 1; i < 9; ++i) {
    char c = id[i];
    int d = (c >= '0' && c <= '9') ? c - '0' : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
    if (d < 0) return false;
    v = v * 16 + (uint32_t)d;
  }
  *out = v;
  return true;
}

std::string upper_extension(const std::string& name) {
  size_t dot = name.rfind('.');
  std::string e = dot == std::string::npos ? "" : name.substr(dot + 1);
  for (char& c : e) c = (char)(c >= 'a' && c <= 'z' ? c - 32 : c);
  return e;
}

const GUID& content_type_of(uint16_t format, const std::string& name) {
  if (format == 0x3001) return WPD_CONTENT_TYPE_FOLDER;
  if ((format >= 0x300A && format <= 0x300D) || (format >= 0xB980 && format <= 0xB984) || format == 0xB104 ||
      format == 0xB105)
    return WPD_CONTENT_TYPE_VIDEO;
  if (format == 0x3008 || format == 0x3009 || (format >= 0xB900 && format <= 0xB97F)) return WPD_CONTENT_TYPE_AUDIO;
  if ((format >= 0x3800 && format <= 0x38FF) || format == 0xB101 || format == 0xB103) return WPD_CONTENT_TYPE_IMAGE;
  static const char* raw[] = {"NEF", "NRW", "CR2", "CR3", "CRW", "ARW", "DNG", "RAF", "ORF", "RW2", "PEF", "JPG", "JPEG", "TIF", "TIFF"};
  std::string e = upper_extension(name);
  for (const char* r : raw)
    if (e == r) return WPD_CONTENT_TYPE_IMAGE;
  static const char* movie[] = {"MOV", "MP4", "AVI", "MTS"};
  for (const char* m : movie)
    if (e == m) return WPD_CONTENT_TYPE_VIDEO;
  return WPD_CONTENT_TYPE_GENERIC_FILE;
}

const GUID& format_guid_of(uint16_t format) {
  switch (format) {
    case 0x3001: return WPD_OBJECT_FORMAT_PROPERTIES_ONLY;
    case 0x3008: return WPD_OBJECT_FORMAT_WAVE;
    case 0x3009: return WPD_OBJECT_FORMAT_MP3;
    case 0x300A: return WPD_OBJECT_FORMAT_AVI;
    case 0x300B: return WPD_OBJECT_FORMAT_MPEG;
    case 0x300C: return WPD_OBJECT_FORMAT_ASF;
    case 0x3801: return WPD_OBJECT_FORMAT_EXIF;
    case 0x3802: return WPD_OBJECT_FORMAT_TIFFEP;
    case 0x3804: return WPD_OBJECT_FORMAT_BMP;
    case 0x3805: return WPD_OBJECT_FORMAT_CIFF;
    case 0x3807: return WPD_OBJECT_FORMAT_GIF;
    case 0x3808: return WPD_OBJECT_FORMAT_JFIF;
    case 0x380B: return WPD_OBJECT_FORMAT_PNG;
    case 0x380D: return WPD_OBJECT_FORMAT_TIFF;
    case 0x380F: return WPD_OBJECT_FORMAT_JP2;
    case 0x3810: return WPD_OBJECT_FORMAT_JPX;
    default: return WPD_OBJECT_FORMAT_UNSPECIFIED;
  }
}

void set_string(IPortableDeviceValues* v, const PROPERTYKEY& key, const std::string& text) {
  char16_t* w = wpd_wide_from_utf8(text.c_str());
  v->SetStringValue(key, w ? w : u"");
  CoTaskMemFree(w);
}

IPortableDevicePropVariantCollection* u32_collection(const uint32_t* values, uint32_t count) {
  IPortableDevicePropVariantCollection* c = new_collection();
  if (!c) return nullptr;
  for (uint32_t i = 0; i < count; ++i) {
    PROPVARIANT p;
    p.vt = VT_UI4;
    p.ulVal = values[i];
    c->Add(&p);
  }
  return c;
}

// The name a device goes by: its DeviceInfo model, else its USB product string.
std::string device_name_of(const ptp_device_info_t& d, const usb_identity_t& u) { return d.model.empty() ? u.product : d.model; }

}  // namespace

namespace {

// Little-endian fields and PTP strings of a dataset, bounds checked.
class reader_t {
 public:
  explicit reader_t(const std::vector<uint8_t>& data) : d_(data) {}
  bool u16(uint16_t* out) {
    if (at_ + 2 > d_.size()) return false;
    *out = (uint16_t)(d_[at_] | d_[at_ + 1] << 8);
    at_ += 2;
    return true;
  }
  bool u32(uint32_t* out) {
    if (at_ + 4 > d_.size()) return false;
    *out = (uint32_t)d_[at_] | (uint32_t)d_[at_ + 1] << 8 | (uint32_t)d_[at_ + 2] << 16 | (uint32_t)d_[at_ + 3] << 24;
    at_ += 4;
    return true;
  }
  bool u16s(std::vector<uint16_t>* out) {
    uint32_t n = 0;
    if (!u32(&n) || n > (d_.size() - at_) / 2) return false;
    out->resize(n);
    for (uint32_t i = 0; i < n; ++i) u16(&(*out)[i]);
    return true;
  }
  // A count of UTF-16 units with the NUL, then the units.
  bool text(std::string* out) {
    if (at_ >= d_.size()) return false;
    uint8_t n = d_[at_++];
    if (at_ + 2u * n > d_.size()) return false;
    std::u16string wide;
    for (uint8_t i = 0; i < n; ++i) {
      char16_t c = (char16_t)(d_[at_ + 2 * i] | d_[at_ + 2 * i + 1] << 8);
      if (c == 0) break;
      wide.push_back(c);
    }
    at_ += 2u * n;
    *out = utf8_of(wide.c_str());
    return true;
  }

 private:
  const std::vector<uint8_t>& d_;
  size_t at_ = 0;
};

}  // namespace

bool ptp_device_info_t::read(const std::vector<uint8_t>& data) {
  reader_t r(data);
  uint16_t standard = 0, extension_version = 0, mode = 0;
  return r.u16(&standard) && r.u32(&extension_id) && r.u16(&extension_version) && r.text(&extensions) &&
         r.u16(&mode) && r.u16s(&operations) && r.u16s(&events) && r.u16s(&properties) && r.u16s(&capture_formats) &&
         r.u16s(&image_formats) && r.text(&manufacturer) && r.text(&model) && r.text(&version) && r.text(&serial);
}

bool ptp_device_info_t::supports(uint16_t operation) const {
  for (uint16_t o : operations)
    if (o == operation) return true;
  return false;
}

bool ptp_object_info_t::read(const std::vector<uint8_t>& data) {
  reader_t r(data);
  uint16_t protection = 0, thumb_format = 0, association = 0;
  uint32_t thumb_size = 0, thumb_width = 0, thumb_height = 0, depth = 0, association_desc = 0, sequence = 0;
  if (!(r.u32(&storage) && r.u16(&format) && r.u16(&protection) && r.u32(&size) && r.u16(&thumb_format) &&
        r.u32(&thumb_size) && r.u32(&thumb_width) && r.u32(&thumb_height) && r.u32(&width) && r.u32(&height) &&
        r.u32(&depth) && r.u32(&parent) && r.u16(&association) && r.u32(&association_desc) && r.u32(&sequence) &&
        r.text(&name)))
    return false;
  if (!r.text(&captured)) captured.clear();  // a camera that gives no date still gives the object
  return true;
}

bool ptp_object_info_t::date(SYSTEMTIME* out) const {
  // PTP's DateTime is "YYYYMMDDThhmmss" and an optional tail (tenths, zone).
  // Digits only: sscanf's %u would take a sign and wrap it.
  const char* t = captured.c_str();
  auto number = [&](int at, int digits) {
    unsigned v = 0;
    for (int i = 0; i < digits; ++i) v = v * 10 + unsigned(t[at + i] - '0');
    return v;
  };
  if (captured.size() < 15 || t[8] != 'T') return false;
  for (int i = 0; i < 15; ++i)
    if (i != 8 && (t[i] < '0' || t[i] > '9')) return false;
  const unsigned y = number(0, 4), mo = number(4, 2), d = number(6, 2);
  const unsigned h = number(9, 2), mi = number(11, 2), sec = number(13, 2);
  if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || sec > 60) return false;
  *out = SYSTEMTIME{};
  out->wYear = (uint16_t)y;
  out->wMonth = (uint16_t)mo;
  out->wDay = (uint16_t)d;
  out->wHour = (uint16_t)h;
  out->wMinute = (uint16_t)mi;
  out->wSecond = (uint16_t)sec;
  return true;
}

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

bool device_core_t::object_info(uint32_t handle, ptp_object_info_t* out, HRESULT* hr, uint16_t* response) {
  if (response) *response = 0;
  session_ptr s = current(hr);
  if (!s) return false;
  std::vector<uint8_t> data;
  ptp_container_t r;
  *hr = s->transact(0x1008, &handle, 1, nullptr, 0, &data, &r);
  if (FAILED(*hr)) return false;
  if (response) *response = r.code;
  if (r.code != PTP_RC_OK) {
    *hr = HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
    return false;
  }
  if (!out->read(data)) {
    *hr = HRESULT_FROM_WIN32(ERROR_INVALID_DATA);
    return false;
  }
  return true;
}

namespace {

void fill_object_values(IPortableDeviceValues* v, const std::string& id, const ptp_object_info_t& o) {
  const std::string& name = o.name;
  set_string(v, WPD_OBJECT_ID, id);
  // An object in a folder has the folder as its parent; one at the root, its storage.
  bool in_folder = o.parent != 0 && o.parent != 0xFFFFFFFFu;
  set_string(v, WPD_OBJECT_PARENT_ID, in_folder ? object_id_of(o.parent) : storage_id_of(o.storage));
  set_string(v, WPD_OBJECT_NAME, name);
  set_string(v, WPD_OBJECT_ORIGINAL_FILE_NAME, name);
  v->SetGuidValue(WPD_OBJECT_CONTENT_TYPE, content_type_of(o.format, name));
  v->SetGuidValue(WPD_OBJECT_FORMAT, format_guid_of(o.format));
  v->SetUnsignedLargeIntegerValue(WPD_OBJECT_SIZE, o.size);
  SYSTEMTIME t;
  if (o.date(&t)) {
    PROPVARIANT d;
    d.vt = VT_DATE;
    d.date = 0;
    SystemTimeToVariantTime(&t, &d.date);
    v->SetValue(WPD_OBJECT_DATE_CREATED, &d);
  }
  if (o.width) v->SetUnsignedIntegerValue(WPD_MEDIA_WIDTH, o.width);
  if (o.height) v->SetUnsignedIntegerValue(WPD_MEDIA_HEIGHT, o.height);
}

// Keeps only the asked keys (null: all).
HRESULT select_keys(values_t* all, IPortableDeviceKeyCollection* keys, IPortableDeviceValues** out) {
  if (!keys) {
    *out = all;
    return S_OK;
  }
  values_t* picked = new_values();
  if (!picked) {
    all->Release();
    return E_OUTOFMEMORY;
  }
  DWORD n = 0;
  keys->GetCount(&n);
  for (DWORD i = 0; i < n; ++i) {
    PROPERTYKEY k;
    PROPVARIANT v;
    if (keys->GetAt(i, &k) == S_OK && all->GetValue(k, &v) == S_OK) {
      picked->SetValue(k, &v);
      PropVariantClear(&v);
    }
  }
  all->Release();
  *out = picked;
  return S_OK;
}

class properties_t : public com_object<IPortableDeviceProperties> {
 public:
  explicit properties_t(core_ptr core) : core_(std::move(core)) {}

  HRESULT GetSupportedProperties(LPCWSTR objectId, IPortableDeviceKeyCollection** keys) override {
    if (!objectId || !keys) return E_POINTER;
    *keys = nullptr;
    IPortableDeviceValues* values = nullptr;
    HRESULT hr = GetValues(objectId, nullptr, &values);
    if (FAILED(hr)) return hr;
    IPortableDeviceKeyCollection* k = new_keys();
    if (!k) {
      values->Release();
      return E_OUTOFMEMORY;
    }
    DWORD n = 0;
    values->GetCount(&n);
    for (DWORD i = 0; i < n; ++i) {
      PROPERTYKEY key;
      if (values->GetAt(i, &key, nullptr) == S_OK) k->Add(key);
    }
    values->Release();
    *keys = k;
    return S_OK;
  }

  HRESULT GetValues(LPCWSTR objectId, IPortableDeviceKeyCollection* keys, IPortableDeviceValues** values) override {
    if (!objectId || !values) return E_POINTER;
    *values = nullptr;
    HRESULT hr;
    session_ptr s = core_->current(&hr);
    if (!s) return hr;
    std::string id = utf8_of(objectId);
    values_t* v = new_values();
    if (!v) return E_OUTOFMEMORY;
    uint32_t handle = 0;
    if (id == "DEVICE") {
      const ptp_device_info_t& d = *core_->info;
      const usb_identity_t& u = s->identity();
      set_string(v, WPD_OBJECT_ID, "DEVICE");
      set_string(v, WPD_OBJECT_NAME, d.model);
      v->SetGuidValue(WPD_OBJECT_CONTENT_TYPE, WPD_CONTENT_TYPE_FUNCTIONAL_OBJECT);
      v->SetGuidValue(WPD_FUNCTIONAL_OBJECT_CATEGORY, WPD_FUNCTIONAL_CATEGORY_DEVICE);
      // The camera names itself in DeviceInfo; the USB product string is
      // often one text for a whole maker's range ("Canon Digital Camera").
      set_string(v, WPD_DEVICE_FRIENDLY_NAME, device_name_of(d, u));
      set_string(v, WPD_DEVICE_MANUFACTURER, d.manufacturer);
      set_string(v, WPD_DEVICE_MODEL, d.model);
      std::string serial = u.serial;
      if (serial.empty()) serial = d.serial;
      set_string(v, WPD_DEVICE_SERIAL_NUMBER, serial);
      set_string(v, WPD_DEVICE_FIRMWARE_VERSION, d.version);
      set_string(v, WPD_DEVICE_PROTOCOL, d.extension_id == 6 ? "MTP: 1.00" : "PTP: 1.00");
      v->SetUnsignedIntegerValue(WPD_DEVICE_TYPE, 1);  // camera
      set_string(v, WPD_DEVICE_TRANSPORT, "USB");
    } else if (parse_id(id, 's', &handle)) {
      std::vector<uint8_t> data;
      ptp_container_t r;
      hr = s->transact(0x1005, &handle, 1, nullptr, 0, &data, &r);
      if (FAILED(hr) || r.code != PTP_RC_OK || data.size() < 26) {
        v->Release();
        return FAILED(hr) ? hr : HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
      }
      uint64_t capacity = 0, free_bytes = 0;
      std::memcpy(&capacity, data.data() + 6, 8);
      std::memcpy(&free_bytes, data.data() + 14, 8);
      set_string(v, WPD_OBJECT_ID, id);
      set_string(v, WPD_OBJECT_PARENT_ID, "DEVICE");
      v->SetGuidValue(WPD_OBJECT_CONTENT_TYPE, WPD_CONTENT_TYPE_FUNCTIONAL_OBJECT);
      v->SetGuidValue(WPD_FUNCTIONAL_OBJECT_CATEGORY, WPD_FUNCTIONAL_CATEGORY_STORAGE);
      v->SetUnsignedLargeIntegerValue(WPD_STORAGE_CAPACITY, capacity);
      v->SetUnsignedLargeIntegerValue(WPD_STORAGE_FREE_SPACE_IN_BYTES, free_bytes);
    } else if (parse_id(id, 'o', &handle)) {
      ptp_object_info_t o;
      bool ok = core_->object_info(handle, &o, &hr);
      if (ok) fill_object_values(v, id, o);
      if (!ok) {
        v->Release();
        return hr;
      }
    } else {
      v->Release();
      return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
    }
    return select_keys(v, keys, values);
  }

 private:
  core_ptr core_;
};

// GetObject as a stream: the transfer starts at GetStream and ends when the
// last byte is read or the stream is released.
class stream_t : public com_object<IStream> {
 public:
  stream_t(session_ptr s, uint32_t context, uint64_t total) : s_(std::move(s)), context_(context), total_(total) {}
  ~stream_t() override { finish(); }
  HRESULT Read(void* data, ULONG size, ULONG* read) override {
    if (read) *read = 0;
    if (!data && size) return E_POINTER;
    if (done_) return S_OK;
    size_t got = 0;
    HRESULT hr = s_->read_data(context_, static_cast<uint8_t*>(data), size, &got);
    moved_ += got;
    if (read) *read = (ULONG)got;
    if (FAILED(hr) || got == 0 || moved_ >= total_) {
      HRESULT e = finish();
      if (SUCCEEDED(hr) && FAILED(e)) hr = e;
    }
    return hr;
  }

 private:
  HRESULT finish() {
    if (done_) return S_OK;
    done_ = true;
    ptp_container_t r;
    HRESULT hr = s_->end(context_, &r);
    if (SUCCEEDED(hr) && r.code != PTP_RC_OK) hr = HRESULT_FROM_WIN32(ERROR_GEN_FAILURE);
    return hr;
  }
  session_ptr s_;
  uint32_t context_;
  uint64_t total_;
  uint64_t moved_ = 0;
  bool done_ = false;
};

class resources_t : public com_object<IPortableDeviceResources> {
 public:
  explicit resources_t(core_ptr core) : core_(std::move(core)) {}

  HRESULT GetResourceAttributes(LPCWSTR objectId, const PROPERTYKEY& resource, IPortableDeviceValues** attributes) override {
    if (!objectId || !attributes) return E_POINTER;
    *attributes = nullptr;
    uint32_t handle = 0;
    if (resource != WPD_RESOURCE_DEFAULT || !parse_id(utf8_of(objectId), 'o', &handle)) return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
    ptp_object_info_t o;
    HRESULT hr;
    bool ok = core_->object_info(handle, &o, &hr);
    values_t* v = ok ? new_values() : nullptr;
    if (v) {
      v->SetUnsignedLargeIntegerValue(WPD_RESOURCE_ATTRIBUTE_TOTAL_SIZE, o.size);
      PROPVARIANT yes;
      yes.vt = VT_BOOL;
      yes.boolVal = -1;
      v->SetValue(WPD_RESOURCE_ATTRIBUTE_CAN_READ, &yes);
      yes.boolVal = 0;
      v->SetValue(WPD_RESOURCE_ATTRIBUTE_CAN_WRITE, &yes);
      v->SetUnsignedIntegerValue(WPD_RESOURCE_ATTRIBUTE_OPTIMAL_READ_BUFFER_SIZE, k_optimal_transfer);
      v->SetGuidValue(WPD_RESOURCE_ATTRIBUTE_FORMAT, format_guid_of(o.format));
    } else if (ok) {
      hr = E_OUTOFMEMORY;
    }
    if (!v) return hr;
    *attributes = v;
    return S_OK;
  }

  HRESULT GetStream(LPCWSTR objectId, const PROPERTYKEY& resource, DWORD mode, DWORD* optimalSize, IStream** stream) override {
    if (!objectId || !stream) return E_POINTER;
    *stream = nullptr;
    uint32_t handle = 0;
    if (resource != WPD_RESOURCE_DEFAULT || !parse_id(utf8_of(objectId), 'o', &handle)) return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
    if (mode != STGM_READ) return E_ACCESSDENIED;
    HRESULT hr;
    session_ptr s = core_->current(&hr);
    if (!s) return hr;
    uint64_t total = 0;
    uint32_t context = 0;
    hr = s->begin(0x1009, &handle, 1, PTP_DATA_IN, 0, &total, &context);
    if (FAILED(hr)) return hr;
    auto* st = new (std::nothrow) stream_t(s, context, total);
    if (!st) {
      ptp_container_t r;
      s->end(context, &r);
      return E_OUTOFMEMORY;
    }
    if (optimalSize) *optimalSize = k_optimal_transfer;
    *stream = st;
    return S_OK;
  }

 private:
  core_ptr core_;
};

class content_t : public com_object<IPortableDeviceContent> {
 public:
  explicit content_t(core_ptr core) : core_(std::move(core)) {}
  HRESULT Properties(IPortableDeviceProperties** properties) override {
    if (!properties) return E_POINTER;
    *properties = new (std::nothrow) properties_t(core_);
    return *properties ? S_OK : E_OUTOFMEMORY;
  }
  HRESULT Transfer(IPortableDeviceResources** resources) override {
    if (!resources) return E_POINTER;
    *resources = new (std::nothrow) resources_t(core_);
    return *resources ? S_OK : E_OUTOFMEMORY;
  }
  HRESULT Delete(DWORD options, IPortableDevicePropVariantCollection* objectIds,
                 IPortableDevicePropVariantCollection** results) override {
    if (!objectIds) return E_POINTER;
    if (results) *results = nullptr;
    HRESULT hr;
    session_ptr s = core_->current(&hr);
    if (!s) return hr;
    IPortableDevicePropVariantCollection* out = new_collection();
    DWORD n = 0;
    objectIds->GetCount(&n);
    bool all = true;
    for (DWORD i = 0; i < n; ++i) {
      PROPVARIANT id;
      HRESULT one = objectIds->GetAt(i, &id);
      uint32_t handle = 0;
      if (SUCCEEDED(one) && (id.vt != VT_LPWSTR || !parse_id(utf8_of(id.pwszVal), 'o', &handle)))
        one = HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
      PropVariantClear(&id);
      if (SUCCEEDED(one)) {
        ptp_container_t r;
        one = s->transact(0x100B, &handle, 1, nullptr, 0, nullptr, &r);
        if (SUCCEEDED(one) && r.code != PTP_RC_OK) one = HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
      }
      if (FAILED(one)) all = false;
      if (out) {
        PROPVARIANT e;
        e.vt = VT_ERROR;
        e.scode = one;
        out->Add(&e);
      }
    }
    if (results)
      *results = out;
    else if (out)
      out->Release();
    return all ? S_OK : S_FALSE;
  }

 private:
  core_ptr core_;
};

class capabilities_t : public com_object<IPortableDeviceCapabilities> {
 public:
  explicit capabilities_t(core_ptr core) : core_(std::move(core)) {}
  HRESULT GetFunctionalCategories(IPortableDevicePropVariantCollection** categories) override {
    if (!categories) return E_POINTER;
    *categories = nullptr;
    HRESULT hr;
    if (!core_->current(&hr)) return hr;
    IPortableDevicePropVariantCollection* c = new_collection();
    if (!c) return E_OUTOFMEMORY;
    auto add = [&](const GUID& g) {
      PROPVARIANT v;
      v.vt = VT_CLSID;
      v.puuid = const_cast<GUID*>(&g);
      c->Add(&v);  // copied
    };
    add(WPD_FUNCTIONAL_CATEGORY_DEVICE);
    if (core_->info->supports(0x1004)) add(WPD_FUNCTIONAL_CATEGORY_STORAGE);
    if (core_->info->supports(0x100E)) add(WPD_FUNCTIONAL_CATEGORY_STILL_IMAGE_CAPTURE);
    *categories = c;
    return S_OK;
  }

 private:
  core_ptr core_;
};

struct sink_t {
  std::u16string cookie;
  IPortableDeviceEventCallback* callback;
};

class device_t : public com_object<IPortableDevice> {
 public:
  device_t() : core_(std::make_shared<device_core_t>()) {}
  ~device_t() override { Close(); }

  HRESULT Open(LPCWSTR deviceId, IPortableDeviceValues* clientInfo) override {
    if (!deviceId) return E_POINTER;
    if (core_->session) return E_WPD_DEVICE_ALREADY_OPENED;
    std::string id = utf8_of(deviceId);
    bus_device_ptr d = bus_find(id);
    if (!d) return HRESULT_FROM_WIN32(ERROR_DEVICE_NOT_CONNECTED);
    session_ptr s;
    HRESULT hr = bus_session(d, &s);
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
    std::lock_guard<std::mutex> g(core_->lock);
    core_->bus_device = d;
    core_->session = s;
    core_->info = info;
    core_->id = id;
    return S_OK;
  }

  HRESULT Close() override {
    stop_events();
    std::vector<sink_t> sinks;
    {
      std::lock_guard<std::mutex> g(sinks_lock_);
      sinks.swap(sinks_);
    }
    for (sink_t& s : sinks) s.callback->Release();
    std::lock_guard<std::mutex> g(core_->lock);
    if (!core_->session) return S_OK;
    core_->session.reset();
    core_->bus_device.reset();
    return S_OK;
  }

  HRESULT Content(IPortableDeviceContent** content) override {
    if (!content) return E_POINTER;
    *content = nullptr;
    if (!core_->session) return E_WPD_DEVICE_NOT_OPEN;
    *content = new (std::nothrow) content_t(core_);
    return *content ? S_OK : E_OUTOFMEMORY;
  }

  HRESULT Capabilities(IPortableDeviceCapabilities** capabilities) override {
    if (!capabilities) return E_POINTER;
    *capabilities = nullptr;
    if (!core_->session) return E_WPD_DEVICE_NOT_OPEN;
    *capabilities = new (std::nothrow) capabilities_t(core_);
    return *capabilities ? S_OK : E_OUTOFMEMORY;
  }

  HRESULT GetPnPDeviceID(LPWSTR* deviceId) override {
    if (!deviceId) return E_POINTER;
    *deviceId = nullptr;
    std::lock_guard<std::mutex> g(core_->lock);
    if (!core_->session) return E_WPD_DEVICE_NOT_OPEN;
    *deviceId = wpd_wide_from_utf8(core_->id.c_str());
    return *deviceId ? S_OK : E_OUTOFMEMORY;
  }

  HRESULT SendCommand(DWORD flags, IPortableDeviceValues* parameters, IPortableDeviceValues** results) override;

  HRESULT Advise(DWORD flags, IPortableDeviceEventCallback* callback, IPortableDeviceValues* parameters,
                 LPWSTR* cookie) override {
    if (!callback || !cookie) return E_POINTER;
    *cookie = nullptr;
    if (!core_->session) return E_WPD_DEVICE_NOT_OPEN;
    char text[32];
    std::snprintf(text, sizeof text, "{sink-%u}", ++next_cookie_);
    *cookie = wpd_wide_from_utf8(text);
    if (!*cookie) return E_OUTOFMEMORY;
    callback->AddRef();
    {
      std::lock_guard<std::mutex> g(sinks_lock_);
      sinks_.push_back(sink_t{*cookie, callback});
    }
    start_events();
    return S_OK;
  }

  HRESULT Unadvise(LPCWSTR cookie) override {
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
    gone->Release();
    return S_OK;
  }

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

uint32_t context_number(IPortableDeviceValues* p) {
  LPWSTR text = nullptr;
  if (p->GetStringValue(WPD_PROPERTY_MTP_EXT_TRANSFER_CONTEXT, &text) != S_OK) return 0;
  std::string s = utf8_of(text);
  CoTaskMemFree(text);
  unsigned n = 0;
  return std::sscanf(s.c_str(), "mtp:%u", &n) == 1 ? n : 0;
}

HRESULT device_t::SendCommand(DWORD flags, IPortableDeviceValues* parameters, IPortableDeviceValues** results) {
  if (!parameters || !results) return E_POINTER;
  *results = nullptr;
  GUID category;
  ULONG command = 0;
  if (parameters->GetGuidValue(WPD_PROPERTY_COMMON_COMMAND_CATEGORY, &category) != S_OK ||
      parameters->GetUnsignedIntegerValue(WPD_PROPERTY_COMMON_COMMAND_ID, &command) != S_OK)
    return E_INVALIDARG;
  if (category != WPD_CATEGORY_MTP_EXT_VENDOR_OPERATIONS) return HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED);
  std::vector<command_fault_t> faults = take_faults(command);
  for (const command_fault_t& f : faults)
    if (f.kind == WPD_SIM_SEND_FAILS) return (HRESULT)f.value;
  if (!core_->session) return E_WPD_DEVICE_NOT_OPEN;
  values_t* out = new_values();
  if (!out) return E_OUTOFMEMORY;
  HRESULT hr = execute(command, parameters, out, faults);
  if (hr == E_INVALIDARG || hr == HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED)) {
    out->Release();
    return hr;
  }
  out->SetErrorValue(WPD_PROPERTY_COMMON_HRESULT, hr);
  for (const command_fault_t& f : faults) {
    values_editor_t edit(out);
    switch (f.kind) {
      case WPD_SIM_RESULT_FAILS:
        out->SetErrorValue(WPD_PROPERTY_COMMON_HRESULT, (HRESULT)f.value);
        break;
      case WPD_SIM_DROP_RESULT:
        if (const PROPERTYKEY* k = result_key((int)f.value, command)) edit.drop(*k);
        break;
      case WPD_SIM_NUM_BYTES:
        if (command == 15 || command == 16) out->SetUnsignedIntegerValue(*result_key(WPD_SIM_KEY_NUM_BYTES, command), (ULONG)f.value);
        break;
      case WPD_SIM_DATA_CUT: {
        const uint8_t* data = nullptr;
        DWORD size = 0;
        if (out->peek_buffer(WPD_PROPERTY_MTP_EXT_TRANSFER_DATA, &data, &size) && (uint64_t)f.value < size) {
          std::vector<uint8_t> keep(data, data + f.value);
          out->SetBufferValue(WPD_PROPERTY_MTP_EXT_TRANSFER_DATA, keep.data(), (DWORD)keep.size());
        }
        break;
      }
      default:
        break;
    }
  }
  *results = out;
  return S_OK;
}

HRESULT device_t::execute(uint32_t command, IPortableDeviceValues* p, values_t* out,
                          const std::vector<command_fault_t>& faults) {
  HRESULT hr;
  session_ptr s = core_->current(&hr);
  if (!s) return hr;
  auto set_response = [&](const ptp_container_t& r) {
    out->SetUnsignedIntegerValue(WPD_PROPERTY_MTP_EXT_RESPONSE_CODE, r.code);
    IPortableDevicePropVariantCollection* c = u32_collection(r.params, r.param_count);
    if (c) {
      out->SetIPortableDevicePropVariantCollectionValue(WPD_PROPERTY_MTP_EXT_RESPONSE_PARAMS, c);
      c->Release();
    }
  };
  auto set_context = [&](uint32_t context) {
    char text[24];
    std::snprintf(text, sizeof text, "mtp:%u", context);
    set_string(out, WPD_PROPERTY_MTP_EXT_TRANSFER_CONTEXT, text);
  };
  if (command >= 12 && command <= 14) {
    ULONG code = 0;
    if (p->GetUnsignedIntegerValue(WPD_PROPERTY_MTP_EXT_OPERATION_CODE, &code) != S_OK || code > 0xFFFF) return E_INVALIDARG;
    uint32_t params[PTP_MAX_PARAMS];
    uint32_t count = 0;
    IPortableDevicePropVariantCollection* c = nullptr;
    if (p->GetIPortableDevicePropVariantCollectionValue(WPD_PROPERTY_MTP_EXT_OPERATION_PARAMS, &c) == S_OK) {
      DWORD n = 0;
      c->GetCount(&n);
      if (n > PTP_MAX_PARAMS) {
        c->Release();
        return E_INVALIDARG;
      }
      for (DWORD i = 0; i < n; ++i) {
        PROPVARIANT v;
        if (c->GetAt(i, &v) == S_OK && (v.vt == VT_UI4 || v.vt == VT_UINT)) params[count++] = v.ulVal;
        PropVariantClear(&v);
      }
      c->Release();
    }
    if (command == 12) {
      ptp_container_t r;
      hr = s->transact((uint16_t)code, params, count, nullptr, 0, nullptr, &r);
      if (SUCCEEDED(hr)) set_response(r);
      return hr;
    }
    uint64_t total = 0;
    if (command == 14 && p->GetUnsignedLargeIntegerValue(WPD_PROPERTY_MTP_EXT_TRANSFER_TOTAL_DATA_SIZE, &total) != S_OK)
      return E_INVALIDARG;
    uint64_t in_total = 0;
    uint32_t context = 0;
    hr = s->begin((uint16_t)code, params, count, command == 13 ? PTP_DATA_IN : PTP_DATA_OUT, total, &in_total, &context, this);
    if (FAILED(hr)) return hr;
    set_context(context);
    out->SetUnsignedLargeIntegerValue(WPD_PROPERTY_MTP_EXT_TRANSFER_TOTAL_DATA_SIZE, command == 13 ? in_total : total);
    out->SetUnsignedIntegerValue(WPD_PROPERTY_MTP_EXT_OPTIMAL_TRANSFER_BUFFER_SIZE, k_optimal_transfer);
    return S_OK;
  }
  if (command == 15 || command == 16 || command == 17) {
    uint32_t context = context_number(p);
    if (!context) return E_INVALIDARG;
    if (command == 17) {
      ptp_container_t r;
      hr = s->end(context, &r);
      if (SUCCEEDED(hr)) set_response(r);
      return hr;
    }
    ULONG asked = 0;
    const PROPERTYKEY& count_key =
        command == 15 ? WPD_PROPERTY_MTP_EXT_TRANSFER_NUM_BYTES_TO_READ : WPD_PROPERTY_MTP_EXT_TRANSFER_NUM_BYTES_TO_WRITE;
    if (p->GetUnsignedIntegerValue(count_key, &asked) != S_OK) return E_INVALIDARG;
    const uint8_t* given = nullptr;
    DWORD given_size = 0;
    auto* ours = dynamic_cast<values_t*>(p);
    uint8_t* copy = nullptr;
    if (ours) {
      if (!ours->peek_buffer(WPD_PROPERTY_MTP_EXT_TRANSFER_DATA, &given, &given_size)) return E_INVALIDARG;
    } else if (p->GetBufferValue(WPD_PROPERTY_MTP_EXT_TRANSFER_DATA, &copy, &given_size) == S_OK) {
      given = copy;
    } else {
      return E_INVALIDARG;
    }
    size_t n = asked < given_size ? asked : given_size;
    for (const command_fault_t& f : faults)
      if (f.kind == WPD_SIM_READ_LIMIT && (uint64_t)f.value < n) n = (size_t)f.value;
    if (command == 15) {
      CoTaskMemFree(copy);
      auto* block = static_cast<uint8_t*>(CoTaskMemAlloc(n ? n : 1));
      if (!block) return E_OUTOFMEMORY;
      size_t got = 0;
      hr = s->read_data(context, block, n, &got);
      out->SetUnsignedIntegerValue(WPD_PROPERTY_MTP_EXT_TRANSFER_NUM_BYTES_READ, (ULONG)got);
      values_take_buffer(out, WPD_PROPERTY_MTP_EXT_TRANSFER_DATA, block, (DWORD)got);
      return hr;
    }
    size_t done = 0;
    hr = s->write_data(context, given, n, &done);
    CoTaskMemFree(copy);
    out->SetUnsignedIntegerValue(WPD_PROPERTY_MTP_EXT_TRANSFER_NUM_BYTES_WRITTEN, (ULONG)done);
    return hr;
  }
  if (command == 11) {
    const ptp_device_info_t& d = *core_->info;
    std::vector<uint32_t> codes;
    for (uint16_t op : d.operations)
      if (op >= 0x9000) codes.push_back(op);
    IPortableDevicePropVariantCollection* c = u32_collection(codes.data(), (uint32_t)codes.size());
    if (!c) return E_OUTOFMEMORY;
    out->SetIPortableDevicePropVariantCollectionValue(WPD_PROPERTY_MTP_EXT_VENDOR_OPERATION_CODES, c);
    c->Release();
    return S_OK;
  }
  if (command == 18) {
    set_string(out, WPD_PROPERTY_MTP_EXT_VENDOR_EXTENSION_DESCRIPTION, core_->info->extensions);
    return S_OK;
  }
  return HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED);
}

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

}  // namespace

IPortableDevice* new_device() { return new (std::nothrow) device_t; }

}  // namespace wpd

void wpd_sim_command_fault(uint32_t command_id, wpd_sim_command_fault_t fault, int64_t value, int times) {
  using namespace wpd;
  std::lock_guard<std::mutex> g(g_fault_lock);
  for (auto it = g_faults.begin(); it != g_faults.end();)
    if (it->command == command_id && it->kind == fault)
      it = g_faults.erase(it);
    else
      ++it;
  if (times != 0) g_faults.push_back(command_fault_t{command_id, fault, value, times});
}

void wpd_sim_command_faults_clear() {
  std::lock_guard<std::mutex> g(wpd::g_fault_lock);
  wpd::g_faults.clear();
  for (uint32_t& n : wpd::g_commands) n = 0;
}

uint32_t wpd_sim_commands(uint32_t command_id) {
  std::lock_guard<std::mutex> g(wpd::g_fault_lock);
  return command_id < 32 ? wpd::g_commands[command_id] : 0;
}
