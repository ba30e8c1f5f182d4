#pragma once
// The camera thread's one message processor: it owns the camera drivers, the
// devices they find, the photos of this run, the download queue, the naming
// and folder options and the camera names stored by serial number. Every
// cycle it pumps one posted callback (so that device callbacks arrive on this
// thread), runs a detection when one is due, starts queued downloads and lets
// every device and driver do its periodic work. It serves camera requests
// and reports everything as camera events. Everything here runs on the
// camera thread; the only cross-thread inputs are messages and the driver
// switches.

#include <cstdint>

#include "vekt/camera/cameramodel.h"
#include "vekt/camera/camerarequest.h"
#include "vekt/core/buffer.h"
#include "vekt/core/hashtable.h"
#include "vekt/core/string.h"
#include "vekt/core/vector.h"
#include "vekt/msg/message.h"
#include "vekt/msg/messageprocessor.h"

namespace vekt {

// The two driver switches, in the order the processor creates the drivers.
enum camera_driver_kind_t : int32_t {
  CAMERA_DRIVER_PortableDevice = 0,
  CAMERA_DRIVER_CanonEos = 1,
  CAMERA_DRIVER_KindCount = 2,
};

// Process-wide; both on at start. The application sets them once, before the
// camera thread starts; the processor reads them in initialise.
void camera_driver_set_enabled(camera_driver_kind_t kind, bool on);
bool camera_driver_enabled(camera_driver_kind_t kind);

// How the processor makes the driver of a switch: a new driver owned by the
// processor, or null. A switch without a maker creates no driver, so a
// driver module installs its maker before the camera thread starts (tests
// install their own). Set before the thread starts, like the switches.
using camera_driver_maker_fn = CameraDriver* (*)(CameraProcessor* processor, void* user);
void camera_driver_set_maker(camera_driver_kind_t kind, camera_driver_maker_fn maker, void* user);

// Photos that could not be saved keep their bytes in memory up to this many
// in all; past it the photo folder counts as unwritable and shots are
// refused, so no photo is taken that could only be lost.
constexpr uint64_t CAMERA_KEPT_BYTES_LIMIT = 1ull << 30;
// The bound a processor takes when it is made (CAMERA_KEPT_BYTES_LIMIT
// unless set). Process-wide, set before the camera thread starts: tests
// lower it so that filling it costs them no gibibytes.
void camera_set_kept_bytes_limit(uint64_t bytes);
uint64_t camera_kept_bytes_limit();

// A camera name set by request, kept by serial number (64 bytes, keyed by
// the interned serial).
struct storedname_t {
  stringid_t serial;  // one reference held
  string_t name;      // owned
};
static_assert(sizeof(storedname_t) == 64, "stored-name entries are 64 bytes");

class CameraProcessor : public MessageProcessor {
 public:
  CameraProcessor();
  // Frees what release leaves: the compiled pattern, the option texts, the
  // download buffer, the lists' storage and every stored name.
  ~CameraProcessor() override;

  // On the camera thread: enters the thread's apartment, creates the drivers
  // whose switches are on and initialises them in order. False when a
  // driver fails (the drivers after it are not initialised).
  bool initialise() override;
  // Pumps one posted callback; deletes the photos; disconnects and deletes
  // every device; releases and deletes every driver; empties the options;
  // leaves the apartment.
  void release() override;
  // Once per cycle: at most one posted callback, a due detection, the
  // download queue, then every device and every driver.
  void update() override;
  // A received request: made into a CameraRequest and dispatched.
  void handleRequest(Message message) override;

  // Driver callbacks.
  // A device found by CameraDriver::detect; a known camera (by
  // isSameCamera) is marked found again and the new device deleted.
  void addCamera(CameraDevice* device);
  void detectCameras();
  void handleConnected(bool success, CameraDevice* device);
  void handleDisconnected(bool success, CameraDevice* device);
  // The camera left the bus; the next cycle's detection removes it.
  void handleCameraRemoved(CameraDevice* device);

