#pragma once
// The records and base classes that every camera driver and the camera
// thread share. camera_t, photo_t and camerasetting_t are copied whole into
// camera events and read field by field on other threads, so their field
// order and widths are fixed. Everything here lives on the camera thread;
// other threads only ever see copies of the three records.

#include <cstdint>

#include "vekt/core/buffer.h"
#include "vekt/core/stringid.h"
#include "vekt/core/time.h"
#include "vekt/core/vector.h"
#include "vekt/image/format.h"
#include "vekt/msg/message.h"

namespace vekt {

class CameraProcessor;
class CameraRequest;
class CameraDriver;
class CameraDevice;
class CameraPhoto;

// Names a camera everywhere: {number, list index}. In messages it is a
// 16-byte data field. Valid for a camera list when the number is not
// negative, the index is below the list's count and the camera there has
// that number.
struct camerakey_t {
  int32_t number = -1;
  int32_t padding = 0;
  int64_t index = 0;
};
static_assert(sizeof(camerakey_t) == 16, "a camera key is 16 bytes");

inline bool camerakey_equal(camerakey_t a, camerakey_t b) { return a.number == b.number && a.index == b.index; }

// One camera. The defaults are the empty record that camera_init makes.
struct camera_t {
  int32_t number = -1;  // unique for the life of the camera thread
  int64_t index = 0;    // position in the processor's list; renumbered at each detection
  stringid_t name;      // display name; the model until set by request
  stringid_t make;      // starts as the driver's name
  stringid_t model;
  stringid_t serialNumber;  // key of the stored camera names
  bool isValid = false;     // found at the last detection
  bool isConnected = false;
  bool isBusy = false;  // a request is being served on it
  bool isFocused = false;
  bool isBulbEnabled = false;
  bool isBulbSupported = false;
  bool isMirrorLockupEnabled = false;
  bool isMirrorLockupSupported = false;
  bool isLiveviewSupported = false;
  bool isLiveviewEnabled = false;
  bool isLiveviewZoomEnabled = false;
  bool isDofSupported = false;
  bool isDofEnabled = false;
  bool isAutofocusSupported = false;
  bool isVideoSupported = false;
  bool isVideoEnabled = false;
  // False: a new photo's name starts as the camera's own file name; true: it
  // starts empty and is always generated.
  bool alwaysGenerateName = false;
  float batteryLevel = -1.0f;  // -1 unknown, above 1 mains, else 0..1 charge
  float downloadRate = 0.0f;   // MiB per second of the last download
  int32_t liveviewFPS = 20;
  int32_t videoFPS = 20;
  int32_t sensorWidth = 0;
  int32_t sensorHeight = 0;
  float sensorRegionLeft = 0.0f;  // the zoom region shown by liveview
  float sensorRegionBottom = 0.0f;
  float sensorRegionRight = 0.0f;
  float sensorRegionTop = 0.0f;
  int32_t numPhotosTaken = 0;  // videos not counted
  int32_t numPhotosFailed = 0;
  int32_t numPhotosDownloaded = 0;
  int32_t numDownloadsFailed = 0;
  int32_t numConnectionAttempts = 0;  // connect/disconnect results and removals
  int32_t numLiveviewFrames = 0;
  int32_t numAutofocus = 0;
  int32_t batchNum = 1;
  int32_t photosPerBatch = 1;  // files per shot: 1, or 2 for RAW plus JPEG
  int32_t photosInBatch = 0;
  int32_t nameChangeCount = 0;  // raised each time the name is set by request
  int32_t changeCount = 0;      // raised by CameraProcessor::broadcastCameraChanged
  int32_t dateTimeOffset = 0;   // camera clock minus computer clock, as last read
  int32_t numCards = 0;
};

// Liveview and video rates a camera is asked for are kept at or below these.
// A rate of 0 stops the frame fetches; drivers read a rate below 0 as 0.
constexpr int32_t CAMERA_LIVEVIEW_FPS_MAX = 60;
constexpr int32_t CAMERA_VIDEO_FPS_MAX = 120;
// The largest file any driver downloads; a camera announcing more is
// refused rather than trusted with the process's memory.
constexpr uint64_t CAMERA_DOWNLOAD_MAX_BYTES = 1ull << 30;
// The longest bulb exposure a request may ask of any driver.
constexpr float CAMERA_BULB_MAX_SECONDS = 24.0f * 3600.0f;
// Whether a request's bulb time can be used: not a number, negative,
// infinite or above the maximum cannot.
inline bool camera_bulb_seconds_valid(float seconds) {
  return seconds >= 0.0f && seconds <= CAMERA_BULB_MAX_SECONDS;
}

// The empty record; ids are overwritten, not released.
void camera_init(camera_t* camera);
// Releases the four ids and leaves them empty.
void camera_clear(camera_t* camera);
// Every field, with one reference taken on each copied id; the destination's
// old ids are released. The only way records are copied.
void camera_copy(camera_t* destination, const camera_t* source);
camerakey_t camera_key(const camera_t* camera);

// One photo. The defaults are the empty record.
struct photo_t {
  int32_t index = -1;  // position in the processor's photo list, never reused
  int32_t cameraNumber = -1;  // key of the camera that took it
  int64_t cameraIndex = 0;
  stringid_t filePath;   // full path of the saved file
  stringid_t extension;  // with its leading dot, as the driver found it
  stringid_t requester;  // who asked for the shot; "manual" when fired by hand
  stringid_t dateCaptured;
  stringid_t uuid;
  stringid_t originalName;  // the camera's own file name
  stringid_t computedName;  // relative path made by the file-name expression
  stringid_t sha1;          // 40 lower-case hex digits
  int64_t fileSize = 0;
  bool isValid = false;  // for photo listings; no camera-layer operation changes it
  bool isDownloaded = false;
  bool isOrphaned = false;  // cannot be fetched from its camera any more
  bool isDeleted = false;   // deleted or rolled back
  bool isVideo = false;
  bool isFilenameValid = true;
  int32_t sequenceNum = -1;
  int32_t batchNum = -1;
  int32_t width = 0;
  int32_t height = 0;
  image_format_t format = IMAGE_FORMAT_UNKNOWN;
};

void photo_init(photo_t* photo);
// Releases the eight ids and leaves them empty.
void photo_clear(photo_t* photo);
// Every field, with a reference taken on each copied id.
void photo_copy(photo_t* destination, const photo_t* source);
camerakey_t photo_camera_key(const photo_t* photo);

// The state of one camera property. The empty record is all zero.
struct camerasetting_t {
  int64_t valueIndex = 0;        // current value in the property's value list
  bool isWriteable = false;
  int32_t valueChangeCount = 0;  // raised by the driver when the value changes
  int32_t rangeChangeCount = 0;  // raised when the value list is rebuilt
};

// The twelve property types; drivers bind their native properties in this
// order.
enum camera_property_t : int32_t {
  CAMERA_PROPERTY_Aperture = 0,
  CAMERA_PROPERTY_ShutterSpeed = 1,
  CAMERA_PROPERTY_Iso = 2,
  CAMERA_PROPERTY_Exposure = 3,
  CAMERA_PROPERTY_Quality = 4,
  CAMERA_PROPERTY_ProgramMode = 5,
  CAMERA_PROPERTY_MeteringMode = 6,
  CAMERA_PROPERTY_DriveMode = 7,
  CAMERA_PROPERTY_FocusMode = 8,
  CAMERA_PROPERTY_WhiteBalance = 9,
  CAMERA_PROPERTY_Storage = 10,
  CAMERA_PROPERTY_MirrorLockup = 11,
  CAMERA_PROPERTY_Count = 12,
  CAMERA_PROPERTY_None = 13,
};

// Exact, case-sensitive ("Iso", not "ISO"); CAMERA_PROPERTY_None otherwise.
camera_property_t camera_property_from_name(strview_t name);
// The name of a type 0 to 11; the empty text otherwise.
strview_t camera_property_name(int32_t type);

// The values one property can take: entry i of both lists is the same value.
// A name is the text the user sees and scripts pass ("1/125", "Disk").
struct camerapropertyentry_t {
  vector_t<int32_t> valueCodes;     // native codes
  vector_t<stringid_t> valueNames;  // one reference held per name
};

// Releases the names and empties both lists, keeping their storage.
void camerapropertyentry_empty(camerapropertyentry_t* entry);
// Empties the entry and frees both lists' storage.
void camerapropertyentry_free(camerapropertyentry_t* entry);
// Makes `destination` (emptied first) a copy of `source` that holds its own
// reference on every name. False, with `destination` empty, when the lists
// cannot grow.
bool camerapropertyentry_copy(camerapropertyentry_t* destination, const camerapropertyentry_t* source);

// The setting counts as last broadcast; -1 makes the next broadcast send it.
struct camerasettingsent_t {
  int32_t valueChangeCount = -1;
  int32_t rangeChangeCount = -1;
};

// Property state of one camera. Drivers derive their own settings classes
// and fill the lists; the base owns the storage.
class CameraSettings {
 public:
  CameraSettings();
  virtual ~CameraSettings();
  CameraSettings(const CameraSettings&) = delete;
  CameraSettings& operator=(const CameraSettings&) = delete;

