#pragma once
// The twelve camera properties of a Canon camera, filled from the camera's
// property values and value lists, and a chosen value turned back into a
// property write. Each property keeps its Canon value codes and, in the same
// order, the texts of canonvalues.h. Camera thread only.
//
// Type          property                 value names
// Aperture      0x405 Av                 "unknown" (0), then the list
// ShutterSpeed  0x406 Tv                 "unknown" (0), then the list
// Iso           0x402 ISOSpeed           "AUTO" (0), then the list without its Auto code
// Exposure      0x407 ExposureCompensation
// Quality       0x100 ImageQuality
// ProgramMode   0x400 AEMode
// MeteringMode  0x403 MeteringMode
// DriveMode     0x401 DriveMode
// FocusMode     0x404 AFMode             the list, then "MF" (3) when it lacks it
// WhiteBalance  0x106 WhiteBalance
// Storage       0x0B SaveTo              fixed: 2 "Disk", 1 "Card", 3 "Both", 4 "JPEG"
// MirrorLockup  0x09 CFn, param 0x60F    fixed: 0 "Off", 1 "On"
//
// "JPEG" is this system's own storage choice: the camera is told 1 (the card)
// and the device downloads JPEG photos as soon as they are taken.
//
// The program mode decides which exposure settings the user may change:
// Tv: shutter speed and exposure; Av: aperture and exposure; Manual:
// aperture and shutter speed; Bulb: aperture only (and bulb is on); any other
// mode: exposure only.

#include <cstdint>

#include "platform/edsdk/edsdk_types.h"
#include "vekt/camera/cameramodel.h"
#include "vekt/camera/eos/eosevent.h"

namespace vekt {

// The settings of a Canon device. The readers work on the camera record of
// `device` (the owning device, set by its constructor): bulb and mirror
// lockup flags, photos per shot, and whether photo names are always made.
// `downloadJpeg` is the device's flag that "JPEG" storage was chosen.
//
// A value that cannot be read leaves its property as it was: list, index,
// counts and writeability. A value found in its list becomes the current
// index and raises the value change count; a rebuilt list raises the range
// change count.
class EosSettings : public CameraSettings {
 public:
  // Every property with its value list, in type order (the program mode
  // re-reads shutter speed and aperture after it); the result is that of the
  // mirror lockup read.
  bool readAll(eds_ref_t camera, bool downloadJpeg);
  // Re-reads what a property event names: 0x09 and 0x0B the value only; the
  // ten other settings value and list; 0x40A (AvailableShots) the values of
  // aperture, shutter speed and ISO, true only when all three read. Any other
  // id gives false.
  bool readProperty(eds_ref_t camera, uint32_t propertyId, bool downloadJpeg);
};

// Fills `record` for ACTION_SetProperty: the property of `type` (and its
// parameter) and the 4-byte code at `valueIndex`, held in the record itself.
// Storage "JPEG" is written as 1 (the card) and sets *downloadJpeg; any other
// storage value clears it. False, logged, for a type outside 0 to 11 or an
// index outside the property's list.
bool eos_property_record(const EosSettings* settings, int32_t type, int32_t valueIndex, eosevent_t* record,
                         bool* downloadJpeg);

}  // namespace vekt
