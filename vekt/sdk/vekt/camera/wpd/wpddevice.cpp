#include "vekt/camera/wpd/wpddevice.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <new>
#include <vector>

#include "vekt/camera/cameraprocessor.h"
#include "vekt/camera/camerarequest.h"
#include "vekt/camera/cameratext.h"
#include "vekt/camera/wpd/wpddriver.h"
#include "vekt/camera/wpd/wpdnames.h"
#include "vekt/camera/wpd/wpdsettings.h"
#include "vekt/core/log.h"
#include "vekt/core/string.h"
#include "vekt/core/thread.h"

namespace vekt {

namespace {

constexpr const char* kDefaultName = "WPD Camera";
// Every change bit the camera record copies: the whole state after a connect.
constexpr uint32_t kAllState = MTP_CHANGE_DEVICE_INFO | MTP_CHANGE_CARDS | MTP_CHANGE_BATTERY |
                               MTP_CHANGE_PROPERTIES | MTP_CHANGE_CLOCK | MTP_CHANGE_AUTOFOCUS |
                               MTP_CHANGE_LIVEVIEW_STATE | MTP_CHANGE_VIDEO | MTP_CHANGE_BULB |
                               MTP_CHANGE_MIRROR_LOCKUP;

// How long a camera's going waits for its USB thread of shots to end.
constexpr uint64_t kShotThreadStopMs = 10000;

// The capture a shot starts: the bulb exposure when the camera's bulb
// setting allows one, a plain capture otherwise.
bool start_capture(mtpdevice_t* mtp, CameraRequest* request, uint64_t bulbMs) {
  if (mtp->bulb_allowed) return mtp_device_take_photo_bulb(mtp, bulbMs, TIMEUNIT_MILLISECONDS, request);
  return mtp_device_take_photo(mtp, request);
}

}  // namespace

// The shot threads one woken shot thread wakes before it starts its own
// capture (the camera thread wakes as many).
constexpr uint32_t kShotFanOut = 4;

// A camera's own USB thread for shots of many cameras: handed a capture,
// it makes it once the shot's captures are released, alongside the other
// cameras' threads, so their transactions overlap. The camera thread waits
// for the result (in finishShot) before it works on the camera again, so
// the two never work on one camera at once.
struct wpdshotthread_t {
  thread_t thread;
  std::mutex lock;
  std::condition_variable signal;
  mtpdevice_t* mtp = nullptr;      // the capture's, set with `queued`
  CameraRequest* request = nullptr;
  uint64_t bulbMs = 0;
  bool queued = false;    // the capture is released to the thread
  bool done = false;      // the capture has been made; `started` is its result
  bool started = false;
  bool stopping = false;  // set only while no capture is handed over
  // The threads it wakes, set with `queued`: each is handed a capture of
  // the same release and is woken by no one else.
  wpdshotthread_t* children[kShotFanOut] = {};
  uint32_t childCount = 0;
};

namespace {

// Wakes a shot thread to the capture it was handed. Under its lock: the
// record outlives the wake, as its camera waits for the capture's result.
void wake_shot_thread(wpdshotthread_t* t) {
  std::lock_guard<std::mutex> g(t->lock);
  t->queued = true;
  t->signal.notify_all();
}

// The shot threads handed a capture on this camera thread and not yet woken.
std::vector<wpdshotthread_t*>& handed_shots() {
  thread_local std::vector<wpdshotthread_t*> handed;
  return handed;
}

// Releases every capture handed over since the last release: the camera
// thread wakes the first few shot threads and each of them wakes a few more
// before its own capture, so a rig's wakes overlap rather than queue one
// after another on the camera thread.
void release_handed_shots() {
  std::vector<wpdshotthread_t*>& handed = handed_shots();
  const size_t n = handed.size();
  for (size_t i = 0; i < n; ++i) {
    wpdshotthread_t* t = handed[i];
    std::lock_guard<std::mutex> g(t->lock);
    t->childCount = 0;
    for (size_t child = kShotFanOut * (i + 1); child < n && t->childCount < kShotFanOut; ++child)
      t->children[t->childCount++] = handed[child];
  }
  for (size_t i = 0; i < n && i < kShotFanOut; ++i) wake_shot_thread(handed[i]);
  handed.clear();
}

void shot_thread_main(void* user) {
  auto* t = static_cast<wpdshotthread_t*>(user);
  // Its own apartment, as the download threads have.
  bool com = SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED));
  std::unique_lock<std::mutex> g(t->lock);
  for (;;) {
    t->signal.wait(g, [t] { return t->queued || t->stopping; });
    if (!t->queued) break;
    t->queued = false;
    mtpdevice_t* mtp = t->mtp;
    CameraRequest* request = t->request;
    uint64_t bulbMs = t->bulbMs;
    wpdshotthread_t* children[kShotFanOut];
    const uint32_t childCount = t->childCount;
    std::copy(t->children, t->children + childCount, children);
    t->childCount = 0;
    g.unlock();
    for (uint32_t i = 0; i < childCount; ++i) wake_shot_thread(children[i]);
    bool started = start_capture(mtp, request, bulbMs);
    g.lock();
    t->started = started;
    t->done = true;
    t->signal.notify_all();
  }
  g.unlock();
  if (com) CoUninitialize();
}

