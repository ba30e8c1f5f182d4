#pragma once
// A small COM-like layer of ours for Linux: result codes and their message
// texts, a per-thread apartment counter standing in for CoInitializeEx, a
// process-wide class registry where simulated devices register their
// objects, and a reference-counted object base whose counts tests can read.
// The Windows-style names keep the driver code close to the calls it makes.

#include <atomic>
#include <cstdint>

using HRESULT = int32_t;

constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_NOTIMPL = (HRESULT)0x80004001u;
constexpr HRESULT E_NOINTERFACE = (HRESULT)0x80004002u;
constexpr HRESULT E_POINTER = (HRESULT)0x80004003u;
constexpr HRESULT E_ABORT = (HRESULT)0x80004004u;
constexpr HRESULT E_FAIL = (HRESULT)0x80004005u;
constexpr HRESULT E_UNEXPECTED = (HRESULT)0x8000FFFFu;
constexpr HRESULT E_ACCESSDENIED = (HRESULT)0x80070005u;
constexpr HRESULT E_HANDLE = (HRESULT)0x80070006u;
constexpr HRESULT E_OUTOFMEMORY = (HRESULT)0x8007000Eu;
constexpr HRESULT E_INVALIDARG = (HRESULT)0x80070057u;
constexpr HRESULT CLASS_E_NOAGGREGATION = (HRESULT)0x80040110u;
constexpr HRESULT REGDB_E_CLASSNOTREG = (HRESULT)0x80040154u;
constexpr HRESULT CO_E_NOTINITIALIZED = (HRESULT)0x800401F0u;
constexpr HRESULT RPC_E_CHANGED_MODE = (HRESULT)0x80010106u;

// Windows error codes as results (facility 7), as devices report them.
constexpr HRESULT HRESULT_FROM_WIN32(uint32_t code) {
  return code == 0 ? S_OK : (HRESULT)((code & 0xFFFFu) | 0x80070000u);
}
constexpr uint32_t ERROR_FILE_NOT_FOUND = 2;
constexpr uint32_t ERROR_INVALID_DATA = 13;
constexpr uint32_t ERROR_NOT_READY = 21;
constexpr uint32_t ERROR_GEN_FAILURE = 31;
constexpr uint32_t ERROR_NOT_SUPPORTED = 50;
constexpr uint32_t ERROR_SEM_TIMEOUT = 121;
constexpr uint32_t ERROR_INSUFFICIENT_BUFFER = 122;
constexpr uint32_t ERROR_BUSY = 170;
constexpr uint32_t ERROR_IO_DEVICE = 1117;
constexpr uint32_t ERROR_DEVICE_NOT_CONNECTED = 1167;
constexpr uint32_t ERROR_NOT_FOUND = 1168;
constexpr uint32_t ERROR_CANCELLED = 1223;
constexpr uint32_t ERROR_TIMEOUT = 1460;

inline constexpr bool SUCCEEDED(HRESULT hr) { return hr >= 0; }
inline constexpr bool FAILED(HRESULT hr) { return hr < 0; }

struct GUID {
  uint32_t data1;
  uint16_t data2;
  uint16_t data3;
  uint8_t data4[8];
};
using CLSID = GUID;
using IID = GUID;
bool operator==(const GUID& a, const GUID& b);
inline bool operator!=(const GUID& a, const GUID& b) { return !(a == b); }

constexpr uint32_t COINIT_MULTITHREADED = 0x0;
constexpr uint32_t COINIT_APARTMENTTHREADED = 0x2;
constexpr uint32_t CLSCTX_INPROC_SERVER = 0x1;

struct IUnknown {
  virtual HRESULT QueryInterface(const IID& iid, void** out) = 0;
  virtual uint32_t AddRef() = 0;   // the new count
  virtual uint32_t Release() = 0;  // the new count; the object is gone at 0

 protected:
  virtual ~IUnknown() = default;
};
extern const IID IID_IUnknown;

// Enters the calling thread's apartment: S_OK the first time, S_FALSE when
// it is already entered with the same model, RPC_E_CHANGED_MODE (nothing
// counted) for the other model. Every success needs one CoUninitialize.
HRESULT CoInitializeEx(void* reserved, uint32_t coinit);
void CoUninitialize();
// Creates a registered class and asks it for `iid`. CO_E_NOTINITIALIZED on
// a thread that has not entered an apartment, REGDB_E_CLASSNOTREG for an
// unknown class, CLASS_E_NOAGGREGATION for an outer object.
HRESULT CoCreateInstance(const CLSID& clsid, IUnknown* outer, uint32_t context, const IID& iid, void** out);

// A class factory: a new object with one reference for the caller, or null.
using com_factory_fn = IUnknown* (*)(void* user);
// False when the class is already registered.
bool com_register_class(const CLSID& clsid, com_factory_fn factory, void* user);
void com_unregister_class(const CLSID& clsid);
// The calling thread's apartment entries (0 when outside any apartment).
int com_thread_init_count();
// Objects built on com_object_base that are still alive, process-wide.
int64_t com_live_objects();
// The system's text for a code, as FormatMessage gives it, or
// "Unknown error 0x%08X"; the text stays valid for the process.
const char* com_message_text(HRESULT hr);

// Base of our COM objects: counts references and the live-object total.
// Derived classes answer QueryInterface for their own interfaces and call
// com_object_base::query for IUnknown.
class com_object_base {
 public:
  com_object_base();
  virtual ~com_object_base();
  uint32_t add_ref() { return ++refs_; }
  uint32_t release_ref();  // deletes the object at 0
  uint32_t ref_count() const { return refs_.load(); }

 private:
  std::atomic<uint32_t> refs_{1};
};

// One interface over the base; enough for the stand-ins' objects.
template <typename Interface>
class com_object : public Interface, public com_object_base {
 public:
  HRESULT QueryInterface(const IID& iid, void** out) override {
    if (!out) return E_POINTER;
    if (iid == IID_IUnknown || iid == Interface::iid()) {
      *out = static_cast<Interface*>(this);
      add_ref();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  uint32_t AddRef() override { return add_ref(); }
  uint32_t Release() override { return release_ref(); }
};

namespace vekt {

// CoCreateInstance in process without aggregation; logs "COM object
// allocation failed: %x - %s" (Error, Camera) and gives null on failure.
void* com_create_instance(const CLSID& clsid, const IID& iid);
// False for S_OK; otherwise logs "%s: %x - %s" (Error, Camera) with the
// context, the code and its message text, and gives true. S_FALSE counts as
// a failure here, as callers expect only S_OK.
bool com_failed(HRESULT hr, const char* context);

}  // namespace vekt
