/*
 * Keeps one setup function per vendor number in an atomic table and runs the one that matches a
 * device, or the generic setup when none is installed. It also turns an announced object handle
 * into a photo: the ObjectInfo is read through the device's command buffer, parsed, filtered by
 * format, handed to the photo_added back-call and then, if the policy asks for it, passed to the
 * download.
 */
#include "vekt/camera/mtp/mtpvendor.h"

#include <atomic>

#include "vekt/camera/mtp/mtpdevice.h"
#include "vekt/camera/mtp/mtpgeneric.h"
#include "vekt/camera/mtp/mtpmanager.h"
#include "vekt/camera/mtp/mtpmodel.h"
#include "vekt/camera/mtp/mtpobjectinfo.h"
#include "vekt/camera/mtp/ptpvocabulary.h"
#include "vekt/core/log.h"

namespace vekt {

namespace {

// By vendor number; installed before cameras come, read by every
// identification on the camera threads.
std::atomic<mtp_vendor_setup_fn> g_setups[MTP_VENDOR_OTHER] = {};

enum : uint32_t {
  OP_GET_OBJECT_INFO = 0x1008,
  FORMAT_ASSOCIATION = 0x3001,
  FORMAT_SCRIPT = 0x3002,
  FORMAT_EXIF_JPEG = 0x3801,
  FORMAT_JFIF = 0x3808,
  FORMAT_JP2 = 0x380F,
};

bool is_jpeg(uint16_t format) { return format == FORMAT_EXIF_JPEG || format == FORMAT_JFIF || format == FORMAT_JP2; }

}  // namespace

void mtp_vendor_install(int32_t vendor, mtp_vendor_setup_fn setup) {
  // The vendor test also bounds the index into g_setups, so another number is dropped before it
  // reaches the table.
  if (vendor == MTP_VENDOR_CANON || vendor == MTP_VENDOR_NIKON) g_setups[vendor].store(setup);
}

void mtp_vendor_setup(mtpdevice_t* device) {
  const int32_t vendor = device->vendor;
  mtp_vendor_setup_fn setup =
      vendor == MTP_VENDOR_CANON || vendor == MTP_VENDOR_NIKON ? g_setups[vendor].load() : nullptr;
  (setup ? setup : mtp_generic_setup)(device);
}

bool mtp_vendor_new_object(mtpdevice_t* device, uint32_t handle, bool download, bool jpeg_only) {
  mtpbuffer_t* buffer = mtp_device_command_buffer(device);
  if (!mtp_device_read(device, buffer, OP_GET_OBJECT_INFO, &handle, 1)) return false;
  mtpobjectinfo_t info;
  mtpobjectinfo_init(&info);
  info.handle = handle;
  info.extension = device->extension;
  uint64_t position = 0;
  if (!mtpobjectinfo_read(&info, buffer, &position)) {
    mtpobjectinfo_free(&info);
    return false;
  }
  if (info.format == FORMAT_ASSOCIATION || info.format == FORMAT_SCRIPT) {
    log_print(LOG_LEVEL_INFO, LOG_CAT_CAMERA, "Ignoring new object of type: %s",
              mtp_format_name(device->extension, info.format));
    mtpobjectinfo_free(&info);
    // A skipped folder or script counts as handled, so the caller gets true although no photo was
    // made.
    return true;
  }
  if (log_enabled(LOG_LEVEL_INFO, LOG_CAT_CAMERA) && log_begin(LOG_LEVEL_INFO, LOG_CAT_CAMERA)) {
    log_write("MTP object info:");
    mtpobjectinfo_print(&info, 0);
    log_end();
  }
  // JPEG-only is a download policy of its own: its JPEGs come whatever
  // `download` says (a "JPEG" storage choice clears download_all).
  const bool fetch = jpeg_only ? is_jpeg(info.format) : download;
  CameraPhoto* photo = device->photo_added ? device->photo_added(&info, device->user) : nullptr;
  bool ok = true;
  // Without a photo from the back-call nothing is fetched and the result stays true; with one, the
  // result is that of mtp_device_download.
  if (fetch && photo) ok = mtp_device_download(device, &info, 0, photo);
  mtpobjectinfo_free(&info);
  return ok;
}

}  // namespace vekt
