#pragma once
// Portable devices on Linux: our own small layer in the shape the camera
// driver calls (device manager, devices, content, properties, resources,
// capabilities, value sets and collections, the event sink and the MTP
// pass-through commands), over PTP cameras reached through the bulk-pipe
// seam of bulkpipe.h: real ones on USB through libusb, simulated ones, or
// any pipe a test attaches. Names follow the calls the driver makes;
// declarations, constants and behaviour are ours.
//
// Every object is made with CoCreateInstance of its class (the classes are
// registered on first use of wpd_register_classes, which the device
// manager's factory also runs) and counted like every COM object of ours.
// Wide texts are UTF-16 (char16_t), as devices give them.

#include <cstddef>
#include <cstdint>

#include "platform/com/com.h"

using DWORD = uint32_t;
using ULONG = uint32_t;
using WCHAR = char16_t;
using LPWSTR = char16_t*;
using LPCWSTR = const char16_t*;

// Device-manager and device results of our own (facility 0x2A).
constexpr HRESULT E_WPD_DEVICE_ALREADY_OPENED = (HRESULT)0x802A0001u;
constexpr HRESULT E_WPD_DEVICE_NOT_OPEN = (HRESULT)0x802A0002u;

struct PROPERTYKEY {
  GUID fmtid;
  DWORD pid;
};
bool operator==(const PROPERTYKEY& a, const PROPERTYKEY& b);
inline bool operator!=(const PROPERTYKEY& a, const PROPERTYKEY& b) { return !(a == b); }

enum VARTYPE_t : uint16_t {
  VT_EMPTY = 0,
  VT_NULL = 1,
  VT_I2 = 2,
  VT_I4 = 3,
  VT_R4 = 4,
  VT_R8 = 5,
  VT_DATE = 7,
  VT_BSTR = 8,
  VT_ERROR = 10,
  VT_BOOL = 11,
  VT_UNKNOWN = 13,
  VT_I1 = 16,
  VT_UI1 = 17,
  VT_UI2 = 18,
  VT_UI4 = 19,
  VT_I8 = 20,
  VT_UI8 = 21,
  VT_INT = 22,
  VT_UINT = 23,
  VT_LPSTR = 30,
  VT_LPWSTR = 31,
  VT_CLSID = 72,
  VT_VECTOR = 0x1000,
};

// One typed value. Texts, GUIDs and vectors are CoTaskMemAlloc blocks owned
// by the value; an object is one reference. PropVariantClear frees them.
struct PROPVARIANT {
  uint16_t vt = VT_EMPTY;
  uint16_t reserved[3] = {0, 0, 0};
  union {
    int8_t cVal;
    uint8_t bVal;
    int16_t iVal;
    uint16_t uiVal;
    int32_t lVal;
    uint32_t ulVal;
    int32_t intVal;
    uint32_t uintVal;
    int64_t hVal;
    uint64_t uhVal;
    float fltVal;
    double dblVal;
    int16_t boolVal;  // -1 true, 0 false
    HRESULT scode;
    double date;  // days since 1899-12-30, the fraction the time of day
    GUID* puuid;
    char16_t* bstrVal;
    char16_t* pwszVal;
    char* pszVal;
    IUnknown* punkVal;
    struct {
      ULONG cElems;
      int8_t* pElems;
    } cac;
    struct {
      ULONG cElems;
      uint8_t* pElems;
    } caub;
  };
  PROPVARIANT() : uhVal(0) {}
};

void PropVariantInit(PROPVARIANT* value);
HRESULT PropVariantClear(PROPVARIANT* value);
// A deep copy (texts and vectors copied, objects referenced again).
HRESULT PropVariantCopy(PROPVARIANT* target, const PROPVARIANT* source);

void* CoTaskMemAlloc(size_t size);
void CoTaskMemFree(void* block);
// A CoTaskMemAlloc copy of a NUL-terminated wide text; null for null.
char16_t* wpd_wide_dup(const char16_t* text);
// A CoTaskMemAlloc wide copy of UTF-8 text (invalid bytes skipped).
char16_t* wpd_wide_from_utf8(const char* text);
size_t wpd_wide_length(const char16_t* text);

struct SYSTEMTIME {
  uint16_t wYear, wMonth, wDayOfWeek, wDay, wHour, wMinute, wSecond, wMilliseconds;
};
// The calendar time of a VT_DATE value; 0 (false) outside years 100 to 9999.
int VariantTimeToSystemTime(double vtime, SYSTEMTIME* out);
// The other way; 0 for a time outside those years.
int SystemTimeToVariantTime(const SYSTEMTIME* time, double* vtime);

// GUIDs and property keys: every name the portable-device layer knows, in
// wpdguids.def and wpdkeys.def. The values are ours, but for the null GUID
// and key and the device interface class (see the .def files).
#define WPD_GUID(name) extern const GUID WPD_##name;
#include "platform/wpd/wpdguids.def"
#undef WPD_GUID
#define WPD_KEY(name, group, pid) extern const PROPERTYKEY WPD_##name;
#include "platform/wpd/wpdkeys.def"
#undef WPD_KEY