// A wide text from WPD as a trimmed string id.
void take_text(stringid_t* field, const char16_t* wide, bool serial) {
  string_t text;
  string_init(&text);
  string_assign_wstring(&text, wide);
  string_drop_replacements(&text);
  if (serial) {
    string_strip_leading_zeros(&text);
  } else {
    string_trim(&text, char_is_space);
  }
  stringid_create(field, text);
  string_free(&text);
}

int32_t clamp_i32(int64_t v) { return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : (int32_t)v; }

// How long a shot may take beyond its exposure before it is given up.
constexpr double kShotMarginSeconds = 30.0;
// How soon a body that answered Device_Busy to a capture is asked again.
constexpr uint64_t kBusyRetryMs = 100;

// The seconds of a shutter-speed text ("30", "2.5"); 0 for fractions
// ("1/125") and texts that are no time ("Bulb").
double shutter_seconds(strview_t text) {
  double whole = 0, scale = 0;
  uint64_t i = 0;
  for (; i < text.length; ++i) {
    char c = text.text[i];
    if (c >= '0' && c <= '9') {
      if (scale > 0) {
        whole += (c - '0') * scale;
        scale /= 10;
      } else {
        whole = whole * 10 + (c - '0');
      }
    } else if (c == '.' && scale == 0) {
      scale = 0.1;
    } else {
      break;
    }
  }
  return i == text.length ? whole : 0.0;
}

}  // namespace

// ---- construction -----------------------------------------------------

WPDDevice::WPDDevice(WPDDriver* owner, IPortableDevice* opened, mtpmanager_t* mtpManager)
    : CameraDevice(owner, new WPDSettings()), device(opened) {
  detail::vector_init(&eventQueue, 8, false);
  detail::vector_init(&waitingShots, 2, false);
  stringid_create(&name, strview_make(kDefaultName));
  stringid_create(&model, strview_make(kDefaultName));
  isConnected = false;
  isBusy = false;

  if (device && com_failed(device->GetPnPDeviceID(&pnpDeviceId), "Failed to get PNP device ID")) {
    CoTaskMemFree(pnpDeviceId);
    pnpDeviceId = nullptr;
  }
  if (pnpDeviceId) {
    // Tells apart cameras that report no serial number.
    string_t path;
    string_init(&path);
    string_assign_wstring(&path, pnpDeviceId);
    stringid_create(&devicePath, path);
    string_free(&path);
  }

  link = new (std::nothrow) wpdlink_t();
  eventLock = wpd_event_lock_create();
  if (link) {
    mtp = &link->mtp;
    link->transport.device = device;
    link->transport.pnp_device_id = pnpDeviceId;
    link->transport.camera = this;
    wpd_mtp_device_create(mtp, mtpManager, &link->transport, wpd_object_added_callback, wpd_object_downloaded_callback);
  } else {
    log_text(LOG_LEVEL_ERROR, LOG_CAT_CAMERA, "Failed to allocate MTP device object");
  }
  isValid = link && eventLock && identify();
}

