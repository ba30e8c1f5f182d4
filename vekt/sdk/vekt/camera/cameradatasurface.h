#pragma once
// The mirror of the camera thread's cameras, photos and properties on
// another thread. A surface subscribes to "BROADCAST::CameraEvent", applies
// each event to its lists and then hands a CameraEvent to its listeners. It
// belongs to one thread: everything here, listeners included, runs on the
// thread whose queue it is registered in. Records and pointers obtained from
// it stay valid until the next event is applied on that thread.

#include <cstdint>

#include "vekt/camera/cameraevent.h"
#include "vekt/camera/cameramodel.h"
#include "vekt/camera/eventrouter.h"
#include "vekt/core/stringid.h"
#include "vekt/core/vector.h"
#include "vekt/msg/messageprocessor.h"

namespace vekt {

// The surfaces of the application: the GUI thread's, owned by the logic,
// and the script command's own.
constexpr const char* CAMERA_SURFACE_UI = "ui";
constexpr const char* CAMERA_SURFACE_SCRIPT = "script";

// Indexes at or above these are taken as damage, not as data: an event that
// carries one is logged and ignored rather than grow the mirror without end.
constexpr int64_t CAMERA_SURFACE_MAX_CAMERAS = 1024;
constexpr int64_t CAMERA_SURFACE_MAX_PHOTOS = 1 << 20;

class CameraDataSurface : public MessageProcessor, public EventRouter<CameraEvent> {
 public:
  // `name` ("ui", "script") is the requester name of requests built for it.
  explicit CameraDataSurface(const char* name);
  // clear, then the listener list and the processor base.
  ~CameraDataSurface() override;

  bool initialise() override { return true; }
  void release() override {}
  void update() override {}
  // Surfaces serve no requests.
  void handleRequest(Message message) override {}
  // A Synchronise response with a success field sets isSynchronised.
  void handleResponse(Message message) override;
  // Applies the event by kind, then dispatches it to the listeners. Without
  // an int field 1, or with a camera or photo index out of range, nothing
  // is applied and no listener is called.
  void handleEvent(Message message) override;

  // On the owner's thread once the surface is registered in its open queue:
  // looks up the processor, subscribes to the camera events and asks for a
  // Synchronise. False (logged) when the surface is in no queue.
  virtual bool start();
  // Empties everything, releases the name; the surface is then unusable.
  virtual void clear();

  // The record at an index, growing the list with empty records first; the
  // empty record (not stored) for a negative or absurd index or when the
  // list cannot grow.
  const camera_t* cameraAt(int64_t index);
  const photo_t* photoAt(int64_t index);
  uint64_t cameraCount() const { return cameras.count; }
  uint64_t photoCount() const { return photos.count; }

  // The current camera's value lists of a property, or emptyProperty (also
  // while currentCamera names no mirrored camera). The entry lives in the
  // camera's settings object, which the next Synchronised (or
  // CamerasReplaced) event deletes: a pointer kept past the event that
  // follows is a use after free. To keep a value, keep the property type and
  // a value index and ask again, or keep a copy (copyProperty).
  const camerapropertyentry_t* getProperty(int32_t type) const;
  // Copies what getProperty returns into `out` (initialised, emptied first),
  // with a reference on every name, so it outlives any event. Free it with
  // camerapropertyentry_free. False (out empty) when the lists cannot grow.
  bool copyProperty(int32_t type, camerapropertyentry_t* out) const;
  // The current camera's setting of a property, or emptySetting; like
  // getProperty's entry it goes with the next Synchronised event.
  const camerasetting_t* getSetting(int32_t type) const;
  // The settings object of a camera list index, or null.
  const CameraSettings* settingsAt(int64_t index) const;

  LocationId processorId = 0;  // "vekt::CameraProcessor", looked up by start
  bool isSynchronised = false;  // the last Synchronise response succeeded
  bool allCameras = false;      // set by the owner
  stringid_t name;
  int32_t currentPhoto = -1;  // the photo most recently taken
  camerakey_t currentCamera;  // set by the owner; reset by a new camera list
  photo_t emptyPhoto;
  camera_t emptyCamera;
  camerasetting_t emptySetting;
  camerapropertyentry_t emptyProperty;
  vector_t<photo_t> photos;  // position = photo index; each holds its own references
  vector_t<camera_t> cameras;  // position = camera list index
  vector_t<CameraSettings*> settings;  // one per camera list index, owned

 private:
  bool indexesInRange(Message message, const CameraEvent& event);
  const CameraSettings* currentSettings() const;
  camera_t* mirrorCamera(int64_t index);
  photo_t* mirrorPhoto(int64_t index);
  void applyCameraList(Message message);
  void applyPhotoList(Message message);
  void applyCamera(Message message);
  void applyPhoto(Message message);
  void applyProperty(Message message);
  void emptyCameras();
};

}  // namespace vekt
