/*
 * Provides a small in-process COM runtime: threads enter and leave an apartment, classes are
 * registered with a factory, and objects are created by class ID. Creation needs the calling
 * thread to be initialised and the class to be registered first; it then runs the factory and asks
 * the new object for the wanted interface. Apartment state belongs to each thread, while the class
 * table and the cache of unknown error texts are shared and each guarded by its own mutex. The
 * vekt functions at the end wrap creation and result checks with error logging.
 */
#include "platform/com/com.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "vekt/core/log.h"

const IID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

// A GUID's fields take 4 + 2 + 2 + 8 bytes with no padding between them, so comparing raw memory
// is the same as comparing fields.
bool operator==(const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof(GUID)) == 0; }

namespace {

// count is the number of initialisations not yet undone on this thread; model means something only
// while count is above zero.
struct apartment_t {
  int count = 0;
  uint32_t model = 0;
};
thread_local apartment_t t_apartment;

struct class_entry_t {
  CLSID clsid;
  com_factory_fn factory;
  // Handed back to the factory at each creation. The table does not own it, and a creation already
  // under way may still use it after the class is unregistered.
  void* user;
};

struct class_table_t {
  std::mutex lock;
  std::vector<class_entry_t> entries;
};

class_table_t& classes() {
  // Never destroyed: stand-ins may unregister from static destructors.
  static class_table_t* table = new class_table_t;
  return *table;
}

// Moved only by the constructor and destructor of com_object_base, so objects not built on that
// class are not counted.
std::atomic<int64_t> g_live_objects{0};

struct message_t {
  HRESULT code;
  const char* text;
};

// The texts Windows gives for the codes our callers and stand-ins use.
const message_t k_messages[] = {
    {S_OK, "The operation completed successfully."},
    {S_FALSE, "Incorrect function."},
    {E_NOTIMPL, "Not implemented"},
    {E_NOINTERFACE, "No such interface supported"},
    {E_POINTER, "Invalid pointer"},
    {E_ABORT, "Operation aborted"},
    {E_FAIL, "Unspecified error"},
    {E_UNEXPECTED, "Catastrophic failure"},
    {E_ACCESSDENIED, "Access is denied."},
    {E_HANDLE, "The handle is invalid."},
    {E_OUTOFMEMORY, "Not enough memory resources are available to complete this operation."},
    {E_INVALIDARG, "The parameter is incorrect."},
    {CLASS_E_NOAGGREGATION, "Class does not support aggregation (or class object is remote)"},
    {REGDB_E_CLASSNOTREG, "Class not registered"},
    {CO_E_NOTINITIALIZED, "CoInitialize has not been called."},
    {RPC_E_CHANGED_MODE, "Cannot change thread mode after it is set."},
    {HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), "The system cannot find the file specified."},
    {HRESULT_FROM_WIN32(ERROR_INVALID_DATA), "The data is invalid."},
    {HRESULT_FROM_WIN32(ERROR_NOT_READY), "The device is not ready."},
    {HRESULT_FROM_WIN32(ERROR_GEN_FAILURE), "A device attached to the system is not functioning."},
    {HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED), "The request is not supported."},
    {HRESULT_FROM_WIN32(ERROR_SEM_TIMEOUT), "The semaphore timeout period has expired."},
    {HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER), "The data area passed to a system call is too small."},
    {HRESULT_FROM_WIN32(ERROR_BUSY), "The requested resource is in use."},
    {HRESULT_FROM_WIN32(ERROR_IO_DEVICE), "The request could not be performed because of an I/O device error."},
    {HRESULT_FROM_WIN32(ERROR_DEVICE_NOT_CONNECTED), "The device is not connected."},
    {HRESULT_FROM_WIN32(ERROR_NOT_FOUND), "Element not found."},
    {HRESULT_FROM_WIN32(ERROR_CANCELLED), "The operation was canceled by the user."},
    {HRESULT_FROM_WIN32(ERROR_TIMEOUT), "This operation returned because the timeout period expired."},
    // Portable-device results of our own stand-in (facility 0x2A).
    {(HRESULT)0x802A0001u, "The device is already open."},
    {(HRESULT)0x802A0002u, "The device has not been opened."},
};

// Texts made for codes missing from k_messages. Callers keep pointers into these strings, so
// entries are not erased, and the container must be one, like std::map, that leaves its elements
// in place when others are inserted.
struct unknown_texts_t {
  std::mutex lock;
  std::map<HRESULT, std::string> texts;
};

unknown_texts_t& unknown_texts() {
  static unknown_texts_t* t = new unknown_texts_t;
  return *t;
}

}  // namespace

// Two calls with the same model give S_OK, then S_FALSE, and leave count at 2, so two
// CoUninitialize calls are needed. A call with the other model fails without raising count and
// must not be paired with one.
HRESULT CoInitializeEx(void* reserved, uint32_t coinit) {
  (void)reserved;
  apartment_t& a = t_apartment;
  // Only the apartment bit is kept, so calls that differ in other flags still count as the same
  // model.
  uint32_t model = coinit & COINIT_APARTMENTTHREADED;
  if (a.count > 0) {
    if (a.model != model) return RPC_E_CHANGED_MODE;
    ++a.count;
    return S_FALSE;
  }
  a.count = 1;
  a.model = model;
  return S_OK;
}

