#pragma once
// Layer: the portable-device camera driver (vekt/camera/wpd/), which plugs
// into the camera layer. It may include the camera layer, the PTP core and
// its vendor extensions, vekt/core, vekt/image, platform/wpd and platform/com.
//
// One camera reached through Windows Portable Devices. The WPD driver makes
// one per new camera at detection and hands it to the camera processor,
// which owns it and calls its camera operations. Inside lives the camera's
// MTP device object, which does the PTP work (capture, properties, clock,
// downloads on the USB threads) through the WPD pass-through commands; WPD
// itself names the camera, tells it about new and removed objects through an
// event sink, and serves the content of objects that a WPD event reported.
//
// Registered (the event sink advised and the MTP session open) and connected
// (the camera record's isConnected, which the processor keeps) are apart:
// the per-cycle update does nothing until the camera is connected, so WPD
// events wait in the device's queue until then.
//
// Threads: everything here runs on the camera thread but the sink's OnEvent,
// which WPD may call on any thread and which only queues. The device and
// every sink it registered share one lock; OnEvent tests its device and
// queues under it, and a device detaches its sink under it, so no event
// reaches a device that has let go of its sink.

#include <atomic>
#include <cstdint>
#include <mutex>

#include "platform/com/com.h"
#include "platform/wpd/wpd.h"
#include "vekt/camera/cameramodel.h"
#include "vekt/camera/mtp/mtpdevice.h"
#include "vekt/camera/mtp/mtpmanager.h"
#include "vekt/camera/wpd/wpdtransport.h"
#include "vekt/core/vector.h"

namespace vekt {

class CameraProcessor;
class WPDDevice;
class WPDDriver;
struct wpdshotthread_t;  // a camera's USB thread for shots (wpddevice.cpp)
class WPDPhoto;

// Releases a COM reference, if any, and clears it.
template <typename T>
inline void wpd_release(T*& object) {
  if (object) object->Release();
  object = nullptr;
}

// The "DEVICE" object's values: content, properties, keys, values. False
// (logged) at the first that fails; what was obtained is released with it.
struct wpddevicevalues_t {
  IPortableDeviceContent* content = nullptr;
  IPortableDeviceProperties* properties = nullptr;
  IPortableDeviceKeyCollection* keys = nullptr;
  IPortableDeviceValues* values = nullptr;

  ~wpddevicevalues_t() {
    wpd_release(values);
    wpd_release(keys);
    wpd_release(properties);
    wpd_release(content);
  }
  bool read(IPortableDevice* device) {
    return !com_failed(device->Content(&content), "Failed to get device content") &&
           !com_failed(content->Properties(&properties), "Failed to get device properties") &&
           !com_failed(properties->GetSupportedProperties(u"DEVICE", &keys), "Failed to get device property keys") &&
           !com_failed(properties->GetValues(u"DEVICE", keys, &values), "Failed to get device property values");
  }
};

// A camera unconnected for long keeps at most this many WPD events; later
// ones are dropped (and logged) until the queue is drained.
constexpr uint32_t WPD_EVENT_QUEUE_MAX = 1024;
// One update handles at most this many queued events: each may download a
// photo, and the camera thread must come back to its loop (a shot, a stop).
constexpr uint32_t WPD_EVENTS_PER_PASS = 32;

// The lock a device shares with its event sinks. Reference-counted: a sink
// that WPD still holds keeps it after the device is gone.
struct wpdeventlock_t {
  std::atomic<int32_t> references{1};
  std::recursive_mutex mutex;
};
wpdeventlock_t* wpd_event_lock_create();  // null when it cannot be allocated
void wpd_event_lock_retain(wpdeventlock_t* lock);
void wpd_event_lock_release(wpdeventlock_t* lock);

// The event sink WPD calls. One reference for its maker; WPD takes its own
// while it is advised.
class WPDDeviceCallback : public IPortableDeviceEventCallback, public com_object_base {
 public:
  // Takes a reference on the lock.
  WPDDeviceCallback(WPDDevice* device, wpdeventlock_t* lock);
  HRESULT QueryInterface(const IID& iid, void** out) override;
  uint32_t AddRef() override;
  uint32_t Release() override;
  // Queues the parameters on the device while it has one; always S_OK.
  HRESULT OnEvent(IPortableDeviceValues* parameters) override;
  // Under the lock: no event reaches the device once this returns.
  void detach();

