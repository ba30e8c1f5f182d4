#pragma once
// The camera driver for Canon EOS cameras reached through the camera SDK. It
// starts and stops the SDK, listens for cameras being plugged in and, at
// every detection, makes one EosDevice for each camera the SDK lists that the
// processor does not have yet. The SDK is started once per process and
// stopped when the last driver that started it is released. Camera thread
// only.

#include <cstdint>

#include "platform/edsdk/edsdk_types.h"
#include "vekt/camera/cameramodel.h"
#include "vekt/camera/photosaver.h"
#include "vekt/core/vector.h"
#include "vekt/msg/messageprocessor.h"

namespace vekt {

class EosPhoto;

class EosDriver : public CameraDriver, public MessageProcessor {
 public:
  explicit EosDriver(CameraProcessor* processor);
  // release must have run before.
  ~EosDriver() override;

  // Starts the SDK (once per process), listens for new cameras and
  // registers for messages in the calling thread's queue (also when the SDK
  // did not start). True when the SDK runs.
  bool initialise() override;
  // Unregisters; stops the SDK when no other driver holds it. The SDK's
  // camera-added handler is changed only when it names this driver: it then
  // goes to the newest driver still using the SDK.
  void release() override;
  // Takes up the saves that ended and lets the cameras take the offers
  // that fit now.
  void update() override;
  void detect() override;
  // The make contains "CANON" (case-sensitive), the model is one
  // eos_model_from_text knows, and the running SDK lists a camera of that
  // model.
  bool isNativeDevice(strview_t make, strview_t model) override;

  // A camera was plugged in: status "New camera detected..." and a
  // detection at the next cycle. A message whose int field 0 is
  // EOS_DRIVER_SaveEnded instead tells that a photo save ended: the driver
  // takes up the saves that have ended.
  void receive(Message message) override;

  // The saver of the driver's photos (made on first use; null when it
  // cannot be), whose saves run beside the camera thread and are reported
  // to the driver's location.
  photosaver_t* photoSaver();

  // The driver, not the camera, holds the photos whose saves are under way,
  // so a camera may go (or close its session) while they end. A photo
  // whose save was begun is listed; forgetSave drops one (the photo goes
  // first).
  bool trackSave(EosPhoto* photo);
  void forgetSave(EosPhoto* photo);
  // Takes up the saves that ended (with `wait`, that of `only` first, at
  // the end of its wait), each recorded on its photo, told to its camera
  // and answered; then, when any ended, every camera takes the offers and
  // downloads that now fit. Not from inside a camera's action, except
  // with `only` (nothing else is then taken).
  void takeUpSaves(EosPhoto* only = nullptr);
  // Photos whose saves are under way, in the order they began.
  uint64_t savesUnderWay() const { return saving.count; }

  // False for no reference or one a device of this driver already holds
  // (that device is marked found); logs what it found.
  bool isNewCamera(eds_ref_t camera, int32_t index);

  bool holdsSdk = false;  // this driver's start of the SDK is still counted
  photosaver_t* saver = nullptr;  // owned; freed at release, after the devices

 private:
  // The end of one save: recorded on the photo, told to the camera, answered.
  void takeUpSave(EosPhoto* photo);
  vector_t<EosPhoto*> saving;
};

// The kind (int field 0) of the saver's reports to the driver.
constexpr int32_t EOS_DRIVER_SaveEnded = 1;

// Drivers that started the SDK and have not been released.
int32_t eos_sdk_users();

// The handler the SDK calls when a camera is plugged in; the context is the
// driver.
eds_error_t eos_camera_added_callback(void* context);

// Makes the processor create an EosDriver when the Canon switch is on. Call
// before the camera thread starts.
void eos_driver_install();

}  // namespace vekt
