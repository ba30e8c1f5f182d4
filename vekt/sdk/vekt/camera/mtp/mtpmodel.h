#pragma once
// Layer: the PTP protocol core (vekt/camera/mtp/). It may include
// vekt/core, vekt/image, the camera layer (vekt/camera) and platform/wpd;
// never the vendor extensions (mtp/canon, mtp/nikon) nor the driver
// (camera/wpd).
//
// Vendor and model of an MTP camera from its DeviceInfo texts. A model id
// holds the vendor in its high 16 bits and the model's index in the low 16:
// Canon models 0x10001 to 0x10012, Nikon models 0x20013 to 0x20038.

#include <cstdint>

#include "vekt/core/strview.h"

namespace vekt {

enum mtp_vendor_t : int32_t {
  MTP_VENDOR_CANON = 1,
  MTP_VENDOR_NIKON = 2,
  MTP_VENDOR_OTHER = 3,
};

// The id of every model that is not listed, whatever the vendor.
constexpr uint32_t kMtpModelUnknown = 0x20039;

// Canon when the text contains "CANON", else Nikon when it contains
// "NIKON" (case ignored), else other; an empty text is other.
int32_t mtp_vendor_from_manufacturer(strview_t manufacturer);
// The vendor of a USB vendor id: 0x04A9 Canon, 0x04B0 Nikon, else other.
int32_t mtp_vendor_from_usb_id(uint16_t vendor_id);
// The USB vendor id in a device path ("usb#vid_04A9&pid_3218#..."), 0 for none.
uint16_t mtp_usb_id_of_path(const char16_t* path);
// The listed model the text names as a whole word (case ignored; words are
// runs of letters and digits), so "Nikon D750" is the D750 and "D7500" is
// no listed model. Longer names are tried before the shorter ones they contain.
uint32_t mtp_model_from_text(strview_t model);
// "40D", "D3s", "Df", ...; "unknown" for any id not listed.
const char* mtp_model_name(uint32_t model_id);

}  // namespace vekt
