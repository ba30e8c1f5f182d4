#pragma once
// Layer: the portable-device camera driver (vekt/camera/wpd/), which plugs
// into the camera layer. It may include the camera layer, the PTP core and
// its vendor extensions, vekt/core, vekt/image, platform/wpd and platform/com.
//
// The camera driver for PTP/MTP cameras among the portable devices: it owns
// the WPD device manager, the client information every opened device gets
// and the MTP driver manager all its cameras share (USB controller slots,
// download threads, arrival and removal notices). At every detection it
// opens each listed device that is a still camera, is not served natively by
// another driver and is not known yet, and hands it to the processor as a
// WPDDevice. Camera thread only.

#include <cstdint>

#include "platform/wpd/wpd.h"
#include "vekt/camera/cameramodel.h"
#include "vekt/camera/mtp/mtpmanager.h"
#include "vekt/core/string.h"

namespace vekt {

class WPDDriver : public CameraDriver {
 public:
  explicit WPDDriver(CameraProcessor* processor);
  // release must have run before.
  ~WPDDriver() override;

  // The COM objects and the MTP driver manager; true when ready (also when
  // already initialised).
  bool initialise() override;
  void release() override;
  // Device arrival and removal become a detection; finished downloads are
  // delivered to their cameras.
  void update() override;
  void detect() override;
  // Never: no make or model is native to this driver.
  bool isNativeDevice(strview_t make, strview_t model) override;

  // The opened device for an id, or none (status line in the listing).
  IPortableDevice* probeDevice(const char16_t* id, int32_t position);
  // A camera of this driver has the id: it is marked found (isValid).
  bool isDetected(const char16_t* id);
  // Cameras that the link check dropped while connected and this
  // detection found again are connected again.
  void reconnectDropped();

  IPortableDeviceManager* deviceManager = nullptr;
  IPortableDeviceValues* clientInfo = nullptr;
  string_t make;        // of the device being probed
  string_t model;       // the device manager's description
  string_t deviceName;  // friendly name
  string_t listing;     // one line per device probed in this detection
  mtpmanager_t mtpManager;
};

// The three names of a device from the device manager; a name that cannot
// be read (or is empty) leaves its text as it was.
void wpd_device_names(IPortableDeviceManager* manager, const char16_t* id, string_t* make, string_t* model,
                      string_t* name);
// Whether another driver of the processor claims the camera: each driver's
// isNativeDevice with upper-cased copies of make and model.
bool wpd_has_native_driver(CameraProcessor* processor, strview_t make, strview_t model);
// The names an opened device gives itself (its DeviceInfo's manufacturer
// and model, and its friendly name); a name it does not give is left as it was.
void wpd_opened_device_names(IPortableDevice* device, string_t* make, string_t* model, string_t* name);
// Whether an opened device is a still camera: it lists the still-image
// capture category, it lists its vendor's capture operations (Canon's
// remote release, Nikon's captures), or it is a Canon EOS by its names.
bool wpd_is_camera(IPortableDevice* device, strview_t make, strview_t model);

// Makes the processor create a WPDDriver when the portable-device switch
// is on, and installs the Canon and Nikon extensions for identification.
// Call before the camera thread starts.
void wpd_driver_install();

}  // namespace vekt