  // Photos. addPhoto numbers, names, validates and announces a new photo
  // (and takes ownership); false when the list cannot grow, and then the
  // photo is already deleted: the caller must not use it. handlePhotoReshot
  // announces one shot again; handlePhotoDownloaded reports a download
  // result.
  bool addPhoto(CameraDevice* device, CameraPhoto* photo);
  void handlePhotoReshot(CameraDevice* device, CameraPhoto* photo);
  void handlePhotoDownloaded(CameraPhoto* photo, bool success);
  // Whether a photo name passes the validation pattern (always without one).
  bool passesValidation(strview_t name) const;
  // Makes `pattern` the validation pattern (REG_NOSUB; empty turns
  // validation off). A pattern longer than kValidationMaxLength or one that
  // does not compile is logged and refused: the previous pattern stays in
  // force, so validation never silently turns off.
  bool setValidation(strview_t pattern);
  void freeValidation();
  static constexpr uint64_t kValidationMaxLength = 1024;
  // Whether setValidation would take `pattern`: empty, or within the length
  // cap and compiling as it compiles it.
  static bool validationCompiles(strview_t pattern);

  // A liveview frame from a driver (camera thread): counted, announced,
  // broadcast to "BROADCAST::CameraLiveview" and, while recording, saved in
  // the liveview folder up to the data limit.
  void handleLiveviewFrame(CameraDevice* camera, const void* bytes, uint64_t length);
  // Switches recording of every camera (the processor's switch, which
  // cameras found later follow too) or of one camera. Starting a recording
  // while none runs starts a new count of recorded bytes and creates the
  // liveview folder when it is missing; switching every camera off stops
  // the per-camera recordings too.
  void setLiveviewRecording(bool on);
  void setLiveviewRecording(CameraDevice* camera, bool on);
  // Whether this camera's frames are recorded now.
  bool isLiveviewRecording(const CameraDevice* camera) const;

  // Answers: sendResponse stamps a finished response for the request header
  // and sends it; rejectRequest answers a message that is no request.
  bool sendResponse(Message response, const MessageHeader& request);
  void rejectRequest(const MessageHeader& request);