// A key of our own beyond that set (so in no name table): the PTP
// transaction id an event container carried, on every event passed on,
// and the id an operation went out with, on the results of an operation
// without a data phase. A camera gives an event the id of the operation it
// answers (CaptureComplete, the InitiateCapture's), 0 or all ones when it
// answers none.
extern const PROPERTYKEY WPD_PROPERTY_MTP_EXT_TRANSACTION_ID;

// The device interface class that ends every device id.
extern const GUID GUID_DEVINTERFACE_WPD;

extern const CLSID CLSID_PortableDeviceManager;
extern const CLSID CLSID_PortableDevice;
extern const CLSID CLSID_PortableDeviceFTM;
extern const CLSID CLSID_PortableDeviceValues;
extern const CLSID CLSID_PortableDevicePropVariantCollection;
extern const CLSID CLSID_PortableDeviceKeyCollection;

constexpr DWORD STGM_READ = 0;
constexpr DWORD PORTABLE_DEVICE_DELETE_NO_RECURSION = 0;
constexpr DWORD SECURITY_IMPERSONATION = 0x20000;

struct IPortableDevicePropVariantCollection : IUnknown {
  static const IID& iid();
  virtual HRESULT GetCount(DWORD* count) = 0;
  virtual HRESULT GetAt(DWORD index, PROPVARIANT* value) = 0;  // a copy for the caller to clear
  virtual HRESULT Add(const PROPVARIANT* value) = 0;           // copied
  virtual HRESULT Clear() = 0;
};

struct IPortableDeviceKeyCollection : IUnknown {
  static const IID& iid();
  virtual HRESULT GetCount(DWORD* count) = 0;
  virtual HRESULT GetAt(DWORD index, PROPERTYKEY* key) = 0;
  virtual HRESULT Add(const PROPERTYKEY& key) = 0;
  virtual HRESULT Clear() = 0;
};

// A set of keyed values in the order they were first set; setting a key
// again replaces its value in place. Getters of a missing key give
// HRESULT_FROM_WIN32(ERROR_NOT_FOUND), of a key of another type
// HRESULT_FROM_WIN32(ERROR_INVALID_DATA). Texts and buffers handed out are
// CoTaskMemAlloc copies the caller frees.
struct IPortableDeviceValues : IUnknown {
  static const IID& iid();
  virtual HRESULT GetCount(DWORD* count) = 0;
  virtual HRESULT GetAt(DWORD index, PROPERTYKEY* key, PROPVARIANT* value) = 0;
  virtual HRESULT SetValue(const PROPERTYKEY& key, const PROPVARIANT* value) = 0;
  virtual HRESULT GetValue(const PROPERTYKEY& key, PROPVARIANT* value) = 0;
  virtual HRESULT SetStringValue(const PROPERTYKEY& key, LPCWSTR value) = 0;
  virtual HRESULT GetStringValue(const PROPERTYKEY& key, LPWSTR* value) = 0;
  virtual HRESULT SetUnsignedIntegerValue(const PROPERTYKEY& key, ULONG value) = 0;
  virtual HRESULT GetUnsignedIntegerValue(const PROPERTYKEY& key, ULONG* value) = 0;
  virtual HRESULT SetUnsignedLargeIntegerValue(const PROPERTYKEY& key, uint64_t value) = 0;
  virtual HRESULT GetUnsignedLargeIntegerValue(const PROPERTYKEY& key, uint64_t* value) = 0;
  virtual HRESULT SetGuidValue(const PROPERTYKEY& key, const GUID& value) = 0;
  virtual HRESULT GetGuidValue(const PROPERTYKEY& key, GUID* value) = 0;
  virtual HRESULT SetErrorValue(const PROPERTYKEY& key, HRESULT value) = 0;
  virtual HRESULT GetErrorValue(const PROPERTYKEY& key, HRESULT* value) = 0;
  virtual HRESULT SetBufferValue(const PROPERTYKEY& key, const uint8_t* data, DWORD size) = 0;
  virtual HRESULT GetBufferValue(const PROPERTYKEY& key, uint8_t** data, DWORD* size) = 0;
  virtual HRESULT SetIPortableDevicePropVariantCollectionValue(const PROPERTYKEY& key,
                                                               IPortableDevicePropVariantCollection* value) = 0;
  virtual HRESULT GetIPortableDevicePropVariantCollectionValue(const PROPERTYKEY& key,
                                                               IPortableDevicePropVariantCollection** value) = 0;
  virtual HRESULT Clear() = 0;
};

struct IPortableDeviceEventCallback : IUnknown {
  static const IID& iid();
  virtual HRESULT OnEvent(IPortableDeviceValues* parameters) = 0;
};