WPDDevice::~WPDDevice() {
  bool kept = false;
  if (isOpen()) unregisterDevice();
  stopShotThread();
  if (link) {
    kept = !mtp_device_destroy(mtp);
    if (kept) {
      // A download thread still reads through this camera's transport: the
      // record, the device and its id stay with it for good, and its late
      // result finds no camera.
      log_print(LOG_LEVEL_ERROR, LOG_CAT_CAMERA, "Camera %s is left open for a download thread that has not ended",
                camera_escaped_t(name).text());
      link->transport.camera = nullptr;
    } else {
      delete link;
    }
    link = nullptr;
    mtp = nullptr;
  }
  if (device && !kept) {
    com_failed(device->Close(), "Failed to close WPD device");
    device->Release();
  }
  device = nullptr;
  if (!kept) CoTaskMemFree(pnpDeviceId);
  pnpDeviceId = nullptr;
  if (callback) {
    // Only a registration that never advised leaves one: it goes here once.
    callback->detach();
    callback->Release();
    callback = nullptr;
  }
  if (eventLock) {
    std::lock_guard<std::recursive_mutex> hold(eventLock->mutex);
    for (uint64_t i = 0; i < eventQueue.count; ++i) eventQueue.data[i].parameters->Release();
    eventQueue.count = 0;
  }
  vector_free(&eventQueue);
  vector_free(&waitingShots);
  wpd_event_lock_release(eventLock);
  eventLock = nullptr;
}

CameraProcessor* WPDDevice::processor() const { return driver ? driver->processor : nullptr; }

bool WPDDevice::identify() {
  if (!device) return false;
  wpddevicevalues_t v;
  if (!v.read(device)) return false;
  struct field_t {
    const PROPERTYKEY* key;
    stringid_t* field;
    const char* failure;
    bool serial;
  } fields[] = {
      {&WPD_DEVICE_FRIENDLY_NAME, &name, "Failed to get device property WPD_DEVICE_FRIENDLY_NAME", false},
      {&WPD_DEVICE_MANUFACTURER, &make, "Failed to get device property WPD_DEVICE_MANUFACTURER", false},
      {&WPD_DEVICE_MODEL, &model, "Failed to get device property WPD_DEVICE_MODEL", false},
      {&WPD_DEVICE_SERIAL_NUMBER, &serialNumber, "Failed to get device property WPD_DEVICE_SERIAL_NUMBER", true},
  };
  for (const field_t& f : fields) {
    LPWSTR text = nullptr;
    if (!com_failed(v.values->GetStringValue(*f.key, &text), f.failure)) take_text(f.field, text, f.serial);
    CoTaskMemFree(text);
  }
  if (serialNumber.length == 0) {
    LPWSTR id = nullptr;
    if (!com_failed(device->GetPnPDeviceID(&id), "Failed to get PnPDeviceID")) {
      string_t middle;
      string_init(&middle);
      if (wpd_device_id_middle(&middle, id)) {
        string_strip_leading_zeros(&middle);
        stringid_create(&serialNumber, middle);
      }
      string_free(&middle);
    }
    CoTaskMemFree(id);
  }
  return registerDevice();
}

// ---- registration -------------------------------------------------------

void WPDDevice::completePending(bool success) {
  CameraRequest* request = pendingRequest;
  pendingRequest = nullptr;
  if (request) CameraRequest::complete(request, success, this);
}

void WPDDevice::reportShotFailure(const char* reason) {
  log_print(LOG_LEVEL_WARNING, LOG_CAT_CAMERA, "Shot of camera %s failed: %s", camera_escaped_t(name).text(), reason);
  if (CameraProcessor* p = processor()) p->broadcastStatusf("ERROR: %s: %s", reason, name.text);
}

void WPDDevice::failShot(const char* reason) {
  reportShotFailure(reason);
  if (mtp) {
    mtp->capture_pending = 0;
    mtp->fast_poll = 0;
    mtp_device_capture_abandoned(mtp);
  }
  ++numPhotosFailed;
  completePending(false);
}

void WPDDevice::checkShotDeadline() {
  if (camera_request_is_shot(pendingRequest) && timeout_expired(&shotDeadline)) failShot("Camera gave no photo in time");
}

void WPDDevice::failPending() {
  if (camera_request_is_shot(pendingRequest)) {
    ++numPhotosFailed;
    if (mtp) mtp_device_capture_abandoned(mtp);
  }
  completePending(false);
  failWaitingShots();
}

bool WPDDevice::readyToShoot() const { return isIdle() && isNotBusy() && !(mtp && mtp->bulb_running); }

