#pragma once
// Layer: the PTP protocol core (vekt/camera/mtp/). It may include
// vekt/core, vekt/image, the camera layer (vekt/camera) and platform/wpd;
// never the vendor extensions (mtp/canon, mtp/nikon) nor the driver
// (camera/wpd).
//
// An ObjectInfo dataset: what a camera says of one of its objects (a photo,
// a folder) before it is downloaded.

#include <cstdint>

#include "vekt/camera/mtp/mtpbuffer.h"
#include "vekt/core/string.h"
#include "vekt/core/time.h"

namespace vekt {

constexpr uint16_t kMtpFormatUndefined = 0x3000;

struct mtpobjectinfo_t {
  uint32_t extension = 0;  // vendor namespace of names
  uint32_t handle = 0;     // object handle, set by the caller
  uint32_t storage_id = 0;
  uint16_t format = kMtpFormatUndefined;
  uint16_t protection = 0;
  uint32_t num_bytes = 0;  // ObjectCompressedSize
  uint16_t thumb_format = kMtpFormatUndefined;
  uint32_t thumb_num_bytes = 0;
  uint32_t thumb_width = 0;
  uint32_t thumb_height = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t depth = 0;
  string_t filename;
  date_t date_created;  // CaptureDate; all zero when the camera gives none
};

void mtpobjectinfo_init(mtpobjectinfo_t* record);
void mtpobjectinfo_free(mtpobjectinfo_t* record);
// Reads an ObjectInfo dataset that begins at the position. A capture date
// that is empty or no valid date leaves `date_created` as none; only data
// that ends early fails.
bool mtpobjectinfo_read(mtpobjectinfo_t* record, const mtpbuffer_t* buffer, uint64_t* position);
// Copies every field but `extension`.
bool mtpobjectinfo_copy(mtpobjectinfo_t* target, const mtpobjectinfo_t* source);
// Dump into the open log entry.
void mtpobjectinfo_print(const mtpobjectinfo_t* record, int indent);

}  // namespace vekt