// Reads an object's data. Read gives S_OK with fewer bytes, or 0, at the end.
struct IStream : IUnknown {
  static const IID& iid();
  virtual HRESULT Read(void* data, ULONG size, ULONG* read) = 0;
};

struct IPortableDeviceProperties : IUnknown {
  static const IID& iid();
  virtual HRESULT GetSupportedProperties(LPCWSTR objectId, IPortableDeviceKeyCollection** keys) = 0;
  // Null keys: every supported property.
  virtual HRESULT GetValues(LPCWSTR objectId, IPortableDeviceKeyCollection* keys, IPortableDeviceValues** values) = 0;
};

struct IPortableDeviceResources : IUnknown {
  static const IID& iid();
  virtual HRESULT GetResourceAttributes(LPCWSTR objectId, const PROPERTYKEY& resource,
                                        IPortableDeviceValues** attributes) = 0;
  virtual HRESULT GetStream(LPCWSTR objectId, const PROPERTYKEY& resource, DWORD mode, DWORD* optimalSize,
                            IStream** stream) = 0;
};

struct IPortableDeviceContent : IUnknown {
  static const IID& iid();
  virtual HRESULT Properties(IPortableDeviceProperties** properties) = 0;
  virtual HRESULT Transfer(IPortableDeviceResources** resources) = 0;
  // objectIds: VT_LPWSTR values. S_FALSE when some could not be deleted.
  virtual HRESULT Delete(DWORD options, IPortableDevicePropVariantCollection* objectIds,
                         IPortableDevicePropVariantCollection** results) = 0;
};

struct IPortableDeviceCapabilities : IUnknown {
  static const IID& iid();
  virtual HRESULT GetFunctionalCategories(IPortableDevicePropVariantCollection** categories) = 0;
};

struct IPortableDevice : IUnknown {
  static const IID& iid();
  virtual HRESULT Open(LPCWSTR deviceId, IPortableDeviceValues* clientInfo) = 0;
  virtual HRESULT Close() = 0;
  virtual HRESULT Content(IPortableDeviceContent** content) = 0;
  virtual HRESULT Capabilities(IPortableDeviceCapabilities** capabilities) = 0;
  // The MTP pass-through commands (category CATEGORY_MTP_EXT_VENDOR_OPERATIONS).
  virtual HRESULT SendCommand(DWORD flags, IPortableDeviceValues* parameters, IPortableDeviceValues** results) = 0;
  // The sink is called from a thread of the device's own; the cookie is the caller's to free.
  virtual HRESULT Advise(DWORD flags, IPortableDeviceEventCallback* callback, IPortableDeviceValues* parameters,
                         LPWSTR* cookie) = 0;
  virtual HRESULT Unadvise(LPCWSTR cookie) = 0;
  virtual HRESULT GetPnPDeviceID(LPWSTR* deviceId) = 0;
};

// Lengths are in wide characters with the NUL. A null buffer only reports
// the length; a buffer shorter than it gives
// HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER) with the length.
struct IPortableDeviceManager : IUnknown {
  static const IID& iid();
  virtual HRESULT RefreshDeviceList() = 0;
  // Null ids: *count becomes the number of devices. Otherwise up to *count
  // CoTaskMemAlloc ids are stored and *count becomes the number stored.
  virtual HRESULT GetDevices(LPWSTR* ids, DWORD* count) = 0;
  virtual HRESULT GetDeviceManufacturer(LPCWSTR id, WCHAR* text, DWORD* length) = 0;
  virtual HRESULT GetDeviceDescription(LPCWSTR id, WCHAR* text, DWORD* length) = 0;
  virtual HRESULT GetDeviceFriendlyName(LPCWSTR id, WCHAR* text, DWORD* length) = 0;
};

// Registers the portable-device classes with the COM layer (once).
void wpd_register_classes();

// --- Device locator: arrival and removal notices, and the USB controller
// a device hangs on. Notices are delivered on the thread that opened the
// locator, through its pump (platform/pump): pump_one runs them.

enum wpd_notice_t : uint32_t {
  WPD_NOTICE_ARRIVAL = 1,
  WPD_NOTICE_REMOVAL = 2,
};
using wpd_notice_fn = void (*)(void* user, uint32_t notice);
struct wpd_locator_t;
// Null when the calling thread has no pump.
wpd_locator_t* wpd_locator_open(wpd_notice_fn notice, void* user);
// No notice is delivered after this returns.
void wpd_locator_close(wpd_locator_t* locator);
// The location of the USB host controller of a present device, by its device
// id ("usb3" for bus 3; "sim1" for simulated bus 1); false for a device that
// is not present. Devices of one controller share the text. `needed`, when
// given, receives the text's size with its NUL for a present device, also
// when `out` is null or too small (then the result is false).
bool wpd_controller_of(LPCWSTR deviceId, char* out, size_t size, size_t* needed = nullptr);
