// Value sets and the two collections.

#include <cstring>
#include <mutex>
#include <vector>

#include "platform/wpd/wpdinternal.h"

namespace {

constexpr HRESULT k_not_found = HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
constexpr HRESULT k_wrong_type = HRESULT_FROM_WIN32(ERROR_INVALID_DATA);

// Holds deep copies: Add copies the value in and GetAt copies it out, so a caller clears its own
// values and never shares a block with the list.
class collection_t : public com_object<IPortableDevicePropVariantCollection> {
 public:
  // The vector would drop the PROPVARIANTs without freeing what they own.
  ~collection_t() override { Clear(); }
  HRESULT GetCount(DWORD* count) override {
    if (!count) return E_POINTER;
    std::lock_guard<std::mutex> g(lock_);
    *count = (DWORD)items_.size();
    return S_OK;
  }
  HRESULT GetAt(DWORD index, PROPVARIANT* value) override {
    if (!value) return E_POINTER;
    std::lock_guard<std::mutex> g(lock_);
    if (index >= items_.size()) return E_INVALIDARG;
    return PropVariantCopy(value, &items_[index]);
  }
  HRESULT Add(const PROPVARIANT* value) override {
    if (!value) return E_POINTER;
    PROPVARIANT copy;
    // Copied before the lock is taken, so the allocation holds nobody up and a failure leaves the
    // list as it was.
    HRESULT hr = PropVariantCopy(&copy, value);
    if (FAILED(hr)) return hr;
    std::lock_guard<std::mutex> g(lock_);
    items_.push_back(copy);
    return S_OK;
  }
  HRESULT Clear() override {
    std::lock_guard<std::mutex> g(lock_);
    for (PROPVARIANT& v : items_) PropVariantClear(&v);
    items_.clear();
    return S_OK;
  }

 private:
  std::mutex lock_;
  std::vector<PROPVARIANT> items_;
};

// Keys own no blocks, so plain copies do. They keep the order they were added in, and repeats
// stay.
class keys_t : public com_object<IPortableDeviceKeyCollection> {
 public:
  HRESULT GetCount(DWORD* count) override {
    if (!count) return E_POINTER;
    std::lock_guard<std::mutex> g(lock_);
    *count = (DWORD)keys_.size();
    return S_OK;
  }
  HRESULT GetAt(DWORD index, PROPERTYKEY* key) override {
    if (!key) return E_POINTER;
    std::lock_guard<std::mutex> g(lock_);
    if (index >= keys_.size()) return E_INVALIDARG;
    *key = keys_[index];
    return S_OK;
  }
  HRESULT Add(const PROPERTYKEY& key) override {
    std::lock_guard<std::mutex> g(lock_);
    keys_.push_back(key);
    return S_OK;
  }
  HRESULT Clear() override {
    std::lock_guard<std::mutex> g(lock_);
    keys_.clear();
    return S_OK;
  }

 private:
  std::mutex lock_;
  std::vector<PROPERTYKEY> keys_;
};

}  // namespace

