// The sixteen actions of a Canon device's state machine: the SDK work of
// EosDevice. Each runs with the machine busy and calls other actions' work
// directly, never through the machine.

#include <algorithm>
#include <cmath>
#include <cstring>

#include "vekt/camera/cameraprocessor.h"
#include "vekt/camera/camerarequest.h"
#include "vekt/camera/cameratext.h"
#include "vekt/camera/eos/canonvalues.h"
#include "vekt/camera/downloadrate.h"
#include "vekt/camera/eos/edsdkcall.h"
#include "vekt/camera/eos/eosdevice.h"
#include "vekt/camera/eos/eosphoto.h"
#include "vekt/camera/photosaver.h"
#include "vekt/camera/photopipeline.h"
#include "vekt/camera/eos/eosdriver.h"
#include "vekt/camera/filenameexpression.h"
#include "vekt/core/log.h"
#include "vekt/core/string.h"

namespace vekt {

namespace {

constexpr uint32_t kTextPropertyBytes = 100;
constexpr uint64_t kLiveviewHeaderDump = 64;
constexpr uint32_t kAeModeMovie = 20;
constexpr float kFloatEpsilon = 1.1920929e-07f;
// A card's report is matched against this many of the camera's newest photos.
constexpr int kOfferLookBack = 8;

// The camera's owner name is outside text that ends up in file names and on
// screen: it is cleaned as every text a file-name tag inserts, and blanks at
// both ends are trimmed.
void clean_owner_name(string_t* out, const char* text, uint64_t size) {
  string_clear(out);
  filename_append_clean(out, strview_make(text, strnlen(text, size)));
  string_trim(out, [](int32_t c) { return c == ' ' || c == '\t'; });
}

bool same_region(float a, float b) {
  float scale = std::fmax(1.0f, std::fmin(std::fabs(a), std::fabs(b)));
  return std::fabs(a - b) < kFloatEpsilon * scale;
}

uint32_t record_value(const eosevent_t* record) {
  uint32_t value = 0;
  if (record->data && record->dataSize >= sizeof value) std::memcpy(&value, record->data, sizeof value);
  return value;
}

int32_t clamp_i32(int64_t v) {
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return (int32_t)v;
}

// Whether the stream holds all `size` bytes of the photo's file; a file
// that ends early is logged and is no photo.
bool arrived_whole(eds_ref_t stream, uint64_t size, const EosPhoto* photo) {
  uint64_t arrived = 0;
  if (edsdk_get_position(stream, &arrived) && arrived == size) return true;
  log_print(LOG_LEVEL_ERROR, LOG_CAT_CAMERA, "Canon download ended early: %llu of %llu bytes: %s",
            (unsigned long long)arrived, (unsigned long long)size, camera_escaped_t(photo->computedName).text());
  return false;
}

}  // namespace

void EosDevice::lock() {
  if (isType1) edsdk_send_status_command(camera, EDS_STATUS_UI_LOCK, 0);
}

void EosDevice::unlock() {
  if (isType1) edsdk_send_status_command(camera, EDS_STATUS_UI_UNLOCK, 0);
}

bool EosDevice::openSession(eosevent_t*) {
  lastPhoto = nullptr;
  restoreZoom = false;
  failPending();
  isFocused = false;
  sensorWidth = sensorHeight = 0;
  sensorRegionLeft = sensorRegionBottom = sensorRegionRight = sensorRegionTop = 0.0f;
  for (uint64_t i = 0; i < pendingEvents.count; ++i) releaseRecordItem(&pendingEvents.data[i].record);
  pendingEvents.count = 0;

  edsdk_set_camera_state_event_handler(camera, EDS_STATE_EVENT_ALL, eos_state_event_callback, this);
  edsdk_set_object_event_handler(camera, EDS_OBJECT_EVENT_ALL, eos_object_event_callback, this);
  edsdk_set_property_event_handler(camera, EDS_PROPERTY_EVENT_ALL, eos_property_event_callback, this);
  if (!edsdk_open_session(camera)) return false;

  edsdk_send_status_command(camera, EDS_STATUS_UI_LOCK, 0);
  edsdk_send_status_command(camera, EDS_STATUS_UI_UNLOCK, 0);
  lock();

  numCards = -1;
  checkVolumes(nullptr);
  bool changed = false;
  readCameraProperty(EDS_PROP_BATTERY_LEVEL, &changed);
  readCameraProperty(EDS_PROP_EVF_DEPTH_OF_FIELD_PREVIEW, &changed);
  readCameraProperty(EDS_PROP_RECORD, &changed);
  readCameraProperty(EDS_PROP_DATE_TIME, &changed);

  char text[kTextPropertyBytes];
  if (edsdk_get_property_text(camera, EDS_PROP_OWNER_NAME, text, sizeof text)) {
    string_t owner;
    string_init(&owner);
    clean_owner_name(&owner, text, sizeof text);
    if (owner.length) {
      log_print(LOG_LEVEL_INFO, LOG_CAT_CAMERA, "Setting Canon camera name from OwnerName: %s", owner.text);
      stringid_create(&name, owner);
    }
    string_free(&owner);
  }

  eosSettings()->readAll(camera, downloadJpeg);
  unlock();
  return true;
}

bool EosDevice::closeSession(eosevent_t*) {
  // The camera hears of its open offers while it can; saves under way go
  // on and are answered when they end.
  endOffers(OFFER_EVENT_Closed);
  if (isAutofocusSupported)
    edsdk_send_command(camera, EDS_CMD_PRESS_SHUTTER_BUTTON, EDS_SHUTTER_OFF);
  else if (machine.state == STATE_BulbPending)
    edsdk_send_command(camera, EDS_CMD_BULB_END, 0);
  if (machine.state == STATE_FocusPending) notifyFocus(nullptr);
  // Whatever else waits on the camera is answered now: the session is going.
  failPending();

  uint32_t off = 0;
  eosevent_t record{};
  if (isDofEnabled) {
    eosevent_set_value(&record, EDS_PROP_EVF_DEPTH_OF_FIELD_PREVIEW, 0, &off, sizeof off);
    setPropertyData(&record);
  }
  if (isVideoEnabled) {
    eosevent_set_value(&record, EDS_PROP_RECORD, 0, &off, sizeof off);
    setPropertyData(&record);
  }
  if (isLiveviewEnabled) {
    eosevent_set_value(&record, EDS_PROP_EVF_OUTPUT_DEVICE, 0, &off, sizeof off);
    setPropertyData(&record);
  }

  lastPhoto = nullptr;
  isFocused = isLiveviewEnabled = isLiveviewZoomEnabled = isDofEnabled = isVideoEnabled = false;
  sensorWidth = sensorHeight = 0;
  sensorRegionLeft = sensorRegionBottom = sensorRegionRight = sensorRegionTop = 0.0f;

  bool ok = edsdk_close_session(camera);
  if (ok) settings->clear();
  return ok;
}

bool EosDevice::sendCommand(eosevent_t* record) {
  liveviewFrameSeen = false;
  lock();
  bool ok;
  const bool shot = record->command == EDS_CMD_TAKE_PICTURE;
  if (isAutofocusSupported && shot) {
    edsdk_send_command(camera, EDS_CMD_PRESS_SHUTTER_BUTTON, EDS_SHUTTER_COMPLETELY_NON_AF);
    // The release decides the shot; in a shot of many cameras it waits
    // until every one has been fired.
    if (firingShot) {
      shotHeld = true;
      return true;
    }
    ok = edsdk_send_command(camera, EDS_CMD_PRESS_SHUTTER_BUTTON, EDS_SHUTTER_OFF);
  } else {
    ok = edsdk_send_command(camera, record->command, (int32_t)record->commandParam);
    if (ok && shot && firingShot && isType1) {
      shotHeld = true;  // unlocked by finishShot
      return true;
    }
  }
  unlock();
  return ok;
}

bool EosDevice::setPropertyData(eosevent_t* record) {
  lock();
  uint32_t value = record_value(record);
  if (record->propertyId == EDS_PROP_RECORD && value == EDS_RECORD_START && !isLiveviewEnabled) {
    uint32_t pc = EDS_EVF_OUTPUT_PC;
    edsdk_set_property_data(camera, EDS_PROP_EVF_OUTPUT_DEVICE, 0, sizeof pc, &pc);
  }
  const void* data = record->data;
  uint32_t size = record->dataSize;
  if (numCards == 0 && record->propertyId == EDS_PROP_SAVE_TO && value != EDS_SAVE_TO_HOST) {
    log_print(LOG_LEVEL_WARNING, LOG_CAT_CAMERA, "No memory card present so unable to set storage mode: %s",
              value == EDS_SAVE_TO_BOTH ? "Both" : "Card");
    value = EDS_SAVE_TO_HOST;
    data = &value;
    size = sizeof value;
  }
  bool ok = edsdk_set_property_data(camera, record->propertyId, (int32_t)record->propertyParam, size, data);
  if (record->propertyId == EDS_PROP_SAVE_TO && value != EDS_SAVE_TO_CAMERA)
    edsdk_set_capacity(camera, eds_capacity_t{0x7FFFFFFF, 4096, 1});
  unlock();
  return ok;
}

bool EosDevice::downloadPhoto(eosevent_t* record) {
  lastFetch = startDownload(record->photo);
  return lastFetch != fetch_t::failed;
}

EosDevice::fetch_t EosDevice::startDownload(EosPhoto* photo) {
  CameraProcessor* p = processor();
  EosDriver* owner = static_cast<EosDriver*>(driver);
  if (!photo || !p || !owner || !photo->isFilenameValid) return fetch_t::failed;
  // A save under way is this download's end.
  if (photo->isSaving()) return fetch_t::saving;
  if (photo->isDownloaded) return fetch_t::saved;
  uint64_t size = (uint64_t)photo->fileSize;
  if (photo->fileSize < 0 || size > EOS_DOWNLOAD_MAX_BYTES) {
    log_print(LOG_LEVEL_ERROR, LOG_CAT_CAMERA, "Refusing to download %lld bytes: more than the %llu a photo may have",
              (long long)photo->fileSize, (unsigned long long)EOS_DOWNLOAD_MAX_BYTES);
    // The camera keeps a file it may not hand over.
    photo->offerEvent(OFFER_EVENT_Cancelled);
    return fetch_t::failed;
  }
  // Nothing is fetched that could not be saved: the file stays where it is.
  if (!photo->canBeSaved()) return fetch_t::failed;
  strview_t folder = p->photoFolder;
  photosaveplace_t place{folder, photo->extension, photo->computedName, photo->replacedPath};

  // Bytes fetched before whose save failed are saved again, without asking
  // the camera: they are under way again, no longer kept.
  if (photo->kept) {
    const uint64_t length = photosave_length(photo->save);
    if (!owner->trackSave(photo)) return fetch_t::failed;
    if (!photosaver_resave(photo->save, place)) {
      owner->forgetSave(photo);
      return fetch_t::failed;
    }
    photo->kept = false;
    p->keptBytesTotal -= std::min(p->keptBytesTotal, length);
    p->keptBytesUnderWay += length;
    photo->offerEvent(OFFER_EVENT_Taken);
    return fetch_t::saving;
  }

  if (!photo->item) return fetch_t::failed;
  // The camera hands a file over once: it is asked for it only when its
  // bytes could be kept should their save fail. Saves under way make room
  // as they end; without them only a DownloadAll of kept bytes does.
  if (!p->hasRoomToKeep(size)) {
    if (p->keptBytesUnderWay > 0) return fetch_t::waiting;
    if (photo->wasOffered())
      photo->offerEvent(OFFER_EVENT_NoRoom);
    else
      photo->leftOnCamera(size);
    return fetch_t::failed;
  }

  log_print(LOG_LEVEL_VERBOSE, LOG_CAT_CAMERA, "Downloading file: %lld bytes", (long long)photo->fileSize);
  photosaver_t* saver = owner->photoSaver();
  photosave_t* save = saver ? photosaver_begin(saver, place, size, owner->location(), EOS_DRIVER_SaveEnded) : nullptr;
  // No buffer (logged): the file stays on the camera and is tried again.
  if (!save) return fetch_t::failed;
  photo->save = save;
  if (!owner->trackSave(photo)) {
    photo->save = nullptr;
    photosave_release(save);
    return fetch_t::failed;
  }

  // The parts go straight into the save's buffer, and the saver hashes and
  // writes each one while the next arrives.
  uint64_t start = time_counter();
  eds_ref_t stream = nullptr;
  bool delivered = edsdk_create_memory_stream_from_pointer(photosave_data(save), size, &stream);
  uint64_t done = 0;
  while (delivered && done < size) {
    uint64_t part = size - done < EOS_DOWNLOAD_CHUNK_BYTES ? size - done : EOS_DOWNLOAD_CHUNK_BYTES;
    delivered = edsdk_download(photo->item, part, stream);
    done += part;
    // A part that came short is caught below, and the save then dropped.
    if (delivered) photosave_arrived(save, done);
  }
  // The stream says what arrived: a file that ends early is no photo.
  if (delivered) delivered = arrived_whole(stream, size, photo);
  if (stream) edsdk_release(stream);
  photosave_end(save, delivered);
  if (!delivered) {
    owner->forgetSave(photo);
    photo->save = nullptr;
    photosave_release(save);
    // The camera keeps a file it could not hand over.
    photo->offerEvent(OFFER_EVENT_Undelivered);
    return fetch_t::failed;
  }
  downloadRate = report_download_rate(time_counter() - start, size);
  p->keptBytesUnderWay += size;
  photo->offerEvent(OFFER_EVENT_Taken);
  return fetch_t::saving;
}

bool EosDevice::downloadLiveview(eosevent_t*) {
  CameraProcessor* p = processor();
  uint64_t start = time_counter();
  log_print(LOG_LEVEL_VERBOSE, LOG_CAT_CAMERA, "Downloading Canon liveview");

  void* data = nullptr;
  bool grown = buffer_reserve(&liveviewBuffer, EOS_LIVEVIEW_BUFFER_BYTES, &data);
  eds_ref_t stream = nullptr;
  eds_ref_t evf = nullptr;
  bool fetched = false;
  bool passed = false;
  bool changed = false;
  uint64_t size = 0;
  if (grown && edsdk_create_memory_stream_from_pointer(data, EOS_LIVEVIEW_BUFFER_BYTES, &stream) &&
      edsdk_create_evf_image_ref(stream, &evf) && edsdk_download_evf_image(camera, evf, !liveviewFrameSeen)) {
    fetched = true;
    liveviewFrameSeen = true;
    if (restoreZoom) {
      restoreZoom = false;
      isLiveviewZoomEnabled = true;
      uint32_t zoom = 5;
      eosevent_t record{};
      eosevent_set_value(&record, EDS_PROP_EVF_ZOOM, 0, &zoom, sizeof zoom);
      setPropertyData(&record);
    } else {
      passed = true;
      eds_size_t coords{};
      edsdk_get_property_data(evf, EDS_PROP_EVF_COORDINATE_SYSTEM, 0, sizeof coords, &coords);
      float left = 0, bottom = 0, right = (float)coords.width, top = (float)coords.height;
      if (isLiveviewZoomEnabled) {
        eds_rect_t rect{};
        edsdk_get_property_data(evf, EDS_PROP_EVF_ZOOM_RECT, 0, sizeof rect, &rect);
        zoomX = rect.x;
        zoomY = rect.y;
        left = (float)rect.x;
        bottom = (float)coords.height - (float)rect.y - (float)rect.height;
        right = (float)rect.x + (float)rect.width;
        top = (float)coords.height - (float)rect.y;
      }
      bool same = coords.width == sensorWidth && coords.height == sensorHeight &&
                  same_region(left, sensorRegionLeft) && same_region(bottom, sensorRegionBottom) &&
                  same_region(right, sensorRegionRight) && same_region(top, sensorRegionTop);
      if (!same) {
        sensorWidth = coords.width;
        sensorHeight = coords.height;
        sensorRegionLeft = left;
        sensorRegionBottom = bottom;
        sensorRegionRight = right;
        sensorRegionTop = top;
        log_print(LOG_LEVEL_VERBOSE, LOG_CAT_CAMERA, "Canon liveview position: %d %d", zoomX, zoomY);
        changed = true;
      }
      edsdk_get_position(stream, &size);
      if (size > EOS_LIVEVIEW_BUFFER_BYTES) size = EOS_LIVEVIEW_BUFFER_BYTES;
      log_print(LOG_LEVEL_VERBOSE, LOG_CAT_CAMERA, "Canon liveview data size: %d", (int)size);
      if (dumpLiveviewHeader && log_enabled(LOG_LEVEL_INFO, LOG_CAT_CAMERA)) {
        dumpLiveviewHeader = false;
        if (log_begin(LOG_LEVEL_INFO, LOG_CAT_CAMERA)) {
          log_write("Canon liveview header:\n");
          log_hexdump(data, size < kLiveviewHeaderDump ? size : kLiveviewHeaderDump);
          log_end();
        }
      }
    }
  }
  if (stream) {
    if (evf) edsdk_release(evf);
    edsdk_release(stream);
  }
  if (grown) {
    liveviewBuffer.length = passed ? size : 0;
    static_cast<char*>(data)[liveviewBuffer.length] = 0;
  }
  log_print(LOG_LEVEL_VERBOSE, LOG_CAT_CAMERA, "Canon liveview download took: %fms",
            (double)ticks_to_time_float(time_counter() - start, TIMEUNIT_MICROSECONDS) / 1000.0);
  if (passed && p) {
    if (changed) p->broadcastCameraChanged(this);
    p->handleLiveviewFrame(this, data, size);
  }
  if (fetched) completeLiveviewRequest(true);
  return fetched || !liveviewFrameSeen;
}

bool EosDevice::formatCards(eosevent_t*) {
  int32_t count = 0;
  if (!edsdk_get_child_count(camera, &count)) return false;
  for (int32_t i = 0; i < count; ++i) {
    eds_ref_t volume = nullptr;
    if (!edsdk_get_child_at_index(camera, i, &volume)) {
      log_print(LOG_LEVEL_ERROR, LOG_CAT_CAMERA, "Failed to query memory card: %u", (unsigned)i);
      return false;
    }
    eds_volume_info_t info;
    if (!edsdk_get_volume_info(volume, &info)) {
      edsdk_release(volume);
      continue;
    }
    bool formatted = true;
    if ((int32_t)info.access >= 0 && info.storageType != EDS_STORAGE_NONE && info.maxCapacity != 0) {
      log_print(LOG_LEVEL_INFO, LOG_CAT_CAMERA, "Formatting memory card in %s: %u",
                camera_escaped_t(serialNumber).text(), (unsigned)i);
      formatted = edsdk_format_volume(volume);
    }
    edsdk_release(volume);
    if (!formatted) {
      log_print(LOG_LEVEL_ERROR, LOG_CAT_CAMERA, "Failed to format card: %u", (unsigned)i);
      return false;
    }
  }
  return true;
}

bool EosDevice::checkVolumes(eosevent_t*) {
  int32_t count = 0;
  if (!edsdk_get_child_count(camera, &count)) return false;
  int32_t cards = 0;
  for (int32_t i = 0; i < count; ++i) {
    eds_ref_t volume = nullptr;
    if (!edsdk_get_child_at_index(camera, i, &volume)) {
      log_print(LOG_LEVEL_ERROR, LOG_CAT_CAMERA, "Failed to query memory card: %u", (unsigned)i);
      continue;
    }
    eds_volume_info_t info;
    bool read = edsdk_get_volume_info(volume, &info);
    edsdk_release(volume);
    if (read && (int32_t)info.access >= 0 && info.storageType != EDS_STORAGE_NONE && info.maxCapacity != 0) ++cards;
  }
  if (cards != numCards) {
    log_print(LOG_LEVEL_INFO, LOG_CAT_CAMERA,
              cards > numCards ? "Memory card(s) detected in camera: %s - %d card(s)"
                               : "Memory card(s) removed in camera: %s - %d card(s)",
              camera_escaped_t(serialNumber).text(), cards);
    numCards = cards;
  }
  return true;
}

bool EosDevice::processTransfer(eosevent_t* record) {
  if (!eos_format_is_still(record->itemInfo.format)) {
    edsdk_download_cancel(record->item);
    log_print(LOG_LEVEL_INFO, LOG_CAT_CAMERA, "Canon transfer cancelled: %s",
              camera_escaped_t(strview_make(record->itemInfo.name)).text());
    return true;
  }
  EosPhoto* photo = newPhoto(record);
  if (!photo) {
    // Nothing can take the file: the camera is told so rather than left waiting.
    edsdk_download_cancel(record->item);
    log_print(LOG_LEVEL_INFO, LOG_CAT_CAMERA, "Canon transfer cancelled: %s",
              camera_escaped_t(strview_make(record->itemInfo.name)).text());
    return true;
  }
  lastPhoto = photo;
  record->photo = photo;
  photo->offerEvent(OFFER_EVENT_Offered);
  // Its bytes are saved while the camera thread goes on (the next camera's
  // offer, say), and the end reports it; one that waits for room is taken
  // as soon as there is some, and reported then.
  fetch_t fetched = startDownload(photo);
  if (fetched == fetch_t::saving || fetched == fetch_t::waiting) return true;
  if (CameraProcessor* p = processor()) p->handlePhotoDownloaded(photo, fetched == fetch_t::saved);
  return true;
}

bool EosDevice::isOfferedItem(const eds_dir_item_info_t& info) const {
  auto same = [&info](const EosPhoto* photo) {
    return photo->itemInfo.size == info.size && photo->itemInfo.groupId == info.groupId &&
           std::strncmp(photo->itemInfo.name, info.name, sizeof info.name) == 0;
  };
  if (lastPhoto && same(lastPhoto)) return true;
  // The handlers of a shot arrive together: a RAW+JPEG shot stored on the
  // card too offers both files before the card reports either, so the
  // report may be of an offer before the last one.
  CameraProcessor* p = processor();
  int looked = 0;
  for (uint64_t i = p ? p->photos.count : 0; i-- > 0 && looked < kOfferLookBack;) {
    if (p->photos.data[i]->device != this) continue;
    ++looked;
    const EosPhoto* photo = static_cast<const EosPhoto*>(p->photos.data[i]);
    if (photo->wasOffered() && same(photo)) return true;
  }
  return false;
}

bool EosDevice::notifyPhoto(eosevent_t* record) {
  CameraProcessor* p = processor();
  if (isLiveviewZoomEnabled) {
    isLiveviewZoomEnabled = false;
    if (p) p->broadcastCameraChanged(this);
  }
  const eds_dir_item_info_t& info = record->itemInfo;
  if (isOfferedItem(info)) return true;
  if (!eos_format_is_still(info.format) && info.format != EOS_FORMAT_VIDEO) return true;
  EosPhoto* photo = newPhoto(record);
  if (photo && photo->format == IMAGE_FORMAT_JPEG && !photo->isDownloaded && downloadJpeg) {
    record->photo = photo;
    bool ok = downloadPhoto(record);
    // Reported when its save ends, or when it can no longer wait for room.
    if (ok && deferDownload(photo, nullptr)) return true;
    ok = ok && lastFetch == fetch_t::saved;
    if (p) p->handlePhotoDownloaded(photo, ok);
    return ok;
  }
  return true;
}

bool EosDevice::notifyFocus(eosevent_t*) {
  uint32_t command = isLiveviewEnabled ? EDS_CMD_EVF_AUTOFOCUS : EDS_CMD_PRESS_SHUTTER_BUTTON;
  isFocused = edsdk_send_command(camera, command, 0);
  if (CameraRequest* request = pendingRequest) {
    pendingRequest = nullptr;
    ++numAutofocus;
    CameraRequest::complete(request, isFocused, this);
  }
  return true;
}

void EosDevice::notifyFailure(eosevent_t*) {
  if (CameraRequest* request = pendingRequest) {
    pendingRequest = nullptr;
    if (camera_request_is_shot(request)) ++numPhotosFailed;
    CameraRequest::complete(request, false, this);
  }
}

void EosDevice::abort(eosevent_t*) {
  // The camera is gone; the bytes it delivered are still saved, their ends
  // taken up by the driver.
  endOffers(OFFER_EVENT_Gone);
  failPending();
  if (CameraProcessor* p = processor()) p->handleCameraRemoved(this);
}

bool EosDevice::readCameraProperty(uint32_t id, bool* changed) {
  uint32_t value = 0;
  switch (id) {
    case EDS_PROP_DATE_TIME: {
      eds_time_t t{};
      if (edsdk_get_property_data(camera, id, 0, sizeof t, &t)) {
        date_t d;
        date_set(&d, (int32_t)t.year, (int32_t)t.month, (int32_t)t.day, (int32_t)t.hour, (int32_t)t.minute,
                 (int32_t)t.second, 0);
        int64_t cameraUs = d.timestamp + (int64_t)t.milliseconds * 1000;
        dateTimeOffset = clamp_i32((cameraUs - time_wall_us()) / 1000);
      }
      return true;
    }
    case EDS_PROP_BATTERY_LEVEL:
      if (!edsdk_get_property_data(camera, id, 0, sizeof value, &value))
        batteryLevel = -1.0f;
      else
        batteryLevel = value <= 100 ? (float)value / 100.0f : 2.0f;
      return true;
    case EDS_PROP_FOCUS_INFO: {
      // Only a property event, run outside the machine, may end the focus.
      if (machine.state != STATE_FocusPending || machine.busy) return true;
      eds_focus_info_t info;
      if (edsdk_get_property_data(camera, id, 0, sizeof info, &info))
        log_print(LOG_LEVEL_INFO, LOG_CAT_CAMERA, "Canon focus info pointNumber=%d executeMode=%d",
                  (int)info.pointNumber, (int)info.executeMode);
      unlock();
      runEvent(EVENT_FocusComplete);
      lock();
      return true;
    }
    case EDS_PROP_EVF_OUTPUT_DEVICE: {
      bool ok = edsdk_get_property_data(camera, id, 0, sizeof value, &value);
      log_print(LOG_LEVEL_VERBOSE, LOG_CAT_CAMERA, "Canon liveview Evf_OutputDevice: %d", (int)value);
      if (ok) {
        if (value & EDS_EVF_OUTPUT_PC) {
          isLiveviewEnabled = true;
        } else {
          isLiveviewEnabled = false;
          isLiveviewZoomEnabled = false;
        }
        *changed = true;
        log_print(LOG_LEVEL_INFO, LOG_CAT_CAMERA, "Canon liveview status for %s: %s (zoom %s)",
                  camera_escaped_t(name).text(),
                  isLiveviewEnabled ? "enabled" : "disabled", isLiveviewZoomEnabled ? "enabled" : "disabled");
      }
      return ok;
    }
    case EDS_PROP_EVF_DEPTH_OF_FIELD_PREVIEW:
      isDofEnabled = edsdk_get_property_data(camera, id, 0, sizeof value, &value) && value != 0;
      return true;
    case EDS_PROP_EVF_ZOOM: {
      bool ok = edsdk_get_property_data(camera, id, 0, sizeof value, &value);
      if (ok) {
        isLiveviewZoomEnabled = value != 1;
        *changed = true;
      }
      return ok;
    }
    case EDS_PROP_RECORD: {
      edsdk_get_property_data(camera, id, 0, sizeof value, &value);
      log_print(LOG_LEVEL_INFO, LOG_CAT_CAMERA, "Canon record state: %d", (int)value);
      isVideoSupported = value == EDS_RECORD_READY || value == EDS_RECORD_START;
      isVideoEnabled = value == EDS_RECORD_START;
      uint32_t ae = 0;
      if (edsdk_get_property_data(camera, EDS_PROP_AE_MODE, 0, sizeof ae, &ae, true) && ae == kAeModeMovie)
        isVideoSupported = true;
      return true;
    }
    default: return eosSettings()->readProperty(camera, id, downloadJpeg);
  }
}

bool EosDevice::notifyProperty(eosevent_t* record) {
  lock();
  bool changed = false;
  bool ok = readCameraProperty(record->propertyId, &changed);
  unlock();
  if (!ok) return false;
  if (CameraProcessor* p = processor()) {
    if (changed) p->broadcastCameraChanged(this);
    p->broadcastCameraUpdated(this);
    p->broadcastProperties(this, false);
  }
  return true;
}

}  // namespace vekt
