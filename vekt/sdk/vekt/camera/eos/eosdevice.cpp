/*
 * Drives one camera through the Canon SDK by turning requests and camera events into events for a
 * state machine, then answering the request or telling the camera processor how it went. The SDK
 * callbacks do not run the machine themselves: they post a message to the device's own location,
 * and receive() either acts on it or queues it for update(), which works the queue off before it
 * looks at timers. A shot or autofocus request waits in pendingRequest, a liveview switch-on in
 * liveviewRequest, and downloads in their own list until the outcome is known. Camera items travel
 * inside event records as counted references, so each path that drops a record must release its
 * item.
 */
#include "vekt/camera/eos/eosdevice.h"

#include <cmath>
#include <cstring>

#include "vekt/camera/cameramessage.h"
#include "vekt/camera/cameraprocessor.h"
#include "vekt/camera/camerarequest.h"
#include "vekt/camera/cameratext.h"
#include "vekt/camera/eos/canonmodels.h"
#include "vekt/camera/eos/canonvalues.h"
#include "vekt/camera/downloadrate.h"
#include "vekt/camera/eos/edsdkcall.h"
#include "vekt/camera/eos/eosdriver.h"
#include "vekt/camera/eos/eosphoto.h"
#include "vekt/core/log.h"
#include "vekt/core/string.h"
#include "vekt/msg/messagequeue.h"

