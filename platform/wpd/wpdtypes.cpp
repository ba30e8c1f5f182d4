/*
 * Supplies the ground the other WPD code stands on: GUID and key constants expanded from lists,
 * the task allocator, UTF-16 helpers, PROPVARIANT handling and OLE date conversion. The blocks a
 * PROPVARIANT owns come from CoTaskMemAlloc, so PropVariantClear can return them with
 * CoTaskMemFree whichever helper made them. Large blocks pass through a cache that all threads
 * share under its mutex. The date functions meet in a day count from 1970, shifted by k_ole_epoch.
 */
#include <cmath>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <mutex>

#include "platform/wpd/wpd.h"
#include "vekt/core/string.h"

namespace {

// Each name's number is its place in the list, so an entry inserted in the middle changes the
// GUIDs of those after it.
enum guid_index_t : uint32_t {
#define WPD_GUID(name) GUID_INDEX_##name,
#include "platform/wpd/wpdguids.def"
#undef WPD_GUID
};

// Our GUIDs: the list position in the first word under a tag of our own.
constexpr GUID make_guid(uint32_t index) {
  return GUID{0x7E7A0000u + index, 0x5744, 0x0001, {0x80, 0x17, 't', 'e', 't', 'h', 'r', 'a'}};
}
constexpr GUID guid_of(uint32_t index) {
  return index == GUID_INDEX_CATEGORY_NULL ? GUID{0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}} : make_guid(index);
}
// The different first word and third field keep these ids apart from the ones make_guid builds,
// even for equal numbers.
constexpr GUID iid_of(uint32_t n) { return GUID{0x7E7A1000u + n, 0x5744, 0x0002, {0x80, 0x17, 't', 'e', 't', 'h', 'r', 'a'}}; }

}  // namespace

// The same list is expanded again, now into definitions. Without extern, a const at namespace
// scope would be private to this translation unit.
#define WPD_GUID(name) extern const GUID WPD_##name = guid_of(GUID_INDEX_##name);
#include "platform/wpd/wpdguids.def"
#undef WPD_GUID
#define WPD_KEY(name, group, pid) extern const PROPERTYKEY WPD_##name = {guid_of(GUID_INDEX_##group), pid};
#include "platform/wpd/wpdkeys.def"
#undef WPD_KEY
extern const PROPERTYKEY WPD_PROPERTY_MTP_EXT_TRANSACTION_ID = {guid_of(GUID_INDEX_CATEGORY_MTP_EXT_VENDOR_OPERATIONS), 1100};

extern const GUID GUID_DEVINTERFACE_WPD = {0x6ac27878, 0xa6fa, 0x4155, {0xba, 0x85, 0xf9, 0x8f, 0x49, 0x1d, 0x4f, 0x33}};

// Class ids use 1 to 6 and interface ids start at 0x101; both go through iid_of, so a number used
// twice would make two ids compare equal.
extern const CLSID CLSID_PortableDeviceManager = iid_of(1);
extern const CLSID CLSID_PortableDevice = iid_of(2);
extern const CLSID CLSID_PortableDeviceFTM = iid_of(3);
extern const CLSID CLSID_PortableDeviceValues = iid_of(4);
extern const CLSID CLSID_PortableDevicePropVariantCollection = iid_of(5);
extern const CLSID CLSID_PortableDeviceKeyCollection = iid_of(6);

#define WPD_IID(type, n)                  \
  const IID& type::iid() {                \
    static const IID value = iid_of(n);   \
    return value;                         \
  }
WPD_IID(IPortableDevicePropVariantCollection, 0x101)
WPD_IID(IPortableDeviceKeyCollection, 0x102)
WPD_IID(IPortableDeviceValues, 0x103)
WPD_IID(IPortableDeviceEventCallback, 0x104)
WPD_IID(IStream, 0x105)
WPD_IID(IPortableDeviceProperties, 0x106)
WPD_IID(IPortableDeviceResources, 0x107)
WPD_IID(IPortableDeviceContent, 0x108)
WPD_IID(IPortableDeviceCapabilities, 0x109)
WPD_IID(IPortableDevice, 0x10A)
WPD_IID(IPortableDeviceManager, 0x10B)
#undef WPD_IID