  // Every property: empty setting, names released and both lists emptied
  // (storage kept), lastSent back to -1.
  void clear();
  // Index of the first value name equal to `name` ignoring ASCII case, or -1
  // (also for a type outside 0 to 11).
  int32_t findValue(int32_t type, strview_t name) const;
  // Appends one value to a property's lists, taking a reference on the name.
  bool addValue(int32_t type, int32_t code, strview_t name);
  // Releases a property's names and empties both lists (storage kept).
  void clearValues(int32_t type);

  CameraDevice* device = nullptr;  // set by the owning device's constructor
  camerasetting_t settings[CAMERA_PROPERTY_Count];
  camerapropertyentry_t properties[CAMERA_PROPERTY_Count];
  camerasettingsent_t lastSent[CAMERA_PROPERTY_Count];
};

// A camera driver. The processor owns it and calls it on the camera thread.
class CameraDriver {
 public:
  CameraDriver(CameraProcessor* processor, const char* name);
  CameraDriver(const CameraDriver&) = delete;
  CameraDriver& operator=(const CameraDriver&) = delete;

  // Starts the driver; false stops processor start-up.
  virtual bool initialise() = 0;
  virtual void release() = 0;
  // Once per camera-thread cycle.
  virtual void update() = 0;
  // Hands every camera it serves to CameraProcessor::addCamera, marked valid.
  virtual void detect() = 0;
  // Whether it claims a device that another driver also sees (upper-cased
  // make and model).
  virtual bool isNativeDevice(strview_t make, strview_t model) = 0;
  // Releases `name`.
  virtual ~CameraDriver();