bool WPDDevice::busyNow() const {
  return (mtp && mtp->pending_downloads > 0) || pendingRequest != nullptr || waitingShots.count > 0;
}

timeout_t WPDDevice::shotDeadlineFrom(float bulbSeconds) const {
  double exposure = mtp->bulb_allowed ? (double)bulbSeconds : shutter_seconds(mtp->slots[MTP_SLOT_SHUTTER_SPEED].text);
  timeout_t deadline;
  timeout_start(&deadline, (uint64_t)((exposure + kShotMarginSeconds) * 1000.0), TIMEUNIT_MILLISECONDS);
  return deadline;
}

void WPDDevice::waitShot(CameraRequest* request, float bulbSeconds, const timeout_t& deadline, bool refusedBusy) {
  waitingshot_t shot{request, bulbSeconds, deadline, timeout_t(), refusedBusy};
  if (refusedBusy) timeout_start(&shot.retry, kBusyRetryMs, TIMEUNIT_MILLISECONDS);
  // Asked again before the shots that came after it.
  bool kept = refusedBusy ? detail::vector_insert(&waitingShots, shot, 0) : detail::vector_push(&waitingShots, shot);
  if (kept) {
    // A body that stays busy is asked again every tenth of a second until
    // the deadline: a burst of these lines a camera, then a count.
    log_print_from(this, LOG_LEVEL_INFO | LOG_OUTSIDE, LOG_CAT_CAMERA, "Shot of camera %s waits: %s",
                   camera_escaped_t(name).text(),
                   refusedBusy ? "the camera answered busy" : "the camera is busy with the shot before");
    return;
  }
  reportShotFailure("Camera could not keep the shot");
  ++numPhotosFailed;
  CameraRequest::complete(request, false, this);
}

bool WPDDevice::fireWaitingShot() {
  while (waitingShots.count > 0) {
    waitingshot_t shot = waitingShots.data[0];
    if (timeout_expired(&shot.deadline)) {
      detail::vector_erase_at(&waitingShots, 0);
      reportShotFailure(shot.refusedBusy ? "Camera stayed busy" : "Camera was still busy with the shot before");
      ++numPhotosFailed;
      CameraRequest::complete(shot.request, false, this);
      continue;
    }
    if (!readyToShoot() || !timeout_expired(&shot.retry)) return false;
    detail::vector_erase_at(&waitingShots, 0);
    // One at a time: the shot fired keeps the camera busy until it ends.
    fireShot(shot.request, shot.bulbSeconds, shot.deadline);
    if (!firingRequest) return false;
    release_handed_shots();
    return true;
  }
  return false;
}

void WPDDevice::failWaitingShots() {
  while (waitingShots.count > 0) {
    CameraRequest* request = waitingShots.data[0].request;
    detail::vector_erase_at(&waitingShots, 0);
    ++numPhotosFailed;
    CameraRequest::complete(request, false, this);
  }
}

bool WPDDevice::registerDevice() {
  if (!isOpen() || !mtp) return false;
  failPending();
  if (!isRegistered()) {
    callback = new (std::nothrow) WPDDeviceCallback(this, eventLock);
    if (!callback) {
      log_text(LOG_LEVEL_ERROR, LOG_CAT_CAMERA, "Failed to create WPD callback object");
      return false;
    }
    if (com_failed(device->Advise(0, callback, nullptr, &eventCookie), "Failed to register WPD device")) {
      CoTaskMemFree(eventCookie);
      eventCookie = nullptr;
      // Not advised: the sink is let go here, once.
      callback->detach();
      wpd_release(callback);
      isValid = false;
      return false;
    }
    bool ok;
    {
      wpddevicevalues_t v;
      ok = v.read(device);
      if (ok && log_enabled(LOG_LEVEL_DEBUG, LOG_CAT_CAMERA) && log_begin(LOG_LEVEL_DEBUG, LOG_CAT_CAMERA)) {
        log_format("WPD device attributes: %s", camera_escaped_t(name).text());
        wpd_dump_values(v.values, 0);
        log_end();
      }
    }
    ok = ok && mtp_device_connect(mtp);
    if (!ok) {
      // Advised: unregistering unadvises and lets the sink go, once.
      unregisterDevice();
      isValid = false;
      return false;
    }
  }
  lastFrameId = lastFrameVersion = 0;
  pendingRequest = nullptr;
  startShotThread();
  // DeviceInfo names the camera better than WPD, where it names it at all.
  const mtpdeviceinfo_t& info = mtp->device_info;
  if (info.manufacturer.length) stringid_create(&make, info.manufacturer);
  if (info.model.length) stringid_create(&model, info.model);
  if (info.serial_number.length) stringid_create(&serialNumber, info.serial_number);
  copyState(kAllState);
  isFocused = false;
  return true;
}

