/*
 * Fills a photo record from one of two sources: an MTP object record, or a WPD event's parameters
 * plus properties read from the device. Both paths pass the camera's file name through the same
 * check and split it into name and extension. That step has to come before the image format is
 * chosen, because the format may be derived from the extension. Numbers are clamped to the
 * record's signed fields, and dates are stored as text. The object id is owned by the photo, and
 * it is freed on refill, detach and destruction.
 */
#include "vekt/camera/wpd/wpdphoto.h"

#include <cstring>

#include "vekt/camera/cameratext.h"
#include "vekt/camera/mtp/mtpgeneric.h"
#include "vekt/camera/mtp/ptpvocabulary.h"
#include "vekt/camera/wpd/wpddevice.h"
#include "vekt/camera/wpd/wpdnames.h"
#include "vekt/core/log.h"
#include "vekt/image/format.h"

namespace vekt {

namespace {

// "20240131 23:59:59.000"; a record without a capture date gives zeros.
void date_text(string_t* out, const date_t& d) {
  string_format(out, "%04d%02d%02d %02d:%02d:%02d.%03d", d.year, d.month, d.day, d.hour, d.minute, d.second,
                d.microsecond / 1000);
}

// The file extension of an object format, for a photo whose own name
// could not be used; empty when the format names none.
const char* format_extension(uint32_t extension, uint32_t format) {
  if (format == kMtpFormatUndefined) return "";
  const char* text = mtp_format_extension(extension, format);
  return std::strcmp(text, "unknown") == 0 ? "" : text;
}

// The same for the WPD format of an object event.
const char* format_extension(const GUID& format) {
  static const struct {
    const GUID* format;
    const char* extension;
  } k_extensions[] = {
      {&WPD_OBJECT_FORMAT_EXIF, "JPG"}, {&WPD_OBJECT_FORMAT_JFIF, "JPG"}, {&WPD_OBJECT_FORMAT_TIFF, "TIFF"},
      {&WPD_OBJECT_FORMAT_TIFFEP, "TIFF"}, {&WPD_OBJECT_FORMAT_TIFFIT, "TIFF"}, {&WPD_OBJECT_FORMAT_PNG, "PNG"},
      {&WPD_OBJECT_FORMAT_JP2, "JP2"}, {&WPD_OBJECT_FORMAT_JPX, "JPX"}, {&WPD_OBJECT_FORMAT_BMP, "BMP"},
      {&WPD_OBJECT_FORMAT_GIF, "GIF"}, {&WPD_OBJECT_FORMAT_CIFF, "CRW"}, {&WPD_OBJECT_FORMAT_AVI, "AVI"},
      {&WPD_OBJECT_FORMAT_MPEG, "MPG"}, {&WPD_OBJECT_FORMAT_MP4, "MP4"}, {&WPD_OBJECT_FORMAT_ASF, "ASF"},
      {&WPD_OBJECT_FORMAT_WMV, "WMV"}, {&WPD_OBJECT_FORMAT_WAVE, "WAV"}, {&WPD_OBJECT_FORMAT_MP3, "MP3"},
  };
  // Formats are compared by value, not by address; one outside the table gives an empty extension,
  // which takeFileName treats as none.
  for (const auto& e : k_extensions)
    if (*e.format == format) return e.extension;
  return "";
}

}  // namespace

bool wpd_camera_file_name(strview_t cameraName, string_t* out) {
  string_clear(out);
  // `start` ends one past the last separator of either kind: "DCIM/100/IMG_1.JPG" gives
  // "IMG_1.JPG", and a name ending in a separator gives an empty base.
  uint64_t start = 0;
  for (uint64_t i = 0; i < cameraName.length; ++i)
    if (cameraName.text[i] == '/' || cameraName.text[i] == '\\') start = i + 1;
  strview_t base = strview_make(cameraName.text + start, cameraName.length - start);
  for (uint64_t i = 0; i < base.length; ++i)
    if (camera_text_is_control((unsigned char)base.text[i])) return false;
  if (!string_assign(out, base)) return false;
  // Half a character the camera wrote (a UTF-16 surrogate alone, read as
  // U+FFFD) is no part of the name: after the extension it would hide it.
  string_drop_replacements(out);
  // Tested after the replacements are dropped, since removing them can leave an empty name or
  // expose a leading dot: U+FFFD followed by ".JPG" becomes ".JPG" and is refused.
  if (out->length == 0 || out->text[0] == '.') {
    string_clear(out);
    return false;
  }
  return true;
}

bool wpd_format_is_video(uint32_t extension, uint32_t format) {
  if (format >= 0x300A && format <= 0x300D) return true;
  if (format >= 0xB980 && format <= 0xB984) return true;
  // These two codes count only under the Canon extension; 0xB104 from a camera with another
  // extension is not taken for a video.
  return extension == PTP_EXTENSION_CANON && (format == 0xB104 || format == 0xB105);
}

WPDPhoto::WPDPhoto(WPDDevice* owner, CameraRequest* request, const mtpobjectinfo_t* info)
    : CameraPhoto(owner, request) {
  // The record must be initialised before the fill, and the extension set here is what
  // fillFromObjectInfo falls back on when `info` carries none.
  mtpobjectinfo_init(&objectInfo);
  objectInfo.extension = owner && owner->mtp ? owner->mtp->extension : 0;
  if (info) fillFromObjectInfo(info, owner && owner->mtp && owner->mtp->photo_option);
}

WPDPhoto::WPDPhoto(WPDDevice* owner, CameraRequest* request, IPortableDeviceValues* parameters,
                   const GUID& contentType)
    : CameraPhoto(owner, request) {
  mtpobjectinfo_init(&objectInfo);
  objectInfo.extension = owner && owner->mtp ? owner->mtp->extension : 0;
  if (parameters) fillFromContent(parameters, contentType, owner && owner->mtp && owner->mtp->photo_option);
}

WPDPhoto::~WPDPhoto() {
  reset();
  mtpobjectinfo_free(&objectInfo);
}

// Clears both ways of addressing the object, the WPD id and the MTP handle, before the base class
// detaches.
void WPDPhoto::detachDevice() {
  reset();
  objectInfo.handle = 0;
  CameraPhoto::detachDevice();
}

void WPDPhoto::reset() {
  CoTaskMemFree(objectId);
  // Nulling the pointer makes a second call harmless, which happens when a detached photo is later
  // destroyed.
  objectId = nullptr;
  string_free(&objectInfo.filename);
}

void WPDPhoto::takeFileName(strview_t cameraName, bool keepNames, const char* formatExtension) {
  string_t name;
  string_init(&name);
  if (!wpd_camera_file_name(cameraName, &name)) {
    log_print(LOG_LEVEL_WARNING, LOG_CAT_CAMERA, "Camera file name not used for the photo: %s",
              camera_escaped_t(cameraName, CAMERA_SHOWN_NAME_BYTES).text());
    // The name the expression gives still ends as the file's kind says.
    if (formatExtension && *formatExtension) {
      // The dot is included, so "JPG" is stored as ".JPG", the same form the normal path below
      // produces.
      string_format(&name, ".%s", formatExtension);
      stringid_create(&extension, name);
    }
    string_free(&name);
    return;
  }
  if (!keepNames) {
    stringid_create(&computedName, name);
    stringid_create(&filePath, name);
  }
  // The extension begins at the last dot; the name itself begins with none.
  uint64_t dot = name.length;
  // Scans backwards and stops before index 0. "IMG_0001.JPG" has its last dot at index 8, giving
  // ".JPG"; a name without a dot leaves `dot` at the length and the extension empty.
  for (uint64_t i = name.length; i > 1; --i)
    if (name.text[i - 1] == '.') {
      dot = i - 1;
      break;
    }
  stringid_create(&extension, strview_make(name.text + dot, name.length - dot));
  stringid_create(&originalName, name);
  string_free(&name);
}

void WPDPhoto::fillFromObjectInfo(const mtpobjectinfo_t* info, bool keepNames) {
  // Saved first because the copy overwrites the whole record, including the extension the
  // constructor took from the device.
  uint32_t ext = objectInfo.extension;
  mtpobjectinfo_copy(&objectInfo, info);
  objectInfo.extension = info->extension ? info->extension : ext;
  // The camera's 32-bit sizes, kept to what the photo record can hold.
  width = info->width > (uint32_t)INT32_MAX ? INT32_MAX : (int32_t)info->width;
  height = info->height > (uint32_t)INT32_MAX ? INT32_MAX : (int32_t)info->height;
  fileSize = (int64_t)info->num_bytes;
  if (wpd_format_is_video(objectInfo.extension, info->format)) isVideo = true;
  takeFileName(info->filename, keepNames, format_extension(objectInfo.extension, info->format));
  string_t date;
  string_init(&date);
  date_text(&date, info->date_created);
  stringid_create(&dateCaptured, date);
  string_free(&date);
  format = mtp_format_image_format(objectInfo.extension, info->format);
  // Falls back on the file name's extension when the format code isn't recognised, so takeFileName
  // must already have run.
  if (format == IMAGE_FORMAT_UNKNOWN) format = image_format_from_extension(extension);
}

void WPDPhoto::fillFromContent(IPortableDeviceValues* parameters, const GUID& contentType, bool keepNames) {
  CoTaskMemFree(objectId);
  objectId = nullptr;
  if (com_failed(parameters->GetStringValue(WPD_OBJECT_ID, &objectId), "Failed to get content id")) {
    // Frees whatever a failed call may have left and nulls it, so the `ok && objectId` test below
    // stops the property reads.
    CoTaskMemFree(objectId);
    objectId = nullptr;
  }
  LPWSTR wideName = nullptr;
  if (!com_failed(parameters->GetStringValue(WPD_OBJECT_ORIGINAL_FILE_NAME, &wideName), "Failed to get content filename")) {
    string_t name;
    string_init(&name);
    string_assign_wstring(&name, wideName);
    GUID wpdFormat = WPD_OBJECT_FORMAT_UNSPECIFIED;
    if (parameters->GetGuidValue(WPD_OBJECT_FORMAT, &wpdFormat) != S_OK) wpdFormat = WPD_OBJECT_FORMAT_UNSPECIFIED;
    takeFileName(name, keepNames, format_extension(wpdFormat));
    string_free(&name);
  }
  CoTaskMemFree(wideName);
  // Whatever isn't declared an image is marked as video.
  if (contentType != WPD_CONTENT_TYPE_IMAGE) isVideo = true;

  WPDDevice* owner = static_cast<WPDDevice*>(device);
  IPortableDeviceContent* content = nullptr;
  IPortableDeviceProperties* properties = nullptr;
  IPortableDeviceKeyCollection* keys = nullptr;
  IPortableDeviceValues* values = nullptr;
  HRESULT hr = owner && owner->device ? owner->device->Content(&content) : E_POINTER;
  // Each step runs only if the ones before it succeeded, so no interface is used before it was
  // obtained. A failure anywhere skips the property reads but still reaches the releases at the
  // end.
  bool ok = !com_failed(hr, "Failed to get content content");
  ok = ok && !com_failed(content->Properties(&properties), "Failed to get content properties");
  ok = ok && objectId;
  ok = ok && !com_failed(properties->GetSupportedProperties(objectId, &keys), "Failed to get content property keys");
  ok = ok && !com_failed(properties->GetValues(objectId, keys, &values), "Failed to get content property values");
  if (ok && values) {
    if (log_enabled(LOG_LEVEL_INFO, LOG_CAT_CAMERA) && log_begin(LOG_LEVEL_INFO, LOG_CAT_CAMERA)) {
      log_format("WPD content attributes: %s", camera_escaped_t(computedName).text());
      wpd_dump_values(values, 0);
      log_end();
    }
    uint64_t size = 0;
    // A property that can't be read leaves its field as it was; the same goes for width, height
    // and date.
    if (!com_failed(values->GetUnsignedLargeIntegerValue(WPD_OBJECT_SIZE, &size), "Failed to get content size"))
      fileSize = size > (uint64_t)INT64_MAX ? INT64_MAX : (int64_t)size;
    ULONG n = 0;
    if (!com_failed(values->GetUnsignedIntegerValue(WPD_MEDIA_WIDTH, &n), "Failed to get media width"))
      width = n > (ULONG)INT32_MAX ? INT32_MAX : (int32_t)n;
    if (!com_failed(values->GetUnsignedIntegerValue(WPD_MEDIA_HEIGHT, &n), "Failed to get media height"))
      height = n > (ULONG)INT32_MAX ? INT32_MAX : (int32_t)n;
    format = image_format_from_extension(extension);
    PROPVARIANT date;
    if (!com_failed(values->GetValue(WPD_OBJECT_DATE_CREATED, &date), "Failed to get content date created")) {
      string_t text;
      string_init(&text);
      // A date-typed value comes out in the same layout as date_text, so photos from both sources
      // store capture dates alike.
      wpd_value_text(&date, &text);
      stringid_create(&dateCaptured, text);
      string_free(&text);
      PropVariantClear(&date);
    }
  }
  // Reached on success and failure alike, releasing in the reverse order of acquisition.
  wpd_release(values);
  wpd_release(keys);
  wpd_release(properties);
  wpd_release(content);
}

}  // namespace vekt
