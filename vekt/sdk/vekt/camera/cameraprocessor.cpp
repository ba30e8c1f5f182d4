/*
 * Keeps the lists of cameras and photos for the camera thread, runs the drivers that serve them,
 * and tells other threads of changes through broadcast events. A cycle pumps posted callbacks,
 * detects cameras if asked, drains the queued downloads, then updates cameras and drivers. Drivers
 * report back through the handle and add methods, which change the state first and broadcast it
 * afterwards, so receivers see the new values. Photos name their camera by number and list index,
 * so a detection that moves cameras must renumber their photos too. Cameras and photos are owned
 * here, while the download queue only borrows photos.
 */
#include "vekt/camera/cameraprocessor.h"

#include <pcreposix.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstring>
#include <new>

#include "platform/com/com.h"
#include "platform/pump/pump.h"
#include "vekt/camera/cameraevent.h"
#include "vekt/camera/cameramessage.h"
#include "vekt/camera/cameratext.h"
#include "vekt/camera/filenameexpression.h"
#include "vekt/camera/photopipeline.h"
#include "vekt/core/file.h"
#include "vekt/core/heap.h"
#include "vekt/core/log.h"
#include "vekt/msg/messagelocation.h"
#include "vekt/msg/messagequeue.h"
#include "vekt/msg/messagethread.h"

