/*
 * Turns portable-device ids, GUIDs, property keys and variant values into text for logging. The
 * name lookups scan constant tables, and the value formatter switches on the variant's type,
 * calling the GUID lookup for class ids. The two dump functions walk a COM collection, format each
 * element through that formatter into one reused string, and append it to a log entry that must
 * already be open. The values dump hands certain nested collections to the collection dump,
 * indented further.
 */
#include "vekt/camera/wpd/wpdnames.h"

#include <cstring>

#include "vekt/camera/cameratext.h"
#include "vekt/core/log.h"

namespace vekt {

namespace {

struct guid_name_t {
  const GUID* guid;
  const char* name;
};

struct key_name_t {
  const PROPERTYKEY* key;
  const char* name;
};

// Each row holds the address of a constant and its stringized name, both produced by one macro
// line, so the two can't drift apart. The lookups scan from the top, so the first matching row
// wins.
const guid_name_t k_guids[] = {
#define WPD_GUID(name) {&WPD_##name, #name},
#include "platform/wpd/wpdguids.def"
#undef WPD_GUID
};

const key_name_t k_keys[] = {
#define WPD_KEY(name, group, pid) {&WPD_##name, #name},
#include "platform/wpd/wpdkeys.def"
#undef WPD_KEY
};

constexpr int k_vector_items = 32;

// `t` starts zeroed, so a conversion that fails without writing to it prints zeros instead of
// stack contents.
void format_date(double vtime, string_t* out) {
  SYSTEMTIME t{};
  VariantTimeToSystemTime(vtime, &t);
  string_format(out, "%04d%02d%02d %02d:%02d:%02d.%03d", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond,
                t.wMilliseconds);
}

// Picks the keys whose interface values the dump opens as collections; an interface value under
// another key is printed as a pointer.
bool is_mtp_collection_key(const PROPERTYKEY& key) {
  return key == WPD_PROPERTY_MTP_EXT_OPERATION_PARAMS || key == WPD_PROPERTY_MTP_EXT_RESPONSE_PARAMS ||
         key == WPD_PROPERTY_MTP_EXT_VENDOR_OPERATION_CODES || key == WPD_PROPERTY_MTP_EXT_EVENT_PARAMS;
}

}  // namespace

uint32_t wpd_guid_name_count() { return (uint32_t)(sizeof k_guids / sizeof k_guids[0]); }
uint32_t wpd_key_name_count() { return (uint32_t)(sizeof k_keys / sizeof k_keys[0]); }

bool wpd_device_id_middle(string_t* out, const char16_t* id) {
  string_clear(out);
  if (id) string_assign_wstring(out, id);
  if (out->length == 0) return false;
  const char* text = out->text;
  // For "usb#model#123#rest", `first` and `second` bracket "model" and the result is "123". Each
  // search covers only the bytes left after the previous '#', so it stays inside the string. An id
  // ending right after its second '#' gives an empty part and still returns true.
  const char* first = (const char*)std::memchr(text, '#', out->length);
  if (!first) return false;
  const char* second = (const char*)std::memchr(first + 1, '#', out->length - (uint64_t)(first + 1 - text));
  if (!second) return false;
  const char* start = second + 1;
  uint64_t rest = out->length - (uint64_t)(start - text);
  const char* third = (const char*)std::memchr(start, '#', rest);
  uint64_t length = third ? (uint64_t)(third - start) : rest;
  // The part moves to the start of the string's own text.
  string_assign(out, strview_make(start, length));
  return true;
}

const char* wpd_guid_name(const GUID& guid) {
  for (const guid_name_t& g : k_guids)
    if (*g.guid == guid) return g.name;
  return "unknown";
}

const char* wpd_key_name(const PROPERTYKEY& key) {
  for (const key_name_t& k : k_keys)
    if (*k.key == key) return k.name;
  return "unknown";
}

void wpd_value_text(const PROPVARIANT* value, string_t* out) {
  // Clearing first lets callers reuse one string for many values, and the vector case below
  // depends on it because it only appends.
  string_clear(out);
  if (!value) return;
  switch (value->vt) {
    case VT_EMPTY: string_assign_cstr(out, "<empty>"); break;
    case VT_NULL: string_assign_cstr(out, "<null>"); break;
    case VT_I1: string_format(out, "%hhd", value->cVal); break;
    case VT_UI1: string_format(out, "%hhu", value->bVal); break;
    case VT_I2: string_format(out, "%d", (int)value->iVal); break;
    case VT_UI2: string_format(out, "%u", (unsigned)value->uiVal); break;
    case VT_I4:
    case VT_INT: string_format(out, "%d", value->lVal); break;
    case VT_UI4:
    case VT_UINT: string_format(out, "%u", value->ulVal); break;
    case VT_I8: string_format(out, "%lld", (long long)value->hVal); break;
    case VT_UI8: string_format(out, "%llu", (unsigned long long)value->uhVal); break;
    case VT_R4:
    case VT_R8: {
      // "%f" without the process locale's decimal comma.
      char number[64];
      // Six decimals, as "%f" prints: 1.5 becomes "1.500000".
      string_fixed(number, sizeof number, value->vt == VT_R4 ? (double)value->fltVal : value->dblVal, 6);
      string_assign_cstr(out, number);
      break;
    }
    case VT_BOOL: string_assign_cstr(out, value->boolVal ? "true" : "false"); break;
    case VT_ERROR: string_assign_cstr(out, com_message_text(value->scode)); break;
    case VT_DATE: format_date(value->date, out); break;
    case VT_CLSID: string_assign_cstr(out, value->puuid ? wpd_guid_name(*value->puuid) : "<null>"); break;
    case VT_BSTR:
    case VT_LPWSTR:
      if (value->pwszVal)
        string_assign_wstring(out, value->pwszVal);
      else
        string_assign_cstr(out, "<null>");
      break;
    case VT_LPSTR: string_assign_cstr(out, value->pszVal ? value->pszVal : "<null>"); break;
    case VT_UNKNOWN: string_format(out, "%p", (void*)value->punkVal); break;
    case VT_VECTOR | VT_I1:
    case VT_VECTOR | VT_UI1: {
      // At most 32 elements are printed, with nothing to mark the cut: a 40-byte vector shows its
      // first 32. Each element is followed by ", ", the last one too, so bytes 1 and 2 give "1, 2,
      // ".
      uint32_t n = value->caub.cElems < k_vector_items ? value->caub.cElems : k_vector_items;
      for (uint32_t i = 0; i < n && value->caub.pElems; ++i) {
        if (value->vt == (VT_VECTOR | VT_I1))
          string_append_format(out, "%hhd, ", value->cac.pElems[i]);
        else
          string_append_format(out, "%hhu, ", value->caub.pElems[i]);
      }
      break;
    }
    // The raw type number stays visible: a vector of wide strings (0x1000 | 31) prints "<4127 not
    // handled>".
    default: string_format(out, "<%d not handled>", (int)value->vt); break;
  }
}

void wpd_dump_collection(IPortableDevicePropVariantCollection* collection, int indent) {
  if (!collection) return;
  DWORD count = 0;
  if (collection->GetCount(&count) != S_OK || count == 0) return;
  string_t text;
  string_init(&text);
  for (DWORD i = 0; i < count; ++i) {
    PROPVARIANT v;
    if (collection->GetAt(i, &v) != S_OK) continue;
    wpd_value_text(&v, &text);
    // Pads an empty string to `indent` columns, so an indent of 2 writes a line break and two
    // blanks.
    log_format("\n%*s", indent, "");
    // Values are the camera's texts (file names among them): escaped, so
    // none can add a line.
    log_write(camera_escaped_t(text).text());
    PropVariantClear(&v);
  }
  string_free(&text);
}

void wpd_dump_values(IPortableDeviceValues* values, int indent) {
  if (!values) return;
  DWORD count = 0;
  if (values->GetCount(&count) != S_OK) return;
  string_t text;
  string_init(&text);
  for (DWORD i = 0; i < count; ++i) {
    PROPERTYKEY key;
    PROPVARIANT v;
    if (values->GetAt(i, &key, &v) != S_OK) continue;
    log_format("\n%*s%s: ", indent, "", wpd_key_name(key));
    // The type test must come before `punkVal` is read, since that member shares a union with the
    // other value kinds. If the query fails, the value falls through to the plain text branch.
    IPortableDevicePropVariantCollection* nested = nullptr;
    if (v.vt == VT_UNKNOWN && v.punkVal && is_mtp_collection_key(key) &&
        v.punkVal->QueryInterface(IPortableDevicePropVariantCollection::iid(), (void**)&nested) == S_OK) {
      wpd_dump_collection(nested, indent + 2);
      // Gives back the reference QueryInterface added; the one held by the variant goes with
      // PropVariantClear below.
      nested->Release();
    } else {
      wpd_value_text(&v, &text);
      log_write(camera_escaped_t(text).text());
    }
    PropVariantClear(&v);
  }
  string_free(&text);
}

}  // namespace vekt