void WPDDevice::unregisterDevice() {
  finishShot();
  failPending();
  if (!isOpen() || !isRegistered()) return;
  if (mtp) mtp_device_disconnect(mtp);
  com_failed(device->Unadvise(eventCookie), "Failed to unregister WPD device");
  CoTaskMemFree(eventCookie);
  eventCookie = nullptr;
  if (callback) {
    callback->detach();
    wpd_release(callback);
  }
  if (settings) settings->clear();
  isFocused = false;
  isBulbEnabled = false;
  isMirrorLockupEnabled = false;
  isLiveviewEnabled = false;
  isLiveviewZoomEnabled = false;
  isDofEnabled = false;
  isVideoEnabled = false;
}

// ---- state ----------------------------------------------------------------

void WPDDevice::copyState(uint32_t changes) {
  const mtpdevice_t* m = mtp;
  if (changes & MTP_CHANGE_DEVICE_INFO) {
    isBulbSupported = m->bulb_supported;
    isMirrorLockupSupported = m->mirror_lockup_supported;
    isAutofocusSupported = m->autofocus_supported;
    isLiveviewSupported = m->liveview_supported;
    isVideoSupported = m->video_supported;
    photosPerBatch = m->files_per_shot;
  }
  if (changes & MTP_CHANGE_CARDS) numCards = m->card_count;
  if (changes & MTP_CHANGE_BATTERY) {
    switch (m->power_source) {
      case 0: batteryLevel = 2.0f; break;
      case 1: batteryLevel = (float)m->battery_level / 100.0f; break;
      case 2: batteryLevel = -1.0f; break;
      default: break;
    }
  }
  if (changes & MTP_CHANGE_PROPERTIES) {
    photosPerBatch = m->files_per_shot;
    static_cast<WPDSettings*>(settings)->syncFromDevice(m);
  }
  if (changes & MTP_CHANGE_CLOCK) dateTimeOffset = clamp_i32(m->clock_offset_ms);
  if (changes & MTP_CHANGE_AUTOFOCUS) {
    isFocused = m->autofocus_result;
    isAutofocusSupported = m->autofocus_supported;
  }
  if (changes & MTP_CHANGE_LIVEVIEW_STATE) {
    sensorRegionLeft = m->liveview_zoom_rect[0];
    sensorRegionBottom = m->liveview_zoom_rect[1];
    sensorRegionRight = m->liveview_zoom_rect[2];
    sensorRegionTop = m->liveview_zoom_rect[3];
    isLiveviewSupported = m->liveview_supported;
    isLiveviewEnabled = m->liveview_active;
    isLiveviewZoomEnabled = m->liveview_zoomed;
    isDofSupported = m->dof_supported;
    isDofEnabled = m->dof_active;
    sensorWidth = m->liveview_width;
    sensorHeight = m->liveview_height;
  }
  if (changes & MTP_CHANGE_VIDEO) {
    isVideoSupported = m->video_supported;
    isVideoEnabled = m->video_recording;
  }
  if (changes & MTP_CHANGE_BULB) {
    isBulbSupported = m->bulb_supported;
    isBulbEnabled = m->bulb_allowed;
  }
  if (changes & MTP_CHANGE_MIRROR_LOCKUP) {
    isMirrorLockupSupported = m->mirror_lockup_supported;
    isMirrorLockupEnabled = m->mirror_locked;
  }
}

