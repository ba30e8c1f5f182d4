/*
 * Carries out camera requests in two halves, found by request type in one table. A handler runs
 * first: it reads its message fields, refuses bad arguments by returning false, and otherwise
 * passes the work through a serve helper to device slots or changes the processor directly. The
 * matching report, where there is one, runs later and turns the request's success flag into a
 * status text or a broadcast. The request carries state between the halves, such as the failure
 * reason, the switch direction and the photo. Handlers share the processor's camera list, photo
 * list, numbers and options.
 */
#include "vekt/camera/camerahandlers.h"

#include "vekt/camera/cameramessage.h"
#include "vekt/camera/cameraprocessor.h"
#include "vekt/camera/camerarequest.h"
#include "vekt/camera/cameratext.h"
#include "vekt/camera/photopipeline.h"
#include "vekt/core/file.h"
#include "vekt/core/log.h"
#include "vekt/core/path.h"

namespace vekt {

namespace {

using Request = CameraRequest;

CameraProcessor* proc(Request* r) { return r->processor; }

// Serves one camera: counts it in, then calls the slot.
template <typename Slot>
void serve(Request* r, CameraDevice* camera, Slot slot) {
  // Counting comes before the slot, so work that the slot finishes at once finds its camera
  // already counted in.
  CameraRequest::serve(r, camera);
  slot(camera);
}

// One-or-all: every connected camera for all, else the request's camera.
// Returns how many cameras were served, or -1 for one camera that is not
// there.
template <typename Slot>
int32_t serve_one_or_all(Request* r, Slot slot) {
  // The target is either the request's single camera, connected or not, or the list filtered to
  // connected cameras. With three cameras of which one is disconnected, an all request returns 2.
  // An all request with none connected returns 0, which callers can tell apart from the -1 of a
  // missing camera.
  if (!r->allCameras) {
    if (!r->camera) return -1;
    serve(r, r->camera, slot);
    return 1;
  }
  int32_t served = 0;
  const vector_t<CameraDevice*>& cameras = proc(r)->cameras;
  for (uint64_t i = 0; i < cameras.count; ++i) {
    if (!cameras.data[i]->isConnected) continue;
    serve(r, cameras.data[i], slot);
    ++served;
  }
  return served;
}

// One or every camera, connected or not.
template <typename Slot>
bool serve_one_or_every(Request* r, Slot slot) {
  // False means only that the single camera is missing. An all request succeeds even on an empty
  // list.
  if (!r->allCameras) {
    if (!r->camera) return false;
    serve(r, r->camera, slot);
    return true;
  }
  const vector_t<CameraDevice*>& cameras = proc(r)->cameras;
  for (uint64_t i = 0; i < cameras.count; ++i) serve(r, cameras.data[i], slot);
  return true;
}

// Every connected camera.
template <typename Slot>
void serve_connected(Request* r, Slot slot) {
  // The request's own target is not consulted here, and having no connected camera is not an
  // error, so the handlers using this return true regardless.
  const vector_t<CameraDevice*>& cameras = proc(r)->cameras;
  for (uint64_t i = 0; i < cameras.count; ++i)
    if (cameras.data[i]->isConnected) serve(r, cameras.data[i], slot);
}

void status(Request* r, const char* text) { proc(r)->broadcastStatus(text); }

// For reports that stay silent on success: the progress text sent by the handler is then the last
// word from this code.
void status_on_failure(Request* r, const char* text) {
  if (!r->success) status(r, text);
}

// Every camera whose batch number differs takes the processor's.
void apply_batch_number(CameraProcessor* p) {
  // Cameras that already hold the number are skipped, so repeating a batch number sends no update
  // events. The processor's own number must be set before the call.
  for (uint64_t i = 0; i < p->cameras.count; ++i) {
    CameraDevice* camera = p->cameras.data[i];
    if (camera->batchNum == p->batchNum) continue;
    camera->batchNum = p->batchNum;
    p->broadcastCameraUpdated(camera);
  }
}

// Without the field the request's requester name stays as it was.
void take_requester(Request* r, Message m) {
  const char* requester = nullptr;
  if (message_get_string(m, CAMERA_FIELD_Requester, &requester))
    stringid_create(&r->requesterName, strview_make(requester));
}

// ---- handlers -----------------------------------------------------------

bool handle_synchronise(Request* r, Message) {
  // This type has no report, so the handler sends the closing text itself once the broadcast call
  // has returned.
  status(r, "Synchronising status...");
  proc(r)->broadcastSynchronise();
  status(r, "Synchronised");
  return true;
}

bool handle_detect(Request* r, Message) {
  proc(r)->detectCameras();
  return true;
}

// Connects one camera or all of them within the camera limit, where a negative limit means no
// limit. The limit is checked before any progress text is shown, so a refused request sends none.
bool handle_connect(Request* r, Message) {
  CameraProcessor* p = proc(r);
  int32_t connected = 0;
  // Counts the cameras already connected and refuses as soon as they reach the limit. The test
  // ahead of the increment matters for a limit of 0: it refuses at the first camera, even one that
  // is not connected.
  if (p->cameraLimit >= 0) {
    for (uint64_t i = 0; i < p->cameras.count; ++i) {
      if (connected >= p->cameraLimit) return false;
      if (p->cameras.data[i]->isConnected && ++connected >= p->cameraLimit) return false;
    }
  }
  status(r, r->allCameras ? "Connecting cameras..." : "Connecting camera...");
  auto connect = [r](CameraDevice* c) { c->connect(r); };
  if (!r->allCameras) {
    if (!r->camera) return false;
    serve(r, r->camera, connect);
    return true;
  }
  // The count goes on from the cameras already connected. With a limit of 3 and one camera
  // connected, two more are tried and the loop then stops. Every attempt on an unconnected camera
  // uses up a place, whatever its outcome.
  for (uint64_t i = 0; i < p->cameras.count; ++i) {
    if (p->cameraLimit >= 0 && connected >= p->cameraLimit) break;
    CameraDevice* camera = p->cameras.data[i];
    // Read before the slot runs, because connecting may change the flag. A camera that was
    // connected already was counted above and must not be counted twice.
    bool wasConnected = camera->isConnected;
    serve(r, camera, connect);
    if (!wasConnected) ++connected;
  }
  return true;
}

// Disconnected cameras are served too, so their slot also gets the call.
bool handle_disconnect(Request* r, Message) {
  status(r, r->allCameras ? "Disconnecting cameras..." : "Disconnecting camera...");
  return serve_one_or_every(r, [r](CameraDevice* c) { c->disconnect(r); });
}

// Photos that could not be saved fill the memory kept for them: a new shot
// could only be lost, so none is taken until the folder takes photos again.
bool refuse_shot_when_blocked(Request* r) {
  CameraProcessor* p = proc(r);
  if (!p->photoFolderBlocked()) return false;
  p->broadcastStatusf("ERROR: Photo folder cannot be written: %s", p->photoFolder.text);
  return true;
}

// Fires one camera or every connected one, then finishes the shots. The progress text goes out
// before the folder check, so a blocked folder's error follows it.
bool handle_take_photo(Request* r, Message m) {
  status(r, "Taking photo...");
  if (refuse_shot_when_blocked(r)) return false;
  // Stays 0 when the message has no bulb time, and the slot is handed that 0.
  float bulb = 0.0f;
  message_get_float(m, CAMERA_FIELD_BulbSeconds, &bulb);
  take_requester(r, m);
  // Every camera's fire command first, in one pass with nothing between
  // them, then what each shot still needs.
  int32_t served = serve_one_or_all(r, [r, bulb](CameraDevice* c) { c->takePhoto(r, bulb); });
  // Finishing waits until all the fire commands are out, because finishing one camera inside the
  // first pass would delay the next one's shutter. The second pass visits every camera in the
  // list, including those that were not served.
  if (!r->allCameras) {
    if (r->camera) r->camera->finishShot();
  } else {
    const vector_t<CameraDevice*>& cameras = proc(r)->cameras;
    for (uint64_t i = 0; i < cameras.count; ++i) cameras.data[i]->finishShot();
  }
  // A shot of all cameras that fires none has taken no photo.
  return served > 0;
}

// Takes a new shot with the camera that took the given photo. The camera is looked up by the
// photo's key, so the request fails when that camera is no longer found.
bool handle_reshoot(Request* r, Message m) {
  status(r, "Reshooting photo...");
  if (!r->photo || refuse_shot_when_blocked(r)) return false;
  CameraDevice* camera = proc(r)->cameraForKey(photo_camera_key(r->photo));
  if (!camera) return false;
  float bulb = 0.0f;
  message_get_float(m, CAMERA_FIELD_BulbSeconds, &bulb);
  take_requester(r, m);
  // The request came with a photo as its target, so the camera found through it is recorded here
  // before it is served.
  r->camera = camera;
  serve(r, camera, [r, bulb](CameraDevice* c) { c->takePhoto(r, bulb); });
  camera->finishShot();
  return true;
}

// An all request with no connected camera counts as success here, unlike taking a photo; only a
// missing single camera fails.
bool handle_autofocus(Request* r, Message) {
  status(r, "Focusing...");
  return serve_one_or_all(r, [r](CameraDevice* c) { c->autofocus(r); }) >= 0;
}

bool handle_download(Request* r, Message) {
  proc(r)->broadcastDownloading(nullptr);
  CameraPhoto* photo = r->photo;
  if (!photo) return false;
  // Tested before the orphaned and deleted flags, so a photo that was already downloaded succeeds
  // even if one of them is set. The marker holds this request's address, and the report uses it to
  // recognise the repeat.
  if (photo->isDownloaded) {
    // Nothing new to announce: the report only answers.
    proc(r)->repeatedDownload = r;
    return true;
  }
  // A photo with either flag set is refused before its camera is looked up.
  if (photo->isOrphaned || photo->isDeleted) return false;
  CameraDevice* camera = proc(r)->cameraForKey(photo_camera_key(photo));
  if (!camera) return false;
  r->camera = camera;
  serve(r, camera, [r, photo](CameraDevice* c) { c->download(r, photo); });
  return true;
}

// Only fills the queue; no camera is served here. Photos already downloaded, orphaned or deleted
// are passed over.
bool handle_download_all(Request* r, Message) {
  CameraProcessor* p = proc(r);
  status(r, "Downloading all photos...");
  for (uint64_t i = 0; i < p->photos.count; ++i) {
    CameraPhoto* photo = p->photos.data[i];
    if (photo->isDownloaded || photo->isOrphaned || photo->isDeleted) continue;
    // A photo already waiting must not be downloaded twice.
    bool queued = false;
    // Compares pointers along the whole queue and stops at the first match, so sending the request
    // twice adds nothing the second time.
    for (uint64_t q = 0; q < p->downloadQueue.count && !queued; ++q) queued = p->downloadQueue.data[q] == photo;
    if (!queued) detail::vector_push(&p->downloadQueue, photo);
  }
  return true;
}

// Cleans the name, then checks its length, then the validation pattern, and renames only if all
// three pass. The first failing check decides the reason that the report shows.
bool handle_rename(Request* r, Message m) {
  CameraProcessor* p = proc(r);
  const char* text = nullptr;
  if (!r->photo || !message_get_string(m, CAMERA_FIELD_PhotoName, &text)) return false;
  // A new name passes the same cleaning as every other photo name, and the
  // checks judge it as it will be used.
  string_t name;
  // Owned by this function. Every path after this point must reach the string_free at the end,
  // which is why failures clear ok instead of returning early.
  string_init(&name);
  bool ok = photo_name_clean(&name, strview_make(text));
  // A name too long to be a file name says so, whatever the pattern says.
  const char* tooLong = ok ? photo_name_too_long(p->photoFolder, name, r->photo->extension) : nullptr;
  // The length check runs only on a name that was cleaned successfully. A failed cleaning leaves
  // the failure reason unset, and the report then shows its text without one.
  if (tooLong) {
    log_print(LOG_LEVEL_WARNING, LOG_CAT_CAMERA, "Photo file name too long (%s): %s", tooLong,
              camera_escaped_t(name, CAMERA_SHOWN_NAME_BYTES).text());
    r->failure = tooLong;
    ok = false;
  }
  if (ok && !p->passesValidation(name)) {
    log_print(LOG_LEVEL_WARNING, LOG_CAT_CAMERA, "Photo filename failed validation against: %s",
              camera_escaped_t(p->filenameValidation).text());
    // The photo is flagged although its name stays unchanged; the report broadcasts the photo, so
    // receivers are sent the record after this.
    r->photo->isFilenameValid = false;
    r->failure = "the name fails validation";
    ok = false;
  }
  // The rename is skipped when an earlier check failed, which keeps that check's reason from being
  // overwritten.
  ok = ok && r->photo->rename(name, &r->failure);
  string_free(&name);
  return ok;
}

// Fails both for a missing photo and for a failed removal; the report tells the two apart by the
// photo pointer.
bool handle_delete(Request* r, Message) { return r->photo && r->photo->remove(); }

bool handle_enable_liveview(Request* r, Message m) {
  // A message without the field switches liveview off.
  bool on = false;
  message_get_bool(m, CAMERA_FIELD_EnableLiveview, &on);
  // Kept on the request because the report no longer has the message and must name the direction
  // that failed.
  r->switchOn = on;
  return serve_one_or_all(r, [r, on](CameraDevice* c) { c->enableLiveview(r, on); }) >= 0;
}

bool handle_liveview_zoom(Request* r, Message m) {
  bool on = false;
  message_get_bool(m, CAMERA_FIELD_EnableLiveviewZoom, &on);
  return serve_one_or_all(r, [r, on](CameraDevice* c) { c->liveviewZoom(r, on); }) >= 0;
}

bool handle_liveview_record(Request* r, Message m) {
  CameraProcessor* p = proc(r);
  // A request that names no camera switches every camera, as requests did
  // before they carried a target; one that names an unknown camera fails.
  const MessageField* key = nullptr;
  if (!r->allCameras && m.findField(CAMERA_FIELD_CameraKey, &key)) {
    if (!r->camera) return false;
    // Starts from the camera's present state, so a message without the switch field sets the same
    // state again.
    bool on = r->camera->liveviewRecording;
    message_get_bool(m, CAMERA_FIELD_EnableLiveviewRecord, &on);
    p->setLiveviewRecording(r->camera, on);
    return true;
  }
  // Here the processor's own flag is the fallback, and the call without a camera covers all of
  // them.
  bool on = p->liveviewRecording;
  message_get_bool(m, CAMERA_FIELD_EnableLiveviewRecord, &on);
  p->setLiveviewRecording(on);
  return true;
}

bool handle_liveview_focus(Request* r, Message m) {
  int32_t step = 0;
  // A missing step fails the request, since there is no sensible default as there is for a switch.
  if (!message_get_int(m, CAMERA_FIELD_LiveviewFocusStep, &step)) return false;
  return serve_one_or_all(r, [r, step](CameraDevice* c) { c->liveviewFocus(r, step); }) >= 0;
}

bool handle_liveview_position(Request* r, Message m) {
  const void* elements = nullptr;
  uint32_t count = 0;
  // Exactly two elements of four bytes are accepted, x first and then y; any other count or
  // element size fails.
  if (!message_get_array(m, CAMERA_FIELD_LiveviewPosition, 4, &elements, &count) || count != 2) return false;
  int32_t xy[2];
  std::memcpy(xy, elements, sizeof xy);
  return serve_one_or_all(r, [r, xy](CameraDevice* c) { c->liveviewPosition(r, xy[0], xy[1]); }) >= 0;
}

bool handle_liveview_fps(Request* r, Message m) {
  // A rate that was not sent reaches the slot as -1. Sending only a liveview rate of 15 calls the
  // slot with 15 and -1; sending neither fails the request.
  int32_t liveview = -1, video = -1;
  bool hasLiveview = message_get_int(m, CAMERA_FIELD_LiveviewFPS, &liveview);
  bool hasVideo = message_get_int(m, CAMERA_FIELD_VideoFPS, &video);
  if (!hasLiveview && !hasVideo) return false;
  // Disconnected cameras get the rates as well.
  return serve_one_or_every(r, [r, liveview, video](CameraDevice* c) { c->liveviewFPS(r, liveview, video); });
}

bool handle_enable_dof(Request* r, Message m) {
  bool on = false;
  message_get_bool(m, CAMERA_FIELD_EnableDof, &on);
  return serve_one_or_all(r, [r, on](CameraDevice* c) { c->enableDof(r, on); }) >= 0;
}

bool handle_enable_video(Request* r, Message m) {
  bool on = false;
  message_get_bool(m, CAMERA_FIELD_EnableVideo, &on);
  status(r, on ? "Starting video recording..." : "Stopping video recording...");
  return serve_one_or_all(r, [r, on](CameraDevice* c) { c->enableVideo(r, on); }) >= 0;
}

// Sets a property by the text of its value. Each camera turns the text into an index in its own
// settings, so the same text may have different indexes on two cameras.
bool handle_set_property(Request* r, Message m) {
  int32_t type = 0;
  const char* value = nullptr;
  // The type is range checked here because it is later cast to the enum and used to look up the
  // settings.
  if (!message_get_index(m, CAMERA_FIELD_PropertyType, &type) || type < 0 || type >= CAMERA_PROPERTY_Count ||
      !message_get_string(m, CAMERA_FIELD_PropertyValue, &value))
    return false;
  strview_t name = strview_make(value);
  // Gives -1 for a camera that has no settings yet, which is handled like a value it does not
  // offer.
  auto index_of = [type, name](CameraDevice* c) { return c->settings ? c->settings->findValue(type, name) : -1; };
  if (!r->allCameras) {
    if (!r->camera) return false;
    int32_t index = index_of(r->camera);
    if (index < 0) return false;
    serve(r, r->camera, [r, type, index](CameraDevice* c) { c->setProperty(r, (camera_property_t)type, index); });
    return true;
  }
  const vector_t<CameraDevice*>& cameras = proc(r)->cameras;
  for (uint64_t i = 0; i < cameras.count; ++i) {
    CameraDevice* camera = cameras.data[i];
    if (!camera->isConnected) continue;
    int32_t index = index_of(camera);
    if (index < 0) {
      // One camera without the value marks the whole request failed, yet the others are still
      // changed. The handler returns true, so the failure has to be recorded on the request here.
      r->success = false;
      continue;
    }
    serve(r, camera, [r, type, index](CameraDevice* c) { c->setProperty(r, (camera_property_t)type, index); });
  }
  return true;
}

// Stores a name for a serial, whether or not such a camera is present. A camera known to the
// request also takes the name at once.
bool handle_set_name(Request* r, Message m) {
  CameraProcessor* p = proc(r);
  const char* name = nullptr;
  const char* serial = nullptr;
  if (!message_get_string(m, CAMERA_FIELD_CameraName, &name) ||
      !message_get_string(m, CAMERA_FIELD_CameraSerial, &serial))
    return false;
  // Names come from anywhere; each is kept only so long.
  strview_t kept = camera_text_cap(strview_make(name), CAMERA_NAME_MAX_BYTES);
  if (r->camera) {
    ++r->camera->nameChangeCount;
    stringid_create(&r->camera->name, kept);
    // The surfaces show the new name at once, not at the camera's next event.
    p->broadcastCameraUpdated(r->camera);
  }
  // This local reference is needed for the store call and the log line, so it is released only
  // after both.
  stringid_t id;
  stringid_create(&id, camera_text_cap(strview_make(serial), CAMERA_NAME_MAX_BYTES));
  bool stored = p->storeName(id, kept);
  if (!stored)
    log_print(LOG_LEVEL_ERROR, LOG_CAT_CAMERA, "Failed to store camera serial: %s %s",
              camera_escaped_t(id).text(), camera_escaped_t(kept).text());
  stringid_release(&id);
  return stored;
}

// Applies whichever options the message carries. The getters leave their target untouched when a
// field is absent or has the wrong type, so a partial message changes only what it names.
bool handle_set_options(Request* r, Message m) {
  CameraProcessor* p = proc(r);
  // Remembered before the fields are read, so that detection is requested only when auto connect
  // goes from off to on, not each time the option is sent again.
  bool wasAutoConnect = p->autoConnect;
  message_get_int(m, CAMERA_FIELD_SequenceNum, &p->sequenceNum);
  message_get_int(m, CAMERA_FIELD_LiveviewDataLimit, &p->liveviewDataLimit);
  message_get_bool(m, CAMERA_FIELD_GenerateFilename, &p->generateFilename);
  message_get_bool(m, CAMERA_FIELD_AutoConnect, &p->autoConnect);
  message_get_bool(m, CAMERA_FIELD_AutoSynchroniseTime, &p->autoSynchroniseTime);
  message_get_bool(m, CAMERA_FIELD_ResetSequenceNumWhenEmpty, &p->resetSequenceNumWhenEmpty);
  message_get_bool(m, CAMERA_FIELD_ResetBatchNumWhenEmpty, &p->resetBatchNumWhenEmpty);
  message_get_int(m, CAMERA_FIELD_CameraLimit, &p->cameraLimit);
  if (!wasAutoConnect && p->autoConnect) p->detectRequested = true;
  if (message_get_int(m, CAMERA_FIELD_BatchNum, &p->batchNum)) apply_batch_number(p);

  const char* text = nullptr;
  // The steps depend on order: the folder is replaced first, then marked untested, and only then
  // swept, so the sweep works on the new path.
  if (message_get_string(m, CAMERA_FIELD_PhotoFolder, &text)) {
    dir_normalise(&p->photoFolder, strview_make(text));
    p->photoFolderTested = false;  // a new folder is tested afresh
    p->sweepPhotoFolder();
  }
  if (message_get_string(m, CAMERA_FIELD_LiveviewFolder, &text))
    dir_normalise(&p->liveviewFolder, strview_make(text));
  struct {
    int32_t key;
    string_t* option;
  } const texts[] = {
      {CAMERA_FIELD_FilenameExpression, &p->filenameExpression},
      {CAMERA_FIELD_ApplicationName, &p->applicationName},
      {CAMERA_FIELD_UniqueTag, &p->uniqueTag},
      {CAMERA_FIELD_Barcode, &p->barcode},
      {CAMERA_FIELD_DefaultStorage, &p->defaultStorage},
      {CAMERA_FIELD_DefaultFocusMode, &p->defaultFocusMode},
  };
  // The table pairs each plain text field with the option it replaces. These texts are copied as
  // sent, while the folders above are normalised.
  for (const auto& t : texts)
    if (message_get_string(m, t.key, &text)) string_assign_cstr(t.option, text);
  // A pattern that does not compile is refused and the one in force stays:
  // validation must never turn off behind the user's back.
  if (message_get_string(m, CAMERA_FIELD_FilenameValidation, &text)) return p->setValidation(strview_make(text));
  return true;
}

bool handle_set_sequence_num(Request* r, Message m) {
  CameraProcessor* p = proc(r);
  // Without the field the number stays, and the status text then repeats the current one.
  message_get_int(m, CAMERA_FIELD_SequenceNum, &p->sequenceNum);
  p->broadcastStatusf("Updated sequence number to %d", p->sequenceNum);
  return true;
}

bool handle_set_batch_num(Request* r, Message m) {
  CameraProcessor* p = proc(r);
  // Cameras are brought into line only when a number was actually sent.
  if (message_get_int(m, CAMERA_FIELD_BatchNum, &p->batchNum)) apply_batch_number(p);
  p->broadcastStatusf("Updated batch number to %d", p->batchNum);
  return true;
}

bool handle_query_time(Request* r, Message) {
  serve_connected(r, [r](CameraDevice* c) { c->queryTime(r); });
  return true;
}

// Hands every connected camera one clock offset in milliseconds. The 64-bit form is tried first,
// then the 32-bit one; with neither the request fails.
bool handle_set_time(Request* r, Message m) {
  int64_t offset = 0;
  int32_t offset32 = 0;
  if (m.getRecord(CAMERA_FIELD_ClockOffset, &offset)) {
  } else if (message_get_int(m, CAMERA_FIELD_ClockOffset, &offset32)) {
    offset = offset32;  // a sender that only knows the 32-bit form
  } else {
    return false;
  }
  serve_connected(r, [r, offset](CameraDevice* c) { c->setTime(r, offset, TIMEUNIT_MILLISECONDS); });
  return true;
}

// Goes back to the given photo: its sequence and batch numbers become current again, and it and
// all photos after it are removed.
bool handle_rollback(Request* r, Message) {
  CameraProcessor* p = proc(r);
  CameraPhoto* photo = r->photo;
  if (!photo) return false;
  status(r, "Rolling back photos...");
  // Both lines are logged before the numbers are overwritten, since they show the old value beside
  // the new one.
  log_print(LOG_LEVEL_INFO, LOG_CAT_CAMERA, "Photo sequence number reset from %d to: %d", p->sequenceNum,
            photo->sequenceNum);
  log_print(LOG_LEVEL_INFO, LOG_CAT_CAMERA, "Photo batch number reset from %d to: %d", p->batchNum,
            photo->batchNum);
  p->sequenceNum = photo->sequenceNum;
  p->batchNum = photo->batchNum;
  apply_batch_number(p);
  // A file that could not be deleted fails the rollback, so the user hears of it.
  bool removed = true;
  // Rolling back to index 5 of 8 photos removes 5, 6 and 7. The remove call stands left of the &&,
  // so it still runs for later photos after one has failed. The loop relies on remove leaving the
  // list's length and order alone.
  for (uint64_t i = (uint64_t)photo->index; i < p->photos.count; ++i)
    removed = p->photos.data[i]->remove() && removed;
  return removed;
}

// Works on all connected cameras; true means only that the work was handed out.
bool handle_format(Request* r, Message) {
  status(r, "Formatting memory cards...");
  serve_connected(r, [r](CameraDevice* c) { c->format(r); });
  return true;
}

bool handle_set_shutter_button(Request* r, Message m) {
  status(r, "Setting shutter button press...");
  int32_t state = 0;
  // A missing state fails the request after the progress text has been sent.
  if (!message_get_int(m, CAMERA_FIELD_ShutterButton, &state)) return false;
  return serve_one_or_all(r, [r, state](CameraDevice* c) { c->setShutterButton(r, state); }) >= 0;
}

// ---- reports ------------------------------------------------------------

void report_connection(Request* r) {
  // A failed connect or disconnect sends no text from here; it asks for another detection instead.
  if (!r->success) proc(r)->detectRequested = true;
}

void report_take_photo(Request* r) { status_on_failure(r, "ERROR: Failed to take photo"); }
void report_reshoot(Request* r) { status_on_failure(r, "ERROR: Failed to reshoot photo"); }

void report_autofocus(Request* r) { status(r, r->success ? "Auto focus done" : "ERROR: Failed to auto focus"); }

// A repeated download must skip the normal handling, which would announce the photo again. The
// marker is cleared so that it cannot match a later request at the same address.
void report_download(Request* r) {
  CameraProcessor* p = proc(r);
  if (p->repeatedDownload == r) {
    p->repeatedDownload = nullptr;
    return;
  }
  p->handlePhotoDownloaded(r->photo, r->success);
}

void report_download_all(Request* r) {
  CameraProcessor* p = proc(r);
  // Counts the whole queue, not just what this request added: three photos waiting plus two new
  // ones are reported as 5.
  if (p->downloadQueue.count)
    p->broadcastStatusf("Downloading %d photos", (int)p->downloadQueue.count);
  else
    status(r, "No photos to download");
}

// The photo is broadcast on failure too, because a refused name can have changed its validity
// flag.
void report_rename(Request* r) {
  CameraProcessor* p = proc(r);
  if (!r->photo) return status(r, "ERROR: Failed to rename photo");
  p->broadcastPhotoUpdated(r->photo);
  if (r->success)
    p->broadcastStatusf("Photo renamed to: %s", r->photo->computedName.text);
  else if (r->failure)
    p->broadcastStatusf("ERROR: Failed to rename: %s - %s", r->photo->computedName.text, r->failure);
  else
    p->broadcastStatusf("ERROR: Failed to rename: %s", r->photo->computedName.text);
}

void report_delete(Request* r) {
  CameraProcessor* p = proc(r);
  // Without a photo there is no record to broadcast and no name to show, so only the general text
  // is sent.
  if (!r->photo) return status(r, "ERROR: Failed to delete photo");
  p->broadcastPhotoUpdated(r->photo);
  if (r->success)
    p->broadcastStatusf("Deleted: %s", r->photo->computedName.text);
  else
    p->broadcastStatusf("ERROR: Failed to delete: %s", r->photo->computedName.text);
}

// Says which way the switch failed: a failed switch-off is no failed start.
void report_enable_liveview(Request* r) {
  status_on_failure(r, r->switchOn ? "ERROR: Failed to enable Liveview" : "ERROR: Failed to disable Liveview");
}
void report_liveview_zoom(Request* r) { status_on_failure(r, "ERROR: Failed to change Liveview zoom"); }
void report_liveview_focus(Request* r) { status_on_failure(r, "ERROR: Failed to change Liveview focus"); }
void report_liveview_position(Request* r) { status_on_failure(r, "ERROR: Failed to change Liveview position"); }
void report_liveview_fps(Request* r) { status_on_failure(r, "ERROR: Failed to change Liveview FPS"); }
void report_enable_dof(Request* r) { status_on_failure(r, "ERROR: Failed to change Depth of Field Preview"); }

void report_enable_video(Request* r) {
  status(r, r->success ? "Video recording status changed" : "ERROR: Failed to toggle video recording");
}

void report_set_property(Request* r) { status_on_failure(r, "ERROR: Failed to change camera setting"); }
void report_set_name(Request* r) { status_on_failure(r, "ERROR: Failed to set camera name"); }

void report_set_time(Request* r) {
  status(r, r->success ? "Time synchronised" : "ERROR: Failed to synchronise time");
}

void report_rollback(Request* r) {
  CameraProcessor* p = proc(r);
  // Covers the same range as the handler, from the chosen photo to the end of the list, even when
  // some removals failed.
  if (r->photo) {
    for (uint64_t i = (uint64_t)r->photo->index; i < p->photos.count; ++i)
      p->broadcastPhotoUpdated(p->photos.data[i]);
  }
  status(r, r->success && r->photo ? "Rollback complete" : "ERROR: Failed to rollback photos");
}

void report_format(Request* r) {
  status(r, r->success ? "Format complete" : "ERROR: Failed to format all memory cards");
}

void report_shutter_button(Request* r) { status_on_failure(r, "ERROR: Failed to set shutter button press"); }

// Indexed directly by request type, so the order must match the enum. The assertion below catches
// a missing or extra entry but not two that are swapped.
const camerahandler_t kHandlers[] = {
    {handle_synchronise, nullptr},                       // Synchronise
    {handle_detect, nullptr},                            // DetectCameras
    {handle_connect, report_connection},                 // Connect
    {handle_disconnect, report_connection},              // Disconnect
    {handle_take_photo, report_take_photo},              // TakePhoto
    {handle_reshoot, report_reshoot},                    // Reshoot
    {handle_autofocus, report_autofocus},                // Autofocus
    {handle_download, report_download},                  // Download
    {handle_download_all, report_download_all},          // DownloadAll
    {handle_rename, report_rename},                      // Rename
    {handle_delete, report_delete},                      // Delete
    {handle_enable_liveview, report_enable_liveview},    // EnableLiveview
    {handle_liveview_zoom, report_liveview_zoom},        // LiveviewZoom
    {handle_liveview_record, nullptr},                   // LiveviewRecord
    {handle_liveview_focus, report_liveview_focus},      // LiveviewFocus
    {handle_liveview_position, report_liveview_position},  // LiveviewPosition
    {handle_liveview_fps, report_liveview_fps},          // LiveviewFPS
    {handle_enable_dof, report_enable_dof},              // EnableDof
    {handle_enable_video, report_enable_video},          // EnableVideo
    {handle_set_property, report_set_property},          // SetProperty
    {handle_set_name, report_set_name},                  // SetName
    {handle_set_options, nullptr},                       // SetOptions
    {handle_set_sequence_num, nullptr},                  // SetSequenceNum
    {handle_set_batch_num, nullptr},                     // SetBatchNum
    {handle_query_time, nullptr},                        // QueryTime
    {handle_set_time, report_set_time},                  // SetTime
    {handle_rollback, report_rollback},                  // Rollback
    {handle_format, report_format},                      // Format
    {handle_set_shutter_button, report_shutter_button},  // SetShutterButton
};
static_assert(sizeof kHandlers / sizeof kHandlers[0] == CAMERA_REQUEST_invalid, "one entry per request type");

}  // namespace

const camerahandler_t* camerahandler_of(int32_t type) {
  // Both ends are checked because the type is a signed number used as an index. The returned entry
  // is static, so callers may keep the pointer.
  if (type < 0 || type >= CAMERA_REQUEST_invalid) return nullptr;
  return &kHandlers[type];
}

}  // namespace vekt