  stringid_t name;  // short name for log lines; the make of its devices
  CameraProcessor* processor = nullptr;
};

// One camera as its driver sees it: the camera record followed by the
// driver's handles. Every operation that takes a request completes it
// exactly once with CameraRequest::complete (now or later on the camera
// thread); the NoReply variants report through camera events only. The
// processor has raised the request's pending count and set isBusy before it
// calls a request-taking operation.
//
// The record's field liveviewFPS is hidden by the operation of the same name
// inside this class; name it camera_t::liveviewFPS there.
class CameraDevice : public camera_t {
 public:
  // An empty record with make = the driver's name; takes ownership of
  // `settings` and points its device back here.
  CameraDevice(CameraDriver* driver, CameraSettings* settings);
  // Frees the liveview buffer, deletes the settings, clears the record.
  virtual ~CameraDevice();
  CameraDevice(const CameraDevice&) = delete;
  CameraDevice& operator=(const CameraDevice&) = delete;

  // Same interned make, model and serial. Two cameras without a serial are
  // the same only when their device paths are the same too, so identical
  // models without serials on different ports stay two cameras.
  virtual bool isSameCamera(const CameraDevice* other) const;
  virtual void update() = 0;
  virtual void connect(CameraRequest* request) = 0;
  virtual void connectNoReply() = 0;
  virtual void disconnect(CameraRequest* request) = 0;
  virtual void disconnectNoReply() = 0;
  virtual void download(CameraRequest* request, CameraPhoto* photo) = 0;
  virtual void downloadNoReply(CameraPhoto* photo) = 0;
  virtual void setProperty(CameraRequest* request, camera_property_t type, int32_t valueIndex) = 0;
  virtual void setPropertyNoReply(camera_property_t type, int32_t valueIndex) = 0;
  // Base: completes with failure. The processor always passes milliseconds.
  virtual void setTime(CameraRequest* request, int64_t offset, timeunit_t unit);
  // Base: nothing.
  virtual void setTimeNoReply(int64_t offset, timeunit_t unit);
  // 0 seconds is a normal shot. A shot of many cameras calls takePhoto of
  // each in one pass and then finishShot of each: takePhoto sends the
  // command that fires, finishShot whatever a shot needs after it (the
  // shutter button let go), so the cameras fire as close together as one
  // command each allows. Base finishShot: nothing.
  virtual void takePhoto(CameraRequest* request, float bulbSeconds) = 0;
  virtual void finishShot();
  // For takePhoto: a bulb time camera_bulb_seconds_valid refuses fails the
  // shot (counted, an "ERROR: " status, the request completed with failure)
  // and gives true; any other gives false and does nothing.
  bool refuseBulbTime(CameraRequest* request, float bulbSeconds);
  virtual void autofocus(CameraRequest* request) = 0;
  virtual void enableLiveview(CameraRequest* request, bool on) = 0;
  virtual void liveviewZoom(CameraRequest* request, bool on) = 0;
  virtual void liveviewFocus(CameraRequest* request, int32_t step) = 0;
  virtual void liveviewPosition(CameraRequest* request, int32_t x, int32_t y) = 0;
  // Base: a negative value (the request's "absent") leaves its rate as it
  // is; 0 stops fetching; any other is kept at or below the rate's maximum.
  // Broadcasts the camera as changed and completes with success.
  virtual void liveviewFPS(CameraRequest* request, int32_t liveviewFps, int32_t videoFps);
  virtual void enableDof(CameraRequest* request, bool on) = 0;
  virtual void enableVideo(CameraRequest* request, bool on) = 0;
  // Base: completes with failure.
  virtual void queryTime(CameraRequest* request);
  // Base: completes with failure.
  virtual void format(CameraRequest* request);
  // Base: completes with success and does nothing else (0 released, 1 half
  // pressed, 2 fully pressed).
  virtual void setShutterButton(CameraRequest* request, int32_t state);

