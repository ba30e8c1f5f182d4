/*
 * Takes in liveview frames and, when asked, records them as numbered JPEG files.
 * handleLiveviewFrame counts and announces a frame, sends its bytes to the liveview listeners, and
 * then writes it to the liveview folder if either the processor-wide switch or the camera's own
 * switch is on. Both switches and all cameras share one byte count, which is checked against the
 * limit before a write and raised after a successful one.
 */
#include "vekt/camera/liveviewframes.h"

#include <cstdint>

#include "vekt/camera/cameraevent.h"
#include "vekt/camera/cameraprocessor.h"
#include "vekt/camera/cameratext.h"
#include "vekt/camera/photopipeline.h"
#include "vekt/core/file.h"
#include "vekt/core/log.h"

namespace vekt {

void liveview_frame_name(string_t* out, int32_t cameraNumber, const date_t& date) {
  // The division cuts rather than rounds: 7999 microseconds give "007".
  string_format(out, "Camera%d_%04d%02d%02d_%02d%02d%02d_%03d.jpg", (int)cameraNumber, (int)date.year, (int)date.month,
                (int)date.day, (int)date.hour, (int)date.minute, (int)date.second, (int)(date.microsecond / 1000));
}

// The cast comes before the shift so that it is done in 64 bits: a limit of 4 gives 4294967296,
// which 32 bits cannot hold.
uint64_t liveview_limit_bytes(int32_t limit) { return limit > 0 ? (uint64_t)limit << 30 : 0; }

namespace {

// The setters must ask this before they change a flag, or the new recording would itself count as
// one already running and the byte count would not be reset.
bool any_recording(const CameraProcessor* p) {
  if (p->liveviewRecording) return true;
  for (uint64_t i = 0; i < p->cameras.count; ++i)
    if (p->cameras.data[i]->liveviewRecording) return true;
  return false;
}

}  // namespace

bool CameraProcessor::isLiveviewRecording(const CameraDevice* camera) const {
  return liveviewRecording || (camera && camera->liveviewRecording);
}

void CameraProcessor::setLiveviewRecording(bool on) {
  // Each recording has the whole limit; a count left from the last one
  // would block it from the first frame.
  if (on && !any_recording(this)) liveviewBytesRecorded = 0;
  liveviewRecording = on;
  // Switching off for all also ends recordings started for single cameras.
  if (!on)
    for (uint64_t i = 0; i < cameras.count; ++i) cameras.data[i]->liveviewRecording = false;
  if (liveviewRecording && !dir_exists(liveviewFolder)) dir_create(liveviewFolder);
}

void CameraProcessor::setLiveviewRecording(CameraDevice* camera, bool on) {
  if (!camera) return;
  if (on && !any_recording(this)) liveviewBytesRecorded = 0;
  // Switching one camera off does not stop its recording while the processor-wide switch is on, as
  // isLiveviewRecording accepts either.
  camera->liveviewRecording = on;
  if (on && !dir_exists(liveviewFolder)) dir_create(liveviewFolder);
}

void CameraProcessor::handleLiveviewFrame(CameraDevice* camera, const void* bytes, uint64_t length) {
  if (!camera) return;
  ++camera->numLiveviewFrames;
  broadcastLiveviewUpdated(camera);
  // The message takes a 32-bit length, so a longer frame is not sent, though it may still be
  // recorded.
  if (bytes && length <= UINT32_MAX) {
    Message frame = cameraevent_build_liveview_frame(builder(), camera, bytes, (uint32_t)length);
    if (!frame.isNull()) MessageProcessor::sendEvent(frame, camera_liveview_location());
  }
  if (!isLiveviewRecording(camera) || !bytes) return;

  // Only bytes that reach the disk count against the limit.
  if (length > liveview_limit_bytes(liveviewDataLimit) ||
      liveviewBytesRecorded > liveview_limit_bytes(liveviewDataLimit) - length) {
    // The length is compared with the limit first, so the subtraction in the second test cannot
    // wrap. With a limit of 1 (1073741824 bytes) and 1073741000 recorded, a frame of 824 bytes
    // still fits and one of 825 ends here. The switches stay on, so a smaller frame may still be
    // written later.
    broadcastStatus("Liveview recording data limit reached");
    return;
  }
  date_t now;
  date_now(&now);
  string_t name;
  string_init(&name);
  filename_t path;
  filename_init(&path);
  liveview_frame_name(&name, camera->number, now);
  // Frames are many and replaceable: whole when named, but not synced one by one.
  if (photo_write_new_file(liveviewFolder, strview_empty, &name, &path,
                           strview_t{static_cast<const char*>(bytes), length}, false)) {
    liveviewBytesRecorded += length;
    log_print(LOG_LEVEL_INFO, LOG_CAT_CAMERA, "Liveview frame saved to: %s", camera_escaped_t(path.full).text());
  } else {
    string_t target;
    string_init(&target);
    string_format(&target, "%s/%s", liveviewFolder.text, name.text);
    log_print(LOG_LEVEL_WARNING, LOG_CAT_CAMERA, "Failed to record Liveview frame to: %s",
              camera_escaped_t(target).text());
    string_free(&target);
  }
  filename_free(&path);
  string_free(&name);
}

}  // namespace vekt
