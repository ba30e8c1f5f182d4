#pragma once
// Layer: the portable-device camera driver (vekt/camera/wpd/), which plugs
// into the camera layer. It may include the camera layer, the PTP core and
// its vendor extensions, vekt/core, vekt/image, platform/wpd and platform/com.
//
// PTP operations carried by the portable-device layer's MTP pass-through
// commands: one transport without a data phase, one whose data phase the
// camera sends, one whose data phase the computer sends, and the device
// path. They return the PTP response code: 0x2001 on success, 0x2002 when a
// portable-device step failed before a response came, 0 when only the
// final reading of the response code failed. They hold no lock: the device
// object's transport lock serialises the calls for one camera.

#include <cstdint>

#include "platform/wpd/wpd.h"
#include "vekt/camera/mtp/mtpbuffer.h"
#include "vekt/camera/mtp/mtpdevice.h"
#include "vekt/core/string.h"

namespace vekt {

// What the transports use of a camera; the camera hands a pointer to one
// as the transports' user pointer.
struct wpdtransport_t {
  IPortableDevice* device = nullptr;         // the open device
  const char16_t* pnp_device_id = nullptr;   // from GetPnPDeviceID; null when that failed
  const string_t* serial = nullptr;          // the DeviceInfo serial number, for failure lines
  int32_t* mismatch_reads = nullptr;         // the device object's count of broken transfers
  int32_t* link_failures = nullptr;          // its fatal count: a command that never reached the camera
  uint32_t* transaction_id = nullptr;        // the id the last operation without data went out with (0 unknown)
  char* failure = nullptr;                   // kMtpTransportFailureBytes: what came instead of an answer
  void* camera = nullptr;                    // the owning camera, for its back-calls
};

uint32_t wpd_mtp_command(uint32_t extension, uint32_t code, const uint32_t* params, uint32_t count, void* user);
// The buffer's `length` is the data phase received: the whole announced
// size on success, what arrived when the transfer broke off (then the
// result is not 0x2001). A size above the camera layer's download cap is
// refused.
uint32_t wpd_mtp_command_read(uint32_t extension, uint32_t code, const uint32_t* params, uint32_t count,
                              mtpbuffer_t* buffer, void* user);
// Sends the buffer's `length` bytes from `data`.
uint32_t wpd_mtp_command_write(uint32_t extension, uint32_t code, const uint32_t* params, uint32_t count,
                               const mtpbuffer_t* buffer, void* user);
// The camera's device id (the path the device was opened by), or null.
const char16_t* wpd_device_path(void* user);

// Creates a camera's device object over these transports, with `t` (the
// camera's, living as long as the device) as its user pointer; `t` is
// pointed at the device's serial number, broken-transfer and fatal counts,
// its last transaction id and its transport failure text; its polls stop for a message that waits for
// the thread updating it.
void wpd_mtp_device_create(mtpdevice_t* device, mtpmanager_t* manager, wpdtransport_t* t,
                           mtp_photo_added_fn photo_added, mtp_photo_downloaded_fn photo_downloaded);

}  // namespace vekt