  CameraDriver* driver = nullptr;
  CameraSettings* settings = nullptr;        // owned
  CameraRequest* pendingRequest = nullptr;   // the request being served, or none
  buffer_t liveviewBuffer;                   // the latest liveview frame, owned
  bool liveviewRecording = false;            // this camera's frames are recorded (see the processor's switch)
  // Port or device path the driver found the camera on; tells apart cameras
  // that report no serial. The driver sets it (one reference held).
  stringid_t devicePath;
};

// One photo as its driver sees it, with the operations on its file (save,
// rename, delete, reshoot; photopipeline.cpp).
class CameraPhoto : public photo_t {
 public:
  // Index -1, the device's camera key, requester from the request or
  // "manual" without one, a new UUID, isFilenameValid true, format Unknown.
  CameraPhoto(CameraDevice* device, CameraRequest* request);
  // Clears the photo record.
  virtual ~CameraPhoto();
  CameraPhoto(const CameraPhoto&) = delete;
  CameraPhoto& operator=(const CameraPhoto&) = delete;

  // For a device about to be deleted: the photo forgets its device and
  // driver and is marked orphaned, so nothing fetches it from a camera that
  // is gone. Drivers that hold object handles drop them here too.
  virtual void detachDevice();
  // True once detachDevice has run: the camera that took it is gone.
  bool isCameraGone() const { return device == nullptr; }

