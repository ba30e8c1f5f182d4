#pragma once
// Camera requests: what other threads ask of the cameras. A request is a
// camera-layer message of kind Request whose int field 0 holds its type; the
// camera processor turns it into a CameraRequest, routes it to the handler of
// its type and, once every camera involved has completed its part, answers
// the sender with one Response carrying the type and the success flag.

#include <cstdint>

#include "vekt/camera/cameramodel.h"
#include "vekt/core/stringid.h"
#include "vekt/core/time.h"
#include "vekt/core/vector.h"
#include "vekt/msg/message.h"

namespace vekt {

class CameraDataSurface;
class MessageProcessor;

// Field 0 of every request and response.
enum CameraRequestType : int32_t {
  CAMERA_REQUEST_Synchronise = 0,
  CAMERA_REQUEST_DetectCameras = 1,
  CAMERA_REQUEST_Connect = 2,
  CAMERA_REQUEST_Disconnect = 3,
  CAMERA_REQUEST_TakePhoto = 4,
  CAMERA_REQUEST_Reshoot = 5,
  CAMERA_REQUEST_Autofocus = 6,
  CAMERA_REQUEST_Download = 7,
  CAMERA_REQUEST_DownloadAll = 8,
  CAMERA_REQUEST_Rename = 9,
  CAMERA_REQUEST_Delete = 10,
  CAMERA_REQUEST_EnableLiveview = 11,
  CAMERA_REQUEST_LiveviewZoom = 12,
  CAMERA_REQUEST_LiveviewRecord = 13,
  CAMERA_REQUEST_LiveviewFocus = 14,
  CAMERA_REQUEST_LiveviewPosition = 15,
  CAMERA_REQUEST_LiveviewFPS = 16,
  CAMERA_REQUEST_EnableDof = 17,
  CAMERA_REQUEST_EnableVideo = 18,
  CAMERA_REQUEST_SetProperty = 19,
  CAMERA_REQUEST_SetName = 20,
  CAMERA_REQUEST_SetOptions = 21,
  CAMERA_REQUEST_SetSequenceNum = 22,
  CAMERA_REQUEST_SetBatchNum = 23,
  CAMERA_REQUEST_QueryTime = 24,
  CAMERA_REQUEST_SetTime = 25,
  CAMERA_REQUEST_Rollback = 26,
  CAMERA_REQUEST_Format = 27,
  CAMERA_REQUEST_SetShutterButton = 28,
  // No request: names every value outside 0 to 28, and types the answer to
  // a message that is no request.
  CAMERA_REQUEST_invalid = 29,
};

// The name for log lines; "invalid" for any value outside 0 to 28.
const char* camera_request_type_name(int32_t type);

// Keys of the fields that requests, responses and events carry (one key
// space). A field whose type is not the listed one counts as absent.
enum CameraMessageField : int32_t {
  CAMERA_FIELD_RequestType = 0,                // int
  CAMERA_FIELD_EventType = 1,                  // int
  CAMERA_FIELD_Success = 2,                    // bool
  CAMERA_FIELD_StatusText = 3,                 // string
  CAMERA_FIELD_Cameras = 4,                    // data of camera_t
  CAMERA_FIELD_CameraKey = 5,                  // data, one camerakey_t
  CAMERA_FIELD_Photos = 6,                     // data of photo_t
  CAMERA_FIELD_PhotoIndex = 7,                 // data, one int32
  CAMERA_FIELD_PropertyType = 8,               // data, one int32
  CAMERA_FIELD_PropertySetting = 9,            // data, one camerasetting_t
  CAMERA_FIELD_PropertyValueNames = 10,        // data of 16-byte string ids
  CAMERA_FIELD_PropertyValue = 12,             // string
  CAMERA_FIELD_EnableLiveview = 13,            // bool
  CAMERA_FIELD_EnableLiveviewZoom = 14,        // bool
  CAMERA_FIELD_EnableLiveviewRecord = 15,      // bool
  CAMERA_FIELD_LiveviewFocusStep = 16,         // int
  CAMERA_FIELD_LiveviewPosition = 17,          // data, two int32 (x, y)
  CAMERA_FIELD_LiveviewImage = 18,             // data, bytes
  CAMERA_FIELD_LiveviewFPS = 19,               // int
  CAMERA_FIELD_VideoFPS = 20,                  // int
  CAMERA_FIELD_EnableDof = 21,                 // bool
  CAMERA_FIELD_EnableVideo = 22,               // bool
  CAMERA_FIELD_SequenceNum = 23,               // int
  CAMERA_FIELD_BatchNum = 24,                  // int
  CAMERA_FIELD_PhotoFolder = 25,               // string
  CAMERA_FIELD_LiveviewFolder = 26,            // string
  CAMERA_FIELD_LiveviewDataLimit = 27,         // int
  CAMERA_FIELD_BulbSeconds = 28,               // float
  CAMERA_FIELD_FilenameExpression = 29,        // string
  CAMERA_FIELD_FilenameValidation = 30,        // string
  CAMERA_FIELD_ApplicationName = 31,           // string
  CAMERA_FIELD_UniqueTag = 32,                 // string
  CAMERA_FIELD_Barcode = 33,                   // string
  CAMERA_FIELD_GenerateFilename = 34,          // bool
  CAMERA_FIELD_AutoConnect = 35,               // bool
  CAMERA_FIELD_AutoSynchroniseTime = 36,       // bool
  CAMERA_FIELD_ResetSequenceNumWhenEmpty = 37, // bool
  CAMERA_FIELD_ResetBatchNumWhenEmpty = 38,    // bool
  CAMERA_FIELD_DefaultStorage = 39,            // string
  CAMERA_FIELD_DefaultFocusMode = 40,          // string
  CAMERA_FIELD_AllCameras = 41,                // bool
  CAMERA_FIELD_CameraName = 42,                // string
  CAMERA_FIELD_PhotoName = 43,                 // string
  CAMERA_FIELD_Requester = 44,                 // string
  CAMERA_FIELD_CameraSerial = 45,              // string
  // Milliseconds as one int64 data element: a 32-bit count would wrap
  // beyond about 24 days of clock difference.
  CAMERA_FIELD_ClockOffset = 46,
  CAMERA_FIELD_CameraLimit = 47,               // int
  CAMERA_FIELD_ShutterButton = 48,             // int: 0 released, 1 half, 2 fully pressed
};

// One request being served on the camera thread, from its arrival until its
// last completion. Senders on other threads never see it, only the response.
class CameraRequest {
 public:
  int32_t pendingCount = 1;  // completions still awaited; 1 is the router's own
  CameraRequestType type = CAMERA_REQUEST_invalid;
  bool success = true;       // false once any part failed
  bool allCameras = false;   // field 41
  bool switchOn = false;     // EnableLiveview: whether it switches on (field 13), for its report
  MessageHeader header{};    // the request's header: whom to answer, with which number
  stringid_t requesterName;  // field 44 (TakePhoto, Reshoot); one reference held
  CameraProcessor* processor = nullptr;
  CameraDevice* camera = nullptr;  // field 5, or the photo's camera
  CameraPhoto* photo = nullptr;    // field 7
  // Devices served and not yet completed, one entry per call: a device's
  // second completion of one call finds no entry and is ignored.
  vector_t<CameraDevice*> awaiting;
  bool routed = false;  // the router's own completion has come
  // Why the request failed, for its report to tell; a text that outlives
  // the request (static, or the system's error text). None when not known.
  const char* failure = nullptr;