bool operator==(const PROPERTYKEY& a, const PROPERTYKEY& b) { return a.pid == b.pid && a.fmtid == b.fmtid; }

namespace {

// The task allocator keeps a few large blocks it was given back: data
// phases of tens of megabytes pass through it several times per download,
// and fresh blocks of that size cost a page fault per page each time.
constexpr size_t k_large_block = 1u << 20;
constexpr size_t k_cached_blocks = 8;
// The limit is for all slots together; a block that would pass it goes back to the heap.
constexpr size_t k_cached_bytes = 256u << 20;
constexpr size_t k_header = 16;  // the block's capacity, keeping the data 16-byte aligned

// A null pointer in blocks marks a free slot, whatever sizes still holds there. bytes is the sum
// of the occupied slots' sizes, and the lock guards all of it.
struct block_cache_t {
  std::mutex lock;
  void* blocks[k_cached_blocks] = {};
  size_t sizes[k_cached_blocks] = {};
  size_t bytes = 0;
};

// Never deleted, so blocks freed by static destructors at exit still find a live cache.
block_cache_t& cache() {
  static block_cache_t* c = new block_cache_t;
  return *c;
}

}  // namespace

void* CoTaskMemAlloc(size_t size) {
  // An empty request still gets a block, so null can only mean failure.
  if (size == 0) size = 1;
  if (size >= k_large_block) {
    block_cache_t& c = cache();
    std::lock_guard<std::mutex> g(c.lock);
    int best = -1;
    // Takes the smallest cached block that fits and is at most twice the request: for 3 MiB with
    // 4, 5 and 8 MiB cached, it is the 4 MiB one, and 8 is over the limit of 6.
    for (size_t i = 0; i < k_cached_blocks; ++i)
      if (c.blocks[i] && c.sizes[i] >= size && c.sizes[i] <= 2 * size && (best < 0 || c.sizes[i] < c.sizes[best])) best = (int)i;
    if (best >= 0) {
      char* raw = static_cast<char*>(c.blocks[best]);
      c.bytes -= c.sizes[best];
      c.blocks[best] = nullptr;
      // The header is left alone: it holds the block's real capacity, which may exceed this
      // request, and CoTaskMemFree counts with it.
      return raw + k_header;
    }
  }
  // Keeps the sum with the header from wrapping round to a tiny allocation.
  if (size > SIZE_MAX - k_header) return nullptr;
  char* raw = static_cast<char*>(std::malloc(size + k_header));
  if (!raw) return nullptr;
  std::memcpy(raw, &size, sizeof size);
  return raw + k_header;
}

void CoTaskMemFree(void* block) {
  if (!block) return;
  // Steps back to the header, so only pointers that came from CoTaskMemAlloc may be passed in.
  char* raw = static_cast<char*>(block) - k_header;
  size_t size;
  std::memcpy(&size, raw, sizeof size);
  if (size >= k_large_block) {
    block_cache_t& c = cache();
    std::lock_guard<std::mutex> g(c.lock);
    if (c.bytes + size <= k_cached_bytes)
      for (size_t i = 0; i < k_cached_blocks; ++i)
        if (!c.blocks[i]) {
          c.blocks[i] = raw;
          c.sizes[i] = size;
          c.bytes += size;
          return;
        }
  }
  std::free(raw);
}

size_t wpd_wide_length(const char16_t* text) {
  size_t n = 0;
  if (text)
    while (text[n]) ++n;
  return n;
}

// Null gives null, as does a failed allocation; a caller that must tell them apart has to look at
// its own argument.
char16_t* wpd_wide_dup(const char16_t* text) {
  if (!text) return nullptr;
  size_t n = wpd_wide_length(text);
  auto* copy = static_cast<char16_t*>(CoTaskMemAlloc((n + 1) * sizeof(char16_t)));
  if (copy) std::memcpy(copy, text, (n + 1) * sizeof(char16_t));
  return copy;
}

