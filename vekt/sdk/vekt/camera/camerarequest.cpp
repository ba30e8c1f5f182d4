/*
 * Carries camera requests from the sender's message to the single response. On the sending side, a
 * request struct writes its type and arguments into the sender's builder, and sendMessage passes
 * the result to the camera processor. On the receiving side, handleRequest has create turn the
 * message into a CameraRequest, and dispatch resolves its camera and photo and runs the handler of
 * its type. Handlers give cameras their part through serve, and each part comes back through
 * complete; the completion that brings the pending count to zero reports, answers and frees the
 * request. One locked list of live requests, shared by all processors, lets late completions and
 * deleted devices be matched against requests that still exist.
 */
#include "vekt/camera/camerarequest.h"

#include <atomic>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>

#include "vekt/camera/camerahandlers.h"
#include "vekt/camera/cameramessage.h"
#include "vekt/camera/cameraprocessor.h"
#include "vekt/camera/cameradatasurface.h"
#include "vekt/camera/cameratext.h"
#include "vekt/core/heap.h"
#include "vekt/core/log.h"
#include "vekt/msg/messagelocation.h"
#include "vekt/msg/messageprocessor.h"

namespace vekt {

namespace {

// Indexed by the request type's number, so the order must follow the enum. The assertion below
// checks only how many names there are: two swapped names would still compile and would mislabel
// the log.
const char* const kTypeNames[] = {
    "Synchronise",    "DetectCameras",  "Connect",        "Disconnect",    "TakePhoto",
    "Reshoot",        "Autofocus",      "Download",       "DownloadAll",   "Rename",
    "Delete",         "EnableLiveview", "LiveviewZoom",   "LiveviewRecord", "LiveviewFocus",
    "LiveviewPosition", "LiveviewFPS",  "EnableDof",      "EnableVideo",   "SetProperty",
    "SetName",        "SetOptions",     "SetSequenceNum", "SetBatchNum",   "QueryTime",
    "SetTime",        "Rollback",       "Format",         "SetShutterButton", "invalid",
};
static_assert(sizeof kTypeNames / sizeof kTypeNames[0] == CAMERA_REQUEST_invalid + 1, "one name per type");

// Numbers the request log lines across all processors of the process, starting at 0.
std::atomic<int32_t> g_requestCounter{0};

// Every request being served, whatever its processor: a completion can then
// tell a live request from one already answered, and a device about to be
// deleted can be taken out of every request that still names it.
std::mutex g_liveLock;
// Holds plain pointers and does not own the requests; request_free takes a request off the list
// before its memory goes. Read or change it only with g_liveLock held.
vector_t<CameraRequest*> g_live;

bool live_add(CameraRequest* request) {
  std::lock_guard<std::mutex> guard(g_liveLock);
  return detail::vector_push(&g_live, request);
}

void live_remove(CameraRequest* request) {
  std::lock_guard<std::mutex> guard(g_liveLock);
  vector_remove_ptr(&g_live, request);
  // With the last request gone the list gives its storage back, so an idle process keeps none; the
  // next live_add starts from an empty vector.
  if (!g_live.count) vector_free(&g_live);
}

bool live_contains(const CameraRequest* request) {
  std::lock_guard<std::mutex> guard(g_liveLock);
  // Compares addresses and never reads through `request`, which is why complete can ask about a
  // pointer whose request may already be freed.
  for (uint64_t i = 0; i < g_live.count; ++i)
    if (g_live.data[i] == request) return true;
  return false;
}

// The first live request of `processor` that `pick` accepts, or null.
template <typename Pick>
CameraRequest* live_find(const CameraProcessor* processor, Pick pick) {
  // `pick` runs with the lock held, and std::mutex is not recursive, so it must not call anything
  // that takes the lock again, such as live_contains or complete. The lock is released on return,
  // which lets callers complete or free the request they were given.
  std::lock_guard<std::mutex> guard(g_liveLock);
  for (uint64_t i = 0; i < g_live.count; ++i) {
    CameraRequest* r = g_live.data[i];
    if (r->processor == processor && pick(r)) return r;
  }
  return nullptr;
}

bool awaits(const CameraRequest* request, const CameraDevice* camera) {
  for (uint64_t i = 0; i < request->awaiting.count; ++i)
    if (request->awaiting.data[i] == camera) return true;
  return false;
}

// Takes one entry of `camera` off the awaited list; false when there is none.
bool take_awaited(CameraRequest* request, const CameraDevice* camera) {
  for (uint64_t i = 0; i < request->awaiting.count; ++i) {
    if (request->awaiting.data[i] != camera) continue;
    // Removes a single entry, not every match: a camera served twice by one request has two
    // entries and owes two completions.
    detail::vector_erase_at(&request->awaiting, i);
    return true;
  }
  return false;
}

// Leaves the live list first, so that from then on no search can return a request that is being
// torn down. The destructor is called by hand because create built the object with placement new
// in a heap_alloc block.
void request_free(CameraRequest* request) {
  live_remove(request);
  stringid_release(&request->requesterName);
  vector_free(&request->awaiting);
  request->~CameraRequest();
  heap_free(request, VEKT_HEAP_TAG);
}

// The report of the type, the one response, and the end of the request.
void request_finish(CameraRequest* request) {
  // Kept in a local because the response is built and sent through it, while the request itself is
  // released at the end.
  CameraProcessor* processor = request->processor;
  const camerahandler_t* handler = camerahandler_of(request->type);
  // The report runs before the response is built, while camera, photo and failure text can still
  // be read from the request. A type without a handler, such as an out-of-range one, has no report
  // but still gets its response.
  if (handler && handler->report) handler->report(request);
  MessageBuilder* b = processor->builder();
  // Each step runs only if the one before it succeeded, so a response that could not be built in
  // full is not sent. Camera key and photo index are added only when the request has them; a
  // camera that forgetDevice cleared is therefore left out. The request is freed whichever way
  // this goes.
  if (b && b->begin() && b->addInt(CAMERA_FIELD_RequestType, request->type) &&
      b->addBool(CAMERA_FIELD_Success, request->success) &&
      (!request->camera || message_add_camera_key(b, CAMERA_FIELD_CameraKey, camera_key(request->camera))) &&
      (!request->photo || b->addPhotoIndex(CAMERA_FIELD_PhotoIndex, request->photo->index)))
    processor->sendResponse(b->finish(), request->header);
  request_free(request);
}

// A request that cannot be served: its only completion, with failure.
void request_fail(CameraRequest* request) {
  request->success = false;
  // Used before any camera has been served, when the pending count is still the initial 1. This
  // one completion brings it to 0 and frees the request, so callers must return at once and not
  // touch it again.
  CameraRequest::complete(request, false, nullptr);
}

}  // namespace

const char* camera_request_type_name(int32_t type) {
  // Folds every number outside the table onto its last entry: -1 and 30 both become 29 and give
  // "invalid".
  if (type < 0 || type > CAMERA_REQUEST_invalid) type = CAMERA_REQUEST_invalid;
  return kTypeNames[type];
}

// Returns a registered request with a pending count of 1, or null. Except for a null message,
// which has no header to answer, each failure sends a rejection first, so the caller has nothing
// left to do on null.
CameraRequest* CameraRequest::create(CameraProcessor* processor, Message message) {
  int32_t type = 0;
  if (message.isNull()) return nullptr;
  // A message no longer than its header has no fields, so the size is tested before the type is
  // looked up.
  if (message.header->numBytes <= sizeof(MessageHeader) ||
      !message_get_int(message, CAMERA_FIELD_RequestType, &type)) {
    processor->rejectRequest(*message.header);
    return nullptr;
  }
  void* block = heap_alloc(sizeof(CameraRequest), alignof(CameraRequest), VEKT_HEAP_TAG);
  if (!block) {
    processor->rejectRequest(*message.header);
    return nullptr;
  }
  CameraRequest* request = new (block) CameraRequest();
  // Out-of-range values keep their number for the log and fail at routing.
  request->type = (CameraRequestType)type;
  request->header = *message.header;
  request->processor = processor;
  // An unregistered request would look already answered to complete, which would ignore it, and
  // its sender would never hear back. Failing to register it therefore undoes the construction and
  // rejects the message.
  if (!live_add(request)) {
    request->~CameraRequest();
    heap_free(block, VEKT_HEAP_TAG);
    processor->rejectRequest(*message.header);
    return nullptr;
  }
  return request;
}

// Takes over the request: by the time this returns it may have been answered and freed, so the
// caller must not use the pointer afterwards.
void CameraRequest::dispatch(CameraRequest* request, Message message) {
  if (!request) return;
  CameraProcessor* processor = request->processor;
  bool all = false;
  // A missing field leaves allCameras at false.
  if (message_get_bool(message, CAMERA_FIELD_AllCameras, &all)) request->allCameras = all;

  camerakey_t key;
  if (message_get_camera_key(message, CAMERA_FIELD_CameraKey, &key)) {
    request->camera = processor->cameraForKey(key);
    // A key that matches no camera fails the request, unless it is meant for all cameras, where
    // the key is not needed.
    if (!request->camera && !request->allCameras) return request_fail(request);
  }

  int32_t index = 0;
  if (message_get_index(message, CAMERA_FIELD_PhotoIndex, &index)) {
    // An index that is given but finds no photo is a failure, while a message without the field
    // goes on with a null photo.
    request->photo = processor->photoAt(index);
    if (!request->photo) return request_fail(request);
  }

  const camerahandler_t* handler = camerahandler_of(request->type);
  // The handler may serve several cameras, and some may complete before it returns. The router's
  // own count of 1 keeps the request alive until the call below. With two cameras the count goes
  // from 1 to 3, and the router's completion and the two devices' bring it back to 0, in whatever
  // order they come.
  if (!handler || !handler->handle(request, message)) request->success = false;
  complete(request, request->success, nullptr);
}

void CameraRequest::serve(CameraRequest* request, CameraDevice* camera) {
  if (!request || !camera) return;
  // Without its entry the device's completion would be taken for a second one.
  if (!detail::vector_push(&request->awaiting, camera)) return;
  // Raised only once the entry is stored, which keeps the two in step: the pending count equals
  // the number of awaited entries, plus 1 until the router has completed.
  ++request->pendingCount;
  // Only the change from idle to busy is broadcast; serving a camera that is already busy sends no
  // update.
  if (!camera->isBusy) {
    camera->isBusy = true;
    request->processor->broadcastCameraUpdated(camera);
  }
}

void CameraRequest::complete(CameraRequest* request, bool success, CameraDevice* camera) {
  if (!request) return;
  // Must come before any field is read, since a late completion may carry a pointer to a request
  // that has been freed.
  if (!live_contains(request)) {
    log_print(LOG_LEVEL_WARNING, LOG_CAT_CAMERA, "Completion of a request that was already answered ignored");
    return;
  }
  if (camera) {
    // The entry is used up here, so a repeated completion finds none and returns before it could
    // lower the count a second time and end the request too early.
    if (!take_awaited(request, camera)) {
      log_print(LOG_LEVEL_WARNING, LOG_CAT_CAMERA, "Second completion of request %s by camera %s ignored",
                camera_request_type_name(request->type), camera_escaped_t(camera->name).text());
      return;
    }
    camera->isBusy = false;
    request->processor->broadcastCameraUpdated(camera);
    // The report names no camera ("ERROR: Failed to take photo"): the log
    // says which of a shoot-all failed.
    if (!success && camera_request_is_shot(request))
      log_print(LOG_LEVEL_ERROR, LOG_CAT_CAMERA, "Failed to take photo: camera %d - %s", (int)camera->number,
                camera_escaped_t(camera->name).text());
  } else {
    // The router has no entry in the awaited list; this flag does the same job for its single
    // completion.
    if (request->routed) {
      log_print(LOG_LEVEL_WARNING, LOG_CAT_CAMERA, "Second completion of request %s ignored",
                camera_request_type_name(request->type));
      return;
    }
    request->routed = true;
  }
  // Failure sticks: a later successful part never sets the flag back to true, so one failed camera
  // makes the whole response a failure.
  if (!success) request->success = false;
  // Parts still outstanding keep the request open. From a count of 3, two completions leave 2 and
  // then 1 and return here; the third reaches 0 and goes on to finish, after which the pointer is
  // invalid.
  if (--request->pendingCount > 0) return;
  request_finish(request);
}

// Call this while the device still exists, because its name is logged and its busy flag is written
// on the way. Each pass of the first loop uses up one awaited entry, so a camera served twice by a
// request takes two passes and the loop ends.
void CameraRequest::forgetDevice(CameraProcessor* processor, CameraDevice* camera) {
  if (!camera) return;
  // Each completion may free its request, so look again after every one.
  while (CameraRequest* r = live_find(processor, [camera](CameraRequest* c) { return awaits(c, camera); })) {
    log_print(LOG_LEVEL_WARNING, LOG_CAT_CAMERA, "Camera removed while serving request %s: %s",
              camera_request_type_name(r->type), camera_escaped_t(camera->name).text());
    // Cleared before completing, because that call may build the response and free the request;
    // afterwards it would be too late to keep the departing camera's key out of the answer.
    if (r->camera == camera) r->camera = nullptr;
    complete(r, false, camera);
  }
  // Covers requests that name the camera without awaiting it. They stay open and lose only the
  // pointer, and each pass clears one, so the search runs dry.
  while (CameraRequest* r = live_find(processor, [camera](CameraRequest* c) { return c->camera == camera; }))
    r->camera = nullptr;
  camera->pendingRequest = nullptr;
}

// Senders get no response and no report runs. request_free takes each request off the list, so the
// loop ends when none of this processor's are left; other processors' requests stay.
void CameraRequest::releaseAll(CameraProcessor* processor) {
  while (CameraRequest* r = live_find(processor, [](CameraRequest*) { return true; })) request_free(r);
}

uint32_t CameraRequest::liveCount(const CameraProcessor* processor) {
  // The list is shared between processors, so the requests have to be counted by owner; its total
  // would include the others' requests.
  std::lock_guard<std::mutex> guard(g_liveLock);
  uint32_t n = 0;
  for (uint64_t i = 0; i < g_live.count; ++i)
    if (g_live.data[i]->processor == processor) ++n;
  return n;
}

// The processor's side: every received request becomes a CameraRequest.
void CameraProcessor::handleRequest(Message message) {
  CameraRequest* request = CameraRequest::create(this, message);
  // Nothing to send here: create has already rejected what it could not accept.
  if (!request) return;
  // Taken after create succeeded, so rejected messages use up no number. fetch_add returns the
  // value before the increment, which makes the first request number 0.
  int32_t number = g_requestCounter.fetch_add(1);
  log_print(LOG_LEVEL_INFO, LOG_CAT_CAMERA, "Request:  %d - %s", number, camera_request_type_name(request->type));
  // Comes after the log line because dispatch may free the request whose type that line reads.
  CameraRequest::dispatch(request, message);
}

// ---- sending side -------------------------------------------------------

CameraRequestMessage::CameraRequestMessage(MessageProcessor* from)
    : builder(from ? from->builder() : nullptr), sender(from) {}

// Copies the surface's state at this moment, so a later change of its current photo or camera does
// not reach a request already constructed. With a null surface the members keep their defaults;
// the null builder then makes serialise return a null message.
CameraRequestMessage::CameraRequestMessage(CameraDataSurface* from) {
  if (!from) return;
  surface = from;
  sender = from;
  builder = from->builder();
  requesterName = from->name;
  photoIndex = from->currentPhoto;
  cameraKey = from->currentCamera;
  allCameras = from->allCameras;
}

bool CameraRequestMessage::sendMessage(Message message) {
  // This is where a failed serialise ends up: its null message makes send return false without a
  // log line.
  if (message.isNull()) return false;
  if (!sender) {
    log_print(LOG_LEVEL_ERROR, LOG_CAT_CAMERA, "Camera request not sent: no sender");
    return false;
  }
  // Senders without a surface address the one camera processor by name.
  LocationId destination =
      surface ? surface->processorId : getLocationId(strview_make("vekt::CameraProcessor"), true);
  return sender->sendRequest(message, destination);
}

// Has to be the first step of every serialise. It is the one place that checks for a null builder,
// and the && chains rely on it to stop before they reach builder themselves.
bool CameraRequestMessage::begin(CameraRequestType type) {
  return builder && builder->begin() && builder->addInt(CAMERA_FIELD_RequestType, type);
}

bool CameraRequestMessage::addTarget() {
  // Writes one target or the other, never both: with allCameras set, cameraKey is not sent.
  if (allCameras) return builder->addBool(CAMERA_FIELD_AllCameras, true);
  return message_add_camera_key(builder, CAMERA_FIELD_CameraKey, cameraKey);
}

bool CameraRequestMessage::addRequester() { return builder->addString(CAMERA_FIELD_Requester, requesterName.text); }

Message CameraRequestMessage::finish() { return builder->finish(); }

// The pattern of the serialisers below: if any step fails, the result is a null message and never
// a partly filled one.
Message SynchroniseRequest::serialise() { return begin(CAMERA_REQUEST_Synchronise) ? finish() : Message{}; }

Message DetectCamerasRequest::serialise() { return begin(CAMERA_REQUEST_DetectCameras) ? finish() : Message{}; }

Message ConnectRequest::serialise() {
  return begin(CAMERA_REQUEST_Connect) && addTarget() ? finish() : Message{};
}
bool ConnectRequest::send() { return sendMessage(serialise()); }

Message DisconnectRequest::serialise() {
  return begin(CAMERA_REQUEST_Disconnect) && addTarget() ? finish() : Message{};
}
bool DisconnectRequest::send() { return sendMessage(serialise()); }

Message TakePhotoRequest::serialise(float bulbSeconds) {
  return begin(CAMERA_REQUEST_TakePhoto) && builder->addFloat(CAMERA_FIELD_BulbSeconds, bulbSeconds) &&
                 addRequester() && addTarget()
             ? finish()
             : Message{};
}
bool TakePhotoRequest::send(float bulbSeconds) { return sendMessage(serialise(bulbSeconds)); }

// Writes the all-cameras field itself, so neither allCameras nor cameraKey matters here. The bulb
// field is left out altogether, not sent as 0.
Message MultiShotRequest::serialise() {
  return begin(CAMERA_REQUEST_TakePhoto) && addRequester() && builder->addBool(CAMERA_FIELD_AllCameras, true)
             ? finish()
             : Message{};
}

Message ReshootRequest::serialise(float bulbSeconds) {
  // Adds the key directly and not through addTarget: a reshoot replaces one photo of one camera,
  // so allCameras has no effect on it.
  return begin(CAMERA_REQUEST_Reshoot) && message_add_camera_key(builder, CAMERA_FIELD_CameraKey, cameraKey) &&
                 builder->addPhotoIndex(CAMERA_FIELD_PhotoIndex, photoIndex) &&
                 builder->addFloat(CAMERA_FIELD_BulbSeconds, bulbSeconds) && addRequester()
             ? finish()
             : Message{};
}
bool ReshootRequest::send(float bulbSeconds) { return sendMessage(serialise(bulbSeconds)); }

Message AutofocusRequest::serialise() {
  return begin(CAMERA_REQUEST_Autofocus) && addTarget() ? finish() : Message{};
}
bool AutofocusRequest::send() { return sendMessage(serialise()); }

// Names the photo alone, without a camera key. On the receiving side dispatch looks the photo up
// by this index and fails the request when there is none.
Message DownloadRequest::serialise() {
  return begin(CAMERA_REQUEST_Download) && builder->addPhotoIndex(CAMERA_FIELD_PhotoIndex, photoIndex) ? finish()
                                                                                                      : Message{};
}
bool DownloadRequest::send() { return sendMessage(serialise()); }

Message DownloadAllRequest::serialise() { return begin(CAMERA_REQUEST_DownloadAll) ? finish() : Message{}; }
bool DownloadAllRequest::send() { return sendMessage(serialise()); }

Message RenameRequest::serialise(const char* newName) {
  return begin(CAMERA_REQUEST_Rename) && builder->addPhotoIndex(CAMERA_FIELD_PhotoIndex, photoIndex) &&
                 builder->addString(CAMERA_FIELD_PhotoName, newName)
             ? finish()
             : Message{};
}

Message DeleteRequest::serialise() {
  return begin(CAMERA_REQUEST_Delete) && builder->addPhotoIndex(CAMERA_FIELD_PhotoIndex, photoIndex) ? finish()
                                                                                                    : Message{};
}
bool DeleteRequest::send() { return sendMessage(serialise()); }

Message EnableLiveviewRequest::serialise(bool on) {
  return begin(CAMERA_REQUEST_EnableLiveview) && builder->addBool(CAMERA_FIELD_EnableLiveview, on) && addTarget()
             ? finish()
             : Message{};
}
bool EnableLiveviewRequest::send(bool on) { return sendMessage(serialise(on)); }

Message LiveviewZoomRequest::serialise(bool on) {
  return begin(CAMERA_REQUEST_LiveviewZoom) && builder->addBool(CAMERA_FIELD_EnableLiveviewZoom, on) &&
                 addTarget()
             ? finish()
             : Message{};
}
bool LiveviewZoomRequest::send(bool on) { return sendMessage(serialise(on)); }

Message LiveviewRecordRequest::serialise(bool on) {
  return begin(CAMERA_REQUEST_LiveviewRecord) && builder->addBool(CAMERA_FIELD_EnableLiveviewRecord, on) && addTarget()
             ? finish()
             : Message{};
}
bool LiveviewRecordRequest::send(bool on) { return sendMessage(serialise(on)); }

Message LiveviewFocusRequest::serialise(int32_t step) {
  return begin(CAMERA_REQUEST_LiveviewFocus) && builder->addInt(CAMERA_FIELD_LiveviewFocusStep, step) &&
                 addTarget()
             ? finish()
             : Message{};
}
bool LiveviewFocusRequest::send(int32_t step) { return sendMessage(serialise(step)); }

// Goes to the camera in cameraKey only; allCameras is not consulted.
Message LiveviewPositionRequest::serialise(int32_t x, int32_t y) {
  void* payload = nullptr;
  if (!begin(CAMERA_REQUEST_LiveviewPosition) ||
      !message_add_camera_key(builder, CAMERA_FIELD_CameraKey, cameraKey) ||
      !builder->addArray(CAMERA_FIELD_LiveviewPosition, MessageFieldType::Data, 4, 2, &payload))
    return Message{};
  // addArray set aside two elements of 4 bytes, and these two int32 fill exactly those 8 bytes, x
  // first. They are copied in before finish closes the message; memcpy makes no demand on the
  // payload's alignment.
  int32_t xy[2] = {x, y};
  std::memcpy(payload, xy, sizeof xy);
  return finish();
}
bool LiveviewPositionRequest::send(int32_t x, int32_t y) { return sendMessage(serialise(x, y)); }

Message LiveviewFPSRequest::serialise(int32_t liveviewFps, int32_t videoFps) {
  return begin(CAMERA_REQUEST_LiveviewFPS) && builder->addInt(CAMERA_FIELD_LiveviewFPS, liveviewFps) &&
                 builder->addInt(CAMERA_FIELD_VideoFPS, videoFps) && addTarget()
             ? finish()
             : Message{};
}
bool LiveviewFPSRequest::send(int32_t liveviewFps, int32_t videoFps) {
  return sendMessage(serialise(liveviewFps, videoFps));
}

Message EnableDofRequest::serialise(bool on) {
  return begin(CAMERA_REQUEST_EnableDof) && builder->addBool(CAMERA_FIELD_EnableDof, on) && addTarget()
             ? finish()
             : Message{};
}
bool EnableDofRequest::send(bool on) { return sendMessage(serialise(on)); }

Message EnableVideoRequest::serialise(bool on) {
  return begin(CAMERA_REQUEST_EnableVideo) && builder->addBool(CAMERA_FIELD_EnableVideo, on) && addTarget()
             ? finish()
             : Message{};
}
bool EnableVideoRequest::send(bool on) { return sendMessage(serialise(on)); }

Message SetPropertyRequest::serialise(int32_t type, const char* valueName) {
  // Uses addPhotoIndex for a property type because this field is also data holding one int32.
  // Written with addInt it would have another field type, and the reader would count it as absent.
  return begin(CAMERA_REQUEST_SetProperty) && builder->addPhotoIndex(CAMERA_FIELD_PropertyType, type) &&
                 builder->addString(CAMERA_FIELD_PropertyValue, valueName) && addTarget()
             ? finish()
             : Message{};
}
bool SetPropertyRequest::send(int32_t type, const char* valueName) { return sendMessage(serialise(type, valueName)); }

Message SetNameRequest::serialise(const char* name, const char* serial) {
  if (!begin(CAMERA_REQUEST_SetName) || !builder->addString(CAMERA_FIELD_CameraName, name) ||
      !builder->addString(CAMERA_FIELD_CameraSerial, serial))
    return Message{};
  // A negative number leaves the key out. Sent anyway, a key that matches no camera would make
  // dispatch fail the request before its handler could store the name.
  if (cameraKey.number >= 0 && !message_add_camera_key(builder, CAMERA_FIELD_CameraKey, cameraKey)) return Message{};
  return finish();
}

// Sends every option, changed or not. A caller that fills in just one member of a fresh
// cameraoptions_t therefore also sends the defaults of all the others, such as a cameraLimit of
// -1.
Message SetOptionsRequest::serialise(const cameraoptions_t& o) {
  MessageBuilder* b = builder;
  bool ok = begin(CAMERA_REQUEST_SetOptions) && b->addString(CAMERA_FIELD_PhotoFolder, o.photoFolder) &&
            b->addString(CAMERA_FIELD_LiveviewFolder, o.liveviewFolder) &&
            b->addInt(CAMERA_FIELD_LiveviewDataLimit, o.liveviewDataLimit) &&
            b->addString(CAMERA_FIELD_FilenameExpression, o.filenameExpression) &&
            b->addString(CAMERA_FIELD_FilenameValidation, o.filenameValidation) &&
            b->addString(CAMERA_FIELD_ApplicationName, o.applicationName) &&
            b->addString(CAMERA_FIELD_UniqueTag, o.uniqueTag) && b->addString(CAMERA_FIELD_Barcode, o.barcode) &&
            b->addBool(CAMERA_FIELD_GenerateFilename, o.generateFilename) &&
            b->addBool(CAMERA_FIELD_AutoConnect, o.autoConnect) &&
            b->addBool(CAMERA_FIELD_AutoSynchroniseTime, o.autoSynchroniseTime) &&
            b->addBool(CAMERA_FIELD_ResetSequenceNumWhenEmpty, o.resetSequenceNumWhenEmpty) &&
            b->addBool(CAMERA_FIELD_ResetBatchNumWhenEmpty, o.resetBatchNumWhenEmpty) &&
            b->addString(CAMERA_FIELD_DefaultStorage, o.defaultStorage) &&
            b->addString(CAMERA_FIELD_DefaultFocusMode, o.defaultFocusMode) &&
            b->addInt(CAMERA_FIELD_CameraLimit, o.cameraLimit);
  return ok ? finish() : Message{};
}
bool SetOptionsRequest::send(const cameraoptions_t& options) { return sendMessage(serialise(options)); }

Message SetSequenceNumRequest::serialise(int32_t sequenceNum) {
  return begin(CAMERA_REQUEST_SetSequenceNum) && builder->addInt(CAMERA_FIELD_SequenceNum, sequenceNum)
             ? finish()
             : Message{};
}

Message SetBatchNumRequest::serialise(int32_t batchNum) {
  return begin(CAMERA_REQUEST_SetBatchNum) && builder->addInt(CAMERA_FIELD_BatchNum, batchNum) ? finish()
                                                                                             : Message{};
}

Message QueryTimeRequest::serialise() { return begin(CAMERA_REQUEST_QueryTime) ? finish() : Message{}; }

Message SetTimeRequest::serialise(int64_t amount, timeunit_t unit) {
  // Converted on the sending side, so the message carries plain milliseconds and the receiver
  // needs neither the unit nor the tick rate.
  int64_t ms = camera_time_to_ms(amount, unit);
  return begin(CAMERA_REQUEST_SetTime) && builder->addRecord(CAMERA_FIELD_ClockOffset, ms) ? finish() : Message{};
}

Message RollbackRequest::serialise() {
  return begin(CAMERA_REQUEST_Rollback) && builder->addPhotoIndex(CAMERA_FIELD_PhotoIndex, photoIndex) ? finish()
                                                                                                      : Message{};
}

Message FormatRequest::serialise() { return begin(CAMERA_REQUEST_Format) ? finish() : Message{}; }

Message SetShutterButtonRequest::serialise(int32_t state) {
  return begin(CAMERA_REQUEST_SetShutterButton) && builder->addInt(CAMERA_FIELD_ShutterButton, state) &&
                 addTarget()
             ? finish()
             : Message{};
}
bool SetShutterButtonRequest::send(int32_t state) { return sendMessage(serialise(state)); }

// Works in 128 bits so that multiplying by 1000 cannot overflow before the result is clamped.
// Divisions drop the fraction towards zero: 1999 microseconds give 1 and -1999 give -1.
int64_t camera_time_to_ms(int64_t amount, timeunit_t unit) {
  __int128 ms;
  switch (unit) {
    case TIMEUNIT_TICKS: {
      // Read once: the counter's rate does not change while the process runs.
      static const uint64_t frequency = time_frequency();
      // Multiplying before dividing keeps the part below a second: at 10,000,000 ticks per second,
      // 25,000,000 ticks give 2500 ms, where dividing first would give 2000. A reported frequency
      // of 0 is replaced by 1 to avoid dividing by zero.
      ms = (__int128)amount * 1000 / (__int128)(frequency ? frequency : 1);
      break;
    }
    case TIMEUNIT_SECONDS:
      ms = (__int128)amount * 1000;
      break;
    case TIMEUNIT_MILLISECONDS:
      ms = amount;
      break;
    case TIMEUNIT_MICROSECONDS:
      ms = amount / 1000;
      break;
    default:
      // Returns directly, since `ms` has no value for an unknown unit.
      return 0;
  }
  // For example, 10^16 seconds are 10^19 ms, above the int64 maximum of about 9.22 * 10^18, so the
  // maximum is returned; a plain cast would change the value.
  if (ms > std::numeric_limits<int64_t>::max()) return std::numeric_limits<int64_t>::max();
  if (ms < std::numeric_limits<int64_t>::min()) return std::numeric_limits<int64_t>::min();
  return (int64_t)ms;
}

}  // namespace vekt