  // None (after the rejection is sent) for a message without fields or
  // without an int field 0.
  static CameraRequest* create(CameraProcessor* processor, Message message);
  static void dispatch(CameraRequest* request, Message message);
  // Hands one camera its part: the pending count rises, the camera is marked
  // busy (and broadcast when it was not). The caller then calls the slot.
  static void serve(CameraRequest* request, CameraDevice* camera);
  // The router calls it once with no camera, devices once per served call.
  // The last completion runs the type's report, answers the sender and
  // frees the request. A completion nobody awaits is logged and ignored.
  static void complete(CameraRequest* request, bool success, CameraDevice* camera);

  // For a device about to be deleted: every live request of `processor`
  // that awaits it completes that part with failure, and none keeps a
  // pointer to it.
  static void forgetDevice(CameraProcessor* processor, CameraDevice* camera);
  // Frees, without an answer, what is left of the processor's requests.
  static void releaseAll(CameraProcessor* processor);
  // Requests of the processor that are still being served.
  static uint32_t liveCount(const CameraProcessor* processor);
};

// A TakePhoto or a Reshoot: the requests whose failure a driver counts in
// the camera's numPhotosFailed.
inline bool camera_request_is_shot(const CameraRequest* request) {
  return request && (request->type == CAMERA_REQUEST_TakePhoto || request->type == CAMERA_REQUEST_Reshoot);
}

// What SetOptionsRequest carries.
struct cameraoptions_t {
  const char* photoFolder = "";
  const char* liveviewFolder = "";
  int32_t liveviewDataLimit = 10;  // units of 2^30 bytes
  const char* filenameExpression = "ORB_[S]";
  const char* filenameValidation = "";  // empty: no validation
  const char* applicationName = "Group1";
  const char* uniqueTag = "Custom1";
  const char* barcode = "";
  bool generateFilename = false;
  bool autoConnect = false;
  bool autoSynchroniseTime = false;
  bool resetSequenceNumWhenEmpty = false;
  bool resetBatchNumWhenEmpty = false;
  const char* defaultStorage = "Disk";
  const char* defaultFocusMode = "";
  int32_t cameraLimit = -1;  // -1: no limit
};

// The members every request message class shares. The sending side fills
// them, then `serialise` writes the message into `builder` (a null message
// when the builder cannot grow) and `send` also sends it to the surface's
// processor as a request of `sender`.
struct CameraRequestMessage {
  MessageBuilder* builder = nullptr;  // the sender's queue builder
  int32_t photoIndex = -1;
  camerakey_t cameraKey;
  stringid_t requesterName;  // borrowed: no reference is taken
  bool allCameras = false;
  MessageProcessor* sender = nullptr;
  CameraDataSurface* surface = nullptr;  // its processor location is the destination

