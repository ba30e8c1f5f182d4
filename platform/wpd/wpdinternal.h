#pragma once
// Inside of the portable-device layer: the value set class, object makers
// that need no apartment (the event thread has none), and the bus of
// attached devices that the manager lists and the devices open.

#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/wpd/bulkpipe.h"
#include "platform/wpd/ptpusb.h"
#include "platform/wpd/wpd.h"

namespace wpd {

class values_t : public com_object<IPortableDeviceValues> {
 public:
  ~values_t() override;
  HRESULT GetCount(DWORD* count) override;
  HRESULT GetAt(DWORD index, PROPERTYKEY* key, PROPVARIANT* value) override;
  HRESULT SetValue(const PROPERTYKEY& key, const PROPVARIANT* value) override;
  HRESULT GetValue(const PROPERTYKEY& key, PROPVARIANT* value) override;
  HRESULT SetStringValue(const PROPERTYKEY& key, LPCWSTR value) override;
  HRESULT GetStringValue(const PROPERTYKEY& key, LPWSTR* value) override;
  HRESULT SetUnsignedIntegerValue(const PROPERTYKEY& key, ULONG value) override;
  HRESULT GetUnsignedIntegerValue(const PROPERTYKEY& key, ULONG* value) override;
  HRESULT SetUnsignedLargeIntegerValue(const PROPERTYKEY& key, uint64_t value) override;
  HRESULT GetUnsignedLargeIntegerValue(const PROPERTYKEY& key, uint64_t* value) override;
  HRESULT SetGuidValue(const PROPERTYKEY& key, const GUID& value) override;
  HRESULT GetGuidValue(const PROPERTYKEY& key, GUID* value) override;
  HRESULT SetErrorValue(const PROPERTYKEY& key, HRESULT value) override;
  HRESULT GetErrorValue(const PROPERTYKEY& key, HRESULT* value) override;
  HRESULT SetBufferValue(const PROPERTYKEY& key, const uint8_t* data, DWORD size) override;
  HRESULT GetBufferValue(const PROPERTYKEY& key, uint8_t** data, DWORD* size) override;
  HRESULT SetIPortableDevicePropVariantCollectionValue(const PROPERTYKEY& key,
                                                       IPortableDevicePropVariantCollection* value) override;
  HRESULT GetIPortableDevicePropVariantCollectionValue(const PROPERTYKEY& key,
                                                       IPortableDevicePropVariantCollection** value) override;
  HRESULT Clear() override;

  // A CoTaskMemAlloc block becomes the value without a copy.
  HRESULT take_buffer(const PROPERTYKEY& key, uint8_t* block, DWORD size);
  // The stored bytes, valid until the key is set again or cleared.
  bool peek_buffer(const PROPERTYKEY& key, const uint8_t** data, DWORD* size);

 private:
  struct entry_t {
    PROPERTYKEY key;
    PROPVARIANT value;
  };
  entry_t* find(const PROPERTYKEY& key);
  HRESULT put(const PROPERTYKEY& key, const PROPVARIANT& value);
  HRESULT typed(const PROPERTYKEY& key, std::initializer_list<uint16_t> types, PROPVARIANT* out);
  std::mutex lock_;
  std::vector<entry_t> entries_;
};

// New objects with one reference, or null.
values_t* new_values();
IPortableDevicePropVariantCollection* new_collection();
IPortableDeviceKeyCollection* new_keys();
// values_t::take_buffer for our sets; others get a copy (the block is freed).
HRESULT values_take_buffer(IPortableDeviceValues* values, const PROPERTYKEY& key, uint8_t* block, DWORD size);

IPortableDeviceManager* new_manager();
IPortableDevice* new_device();

// The PTP datasets as this layer reads them: from the standard, apart from
// the camera driver's own readers. Texts are UTF-8.
struct ptp_device_info_t {
  uint32_t extension_id = 0;
  std::string extensions, manufacturer, model, version, serial;
  std::vector<uint16_t> operations, events, properties, capture_formats, image_formats;

  bool read(const std::vector<uint8_t>& data);
  bool supports(uint16_t operation) const;
};

struct ptp_object_info_t {
  uint32_t storage = 0, size = 0, width = 0, height = 0;
  uint32_t parent = 0;  // the folder's handle; 0 (or all ones) for the storage's root
  uint16_t format = 0x3000;
  std::string name, captured;

  bool read(const std::vector<uint8_t>& data);
  // The capture date ("YYYYMMDDThhmmss", anything after it ignored); false without one.
  bool date(SYSTEMTIME* out) const;
};

struct session_share_t;  // wpddevice.h

// One device on the bus.
struct bus_device_t {
  uint32_t handle = 0;
  usb_identity_t identity;
  std::string id;  // UTF-8 device id
  pipe_ptr pipe;
  std::weak_ptr<ptp_session_t> session;  // shared by the devices that opened it
  std::weak_ptr<session_share_t> share;  // what they share beside it, made with it
};
using bus_device_ptr = std::shared_ptr<bus_device_t>;

// The devices present now, in attach order. Starts the USB back end and
// the environment's simulated cameras on first use.
std::vector<bus_device_ptr> bus_devices();
bus_device_ptr bus_find(const std::string& id);
// The open session of a device, made (and opened) when there is none, and
// what its clients share. E_ACCESSDENIED and friends come from a pipe that
// cannot be opened.
HRESULT bus_session(const bus_device_ptr& device, std::shared_ptr<ptp_session_t>* out,
                    std::shared_ptr<session_share_t>* share);
std::shared_ptr<session_share_t> new_session_share();

std::string utf8_of(const char16_t* wide);

}  // namespace wpd
