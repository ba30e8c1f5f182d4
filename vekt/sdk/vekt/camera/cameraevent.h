#pragma once
// Camera events: Event messages that the camera thread broadcasts to
// "BROADCAST::CameraEvent" (liveview frames to "BROADCAST::CameraLiveview").
// Int field 1 holds the kind, the other fields follow per kind. The builders
// write a finished message into a queue's builder for the sender to stamp
// and send; each returns a null message when the builder cannot grow.
// Records travel as plain copies: their ids stay readable in every thread
// because the dictionary never frees a text, and a receiver that keeps a
// record copies it with camera_copy / photo_copy to hold its own references.

#include <cstdint>

#include "vekt/camera/cameramodel.h"
#include "vekt/msg/message.h"

namespace vekt {

constexpr const char* CAMERA_EVENT_BROADCAST = "BROADCAST::CameraEvent";
constexpr const char* CAMERA_LIVEVIEW_BROADCAST = "BROADCAST::CameraLiveview";

enum CameraEventType : int32_t {
  CAMERA_EVENT_Synchronised = 0,     // 4 every camera, 6 every photo, in list order
  CAMERA_EVENT_PhotoTaken = 1,       // 7 photo index, 23 sequence, 24 batch
  CAMERA_EVENT_PhotoDownloaded = 2,  // 7 photo index
  CAMERA_EVENT_LiveviewFrame = 3,    // 5 key, 4 camera, 18 frame bytes
  CAMERA_EVENT_CamerasReplaced = 4,  // 4 every camera
  CAMERA_EVENT_CameraUpdated = 5,    // 5 key, 4 camera
  CAMERA_EVENT_LiveviewUpdated = 6,  // 5 key, 4 camera
  CAMERA_EVENT_PhotoUpdated = 7,     // 7 photo index, 6 photo
  CAMERA_EVENT_PropertyUpdated = 8,  // 5 key, 8 type, 9 setting, 10 value names when sent
  CAMERA_EVENT_Status = 9,           // 3 text, 23 sequence, 24 batch (or the text alone)
};

// What listeners are handed after an event has been applied.
struct CameraEvent {
  int32_t kind = -1;          // field 1
  camerakey_t cameraKey;      // field 5; number -1, index 0 when absent
  int32_t photoIndex = -1;    // field 7; -1 when absent
  int32_t sequenceNum = -1;   // field 23; -1 when absent
  int32_t batchNum = -1;      // field 24; -1 when absent
  const char* statusText = nullptr;  // field 3 inside the message; valid only during the call
};

// Fills `event` from fields 1, 3, 5, 7, 23 and 24; false, with the record
// reset, when the message has no int field 1.
bool cameraevent_read(Message message, CameraEvent* event);

Message cameraevent_build_synchronised(MessageBuilder* builder, CameraDevice* const* cameras, uint64_t cameraCount,
                                       CameraPhoto* const* photos, uint64_t photoCount);
// The whole camera list in place of the receiver's own.
Message cameraevent_build_cameras_replaced(MessageBuilder* builder, const camera_t* cameras, uint64_t count);
// CameraUpdated or LiveviewUpdated: the camera's key and record.
Message cameraevent_build_camera(MessageBuilder* builder, CameraEventType kind, const camera_t* camera);
Message cameraevent_build_liveview_frame(MessageBuilder* builder, const camera_t* camera, const void* frame,
                                         uint32_t length);
Message cameraevent_build_photo_taken(MessageBuilder* builder, int32_t photoIndex, int32_t sequenceNum,
                                      int32_t batchNum);
Message cameraevent_build_photo_downloaded(MessageBuilder* builder, int32_t photoIndex);
Message cameraevent_build_photo_updated(MessageBuilder* builder, const photo_t* photo);
// Field 10 carries every name of `valueNames` (possibly none) when it is not
// null, and is left out when it is.
Message cameraevent_build_property(MessageBuilder* builder, camerakey_t cameraKey, int32_t type,
                                   const camerasetting_t& setting, const vector_t<stringid_t>* valueNames);
Message cameraevent_build_status(MessageBuilder* builder, const char* text, int32_t sequenceNum, int32_t batchNum);
// The text alone (the downloading status).
Message cameraevent_build_status_text(MessageBuilder* builder, const char* text);

}  // namespace vekt