void WPDDevice::update() {
  finishShot();  // a shot's handler finishes it; this is only the backstop
  if (!isOpen() || !isRegistered() || !isConnected || !mtp) return;
  processEvents();
  // A removal among the events has unregistered the camera.
  if (!isRegistered() || !isConnected) return;
  checkShotDeadline();
  // A capture handed to the camera's USB thread has the camera until the
  // next update's finishShot.
  if (fireWaitingShot()) return;
  CameraProcessor* p = processor();
  mtp->liveview_fps = camera_t::liveviewFPS;
  mtp->video_fps = videoFPS;
  uint32_t changes = mtp_device_update(mtp);
  // Downloads hold the update back (it returns nothing while they run), so
  // busy is taken before that stop; a request being served keeps it on.
  bool busy = busyNow();
  // Every cycle, changes or none: a camera whose polls all fail changes nothing.
  if (mtp_device_check_link(mtp)) {
    unregisterDevice();
    if (p) {
      p->handleCameraRemoved(this);
      // The camera may still be attached: the record stays for the
      // detection to find by its id, and it connects again there.
      isValid = true;
      reconnectWanted = true;
    }
    return;
  }
  if (!changes) {
    if (busy != isBusy) {
      isBusy = busy;
      if (p) p->broadcastCameraUpdated(this);
    }
    return;
  }
  copyState(changes);
  if ((changes & MTP_CHANGE_CAPTURE) && camera_request_is_shot(pendingRequest) && !mtp->capture_pending &&
      mtp->capture_failed) {
    const char* reason = mtp->capture_failure == MTP_CAPTURE_NO_FILE      ? "Camera made no photo"
                         : mtp->capture_failure == MTP_CAPTURE_STORE_FULL ? "Camera storage is full"
                                                                          : "Camera refused the shot";
    failShot(reason);
  }
  if ((changes & MTP_CHANGE_AUTOFOCUS) && pendingRequest && pendingRequest->type == CAMERA_REQUEST_Autofocus &&
      !mtp->autofocus_pending) {
    ++numAutofocus;
    completePending(mtp->autofocus_result);
  }
  bool newFrame = false;
  if ((changes & MTP_CHANGE_LIVEVIEW_FRAME) && (mtp->frame_id != lastFrameId || mtp->frame_version != lastFrameVersion)) {
    lastFrameId = mtp->frame_id;
    lastFrameVersion = mtp->frame_version;
    newFrame = true;
  }
  if ((changes & MTP_CHANGE_VIDEO) && pendingRequest && pendingRequest->type == CAMERA_REQUEST_EnableVideo &&
      !mtp->video_pending)
    completePending(mtp->video_result);
  isBusy = busyNow();
  if (!p) return;
  p->broadcastCameraUpdated(this);
  if (changes & MTP_CHANGE_LIVEVIEW_STATE) p->broadcastCameraChanged(this);
  if (changes & MTP_CHANGE_PROPERTIES) p->broadcastProperties(this, false);
  if (newFrame) p->handleLiveviewFrame(this, mtp->liveview_frame.data, mtp->liveview_frame.length);
}

// ---- camera operations --------------------------------------------------------

void WPDDevice::connect(CameraRequest* request) {
  bool ok = registerDevice();
  if (CameraProcessor* p = processor()) p->handleConnected(ok, this);
  CameraRequest::complete(request, ok, this);
}

void WPDDevice::connectNoReply() { connect(nullptr); }

void WPDDevice::disconnect(CameraRequest* request) {
  reconnectWanted = false;
  unregisterDevice();
  ++numConnectionAttempts;
  isConnected = false;
  if (CameraProcessor* p = processor()) {
    p->broadcastCameraUpdated(this);
    p->broadcastStatusf("Camera disconnected: %s", name.text);
  }
  CameraRequest::complete(request, true, this);
}

void WPDDevice::disconnectNoReply() { disconnect(nullptr); }

void WPDDevice::download(CameraRequest* request, CameraPhoto* photo) { downloadPhoto(request, photo); }

void WPDDevice::downloadNoReply(CameraPhoto* photo) { downloadPhoto(nullptr, photo); }

bool WPDDevice::applyProperty(camera_property_t type, int32_t valueIndex) {
  CameraProcessor* p = processor();
  WPDSettings* s = static_cast<WPDSettings*>(settings);
  if (isOpen() && isRegistered() && mtp && s) {
    int32_t slot = s->slotOf(type);
    if (slot >= 0 && slot < MTP_SLOT_COUNT && isNotBusy()) {
      mtpslot_t* target = &mtp->slots[slot];
      if (target->set && target->settable && target->set(mtp, target, valueIndex)) {
        if (p) p->broadcastProperties(this, true);
        return true;
      }
    }
  }
  // Every view falls back to the camera's value.
  if (s && type >= 0 && type < CAMERA_PROPERTY_Count) ++s->settings[type].valueChangeCount;
  if (p) p->broadcastProperties(this, false);
  return false;
}

