#pragma once

// Steps the vendor extensions share.

#include <cstdint>

namespace vekt {

struct mtpdevice_t;

// A new object the camera announced: reads its ObjectInfo, skips folders
// and scripts, makes the photo through the device's back-call and queues
// its download: with `jpeg_only` when the object is a JPEG, otherwise when
// `download` is set. False when the ObjectInfo cannot be read or parsed.
bool mtp_vendor_new_object(mtpdevice_t* device, uint32_t handle, bool download, bool jpeg_only);

}  // namespace vekt