  WPDDevice* device = nullptr;  // under the lock
  wpdeventlock_t* lock = nullptr;

 protected:
  ~WPDDeviceCallback() override;
};

// What the MTP device object of a camera uses while it lives: its transport
// record and the object itself. Kept apart from the camera, so that a
// download thread that still runs a job of the camera when the camera goes
// keeps everything it touches (see ~WPDDevice).
struct wpdlink_t {
  wpdtransport_t transport;
  mtpdevice_t mtp;
};

class WPDDevice : public CameraDevice {
 public:
  // Takes over the opened device (one reference). Afterwards isValid says
  // whether the camera was identified and registered.
  WPDDevice(WPDDriver* driver, IPortableDevice* device, mtpmanager_t* mtpManager);
  ~WPDDevice() override;

  // Reads the camera's names through WPD, then registerDevice.
  bool identify();
  // The connect step: fails a pending request, advises the event sink and
  // opens the MTP session (once), then copies the camera state.
  bool registerDevice();
  // The disconnect step: fails a pending request, closes the MTP session,
  // unadvises the sink and clears the settings and the state flags.
  void unregisterDevice();

  // Camera operations. A bulb time that is not a number, negative, infinite
  // or above CAMERA_BULB_MAX_SECONDS is refused with an "ERROR: " status.
  // In a shot of many cameras the capture runs on the camera's own USB
  // thread, so the cameras' transactions overlap, and finishShot waits for
  // it and takes its result; any other shot, and a bulb exposure, starts on
  // the camera thread.
#include "vekt/camera/cameraoperations.inc"

  // The property's slot set to the value at `valueIndex`; false (and the
  // views told to fall back to the camera's value) otherwise.
  bool applyProperty(camera_property_t type, int32_t valueIndex);

  // Events (wpdevents.cpp). queueEvent takes a reference on the parameters.
  void queueEvent(IPortableDeviceValues* parameters);
  // Handles the queued events oldest first, also those that arrive
  // meanwhile: WPD_EVENTS_PER_PASS at most, and none after the one in hand
  // once a message waits for the camera thread or its stop was asked.
  void processEvents();
  uint32_t queuedEvents();

  // The MTP layer's back-calls (wpdevents.cpp): a new object becomes a photo
  // (or the pending reshoot's photo takes it); a finished download is saved
  // and reported. The second is true only when the photo was saved.
  CameraPhoto* handleObjectAdded(const mtpobjectinfo_t* info);
  bool handleObjectDownloaded(mtpdownload_t* job);

  // Downloads (wpdevents.cpp): through the MTP layer for a photo it
  // reported, through the WPD content stream otherwise.
  void downloadPhoto(CameraRequest* request, CameraPhoto* photo);
  // Reads a photo's WPD content into the processor's download buffer and
  // saves it. A read that does not bring the whole file, or a file larger
  // than CAMERA_DOWNLOAD_MAX_BYTES, saves nothing and keeps the card copy.
  bool downloadContent(WPDPhoto* photo);
  // Deletes the photo's WPD object from the camera.
  bool deleteContent(WPDPhoto* photo);

  bool isOpen() const { return device != nullptr; }
  bool isRegistered() const { return eventCookie != nullptr; }
  bool isIdle() const { return pendingRequest == nullptr; }
  bool isNotBusy() const { return !mtp || mtp->pending_downloads <= 0; }
  CameraProcessor* processor() const;

  IPortableDevice* device = nullptr;       // owned reference
  char16_t* eventCookie = nullptr;         // CoTaskMemAlloc; present = registered
  char16_t* pnpDeviceId = nullptr;         // CoTaskMemAlloc; null when it could not be read
  WPDDeviceCallback* callback = nullptr;   // while registered; one reference held
  uint32_t lastFrameId = 0;                // the change pair of the last frame passed on
  uint32_t lastFrameVersion = 0;
  wpdeventlock_t* eventLock = nullptr;     // shared with the sinks; guards eventQueue
  // A WPD event waiting for the camera thread, with the capture table's
  // stamp of when it reached the host.
  struct queuedevent_t {
    IPortableDeviceValues* parameters;  // one reference held
    uint64_t arrived;
  };
  vector_t<queuedevent_t> eventQueue;      // oldest first
  bool eventsDropping = false;             // the queue was full since it was last drained (under eventLock)
  bool reconnectWanted = false;            // dropped by the link check while connected: connect when found again
  timeout_t shotDeadline;                  // a pending shot fails when it runs out (exposure and a margin)
  wpdlink_t* link = nullptr;               // the MTP side; null when it could not be made
  mtpdevice_t* mtp = nullptr;              // &link->mtp
  // The camera's "USBSHOT" thread, from its first registration on; null
  // when it could not be started (shots then run on the camera thread).
  wpdshotthread_t* shotThread = nullptr;
  // The shot whose capture the USB thread has, until finishShot.
  CameraRequest* firingRequest = nullptr;
  timeout_t firingDeadline;  // the deadline of the shot being fired
  // A shot that came while the camera was busy (the shot before it in
  // flight, its photos downloading) or that the body answered Device_Busy:
  // fired in turn once the camera is ready, or failed at its own deadline.
  struct waitingshot_t {
    CameraRequest* request;
    float bulbSeconds;
    timeout_t deadline;  // the shot's, from when it came
    timeout_t retry;     // after a busy answer: when to ask again
    bool refusedBusy;    // the body answered Device_Busy to it
  };
  vector_t<waitingshot_t> waitingShots;  // oldest first

