/*
 * Keeps one thread's own copy of the camera list, photo list and property settings, fed by
 * broadcast messages. handleEvent is the way in: it reads the message, checks the camera and photo
 * indexes it carries, applies the change by kind and only then calls the listeners, so they see
 * the new state. Camera and photo records are written through mirrorCamera and mirrorPhoto, which
 * grow the lists to reach an index. Between calls cameras and settings have equal length, and the
 * getters rely on that.
 */
#include "vekt/camera/cameradatasurface.h"

#include <new>

#include "vekt/camera/cameramessage.h"
#include "vekt/camera/camerarequest.h"
#include "vekt/core/log.h"
#include "vekt/msg/messagelocation.h"

namespace vekt {

namespace {

bool camera_index_in_range(int64_t index) { return index >= 0 && index < CAMERA_SURFACE_MAX_CAMERAS; }
bool photo_index_in_range(int64_t index) { return index >= 0 && index < CAMERA_SURFACE_MAX_PHOTOS; }

// Passes sizeof(Record) as the element size and hands back message_get_array's pointer without
// copying a record. On failure `records` is not written, so callers start it at null.
template <typename Record>
bool records_of(Message message, int32_t key, const Record** records, uint32_t* count) {
  const void* data = nullptr;
  if (!message_get_array(message, key, (uint32_t)sizeof(Record), &data, count)) return false;
  *records = static_cast<const Record*>(data);
  return true;
}

}  // namespace

CameraDataSurface::CameraDataSurface(const char* surfaceName) : MessageProcessor("vekt::CameraDataSurface", false) {
  stringid_create(&name, strview_make(surfaceName));
  detail::vector_init(&photos, 10, false);
  detail::vector_init(&cameras, 4, false);
  detail::vector_init(&settings, 4, false);
}

// A virtual call inside a destructor runs this class's own clear, not an override in a derived
// class.
CameraDataSurface::~CameraDataSurface() { clear(); }

// Clears each record and deletes each settings object because setting a count to 0 releases
// nothing. The arrays stay allocated for the next list, and both counts drop together to keep the
// two lists in step.
void CameraDataSurface::emptyCameras() {
  for (uint64_t i = 0; i < cameras.count; ++i) camera_clear(&cameras.data[i]);
  for (uint64_t i = 0; i < settings.count; ++i) delete settings.data[i];
  cameras.count = 0;
  settings.count = 0;
}

void CameraDataSurface::clear() {
  processorId = 0;
  isSynchronised = false;
  for (uint64_t i = 0; i < photos.count; ++i) photo_clear(&photos.data[i]);
  emptyCameras();
  photo_clear(&emptyPhoto);
  camera_clear(&emptyCamera);
  camerapropertyentry_free(&emptyProperty);
  stringid_clear(&name);
  // The arrays go last: the loops above need them to reach each record and each settings object.
  vector_free(&photos);
  vector_free(&cameras);
  vector_free(&settings);
}

bool CameraDataSurface::start() {
  processorId = getLocationId(strview_make("vekt::CameraProcessor"), true);
  // Subscribing comes before the Synchronise request, so a change broadcast while the processor
  // prepares its answer is not missed.
  if (!subscribe(CAMERA_EVENT_BROADCAST)) {
    log_print(LOG_LEVEL_ERROR, LOG_CAT_CAMERA, "Camera data surface %s is not registered in a message queue",
              name.text);
    return false;
  }
  isSynchronised = false;
  // A Synchronise that finds no processor yet is logged by the request; the
  // surface is started all the same and mirrors the next broadcasts.
  SynchroniseRequest request(this);
  request.sendMessage(request.serialise());
  return true;
}

void CameraDataSurface::handleResponse(Message message) {
  int32_t type;
  bool success;
  // Success of some other request says nothing about the mirror. The lists themselves arrive in
  // the Synchronised event, not in this response.
  if (!message_get_int(message, CAMERA_FIELD_RequestType, &type) || type != CAMERA_REQUEST_Synchronise) return;
  if (message_get_bool(message, CAMERA_FIELD_Success, &success)) isSynchronised = success;
}

// Grows both lists until `index` exists: with one camera held and index 3 asked for, the loop runs
// three times and adds positions 1, 2 and 3. Null means the index is out of range or memory ran
// out; positions added before a failure stay.
camera_t* CameraDataSurface::mirrorCamera(int64_t index) {
  if (!camera_index_in_range(index)) return nullptr;
  while (cameras.count <= (uint64_t)index) {
    CameraSettings* empty = new (std::nothrow) CameraSettings();
    // Room in settings is made before the camera is pushed, so the last push has its slot and
    // cameras cannot end up one longer. If any step here fails, neither list has gained an entry
    // and only the unused object needs deleting.
    if (!empty || !detail::vector_grow_for_one(&settings, nullptr) || !vector_push_camera(&cameras, camera_t{})) {
      delete empty;
      return nullptr;
    }
    detail::vector_push(&settings, empty);
  }
  return &cameras.data[index];
}

photo_t* CameraDataSurface::mirrorPhoto(int64_t index) {
  if (!photo_index_in_range(index)) return nullptr;
  while (photos.count <= (uint64_t)index)
    if (!vector_push_photo(&photos, photo_t{})) return nullptr;
  return &photos.data[index];
}

// Not a pure read: asking an empty mirror for index 5 adds six empty records, and cameraCount then
// returns 6.
const camera_t* CameraDataSurface::cameraAt(int64_t index) {
  const camera_t* camera = mirrorCamera(index);
  return camera ? camera : &emptyCamera;
}

const photo_t* CameraDataSurface::photoAt(int64_t index) {
  const photo_t* photo = mirrorPhoto(index);
  return photo ? photo : &emptyPhoto;
}

// Unlike cameraAt this never grows the lists; an index not mirrored yet gives null.
const CameraSettings* CameraDataSurface::settingsAt(int64_t index) const {
  if (index < 0 || (uint64_t)index >= settings.count) return nullptr;
  return settings.data[index];
}

// The current camera counts only while its key names a mirrored camera, so
// a key left over from an old list never reads another camera's settings.
const CameraSettings* CameraDataSurface::currentSettings() const {
  const CameraSettings* current = settingsAt(currentCamera.index);
  // cameras.data needs no bounds check of its own: settingsAt has checked the index against
  // settings.count, which equals cameras.count.
  if (!current || currentCamera.number < 0 || cameras.data[currentCamera.index].number != currentCamera.number)
    return nullptr;
  return current;
}

const camerapropertyentry_t* CameraDataSurface::getProperty(int32_t type) const {
  const CameraSettings* current = currentSettings();
  if (!current || type < 0 || type >= CAMERA_PROPERTY_Count) return &emptyProperty;
  return &current->properties[type];
}

bool CameraDataSurface::copyProperty(int32_t type, camerapropertyentry_t* out) const {
  return camerapropertyentry_copy(out, getProperty(type));
}

const camerasetting_t* CameraDataSurface::getSetting(int32_t type) const {
  const CameraSettings* current = currentSettings();
  if (!current || type < 0 || type >= CAMERA_PROPERTY_Count) return &emptySetting;
  return &current->settings[type];
}

// Every index the event would apply, checked before anything changes, so a
// damaged event neither grows the mirror without bound nor half-applies.
bool CameraDataSurface::indexesInRange(Message message, const CameraEvent& event) {
  // Doubles as the "found a bad one" flag: once set, the remaining checks are skipped. Camera
  // index 1023 passes and 1024 fails; for photos the last accepted index is 1048575.
  const char* what = nullptr;
  int64_t bad = 0;
  const camera_t* cameraRecords = nullptr;
  const photo_t* photoRecords = nullptr;
  uint32_t count = 0;
  camerakey_t key;
  int32_t photoIndex;
  if (message_get_camera_key(message, CAMERA_FIELD_CameraKey, &key) && !camera_index_in_range(key.index)) {
    what = "camera";
    bad = key.index;
  } else if (message_get_index(message, CAMERA_FIELD_PhotoIndex, &photoIndex) && !photo_index_in_range(photoIndex)) {
    what = "photo";
    bad = photoIndex;
  }
  if (!what && records_of(message, CAMERA_FIELD_Cameras, &cameraRecords, &count))
    for (uint32_t i = 0; i < count && !what; ++i)
      if (!camera_index_in_range(cameraRecords[i].index)) {
        what = "camera";
        bad = cameraRecords[i].index;
      }
  if (!what && records_of(message, CAMERA_FIELD_Photos, &photoRecords, &count))
    for (uint32_t i = 0; i < count && !what; ++i)
      if (!photo_index_in_range(photoRecords[i].index)) {
        what = "photo";
        bad = photoRecords[i].index;
      }
  if (!what) return true;
  log_print(LOG_LEVEL_WARNING, LOG_CAT_CAMERA, "Camera event %d ignored by %s: %s index %lld out of range",
            (int)event.kind, name.text, what, (long long)bad);
  return false;
}

void CameraDataSurface::applyCameraList(Message message) {
  // Reset before the old list goes, so the key cannot go on naming a camera of that list. The
  // owner has to choose a current camera again after each new list.
  currentCamera = camera_key(&emptyCamera);
  emptyCameras();
  const camera_t* records = nullptr;
  uint32_t count = 0;
  if (!records_of(message, CAMERA_FIELD_Cameras, &records, &count)) return;
  // Records land at their own index, not at their place in the message: indexes 0 and 2 alone give
  // three cameras, with an empty record at position 1.
  for (uint32_t i = 0; i < count; ++i) {
    camera_t* mirror = mirrorCamera(records[i].index);
    if (mirror) camera_copy(mirror, &records[i]);
  }
}

// The photo list is not emptied first, unlike the cameras: records overwrite their own positions
// and the others stay as they were.
void CameraDataSurface::applyPhotoList(Message message) {
  const photo_t* records = nullptr;
  uint32_t count = 0;
  if (!records_of(message, CAMERA_FIELD_Photos, &records, &count)) return;
  for (uint32_t i = 0; i < count; ++i) {
    photo_t* mirror = mirrorPhoto(records[i].index);
    if (mirror) photo_copy(mirror, &records[i]);
  }
}

void CameraDataSurface::applyCamera(Message message) {
  camera_t record;
  if (!message_get_camera(message, CAMERA_FIELD_Cameras, &record)) return;
  camera_t* mirror = mirrorCamera(record.index);
  if (mirror) camera_copy(mirror, &record);
}

void CameraDataSurface::applyPhoto(Message message) {
  photo_t record;
  if (!message_get_photo(message, CAMERA_FIELD_Photos, &record)) return;
  photo_t* mirror = mirrorPhoto(record.index);
  if (mirror) photo_copy(mirror, &record);
}

void CameraDataSurface::applyProperty(Message message) {
  camerakey_t key;
  int32_t type;
  if (!message_get_camera_key(message, CAMERA_FIELD_CameraKey, &key)) return;
  if (!message_get_index(message, CAMERA_FIELD_PropertyType, &type) || type < 0 || type >= CAMERA_PROPERTY_Count)
    return;
  // Does not grow the mirror: a property for a camera that is not listed yet is dropped.
  if (key.index < 0 || (uint64_t)key.index >= settings.count) return;
  CameraSettings* target = settings.data[key.index];
  message_get_setting(message, CAMERA_FIELD_PropertySetting, &target->settings[type]);
  const stringid_t* names = nullptr;
  uint32_t count = 0;
  // The setting above is taken even when no names come with it; the old value names then stay.
  if (!records_of(message, CAMERA_FIELD_PropertyValueNames, &names, &count)) return;
  target->clearValues(type);
  vector_t<stringid_t>& list = target->properties[type].valueNames;
  if (!detail::vector_reserve(&list, count)) return;
  for (uint32_t i = 0; i < count; ++i) {
    stringid_t held;
    // `held` takes its own reference on the name, and the push hands that reference to the list,
    // so it is not cleared here.
    stringid_assign(&held, names[i]);
    detail::vector_push(&list, held);
  }
}

void CameraDataSurface::handleEvent(Message message) {
  CameraEvent event;
  if (!cameraevent_read(message, &event)) return;
  if (!indexesInRange(message, event)) return;
  switch (event.kind) {
    case CAMERA_EVENT_Synchronised:
      applyCameraList(message);
      applyPhotoList(message);
      break;
    case CAMERA_EVENT_PhotoTaken:
      if (event.photoIndex >= 0) currentPhoto = event.photoIndex;
      break;
    case CAMERA_EVENT_CamerasReplaced:
      applyCameraList(message);
      break;
    case CAMERA_EVENT_LiveviewFrame:
    case CAMERA_EVENT_CameraUpdated:
    case CAMERA_EVENT_LiveviewUpdated:
      applyCamera(message);
      break;
    case CAMERA_EVENT_PhotoUpdated:
      applyPhoto(message);
      break;
    case CAMERA_EVENT_PropertyUpdated:
      applyProperty(message);
      break;
    // Other kinds, such as Status and PhotoDownloaded, change nothing in the mirror but still
    // reach the listeners.
    default:
      break;
  }
  dispatch(event);
}

}  // namespace vekt
