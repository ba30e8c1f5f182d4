#pragma once
// Layer: the PTP protocol core (vekt/camera/mtp/). It may include
// vekt/core, vekt/image, the camera layer (vekt/camera) and platform/wpd;
// never the vendor extensions (mtp/canon, mtp/nikon) nor the driver
// (camera/wpd).

// The seam between the PTP core and its vendor extensions: the setups the
// extensions install for identification to run, and the steps they share.
// The core knows no extension; an extension installs its setup here.

#include <cstdint>

namespace vekt {

struct mtpdevice_t;

// A vendor extension's setup: fills the operation table and binds the slots
// of a camera identification found to be of that vendor.
using mtp_vendor_setup_fn = void (*)(mtpdevice_t* device);

// Makes `setup` the one identification runs for cameras of `vendor`
// (MTP_VENDOR_CANON or MTP_VENDOR_NIKON; another vendor is ignored). Any
// thread; installing again replaces.
void mtp_vendor_install(int32_t vendor, mtp_vendor_setup_fn setup);
// Runs the setup installed for the device's vendor, the generic one where
// none is.
void mtp_vendor_setup(mtpdevice_t* device);

// A new object the camera announced: reads its ObjectInfo, skips folders
// and scripts, makes the photo through the device's back-call and queues
// its download: with `jpeg_only` when the object is a JPEG, otherwise when
// `download` is set. False when the ObjectInfo cannot be read or parsed.
bool mtp_vendor_new_object(mtpdevice_t* device, uint32_t handle, bool download, bool jpeg_only);

}  // namespace vekt