 private:
  // Completes the pending request with failure (a shot also counts as failed).
  void failPending();
  // Completes the pending request with `success`; nothing is pending after.
  void completePending(bool success);
  // A pending shot that will bring no photo: counted, its reason shown, failed.
  void failShot(const char* reason);
  // The failed shot's line and status (failShot's, and a shot never sent).
  void reportShotFailure(const char* reason);
  // A pending shot whose deadline ran out fails.
  void checkShotDeadline();
  // The camera can be sent a capture now: nothing pending, no download, no bulb exposure.
  bool readyToShoot() const;
  // Busy for the surfaces: a request in hand, a shot waiting or a download running.
  bool busyNow() const;
  // A shot's deadline from now: its exposure and a margin.
  timeout_t shotDeadlineFrom(float bulbSeconds) const;
  // Sends a shot's capture (on the USB thread of shots where it has one).
  void fireShot(CameraRequest* request, float bulbSeconds, const timeout_t& deadline);
  // Keeps a shot for later: behind the others, or first again after a busy answer.
  void waitShot(CameraRequest* request, float bulbSeconds, const timeout_t& deadline, bool refusedBusy);
  // The oldest waiting shot fired once the camera is ready, and those past
  // their deadline failed with the reason; true when its capture went to
  // the USB thread of shots, which then has the camera.
  bool fireWaitingShot();
  // Every waiting shot failed (the camera is going or starts again).
  void failWaitingShots();
  // enableLiveview and liveviewZoom: the MTP operation when the camera is
  // not busy, then the record's flag from the camera's state.
  void switchLiveview(CameraRequest* request, bool on, bool zoom);
  // The camera-record fields that the change bits name, from the MTP device.
  void copyState(uint32_t changes);
  // A shot's start: the pending request; or, refused with Device_Busy, a
  // shot that waits to be asked again; or the shot failed and completed.
  void shotStarted(CameraRequest* request, bool started, float bulbSeconds);
  // Hands the capture to the USB thread; false when there is none.
  bool handCapture(CameraRequest* request, uint64_t bulbMs);
  void startShotThread();
  void stopShotThread();
  // A new photo from a WPD object event, and its download.
  void photoFromEvent(IPortableDeviceValues* parameters, const GUID& contentType, uint64_t arrived);
  // The part of a new photo both sources share: reshoot or new photo, and
  // the pending shot completed when the photo is its.
  CameraPhoto* takeNewPhoto(WPDPhoto* reshot, WPDPhoto* made, bool ofPendingShot);
  // The capture a new object belongs to (mtpcapture.h), and whether it is
  // the pending shot's photo.
  mtpclaim_t claimObject(const mtpnewobject_t& object, bool* ofPendingShot);
  void handleEvent(IPortableDeviceValues* parameters, uint64_t arrived);
  // A PTP event WPD passes on as it came (DevicePropChanged, CaptureComplete,
  // StoreFull, ...): to the MTP device, unless its vendor reads events itself.
  void vendorEvent(IPortableDeviceValues* parameters);
  bool storageCategory(IPortableDeviceValues* parameters);
};

// The back-calls given to the MTP device object; `user` is the camera's
// transport record.
CameraPhoto* wpd_object_added_callback(const mtpobjectinfo_t* info, void* user);
bool wpd_object_downloaded_callback(mtpdownload_t* job, void* user);

}  // namespace vekt