namespace wpd {

values_t::~values_t() { Clear(); }

HRESULT values_t::GetCount(DWORD* count) {
  if (!count) return E_POINTER;
  std::lock_guard<std::mutex> g(lock_);
  *count = (DWORD)entries_.size();
  return S_OK;
}

// Either out pointer may be null, and without a value nothing is copied. The order is that of
// first insertion, since put replaces a known key's value in place.
HRESULT values_t::GetAt(DWORD index, PROPERTYKEY* key, PROPVARIANT* value) {
  std::lock_guard<std::mutex> g(lock_);
  if (index >= entries_.size()) return E_INVALIDARG;
  if (key) *key = entries_[index].key;
  return value ? PropVariantCopy(value, &entries_[index].value) : S_OK;
}

// The caller must hold lock_ and use the result only while it does: a later push_back may move the
// entries.
values_t::entry_t* values_t::find(const PROPERTYKEY& key) {
  for (entry_t& e : entries_)
    if (e.key == key) return &e;
  return nullptr;
}

// Takes the value as it is (its blocks become ours).
HRESULT values_t::put(const PROPERTYKEY& key, const PROPVARIANT& value) {
  std::lock_guard<std::mutex> g(lock_);
  if (entry_t* e = find(key)) {
    // The old value's blocks go first, as the assignment would lose them.
    PropVariantClear(&e->value);
    e->value = value;
    return S_OK;
  }
  entries_.push_back(entry_t{key, value});
  return S_OK;
}

// The caller keeps its value; the set stores a deep copy, which put then owns.
HRESULT values_t::SetValue(const PROPERTYKEY& key, const PROPVARIANT* value) {
  if (!value) return E_POINTER;
  PROPVARIANT copy;
  HRESULT hr = PropVariantCopy(&copy, value);
  if (FAILED(hr)) return hr;
  return put(key, copy);
}

HRESULT values_t::GetValue(const PROPERTYKEY& key, PROPVARIANT* value) {
  if (!value) return E_POINTER;
  std::lock_guard<std::mutex> g(lock_);
  entry_t* e = find(key);
  if (!e) return k_not_found;
  return PropVariantCopy(value, &e->value);
}

// Finds, checks and copies under one lock. Nothing is converted: a VT_UI8 value asked for as
// VT_UI4 or VT_UINT gives k_wrong_type, while an absent key gives k_not_found. On success the copy
// in out belongs to the caller.
HRESULT values_t::typed(const PROPERTYKEY& key, std::initializer_list<uint16_t> types, PROPVARIANT* out) {
  std::lock_guard<std::mutex> g(lock_);
  entry_t* e = find(key);
  if (!e) return k_not_found;
  for (uint16_t t : types)
    if (e->value.vt == t) return PropVariantCopy(out, &e->value);
  return k_wrong_type;
}

HRESULT values_t::SetStringValue(const PROPERTYKEY& key, LPCWSTR text) {
  PROPVARIANT v;
  v.vt = VT_LPWSTR;
  // Null text is stored as an empty string, so a null result here can only mean that memory ran
  // out.
  v.pwszVal = wpd_wide_dup(text ? text : u"");
  if (!v.pwszVal) return E_OUTOFMEMORY;
  return put(key, v);
}

HRESULT values_t::GetStringValue(const PROPERTYKEY& key, LPWSTR* text) {
  if (!text) return E_POINTER;
  *text = nullptr;
  PROPVARIANT v;
  // The copy's string is handed on to the caller, who frees it with CoTaskMemFree; that is why v
  // is not cleared. A stored null pointer comes back as an allocated empty string.
  HRESULT hr = typed(key, {VT_LPWSTR, VT_BSTR}, &v);
  if (FAILED(hr)) return hr;
  *text = v.pwszVal ? v.pwszVal : wpd_wide_dup(u"");
  return *text ? S_OK : E_OUTOFMEMORY;
}

HRESULT values_t::SetUnsignedIntegerValue(const PROPERTYKEY& key, ULONG value) {
  PROPVARIANT v;
  v.vt = VT_UI4;
  v.ulVal = value;
  return put(key, v);
}

HRESULT values_t::GetUnsignedIntegerValue(const PROPERTYKEY& key, ULONG* value) {
  if (!value) return E_POINTER;
  PROPVARIANT v;
  HRESULT hr = typed(key, {VT_UI4, VT_UINT}, &v);
  // Numbers own no block, so v needs no clearing.
  if (SUCCEEDED(hr)) *value = v.ulVal;
  return hr;
}

HRESULT values_t::SetUnsignedLargeIntegerValue(const PROPERTYKEY& key, uint64_t value) {
  PROPVARIANT v;
  v.vt = VT_UI8;
  v.uhVal = value;
  return put(key, v);
}

HRESULT values_t::GetUnsignedLargeIntegerValue(const PROPERTYKEY& key, uint64_t* value) {
  if (!value) return E_POINTER;
  PROPVARIANT v;
  HRESULT hr = typed(key, {VT_UI8}, &v);
  if (SUCCEEDED(hr)) *value = v.uhVal;
  return hr;
}

HRESULT values_t::SetGuidValue(const PROPERTYKEY& key, const GUID& value) {
  PROPVARIANT v;
  v.vt = VT_CLSID;
  v.puuid = static_cast<GUID*>(CoTaskMemAlloc(sizeof(GUID)));
  if (!v.puuid) return E_OUTOFMEMORY;
  *v.puuid = value;
  return put(key, v);
}

HRESULT values_t::GetGuidValue(const PROPERTYKEY& key, GUID* value) {
  if (!value) return E_POINTER;
  PROPVARIANT v;
  HRESULT hr = typed(key, {VT_CLSID}, &v);
  if (FAILED(hr)) return hr;
  if (v.puuid) *value = *v.puuid;
  // The GUID has been copied out by value, so the temporary block from typed is freed here.
  PropVariantClear(&v);
  return S_OK;
}

HRESULT values_t::SetErrorValue(const PROPERTYKEY& key, HRESULT value) {
  PROPVARIANT v;
  v.vt = VT_ERROR;
  v.scode = value;
  return put(key, v);
}

HRESULT values_t::GetErrorValue(const PROPERTYKEY& key, HRESULT* value) {
  if (!value) return E_POINTER;
  PROPVARIANT v;
  HRESULT hr = typed(key, {VT_ERROR}, &v);
  if (SUCCEEDED(hr)) *value = v.scode;
  return hr;
}

HRESULT values_t::SetBufferValue(const PROPERTYKEY& key, const uint8_t* data, DWORD size) {
  if (!data && size) return E_POINTER;
  uint8_t* copy = nullptr;
  // An empty buffer is stored as a null pointer with count 0, with no allocation.
  if (size) {
    copy = static_cast<uint8_t*>(CoTaskMemAlloc(size));
    if (!copy) return E_OUTOFMEMORY;
    std::memcpy(copy, data, size);
  }
  return take_buffer(key, copy, size);
}

// Stores the block itself, with no copy. It must come from CoTaskMemAlloc, because
// PropVariantClear later gives it to CoTaskMemFree.
HRESULT values_t::take_buffer(const PROPERTYKEY& key, uint8_t* block, DWORD size) {
  PROPVARIANT v;
  v.vt = VT_VECTOR | VT_UI1;
  v.caub.cElems = size;
  v.caub.pElems = block;
  return put(key, v);
}

HRESULT values_t::GetBufferValue(const PROPERTYKEY& key, uint8_t** data, DWORD* size) {
  if (!data || !size) return E_POINTER;
  *data = nullptr;
  *size = 0;
  PROPVARIANT v;
  // The block typed allocated becomes the caller's to free; an empty buffer succeeds with null and
  // 0.
  HRESULT hr = typed(key, {VT_VECTOR | VT_UI1}, &v);
  if (FAILED(hr)) return hr;
  *data = v.caub.pElems;
  *size = v.caub.cElems;
  return S_OK;
}

// Lends the stored block without copying it. The lock covers only the lookup, so the pointer holds
// until the key is set again or the set is cleared or destroyed; the caller must rule that out
// while reading.
bool values_t::peek_buffer(const PROPERTYKEY& key, const uint8_t** data, DWORD* size) {
  std::lock_guard<std::mutex> g(lock_);
  entry_t* e = find(key);
  if (!e || e->value.vt != (VT_VECTOR | VT_UI1)) return false;
  *data = e->value.caub.pElems;
  *size = e->value.caub.cElems;
  return true;
}

HRESULT values_t::SetIPortableDevicePropVariantCollectionValue(const PROPERTYKEY& key,
                                                               IPortableDevicePropVariantCollection* value) {
  if (!value) return E_POINTER;
  PROPVARIANT v;
  v.vt = VT_UNKNOWN;
  v.punkVal = value;
  // This reference belongs to the entry and is released by PropVariantClear. The collection itself
  // is shared, so later additions to it show through the set.
  value->AddRef();
  return put(key, v);
}

HRESULT values_t::GetIPortableDevicePropVariantCollectionValue(const PROPERTYKEY& key,
                                                               IPortableDevicePropVariantCollection** value) {
  if (!value) return E_POINTER;
  *value = nullptr;
  PROPVARIANT v;
  HRESULT hr = typed(key, {VT_UNKNOWN}, &v);
  if (FAILED(hr)) return hr;
  // A successful QueryInterface gives the caller a reference of its own, so the one typed took can
  // be dropped just below.
  hr = v.punkVal ? v.punkVal->QueryInterface(IPortableDevicePropVariantCollection::iid(), (void**)value) : E_NOINTERFACE;
  PropVariantClear(&v);
  return hr;
}

HRESULT values_t::Clear() {
  std::lock_guard<std::mutex> g(lock_);
  for (entry_t& e : entries_) PropVariantClear(&e.value);
  entries_.clear();
  return S_OK;
}

// The three factories return null when memory runs out, so callers must check.
values_t* new_values() { return new (std::nothrow) values_t; }
IPortableDevicePropVariantCollection* new_collection() { return new (std::nothrow) collection_t; }
IPortableDeviceKeyCollection* new_keys() { return new (std::nothrow) keys_t; }

// The block is used up on either path, even on failure, so the caller must not free it. Our own
// set adopts it; another implementation is given the bytes through SetBufferValue and the block is
// freed afterwards.
HRESULT values_take_buffer(IPortableDeviceValues* values, const PROPERTYKEY& key, uint8_t* block, DWORD size) {
  if (auto* ours = dynamic_cast<values_t*>(values)) return ours->take_buffer(key, block, size);
  HRESULT hr = values->SetBufferValue(key, block, size);
  CoTaskMemFree(block);
  return hr;
}

}  // namespace wpd