  // Camera events, built in the queue builder and sent to
  // "BROADCAST::CameraEvent"; nothing is sent when the builder cannot grow.
  void broadcastCameraUpdated(CameraDevice* camera);
  void broadcastLiveviewUpdated(CameraDevice* camera);
  // Raises the camera's changeCount, then sends it as updated.
  void broadcastCameraChanged(CameraDevice* camera);
  void broadcastPhotoTaken(CameraPhoto* photo);
  void broadcastPhotoDownloaded(CameraPhoto* photo);
  void broadcastPhotoUpdated(CameraPhoto* photo);
  // Logs the text (Info, Camera) and sends it with the sequence and batch
  // numbers.
  void broadcastStatus(const char* text);
  void broadcastStatusf(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // "Downloading photo: %s" or, without a photo, "Downloading content"; the
  // text alone and not logged.
  void broadcastDownloading(CameraPhoto* photo);
  // Every property whose value or value list changed since it was last sent
  // (all of them when forced); the names go along when the list changed.
  void broadcastProperties(CameraDevice* camera, bool forced);
  // Every camera and photo, then every camera's properties (forced).
  void broadcastSynchronise();

  // The camera a key names, or null when the key is not valid.
  CameraDevice* cameraForKey(camerakey_t key) const;
  // The photo at an index, or null outside the list.
  CameraPhoto* photoAt(int64_t index) const;
  // The stored name of a serial, or null.
  const storedname_t* findStoredName(stringid_t serial) const;
  // Replaces or inserts the name of a serial (cut to CAMERA_NAME_MAX_BYTES);
  // false when it cannot be kept, also once kStoredNamesMax serials have one.
  bool storeName(stringid_t serial, strview_t name);
  static constexpr uint64_t kStoredNamesMax = 4096;

  // Removes from the photo folder the temporary files of saves that never
  // finished (older than the processor, so of an earlier run). Once per
  // run, for the first photo folder a SetOptions names: the program sends
  // one at its start. A folder named later (by another node, say) is not
  // walked: its temporary files may be another program's saves under way.
  void sweepPhotoFolder();

  // Whether new shots are refused: photos that could not be saved keep
  // their bytes in memory, and those reached keptBytesLimit (or could not be
  // kept any more) since the last save that succeeded.
  bool photoFolderBlocked() const { return keptBytesRefused || keptBytesTotal >= keptBytesLimit; }

  int32_t nextCameraNumber = 0;
  int32_t sequenceNum = 1;  // of the next photo
  // Shown to users and sent with status events; raised to a camera's batch
  // number whenever that is higher after a photo.
  int32_t batchNum = 1;
  int32_t liveviewDataLimit = 10;  // units of 2^30 bytes
  int32_t cameraLimit = -1;        // connected cameras at most; -1 no limit
  uint64_t liveviewBytesRecorded = 0;  // frame bytes written since recording was switched on
  int64_t photoFolderTime = 0;  // folder write time at the last emptiness test
  // The photo folder has been tested for emptiness since it was set: a
  // folder that is still missing then resets the numbers only once.
  bool photoFolderTested = false;
  bool generateFilename = false;
  bool autoConnect = false;
  bool autoSynchroniseTime = false;
  bool resetSequenceNumWhenEmpty = false;
  bool resetBatchNumWhenEmpty = false;
  bool detectRequested = false;
  bool liveviewRecording = false;
  // When the processor was made (the program's start), in nanoseconds since
  // 1970 on the system's real clock, which file times use.
  int64_t startedNs = 0;
  bool photoFolderSwept = false;  // sweepPhotoFolder has run
  string_t photoFolder;     // normalised
  string_t liveviewFolder;  // normalised
  string_t filenameExpression;
  string_t filenameValidation;  // empty: no validation
  string_t applicationName;
  string_t uniqueTag;
  string_t barcode;
  string_t defaultStorage;
  string_t defaultFocusMode;
  // The compiled pattern (PCRE through its POSIX interface, kept opaque here);
  // present exactly while filenameValidation is not empty.
  void* validationRegex = nullptr;
  vector_t<CameraPhoto*> photos;    // owned; position = the photo's index
  vector_t<CameraDevice*> cameras;  // owned; position = the camera's index
  uint64_t nextCameraUpdate = 0;    // where a round of updates cut short goes on
  vector_t<CameraDriver*> drivers;  // owned; in creation order
  vector_t<CameraPhoto*> downloadQueue;  // waiting for a download without reply
  buffer_t downloadBuffer;  // drivers fill it with the photo being downloaded
  // Bytes that photos keep after failed saves (CameraPhoto::keepBytes), the
  // bound on them, and whether bytes were refused since the last good save.
  uint64_t keptBytesTotal = 0;
  uint64_t keptBytesLimit = camera_kept_bytes_limit();
  bool keptBytesRefused = false;
  // Bytes of saves under way that are kept should they fail: a camera that
  // hands a file over once is asked for it only when it fits beside those
  // kept and these (hasRoomToKeep), so every failed save can keep its bytes
  // and nothing fetched is ever dropped.
  uint64_t keptBytesUnderWay = 0;
  bool hasRoomToKeep(uint64_t length) const {
    uint64_t held = keptBytesTotal + keptBytesUnderWay;
    return held <= keptBytesLimit && length <= keptBytesLimit - held;
  }
  hashtable_t storedNames;  // storedname_t entries, 100 buckets
  // A Download of a photo that was already downloaded: its report (which
  // runs before the handler's caller returns) answers without a second
  // announcement. Null otherwise.
  const CameraRequest* repeatedDownload = nullptr;

 private:
  // Every trace of a device goes before the device: its requests complete
  // their part with failure, its photos forget it. Then it is deleted.
  void deleteCamera(CameraDevice* device);
  // Deletes every device whose isValid is clear, closing the gaps.
  void removeInvalidCameras();
  void broadcast(Message event);
  void freeOptions();

  bool m_comEntered = false;  // the apartment was entered and must be left
};

// The shared location ids, looked up at the first processor's construction.
LocationId camera_event_location();
LocationId camera_liveview_location();

}  // namespace vekt
