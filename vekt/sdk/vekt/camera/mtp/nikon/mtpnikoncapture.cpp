// Nikon capture, bulb, autofocus, liveview, exposure preview and movie
// recording. Their results often arrive later, through the ready check.

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "vekt/camera/mtp/mtpgeneric.h"
#include "vekt/camera/mtp/mtpmanager.h"
#include "vekt/camera/mtp/nikon/mtpnikon.h"
#include "vekt/core/log.h"

namespace vekt {

namespace {

// A property that can't be read leaves *record null and counts as off, so callers test the record
// to tell "off" from "no answer".
bool property_on(mtpdevice_t* device, uint32_t code, mtppropinfo_t** record) {
  *record = mtp_device_get_property(device, code, true);
  return *record && mtpvalue_get_u32(&(*record)->current_value) != 0;
}

// A size that is not among the camera's allowed values is only logged; liveview still starts, with
// whatever size the camera has.
void set_liveview_size(mtpdevice_t* device, const mtpnikon_t* s) {
  if (!mtp_nikon_lists_property(device, NIKON_PROP_LIVEVIEW_SIZE)) return;
  if (mtp_nikon_write_allowed(device, NIKON_PROP_LIVEVIEW_SIZE, (uint32_t)s->liveview_size))
    log_print(LOG_LEVEL_INFO, LOG_CAT_CAMERA, "Nikon liveview size set to: %d", s->liveview_size);
  else
    log_text(LOG_LEVEL_ERROR, LOG_CAT_CAMERA, "Failed to set Nikon liveview size");
}

// Every JPEG starts with the SOI marker and another marker after it; a
// looser test (any image signature) takes header bytes for a TGA image.
bool jpeg_at(const mtpbuffer_t* reply, uint64_t at) {
  // The length test comes first because the scan tries positions up to the reply's last byte. A
  // 100 byte reply can match at 97 at the latest.
  return at + 3 <= reply->length && reply->data[at] == 0xFF && reply->data[at + 1] == 0xD8 &&
         reply->data[at + 2] == 0xFF;
}

// The tolerance grows with the smaller coordinate but never drops below FLT_EPSILON, so zero and
// negative edges still compare sensibly. Around 6000 it is about 0.0007, well under the half pixel
// steps that halving a width can produce.
bool coordinate_differs(float a, float b) {
  return std::fabs(a - b) >= FLT_EPSILON * std::max(1.0f, std::min(a, b));
}

uint16_t big_endian_u16(const uint8_t* p) { return (uint16_t)((p[0] << 8) | p[1]); }

// Takes the information block when the reply holds it whole; true when the
// shown geometry changed.
bool take_liveview_info(mtpdevice_t* device, mtpnikon_t* s, const mtpbuffer_t* reply) {
  uint64_t at = (uint64_t)s->liveview_info_offset;
  // The sign test is needed beside the length test: -1 cast to u64 plus 42 wraps to 41 and would
  // pass as inside the reply.
  if (s->liveview_info_offset < 0 || at + kMtpNikonInfoBytes > reply->length) return false;
  const uint8_t* block = reply->data + at;
  std::memcpy(s->liveview_info, block, kMtpNikonInfoBytes);
  // Only the first 16 bytes are converted; the other 26 stay as sent. The values are read from the
  // reply, not from the copy being overwritten, and must be converted before mtp_nikon_info_value
  // reads them below.
  for (uint32_t i = 0; i < 8; ++i) {
    uint16_t v = big_endian_u16(block + 2 * i);
    std::memcpy(s->liveview_info + 2 * i, &v, 2);
  }
  float full_width = mtp_nikon_info_value(s, NIKON_INFO_FULL_WIDTH);
  float full_height = mtp_nikon_info_value(s, NIKON_INFO_FULL_HEIGHT);
  float width = mtp_nikon_info_value(s, NIKON_INFO_AREA_WIDTH);
  float height = mtp_nikon_info_value(s, NIKON_INFO_AREA_HEIGHT);
  // The block gives the area's centre with y counted from the top, while the rectangle holds edges
  // with y counted from the bottom. An area of 1000x800 centred at (3000, 1000) on 6000x4000 gives
  // left 2500, bottom 4000 - 1000 - 400 = 2600, right 3500 and top 3400.
  float left = mtp_nikon_info_value(s, NIKON_INFO_CENTRE_X) - width * 0.5f;
  float bottom = (full_height - mtp_nikon_info_value(s, NIKON_INFO_CENTRE_Y)) - height * 0.5f;
  const float region[4] = {left, bottom, left + width, bottom + height};
  // The device's fields are rewritten only on a real difference, so a steady picture does not
  // raise a state change with every frame.
  bool differs = (int32_t)full_width != device->liveview_width || (int32_t)full_height != device->liveview_height;
  for (int i = 0; i < 4; ++i) differs = differs || coordinate_differs(region[i], device->liveview_zoom_rect[i]);
  if (!differs) return false;
  device->liveview_width = (int32_t)full_width;
  device->liveview_height = (int32_t)full_height;
  for (int i = 0; i < 4; ++i) device->liveview_zoom_rect[i] = region[i];
  return true;
}

// Writes the index of a property's allowed value, taking the state on success.
bool write_index(mtpdevice_t* device, uint32_t code, int32_t index) {
  // A lookup that found no match gives -1, which is refused here before any command goes out;
  // callers can pass the lookup's result straight in.
  return index >= 0 && mtp_device_set_property(device, code, index);
}

// Where a capture records. Before the camera has given a valid media (4 is
// none) the card, or SDRAM when the storage last written sends the photos
// to the computer.
uint32_t capture_media(const mtpnikon_t* s) {
  // A known media wins over the one last asked for. With recording_media at 4, an asked_media of 1
  // gives SDRAM, while 0, 2 or -1 gives the card.
  if (s->recording_media >= 0 && s->recording_media <= 2) return (uint32_t)s->recording_media;
  return s->asked_media == 1 ? 1u : 0u;
}

}  // namespace

bool mtp_nikon_take_photo_media(mtpdevice_t* device, CameraRequest* request) {
  mtpnikon_t* s = mtp_nikon_state(device);
  if (!s) return false;
  const uint32_t params[2] = {0xFFFFFFFFu, capture_media(s)};
  bool ok = mtp_device_send_command(device, NIKON_OP_CAPTURE_IN_MEDIA, params, 2);
  // Set only once the camera has accepted the command. True means the capture was started, not
  // that a photo exists.
  if (ok) device->capture_pending = 1;
  return ok;
}

bool mtp_nikon_take_photo_sdram(mtpdevice_t* device, CameraRequest* request) {
  mtpnikon_t* s = mtp_nikon_state(device);
  if (!s) return false;
  // With the card or both as the target, the generic capture does the work and its result is
  // returned as it is; this function then leaves capture_pending alone.
  if (capture_media(s) != 1) return mtp_generic_initiate_capture(device);
  const uint32_t handle = 0xFFFFFFFFu;
  bool ok = mtp_device_send_command(device, NIKON_OP_CAPTURE_IN_SDRAM, &handle, 1);
  if (ok) device->capture_pending = 1;
  return ok;
}

// With the shutter speed at "Bulb" the capture opens the shutter; the core
// times the exposure.
bool mtp_nikon_bulb_start(mtpdevice_t* device, uint64_t duration, timeunit_t unit, CameraRequest* request) {
  // Goes through the operation table, so a bulb exposure takes the same route as a normal photo on
  // this body. Without a take_photo entry it fails.
  return device->take_photo && device->take_photo(device, request);
}

bool mtp_nikon_bulb_stop(mtpdevice_t* device) {
  const uint32_t params[2] = {0, 0};
  return mtp_device_send_command(device, NIKON_OP_TERMINATE_CAPTURE, params, 2);
}

// True only says that the drive command was accepted; the ready check ends the autofocus later.
bool mtp_nikon_autofocus(mtpdevice_t* device, CameraRequest* request, int32_t a, int32_t b) {
  return mtp_device_send_command(device, NIKON_OP_AF_DRIVE, nullptr, 0);
}

void mtp_nikon_set_af_area(mtpdevice_t* device) {
  mtpnikon_t* s = mtp_nikon_state(device);
  // saved_af_area doubles as the "already done" mark. The liveview poll calls this every time, and
  // only the first call that reads the property goes on to write it.
  if (!s || s->saved_af_area != -1 || !mtp_nikon_lists_property(device, NIKON_PROP_AF_AT_LIVEVIEW)) return;
  mtppropinfo_t* record = mtp_device_get_property(device, NIKON_PROP_AF_AT_LIVEVIEW, true);
  // Saved before the write, so the old mode is there to restore. If the write then fails, the mark
  // stays and later polls don't repeat it; if the read failed, -1 stays and the next poll tries
  // again.
  if (record) s->saved_af_area = (int32_t)mtpvalue_get_u32(&record->current_value);
  if (record && write_index(device, NIKON_PROP_AF_AT_LIVEVIEW,
                            mtp_nikon_allowed_index(record, (uint32_t)kMtpNikonLiveviewAfArea)))
    log_text(LOG_LEVEL_INFO, LOG_CAT_CAMERA, "Nikon liveview AF area mode set to: Normal Area AF");
  else
    log_text(LOG_LEVEL_ERROR, LOG_CAT_CAMERA, "Failed to set Nikon liveview AF area mode");
}

void mtp_nikon_restore_af_area(mtpdevice_t* device) {
  mtpnikon_t* s = mtp_nikon_state(device);
  if (!s || s->saved_af_area == -1) return;
  int32_t target = s->saved_af_area;
  // Cleared before the write, so a second call does nothing and a failed restore is not tried
  // again at every poll.
  s->saved_af_area = -1;
  if (!mtp_nikon_lists_property(device, NIKON_PROP_AF_AT_LIVEVIEW)) return;
  mtppropinfo_t* record = mtp_device_get_property(device, NIKON_PROP_AF_AT_LIVEVIEW, true);
  if (!record || !write_index(device, NIKON_PROP_AF_AT_LIVEVIEW, mtp_nikon_allowed_index(record, (uint32_t)target))) {
    log_text(LOG_LEVEL_ERROR, LOG_CAT_CAMERA, "Failed to set Nikon liveview AF area mode");
    return;
  }
  string_t text;
  string_init(&text);
  mtpvalue_t value;
  // A temporary value carries the mode number to the text function for the log line; it and the
  // string are both freed below.
  mtpvalue_init(&value, MTP_TYPE_INT32);
  value.integer = (uint32_t)target;
  mtp_nikon_value_text(device, &text, &value, NIKON_PROP_AF_AT_LIVEVIEW);
  log_print(LOG_LEVEL_INFO, LOG_CAT_CAMERA, "Nikon liveview AF area mode set to: %s", text.text);
  mtpvalue_free(&value);
  string_free(&text);
}

bool mtp_nikon_enable_liveview(mtpdevice_t* device, bool on) {
  mtpnikon_t* s = mtp_nikon_state(device);
  if (!s) return false;
  mtppropinfo_t* record;
  // Starts from the camera's own status, not from liveview_active, so no command is sent when the
  // camera is already in the wanted state.
  bool state = property_on(device, NIKON_PROP_LIVEVIEW_STATUS, &record);
  if (record && state != on) {
    bool ok;
    if (on) {
      // Without capture into the card during liveview the photos go to SDRAM.
      if (!mtp_nikon_lists_operation(device, NIKON_OP_CAPTURE_IN_MEDIA)) mtp_nikon_switch_storage(device, 1, false);
      // Storage and size are set before the start command. If the start fails, state stays false
      // and the path for "off" below puts the storage back.
      set_liveview_size(device, s);
      ok = mtp_device_send_command(device, NIKON_OP_START_LIVEVIEW, nullptr, 0);
    } else {
      // The AF area goes back while liveview still runs; the second restore below then finds
      // nothing saved. Should the end command fail, the next poll that sees liveview running sets
      // the area again.
      mtp_nikon_restore_af_area(device);
      ok = mtp_device_send_command(device, NIKON_OP_END_LIVEVIEW, nullptr, 0);
    }
    if (ok) state = on;
  }
  device->changes |= MTP_CHANGE_LIVEVIEW_STATE;
  // From here the result says whether the camera ended up as asked: still running after a request
  // for off gives false. An unreadable status counts as off, so asking for on then fails.
  if (state) {
    device->liveview_active = 1;
    return on;
  }
  // Off, however it came about: what liveview changed goes back.
  mtp_nikon_restore_af_area(device);
  mtp_nikon_restore_storage(device);
  device->liveview_active = 0;
  return !on;
}

void mtp_nikon_poll_liveview(mtpdevice_t* device) {
  // A busy camera is not asked for properties; the flags keep their last values until a later
  // poll.
  if (!mtp_nikon_state(device) || !mtp_nikon_device_ready(device)) return;
  mtppropinfo_t* record;
  bool active = property_on(device, NIKON_PROP_LIVEVIEW_STATUS, &record);
  // Both start as false, so the end of liveview also clears zoom and preview without reading
  // either property.
  bool zoomed = false, preview = false;
  if (active) {
    if (mtp_nikon_lists_property(device, NIKON_PROP_LIVEVIEW_ZOOM))
      zoomed = property_on(device, NIKON_PROP_LIVEVIEW_ZOOM, &record);
    if (mtp_nikon_lists_property(device, NIKON_PROP_EXPOSURE_PREVIEW))
      preview = property_on(device, NIKON_PROP_EXPOSURE_PREVIEW, &record);
    mtp_nikon_set_af_area(device);
  } else {
    // The camera ended liveview itself: what it changed goes back too.
    mtp_nikon_restore_af_area(device);
    mtp_nikon_restore_storage(device);
  }
  // Unlike the enable calls, which report each time, the poll raises a change only when one of the
  // three flags differs.
  if (active != (bool)device->liveview_active || zoomed != (bool)device->liveview_zoomed ||
      preview != (bool)device->dof_active) {
    device->liveview_active = active;
    device->liveview_zoomed = zoomed;
    device->dof_active = preview;
    device->changes |= MTP_CHANGE_LIVEVIEW_STATE;
  }
}

void mtp_nikon_fetch_liveview(mtpdevice_t* device) {
  if (!mtp_nikon_state(device)) return;
  mtp_nikon_poll_liveview(device);
  if (!device->liveview_active) {
    // The frame change is raised without a new frame, here and when the read fails. frame_version
    // stays as it was, which tells the two cases apart.
    device->changes |= MTP_CHANGE_LIVEVIEW_FRAME;
    return;
  }
  // Asked again because the poll may have read and written properties since its own check. A busy
  // answer leaves without raising any frame change.
  if (!mtp_nikon_device_ready(device)) return;
  mtpbuffer_t* buffer = mtp_device_command_buffer(device);
  if (!mtp_device_read(device, buffer, NIKON_OP_GET_LIVEVIEW_IMAGE, nullptr, 0)) {
    device->changes |= MTP_CHANGE_LIVEVIEW_FRAME;
    return;
  }
  mtp_nikon_liveview_frame(device, buffer);
}

void mtp_nikon_liveview_frame(mtpdevice_t* device, const mtpbuffer_t* reply) {
  mtpnikon_t* s = mtp_nikon_state(device);
  if (!s) return;
  device->changes |= MTP_CHANGE_LIVEVIEW_FRAME;
  // The offset that worked last is tried first, so a normal frame costs one test. If the JPEG sits
  // at 376, the default 384 fails once, the scan finds 376 and later replies match at once.
  if (s->liveview_offset >= 0 && !jpeg_at(reply, (uint64_t)s->liveview_offset)) {
    log_text(LOG_LEVEL_INFO, LOG_CAT_CAMERA, "Liveview offset is invalid");
    s->liveview_offset = -1;
  }
  if (s->liveview_offset < 0) {
    // Only start positions 0 to 511 are tried. While no JPEG is found the offset stays -1, so each
    // new reply is scanned again.
    uint64_t limit = std::min<uint64_t>(reply->length, 512);
    for (uint64_t at = 0; at < limit; ++at)
      if (jpeg_at(reply, at)) {
        s->liveview_offset = (int32_t)at;
        log_print(LOG_LEVEL_INFO, LOG_CAT_CAMERA, "Liveview offset found at: %d", s->liveview_offset);
        break;
      }
  }
  // The count is tested before it is raised, so the line comes with the 1st, 1001st and 2001st
  // reply in a row; one good frame resets it.
  if (s->liveview_offset < 0) {
    // Not a frame: nothing is shown, and the line comes once in a while, not at frame rate.
    if (s->frames_without_jpeg++ % 1000 == 0)
      log_print(LOG_LEVEL_WARNING, LOG_CAT_CAMERA, "Liveview image holds no JPEG (%llu bytes)",
                (unsigned long long)reply->length);
    return;
  }
  s->frames_without_jpeg = 0;
  bool geometry = take_liveview_info(device, s, reply);
  // The frame runs from the JPEG's first byte to the end of the reply, with anything that follows
  // the image included.
  uint64_t at = (uint64_t)s->liveview_offset;
  buffer_assign(&device->liveview_frame, reply->data + at, reply->length - at);
  ++device->frame_version;
  if (geometry) device->changes |= MTP_CHANGE_LIVEVIEW_STATE;
}

bool mtp_nikon_liveview_zoom(mtpdevice_t* device, bool on) {
  mtpnikon_t* s = mtp_nikon_state(device);
  mtppropinfo_t* record;
  bool state = property_on(device, NIKON_PROP_LIVEVIEW_ZOOM, &record);
  if (record && state != on) {
    int32_t index;
    if (on) {
      index = s && s->zoom_ratio >= 0 ? mtp_nikon_allowed_index(record, (uint32_t)s->zoom_ratio) : -1;
      // Without a usable ratio the last allowed value is taken, index 4 of 5. An empty list gives
      // -1, which write_index refuses.
      if (index < 0) index = (int32_t)mtpvalue_count(&record->form.values) - 1;
    } else {
      // Zero is the value property_on reads as not zoomed; if the camera doesn't list it, the
      // first allowed value is used.
      index = mtp_nikon_allowed_index(record, 0);
      if (index < 0) index = 0;
    }
    if (write_index(device, NIKON_PROP_LIVEVIEW_ZOOM, index)) state = on;
  }
  device->liveview_zoomed = state;
  device->changes |= MTP_CHANGE_LIVEVIEW_STATE;
  return state == on;
}

// Counts from the centre in the last frame's information block, not from the last point sent, so
// two moves between frames both start at the same centre.
bool mtp_nikon_liveview_position(mtpdevice_t* device, int32_t dx, int32_t dy) {
  mtpnikon_t* s = mtp_nikon_state(device);
  if (!s) return false;
  int64_t width = mtp_nikon_info_value(s, NIKON_INFO_FULL_WIDTH);
  int64_t height = mtp_nikon_info_value(s, NIKON_INFO_FULL_HEIGHT);
  if (width <= 0 || height <= 0) return false;  // no frame yet: no sensor to place the area on
  // Kept on the sensor: a point left of or above it would go out as a huge u32.
  int64_t x = std::clamp<int64_t>((int64_t)mtp_nikon_info_value(s, NIKON_INFO_CENTRE_X) + dx, 0, width - 1);
  // With a centre at 100 and dy -300 the sum is -200 and becomes 0; unclamped it would go out as
  // 4294967096. The sum is taken in 64 bits so that a large dy can't overflow.
  int64_t y = std::clamp<int64_t>((int64_t)mtp_nikon_info_value(s, NIKON_INFO_CENTRE_Y) + dy, 0, height - 1);
  const uint32_t params[2] = {(uint32_t)x, (uint32_t)y};
  return mtp_device_send_command(device, NIKON_OP_CHANGE_AF_AREA, params, 2);
}

// The sign picks the direction and the size one of three drive amounts: -2 sends {2, 80}. Zero and
// anything beyond 3 send nothing and return false.
bool mtp_nikon_liveview_focus(mtpdevice_t* device, int32_t step) {
  uint32_t amount;
  switch (step < 0 ? -step : step) {
    case 1:
      amount = 20;
      break;
    case 2:
      amount = 80;
      break;
    case 3:
      amount = 800;
      break;
    default:
      return false;
  }
  const uint32_t params[2] = {step > 0 ? 1u : 2u, amount};
  return mtp_device_send_command(device, NIKON_OP_MF_DRIVE, params, 2);
}

bool mtp_nikon_enable_dof(mtpdevice_t* device, bool on) {
  mtppropinfo_t* record;
  bool state = property_on(device, NIKON_PROP_EXPOSURE_PREVIEW, &record);
  // The state follows only a successful write, so dof_active keeps what the camera reported when
  // the value is not allowed or the write fails.
  if (record && state != on &&
      write_index(device, NIKON_PROP_EXPOSURE_PREVIEW, mtp_nikon_allowed_index(record, on ? 1 : 0)))
    state = on;
  device->dof_active = state;
  device->changes |= MTP_CHANGE_LIVEVIEW_STATE;
  return state == on;
}

bool mtp_nikon_enable_video(mtpdevice_t* device, bool start) {
  mtpnikon_t* s = mtp_nikon_state(device);
  if (!s) return false;
  bool recording = device->video_recording;
  if (start != recording) {
    if (!start) {
      // If the end command fails, recording stays true: the movie's storage is kept and the result
      // is false.
      if (mtp_device_send_command(device, NIKON_OP_END_MOVIE, nullptr, 0)) recording = false;
      if (s->movie_liveview) mtp_nikon_enable_liveview(device, false);
    } else if (device->liveview_active) {
      // Liveview was already running for its own sake, so stopping the movie must not end it.
      s->movie_liveview = 0;
      // The card is selected before the start command; if the start fails, the restore below
      // undoes the switch.
      mtp_nikon_switch_storage(device, 0, true);
      if (mtp_device_send_command(device, NIKON_OP_START_MOVIE, nullptr, 0)) recording = true;
    } else if (mtp_nikon_enable_liveview(device, true)) {
      // The movie starts at the first ready check that answers OK.
      s->movie_liveview = 1;
      // Leaves before the common ending, which would clear video_pending and report a result. True
      // here means that the start is under way; video_recording is still 0.
      device->video_pending = 1;
      device->fast_poll = 1;
      timeout_stop(&device->poll_timer);
      return true;
    }
  }
  // Covers a failed start as well as a finished movie.
  if (!recording) mtp_nikon_restore_movie_storage(device);
  device->video_recording = recording;
  device->video_pending = 0;
  device->changes |= MTP_CHANGE_VIDEO;
  device->video_result = recording == start;
  return device->video_result;
}

void mtp_nikon_poll_video(mtpdevice_t* device) {
  if (!mtp_nikon_state(device)) return;
  // The camera's own liveview state, not the last one seen: a recording
  // the camera ended (liveview gone with it) must not show as running.
  bool live = device->liveview_active;
  // The extra property read is made only during a recording; otherwise, or on a body that doesn't
  // list the status, the last liveview state seen is used.
  if (device->video_recording && mtp_nikon_lists_property(device, NIKON_PROP_LIVEVIEW_STATUS)) {
    mtppropinfo_t* record;
    live = property_on(device, NIKON_PROP_LIVEVIEW_STATUS, &record);
  }
  bool recording = device->video_recording && live;
  if (!recording) mtp_nikon_restore_movie_storage(device);
  // This poll can only end a recording, never begin one, so the change is raised once, when it
  // stops.
  if (recording != (bool)device->video_recording) {
    device->video_recording = recording;
    device->changes |= MTP_CHANGE_VIDEO;
  }
}

void mtp_nikon_recording_ended(mtpdevice_t* device) {
  // A start still waiting for the ready check is cancelled too. A repeated notice finds both flags
  // at 0 and changes nothing.
  if (!device->video_recording && !device->video_pending) return;
  device->video_recording = 0;
  device->video_pending = 0;
  device->changes |= MTP_CHANGE_VIDEO;
  mtp_nikon_restore_movie_storage(device);
}

}  // namespace vekt