void CoUninitialize() {
  apartment_t& a = t_apartment;
  // Surplus calls leave count at zero; the next initialisation then sets the model afresh.
  if (a.count > 0) --a.count;
}

int com_thread_init_count() { return t_apartment.count; }

// The first registration of a class ID wins; a repeat, or a null factory, returns false and
// changes nothing. That keeps at most one entry per ID, which is why unregistering can stop at its
// first match.
bool com_register_class(const CLSID& clsid, com_factory_fn factory, void* user) {
  if (!factory) return false;
  class_table_t& t = classes();
  std::lock_guard<std::mutex> g(t.lock);
  for (const class_entry_t& e : t.entries)
    if (e.clsid == clsid) return false;
  t.entries.push_back(class_entry_t{clsid, factory, user});
  return true;
}

void com_unregister_class(const CLSID& clsid) {
  class_table_t& t = classes();
  std::lock_guard<std::mutex> g(t.lock);
  for (size_t i = 0; i < t.entries.size(); ++i)
    if (t.entries[i].clsid == clsid) {
      t.entries.erase(t.entries.begin() + (long)i);
      return;
    }
}

HRESULT CoCreateInstance(const CLSID& clsid, IUnknown* outer, uint32_t context, const IID& iid, void** out) {
  (void)context;
  if (!out) return E_POINTER;
  *out = nullptr;
  if (t_apartment.count <= 0) return CO_E_NOTINITIALIZED;
  if (outer) return CLASS_E_NOAGGREGATION;
  // Copied out of the entry rather than pointed to, since another registration can move the
  // vector's elements once the lock is released.
  com_factory_fn factory = nullptr;
  void* user = nullptr;
  {
    class_table_t& t = classes();
    std::lock_guard<std::mutex> g(t.lock);
    for (const class_entry_t& e : t.entries)
      if (e.clsid == clsid) {
        factory = e.factory;
        user = e.user;
      }
  }
  if (!factory) return REGDB_E_CLASSNOTREG;
  // The factory runs outside the lock: it may register further classes.
  IUnknown* object = factory(user);
  if (!object) return E_OUTOFMEMORY;
  // The factory's reference belongs to this function and QueryInterface adds the caller's.
  // Releasing the first leaves the caller as owner, or destroys the object if the interface was
  // refused and nothing else holds it.
  HRESULT hr = object->QueryInterface(iid, out);
  object->Release();
  if (FAILED(hr)) *out = nullptr;
  return hr;
}

int64_t com_live_objects() { return g_live_objects.load(); }

// The returned pointer stays valid for the life of the process, whether it is a literal from the
// table or a cached string. Only the cache needs the lock, as the table is constant.
const char* com_message_text(HRESULT hr) {
  for (const message_t& m : k_messages)
    if (m.code == hr) return m.text;
  unknown_texts_t& u = unknown_texts();
  std::lock_guard<std::mutex> g(u.lock);
  std::string& text = u.texts[hr];
  // Empty means operator[] has just inserted the entry, so each unknown code is formatted once:
  // 0x80041234 becomes "Unknown error 0x80041234".
  if (text.empty()) {
    char line[48];
    std::snprintf(line, sizeof line, "Unknown error 0x%08X", (unsigned)hr);
    text = line;
  }
  return text.c_str();
}

com_object_base::com_object_base() { g_live_objects.fetch_add(1); }
com_object_base::~com_object_base() { g_live_objects.fetch_sub(1); }

uint32_t com_object_base::release_ref() {
  // The new count is kept in a local because refs_ is gone after the delete. Objects must
  // therefore come from new.
  uint32_t now = --refs_;
  if (now == 0) delete this;
  return now;
}

namespace vekt {

// Returns a reference the caller must release, or null after logging the failure.
void* com_create_instance(const CLSID& clsid, const IID& iid) {
  void* object = nullptr;
  HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, iid, &object);
  if (hr != S_OK || !object) {
    log_print(LOG_LEVEL_ERROR, LOG_CAT_CAMERA, "COM object allocation failed: %x - %s", (unsigned)hr,
              com_message_text(hr));
    // A success code other than S_OK still handed out a reference.
    if (object) static_cast<IUnknown*>(object)->Release();
    return nullptr;
  }
  return object;
}

// Stricter than FAILED: anything but S_OK counts. S_FALSE, as from a second CoInitializeEx,
// returns true and is logged as "Incorrect function."
bool com_failed(HRESULT hr, const char* context) {
  if (hr == S_OK) return false;
  log_print(LOG_LEVEL_ERROR, LOG_CAT_CAMERA, "%s: %x - %s", context ? context : "", (unsigned)hr,
            com_message_text(hr));
  return true;
}

}  // namespace vekt