void WPDDevice::setProperty(CameraRequest* request, camera_property_t type, int32_t valueIndex) {
  CameraRequest::complete(request, applyProperty(type, valueIndex), this);
}

void WPDDevice::setPropertyNoReply(camera_property_t type, int32_t valueIndex) { applyProperty(type, valueIndex); }

void WPDDevice::setTime(CameraRequest* request, int64_t offset, timeunit_t unit) {
  bool ok = isOpen() && isRegistered() && mtp && mtp_device_set_time(mtp, offset, unit);
  CameraRequest::complete(request, ok, this);
}

void WPDDevice::setTimeNoReply(int64_t offset, timeunit_t unit) {
  if (isOpen() && isRegistered() && mtp) mtp_device_set_time(mtp, offset, unit);
}

void WPDDevice::takePhoto(CameraRequest* request, float bulbSeconds) {
  if (refuseBulbTime(request, bulbSeconds)) return;
  // A camera that lists no capture operation is sent none: its shot fails
  // now, with the reason, rather than as a refusal it never made.
  if (isOpen() && isRegistered() && mtp && !mtp->take_photo && !(mtp->bulb_allowed && mtp->bulb_start)) {
    reportShotFailure("Camera lists no capture operation");
    ++numPhotosFailed;
    CameraRequest::complete(request, false, this);
    return;
  }
  if (!isOpen() || !isRegistered() || !mtp || isMirrorLockupEnabled) {
    ++numPhotosFailed;
    CameraRequest::complete(request, false, this);
    return;
  }
  const timeout_t deadline = shotDeadlineFrom(bulbSeconds);
  // A shot sent while the last is in flight (a double click, a pedal that
  // bounces) takes its turn, within its own deadline.
  if (!readyToShoot() || waitingShots.count > 0) return waitShot(request, bulbSeconds, deadline, false);
  fireShot(request, bulbSeconds, deadline);
}

void WPDDevice::fireShot(CameraRequest* request, float bulbSeconds, const timeout_t& deadline) {
  firingDeadline = deadline;
  const uint64_t bulbMs = (uint64_t)(bulbSeconds * 1000.0f);
  // A bulb exposure may set properties through the buffers every camera
  // shares, so it starts here.
  if (request && request->allCameras && !mtp->bulb_allowed && handCapture(request, bulbMs)) return;
  shotStarted(request, start_capture(mtp, request, bulbMs), bulbSeconds);
}

void WPDDevice::shotStarted(CameraRequest* request, bool started, float bulbSeconds) {
  if (started) {
    pendingRequest = request;
    photosPerBatch = mtp->files_per_shot;
    shotDeadline = firingDeadline;
    return;
  }
  // A body still busy with its last shot is asked again while the shot has time.
  if (mtp && mtp_device_capture_busy(mtp) && !timeout_expired(&firingDeadline))
    return waitShot(request, bulbSeconds, firingDeadline, true);
  ++numPhotosFailed;
  CameraRequest::complete(request, false, this);
}

// ---- the USB thread of shots ------------------------------------------------

bool WPDDevice::handCapture(CameraRequest* request, uint64_t bulbMs) {
  wpdshotthread_t* t = shotThread;
  if (!t) return false;
  {
    std::lock_guard<std::mutex> g(t->lock);
    t->mtp = mtp;
    t->request = request;
    t->bulbMs = bulbMs;
    t->done = false;
  }
  // Woken with the other cameras' threads at the shot's first finishShot;
  // at once when there is no room to keep it for that.
  try {
    handed_shots().push_back(t);
  } catch (const std::bad_alloc&) {
    wake_shot_thread(t);
  }
  firingRequest = request;
  pendingRequest = request;  // the camera is busy with it from now on
  return true;
}