namespace vekt {

namespace {

constexpr const char* kLocationName = "vekt::CameraProcessor";
constexpr uint64_t kStoredNameBuckets = 100;

struct drivermaker_t {
  camera_driver_maker_fn maker = nullptr;
  void* user = nullptr;
};

// Switches and makers take effect in CameraProcessor::initialise; changing one later does nothing
// to the drivers a processor already has.
std::atomic<bool> g_driverEnabled[CAMERA_DRIVER_KindCount] = {{true}, {true}};
drivermaker_t g_driverMakers[CAMERA_DRIVER_KindCount];

// Both stay invalid until a CameraProcessor has been constructed, which is where the locations are
// registered.
std::atomic<LocationId> g_eventLocation{LOCATION_ID_INVALID};
std::atomic<LocationId> g_liveviewLocation{LOCATION_ID_INVALID};

std::atomic<int32_t> g_responseCounter{0};

// Read by position in the constructor: file-name expression, application name, unique tag, default
// storage. Reordering the list changes the defaults.
const char* const kOptionText[] = {"ORB_[S]", "Group1", "Custom1", "Disk"};

// Frees what the entry holds, not the entry itself, so it serves both for entries in the table and
// for a local one that could not be inserted.
void release_stored_name(void* entry, void*) {
  storedname_t* stored = static_cast<storedname_t*>(entry);
  stringid_release(&stored->serial);
  string_free(&stored->name);
}

template <typename T>
void delete_all(vector_t<T*>* list) {
  for (uint64_t i = 0; i < list->count; ++i) delete list->data[i];
  // With the count at 0, the destructor finds nothing to delete again after release has run; the
  // list's storage stays until vector_free.
  list->count = 0;
}

}  // namespace

void camera_driver_set_enabled(camera_driver_kind_t kind, bool on) {
  if (kind >= 0 && kind < CAMERA_DRIVER_KindCount) g_driverEnabled[kind].store(on);
}

bool camera_driver_enabled(camera_driver_kind_t kind) {
  return kind >= 0 && kind < CAMERA_DRIVER_KindCount && g_driverEnabled[kind].load();
}

void camera_driver_set_maker(camera_driver_kind_t kind, camera_driver_maker_fn maker, void* user) {
  if (kind >= 0 && kind < CAMERA_DRIVER_KindCount) g_driverMakers[kind] = drivermaker_t{maker, user};
}

LocationId camera_event_location() { return g_eventLocation.load(); }
LocationId camera_liveview_location() { return g_liveviewLocation.load(); }

CameraProcessor::CameraProcessor() : MessageProcessor(kLocationName, true) {
  // Wall-clock nanoseconds, taken once here, so the folder sweep gets the moment the processor was
  // made, however late the photo folder is set.
  startedNs = std::chrono::duration_cast<std::chrono::nanoseconds>(
                  std::chrono::system_clock::now().time_since_epoch())
                  .count();
  string_init(&photoFolder);
  string_init(&liveviewFolder);
  string_init(&filenameExpression);
  string_init(&filenameValidation);
  string_init(&applicationName);
  string_init(&uniqueTag);
  string_init(&barcode);
  string_init(&defaultStorage);
  string_init(&defaultFocusMode);
  string_assign_cstr(&filenameExpression, kOptionText[0]);
  string_assign_cstr(&applicationName, kOptionText[1]);
  string_assign_cstr(&uniqueTag, kOptionText[2]);
  string_assign_cstr(&defaultStorage, kOptionText[3]);
  buffer_init(&downloadBuffer);
  detail::vector_init(&photos, 8, false);
  detail::vector_init(&cameras, 4, false);
  detail::vector_init(&drivers, 2, false);
  hashtable_init_x64(&storedNames, kStoredNameBuckets);
  g_eventLocation.store(getLocationId(strview_make(CAMERA_EVENT_BROADCAST), true));
  g_liveviewLocation.store(getLocationId(strview_make(CAMERA_LIVEVIEW_BROADCAST), true));
}

CameraProcessor::~CameraProcessor() {
  // A processor that never ran on its thread still owns what it was given.
  CameraRequest::releaseAll(this);
  // Photos point to cameras and cameras to drivers, so they go in that order, each while what it
  // points to still exists.
  delete_all(&photos);
  delete_all(&cameras);
  delete_all(&drivers);
  freeValidation();
  freeOptions();
  buffer_free(&downloadBuffer);
  vector_free(&photos);
  vector_free(&cameras);
  vector_free(&drivers);
  vector_free(&downloadQueue);
  hashtable_for_each_x64(&storedNames, release_stored_name, nullptr);
  hashtable_free(&storedNames);
}

// Another option string needs a line in three places: string_init in the constructor, string_clear
// in release and string_free here.
void CameraProcessor::freeOptions() {
  string_free(&photoFolder);
  string_free(&liveviewFolder);
  string_free(&filenameExpression);
  string_free(&filenameValidation);
  string_free(&applicationName);
  string_free(&uniqueTag);
  string_free(&barcode);
  string_free(&defaultStorage);
  string_free(&defaultFocusMode);
}

bool CameraProcessor::initialise() {
  // A single-threaded apartment receives its COM calls through the thread's message queue, so they
  // arrive only while this thread pumps.
  HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  // S_FALSE also enters (and must be left); a changed mode does not.
  m_comEntered = SUCCEEDED(hr);
  // A failure is reported but does not stop start-up; m_comEntered keeps it from being balanced by
  // CoUninitialize later.
  com_failed(hr, "COM initialisation failed");

  for (int kind = 0; kind < CAMERA_DRIVER_KindCount; ++kind) {
    const drivermaker_t& maker = g_driverMakers[kind];
    if (!g_driverEnabled[kind].load() || !maker.maker) continue;
    // Making and starting drivers are separate passes, so the list already holds every driver made
    // when the second pass stops at one that fails. A maker that returns null just leaves its kind
    // out.
    CameraDriver* driver = maker.maker(this, maker.user);
    if (!driver) continue;
    if (!detail::vector_push(&drivers, driver)) {
      delete driver;
      continue;
    }
  }

  for (uint64_t i = 0; i < drivers.count; ++i) {
    CameraDriver* driver = drivers.data[i];
    if (!driver->initialise()) {
      log_print(LOG_LEVEL_ERROR, LOG_CAT_CAMERA, "Failed to initialise driver: %s", driver->name.text);
      log_print(LOG_LEVEL_ERROR, LOG_CAT_CAMERA, "Failed to initialise CameraProcessor");
      return false;
    }
    log_print(LOG_LEVEL_INFO, LOG_CAT_CAMERA, "Initialised driver: %s", driver->name.text);
  }
  log_print(LOG_LEVEL_INFO, LOG_CAT_CAMERA, "CameraProcessor initialised");
  return true;
}

void CameraProcessor::release() {
  platform::pump_one();
  // Cameras are disconnected while their requests, photos and drivers all still exist.
  for (uint64_t i = 0; i < cameras.count; ++i) cameras.data[i]->disconnectNoReply();
  // Requests still waiting on a device are answered (with failure) while
  // their photos and devices still exist, since their reports read them.
  for (uint64_t i = 0; i < cameras.count; ++i) CameraRequest::forgetDevice(this, cameras.data[i]);
  CameraRequest::releaseAll(this);
  // The queue only borrows its photos, which are deleted next, so it is emptied without freeing
  // anything.
  downloadQueue.count = 0;
  delete_all(&photos);
  delete_all(&cameras);
  // Drivers go after the cameras, because a device keeps a pointer to its driver up to its own
  // destruction.
  for (uint64_t i = 0; i < drivers.count; ++i) {
    CameraDriver* driver = drivers.data[i];
    driver->release();
    log_print(LOG_LEVEL_INFO, LOG_CAT_CAMERA, "Released driver: %s", driver->name.text);
    delete driver;
  }
  drivers.count = 0;
  freeValidation();
  string_clear(&photoFolder);
  string_clear(&liveviewFolder);
  string_clear(&filenameExpression);
  string_clear(&filenameValidation);
  string_clear(&applicationName);
  string_clear(&uniqueTag);
  string_clear(&barcode);
  string_clear(&defaultStorage);
  string_clear(&defaultFocusMode);
  // Comes after the drivers, so COM is still up while they let go of what they hold. Leaving is
  // owed only if initialise entered.
  if (m_comEntered) CoUninitialize();
  m_comEntered = false;
  log_print(LOG_LEVEL_INFO, LOG_CAT_CAMERA, "CameraProcessor released");
}

void CameraProcessor::update() {
  // Every callback posted before the cycle began (not those they post in
  // turn): a shot of many cameras brings one handler each, and one a cycle
  // would pace their downloads by the cycle.
  platform::pump_pending();

  if (detectRequested) {
    // Cleared before the detection runs, so a camera reported removed while it runs asks for
    // another one in the next cycle instead of being forgotten.
    detectRequested = false;
    detectCameras();
  }

  // Downloads the drivers queue meanwhile wait for the next cycle, so the
  // drain always ends.
  uint64_t queued = downloadQueue.count;
  // The limit is fixed before the loop: with 3 photos queued and 1 more added by a driver
  // meanwhile, 3 are taken and 1 stays. The count is tested again in case the queue shrinks during
  // a download.
  for (uint64_t i = 0; i < queued && downloadQueue.count; ++i) {
    CameraPhoto* photo = downloadQueue.data[0];
    // Taken out first, so skipped photos leave the queue as well, and a driver may append to it
    // during downloadNoReply without moving the photo being handled.
    detail::vector_erase_at(&downloadQueue, 0);
    if (photo->isDownloaded || photo->isOrphaned) continue;
    CameraDevice* device = cameraForKey(photo_camera_key(photo));
    // Key and pointer must name the same camera. A photo whose camera is gone has no device, so it
    // is passed over here.
    if (!device || photo->device != device) continue;
    broadcastDownloading(photo);
    device->downloadNoReply(photo);
  }

  // A message that comes meanwhile (a shot of every camera), or the
  // thread's stop, ends the round between two cameras, not behind every
  // camera's polls; the next cycle goes on from the camera after the last
  // one updated.
  const uint64_t start = nextCameraUpdate < cameras.count ? nextCameraUpdate : 0;
  nextCameraUpdate = 0;
  for (uint64_t n = 0; n < cameras.count; ++n) {
    // With 4 cameras and a start of 2 the order is 2, 3, 0, 1. A yield after camera 3 stores 4,
    // which the next cycle turns into 0, so no camera is starved by frequent yields.
    const uint64_t i = (start + n) % cameras.count;
    cameras.data[i]->update();
    // The test follows the update, so at least one camera gets its turn per cycle. After the last
    // one there is nothing to put off, and the question is not asked.
    if (n + 1 < cameras.count && threadShouldYield()) {
      nextCameraUpdate = i + 1;
      break;
    }
  }
  // Drivers are updated in each cycle, also when the camera round was cut short.
  for (uint64_t i = 0; i < drivers.count; ++i) drivers.data[i]->update();
}

// Requests are answered first, since their reports may read the device; then photos drop their
// pointers to it, and only then is it deleted. The camera list is not touched: taking the device
// out is the caller's part. It also serves devices that never got into the list.
void CameraProcessor::deleteCamera(CameraDevice* device) {
  CameraRequest::forgetDevice(this, device);
  for (uint64_t i = 0; i < photos.count; ++i)
    if (photos.data[i]->device == device) photos.data[i]->detachDevice();
  delete device;
}

void CameraProcessor::removeInvalidCameras() {
  // Packs the cameras that stay towards the front in their old order: A, B, C with B invalid
  // becomes A, C. C's index still says 2 until detectCameras renumbers it.
  uint64_t kept = 0;
  for (uint64_t i = 0; i < cameras.count; ++i) {
    CameraDevice* device = cameras.data[i];
    if (device->isValid)
      cameras.data[kept++] = device;
    else
      deleteCamera(device);
  }
  cameras.count = kept;
}

void CameraProcessor::detectCameras() {
  broadcastStatus("Detecting cameras...");
  // Cameras reported removed since the last detection go first. Otherwise one plugged in again
  // would match its old object in addCamera, and that object would be kept.
  removeInvalidCameras();
  // Each camera counts as missing until a driver finds it again: addCamera marks a known one
  // valid, and the second removal deletes those still unmarked.
  for (uint64_t i = 0; i < cameras.count; ++i) cameras.data[i]->isValid = false;
  for (uint64_t i = 0; i < drivers.count; ++i) drivers.data[i]->detect();
  removeInvalidCameras();

  // If the camera at 1 went, the one at 2 is now at 1, and its photos' cameraIndex changes from 2
  // to 1 with it. Photos of a deleted camera keep their old key; its number is not given out
  // again, so cameraForKey finds nothing for it.
  for (uint64_t i = 0; i < cameras.count; ++i) {
    CameraDevice* device = cameras.data[i];
    if (device->index == (int64_t)i) continue;
    // Photos name their camera by key; keep the keys of its photos valid.
    for (uint64_t p = 0; p < photos.count; ++p)
      if (photos.data[p]->device == device) photos.data[p]->cameraIndex = (int64_t)i;
    device->index = (int64_t)i;
  }

  if (autoConnect) {
    int32_t connected = 0;
    // Cameras connected earlier use up the limit too: with a limit of 3 and 2 connected, one more
    // success ends the loop. A negative limit means no limit.
    for (uint64_t i = 0; i < cameras.count; ++i) connected += cameras.data[i]->isConnected ? 1 : 0;
    for (uint64_t i = 0; i < cameras.count; ++i) {
      if (cameraLimit >= 0 && connected >= cameraLimit) break;
      CameraDevice* device = cameras.data[i];
      if (device->isConnected) continue;
      device->connectNoReply();
      if (device->isConnected) ++connected;
    }
  }

  // Sent after the renumbering and the connection attempts, so the keys and states in it are those
  // left by this detection.
  broadcastSynchronise();
  if (cameras.count == 0)
    broadcastStatus("No cameras detected");
  else if (cameras.count == 1)
    broadcastStatus("1 camera detected");
  else
    broadcastStatusf("%ld cameras detected", (long)cameras.count);
}

// Takes ownership in every case: the device ends up in the list or is deleted here. A driver must
// not count on its pointer still being good after the call.
void CameraProcessor::addCamera(CameraDevice* device) {
  if (!device) return;
  if (!device->isValid) {
    deleteCamera(device);
    return;
  }
  for (uint64_t i = 0; i < cameras.count; ++i) {
    if (device->isSameCamera(cameras.data[i])) {
      // The old object stays, with its connection, settings and photos; the new one only showed
      // that the camera is still there.
      cameras.data[i]->isValid = true;
      deleteCamera(device);
      return;
    }
  }
  device->number = nextCameraNumber;
  device->index = (int64_t)cameras.count;
  if (!detail::vector_push(&cameras, device)) {
    deleteCamera(device);
    return;
  }
  // Raised only once the camera is in the list, so a failed push uses up no number.
  ++nextCameraNumber;
  if (device->name.length > CAMERA_NAME_MAX_BYTES)
    stringid_create(&device->name, camera_text_cap(device->name, CAMERA_NAME_MAX_BYTES));
  // A name stored for this serial number wins over the one from the driver. Without a serial there
  // is no key to look it up by.
  if (device->serialNumber.length) {
    if (const storedname_t* stored = findStoredName(device->serialNumber))
      stringid_create(&device->name, stored->name);
  }
}

void CameraProcessor::handleConnected(bool success, CameraDevice* device) {
  if (!device) {
    broadcastStatus("ERROR: Failed to connect to camera");
    return;
  }
  // The camera joins at the highest batch number in use: at 1 itself, with the processor at 4 and
  // another camera at 6, it goes to 4 and then 6. This keeps the next shot of all cameras from
  // falling back into an old batch.
  int32_t batch = std::max(device->batchNum, batchNum);
  for (uint64_t i = 0; i < cameras.count; ++i) batch = std::max(batch, cameras.data[i]->batchNum);
  device->batchNum = batch;
  ++device->numConnectionAttempts;
  device->isConnected = success;

  string_t text;
  string_init(&text);
  if (success) {
    // The default is a shown name, so it is looked up in this camera's own value list. A camera
    // that does not offer it gets -1 and keeps its setting.
    if (defaultStorage.length && device->settings) {
      int32_t index = device->settings->findValue(CAMERA_PROPERTY_Storage, defaultStorage);
      if (index >= 0) device->setPropertyNoReply(CAMERA_PROPERTY_Storage, index);
    }
    if (defaultFocusMode.length && device->settings) {
      int32_t index = device->settings->findValue(CAMERA_PROPERTY_FocusMode, defaultFocusMode);
      if (index >= 0) device->setPropertyNoReply(CAMERA_PROPERTY_FocusMode, index);
    }
    if (autoSynchroniseTime) device->setTimeNoReply(0, TIMEUNIT_MILLISECONDS);
    string_format(&text, "Connected to camera: %s", device->name.text);
  } else {
    string_format(&text, "ERROR: Failed to connect to camera: %s", device->name.text);
  }
  if (device->serialNumber.length) {
    if (const storedname_t* stored = findStoredName(device->serialNumber))
      stringid_create(&device->name, stored->name);
  }
  // Forced, so all properties go out with their value lists, whatever was sent for this camera
  // before.
  broadcastProperties(device, true);
  broadcastCameraUpdated(device);
  broadcastStatus(text.text);
  string_free(&text);
}

void CameraProcessor::handleDisconnected(bool success, CameraDevice* device) {
  if (!device) {
    broadcastStatus("ERROR: Failed to disconnect from camera");
    return;
  }
  ++device->numConnectionAttempts;
  // After a failed disconnect the camera still counts as connected.
  device->isConnected = !success;
  broadcastCameraUpdated(device);
  if (success)
    broadcastStatusf("Camera disconnected: %s", device->name.text);
  else
    broadcastStatusf("ERROR: Failed to disconnect from camera: %s", device->name.text);
}

void CameraProcessor::handleCameraRemoved(CameraDevice* device) {
  if (!device) return;
  log_print(LOG_LEVEL_WARNING, LOG_CAT_CAMERA, "Camera has been removed: %s", camera_escaped_t(device->name).text());
  ++device->numConnectionAttempts;
  // Only marked here: the object lives on until the detection requested below, so the pointer
  // stays good for the broadcasts in this call and for the driver that made it.
  device->isValid = false;
  device->isConnected = false;
  broadcastCameraUpdated(device);
  broadcastStatusf("Camera disconnected: %s", device->name.text);
  detectRequested = true;
}

// ---- photos -------------------------------------------------------------

bool CameraProcessor::passesValidation(strview_t name) const {
  // Without a pattern every name passes.
  if (!filenameValidation.length || !validationRegex) return true;
  string_t text;  // regexec needs the NUL a view may lack
  string_init(&text);
  string_assign(&text, name);
  // regexec gives 0 for a match, and a match anywhere in the name is enough: the pattern "IMG"
  // accepts "xIMG_1", while "^IMG" refuses it.
  bool ok = regexec(static_cast<const regex_t*>(validationRegex), text.text, 0, nullptr, 0) == 0;
  string_free(&text);
  return ok;
}

// The new pattern is compiled before the old one is given up, so after a false result the previous
// validation is still in force. An empty pattern switches validation off.
bool CameraProcessor::setValidation(strview_t pattern) {
  if (pattern.length == 0) {
    freeValidation();
    string_clear(&filenameValidation);
    return true;
  }
  string_t text;  // regcomp needs the NUL a view may lack
  string_init(&text);
  // Starts as the out-of-memory code, so a pattern that cannot be copied reaches the failure
  // branch without a test of its own.
  int code = REG_ESPACE;
  regex_t* compiled = nullptr;
  if (pattern.length > kValidationMaxLength) {
    code = REG_ESIZE;
  } else if (string_assign(&text, pattern)) {
    compiled = static_cast<regex_t*>(heap_alloc(sizeof(regex_t), alignof(regex_t), VEKT_HEAP_TAG));
    // Only match or no match is asked for, so REG_NOSUB leaves out the match positions;
    // passesValidation passes none accordingly.
    code = compiled ? regcomp(compiled, text.text, REG_NOSUB) : REG_ESPACE;
  }
  if (code != 0) {
    log_print(LOG_LEVEL_WARNING, LOG_CAT_CAMERA, "Failed to compile filename validation (%d): %s", code,
              camera_escaped_t(camera_text_cap(pattern, kValidationMaxLength)).text());
    // regcomp failed or was not reached, so there is no compiled content to regfree, just the
    // block meant to hold it.
    heap_free(compiled, VEKT_HEAP_TAG);
    string_free(&text);
    return false;
  }
  freeValidation();
  validationRegex = compiled;
  string_assign(&filenameValidation, text);
  string_free(&text);
  return true;
}

// Makes the same tests as setValidation but changes nothing, so a caller can find out beforehand
// whether a pattern would be accepted.
bool CameraProcessor::validationCompiles(strview_t pattern) {
  if (pattern.length == 0) return true;
  if (pattern.length > kValidationMaxLength) return false;
  string_t text;  // regcomp needs the NUL a view may lack
  string_init(&text);
  regex_t compiled;
  bool ok = string_assign(&text, pattern) && regcomp(&compiled, text.text, REG_NOSUB) == 0;
  // regfree may be called only on a pattern that compiled; ok is true only then.
  if (ok) regfree(&compiled);
  string_free(&text);
  return ok;
}

void CameraProcessor::freeValidation() {
  if (!validationRegex) return;
  // regfree releases what the pattern holds and heap_free the struct around it. The pointer is
  // then reset, because release and the destructor both come through here.
  regfree(static_cast<regex_t*>(validationRegex));
  heap_free(validationRegex, VEKT_HEAP_TAG);
  validationRegex = nullptr;
}

namespace {

// Resets the numbers when the photo folder has become empty since it was
// last looked at (a missing folder counts as empty).
void reset_numbers_when_empty(CameraProcessor* p) {
  if (!p->resetSequenceNumWhenEmpty && !p->resetBatchNumWhenEmpty) return;
  filestatus_t status;
  file_status(p->photoFolder, &status);
  // A missing folder reads as time 0, so its later creation shows up as a change.
  int64_t time = status.exists && status.is_directory ? status.last_write : 0;
  // Tested before and unchanged: photos registered while the folder is
  // still missing must not all be numbered 1.
  if (p->photoFolderTested && p->photoFolderTime == time) return;
  p->photoFolderTested = true;
  // Remembered before the folder is examined, so a folder that is not empty is not looked through
  // again for each photo while its time stays the same.
  p->photoFolderTime = time;
  // Temporary files of saves are no photos: they do not make the folder full.
  if (!photo_folder_is_empty(p->photoFolder)) return;
  if (p->resetSequenceNumWhenEmpty) {
    log_print(LOG_LEVEL_INFO, LOG_CAT_CAMERA, "Photo sequence number reset from %d to: 1", p->sequenceNum);
    p->sequenceNum = 1;
  }
  if (p->resetBatchNumWhenEmpty) {
    log_print(LOG_LEVEL_INFO, LOG_CAT_CAMERA, "Photo batch number reset from %d to: 1", p->batchNum);
    p->batchNum = 1;
    // The cameras' numbers must go back as well: addPhoto lifts the processor's number to the
    // camera's, so a camera left at 7 would undo the reset with its next photo.
    for (uint64_t i = 0; i < p->cameras.count; ++i) p->cameras.data[i]->batchNum = 1;
  }
}

// A new or reshot photo's name, from whichever source, passes the one
// cleaning before anything shows or uses it.
void clean_name(CameraPhoto* photo) {
  string_t clean;
  string_init(&clean);
  // A result no shorter than the name is taken as unchanged, which spares making the id again.
  if (photo_name_clean(&clean, photo->computedName) && clean.length < photo->computedName.length)
    stringid_create(&photo->computedName, clean);
  string_free(&clean);
}

// The status text of a new or reshot photo, after the validation test.
void validate_and_announce(CameraProcessor* p, CameraDevice* device, CameraPhoto* photo, string_t* text) {
  // A name the system cannot hold is refused now, not when its save fails;
  // it is kept only as long as a name can be.
  if (const char* why = photo_name_too_long(p->photoFolder, photo->computedName, photo->extension)) {
    camera_escaped_t shown(photo->computedName, CAMERA_SHOWN_NAME_BYTES);
    log_print(LOG_LEVEL_WARNING, LOG_CAT_CAMERA, "Photo file name too long (%s): %s", why, shown.text());
    // The photo stays registered and is still announced below. The flag marks its name as
    // unusable, and the text, which came in as the success message, becomes the error. Later tests
    // are skipped, so one reason is reported.
    photo->isFilenameValid = false;
    string_format(text, "ERROR: Photo filename too long (%s): %s", why, shown.text());
    if (photo->computedName.length > PHOTO_PATH_MAX)
      stringid_create(&photo->computedName, camera_text_cap(photo->computedName, PHOTO_PATH_MAX));
  } else if (!photo_name_is_safe(p->photoFolder, photo->computedName)) {
    // A name from the camera or the expression that would climb out of the
    // photo folder waits for a good one, like a name that fails validation.
    log_print(LOG_LEVEL_WARNING, LOG_CAT_CAMERA, "Photo file name outside the photo folder: %s",
              camera_escaped_t(photo->computedName).text());
    photo->isFilenameValid = false;
    string_format(text, "ERROR: Photo filename outside the photo folder: %s", photo->computedName.text);
  } else if (!p->passesValidation(photo->computedName)) {
    log_print(LOG_LEVEL_WARNING, LOG_CAT_CAMERA, "Photo filename failed validation against: %s",
              camera_escaped_t(p->filenameValidation).text());
    photo->isFilenameValid = false;
    string_format(text, "ERROR: Photo filename failed validation: %s", photo->computedName.text);
  }
  // The photo's record goes out before the event that it was taken, which carries just its index;
  // a receiver can then look the index up.
  if (device) p->broadcastCameraUpdated(device);
  p->broadcastPhotoUpdated(photo);
  p->broadcastStatus(text->text);
  p->broadcastPhotoTaken(photo);
}

}  // namespace

// Takes ownership of the photo: false for a given photo means that it has been deleted. A refused
// name is no failure here, as the photo stays listed and can be renamed.
bool CameraProcessor::addPhoto(CameraDevice* device, CameraPhoto* photo) {
  if (!photo) return false;
  photo->processor = this;
  // The index is the position in the list. Photos are appended and not taken out singly, so it
  // stays right while the processor runs.
  photo->index = (int32_t)photos.count;
  if (!detail::vector_push(&photos, photo)) {
    delete photo;
    return false;
  }
  // The camera's own file name may become the photo's: cleaned first, so an
  // empty result is named by the expression.
  clean_name(photo);
  if (generateFilename || !photo->computedName.length) {
    // Done before the name is expanded, so the first photo after the folder was emptied is already
    // named with the reset numbers.
    reset_numbers_when_empty(this);
    string_t name;
    string_init(&name);
    // A photo without a device is expanded with an empty camera name, number -1 and the
    // processor's own batch number. If the expansion fails, the name stays as it was.
    if (filename_expression_expand(&name, filenameExpression, applicationName, uniqueTag, barcode,
                                   device ? strview_t(device->name) : strview_empty, photo->originalName,
                                   photo->extension, device ? device->number : -1, sequenceNum,
                                   device ? device->batchNum : batchNum))
      stringid_create(&photo->computedName, name);
    string_free(&name);
    // The expansion brings in text from options, camera names and the barcode, so its result needs
    // the same cleaning.
    clean_name(photo);
  }
  // Recorded before either number moves on, so the photo carries the ones its name was made with.
  photo->sequenceNum = sequenceNum;
  photo->batchNum = device ? device->batchNum : batchNum;
  ++sequenceNum;
  if (device) {
    if (!photo->isVideo) {
      ++device->photosInBatch;
      ++device->numPhotosTaken;
      // With photosPerBatch 2 and batchNum 1, the first file records batch 1 and leaves
      // photosInBatch at 1; the second also records 1, then moves the camera to batch 2 and the
      // count back to 0. Videos do not count.
      if (device->photosInBatch == device->photosPerBatch) {
        ++device->batchNum;
        device->photosInBatch = 0;
      }
    }
    // The processor follows the camera that is furthest ahead and is not lowered here by one that
    // lags.
    if (batchNum < device->batchNum) batchNum = device->batchNum;
  }
  string_t text;
  string_init(&text);
  string_format(&text, "%s taken: %s", photo->isVideo ? "Video" : "Photo", photo->computedName.text);
  validate_and_announce(this, device, photo, &text);
  string_free(&text);
  return true;
}

// Unlike addPhoto, this neither numbers nor counts the photo: a reshoot keeps its index, sequence
// and batch number, and just its name is checked and announced again.
void CameraProcessor::handlePhotoReshot(CameraDevice* device, CameraPhoto* photo) {
  if (!photo) return;
  // A driver may give the reshot photo the camera's new file name.
  clean_name(photo);
  string_t text;
  string_init(&text);
  string_format(&text, "Photo reshot: %s", photo->computedName.text);
  validate_and_announce(this, device, photo, &text);
  string_free(&text);
}

void CameraProcessor::handlePhotoDownloaded(CameraPhoto* photo, bool success) {
  if (!photo) {
    broadcastStatus("ERROR: Failed to download");
    return;
  }
  // If the camera is no longer listed, its counters are skipped, but the photo's own state is
  // still updated and reported.
  if (CameraDevice* device = cameraForKey(photo_camera_key(photo))) {
    if (success)
      ++device->numPhotosDownloaded;
    else
      ++device->numDownloadsFailed;
    broadcastCameraUpdated(device);
  }
  photo->isDownloaded = success;
  string_t text;
  string_init(&text);
  if (success)
    string_format(&text, "%s downloaded: %s", photo->isVideo ? "Video" : "Photo", photo->computedName.text);
  else if (photo->isFilenameValid && photo->saveError)
    string_format(&text, "ERROR: Failed to download: %s - %s", photo->computedName.text,
                  std::strerror(photo->saveError));
  else if (photo->isFilenameValid)
    string_format(&text, "ERROR: Failed to download: %s", photo->computedName.text);
  else
    string_format(&text, "ERROR: Unable to download due to invalid filename: %s", photo->computedName.text);
  photo->saveError = 0;  // told once; a later failure of another kind must not repeat it
  broadcastPhotoUpdated(photo);
  broadcastStatus(text.text);
  // Sent after the update event, so the photo's record already says downloaded when this arrives.
  if (success) broadcastPhotoDownloaded(photo);
  string_free(&text);
}

void CameraProcessor::sweepPhotoFolder() {
  if (!photoFolder.length || photoFolderSwept) return;
  // Set before the work, so further calls return at once and the sweep is not repeated, whether or
  // not it removed anything.
  photoFolderSwept = true;
  photo_folder_remove_stale_temps(photoFolder, startedNs);
}

// ---- answers ------------------------------------------------------------

bool CameraProcessor::sendResponse(Message response, const MessageHeader& request) {
  // A response that could not be built arrives as null; the caller learns from false that nothing
  // was sent.
  if (response.isNull()) return false;
  int32_t type = 0;
  if (message_get_int(response, CAMERA_FIELD_RequestType, &type)) {
    int32_t number = g_responseCounter.fetch_add(1);
    log_print(LOG_LEVEL_INFO, LOG_CAT_CAMERA, "Response: %d - %s", number, camera_request_type_name(type));
  }
  // The base class wants a Message, so one is made around a writable copy of the header alone.
  // Keeping the header is thus enough to answer after the request message itself is gone. The copy
  // lives only for this call.
  MessageHeader copy = request;
  Message original;
  original.header = &copy;
  return MessageProcessor::sendResponse(response, original);
}

// Answers with the invalid request type and Success false, so the sender is not left waiting. If
// even that cannot be built, nothing is sent.
void CameraProcessor::rejectRequest(const MessageHeader& request) {
  MessageBuilder* b = builder();
  if (!b || !b->begin() || !b->addInt(CAMERA_FIELD_RequestType, CAMERA_REQUEST_invalid) ||
      !b->addBool(CAMERA_FIELD_Success, false))
    return;
  sendResponse(b->finish(), request);
}

// ---- events -------------------------------------------------------------

void CameraProcessor::broadcast(Message event) {
  // A failed build ends here, so the methods below can pass on a builder's result untested.
  if (event.isNull()) return;
  MessageProcessor::sendEvent(event, camera_event_location());
}

void CameraProcessor::broadcastCameraUpdated(CameraDevice* camera) {
  if (camera) broadcast(cameraevent_build_camera(builder(), CAMERA_EVENT_CameraUpdated, camera));
}

void CameraProcessor::broadcastLiveviewUpdated(CameraDevice* camera) {
  if (camera) broadcast(cameraevent_build_camera(builder(), CAMERA_EVENT_LiveviewUpdated, camera));
}

void CameraProcessor::broadcastCameraChanged(CameraDevice* camera) {
  if (!camera) return;
  // Raised before the event is built, so the record sent carries the new count;
  // broadcastCameraUpdated alone sends it unraised.
  ++camera->changeCount;
  broadcastCameraUpdated(camera);
}

void CameraProcessor::broadcastPhotoTaken(CameraPhoto* photo) {
  // The numbers are the processor's current ones, not the photo's: after addPhoto has registered
  // photo 12, the event carries sequence number 13.
  if (photo) broadcast(cameraevent_build_photo_taken(builder(), photo->index, sequenceNum, batchNum));
}

void CameraProcessor::broadcastPhotoDownloaded(CameraPhoto* photo) {
  if (photo) broadcast(cameraevent_build_photo_downloaded(builder(), photo->index));
}

void CameraProcessor::broadcastPhotoUpdated(CameraPhoto* photo) {
  if (photo) broadcast(cameraevent_build_photo_updated(builder(), photo));
}

void CameraProcessor::broadcastStatus(const char* text) {
  // Names in status texts come from cameras, requests and other nodes: a
  // control character in one is shown escaped, so it cannot start a forged
  // line in the log or the status bar.
  camera_escaped_t shown(strview_make(text));
  log_print(LOG_LEVEL_INFO, LOG_CAT_CAMERA, "%s", shown.text());
  broadcast(cameraevent_build_status(builder(), shown.text(), sequenceNum, batchNum));
}

void CameraProcessor::broadcastStatusf(const char* format, ...) {
  string_t text;
  string_init(&text);
  va_list args;
  va_start(args, format);
  string_vformat(&text, format, args);
  va_end(args);
  broadcastStatus(text.text);
  string_free(&text);
}

// Sends the text without a log line. It does not pass through broadcastStatus, so the name is
// escaped here.
void CameraProcessor::broadcastDownloading(CameraPhoto* photo) {
  string_t text;
  string_init(&text);
  if (photo)
    string_format(&text, "Downloading photo: %s", camera_escaped_t(photo->computedName).text());
  else
    string_assign_cstr(&text, "Downloading content");
  broadcast(cameraevent_build_status_text(builder(), text.text));
  string_free(&text);
}

void CameraProcessor::broadcastProperties(CameraDevice* camera, bool forced) {
  if (!camera || !camera->settings) return;
  CameraSettings* s = camera->settings;
  camerakey_t key = camera_key(camera);
  for (int32_t type = 0; type < CAMERA_PROPERTY_Count; ++type) {
    const camerasetting_t& setting = s->settings[type];
    camerasettingsent_t& sent = s->lastSent[type];
    // Tested for difference, not for growth, so the -1 of a setting not sent yet and counts that
    // were reset also read as changes.
    bool valueChanged = setting.valueChangeCount != sent.valueChangeCount;
    bool rangeChanged = setting.rangeChangeCount != sent.rangeChangeCount;
    // A new value list alone must reach the surfaces too, or their lists
    // stay stale until the current value happens to change.
    if (!forced && !valueChanged && !rangeChanged) continue;
    // The value list is passed along only when it changed or the broadcast is forced. Moving from
    // one ISO value to another therefore sends the setting with no list.
    const vector_t<stringid_t>* names = forced || rangeChanged ? &s->properties[type].valueNames : nullptr;
    Message event = cameraevent_build_property(builder(), key, type, setting, names);
    if (event.isNull()) continue;  // not sent: the next broadcast tries again
    broadcast(event);
    sent.valueChangeCount = setting.valueChangeCount;
    sent.rangeChangeCount = setting.rangeChangeCount;
  }
}

void CameraProcessor::broadcastSynchronise() {
  broadcast(cameraevent_build_synchronised(builder(), cameras.data, cameras.count, photos.data, photos.count));
  // The event above is given the cameras and photos but no settings, so the properties follow one
  // by one, forced to include their value lists.
  for (uint64_t i = 0; i < cameras.count; ++i) broadcastProperties(cameras.data[i], true);
}

// ---- lookups ------------------------------------------------------------

CameraDevice* CameraProcessor::cameraForKey(camerakey_t key) const {
  // The sign is tested before the cast, which would turn a negative index into a huge one. The
  // number then confirms the slot: key {5, 2} finds nothing once position 2 holds camera 7.
  if (key.number < 0 || key.index < 0 || (uint64_t)key.index >= cameras.count) return nullptr;
  CameraDevice* device = cameras.data[key.index];
  return device->number == key.number ? device : nullptr;
}

// Finds deleted and orphaned photos too, since they keep their place in the list; callers have to
// test the flags.
CameraPhoto* CameraProcessor::photoAt(int64_t index) const {
  if (index < 0 || (uint64_t)index >= photos.count) return nullptr;
  return photos.data[index];
}

const storedname_t* CameraProcessor::findStoredName(stringid_t serial) const {
  if (!serial.length) return nullptr;
  // The lookup takes a table that is not const, hence the cast; the table is only searched here.
  return static_cast<const storedname_t*>(
      hashtable_find_cameraname(const_cast<hashtable_t*>(&storedNames), serial));
}

bool CameraProcessor::storeName(stringid_t serial, strview_t name) {
  if (!serial.length) return false;
  name = camera_text_cap(name, CAMERA_NAME_MAX_BYTES);
  // Looked up before the limit is tested, so a serial already in a full table can still get a new
  // name.
  if (storedname_t* stored = static_cast<storedname_t*>(hashtable_find_cameraname(&storedNames, serial))) {
    string_assign(&stored->name, name);
    return true;
  }
  // Names set by request from anywhere must not grow the table without end.
  if (storedNames.entries >= kStoredNamesMax) return false;
  storedname_t entry;
  stringid_assign(&entry.serial, serial);
  string_init(&entry.name);
  string_assign(&entry.name, name);
  // On success the table takes over the entry's reference and string, so nothing is released here.
  // On failure they still belong to this function and are given back.
  if (hashtable_insert_cameraname(&storedNames, &entry)) return true;
  release_stored_name(&entry, nullptr);
  return false;
}

}  // namespace vekt