namespace vekt {

namespace {

constexpr const char* kLocationName = "vekt::EosDevice";
constexpr uint32_t kObjectEventRequestTransferDT = 0x209;
constexpr uint32_t kTextPropertyBytes = 100;

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The text within `size` bytes (it need not be terminated), blanks trimmed at
// both ends.
strview_t trimmed(const char* text, uint64_t size) {
  uint64_t n = strnlen(text, size);
  // Text of "  EOS " has n = 6; begin stops at 2 and n at 5, which leaves the 3 letters. In an
  // all-blank text begin reaches n, so the second loop does not run and the result is empty.
  uint64_t begin = 0;
  while (begin < n && is_blank(text[begin])) ++begin;
  while (n > begin && is_blank(text[n - 1])) --n;
  return strview_make(text + begin, n - begin);
}

// Stands in during the constructor's short session, so property events raised there reach no
// device code.
eds_error_t ignore_property_event(uint32_t, uint32_t, uint32_t, void*) { return EDS_ERR_OK; }

// Posts one handler message to the device's own location. False when it
// could not be built or sent; the caller then still owns any item.
bool post(EosDevice* device, int32_t kind, int32_t event, const eosevent_t* record) {
  MessageBuilder* b = device->builder();
  if (!b || !b->begin() || !b->addInt(EOS_POST_FIELD_Kind, kind)) return false;
  // The event number travels only with EOS_POST_Event; a property message is told by its kind and
  // its record alone.
  if (kind == EOS_POST_Event && !b->addInt(EOS_POST_FIELD_Event, event)) return false;
  if (record && !message_add_eos_event(b, EOS_POST_FIELD_Record, *record)) return false;
  Message m = b->finish();
  if (m.isNull()) return false;
  return device->sendEvent(m, device->location());
}

const char* property_event_name(uint32_t event) {
  switch (event) {
    case EDS_PROPERTY_EVENT_ALL: return "All";
    case EDS_PROPERTY_EVENT_CHANGED: return "PropertyChanged";
    case EDS_PROPERTY_EVENT_DESC_CHANGED: return "PropertyDescChanged";
    default: return "unknown";
  }
}

}  // namespace

// A record copied by value still has its data pointer aimed at the buffer of the record it came
// from. Call this after each such copy, before the data is read. A record with no data, or with
// more than its own buffer holds, ends up with none at all.
void eosevent_repoint(eosevent_t* record) {
  if (record->data && record->dataSize && record->dataSize <= sizeof record->value) {
    record->data = record->value;
  } else {
    record->data = nullptr;
    record->dataSize = 0;
  }
  // The name is later read as a C string, so its last byte is forced to zero.
  record->itemInfo.name[sizeof record->itemInfo.name - 1] = 0;
}

// ---- construction -------------------------------------------------------

EosDevice::EosDevice(CameraDriver* owner, eds_ref_t cameraRef)
    : CameraDevice(owner, new EosSettings()), MessageProcessor(kLocationName, false), camera(cameraRef) {
  detail::vector_init(&pendingEvents, 4, false);
  detail::vector_init(&openOffers, 4, false);

  edsdk_get_device_info(camera, &deviceInfo);
  strview_t description = trimmed(deviceInfo.description, sizeof deviceInfo.description);
  // The model is decided from the device description alone. The product name read further down
  // replaces the displayed name and model, but neither modelId nor the abilities derived from it.
  modelId = eos_model_from_text(description);
  isType1 = eos_model_is_type1(modelId);
  stringid_create(&name, description);
  stringid_create(&model, description);
  stringid_create(&make, strview_make("Canon Inc."));
  // Tells apart cameras that report no serial number.
  stringid_create(&devicePath, trimmed(deviceInfo.portName, sizeof deviceInfo.portName));

  isValid = true;
  isBulbSupported = true;
  isMirrorLockupSupported = true;
  isLiveviewSupported = !isType1;
  isDofSupported = true;
  isAutofocusSupported = eos_model_supports_autofocus(modelId);
  camera_t::liveviewFPS = 20;
  videoFPS = 0;

  // A short session just to read the product name and body ID; it is closed again before the
  // constructor ends. If it cannot be opened, the description stays as the name and no serial
  // number is set.
  if (edsdk_open_session(camera)) {
    edsdk_set_property_event_handler(camera, EDS_PROPERTY_EVENT_ALL, ignore_property_event, nullptr);
    char text[kTextPropertyBytes];
    if (edsdk_get_property_text(camera, EDS_PROP_PRODUCT_NAME, text, sizeof text)) {
      strview_t product = trimmed(text, sizeof text);
      // A blank product name leaves the description in place.
      if (product.length) {
        stringid_create(&name, product);
        stringid_create(&model, product);
      }
    }
    if (edsdk_get_property_text(camera, EDS_PROP_BODY_ID, text, sizeof text)) {
      string_t serial;
      string_init(&serial);
      string_assign(&serial, strview_make(text, strnlen(text, sizeof text)));
      // A body ID of "00123" is kept as "123". If no text remains, serialNumber is not set and
      // devicePath has to tell the cameras apart.
      string_strip_leading_zeros(&serial);
      if (serial.length) stringid_create(&serialNumber, serial);
      string_free(&serial);
    }
    edsdk_close_session(camera);
  }

  if (MessageQueue* q = currentMessageQueue()) q->registerProcessor(this);
}

EosDevice::~EosDevice() {
  if (MessageQueue* q = queue()) q->unregisterProcessor(this);
  // Handler calls still queued for this device must find no context.
  if (camera) {
    edsdk_set_object_event_handler(camera, EDS_OBJECT_EVENT_ALL, nullptr, nullptr, true);
    edsdk_set_property_event_handler(camera, EDS_PROPERTY_EVENT_ALL, nullptr, nullptr, true);
    edsdk_set_camera_state_event_handler(camera, EDS_STATE_EVENT_ALL, nullptr, nullptr, true);
  }
  // Queued records may still hold camera items that no action has seen, so these go back before
  // the list is freed.
  for (uint64_t i = 0; i < pendingEvents.count; ++i) releaseRecordItem(&pendingEvents.data[i].record);
  vector_free(&pendingEvents);
  // The photos forgot this camera first, and its requests were answered.
  vector_free(&openOffers);
  vector_free(&downloads);
  // Released last, because clearing the handlers above still needs the camera reference.
  if (camera) edsdk_release(camera);
  camera = nullptr;
}

CameraProcessor* EosDevice::processor() const { return driver ? driver->processor : nullptr; }

// Nulling the item makes a second call on the same record do nothing.
void EosDevice::releaseRecordItem(eosevent_t* record) {
  if (record->item) edsdk_release(record->item);
  record->item = nullptr;
}

// ---- the machine ----------------------------------------------------------

bool EosDevice::runAction(int32_t event, eosevent_t* record) {
  return eosmachine_run_action(&machine, this, event, record);
}

bool EosDevice::runEvent(int32_t event) { return eosmachine_run_event(&machine, this, event); }

void EosDevice::broadcastCameraUpdated() {
  if (CameraProcessor* p = processor()) p->broadcastCameraUpdated(this);
}

// ---- per cycle --------------------------------------------------------------

void EosDevice::update() {
  // Comes before the queue, so that a shutter release that fails is put to the machine ahead of
  // the events already waiting.
  finishShot();
  while (pendingEvents.count) {
    // The entry is copied out and erased before its action runs, so the action may add to the
    // queue without disturbing it; entries added meanwhile are handled in this same loop. The copy
    // has a new address, hence the repointing.
    eospending_t entry = pendingEvents.data[0];
    detail::vector_erase_at(&pendingEvents, 0);
    eosevent_repoint(&entry.record);
    if (entry.hasRecord) {
      runAction(entry.event, &entry.record);
      releaseRecordItem(&entry.record);
    } else {
      runEvent(entry.event);
    }
  }

  eosmachine_check_photo_wait(&machine, this);
  checkLiveviewWait();
  sweepOffers();

  // During a bulb exposure nothing below this block runs, so no focus end is declared and no
  // liveview frame is fetched until the machine has left the state.
  if (machine.state == STATE_BulbPending) {
    if (timeout_expired(&bulbTimer)) {
      eosevent_t record{};
      // Mirrors the way takePhoto() began the exposure: cameras with autofocus support let go of
      // the shutter button, the others get the bulb end command.
      if (isAutofocusSupported) {
        record.command = EDS_CMD_PRESS_SHUTTER_BUTTON;
        record.commandParam = (uint32_t)EDS_SHUTTER_OFF;
      } else {
        record.command = EDS_CMD_BULB_END;
      }
      runAction(EVENT_BulbStop, &record);
    }
    return;
  }

  // The end of the wait counts as focus complete; autofocus() started this timer.
  if (machine.state == STATE_FocusPending && timeout_expired(&focusTimer)) runEvent(EVENT_FocusComplete);

  if (isLiveviewEnabled) {
    // Video and liveview have separate rates and timers. A rate of 0, which videoFPS has after
    // construction, fetches nothing and also keeps the division below from dividing by zero.
    int32_t rate = isVideoEnabled ? videoFPS : camera_t::liveviewFPS;
    timeout_t* timer = isVideoEnabled ? &videoTimer : &liveviewTimer;
    // A timer that was never started has start 0, so the first frame is fetched without a wait.
    if (rate > 0 && (timer->start == 0 || timeout_expired(timer))) {
      runEvent(EVENT_DownloadLiveview);
      // At 20 frames a second the wait is 1000 / 20 = 50 ms. It starts after the fetch has
      // returned, so the time the fetch takes comes on top.
      timeout_start(timer, (uint64_t)(1000 / rate), TIMEUNIT_MILLISECONDS);
    }
  }
}

void EosDevice::addOpenOffer(EosPhoto* photo) {
  // A photo that cannot be added is only logged: sweepOffers(), takeWaiting() and endOffers() walk
  // this list and will not visit its offer.
  if (!detail::vector_push(&openOffers, photo))
    log_print(LOG_LEVEL_ERROR, LOG_CAT_CAMERA, "Canon transfer offer not followed: %s",
              camera_escaped_t(photo->computedName).text());
}

void EosDevice::removeOpenOffer(EosPhoto* photo) {
  // Removes the first match and stops; a photo that is not listed changes nothing.
  for (uint64_t i = 0; i < openOffers.count; ++i)
    if (openOffers.data[i] == photo) {
      detail::vector_erase_at(&openOffers, i);
      return;
    }
}

namespace {

// A copy of a list that the calls made for its entries may change.
template <typename T>
bool snapshot(vector_t<T>* out, const vector_t<T>& in) {
  out->count = 0;
  // An empty list succeeds without a copy, so false means that copying entries failed.
  return in.count == 0 || detail::vector_assign(out, &in);
}

}  // namespace

void EosDevice::sweepOffers() {
  // update() calls this every cycle, but the work is done about once a second.
  if (!timeout_expired(&offerCheck)) return;
  timeout_start(&offerCheck, 1000, TIMEUNIT_MILLISECONDS);
  vector_t<EosPhoto*> open;
  // Without a copy the whole pass is put off, takeWaiting() included, until the timer runs out
  // again.
  if (!snapshot(&open, openOffers)) return;
  for (uint64_t i = 0; i < open.count; ++i) {
    EosPhoto* photo = open.data[i];
    ++offersSwept;
    // Only kept offers can time out; the waiting ones are tried again by takeWaiting().
    if (photo->offer == OFFER_Kept && timeout_expired(&photo->offerTimer)) photo->offerEvent(OFFER_EVENT_TimedOut);
  }
  vector_free(&open);
  takeWaiting();
}

void EosDevice::takeWaiting() {
  CameraProcessor* p = processor();
  // Not inside an action, nor without a session to fetch from.
  if (!p || machine.busy || machine.state == STATE_Disconnected) return;
  // Open offers are tried first, then downloads that were asked for and have no waiting offer.
  // Both passes walk copies, since starting or answering a download may change the lists.
  vector_t<EosPhoto*> open;
  if (snapshot(&open, openOffers)) {
    for (uint64_t i = 0; i < open.count; ++i) {
      EosPhoto* photo = open.data[i];
      // Remembered to tell a new failure from an old one. A photo that goes from Waiting to Left
      // is reported; one that was Left and stays Left only has its waiting requests answered, so
      // the processor is not told again on each pass.
      const int32_t before = photo->offer;
      // One waiting for a valid name or a photo folder is tried once it has one.
      if ((before != OFFER_Waiting && before != OFFER_Left) || !photo->isFilenameValid || !p->photoFolder.length)
        continue;
      fetch_t fetched = startDownload(photo);
      if (fetched == fetch_t::saved) reportDownload(photo, true);
      // One that fails now is reported once, when it ends or is first left
      // on the camera; an ask for it is answered whenever it fails.
      if (fetched == fetch_t::failed && photo->offer != before)
        reportDownload(photo, false);
      else if (fetched == fetch_t::failed)
        answerDownloads(photo, false);
    }
  }
  vector_free(&open);
  vector_t<eosdownload_t> asked;
  if (snapshot(&asked, downloads)) {
    for (uint64_t i = 0; i < asked.count; ++i) {
      EosPhoto* photo = asked.data[i].photo;
      // A save under way answers when it ends; an open offer was tried above.
      if (photo->isSaving() || photo->offer == OFFER_Waiting || photo->offer == OFFER_Left) continue;
      fetch_t fetched = startDownload(photo);
      // Any other result means the photo is still being saved or still waiting for room, so its
      // entry stays for a later pass.
      if (fetched == fetch_t::saved || fetched == fetch_t::failed) answerDownloads(photo, fetched == fetch_t::saved);
    }
  }
  vector_free(&asked);
}

void EosDevice::endOffers(int32_t event) {
  vector_t<EosPhoto*> open;
  // offerEvent() may take a photo out of openOffers, which is why the copy is walked.
  if (snapshot(&open, openOffers))
    for (uint64_t i = 0; i < open.count; ++i) open.data[i]->offerEvent(event);
  vector_free(&open);
  // Without a session nothing more is fetched: what waits for room fails.
  vector_t<eosdownload_t> asked;
  // Entries whose save is still running are left in the list and answered when that save ends.
  if (snapshot(&asked, downloads))
    for (uint64_t i = 0; i < asked.count; ++i)
      if (!asked.data[i].photo->isSaving()) answerDownloads(asked.data[i].photo, false);
  vector_free(&asked);
}

bool EosDevice::deferDownload(EosPhoto* photo, CameraRequest* request) {
  // Only a fetch that is still going on or waiting for room is put on the list. False also comes
  // back when the list cannot grow; the caller then answers at once, and as lastFetch is not
  // saved, the answer is a failure.
  if (lastFetch != fetch_t::saving && lastFetch != fetch_t::waiting) return false;
  eosdownload_t entry;
  entry.photo = photo;
  // A null request marks a download that nobody waits for; its outcome goes to the processor
  // instead.
  entry.request = request;
  return detail::vector_push(&downloads, entry);
}

bool EosDevice::answerDownloads(EosPhoto* photo, bool ok) {
  bool asked = false;
  // The index moves on only past other photos, because an erase shifts the next entry into the
  // same place. Every entry for this photo is answered, so two requests for one photo both get the
  // same result.
  for (uint64_t i = 0; i < downloads.count;) {
    if (downloads.data[i].photo != photo) {
      ++i;
      continue;
    }
    CameraRequest* request = downloads.data[i].request;
    // Erased before the answer is given, so code that runs on the answer does not find the entry
    // again.
    detail::vector_erase_at(&downloads, i);
    asked = true;
    if (request)
      CameraRequest::complete(request, ok, this);
    else if (CameraProcessor* p = processor())
      p->handlePhotoDownloaded(photo, ok);
  }
  return asked;
}

void EosDevice::reportDownload(EosPhoto* photo, bool ok) {
  // Entries in the download list carry the outcome themselves; the processor is told here only
  // when there were none.
  if (answerDownloads(photo, ok)) return;
  if (CameraProcessor* p = processor()) p->handlePhotoDownloaded(photo, ok);
}

void EosDevice::completeLiveviewRequest(bool success) {
  CameraRequest* request = liveviewRequest;
  // Cleared before completion, so a liveview request made in response is not wiped out. With no
  // request waiting, only the timer is reset.
  liveviewRequest = nullptr;
  liveviewWait = timeout_t{};
  if (request) CameraRequest::complete(request, success, this);
}

void EosDevice::checkLiveviewWait() {
  if (!liveviewRequest || !timeout_expired(&liveviewWait)) return;
  log_print(LOG_LEVEL_ERROR, LOG_CAT_CAMERA, "No liveview frame arrived from the camera within %u ms",
            EOS_LIVEVIEW_FIRST_FRAME_MS);
  completeLiveviewRequest(false);
  // A liveview that shows nothing is switched off again rather than left on.
  writeProperty(EDS_PROP_EVF_OUTPUT_DEVICE, 0);
  if (CameraProcessor* p = processor()) p->broadcastStatusf("ERROR: Liveview did not start: %s", name.text);
}

void EosDevice::failPending() {
  if (CameraRequest* request = pendingRequest) {
    // Detached before it is completed, so the request cannot be answered a second time through
    // this field.
    pendingRequest = nullptr;
    if (camera_request_is_shot(request)) ++numPhotosFailed;
    CameraRequest::complete(request, false, this);
  }
  completeLiveviewRequest(false);
}

// ---- handler messages -------------------------------------------------------

void EosDevice::receive(Message message) {
  if (message.isNull() || message.header->dstId != location()) return;
  int32_t kind = -1;
  if (!message_get_int(message, EOS_POST_FIELD_Kind, &kind)) return;
  eosevent_t record{};
  bool hasRecord = message_get_eos_event(message, EOS_POST_FIELD_Record, &record);
  if (hasRecord) eosevent_repoint(&record);

  // Property changes are passed on at once and never enter the queue.
  if (kind == EOS_POST_Property) {
    if (hasRecord) notifyProperty(&record);
    releaseRecordItem(&record);
    return;
  }
  int32_t event = EVENT_None;
  if (kind != EOS_POST_Event || !message_get_int(message, EOS_POST_FIELD_Event, &event)) {
    releaseRecordItem(&record);
    return;
  }
  // A transfer request with a record is acted on here; the other events wait for the next
  // update().
  if (event == EVENT_TransferRequest && hasRecord) {
    runAction(EVENT_TransferRequest, &record);
    releaseRecordItem(&record);
    return;
  }
  eospending_t entry;
  entry.event = event;
  entry.hasRecord = hasRecord;
  entry.record = record;
  // Once queued, the item belongs to the entry and update() releases it. If the push fails there
  // is no such owner, so it is released here.
  if (!vector_push_eospending(&pendingEvents, entry)) releaseRecordItem(&record);
}

eds_error_t eos_object_event_callback(uint32_t event, eds_ref_t item, void* context) {
  // The callback owns the item reference it is given. A successful post hands it on with the
  // record; in every other case it has to be released before returning.
  EosDevice* device = static_cast<EosDevice*>(context);
  log_print(LOG_LEVEL_INFO, LOG_CAT_CAMERA, "Canon object event: %s", eos_object_event_name(event));
  eosevent_t record{};
  bool posted = false;
  switch (event) {
    case EDS_OBJECT_EVENT_VOLUME_UPDATE_ITEMS:
      if (item) edsdk_release(item);
      item = nullptr;
      if (device) post(device, EOS_POST_Event, EVENT_VolumeUpdated, &record);
      return EDS_ERR_OK;
    case EDS_OBJECT_EVENT_DIR_ITEM_CREATED: {
      bool read = eos_get_item_info(item, &record.itemInfo);
      if (read)
        log_print(LOG_LEVEL_INFO, LOG_CAT_CAMERA, "New directory item: %s",
                  camera_escaped_t(strview_make(record.itemInfo.name)).text());
      // Folders are not photos, so they are not posted and their item is released below.
      if (read && !record.itemInfo.isFolder && device) {
        record.item = item;
        posted = post(device, EOS_POST_Event, EVENT_PhotoTaken, &record);
      }
      break;
    }
    case EDS_OBJECT_EVENT_DIR_ITEM_REQUEST_TRANSFER:
    // Both transfer codes are handled alike.
    case kObjectEventRequestTransferDT: {
      bool read = eos_get_item_info(item, &record.itemInfo);
      if (read && !record.itemInfo.isFolder && device) {
        log_print(LOG_LEVEL_INFO, LOG_CAT_CAMERA, "Canon transfer requested: %s",
                  camera_escaped_t(strview_make(record.itemInfo.name)).text());
        record.item = item;
        posted = post(device, EOS_POST_Event, EVENT_TransferRequest, &record);
      }
      break;
    }
    default: break;
  }
  // An item nobody took up goes straight back.
  if (!posted && item) edsdk_release(item);
  return EDS_ERR_OK;
}

eds_error_t eos_property_event_callback(uint32_t event, uint32_t property, uint32_t param, void* context) {
  EosDevice* device = static_cast<EosDevice*>(context);
  log_print(LOG_LEVEL_INFO, LOG_CAT_CAMERA, "Canon property event: %s %s %d", property_event_name(event),
            eos_property_name(property), (int)param);
  // The record carries just the property ID; param is logged and not passed on.
  if (device && (event == EDS_PROPERTY_EVENT_CHANGED || event == EDS_PROPERTY_EVENT_DESC_CHANGED)) {
    eosevent_t record{};
    record.propertyId = property;
    post(device, EOS_POST_Property, EVENT_None, &record);
  }
  return EDS_ERR_OK;
}

eds_error_t eos_state_event_callback(uint32_t event, uint32_t data, void* context) {
  EosDevice* device = static_cast<EosDevice*>(context);
  log_print(LOG_LEVEL_INFO, LOG_CAT_CAMERA, "Canon camera event: %s %d", eos_state_event_name(event), (int)data);
  if (!device) return EDS_ERR_OK;
  // A shutdown and an internal error both count as a lost connection, and a capture error as a
  // failed photo. These go without a record, so update() runs them through runEvent(). Other state
  // events are only logged.
  if (event == EDS_STATE_EVENT_SHUTDOWN || event == EDS_STATE_EVENT_INTERNAL_ERROR)
    post(device, EOS_POST_Event, EVENT_Disconnected, nullptr);
  else if (event == EDS_STATE_EVENT_CAPTURE_ERROR)
    post(device, EOS_POST_Event, EVENT_PhotoFailed, nullptr);
  return EDS_ERR_OK;
}

// ---- new photos ---------------------------------------------------------------

EosPhoto* EosDevice::newPhoto(eosevent_t* record) {
  CameraProcessor* p = processor();
  CameraRequest* request = pendingRequest;
  EosPhoto* photo = nullptr;
  // A reshoot refills the photo it names, provided that photo belongs to this driver. Otherwise,
  // and also when nothing was requested, as for a shot made on the camera itself, a new photo is
  // created.
  if (request && request->type == CAMERA_REQUEST_Reshoot && request->photo &&
      request->photo->driver == driver) {
    photo = static_cast<EosPhoto*>(request->photo);
    // A save of its last shot still going on ends first, as if it had
    // ended before this shot: the new file replaces the one it writes.
    if (photo->isSaving()) {
      if (EosDriver* owner = photo->saveDriver) owner->takeUpSaves(photo);
    }
    // An offer of the last shot still open has no file in place: the
    // camera hears so before the item goes.
    photo->offerEvent(OFFER_EVENT_Cancelled);
    // The order matters: the old item is let go and the photo reset for the reshoot before the new
    // item is set, or the new item would be the one released.
    photo->releaseItem();
    photo->prepareReshoot(this, request);
    photo->setItem(record->item, false);
    if (p) p->handlePhotoReshot(this, photo);
  } else {
    photo = new (std::nothrow) EosPhoto(this, request);
    if (photo) {
      photo->setItem(record->item, alwaysGenerateName);
      // A photo the processor cannot list is deleted there: it is no photo.
      if (!p || !p->addPhoto(this, photo)) {
        // With no processor nobody has taken the photo over, so it is deleted here. After a failed
        // addPhoto() it is already gone, and deleting it again would be a double free.
        if (!p) delete photo;
        photo = nullptr;
        log_print(LOG_LEVEL_ERROR, LOG_CAT_CAMERA, "Failed to list photo: %s",
                  camera_escaped_t(strview_make(record->itemInfo.name)).text());
      }
    } else {
      log_print(LOG_LEVEL_ERROR, LOG_CAT_CAMERA, "Failed to allocate photo object");
    }
    if (!photo && camera_request_is_shot(request)) ++numPhotosFailed;
  }
  pendingRequest = nullptr;
  // Answered after the photo is listed or refilled, so whoever hears of success can already find
  // it.
  if (request) CameraRequest::complete(request, photo != nullptr, this);
  return photo;
}

// ---- camera operations ----------------------------------------------------------

void EosDevice::connect(CameraRequest* request) {
  bool ok = runEvent(EVENT_Connect);
  // The processor hears the result before the request is answered; disconnect() keeps the same
  // order.
  if (CameraProcessor* p = processor()) p->handleConnected(ok, this);
  CameraRequest::complete(request, ok, this);
}

void EosDevice::connectNoReply() {
  bool ok = runEvent(EVENT_Connect);
  if (CameraProcessor* p = processor()) p->handleConnected(ok, this);
}

void EosDevice::disconnect(CameraRequest* request) {
  bool ok = runEvent(EVENT_Disconnect);
  if (CameraProcessor* p = processor()) p->handleDisconnected(ok, this);
  CameraRequest::complete(request, ok, this);
}

void EosDevice::disconnectNoReply() {
  // The result is not looked at: the device is marked disconnected and the status sent even when
  // the machine refuses the event.
  runEvent(EVENT_Disconnect);
  ++numConnectionAttempts;
  isConnected = false;
  if (CameraProcessor* p = processor()) {
    p->broadcastCameraUpdated(this);
    p->broadcastStatusf("Camera disconnected: %s", name.text);
  }
}

void EosDevice::download(CameraRequest* request, CameraPhoto* photo) {
  eosevent_t record{};
  record.photo = static_cast<EosPhoto*>(photo);
  // Preset so that an action which ends before any fetch cannot leave the result of an earlier
  // download to be read below.
  lastFetch = fetch_t::failed;
  // The checks run from left to right, so a null photo or one from another driver never reaches
  // the machine and the request simply fails.
  bool ok = photo && photo->driver == driver && runAction(EVENT_Download, &record);
  // Answered when its save ends, or when it cannot wait for room any more.
  if (ok && deferDownload(record.photo, request)) return;
  CameraRequest::complete(request, ok && lastFetch == fetch_t::saved, this);
}

void EosDevice::downloadNoReply(CameraPhoto* photo) {
  eosevent_t record{};
  record.photo = static_cast<EosPhoto*>(photo);
  lastFetch = fetch_t::failed;
  bool ok = photo && photo->driver == driver && runAction(EVENT_Download, &record);
  // The null request makes answerDownloads() tell the processor when the save ends.
  if (ok && deferDownload(record.photo, nullptr)) return;
  if (CameraProcessor* p = processor()) p->handlePhotoDownloaded(photo, ok && lastFetch == fetch_t::saved);
}

bool EosDevice::setPropertyFromIndex(camera_property_t type, int32_t valueIndex) {
  eosevent_t record{};
  // When no record can be made for this setting and index, nothing is sent to the camera.
  if (!eos_property_record(eosSettings(), type, valueIndex, &record, &downloadJpeg)) return false;
  return runAction(EVENT_SetProperty, &record);
}

void EosDevice::setProperty(CameraRequest* request, camera_property_t type, int32_t valueIndex) {
  CameraRequest::complete(request, setPropertyFromIndex(type, valueIndex), this);
}

void EosDevice::setPropertyNoReply(camera_property_t type, int32_t valueIndex) {
  setPropertyFromIndex(type, valueIndex);
}

bool EosDevice::writeProperty(uint32_t propertyId, uint32_t value) {
  eosevent_t record{};
  eosevent_set_value(&record, propertyId, 0, &value, sizeof value);
  return runAction(EVENT_SetProperty, &record);
}

bool EosDevice::setTimeNow(int64_t offset, timeunit_t unit) {
  date_t date;
  date_next_second(&date, offset, unit);
  eds_time_t time{(uint32_t)date.year, (uint32_t)date.month, (uint32_t)date.day, (uint32_t)date.hour,
                  (uint32_t)date.minute, (uint32_t)date.second, 0};
  eosevent_t record{};
  record.propertyId = EDS_PROP_DATE_TIME;
  record.dataSize = sizeof time;
  // Points at a local and not at the record's own buffer, so this record may be used only until
  // the function returns and must not be queued.
  record.data = &time;
  bool ok = runAction(EVENT_SetProperty, &record);
  if (ok) {
    date_t now;
    date_now(&now);
    // The microseconds are cut to milliseconds: 123456 is logged as 123.
    log_print(LOG_LEVEL_INFO, LOG_CAT_CAMERA, "Sent clock command at: %02d:%02d:%02d.%03d", now.hour, now.minute,
              now.second, now.microsecond / 1000);
    // Runs the same path as a change reported by the camera.
    runAction(EVENT_PropertyChanged, &record);
  }
  return ok;
}

void EosDevice::setTime(CameraRequest* request, int64_t offset, timeunit_t unit) {
  CameraRequest::complete(request, setTimeNow(offset, unit), this);
}

void EosDevice::setTimeNoReply(int64_t offset, timeunit_t unit) { setTimeNow(offset, unit); }

void EosDevice::takePhoto(CameraRequest* request, float bulbSeconds) {
  // A refused bulb time ends the call here: the request was handed to the check, so it is not
  // completed again, and no failed photo is counted here.
  if (refuseBulbTime(request, bulbSeconds)) return;
  // One request can be outstanding at a time, since pendingRequest holds just one; a second shot
  // is failed rather than queued.
  if (pendingRequest || isMirrorLockupEnabled) {
    ++numPhotosFailed;
    CameraRequest::complete(request, false, this);
    return;
  }
  restoreZoom = isLiveviewZoomEnabled;
  eosevent_t record{};
  bool ok;
  if (isBulbEnabled) {
    if (isAutofocusSupported) {
      record.command = EDS_CMD_PRESS_SHUTTER_BUTTON;
      record.commandParam = (uint32_t)EDS_SHUTTER_COMPLETELY;
    } else {
      record.command = EDS_CMD_BULB_START;
    }
    ok = runAction(EVENT_BulbStart, &record);
    // Started only once the camera has accepted the command. 2.5 seconds gives 2500 ms, and the
    // exposure is ended by the first update() after that, so it can run slightly long.
    if (ok) timeout_start(&bulbTimer, (uint64_t)(bulbSeconds * 1000.0f), TIMEUNIT_MILLISECONDS);
  } else {
    record.command = EDS_CMD_TAKE_PICTURE;
    // Set only for the duration of the action, so code called from within it can tell a shot is
    // being fired.
    firingShot = true;
    ok = runAction(EVENT_TakePhoto, &record);
    firingShot = false;
  }
  if (ok) {
    // Success here means only that the shot was started. The request is answered by newPhoto()
    // when a photo arrives, or by failPending().
    pendingRequest = request;
  } else {
    ++numPhotosFailed;
    CameraRequest::complete(request, false, this);
  }
}

void EosDevice::finishShot() {
  if (!shotHeld) return;
  // Cleared first, so the release is sent once even if it fails.
  shotHeld = false;
  bool ok = !isAutofocusSupported || edsdk_send_command(camera, EDS_CMD_PRESS_SHUTTER_BUTTON, EDS_SHUTTER_OFF);
  // The lock is given back whether or not the button release worked. Cameras without autofocus
  // support have no release to send and need just this.
  unlock();
  if (ok) return;
  log_print(LOG_LEVEL_ERROR, LOG_CAT_CAMERA, "Canon camera operation failed: %s", eos_action_name(ACTION_SendCommand));
  // A failed release matters to the machine only while it still waits for the photo.
  if (machine.state == STATE_PhotoPending) runEvent(EVENT_PhotoFailed);
}

void EosDevice::autofocus(CameraRequest* request) {
  if (!pendingRequest) {
    eosevent_t record{};
    record.command = isLiveviewEnabled ? EDS_CMD_EVF_AUTOFOCUS : EDS_CMD_PRESS_SHUTTER_BUTTON;
    record.commandParam = 1;
    if (runAction(EVENT_Autofocus, &record)) {
      // Held until focusing ends; the timer makes sure that it does, as update() declares focus
      // complete when it runs out.
      pendingRequest = request;
      timeout_start(&focusTimer, EOS_FOCUS_WAIT_MS, TIMEUNIT_MILLISECONDS);
      return;
    }
  }
  // Reached when another request is pending or the command was refused. It still counts as an
  // autofocus run, one without focus.
  ++numAutofocus;
  isFocused = false;
  CameraRequest::complete(request, false, this);
}

void EosDevice::enableLiveview(CameraRequest* request, bool on) {
  // Frames seen before this switch must not count for the new one.
  liveviewFrameSeen = false;
  if (!on) {
    // Depth of field preview is switched off before the output is, and the zoom setting is
    // remembered in restoreZoom.
    isDofEnabled = false;
    writeProperty(EDS_PROP_EVF_DEPTH_OF_FIELD_PREVIEW, 0);
    restoreZoom = isLiveviewZoomEnabled;
  }
  bool ok = writeProperty(EDS_PROP_EVF_OUTPUT_DEVICE, on ? (uint32_t)EDS_EVF_OUTPUT_PC : 0u);
  // A newer switch answers any request still waiting for a first frame: that
  // switch-on did reach the camera, and what follows is the newer one's.
  completeLiveviewRequest(true);
  if (ok && on) {
    // Answered by the first frame, or failed when none comes in time.
    liveviewRequest = request;
    timeout_start(&liveviewWait, EOS_LIVEVIEW_FIRST_FRAME_MS, TIMEUNIT_MILLISECONDS);
    return;
  }
  CameraRequest::complete(request, ok, this);
}

void EosDevice::liveviewZoom(CameraRequest* request, bool on) {
  liveviewFrameSeen = false;
  isLiveviewZoomEnabled = on;
  if (CameraProcessor* p = processor()) p->broadcastCameraChanged(this);
  CameraRequest::complete(request, writeProperty(EDS_PROP_EVF_ZOOM, on ? 5 : 1), this);
}

void EosDevice::liveviewFocus(CameraRequest* request, int32_t step) {
  uint32_t param;
  // The sign gives the direction, positive for near and negative for far, and the size gives one
  // of three step widths. Zero or anything beyond 3 fails without a command being sent.
  switch (step) {
    case 1: param = EDS_LENS_NEAR1; break;
    case 2: param = EDS_LENS_NEAR2; break;
    case 3: param = EDS_LENS_NEAR3; break;
    case -1: param = EDS_LENS_FAR1; break;
    case -2: param = EDS_LENS_FAR2; break;
    case -3: param = EDS_LENS_FAR3; break;
    default: CameraRequest::complete(request, false, this); return;
  }
  eosevent_t record{};
  record.command = EDS_CMD_DRIVE_LENS_EVF;
  record.commandParam = param;
  CameraRequest::complete(request, runAction(EVENT_SendCommand, &record), this);
}

void EosDevice::liveviewPosition(CameraRequest* request, int32_t x, int32_t y) {
  // The position is relative to the current zoom offset. The sum is made in 64 bits so that it
  // cannot overflow before it is limited: x = -50 with zoomX = 20 gives -30 and becomes 0, while x
  // = 2147483647 with zoomX = 10 is held at 2147483647.
  int64_t px = (int64_t)x + zoomX;
  int64_t py = (int64_t)y + zoomY;
  if (px < 1) px = 0;
  if (py < 1) py = 0;
  if (px > INT32_MAX) px = INT32_MAX;
  if (py > INT32_MAX) py = INT32_MAX;
  log_print(LOG_LEVEL_VERBOSE, LOG_CAT_CAMERA, "Setting Canon liveview zoom position %d, %d (%d, %d)", x, y, (int)px,
            (int)py);
  eds_point_t point{(int32_t)px, (int32_t)py};
  eosevent_t record{};
  eosevent_set_value(&record, EDS_PROP_EVF_ZOOM_POSITION, 0, &point, sizeof point);
  CameraRequest::complete(request, runAction(EVENT_SetProperty, &record), this);
}

void EosDevice::enableDof(CameraRequest* request, bool on) {
  isDofEnabled = on;
  CameraRequest::complete(request, writeProperty(EDS_PROP_EVF_DEPTH_OF_FIELD_PREVIEW, on ? 1 : 0), this);
}

void EosDevice::enableVideo(CameraRequest* request, bool on) {
  // The save target is set to the camera before recording starts. The answer to the request
  // depends on the record property alone.
  if (on) writeProperty(EDS_PROP_SAVE_TO, EDS_SAVE_TO_CAMERA);
  CameraRequest::complete(request, writeProperty(EDS_PROP_RECORD, on ? EDS_RECORD_START : EDS_RECORD_OFF), this);
}

void EosDevice::queryTime(CameraRequest* request) {
  eosevent_t record{};
  // Only the ID is filled in: the query runs as if the camera had reported a clock change, and the
  // answer tells whether that action succeeded.
  record.propertyId = EDS_PROP_DATE_TIME;
  CameraRequest::complete(request, runAction(EVENT_PropertyChanged, &record), this);
}

void EosDevice::format(CameraRequest* request) { CameraRequest::complete(request, runEvent(EVENT_Format), this); }

void EosDevice::setShutterButton(CameraRequest* request, int32_t state) {
  // Refused while a request is pending, so that a manual press cannot interfere with a shot or
  // focus run under way.
  if (!isAutofocusSupported || pendingRequest) {
    CameraRequest::complete(request, false, this);
    return;
  }
  int32_t param;
  switch (state) {
    case 0: param = EDS_SHUTTER_OFF; break;
    case 1: param = EDS_SHUTTER_HALFWAY; break;
    // The full press is the variant without autofocus, unlike the press takePhoto() uses to start
    // a bulb exposure.
    case 2: param = EDS_SHUTTER_COMPLETELY_NON_AF; break;
    default: CameraRequest::complete(request, false, this); return;
  }
  eosevent_t record{};
  record.command = EDS_CMD_PRESS_SHUTTER_BUTTON;
  record.commandParam = (uint32_t)param;
  CameraRequest::complete(request, runAction(EVENT_SendCommand, &record), this);
}

}  // namespace vekt
