#include "tethra/logic/logic.h"

#include "tethra/logic/barcode.h"
#include "tethra/logic/options.h"
#include "tethra/logic/screenwake.h"
#include "vekt/camera/cameramessage.h"
#include "vekt/camera/camerarequest.h"
#include "vekt/core/log.h"
#include "vekt/weft/weftliveview.h"

namespace vekt {
namespace tethra {

void Logic::Surface::handleResponse(Message message) {
  CameraDataSurface::handleResponse(message);
  m_logic->handleValidationResponse(message);
}

const photo_t* Logic::surfacePhoto(int64_t index) {
  if (index < 0 || (uint64_t)index >= m_surface.photoCount()) return &m_surface.emptyPhoto;
  return m_surface.photoAt(index);
}

const camera_t* Logic::surfaceCamera(int64_t index) {
  if (index < 0 || (uint64_t)index >= m_surface.cameraCount()) return &m_surface.emptyCamera;
  return m_surface.cameraAt(index);
}

bool Logic::cameraEventListener(void* user, const CameraEvent& event) {
  return static_cast<Logic*>(user)->handleCameraEvent(event);
}

bool Logic::handleCameraEvent(const CameraEvent& event) {
  if (options_t* o = options()) {
    // Not a change of the options' own: the tick reports it as numberingChanged.
    if (event.sequenceNum > 0) o->sequenceNum = event.sequenceNum;
    if (event.batchNum > 0) o->batchNum = event.batchNum;
  }
  if (event.statusText) emit statusMessage(event.statusText);
  switch (event.kind) {
    case CAMERA_EVENT_Synchronised:
    case CAMERA_EVENT_CamerasReplaced:
      weft_update_local();
      break;
    case CAMERA_EVENT_PhotoTaken:
      handlePhotoTaken(event);
      break;
    case CAMERA_EVENT_PhotoDownloaded:
    case CAMERA_EVENT_PhotoUpdated:
      weft_update_local_photo(surfacePhoto(event.photoIndex));
      break;
    case CAMERA_EVENT_CameraUpdated:
      weft_update_local_camera(surfaceCamera(event.cameraKey.index));
      break;
    default:
      break;
  }
  return false;
}

bool Logic::autoRunsScriptFor(const photo_t& photo) const {
  // An event naming no photo of the surface has nothing to run the script on.
  return m_autoRun && photo.index >= 0 && !strview_equal(photo.requester, strview_make("script"));
}

void Logic::handlePhotoTaken(const CameraEvent& event) {
  const photo_t* photo = surfacePhoto(event.photoIndex);
  // What the later steps need, read now: signal handlers may apply events.
  const bool real = photo->index >= 0;
  const bool nameValid = photo->isFilenameValid;
  weftphoto_t* weft = weft_update_local_photo(photo);
  options_t* o = options();
  if (o && o->wakeScreenSaver) wakeScreen();
  // Photos a script took never start it again.
  if (autoRunsScriptFor(*photo)) runScript(*photo);
  if (weft) emit photoTaken(weft);
  if (real && !nameValid) queueWarning(LOGIC_WARNING_NotDownloaded);
}

void Logic::wakeScreen() {
  // The answer may come ticks later; the wake then goes to whichever screen
  // wake is in use.
  screenwake()->askActive([](bool active) {
    if (!active) return;
    log_text(LOG_LEVEL_INFO, LOG_CAT_APP, "Waking up from screen saver");
    screenwake()->simulateUserActivity();
  });
}

void Logic::handleResponse(Message message) { handleValidationResponse(message); }

// Liveview frames of the local cameras; the weft layer keeps the newest of
// each camera.
void Logic::handleEvent(Message message) {
  int32_t kind = -1;
  camerakey_t key;
  const void* frame = nullptr;
  uint32_t length = 0;
  if (message.header->dstId != m_liveviewLocation || !message_get_int(message, CAMERA_FIELD_EventType, &kind) ||
      kind != CAMERA_EVENT_LiveviewFrame || !message_get_camera_key(message, CAMERA_FIELD_CameraKey, &key) ||
      !message_get_array(message, CAMERA_FIELD_LiveviewImage, 1, &frame, &length))
    return;
  weft_camera_set_liveview_frame(weft_camera_for_device(key), frame, length);
}

void Logic::handleValidationResponse(Message message) {
  int32_t type = -1;
  int32_t index = -1;
  if (!message_get_int(message, CAMERA_FIELD_RequestType, &type)) return;
  if (type != CAMERA_REQUEST_Download && type != CAMERA_REQUEST_Rename) return;
  if (!message_get_index(message, CAMERA_FIELD_PhotoIndex, &index)) return;
  const photo_t* photo = surfacePhoto(index);
  if (photo->index < 0 || photo->isFilenameValid) return;
  queueWarning(type == CAMERA_REQUEST_Rename ? LOGIC_WARNING_NotRenamed : LOGIC_WARNING_NotDownloaded);
  // A response outside the tick (none arrives there now) is shown at once.
  if (!m_updating) showQueuedWarnings();
}

void Logic::weftPhotoSaved(void* owner, weftphoto_t* photo) {
  barcode_photo_saved(photo);
  emit static_cast<Logic*>(owner)->photoSaved(photo);
}

void Logic::weftOptionsUpdated(void* owner, weftoptions_t* weft) {
  Logic* logic = static_cast<Logic*>(owner);
  if (options_t* o = logic->options()) options_from_weftoptions(o, *weft);
}

}  // namespace tethra
}  // namespace vekt
