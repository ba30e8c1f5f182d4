// Portable-device views of PTP things: object and storage ids, content
// types and formats of PTP object formats, and the values of an object.

#include <cstdio>

#include "platform/wpd/wpddevice.h"

namespace wpd {

// Translates between PTP's numbers and the strings, GUIDs and value sets of the portable-device
// interface, and reads ObjectInfo through a small cache. A lookup goes from
// device_core_t::object_info to read_object_info, which asks the session share first and the
// camera second, and stores what it read. fill_object_values then turns such a dataset into
// properties with the id, type and format helpers. The cache belongs to the share, is guarded by
// its lock_, and is pruned by operation_sent and by the event reader.
std::string object_id_of(uint32_t handle) {
  char id[16];
  std::snprintf(id, sizeof id, "o%08X", handle);
  return id;
}

std::string storage_id_of(uint32_t storage) {
  char id[16];
  // Storage 0x00010001 becomes "s00010001": nine characters and the terminator, well within the
  // buffer.
  std::snprintf(id, sizeof id, "s%08X", storage);
  return id;
}

// The reverse of the two functions above, with kind 'o' or 's' choosing which. Lower-case digits
// are refused, so each id has one spelling, and out is written only on success.
bool parse_id(const std::string& id, char kind, uint32_t* out) {
  if (id.size() != 9 || id[0] != kind) return false;
  uint32_t v = 0;
  for (size_t i = 1; i < 9; ++i) {
    char c = id[i];
    int d = (c >= '0' && c <= '9') ? c - '0' : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
    if (d < 0) return false;
    // Eight hex digits fill 32 bits exactly, so this cannot overflow. For "o0000001A" v is 1 after
    // the seventh digit and 1 * 16 + 10 = 26 after the last.
    v = v * 16 + (uint32_t)d;
  }
  *out = v;
  return true;
}

namespace {

// "DSC_1.nef" gives "NEF"; a name without a dot, or ending in one, gives an empty text that
// matches no table entry. Only ASCII letters are changed, so other UTF-8 bytes pass through.
std::string upper_extension(const std::string& name) {
  size_t dot = name.rfind('.');
  std::string e = dot == std::string::npos ? "" : name.substr(dot + 1);
  for (char& c : e) c = (char)(c >= 'a' && c <= 'z' ? c - 32 : c);
  return e;
}

}  // namespace

// The format code decides first and the name's extension only when the code says nothing useful.
// Format 0x3000 with "DSC_1.NEF" is thus an image, and with "notes.txt" a generic file.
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

// Chosen from the code alone, apart from the content type: a raw file known only by its extension
// is an image there and UNSPECIFIED here.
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
  // The key is set even when the conversion gives null, to an empty text; CoTaskMemFree accepts
  // the null.
  v->SetStringValue(key, w ? w : u"");
  CoTaskMemFree(w);
}

// The caller owns the one reference and must release it. A count of 0 gives an empty collection,
// not null.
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

bool read_object_info(const session_ptr& s, session_share_t* share, uint32_t handle, ptp_object_info_t* out,
                      HRESULT* hr, uint16_t* response, bool fresh) {
  // Cleared first, so that 0 tells the caller the camera gave no answer, as on a cache hit or a
  // failed transfer.
  if (response) *response = 0;
  *hr = S_OK;
  if (!fresh && share && share->object(handle, out)) return true;
  std::vector<uint8_t> data;
  ptp_container_t r;
  *hr = s->transact(0x1008, &handle, 1, nullptr, 0, &data, &r);
  // The transfer itself failed, which says nothing about the object, so a kept copy stays.
  if (FAILED(*hr)) return false;
  if (response) *response = r.code;
  // Every refusal becomes ERROR_NOT_FOUND in hr; the camera's own code survives only in response,
  // where the event reader looks for DeviceBusy.
  if (r.code != PTP_RC_OK) {
    *hr = HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
    if (share) share->forget_objects(handle);
    return false;
  }
  // Here response stays PTP_RC_OK although the call fails, which is how the event reader tells a
  // malformed dataset from a refusal.
  if (!out->read(data)) {
    *hr = HRESULT_FROM_WIN32(ERROR_INVALID_DATA);
    if (share) share->forget_objects(handle);
    return false;
  }
  // A fresh read is kept too, so later callers that do not ask for a fresh one are answered
  // without the camera.
  if (share) share->keep_object(handle, *out);
  return true;
}

bool device_core_t::object_info(uint32_t handle, ptp_object_info_t* out, HRESULT* hr, uint16_t* response,
                                bool fresh) {
  session_ptr s = current(hr);
  if (!s) {
    if (response) *response = 0;
    return false;
  }
  // Both local pointers hold references, so a Close on another thread cannot free the session or
  // share during the read. If it comes between the two calls, kept is null and the read goes on
  // without the cache.
  share_ptr kept = shared();
  return read_object_info(s, kept.get(), handle, out, hr, response, fresh);
}