void WPDDevice::finishShot() {
  CameraRequest* request = firingRequest;
  if (!request) return;
  release_handed_shots();
  firingRequest = nullptr;
  wpdshotthread_t* t = shotThread;
  bool started;
  {
    std::unique_lock<std::mutex> g(t->lock);
    t->signal.wait(g, [t] { return t->done; });
    t->done = false;
    started = t->started;
  }
  pendingRequest = nullptr;
  shotStarted(request, started, 0.0f);  // only shots without bulb are handed over
}

void WPDDevice::startShotThread() {
  if (shotThread) return;
  auto* t = new (std::nothrow) wpdshotthread_t;
  if (!t) return;
  if (!thread_start(&t->thread, shot_thread_main, t, strview_make("USBSHOT"))) {
    log_text(LOG_LEVEL_ERROR, LOG_CAT_CAMERA, "Failed to start the USB thread of a camera's shots");
    delete t;
    return;
  }
  shotThread = t;
}

void WPDDevice::stopShotThread() {
  wpdshotthread_t* t = shotThread;
  if (!t) return;
  finishShot();
  shotThread = nullptr;
  {
    std::lock_guard<std::mutex> g(t->lock);
    t->stopping = true;
  }
  t->signal.notify_all();
  thread_stop(&t->thread, nullptr, nullptr, kShotThreadStopMs, TIMEUNIT_MILLISECONDS);
  // It waits on nothing but its record; one that did not end keeps it.
  if (!t->thread.running.load()) delete t;
}

void WPDDevice::autofocus(CameraRequest* request) {
  if (isOpen() && isIdle() && isRegistered() && mtp && mtp_device_autofocus(mtp, request, 0, 0)) {
    pendingRequest = request;
    return;
  }
  ++numAutofocus;
  isFocused = false;
  CameraRequest::complete(request, false, this);
}

void WPDDevice::switchLiveview(CameraRequest* request, bool on, bool zoom) {
  if (!isOpen() || !isRegistered() || !mtp) {
    CameraRequest::complete(request, false, this);
    return;
  }
  bool (*operation)(mtpdevice_t*, bool) = zoom ? mtp->liveview_zoom : mtp->enable_liveview;
  bool ok = isNotBusy() && operation && operation(mtp, on);
  if (ok) (zoom ? mtp->zoom_wanted : mtp->liveview_wanted) = on ? 1 : 0;
  if (zoom)
    isLiveviewZoomEnabled = mtp->liveview_zoomed;
  else
    isLiveviewEnabled = mtp->liveview_active;
  CameraRequest::complete(request, ok, this);
}

void WPDDevice::enableLiveview(CameraRequest* request, bool on) { switchLiveview(request, on, false); }

void WPDDevice::liveviewZoom(CameraRequest* request, bool on) { switchLiveview(request, on, true); }

void WPDDevice::liveviewFocus(CameraRequest* request, int32_t step) {
  bool ok = isOpen() && isRegistered() && mtp && isNotBusy() && mtp->liveview_focus && mtp->liveview_focus(mtp, step);
  CameraRequest::complete(request, ok, this);
}

void WPDDevice::liveviewPosition(CameraRequest* request, int32_t x, int32_t y) {
  bool ok = isOpen() && isRegistered() && mtp && isNotBusy() && mtp->liveview_position &&
            mtp->liveview_position(mtp, x, y);
  CameraRequest::complete(request, ok, this);
}

void WPDDevice::enableDof(CameraRequest* request, bool on) {
  bool ok = isOpen() && isRegistered() && mtp && mtp->enable_dof && mtp->enable_dof(mtp, on);
  CameraRequest::complete(request, ok, this);
}

void WPDDevice::enableVideo(CameraRequest* request, bool on) {
  if (isOpen() && isIdle() && isRegistered() && mtp && isNotBusy() && mtp->enable_video && mtp->enable_video(mtp, on)) {
    pendingRequest = request;
    return;
  }
  CameraRequest::complete(request, false, this);
}

void WPDDevice::queryTime(CameraRequest* request) {
  bool ok = isOpen() && isRegistered() && mtp && mtp_device_query_time(mtp);
  CameraRequest::complete(request, ok, this);
}

void WPDDevice::format(CameraRequest* request) {
  bool ok = isOpen() && isRegistered() && mtp && isNotBusy() && mtp->format_cards &&
            mtp->format_cards(mtp, request, 0, 0);
  CameraRequest::complete(request, ok, this);
}

}  // namespace vekt