char16_t* wpd_wide_from_utf8(const char* text) {
  if (!text) text = "";
  size_t n = std::strlen(text);
  // Never more UTF-16 units than bytes.
  auto* out = static_cast<char16_t*>(CoTaskMemAlloc((n + 1) * sizeof(char16_t)));
  if (!out) return nullptr;
  size_t o = 0;
  const auto* s = reinterpret_cast<const unsigned char*>(text);
  for (size_t i = 0; i < n;) {
    uint32_t c = s[i];
    // The lead byte's high bits give the length: 0xE2 >> 4 is 14, so three bytes. A stray
    // continuation byte gives 0 and is dropped, as is a lead byte whose sequence would run past
    // the end.
    size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (len == 0 || i + len > n) {
      ++i;
      continue;
    }
    // Keeps the lead byte's payload, and each further byte adds six bits: E2 82 AC goes 0x2, 0x82,
    // 0x20AC.
    uint32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
    bool ok = true;
    for (size_t k = 1; k < len; ++k) {
      if ((s[i + k] & 0xC0) != 0x80) ok = false;
      cp = (cp << 6) | (s[i + k] & 0x3F);
    }
    // Only the lead byte is skipped, so a good character right after it survives: C3 41 still
    // yields "A".
    if (!ok) {
      ++i;
      continue;
    }
    i += len;
    // Beyond 16 bits a surrogate pair is written: 0x1F600 less 0x10000 is 0xF600, giving D83D
    // DE00. Encoded surrogates and values above 0x10FFFF match neither branch and vanish.
    if (cp >= 0x10000 && cp <= 0x10FFFF) {
      cp -= 0x10000;
      out[o++] = (char16_t)(0xD800 + (cp >> 10));
      out[o++] = (char16_t)(0xDC00 + (cp & 0x3FF));
    } else if (cp < 0xD800 || (cp > 0xDFFF && cp < 0x10000)) {
      out[o++] = (char16_t)cp;
    }
  }
  out[o] = 0;
  return out;
}

void PropVariantInit(PROPVARIANT* value) {
  if (!value) return;
  value->vt = VT_EMPTY;
  value->uhVal = 0;
}

HRESULT PropVariantClear(PROPVARIANT* value) {
  if (!value) return E_POINTER;
  switch (value->vt) {
    case VT_BSTR:
    case VT_LPWSTR:
    case VT_LPSTR:
    case VT_CLSID:
      CoTaskMemFree(value->pwszVal);
      break;
    case VT_UNKNOWN:
      if (value->punkVal) value->punkVal->Release();
      break;
    case VT_VECTOR | VT_I1:
    case VT_VECTOR | VT_UI1:
      CoTaskMemFree(value->caub.pElems);
      break;
    default:
      break;
  }
  // Back to VT_EMPTY, so clearing the same value twice frees nothing twice.
  PropVariantInit(value);
  return S_OK;
}

// The target is written only on success and its old content is not released, so it may be
// uninitialised, but one that owns blocks must be cleared first.
HRESULT PropVariantCopy(PROPVARIANT* target, const PROPVARIANT* source) {
  if (!target || !source) return E_POINTER;
  // This carries plain numbers over; the cases below replace the pointers, which both values would
  // otherwise free.
  PROPVARIANT v = *source;
  switch (source->vt) {
    case VT_BSTR:
    case VT_LPWSTR:
      v.pwszVal = wpd_wide_dup(source->pwszVal);
      if (source->pwszVal && !v.pwszVal) return E_OUTOFMEMORY;
      break;
    case VT_LPSTR:
      if (source->pszVal) {
        size_t n = std::strlen(source->pszVal) + 1;
        v.pszVal = static_cast<char*>(CoTaskMemAlloc(n));
        if (!v.pszVal) return E_OUTOFMEMORY;
        std::memcpy(v.pszVal, source->pszVal, n);
      }
      break;
    case VT_CLSID:
      if (source->puuid) {
        v.puuid = static_cast<GUID*>(CoTaskMemAlloc(sizeof(GUID)));
        if (!v.puuid) return E_OUTOFMEMORY;
        *v.puuid = *source->puuid;
      }
      break;
    case VT_UNKNOWN:
      // The object is shared, not cloned; the copy holds a reference of its own.
      if (v.punkVal) v.punkVal->AddRef();
      break;
    case VT_VECTOR | VT_I1:
    case VT_VECTOR | VT_UI1:
      if (source->caub.cElems) {
        v.caub.pElems = static_cast<uint8_t*>(CoTaskMemAlloc(source->caub.cElems));
        if (!v.caub.pElems) return E_OUTOFMEMORY;
        std::memcpy(v.caub.pElems, source->caub.pElems, source->caub.cElems);
      } else {
        v.caub.pElems = nullptr;
      }
      break;
    default:
      break;
  }
  *target = v;
  return S_OK;
}

