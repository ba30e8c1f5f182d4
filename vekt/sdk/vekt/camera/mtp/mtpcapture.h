#pragma once
// Layer: the PTP protocol core (vekt/camera/mtp/). It may include
// vekt/core, vekt/image, the camera layer (vekt/camera) and platform/wpd;
// never the vendor extensions (mtp/canon, mtp/nikon) nor the driver
// (camera/wpd).
//
// The captures a camera has in flight: each InitiateCapture it took, by
// transaction id, until its CaptureComplete (or StoreFull) comes. A camera
// reports a capture's objects before its CaptureComplete, and that may come
// after the host has fired again: a new object belongs to the oldest
// capture still waiting for a file, and a CaptureComplete ends only the
// capture whose id it carries (with any older one the camera has let go).
// Kept only for cameras that list CaptureComplete; the others end a shot
// with its first object, as before.
//
// Threads: the camera thread, or the camera's USB thread of shots while the
// camera thread waits for it.

#include <cstdint>

#include "vekt/core/stringid.h"

namespace vekt {

class CameraRequest;
struct mtpdevice_t;

struct mtpcapture_t {
  uint32_t serial = 0;          // the camera's captures counted from 1
  uint32_t transaction_id = 0;  // its InitiateCapture's; 0 when the transport did not say
  int32_t files = 1;            // files the shot makes (files_per_shot when it started)
  int32_t seen = 0;             // new objects it has been given
  stringid_t requester;         // who asked for the shot; one reference held
};

constexpr uint32_t kMtpCapturesKept = 8;

struct mtpcaptures_t {
  mtpcapture_t open[kMtpCapturesKept];  // oldest first
  uint32_t count = 0;
  uint32_t next_serial = 1;
  uint32_t current = 0;  // the capture of the shot last started; 0 none
  bool kept = false;     // a capture was started here since the camera was identified
};

// Forgets every capture (their requesters let go).
void mtp_captures_clear(mtpcaptures_t* captures);

// A capture the camera took for `request` (none: fired by hand), as its
// InitiateCapture `transaction_id`. The oldest is let go when all
// kMtpCapturesKept are open.
void mtp_device_capture_started(mtpdevice_t* device, uint32_t transaction_id, const CameraRequest* request);
// The shot of the capture last started has ended without its photo (its
// deadline, a refusal): it is waited for no longer.
void mtp_device_capture_abandoned(mtpdevice_t* device);
// A new object of the camera: the capture it belongs to, now counting it,
// or null when the camera's captures are not kept.
const mtpcapture_t* mtp_device_claim_object(mtpdevice_t* device);
// CaptureComplete or StoreFull with the transaction id its container
// carried (0 or all ones: none). Ends the capture it belongs to; when that
// is the pending one and it brought no photo, the capture failed
// (capture_failed and its reason, change bit 0x20). False when the camera's
// captures are not kept, so the event is its vendor's to handle.
bool mtp_device_capture_event(mtpdevice_t* device, uint32_t code, uint32_t transaction_id);

}  // namespace vekt
