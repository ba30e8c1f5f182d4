#include "vekt/camera/eos/eosdriver.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "vekt/camera/cameramessage.h"
#include "vekt/camera/cameraprocessor.h"
#include "vekt/camera/cameratext.h"
#include "vekt/camera/eos/canonmodels.h"
#include "vekt/camera/eos/edsdkcall.h"
#include "vekt/camera/eos/eosdevice.h"
#include "vekt/camera/eos/eosphoto.h"
#include "vekt/camera/photopipeline.h"
#include "vekt/core/heap.h"
#include "vekt/core/log.h"
#include "vekt/msg/messagequeue.h"

namespace vekt {

namespace {

constexpr const char* kLocationName = "vekt::EosDriver";

// A text field of the SDK's records, which need not end within its bound.
strview_t bounded(const char* text, uint64_t size) { return strview_make(text, strnlen(text, size)); }

// Every driver that started the SDK relies on it until its own release, in
// the order they started; camera thread only, like the SDK itself. The SDK
// keeps one camera-added handler: it names the newest of them.
vector_t<EosDriver*> g_sdkUsers;

// Whether the driver was the newest user, whose handler the SDK holds.
bool remove_sdk_user(EosDriver* driver) {
  uint64_t at = 0;
  while (at < g_sdkUsers.count && g_sdkUsers.data[at] != driver) ++at;
  if (at == g_sdkUsers.count) return false;
  bool newest = at + 1 == g_sdkUsers.count;
  for (; at + 1 < g_sdkUsers.count; ++at) g_sdkUsers.data[at] = g_sdkUsers.data[at + 1];
  if (--g_sdkUsers.count == 0) vector_free(&g_sdkUsers);
  return newest;
}

CameraDriver* make_driver(CameraProcessor* processor, void*) { return new (std::nothrow) EosDriver(processor); }

}  // namespace

int32_t eos_sdk_users() { return (int32_t)g_sdkUsers.count; }

void eos_driver_install() { camera_driver_set_maker(CAMERA_DRIVER_CanonEos, make_driver, nullptr); }

EosDriver::EosDriver(CameraProcessor* owner) : CameraDriver(owner, "Canon"), MessageProcessor(kLocationName, false) {}

EosDriver::~EosDriver() {
  photosaver_free(saver);
  vector_free(&saving);
}

bool EosDriver::initialise() {
  // A second start registers the handler again, so this driver becomes the
  // newest user.
  if (holdsSdk) remove_sdk_user(this);
  if (holdsSdk || g_sdkUsers.count > 0 || edsdk_initialize()) {
    // The vector has logged an allocation failure; the SDK is then not ours.
    holdsSdk = detail::vector_push(&g_sdkUsers, this);
    if (!holdsSdk && g_sdkUsers.count == 0) edsdk_terminate();
  }
  if (holdsSdk) edsdk_set_camera_added_handler(eos_camera_added_callback, this);
  if (!queue())
    if (MessageQueue* q = currentMessageQueue()) q->registerProcessor(this);
  return holdsSdk;
}

photosaver_t* EosDriver::photoSaver() {
  if (!saver) saver = photosaver_create();
  return saver;
}

void EosDriver::release() {
  // The photos are gone, each having waited for its save; what the saver
  // still posts goes nowhere.
  saving.count = 0;
  photosaver_free(saver);
  saver = nullptr;
  if (MessageQueue* q = queue()) q->unregisterProcessor(this);
  if (!holdsSdk) return;
  holdsSdk = false;
  bool handlerWasOurs = remove_sdk_user(this);
  if (g_sdkUsers.count == 0) {
    edsdk_set_camera_added_handler(nullptr, nullptr, true);
    edsdk_terminate();
  } else if (handlerWasOurs) {
    // The SDK keeps one handler: the newest driver still using it gets it
    // back; one that registered later than us keeps its own.
    edsdk_set_camera_added_handler(eos_camera_added_callback, g_sdkUsers.data[g_sdkUsers.count - 1]);
  }
}

void EosDriver::receive(Message message) {
  // Only our own posts; a broadcast to every processor is no news of a camera.
  if (message.isNull() || message.header->dstId != location()) return;
  if (!processor) return;
  int32_t kind = 0;
  if (message_get_int(message, 0, &kind) && kind == EOS_DRIVER_SaveEnded) {
    takeUpSaves();
    return;
  }
  processor->broadcastStatus("New camera detected...");
  processor->detectRequested = true;
}

void EosDriver::update() { takeUpSaves(); }

bool EosDriver::trackSave(EosPhoto* photo) {
  if (!detail::vector_push(&saving, photo)) return false;
  photo->saveDriver = this;
  return true;
}

void EosDriver::forgetSave(EosPhoto* photo) {
  for (uint64_t i = 0; i < saving.count; ++i)
    if (saving.data[i] == photo) {
      detail::vector_erase_at(&saving, i);
      return;
    }
}

void EosDriver::takeUpSaves(EosPhoto* only) {
  if (only) {
    if (!only->isSaving()) return;
    photosave_wait(only->save);
    forgetSave(only);
    takeUpSave(only);
    return;
  }
  bool ended = false;
  // Most cycles hold no save: nothing is walked then.
  for (uint64_t i = 0; i < saving.count;) {
    EosPhoto* photo = saving.data[i];
    if (!photosave_done(photo->save)) {
      ++i;
      continue;
    }
    detail::vector_erase_at(&saving, i);
    takeUpSave(photo);
    ended = true;
  }
  if (!ended || !processor) return;
  // Their bytes are no longer under way: what waited for room may fit now.
  for (uint64_t i = 0; i < processor->cameras.count; ++i)
    if (processor->cameras.data[i]->driver == this) static_cast<EosDevice*>(processor->cameras.data[i])->takeWaiting();
}

void EosDriver::takeUpSave(EosPhoto* photo) {
  photosave_t* save = photo->save;
  CameraProcessor* p = photo->processor;
  const uint64_t length = photosave_length(save);
  if (p) p->keptBytesUnderWay -= std::min(p->keptBytesUnderWay, length);
  EosDevice* camera = static_cast<EosDevice*>(photo->device);
  const bool ok = photosave_ok(save);
  if (ok) {
    // Renamed or deleted while it was saved: the file follows, as it would
    // have had it been saved first.
    string_t wanted;
    string_init(&wanted);
    string_assign(&wanted, photo->computedName);
    bool renamed = !strview_equal(wanted, photosave_asked_name(save));
    photo->recordSaved(photosave_name(save), photosave_path(save), photosave_sha1(save), length);
    if (renamed) photo->rename(wanted);
    if (photo->isDeleted) photo_delete_file(photo->filePath);
    string_free(&wanted);
    photosave_release(save);
    photo->save = nullptr;
    photo->offerEvent(OFFER_EVENT_Saved);
  } else {
    photo->recordSaveFailed(photosave_asked_name(save), photosave_error(save));
    // Room for them was held since the fetch: the bytes always fit.
    photo->kept = true;
    if (p) p->keptBytesTotal += length;
    photo->offerEvent(OFFER_EVENT_SaveFailed);
    if (!camera || photo->isDeleted) {
      // Nothing could save them again: the photo was deleted, or its camera
      // is gone (no download reaches it).
      log_print(LOG_LEVEL_ERROR, LOG_CAT_CAMERA, "Photo bytes not kept: %s - %s",
                camera_escaped_t(photo->computedName).text(),
                camera ? "the photo was deleted" : "its camera is gone");
      photo->dropKept();
      photo->offerEvent(OFFER_EVENT_Cancelled);
    }
  }
  if (camera)
    camera->reportDownload(photo, ok);
  else if (p)
    p->handlePhotoDownloaded(photo, ok);
}

eds_error_t eos_camera_added_callback(void* context) {
  EosDriver* driver = static_cast<EosDriver*>(context);
  log_print(LOG_LEVEL_INFO, LOG_CAT_CAMERA, "Canon EOS camera added");
  if (!driver) return EDS_ERR_OK;
  MessageBuilder* b = driver->builder();
  if (!b || !b->begin()) return EDS_ERR_OK;
  Message m = b->finish();
  if (!m.isNull()) driver->sendEvent(m, driver->location());
  return EDS_ERR_OK;
}

bool EosDriver::isNativeDevice(strview_t make, strview_t model) {
  static const char kCanon[] = "CANON";
  const uint64_t n = sizeof kCanon - 1;
  bool canon = false;
  for (uint64_t i = 0; i + n <= make.length && !canon; ++i) canon = std::memcmp(make.text + i, kCanon, n) == 0;
  int32_t wanted = canon ? eos_model_from_text(model) : EOS_MODEL_UNKNOWN;
  if (wanted == EOS_MODEL_UNKNOWN || !holdsSdk) return false;
  // The SDK claims a body only when it lists one of that model itself, so a
  // camera it cannot reach (on Linux it reaches simulated ones only) is left
  // to the portable-device driver instead of to no driver at all.
  eds_ref_t list = nullptr;
  edsdk_trace("EdsGetCameraList");
  eds_error_t code = EdsGetCameraList(&list);
  if (code != EDS_ERR_OK) {
    edsdk_report_error("EdsGetCameraList", code);
    return false;
  }
  int32_t count = 0;
  bool listed = false;
  if (edsdk_get_child_count(list, &count)) {
    for (int32_t i = 0; i < count && !listed; ++i) {
      eds_ref_t camera = nullptr;
      if (!edsdk_get_child_at_index(list, i, &camera) || !camera) continue;
      eds_device_info_t info{};
      if (edsdk_get_device_info(camera, &info))
        listed = eos_model_from_text(strview_make(info.description, strnlen(info.description, sizeof info.description))) == wanted;
      edsdk_release(camera);
    }
  }
  edsdk_release(list);
  return listed;
}

bool EosDriver::isNewCamera(eds_ref_t camera, int32_t index) {
  const char* status;
  bool isNew = false;
  eds_device_info_t info{};
  if (!camera) {
    status = "Not connected";
  } else {
    edsdk_get_device_info(camera, &info);
    EosDevice* known = nullptr;
    for (uint64_t i = 0; processor && i < processor->cameras.count && !known; ++i) {
      CameraDevice* device = processor->cameras.data[i];
      if (device->driver != this) continue;
      EosDevice* eos = static_cast<EosDevice*>(device);
      if (eos->camera == camera) known = eos;
    }
    if (known) {
      known->isValid = true;
      status = "Already detected";
    } else {
      status = "Newly detected";
      isNew = true;
    }
  }
  if (log_enabled(LOG_LEVEL_INFO, LOG_CAT_CAMERA) && log_begin(LOG_LEVEL_INFO, LOG_CAT_CAMERA)) {
    int32_t model = eos_model_from_text(strview_make(info.description));
    log_format("Canon camera: %d\n", index);
    // Both texts come from the camera: escaped, so neither can add a line.
    log_format("PortName:     %s\n", camera_escaped_t(bounded(info.portName, sizeof info.portName)).text());
    log_format("Description:  %s\n", camera_escaped_t(bounded(info.description, sizeof info.description)).text());
    log_format("SubType:      %d\n", (int)info.subtype);
    log_format("Reserved:     0x%x\n", info.reserved);
    log_format("Model:        %s\n", eos_model_name(model).text);
    log_format("Type1:        %s\n", eos_model_is_type1(model) ? "true" : "false");
    log_format("Status:       %s", status);
    log_write("\n");
    log_end();
  }
  return isNew;
}

void EosDriver::detect() {
  edsdk_trace("EdsGetCameraList");
  eds_ref_t list = nullptr;
  eds_error_t code = EdsGetCameraList(&list);
  if (code != EDS_ERR_OK) {
    edsdk_report_error("EdsGetCameraList", code);
    return;
  }
  int32_t count = 0;
  if (!edsdk_get_child_count(list, &count)) {
    edsdk_release(list);
    return;
  }
  log_print(LOG_LEVEL_INFO, LOG_CAT_CAMERA, "Number of Canon devices: %d", count);

  vector_t<eds_ref_t> found;
  detail::vector_init(&found, 32, false);
  for (int32_t i = 0; i < count; ++i) {
    eds_ref_t camera = nullptr;
    if (!edsdk_get_child_at_index(list, i, &camera)) continue;
    if (!isNewCamera(camera, i)) {
      if (camera) edsdk_release(camera);
      continue;
    }
    // The vector has logged an allocation failure; that camera waits for the
    // next detection.
    if (!detail::vector_push(&found, camera)) edsdk_release(camera);
  }
  log_print(LOG_LEVEL_INFO, LOG_CAT_CAMERA, "Found %u new Canon cameras", (unsigned)found.count);
  for (uint64_t i = 0; i < found.count; ++i) {
    EosDevice* device = new (std::nothrow) EosDevice(this, found.data[i]);
    if (!device) {
      edsdk_release(found.data[i]);
      continue;
    }
    if (processor)
      processor->addCamera(device);
    else
      delete device;
  }
  vector_free(&found);
  edsdk_release(list);
}

}  // namespace vekt
