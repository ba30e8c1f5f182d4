#pragma once
// Layer: the portable-device camera driver (vekt/camera/wpd/), which plugs
// into the camera layer. It may include the camera layer, the PTP core and
// its vendor extensions, vekt/core, vekt/image, platform/wpd and platform/com.
//
// A photo (or video) of a portable-device camera: the photo record plus
// where it lives on the camera. A photo the MTP layer reported keeps a copy
// of its ObjectInfo record (its `handle` is not 0) and is downloaded
// through the MTP layer; one a WPD event reported keeps its WPD object id
// and is downloaded through the WPD content stream. Camera thread only.
//
// The camera's own file name comes from outside: only its base name is
// used, and a name that is "..", a leading-dot name or one holding control
// characters is not used at all (the photo is then named by the file-name
// expression).

#include <cstdint>

#include "platform/wpd/wpd.h"
#include "vekt/camera/cameramodel.h"
#include "vekt/camera/mtp/mtpobjectinfo.h"
#include "vekt/core/string.h"

namespace vekt {

class WPDDevice;

class WPDPhoto : public CameraPhoto {
 public:
  // A photo from an MTP ObjectInfo record.
  WPDPhoto(WPDDevice* device, CameraRequest* request, const mtpobjectinfo_t* info);
  // A photo from the parameters of a WPD object event.
  WPDPhoto(WPDDevice* device, CameraRequest* request, IPortableDeviceValues* parameters, const GUID& contentType);
  // reset, then the base clears the record.
  ~WPDPhoto() override;
  // The camera is gone: what names the photo on it goes too.
  void detachDevice() override;

  // Fills the record from an ObjectInfo record; with keepNames the photo's
  // computedName and filePath are left as they are.
  void fillFromObjectInfo(const mtpobjectinfo_t* info, bool keepNames);
  // Fills the record from event parameters and the object's WPD properties.
  void fillFromContent(IPortableDeviceValues* parameters, const GUID& contentType, bool keepNames);
  // Frees the object id and the object record's file name.
  void reset();

  // The MTP object handle the photo came with; 0 for a photo of a WPD event.
  uint32_t handle() const { return objectInfo.handle; }

  char16_t* objectId = nullptr;  // CoTaskMemAlloc; null for photos of the MTP layer
  mtpobjectinfo_t objectInfo;    // handle 0 for photos of a WPD event

 private:
  // computedName, filePath (without keepNames), extension and originalName
  // from the camera's own file name; a name that cannot be used leaves all
  // but the extension, which then comes from the object's format (as "JPG").
  void takeFileName(strview_t cameraName, bool keepNames, const char* formatExtension);
};

// The base name of a camera's file name (after its last '/' or '\'), or
// false when it cannot be a photo's name: empty, "." or "..", beginning with
// '.', or holding a control character.
bool wpd_camera_file_name(strview_t cameraName, string_t* out);

// True for the object formats that hold a video: AVI, MPEG, ASF, MOV, the
// MTP video formats, and Canon's two movie formats under its extension.
bool wpd_format_is_video(uint32_t extension, uint32_t format);

}  // namespace vekt
