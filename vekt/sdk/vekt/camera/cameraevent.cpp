/*
 * Turns camera events into messages and back. Each builder starts with the event type, adds its
 * fields in an && chain that stops at the first failure, and returns an empty Message if any step
 * failed. cameraevent_read picks out the small fields into a CameraEvent; CameraDataSurface reads
 * the camera, photo and property records from the same message itself. Field keys and the add/get
 * pairs must therefore match on both sides.
 */
#include "vekt/camera/cameraevent.h"

#include <cstring>

#include "vekt/camera/cameramessage.h"
#include "vekt/camera/camerarequest.h"

namespace vekt {

namespace {

// Tests the builder for null first; since callers chain with &&, none of the later steps then
// touches it.
bool begin_event(MessageBuilder* builder, CameraEventType kind) {
  return builder && builder->begin() && builder->addInt(CAMERA_FIELD_EventType, kind);
}

Message finish(MessageBuilder* builder, bool ok) { return ok ? builder->finish() : Message{}; }

// One data field holding `count` whole records, filled straight from the
// records so a long list costs no extra copy.
template <typename Record, typename Source>
bool add_records(MessageBuilder* builder, int32_t key, Source const* sources, uint64_t count) {
  // The field's count has 32 bits. Without this check 4294967296 records would be cast to 0, and
  // the loop would write far past the payload.
  if (count > UINT32_MAX) return false;
  void* payload = nullptr;
  if (!builder->addArray(key, MessageFieldType::Data, (uint16_t)sizeof(Record), (uint32_t)count, &payload))
    return false;
  uint8_t* out = static_cast<uint8_t*>(payload);
  for (uint64_t i = 0; i < count; ++i, out += sizeof(Record)) {
    // The cast from CameraDevice or CameraPhoto to its base record picks just the part that
    // travels; the driver pointers, settings and buffers of the derived object stay behind.
    const Record* record = static_cast<const Record*>(sources[i]);
    std::memcpy(out, record, sizeof(Record));
  }
  return true;
}

// The camera's index travels twice: the key fills the event given to listeners, while the record's
// own index decides where the surface stores it.
bool add_camera(MessageBuilder* builder, const camera_t* camera) {
  return message_add_camera_key(builder, CAMERA_FIELD_CameraKey, camera_key(camera)) &&
         message_add_camera(builder, CAMERA_FIELD_Cameras, *camera);
}

}  // namespace

// Only the event type is required. The other results are ignored because an event carries just the
// fields its kind needs. The kind is not checked against the known ones.
bool cameraevent_read(Message message, CameraEvent* event) {
  *event = CameraEvent{};
  int32_t kind;
  if (!message_get_int(message, CAMERA_FIELD_EventType, &kind)) return false;
  event->kind = kind;
  message_get_string(message, CAMERA_FIELD_StatusText, &event->statusText);
  message_get_camera_key(message, CAMERA_FIELD_CameraKey, &event->cameraKey);
  message_get_index(message, CAMERA_FIELD_PhotoIndex, &event->photoIndex);
  message_get_int(message, CAMERA_FIELD_SequenceNum, &event->sequenceNum);
  message_get_int(message, CAMERA_FIELD_BatchNum, &event->batchNum);
  return true;
}

Message cameraevent_build_synchronised(MessageBuilder* builder, CameraDevice* const* cameras, uint64_t cameraCount,
                                       CameraPhoto* const* photos, uint64_t photoCount) {
  bool ok = begin_event(builder, CAMERA_EVENT_Synchronised) &&
            add_records<camera_t>(builder, CAMERA_FIELD_Cameras, cameras, cameraCount) &&
            add_records<photo_t>(builder, CAMERA_FIELD_Photos, photos, photoCount);
  return finish(builder, ok);
}

Message cameraevent_build_cameras_replaced(MessageBuilder* builder, const camera_t* cameras, uint64_t count) {
  bool ok = begin_event(builder, CAMERA_EVENT_CamerasReplaced);
  if (ok && count > UINT32_MAX) ok = false;
  void* payload = nullptr;
  if (ok)
    ok = builder->addArray(CAMERA_FIELD_Cameras, MessageFieldType::Data, (uint16_t)sizeof(camera_t),
                           (uint32_t)count, &payload);
  // The source here is one block of records, not an array of pointers, so a single copy does. With
  // no cameras it is skipped, as `cameras` may then be null.
  if (ok && count) std::memcpy(payload, cameras, count * sizeof(camera_t));
  return finish(builder, ok);
}

Message cameraevent_build_camera(MessageBuilder* builder, CameraEventType kind, const camera_t* camera) {
  return finish(builder, begin_event(builder, kind) && add_camera(builder, camera));
}

// The surface treats this as a camera update. cameraevent_read does not read the image field, so
// the frame is to be had from the message alone.
Message cameraevent_build_liveview_frame(MessageBuilder* builder, const camera_t* camera, const void* frame,
                                         uint32_t length) {
  bool ok = begin_event(builder, CAMERA_EVENT_LiveviewFrame) && add_camera(builder, camera) &&
            builder->addData(CAMERA_FIELD_LiveviewImage, frame, length);
  return finish(builder, ok);
}

// Carries the index but no photo record: the surface only moves currentPhoto, and the record
// itself comes with a PhotoUpdated event.
Message cameraevent_build_photo_taken(MessageBuilder* builder, int32_t photoIndex, int32_t sequenceNum,
                                      int32_t batchNum) {
  bool ok = begin_event(builder, CAMERA_EVENT_PhotoTaken) &&
            builder->addPhotoIndex(CAMERA_FIELD_PhotoIndex, photoIndex) &&
            builder->addInt(CAMERA_FIELD_SequenceNum, sequenceNum) && builder->addInt(CAMERA_FIELD_BatchNum, batchNum);
  return finish(builder, ok);
}

Message cameraevent_build_photo_downloaded(MessageBuilder* builder, int32_t photoIndex) {
  bool ok = begin_event(builder, CAMERA_EVENT_PhotoDownloaded) &&
            builder->addPhotoIndex(CAMERA_FIELD_PhotoIndex, photoIndex);
  return finish(builder, ok);
}

// The index is sent both as a field, for the event's photoIndex, and inside the record, where
// applyPhoto takes it from.
Message cameraevent_build_photo_updated(MessageBuilder* builder, const photo_t* photo) {
  bool ok = begin_event(builder, CAMERA_EVENT_PhotoUpdated) &&
            builder->addPhotoIndex(CAMERA_FIELD_PhotoIndex, photo->index) &&
            message_add_photo(builder, CAMERA_FIELD_Photos, *photo);
  return finish(builder, ok);
}

Message cameraevent_build_property(MessageBuilder* builder, camerakey_t cameraKey, int32_t type,
                                   const camerasetting_t& setting, const vector_t<stringid_t>* valueNames) {
  // The property type is written with addPhotoIndex although it is no photo index, because
  // applyProperty reads it with message_get_index. Change both together.
  bool ok = begin_event(builder, CAMERA_EVENT_PropertyUpdated) &&
            message_add_camera_key(builder, CAMERA_FIELD_CameraKey, cameraKey) &&
            builder->addPhotoIndex(CAMERA_FIELD_PropertyType, type) &&
            message_add_setting(builder, CAMERA_FIELD_PropertySetting, setting);
  // A null list adds no names field, and the surface then keeps the names it has; use it when only
  // the setting changed.
  if (ok && valueNames) {
    uint64_t count = valueNames->count;
    void* payload = nullptr;
    static_assert(sizeof(stringid_t) == 16, "value names travel as 16-byte ids");
    ok = count <= UINT32_MAX && builder->addArray(CAMERA_FIELD_PropertyValueNames, MessageFieldType::Data,
                                                  (uint16_t)sizeof(stringid_t), (uint32_t)count, &payload);
    if (ok && count) std::memcpy(payload, valueNames->data, count * sizeof(stringid_t));
  }
  return finish(builder, ok);
}

Message cameraevent_build_status(MessageBuilder* builder, const char* text, int32_t sequenceNum, int32_t batchNum) {
  bool ok = begin_event(builder, CAMERA_EVENT_Status) && builder->addString(CAMERA_FIELD_StatusText, text ? text : "") &&
            builder->addInt(CAMERA_FIELD_SequenceNum, sequenceNum) && builder->addInt(CAMERA_FIELD_BatchNum, batchNum);
  return finish(builder, ok);
}

// Leaves out the sequence and batch numbers, for a status that belongs to no particular shot.
Message cameraevent_build_status_text(MessageBuilder* builder, const char* text) {
  bool ok = begin_event(builder, CAMERA_EVENT_Status) && builder->addString(CAMERA_FIELD_StatusText, text ? text : "");
  return finish(builder, ok);
}

}  // namespace vekt
