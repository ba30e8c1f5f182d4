// The half of the WPD camera that deals with objects on the camera: the
// event sink and the event queue, the handling of WPD events, the MTP
// layer's two back-calls, downloads and deletion.

#include <cstring>
#include <new>

#include "vekt/camera/cameraprocessor.h"
#include "vekt/camera/camerarequest.h"
#include "vekt/camera/cameratext.h"
#include "vekt/camera/downloadrate.h"
#include "vekt/camera/wpd/wpddevice.h"
#include "vekt/camera/wpd/wpdnames.h"
#include "vekt/camera/wpd/wpdphoto.h"
#include "vekt/core/log.h"
#include "vekt/core/time.h"
#include "vekt/msg/messagethread.h"

namespace vekt {

namespace {

// The chunk a stream is read in when WPD gives no usable optimal size; one
// it gives is kept to the largest below, so the buffer is never sized by it.
constexpr uint32_t kDefaultReadChunk = 256u << 10;
constexpr uint32_t kLargestReadChunk = 16u << 20;

using transport_hold_t = mtp_hold_t<mtpdevice_t>;

const GUID k_null_guid{0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};

WPDDevice* camera_of(void* user) {
  auto* t = static_cast<wpdtransport_t*>(user);
  return t ? static_cast<WPDDevice*>(t->camera) : nullptr;
}

}  // namespace

// ---- the shared lock and the sink ------------------------------------------

wpdeventlock_t* wpd_event_lock_create() { return new (std::nothrow) wpdeventlock_t(); }

void wpd_event_lock_retain(wpdeventlock_t* lock) {
  if (lock) lock->references.fetch_add(1);
}

void wpd_event_lock_release(wpdeventlock_t* lock) {
  if (lock && lock->references.fetch_sub(1) == 1) delete lock;
}

WPDDeviceCallback::WPDDeviceCallback(WPDDevice* owner, wpdeventlock_t* shared) : device(owner), lock(shared) {
  wpd_event_lock_retain(lock);
}

WPDDeviceCallback::~WPDDeviceCallback() { wpd_event_lock_release(lock); }

HRESULT WPDDeviceCallback::QueryInterface(const IID& iid, void** out) {
  if (!out) return E_INVALIDARG;
  if (iid == IID_IUnknown || iid == IPortableDeviceEventCallback::iid()) {
    AddRef();
    *out = static_cast<IPortableDeviceEventCallback*>(this);
    return S_OK;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}

uint32_t WPDDeviceCallback::AddRef() { return add_ref(); }

uint32_t WPDDeviceCallback::Release() { return release_ref(); }

HRESULT WPDDeviceCallback::OnEvent(IPortableDeviceValues* parameters) {
  if (!parameters || !lock) return S_OK;
  std::lock_guard<std::recursive_mutex> hold(lock->mutex);
  if (device) device->queueEvent(parameters);
  return S_OK;
}

void WPDDeviceCallback::detach() {
  if (!lock) {
    device = nullptr;
    return;
  }
  std::lock_guard<std::recursive_mutex> hold(lock->mutex);
  device = nullptr;
}

// ---- the queue ----------------------------------------------------------------

void WPDDevice::queueEvent(IPortableDeviceValues* parameters) {
  if (!parameters || !eventLock) return;
  std::lock_guard<std::recursive_mutex> hold(eventLock->mutex);
  if (eventQueue.count >= WPD_EVENT_QUEUE_MAX) {
    // Logged once per filling: the queue drains only while connected.
    if (!eventsDropping)
      log_print(LOG_LEVEL_WARNING, LOG_CAT_CAMERA, "WPD events dropped for camera %s: %u are waiting",
                camera_escaped_t(devicePath).text(), (unsigned)eventQueue.count);
    eventsDropping = true;
    return;
  }
  parameters->AddRef();
  // Stamped as it comes: an object that reached the host before a capture
  // was asked for is not that capture's.
  queuedevent_t entry{parameters, mtp ? mtp_device_object_arrived(mtp) : 0};
  if (!detail::vector_push(&eventQueue, entry)) parameters->Release();
}

uint32_t WPDDevice::queuedEvents() {
  if (!eventLock) return 0;
  std::lock_guard<std::recursive_mutex> hold(eventLock->mutex);
  return (uint32_t)eventQueue.count;
}

void WPDDevice::processEvents() {
  if (!eventLock) return;
  // One entry at a time under the lock and handled outside it: a handler
  // may unregister (which takes the lock again) or download for long, and
  // events that arrive meanwhile are handled in this same drain. A camera
  // that floods events still lets the cycle end: one drain handles a few,
  // and none more once the thread has a message or is to stop; the rest
  // waits for the next cycle.
  for (uint32_t handled = 0; handled < WPD_EVENTS_PER_PASS; ++handled) {
    if (handled > 0 && threadShouldYield()) return;
    queuedevent_t entry;
    {
      std::lock_guard<std::recursive_mutex> hold(eventLock->mutex);
      if (eventQueue.count == 0) {
        eventsDropping = false;
        return;
      }
      entry = eventQueue.data[0];
      detail::vector_erase_at(&eventQueue, 0);
    }
    handleEvent(entry.parameters, entry.arrived);
    entry.parameters->Release();
  }
}

bool WPDDevice::storageCategory(IPortableDeviceValues* parameters) {
  GUID category = k_null_guid;
  if (com_failed(parameters->GetGuidValue(WPD_FUNCTIONAL_OBJECT_CATEGORY, &category), "Failed to query event category"))
    return false;
  return category == WPD_FUNCTIONAL_CATEGORY_STORAGE;
}

void WPDDevice::handleEvent(IPortableDeviceValues* parameters, uint64_t arrived) {
  GUID event = k_null_guid;
  if (com_failed(parameters->GetGuidValue(WPD_EVENT_PARAMETER_EVENT_ID, &event), "Failed to query event ID")) return;
  log_print(LOG_LEVEL_INFO, LOG_CAT_CAMERA, "WPD camera event: %s", wpd_guid_name(event));
  if (event != k_null_guid && log_enabled(LOG_LEVEL_VERBOSE, LOG_CAT_CAMERA) &&
      log_begin(LOG_LEVEL_VERBOSE, LOG_CAT_CAMERA)) {
    log_write("WPD event attributes:");
    wpd_dump_values(parameters, 0);
    log_end();
  }
  if (event == WPD_EVENT_DEVICE_REMOVED) {
    unregisterDevice();
    if (CameraProcessor* p = processor()) p->handleCameraRemoved(this);
    return;
  }
  if (event == WPD_EVENT_OBJECT_REMOVED) {
    if (mtp && storageCategory(parameters)) mtp->changes |= MTP_CHANGE_CARDS;
    return;
  }
  if (event == WPD_EVENT_MTP_VENDOR_EXTENDED_EVENTS) {
    vendorEvent(parameters);
    return;
  }
  if (event != WPD_EVENT_OBJECT_ADDED) return;
  GUID type = k_null_guid;
  if (com_failed(parameters->GetGuidValue(WPD_OBJECT_CONTENT_TYPE, &type), "Failed to query event content type")) return;
  if (type == WPD_CONTENT_TYPE_IMAGE) {
    // Otherwise the vendor layer reports new photos itself.
    if (mtp && mtp->object_source == 0) photoFromEvent(parameters, type, arrived);
  } else if (type == WPD_CONTENT_TYPE_VIDEO || type == WPD_CONTENT_TYPE_AUDIO) {
    photoFromEvent(parameters, type, arrived);
  } else if (type == WPD_CONTENT_TYPE_FOLDER) {
    log_text(LOG_LEVEL_INFO, LOG_CAT_CAMERA, "New folder created on device (ignoring)");
  } else if (type == WPD_CONTENT_TYPE_FUNCTIONAL_OBJECT) {
    if (mtp && storageCategory(parameters)) mtp->changes |= MTP_CHANGE_CARDS;
  } else {
    log_print(LOG_LEVEL_INFO, LOG_CAT_CAMERA, "Ignoring unknown content: %s", wpd_guid_name(type));
  }
}

void WPDDevice::vendorEvent(IPortableDeviceValues* parameters) {
  // A vendor that reads the camera's events itself (Canon_GetEvent,
  // Nikon_GetEvent) hears of them there.
  if (!mtp || mtp->event_mode) return;
  ULONG code = 0;
  if (com_failed(parameters->GetUnsignedIntegerValue(WPD_PROPERTY_MTP_EXT_OPERATION_CODE, &code), "Failed to query event code"))
    return;
  uint32_t params[3] = {0, 0, 0};
  uint32_t count = 0;
  IPortableDevicePropVariantCollection* list = nullptr;
  if (parameters->GetIPortableDevicePropVariantCollectionValue(WPD_PROPERTY_MTP_EXT_EVENT_PARAMS, &list) == S_OK && list) {
    DWORD n = 0;
    list->GetCount(&n);
    for (DWORD i = 0; i < n && count < 3; ++i) {
      PROPVARIANT v;
      if (list->GetAt(i, &v) == S_OK && (v.vt == VT_UI4 || v.vt == VT_UINT)) params[count++] = v.ulVal;
      PropVariantClear(&v);
    }
    list->Release();
  }
  // Which operation the event answers, where the device says (a capture's CaptureComplete).
  ULONG transaction = 0;
  if (FAILED(parameters->GetUnsignedIntegerValue(WPD_PROPERTY_MTP_EXT_TRANSACTION_ID, &transaction))) transaction = 0;
  mtp_device_handle_event(mtp, code, params, count, transaction);
}

// ---- new photos ---------------------------------------------------------------

CameraPhoto* WPDDevice::takeNewPhoto(WPDPhoto* reshot, WPDPhoto* made, bool ofPendingShot) {
  CameraProcessor* p = processor();
  CameraRequest* request = ofPendingShot ? pendingRequest : nullptr;
  WPDPhoto* photo = nullptr;
  if (reshot) {
    photo = reshot;
    if (p) p->handlePhotoReshot(this, photo);
  } else if (made) {
    // The processor deletes a photo it cannot list: only one it kept is ours to use.
    if (!p)
      delete made;
    else if (p->addPhoto(this, made))
      photo = made;
  } else {
    log_text(LOG_LEVEL_ERROR, LOG_CAT_CAMERA, "Failed to allocate photo object");
  }
  if (camera_request_is_shot(request)) {
    if (!photo) ++numPhotosFailed;
    pendingRequest = nullptr;
    // The shot has its photo: the capture the MTP side waits for is over.
    if (mtp) {
      mtp->capture_pending = 0;
      mtp->fast_poll = 0;
    }
    CameraRequest::complete(request, photo != nullptr, this);
  }
  return photo;
}

namespace {

// The pending Reshoot's photo when it is one of this driver's.
WPDPhoto* reshoot_target(const WPDDevice* device) {
  const CameraRequest* r = device->pendingRequest;
  if (!r || r->type != CAMERA_REQUEST_Reshoot || !r->photo || r->photo->driver != device->driver) return nullptr;
  return static_cast<WPDPhoto*>(r->photo);
}

}  // namespace

mtpclaim_t WPDDevice::claimObject(const mtpnewobject_t& object, bool* ofPendingShot) {
  mtpclaim_t claim;
  if (mtp) claim = mtp_device_claim_object(mtp, &object);
  // Only the first file of the pending shot's own capture ends it. A camera
  // whose shot went out before its capture was kept ends it with any.
  *ofPendingShot = claim.capture ? claim.current && claim.outcome == MTP_CAPTURE_OUTCOME_PHOTO
                                 : !mtp || !mtp_device_current_capture(mtp);
  if (claim.capture && !*ofPendingShot && camera_request_is_shot(pendingRequest))
    log_print(LOG_LEVEL_INFO, LOG_CAT_CAMERA, "New object of an earlier shot of camera %s", camera_escaped_t(name).text());
  return claim;
}

namespace {

uint64_t text_hash(strview_t text) {
  uint64_t h = 1469598103934665603ull;
  for (uint64_t i = 0; i < text.length; ++i) h = (h ^ (uint8_t)text.text[i]) * 1099511628211ull;
  return h;
}

// What an object event tells of the object, for its capture.
mtpnewobject_t object_of_event(IPortableDeviceValues* parameters, uint64_t arrived) {
  mtpnewobject_t o;
  o.arrived = arrived;
  ULONG transaction = 0;
  if (parameters->GetUnsignedIntegerValue(WPD_PROPERTY_MTP_EXT_TRANSACTION_ID, &transaction) == S_OK)
    o.transaction_id = transaction;
  GUID format = k_null_guid;
  if (parameters->GetGuidValue(WPD_OBJECT_FORMAT, &format) == S_OK) o.kind = format.data1;
  LPWSTR text = nullptr;
  string_t narrow;
  string_init(&narrow);
  if (parameters->GetStringValue(WPD_OBJECT_PARENT_ID, &text) == S_OK && text) {
    string_assign_wstring(&narrow, text);
    o.place = text_hash(narrow) | 1;  // never 0, the unknown place
  }
  CoTaskMemFree(text);
  text = nullptr;
  if (parameters->GetStringValue(WPD_OBJECT_ORIGINAL_FILE_NAME, &text) == S_OK && text) {
    string_assign_wstring(&narrow, text);
    o.number = mtp_file_number(narrow);
  }
  CoTaskMemFree(text);
  string_free(&narrow);
  return o;
}

mtpnewobject_t object_of_info(const mtpobjectinfo_t* info) {
  mtpnewobject_t o;
  o.kind = info->format;
  o.place = info->storage_id;
  o.number = mtp_file_number(info->filename);
  return o;
}

}  // namespace

void WPDDevice::photoFromEvent(IPortableDeviceValues* parameters, const GUID& contentType, uint64_t arrived) {
  // The object's capture says which shot it is of: one of an earlier shot
  // (its second file, or one that came after the host fired again) is that
  // shot's photo and leaves the pending one waiting for its own.
  bool ofPendingShot = false;
  mtpclaim_t claim = claimObject(object_of_event(parameters, arrived), &ofPendingShot);
  WPDPhoto* reshot = ofPendingShot && contentType == WPD_CONTENT_TYPE_IMAGE ? reshoot_target(this) : nullptr;
  WPDPhoto* made = nullptr;
  if (reshot) {
    reshot->reset();
    reshot->prepareReshoot(this, pendingRequest);
    reshot->fillFromContent(parameters, contentType, false);
  } else {
    made = new (std::nothrow) WPDPhoto(this, ofPendingShot ? pendingRequest : nullptr, parameters, contentType);
    if (made && claim.capture && !ofPendingShot) stringid_assign(&made->requester, claim.capture->requester);
  }
  CameraPhoto* photo = takeNewPhoto(reshot, made, ofPendingShot);
  if (photo && photo->isFilenameValid && mtp &&
      (mtp->download_all || (mtp->download_jpeg_only && photo->format == IMAGE_FORMAT_JPEG)))
    downloadNoReply(photo);
}

CameraPhoto* WPDDevice::handleObjectAdded(const mtpobjectinfo_t* info) {
  bool ofPendingShot = false;
  mtpclaim_t claim = claimObject(object_of_info(info), &ofPendingShot);
  WPDPhoto* reshot = ofPendingShot ? reshoot_target(this) : nullptr;
  WPDPhoto* made = nullptr;
  if (reshot) {
    reshot->reset();
    reshot->prepareReshoot(this, pendingRequest);
    reshot->fillFromObjectInfo(info, false);
  } else {
    made = new (std::nothrow) WPDPhoto(this, ofPendingShot ? pendingRequest : nullptr, info);
    if (made && claim.capture && !ofPendingShot) stringid_assign(&made->requester, claim.capture->requester);
  }
  return takeNewPhoto(reshot, made, ofPendingShot);
}

bool WPDDevice::handleObjectDownloaded(mtpdownload_t* job) {
  CameraPhoto* photo = job->photo;
  if (job->success) downloadRate = job->rate;
  // Success is a saved photo: a job without a photo, without data or with
  // a name that cannot be used saved nothing, and the card copy must stay.
  bool saved = job->success && photo && photo->isFilenameValid && job->buffer && job->buffer->data &&
               job->buffer->length > 0 && photo->save(job->buffer->data, job->buffer->length);
  // The pending Download answers only for its own photo: another job of
  // the camera (an automatic download) may finish while it waits.
  if (pendingRequest && pendingRequest->type == CAMERA_REQUEST_Download && pendingRequest->photo == photo) {
    if (!saved) ++numPhotosFailed;
    CameraRequest* request = pendingRequest;
    pendingRequest = nullptr;
    CameraRequest::complete(request, saved, this);
  } else if (photo) {
    if (CameraProcessor* p = processor()) p->handlePhotoDownloaded(photo, saved);
  } else {
    log_print(LOG_LEVEL_ERROR, LOG_CAT_CAMERA, "Download without a photo finished: %s",
              camera_escaped_t(job->object.filename).text());
  }
  return saved;
}

CameraPhoto* wpd_object_added_callback(const mtpobjectinfo_t* info, void* user) {
  WPDDevice* device = camera_of(user);
  return device && info ? device->handleObjectAdded(info) : nullptr;
}

bool wpd_object_downloaded_callback(mtpdownload_t* job, void* user) {
  WPDDevice* device = camera_of(user);
  return device && job ? device->handleObjectDownloaded(job) : false;
}

// ---- downloads and deletion -----------------------------------------------------

void WPDDevice::downloadPhoto(CameraRequest* request, CameraPhoto* photo) {
  bool result = false;
  WPDPhoto* ours = photo && photo->driver == driver ? static_cast<WPDPhoto*>(photo) : nullptr;
  if (ours && isOpen() && isIdle() && isRegistered() && mtp && ours->isFilenameValid) {
    if (ours->handle()) {
      // The job finishes through handleObjectDownloaded, which completes it.
      pendingRequest = request;
      if (mtp_device_download(mtp, &ours->objectInfo, 0, ours)) return;
      pendingRequest = nullptr;
    } else {
      result = downloadContent(ours);
    }
  }
  if (request)
    CameraRequest::complete(request, result, this);
  else if (CameraProcessor* p = processor())
    p->handlePhotoDownloaded(photo, result);
}

bool WPDDevice::downloadContent(WPDPhoto* photo) {
  CameraProcessor* p = processor();
  if (!p || !photo || !photo->objectId || !isOpen() || !mtp) return false;
  uint64_t start = time_counter();
  IPortableDeviceContent* content = nullptr;
  IPortableDeviceResources* resources = nullptr;
  IPortableDeviceValues* attributes = nullptr;
  IStream* stream = nullptr;
  bool ok = !com_failed(device->Content(&content), "Failed to get device content") &&
            !com_failed(content->Transfer(&resources), "Failed to get device resources") &&
            !com_failed(resources->GetResourceAttributes(photo->objectId, WPD_RESOURCE_DEFAULT, &attributes),
                        "Failed to get content attributes");
  if (ok && log_enabled(LOG_LEVEL_INFO, LOG_CAT_CAMERA) && log_begin(LOG_LEVEL_INFO, LOG_CAT_CAMERA)) {
    log_format("WPD content attributes: %s", camera_escaped_t(photo->computedName).text());
    wpd_dump_values(attributes, 0);
    log_end();
  }
  uint64_t size = 0;
  ok = ok && !com_failed(attributes->GetUnsignedLargeIntegerValue(WPD_RESOURCE_ATTRIBUTE_TOTAL_SIZE, &size),
                         "Failed to get content size");
  if (ok) {
    uint64_t expected = photo->fileSize > 0 ? (uint64_t)photo->fileSize : 0;
    if (size != expected) {
      log_print(LOG_LEVEL_WARNING, LOG_CAT_CAMERA, "File size mismatch %llu (expected %llu)", (unsigned long long)size,
                (unsigned long long)expected);
      if (expected > size) size = expected;
      photo->fileSize = size > (uint64_t)INT64_MAX ? INT64_MAX : (int64_t)size;
    }
    // The size comes from the camera: beyond the cap the file stays on the
    // card, and nothing is allocated for it.
    if (size > CAMERA_DOWNLOAD_MAX_BYTES) {
      log_print(LOG_LEVEL_ERROR, LOG_CAT_CAMERA, "File too large to download: %s - %llu bytes (at most %llu)",
                camera_escaped_t(photo->computedName).text(), (unsigned long long)size,
                (unsigned long long)CAMERA_DOWNLOAD_MAX_BYTES);
      ok = false;
    } else if (size == 0) {
      log_print(LOG_LEVEL_ERROR, LOG_CAT_CAMERA, "Camera reports an empty file: %s",
                camera_escaped_t(photo->computedName).text());
      ok = false;
    }
  }
  DWORD chunk = 0;
  ok = ok && !com_failed(resources->GetStream(photo->objectId, WPD_RESOURCE_DEFAULT, STGM_READ, &chunk, &stream),
                         "Failed to get content stream");
  if (chunk == 0) chunk = kDefaultReadChunk;
  if (chunk > kLargestReadChunk) chunk = kLargestReadChunk;
  if (ok) log_print(LOG_LEVEL_VERBOSE, LOG_CAT_CAMERA, "Downloading file: %llu bytes", (unsigned long long)size);

  buffer_t* buffer = &p->downloadBuffer;
  void* data = nullptr;
  if (ok) {
    buffer->length = 0;  // nothing of the last photo needs keeping while it grows
    if (!buffer_reserve(buffer, size + chunk, &data)) {
      log_text(LOG_LEVEL_ERROR, LOG_CAT_CAMERA, "Failed to lock download buffer");
      ok = false;
    }
  }
  uint64_t got = 0;
  if (ok) {
    // The buffer holds one chunk more than the size, so a chunk read from
    // below the size always fits.
    while (got < size) {
      ULONG read = 0;
      if (com_failed(stream->Read(static_cast<uint8_t*>(data) + got, chunk, &read), "Failed to read content stream") ||
          read == 0)
        break;
      got += read;
    }
    if (got != size) {
      {
        transport_hold_t hold(mtp);
        ++mtp->mismatch_reads;
      }
      log_print(LOG_LEVEL_WARNING, LOG_CAT_CAMERA, "Premature end of content stream");
    }
    buffer->length = got;
    static_cast<char*>(data)[got] = 0;
  }
  uint64_t elapsed = time_counter() - start;
  wpd_release(stream);
  wpd_release(attributes);
  wpd_release(resources);
  wpd_release(content);
  if (!ok) return false;

  downloadRate = report_download_rate(elapsed, got);
  // A file that did not arrive whole is not the photo: nothing is saved and
  // the card keeps its copy for a later download.
  if (got != size) {
    log_print(LOG_LEVEL_ERROR, LOG_CAT_CAMERA, "Download of %s brought %llu of %llu bytes: the photo stays on the camera",
              camera_escaped_t(photo->computedName).text(), (unsigned long long)got, (unsigned long long)size);
    return false;
  }
  bool saved = photo->save(data, got);
  if (saved && mtp->delete_after_download) deleteContent(photo);
  return saved;
}

bool WPDDevice::deleteContent(WPDPhoto* photo) {
  if (!isOpen() || !photo || !photo->objectId) return false;
  auto* ids = static_cast<IPortableDevicePropVariantCollection*>(
      com_create_instance(CLSID_PortableDevicePropVariantCollection, IPortableDevicePropVariantCollection::iid()));
  IPortableDeviceContent* content = nullptr;
  bool ok = ids != nullptr;
  if (ok) {
    PROPVARIANT id;
    id.vt = VT_LPWSTR;
    id.pwszVal = photo->objectId;  // copied by Add
    ok = !com_failed(ids->Add(&id), "Failed to add object to delete parameters");
  }
  ok = ok && !com_failed(device->Content(&content), "Failed to get device content") &&
       !com_failed(content->Delete(PORTABLE_DEVICE_DELETE_NO_RECURSION, ids, nullptr), "Failed to delete photo from device");
  wpd_release(content);
  wpd_release(ids);
  if (ok)
    log_print(LOG_LEVEL_INFO, LOG_CAT_CAMERA, "Photo removed from camera: %s", camera_escaped_t(photo->computedName).text());
  else
    log_print(LOG_LEVEL_ERROR, LOG_CAT_CAMERA, "Failed to remove photo from camera: %s",
              camera_escaped_t(photo->computedName).text());
  return ok;
}

}  // namespace vekt
