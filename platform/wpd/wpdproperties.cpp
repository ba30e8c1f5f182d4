// The properties of a device's objects: the device itself ("DEVICE"), its
// storages and the objects on them, each read from the camera when asked.

#include <cstring>

#include "platform/wpd/wpddevice.h"

namespace wpd {

namespace {

// Keeps only the asked keys (null: all).
HRESULT select_keys(values_t* all, IPortableDeviceKeyCollection* keys, IPortableDeviceValues** out) {
  // The function takes over the caller's reference to the full set: it goes out through *out here
  // and is released on the other paths, so the caller must not touch it afterwards.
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
  // Asked keys the object does not have are skipped without an error, so the result can be shorter
  // than the key list, or empty.
  for (DWORD i = 0; i < n; ++i) {
    PROPERTYKEY k;
    PROPVARIANT v;
    if (keys->GetAt(i, &k) == S_OK && all->GetValue(k, &v) == S_OK) {
      picked->SetValue(k, &v);
      // GetValue gave a copy with its own blocks and SetValue copied it again, so without this
      // clear the strings and GUIDs would leak.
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

  // Reads the whole set through GetValues and keeps just its keys, so it costs the same camera
  // traffic and fails for the same ids.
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

  // The id picks the branch, and one of no known form ends in ERROR_NOT_FOUND. The full set is
  // built first; the key list narrows it only at the end.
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
      // The serial from the USB identity wins; the one in DeviceInfo serves only when that is
      // empty.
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
      // The length check covers the fixed offsets read below, bytes 6 to 13 and 14 to 21. A failed
      // transfer keeps its own error, while a refusal or a short reply becomes ERROR_NOT_FOUND.
      if (FAILED(hr) || r.code != PTP_RC_OK || data.size() < 26) {
        v->Release();
        return FAILED(hr) ? hr : HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
      }
      uint64_t capacity = 0, free_bytes = 0;
      // Offsets 6 and 14 are not multiples of 8, so the numbers are copied out rather than read
      // through a cast pointer.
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
    // From here select_keys owns the set, so there is no release on this path.
    return select_keys(v, keys, values);
  }

 private:
  core_ptr core_;
};

}  // namespace

IPortableDeviceProperties* new_properties(core_ptr core) { return new (std::nothrow) properties_t(std::move(core)); }

}  // namespace wpd