  // Writes the downloaded bytes under computedName in the photo folder (a
  // "_1", "_2", ... suffix when the name is taken; the bytes are written and
  // synced beside it first, and the name is taken without ever replacing a
  // file) and records path, size and SHA-1. True at once when already
  // downloaded; false (logged, saveError set, photo otherwise unchanged) when
  // it cannot be written or the name would leave the photo folder. A reshot
  // photo replaces its old file only once the new bytes are safe.
  bool save(const void* bytes, uint64_t length);
  // Whether save could write it now: there is a photo folder and the name
  // stays inside it. When not, logged and marked as save does.
  bool canBeSaved();
  // The end of a save made elsewhere (a PhotoSaver, photosaver.h) of
  // `length` bytes: `name` and `path` as the file was placed, `digest` its
  // SHA-1 ("" when it could not be made). Records them as save does on
  // success, the reshot file it replaced going only now, and logs it.
  void recordSaved(strview_t name, strview_t path, strview_t digest, uint64_t length);
  // The end of such a save that failed with the system's `error`: logged as
  // save logs it, saveError set, the photo otherwise unchanged.
  void recordSaveFailed(strview_t shownPath, int32_t error);
  // A photo not saved yet only takes the name; a saved one has its file
  // moved to a free name in the photo folder. False for a deleted photo, a
  // name too long or outside the folder, or a failed move (photo
  // unchanged); `why` (when given) then receives the reason, a static text
  // or the system's error text.
  bool rename(strview_t newName, const char** why = nullptr);
  // Marks the photo deleted and deletes its saved file. False when a file
  // could not be deleted: the photo then stays as it was, so it can be tried
  // again. Drivers that keep a camera waiting for the photo let it go.
  virtual bool remove();
  // The camera shot it again: it becomes a photo to download (same name and
  // numbers) taken by `device` for `request` ("manual" without one). Its
  // saved file stays until the new one is saved.
  void prepareReshoot(CameraDevice* device, CameraRequest* request);
  // After a failed save: keeps a copy of the bytes, so a later download
  // saves them without asking the camera again (replacing what it kept
  // before). What all photos of a processor keep is bounded
  // (CameraProcessor::keptBytesLimit): past it nothing is kept, the result is
  // false and further shots are refused until a save succeeds.
  bool keepBytes(const void* bytes, uint64_t length);
  // For a camera that hands a file over only once, when its `length` bytes
  // cannot be fetched: they would not fit beside those kept, so the photo
  // stays on the camera for a later download. Logged; shots are refused as
  // past the bound until a save succeeds.
  void leftOnCamera(uint64_t length);
  // Frees the kept bytes; a successful save does it too.
  void dropKeptBytes();

  CameraDevice* device = nullptr;  // the device that took it; none once it is gone
  CameraDriver* driver = nullptr;  // that device's driver
  // Whose photo folder it is saved in; kept when the camera goes, so the
  // photo can still be renamed or deleted.
  CameraProcessor* processor = nullptr;
  // The file a reshoot will replace, until the new bytes are saved (one
  // reference held; empty otherwise).
  stringid_t replacedPath;
  buffer_t keptBytes;  // downloaded, not saved yet (keepBytes)
  // The system's error of the last save that failed (0 after one that
  // worked), so the download's status says why.
  int32_t saveError = 0;
};

// Vectors of whole records (the data surfaces' mirrors). Elements are
// copied bitwise: use camera_copy / photo_copy into a pushed empty record
// when the mirror must hold its own references.
inline bool vector_reserve_camera(vector_t<camera_t>* v, uint64_t n) { return detail::vector_reserve(v, n); }
inline bool vector_push_camera(vector_t<camera_t>* v, const camera_t& camera) { return detail::vector_push(v, camera); }
inline bool vector_reserve_photo(vector_t<photo_t>* v, uint64_t n) { return detail::vector_reserve(v, n); }
inline bool vector_push_photo(vector_t<photo_t>* v, const photo_t& photo) { return detail::vector_push(v, photo); }

// Camera-layer message fields that carry one record whole. Readers accept a
// field only when its element size is exactly the record's size; a read
// record holds no references of its own (copy it with camera_copy or
// photo_copy to keep it).
inline bool message_add_camera(MessageBuilder* builder, int32_t key, const camera_t& camera) {
  return builder->addRecord(key, camera);
}
inline bool message_add_photo(MessageBuilder* builder, int32_t key, const photo_t& photo) {
  return builder->addRecord(key, photo);
}
inline bool message_add_setting(MessageBuilder* builder, int32_t key, const camerasetting_t& setting) {
  return builder->addRecord(key, setting);
}
inline bool message_add_camera_key(MessageBuilder* builder, int32_t key, camerakey_t cameraKey) {
  return builder->addCameraKey(key, cameraKey);
}
inline bool message_get_camera(Message message, int32_t key, camera_t* camera) {
  return message.getRecord(key, camera);
}
inline bool message_get_photo(Message message, int32_t key, photo_t* photo) { return message.getRecord(key, photo); }
inline bool message_get_setting(Message message, int32_t key, camerasetting_t* setting) {
  return message.getRecord(key, setting);
}
inline bool message_get_camera_key(Message message, int32_t key, camerakey_t* cameraKey) {
  return message.getRecord(key, cameraKey);
}

}  // namespace vekt