namespace {

// Days from 1970-01-01 of a proleptic Gregorian date, and back.
int64_t days_from_civil(int64_t y, int64_t m, int64_t d) {
  // Years are counted from March, so January and February belong to the year before and a leap day
  // falls at the year's end.
  y -= m <= 2;
  // Rounds down for negative years too: -1 gives era -1 and year 399 within it.
  int64_t era = (y >= 0 ? y : y - 399) / 400;
  int64_t yoe = y - era * 400;
  // The 153 term is the number of days before a month counted from March: 0 for March, (153 + 2) /
  // 5 = 31 for April.
  int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

void civil_from_days(int64_t z, int64_t* y, int64_t* m, int64_t* d) {
  z += 719468;
  int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  int64_t doe = z - era * 146097;
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Month 0 is March; 10 and 11 are January and February, which belong to the next calendar year.
  int64_t mp = (5 * doy + 2) / 153;
  *d = doy - (153 * mp + 2) / 5 + 1;
  *m = mp + (mp < 10 ? 3 : -9);
  *y = yoe + era * 400 + (*m <= 2);
}

const int64_t k_ole_epoch = days_from_civil(1899, 12, 30);

}  // namespace

int VariantTimeToSystemTime(double vtime, SYSTEMTIME* out) {
  // Years 100 to 9999, the range the format has; outside it the day count
  // would not fit an integer.
  if (!out || !std::isfinite(vtime) || vtime < -657435.0 || vtime > 2958466.0) return 0;
  // Whole milliseconds, rounded; before the epoch the fraction still counts
  // forward from midnight, as the format defines.
  double days = std::floor(vtime);
  double fraction = std::fabs(vtime - days);
  // -1.25 is day -1 plus a quarter day, 1899-12-29 06:00, where floor alone would give day -2.
  if (vtime < 0) {
    days = std::ceil(vtime);
    fraction = std::fabs(vtime - days);
  }
  int64_t ms = (int64_t)std::llround(fraction * 86400000.0);
  int64_t day = (int64_t)days + k_ole_epoch;
  // Rounding can fill up the day: 23:59:59.9996 becomes midnight of the next.
  if (ms >= 86400000) {
    ms -= 86400000;
    day += 1;
  }
  int64_t y, m, d;
  civil_from_days(day, &y, &m, &d);
  // The range test above lets 2958466.0 through, which is the first day of year 10000.
  if (y < 100 || y > 9999) return 0;
  out->wYear = (uint16_t)y;
  out->wMonth = (uint16_t)m;
  out->wDay = (uint16_t)d;
  // The remainder can be negative, and adding 11 keeps it positive: day 0 gives 4, Thursday, and
  // day -1 gives 3.
  out->wDayOfWeek = (uint16_t)(((day % 7) + 11) % 7);  // 1970-01-01 was a Thursday
  out->wHour = (uint16_t)(ms / 3600000);
  out->wMinute = (uint16_t)(ms / 60000 % 60);
  out->wSecond = (uint16_t)(ms / 1000 % 60);
  out->wMilliseconds = (uint16_t)(ms % 1000);
  return 1;
}

int SystemTimeToVariantTime(const SYSTEMTIME* t, double* vtime) {
  if (!t || !vtime || t->wYear < 100 || t->wYear > 9999 || t->wMonth < 1 || t->wMonth > 12 || t->wDay < 1 ||
      t->wDay > 31)
    return 0;
  int64_t days = days_from_civil(t->wYear, t->wMonth, t->wDay) - k_ole_epoch;
  // Before the epoch the fraction is taken away from the day, mirroring VariantTimeToSystemTime:
  // 1899-12-29 06:00 is day -1 and becomes -1.25.
  double fraction = (t->wHour * 3600000.0 + t->wMinute * 60000.0 + t->wSecond * 1000.0 + t->wMilliseconds) / 86400000.0;
  *vtime = days >= 0 ? (double)days + fraction : (double)days - fraction;
  return 1;
}