  CameraRequestMessage() = default;
  // For any sender: builds in the sender's builder.
  explicit CameraRequestMessage(MessageProcessor* sender);
  // Built for a data surface, which is sender and surface: its name as the
  // requester, its current photo, its current camera (all cameras when the
  // surface says so).
  explicit CameraRequestMessage(CameraDataSurface* surface);

  // Stamps a serialised request and sends it from `sender` to the
  // surface's processor; false (logged) without a sender, surface or
  // message, or when nobody took it.
  bool sendMessage(Message message);

 protected:
  bool begin(CameraRequestType type);
  // Field 41 = true for all cameras, otherwise field 5 = cameraKey.
  bool addTarget();
  bool addRequester();
  Message finish();
};

struct SynchroniseRequest : CameraRequestMessage {
  using CameraRequestMessage::CameraRequestMessage;
  Message serialise();
};

struct DetectCamerasRequest : CameraRequestMessage {
  using CameraRequestMessage::CameraRequestMessage;
  Message serialise();
};

struct ConnectRequest : CameraRequestMessage {
  using CameraRequestMessage::CameraRequestMessage;
  Message serialise();
  bool send();
};

struct DisconnectRequest : CameraRequestMessage {
  using CameraRequestMessage::CameraRequestMessage;
  Message serialise();
  bool send();
};

struct TakePhotoRequest : CameraRequestMessage {
  using CameraRequestMessage::CameraRequestMessage;
  // 0 seconds is a normal shot.
  Message serialise(float bulbSeconds);
  bool send(float bulbSeconds);
};

// A TakePhoto for every camera, with no bulb time.
struct MultiShotRequest : CameraRequestMessage {
  using CameraRequestMessage::CameraRequestMessage;
  Message serialise();
};

struct ReshootRequest : CameraRequestMessage {
  using CameraRequestMessage::CameraRequestMessage;
  Message serialise(float bulbSeconds);
  bool send(float bulbSeconds);
};

struct AutofocusRequest : CameraRequestMessage {
  using CameraRequestMessage::CameraRequestMessage;
  Message serialise();
  bool send();
};

struct DownloadRequest : CameraRequestMessage {
  using CameraRequestMessage::CameraRequestMessage;
  Message serialise();
  bool send();
};

struct DownloadAllRequest : CameraRequestMessage {
  using CameraRequestMessage::CameraRequestMessage;
  Message serialise();
  bool send();
};

struct RenameRequest : CameraRequestMessage {
  using CameraRequestMessage::CameraRequestMessage;
  Message serialise(const char* newName);
};

struct DeleteRequest : CameraRequestMessage {
  using CameraRequestMessage::CameraRequestMessage;
  Message serialise();
  bool send();
};

struct EnableLiveviewRequest : CameraRequestMessage {
  using CameraRequestMessage::CameraRequestMessage;
  Message serialise(bool on);
  bool send(bool on);
};

struct LiveviewZoomRequest : CameraRequestMessage {
  using CameraRequestMessage::CameraRequestMessage;
  Message serialise(bool on);
  bool send(bool on);
};

struct LiveviewRecordRequest : CameraRequestMessage {
  using CameraRequestMessage::CameraRequestMessage;
  Message serialise(bool on);
  bool send(bool on);
};

struct LiveviewFocusRequest : CameraRequestMessage {
  using CameraRequestMessage::CameraRequestMessage;
  Message serialise(int32_t step);
  bool send(int32_t step);
};

struct LiveviewPositionRequest : CameraRequestMessage {
  using CameraRequestMessage::CameraRequestMessage;
  Message serialise(int32_t x, int32_t y);
  bool send(int32_t x, int32_t y);
};

struct LiveviewFPSRequest : CameraRequestMessage {
  using CameraRequestMessage::CameraRequestMessage;
  Message serialise(int32_t liveviewFps, int32_t videoFps);
  bool send(int32_t liveviewFps, int32_t videoFps);
};

struct EnableDofRequest : CameraRequestMessage {
  using CameraRequestMessage::CameraRequestMessage;
  Message serialise(bool on);
  bool send(bool on);
};

struct EnableVideoRequest : CameraRequestMessage {
  using CameraRequestMessage::CameraRequestMessage;
  Message serialise(bool on);
  bool send(bool on);
};

struct SetPropertyRequest : CameraRequestMessage {
  using CameraRequestMessage::CameraRequestMessage;
  Message serialise(int32_t type, const char* valueName);
  bool send(int32_t type, const char* valueName);
};

// The camera key goes along only when its number is 0 or more; without it
// the name is stored by serial alone.
struct SetNameRequest : CameraRequestMessage {
  using CameraRequestMessage::CameraRequestMessage;
  Message serialise(const char* name, const char* serial);
};

struct SetOptionsRequest : CameraRequestMessage {
  using CameraRequestMessage::CameraRequestMessage;
  Message serialise(const cameraoptions_t& options);
  bool send(const cameraoptions_t& options);
};

struct SetSequenceNumRequest : CameraRequestMessage {
  using CameraRequestMessage::CameraRequestMessage;
  Message serialise(int32_t sequenceNum);
};

struct SetBatchNumRequest : CameraRequestMessage {
  using CameraRequestMessage::CameraRequestMessage;
  Message serialise(int32_t batchNum);
};

struct QueryTimeRequest : CameraRequestMessage {
  using CameraRequestMessage::CameraRequestMessage;
  Message serialise();
};

struct SetTimeRequest : CameraRequestMessage {
  using CameraRequestMessage::CameraRequestMessage;
  // The amount in milliseconds, from ticks, seconds, milliseconds or
  // microseconds; any other unit gives 0.
  Message serialise(int64_t amount, timeunit_t unit);
};

// Built by the application logic after the user confirms a rollback: back
// to `photoIndex`.
struct RollbackRequest : CameraRequestMessage {
  using CameraRequestMessage::CameraRequestMessage;
  Message serialise();
};

struct FormatRequest : CameraRequestMessage {
  using CameraRequestMessage::CameraRequestMessage;
  Message serialise();
};

struct SetShutterButtonRequest : CameraRequestMessage {
  using CameraRequestMessage::CameraRequestMessage;
  Message serialise(int32_t state);
  bool send(int32_t state);
};

// Milliseconds of an amount in a time unit, signed and without wrapping
// (saturating at the int64 range).
int64_t camera_time_to_ms(int64_t amount, timeunit_t unit);

}  // namespace vekt
