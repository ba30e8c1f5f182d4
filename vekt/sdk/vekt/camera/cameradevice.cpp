/*
 * Holds the behaviour that cameras and photos share whatever the driver: setting up and freeing
 * their records, telling whether two devices are the same camera, and plain answers to requests.
 * setTime, queryTime and format just complete the request with failure. Changes and errors go out
 * through the driver's processor when there is one.
 */
#include <algorithm>

#include "vekt/camera/cameramodel.h"
#include "vekt/camera/cameraprocessor.h"
#include "vekt/camera/camerarequest.h"
#include "vekt/core/string.h"
#include "vekt/core/uuid.h"

namespace vekt {

namespace {

// A negative request means "leave as is": clamp_rate(-1, 15, 30) gives 15, clamp_rate(100, 15, 30)
// gives 30.
int32_t clamp_rate(int32_t requested, int32_t current, int32_t maximum) {
  if (requested < 0) return current;
  // 0 is kept: it is how a rate stops the fetches.
  return std::min(requested, maximum);
}

}  // namespace

// Takes ownership of the settings object, which the destructor deletes, and points it back at this
// device.
CameraDevice::CameraDevice(CameraDriver* owner, CameraSettings* ownSettings) : driver(owner), settings(ownSettings) {
  camera_init(this);
  if (driver) stringid_assign(&make, driver->name);
  buffer_init(&liveviewBuffer);
  if (settings) settings->device = this;
}

CameraDevice::~CameraDevice() {
  buffer_free(&liveviewBuffer);
  delete settings;
  settings = nullptr;
  stringid_clear(&devicePath);
  camera_clear(this);
}

// With a serial number the port is ignored, so a camera moved to another port still matches. Two
// without serials match only on the same devicePath.
bool CameraDevice::isSameCamera(const CameraDevice* other) const {
  if (!other) return false;
  if (!stringid_equal(make, other->make) || !stringid_equal(model, other->model) ||
      !stringid_equal(serialNumber, other->serialNumber))
    return false;
  // Without a serial only the port tells two identical models apart.
  if (serialNumber.length == 0) return stringid_equal(devicePath, other->devicePath);
  return true;
}

void CameraDevice::setTime(CameraRequest* request, int64_t offset, timeunit_t unit) {
  CameraRequest::complete(request, false, this);
}

void CameraDevice::setTimeNoReply(int64_t offset, timeunit_t unit) {}

void CameraDevice::finishShot() {}

void CameraDevice::liveviewFPS(CameraRequest* request, int32_t liveviewFps, int32_t videoFps) {
  // The qualifier is needed because this method's name hides the field of the same name.
  camera_t::liveviewFPS = clamp_rate(liveviewFps, camera_t::liveviewFPS, CAMERA_LIVEVIEW_FPS_MAX);
  videoFPS = clamp_rate(videoFps, videoFPS, CAMERA_VIDEO_FPS_MAX);
  if (driver && driver->processor) driver->processor->broadcastCameraChanged(this);
  CameraRequest::complete(request, true, this);
}

void CameraDevice::queryTime(CameraRequest* request) { CameraRequest::complete(request, false, this); }

void CameraDevice::format(CameraRequest* request) { CameraRequest::complete(request, false, this); }

void CameraDevice::setShutterButton(CameraRequest* request, int32_t state) {
  CameraRequest::complete(request, true, this);
}

CameraPhoto::CameraPhoto(CameraDevice* owner, CameraRequest* request) : device(owner) {
  photo_init(this);
  buffer_init(&keptBytes);
  if (device) {
    driver = device->driver;
    if (driver) processor = driver->processor;
    // Copied rather than read through `device` later, so they outlast detachDevice.
    cameraNumber = device->number;
    cameraIndex = device->index;
  }
  if (request)
    stringid_assign(&requester, request->requesterName);
  else
    stringid_create(&requester, strview_make("manual"));
  string_t text;
  string_init(&text);
  // A photo without a UUID is still a photo; uuid_create_string has logged why.
  if (uuid_create_string(&text)) stringid_create(&uuid, text);
  string_free(&text);
}

CameraPhoto::~CameraPhoto() {
  dropKeptBytes();
  stringid_clear(&replacedPath);
  photo_clear(this);
}

// True means the request has already been completed as failed and the caller must stop without
// completing it again. False leaves the request untouched.
bool CameraDevice::refuseBulbTime(CameraRequest* request, float bulbSeconds) {
  if (camera_bulb_seconds_valid(bulbSeconds)) return false;
  ++numPhotosFailed;
  if (driver && driver->processor)
    driver->processor->broadcastStatusf("ERROR: Invalid bulb time for camera: %s", name.text);
  CameraRequest::complete(request, false, this);
  return true;
}

// Drops the pointers to the device and driver; `processor`, the camera number and the index stay.
void CameraPhoto::detachDevice() {
  device = nullptr;
  driver = nullptr;
  isOrphaned = true;
}

}  // namespace vekt
