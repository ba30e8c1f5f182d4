#pragma once
// Layer: the portable-device camera driver (vekt/camera/wpd/), which plugs
// into the camera layer. It may include the camera layer, the PTP core and
// its vendor extensions, vekt/core, vekt/image, platform/wpd and platform/com.
//
// The twelve camera properties of a portable-device camera, copied from the
// twelve property slots of its MTP device object whenever a slot's value or
// value list moved. A property's value codes are the positions of its
// slot's texts, so a chosen index goes straight back to the slot's setter.
// Camera thread only.

#include <cstdint>

#include "vekt/camera/cameramodel.h"
#include "vekt/camera/mtp/mtpdevice.h"
#include "vekt/core/object.h"

namespace vekt {

class WPDSettings : public CameraSettings {
 public:
  WPDSettings();

  // Every property whose slot's desc pair moved gets its value lists
  // rebuilt (range count +1); every one whose value pair moved takes the
  // slot's index and settable flag (value count +1). Always true.
  bool syncFromDevice(const mtpdevice_t* device);

  // The slot that serves a property type, or CAMERA_PROPERTY_None (13) for
  // a type outside 0 to 11. Drive and focus mode are crossed: the MTP
  // device keeps the focus mode in slot 7 and the drive mode in slot 8.
  int32_t slotOf(int32_t type) const;

  changecounter_t valueSeen[CAMERA_PROPERTY_Count];  // per type: the slot's value pair last copied
  changecounter_t listSeen[CAMERA_PROPERTY_Count];   // per type: the slot's desc pair last copied
  int32_t slotOfType[CAMERA_PROPERTY_Count];
};

}  // namespace vekt