// ---- what the session's clients know of its objects

bool session_share_t::object(uint32_t handle, ptp_object_info_t* out) {
  std::lock_guard<std::mutex> g(lock_);
  // Searched from the newest end. A hit does not move the entry, so what ages out depends on when
  // it was read, not on when it was last used.
  for (auto it = objects_.rbegin(); it != objects_.rend(); ++it)
    if (it->first == handle) {
      *out = it->second;
      return true;
    }
  return false;
}

void session_share_t::keep_object(uint32_t handle, const ptp_object_info_t& info) {
  std::lock_guard<std::mutex> g(lock_);
  for (auto it = objects_.begin(); it != objects_.end(); ++it)
    if (it->first == handle) {
      // The old copy goes first, which keeps one entry per handle and makes this one the newest.
      objects_.erase(it);
      break;
    }
  objects_.emplace_back(handle, info);
  // Each call adds at most one entry, so one pop is enough: the 65th object pushes out the oldest.
  if (objects_.size() > kObjectsKept) objects_.pop_front();
}

void session_share_t::forget_objects(uint32_t handle) {
  std::lock_guard<std::mutex> g(lock_);
  if (handle == kAllObjects) {
    objects_.clear();
    return;
  }
  for (auto it = objects_.begin(); it != objects_.end(); ++it)
    if (it->first == handle) {
      objects_.erase(it);
      // A handle is listed once at most, and the erase has invalidated the iterator, so the loop
      // must end here.
      return;
    }
}

void session_share_t::operation_sent(uint16_t code, const uint32_t* params, uint32_t count) {
  switch (code) {
    case 0x1008:  // GetObjectInfo: read by hand, so what was kept may be old
    case 0x100B:  // DeleteObject: the handle may come back for another object
      // A missing or zero handle clears everything; so does 0xFFFFFFFF, which equals kAllObjects.
      // Handle 0x1A drops just that object.
      forget_objects(count && params[0] != 0 ? params[0] : kAllObjects);
      return;
    case 0x1009:  // GetObject
    case 0x100A:  // GetThumb
    case 0x101B:  // GetPartialObject
    case 0x1001:  // GetDeviceInfo
    case 0x1004:  // GetStorageIDs
    case 0x1005:  // GetStorageInfo
    case 0x1007:  // GetObjectHandles
    case 0x1014:  // GetDevicePropDesc
    case 0x1015:  // GetDevicePropValue
    case 0x1016:  // SetDevicePropValue
      // Only codes that leave ObjectInfo unchanged belong in this list. An unlisted code costs no
      // more than another read, while a wrongly listed one would leave stale entries.
      return;
    default:
      // A capture, a format, a vendor's operation: any object may have changed.
      forget_objects(kAllObjects);
  }
}

void fill_object_values(IPortableDeviceValues* v, const std::string& id, const ptp_object_info_t& o) {
  const std::string& name = o.name;
  set_string(v, WPD_OBJECT_ID, id);
  // An object in a folder has the folder as its parent; one at the root, its storage.
  bool in_folder = o.parent != 0 && o.parent != 0xFFFFFFFFu;
  // Parent 0x1A gives "o0000001A"; parent 0 on storage 0x00010001 gives "s00010001".
  set_string(v, WPD_OBJECT_PARENT_ID, in_folder ? object_id_of(o.parent) : storage_id_of(o.storage));
  set_string(v, WPD_OBJECT_NAME, name);
  set_string(v, WPD_OBJECT_ORIGINAL_FILE_NAME, name);
  v->SetGuidValue(WPD_OBJECT_CONTENT_TYPE, content_type_of(o.format, name));
  v->SetGuidValue(WPD_OBJECT_FORMAT, format_guid_of(o.format));
  v->SetUnsignedLargeIntegerValue(WPD_OBJECT_SIZE, o.size);
  SYSTEMTIME t;
  // Without a readable capture date the property is left out altogether.
  if (o.date(&t)) {
    PROPVARIANT d;
    d.vt = VT_DATE;
    d.date = 0;
    SystemTimeToVariantTime(&t, &d.date);
    v->SetValue(WPD_OBJECT_DATE_CREATED, &d);
  }
  // A zero dimension means none was given, so the key stays unset rather than reporting 0.
  if (o.width) v->SetUnsignedIntegerValue(WPD_MEDIA_WIDTH, o.width);
  if (o.height) v->SetUnsignedIntegerValue(WPD_MEDIA_HEIGHT, o.height);
}


}  // namespace wpd
