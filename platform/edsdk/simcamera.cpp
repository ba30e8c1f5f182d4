// What a simulated camera does when the SDK calls on it: the values of its
// properties, its commands, the files its shots make, its liveview frames
// and its cards' formatting.

#include <cstdio>
#include <cstring>
#include <ctime>

#include "platform/edsdk/simstate.h"
#include "platform/edsdk/testcard.h"
#include "vekt/core/time.h"

namespace edsdk_sim {

namespace {

// The key joins property and param, so one property id can hold several independent entries. Null
// means the camera lacks the property, which get and set turn into EDS_ERR_PROPERTIES_UNAVAILABLE.
prop_t* prop_find(camera_t* cam, uint32_t property, int32_t param) {
  auto it = cam->props.find(property_key(property, param));
  return it == cam->props.end() ? nullptr : &it->second;
}

// Reads the entry of param 0 only, and a missing property reads as 0. Callers lean on that: a
// camera without liveview has no output device entry, so liveview_running finds no PC bit.
uint32_t prop_value(camera_t* cam, uint32_t property) {
  prop_t* p = prop_find(cam, property, 0);
  return p ? p->value : 0;
}

// An empty list does not mean that nothing is allowed: value_allowed then falls back to its rules
// by property. The kind is not set here, so it stays at prop_t's default.
void add_u32(camera_t* cam, uint32_t property, uint32_t value, std::vector<int32_t> list = {},
             bool readOnly = false, int32_t param = 0) {
  prop_t p;
  p.value = value;
  p.list = std::move(list);
  p.readOnly = readOnly;
  cam->props[property_key(property, param)] = std::move(p);
}

void add_text(camera_t* cam, uint32_t property, const std::string& text, bool readOnly) {
  prop_t p;
  p.kind = PROP_TEXT;
  p.text = text;
  p.readOnly = readOnly;
  cam->props[property_key(property, 0)] = std::move(p);
}

// For the date and the zoom position these zeros are never read: get and set work on clockOffsetUs
// and zoomPosition instead. The entry must still exist, or prop_find would report the property as
// unavailable.
void add_bytes(camera_t* cam, uint32_t property, size_t size, bool readOnly) {
  prop_t p;
  p.kind = PROP_BYTES;
  p.bytes.assign(size, 0);
  p.readOnly = readOnly;
  cam->props[property_key(property, 0)] = std::move(p);
}

// The list is signed and the value unsigned, so they are compared by bit pattern: an element of -1
// matches 0xFFFFFFFF.
bool in_list(const std::vector<int32_t>& list, uint32_t value) {
  for (int32_t v : list)
    if ((uint32_t)v == value) return true;
  return false;
}

struct local_time_t {
  struct tm tm;
  uint32_t milliseconds;
};

// Held at 1970 or later, so the division and remainder in camera_time never work on a negative
// number.
int64_t camera_time_us(camera_t* cam) {
  int64_t us = vekt::time_wall_us() + cam->clockOffsetUs;
  return us < 0 ? 0 : us;
}

// Splits one reading of the clock, so the seconds and milliseconds belong together: 1234567 us
// becomes second 1 and 234 ms. The calendar fields follow the time zone of the process.
local_time_t camera_time(camera_t* cam) {
  int64_t us = camera_time_us(cam);
  time_t seconds = (time_t)(us / 1000000);
  local_time_t t;
  localtime_r(&seconds, &t.tm);
  t.milliseconds = (uint32_t)(us % 1000000 / 1000);
  return t;
}

// Keeps the distance from the wall clock rather than the time itself, so the camera's clock runs
// on after being set. Setting 10:05:00 when the wall clock shows 10:00:00 stores 300000000 us.
eds_error_t set_date_time(camera_t* cam, const eds_time_t& v) {
  // The day is checked against 31 whatever the month; mktime then carries the excess over, so 31
  // April becomes 1 May.
  if (v.year < 1970 || v.year > 2100 || v.month < 1 || v.month > 12 || v.day < 1 || v.day > 31 || v.hour > 23 ||
      v.minute > 59 || v.second > 60 || v.milliseconds > 999)
    return EDS_ERR_INVALID_DEVICEPROP_VALUE;
  struct tm tm = {};
  tm.tm_year = (int)v.year - 1900;
  tm.tm_mon = (int)v.month - 1;
  tm.tm_mday = (int)v.day;
  tm.tm_hour = (int)v.hour;
  tm.tm_min = (int)v.minute;
  tm.tm_sec = (int)v.second;
  // A negative value makes mktime work out itself whether daylight saving time applies on that
  // date; 0 would shift summer times by the saving.
  tm.tm_isdst = -1;
  time_t seconds = mktime(&tm);
  if (seconds == (time_t)-1) return EDS_ERR_INVALID_DEVICEPROP_VALUE;
  cam->clockOffsetUs = (int64_t)seconds * 1000000 + (int64_t)v.milliseconds * 1000 - vekt::time_wall_us();
  return EDS_ERR_OK;
}

// The part of the sensor that liveview shows: its size is the sensor divided by the zoom, and its
// corner is pulled back until the whole rectangle fits. With a sensor 5000 wide at zoom 5, the
// width is 1000 and a corner at x 4500 moves to 4000. At zoom 1 the corner always ends at 0.
eds_rect_t zoom_rect(camera_t* cam) {
  uint32_t zoom = prop_value(cam, EDS_PROP_EVF_ZOOM);
  // Guards the division below, since prop_value gives 0 for a camera without the zoom property.
  if (zoom < 1) zoom = 1;
  int w = cam->sensorWidth / (int)zoom, h = cam->sensorHeight / (int)zoom;
  int x = cam->zoomPosition.x, y = cam->zoomPosition.y;
  if (x > cam->sensorWidth - w) x = cam->sensorWidth - w;
  if (y > cam->sensorHeight - h) y = cam->sensorHeight - h;
  return eds_rect_t{x < 0 ? 0 : x, y < 0 ? 0 : y, w, h};
}

// Counts 8 MiB for each shot over the free space of all cards together and drops the remainder: 20
// MiB free gives 2 shots.
uint32_t available_shots(camera_t* cam) {
  constexpr uint64_t kShotEstimate = 8ull << 20;
  uint64_t free = 0;
  for (card_t& card : cam->cards) free += card.free_space();
  return (uint32_t)(free / kShotEstimate);
}

// Whether the camera takes the value: its list when it offers one, else the
// values the property has.
bool value_allowed(camera_t* cam, uint32_t property, int32_t param, const prop_t& p, uint32_t value) {
  if (!p.list.empty()) return in_list(p.list, value);
  switch (property) {
    case EDS_PROP_AE_MODE: return false;  // set on the dial only, unless the camera offers a list
    case EDS_PROP_SAVE_TO: return value >= EDS_SAVE_TO_CAMERA && value <= EDS_SAVE_TO_BOTH;
    case EDS_PROP_CUSTOM_FUNCTION: return value <= 1;
    // Accepts every combination of the two bits, 0 included; any other bit set refuses the whole
    // value.
    case EDS_PROP_EVF_OUTPUT_DEVICE: return (value & ~(EDS_EVF_OUTPUT_TFT | EDS_EVF_OUTPUT_PC)) == 0;
    case EDS_PROP_EVF_DEPTH_OF_FIELD_PREVIEW: return value <= 1;
    case EDS_PROP_EVF_ZOOM: return value == 1 || value == 5 || value == 10;
    case EDS_PROP_RECORD: return value == EDS_RECORD_OFF || value == EDS_RECORD_READY || value == EDS_RECORD_START;
    default: return true;
  }
}

}  // namespace

// Group 12 as JPEG without a prefix gives IMG_0012.JPG. Only the last four digits count, so group
// 10001 is named like group 1. The raw and JPEG files of one shot differ only in their extension.
std::string file_name(uint32_t format, uint32_t group, const std::string& prefix) {
  char number[32];
  const char* ext = format == EDS_FORMAT_CR2 ? "CR2" : format == EDS_FORMAT_MOV ? "MOV" : "JPG";
  std::snprintf(number, sizeof number, "_%04u.%s", group % 10000, ext);
  return (prefix.empty() ? std::string(format == EDS_FORMAT_MOV ? "MVI" : "IMG") : prefix) + number;
}

// The camera's local time, as cameras keep it.
uint32_t file_date_time(struct tm local) { return (uint32_t)timegm(&local); }

namespace {

// A new file of a shot. A photo gets its name, time and bytes with its image
// (capture_queue); a movie's header is made here.
std::shared_ptr<file_t> make_file(camera_t* cam, uint32_t format, uint32_t group) {
  auto file = std::make_shared<file_t>();
  file->format = format;
  file->groupId = group;
  if (format != EDS_FORMAT_MOV) {
    // Cleared before the file is handed to anyone, so an event delivered early waits in
    // delivery_run for the image. Relaxed order is enough because no other thread can see the file
    // yet.
    file->ready.store(false, std::memory_order_relaxed);
    return file;
  }
  file->name = file_name(format, group, cam->filePrefix);
  file->dateTime = file_date_time(camera_time(cam).tm);
  static const uint8_t header[] = {0, 0, 0, 20, 'f', 't', 'y', 'p', 'q', 't', ' ', ' ', 0, 0, 0, 0, 'q', 't', ' ', ' '};
  file->data.assign(header, header + sizeof header);
  file->data.resize(64 * 1024);
  // Only the number of missing bytes is noted, so a large minimum size does not enlarge the data.
  // A minimum of 1 MiB leaves 1048576 - 65536 = 983040 zeros.
  if (file->data.size() < cam->minFileSize) file->zeros = cam->minFileSize - file->data.size();
  return file;
}

// The card shares the file with the capture job and the events, so the bytes the job fills in
// later show up on the card too.
void store_on_card(camera_t* cam, int slot, const std::shared_ptr<file_t>& file) {
  file->onCard = true;
  cam->cards[slot].files.push_back(file);
}

// Where the next shot goes: the slot for the card copy (-1 none), or the
// error that stops the shot.
eds_error_t storage_check(camera_t* cam, int* slot) {
  // The destination is a bit mask: EDS_SAVE_TO_BOTH (3) contains both other values, so it must
  // pass the card check and the host check.
  uint32_t saveTo = prop_value(cam, EDS_PROP_SAVE_TO);
  *slot = -1;
  if (saveTo & EDS_SAVE_TO_CAMERA) {
    bool anyCard = false;
    for (int i = 0; i < (int)cam->cards.size(); ++i) {
      if (cam->cards[i].state == EDS_SIM_CARD_ABSENT) continue;
      anyCard = true;
      // The first slot with any free space wins. The size of the coming file is not compared, as
      // its image does not exist yet.
      if (cam->cards[i].free_space() > 0) {
        *slot = i;
        break;
      }
    }
    // Tells two failures apart: no card in any slot, and cards present but none with room.
    if (!anyCard) return EDS_ERR_TAKE_PICTURE_NO_CARD_NG;
    if (*slot < 0) return EDS_ERR_TAKE_PICTURE_CARD_NG;
  }
  // Checked even when a card was found, so a host without room also stops a shot meant for both
  // places.
  if ((saveTo & EDS_SAVE_TO_HOST) && cam->hostCapacity == 0) return EDS_ERR_DEVICE_MEMORY_FULL;
  return EDS_ERR_OK;
}

uint32_t image_format(uint32_t kind) { return kind == 0x64 ? EDS_FORMAT_CR2 : EDS_FORMAT_JPEG; }

// Takes the shot without checking storage; slot must come from a storage_check that succeeded just
// before. It is -1 when the shot goes to the host alone, and the card part is then skipped.
void shoot(camera_t* cam, int slot) {
  uint32_t saveTo = prop_value(cam, EDS_PROP_SAVE_TO);
  uint32_t quality = prop_value(cam, EDS_PROP_IMAGE_QUALITY);
  // One counter serves photos and movies. It becomes the group id, the number in the file name and
  // the job's count, so both files of a raw and JPEG shot share it; the first shot is 1.
  uint32_t group = ++cam->shots;
  // The quality holds up to two images: bits 16 to 23 give the first, and the low half gives the
  // second unless it is 0xFF0F. So 0x640013 makes a CR2 and a JPEG, 0x64FF0F only a CR2, and
  // 0x13FF0F only a JPEG.
  std::vector<uint32_t> formats = {image_format((quality >> 16) & 0xFF)};
  if ((quality & 0xFFFF) != 0xFF0F) formats.push_back(image_format(quality & 0xFF));
  // The shot is taken now and the call returns; the images are made
  // afterwards, and each file's event waits for its image.
  capture_job_t job;
  // The job takes what it needs from the camera now, the moment of the shot included, so settings
  // changed before the image is made do not alter it.
  job.camera = cam->number;
  job.count = group;
  job.width = cam->photoWidth;
  job.height = cam->photoHeight;
  job.cameraTimeUs = camera_time_us(cam);
  job.barcode = cam->barcode;
  job.filePrefix = cam->filePrefix;
  for (uint32_t format : formats)
    if (format == EDS_FORMAT_CR2) job.model = cam->description;  // a raw file names the camera
  job.minFileSize = cam->minFileSize;
  for (uint32_t format : formats) {
    std::shared_ptr<file_t> file = make_file(cam, format, group);
    job.files.push_back(file);
    // File by file, the offer to the computer comes before the card's report,
    // so a driver can tell the two apart by name, size and group.
    if (saveTo & EDS_SAVE_TO_HOST)
      post_object_event(cam->connection, EDS_OBJECT_EVENT_DIR_ITEM_REQUEST_TRANSFER, file, 0);
    if ((saveTo & EDS_SAVE_TO_CAMERA) && slot >= 0) {
      store_on_card(cam, slot, file);
      post_object_event(cam->connection, EDS_OBJECT_EVENT_DIR_ITEM_CREATED, file, slot);
    }
  }
  // Queued last, when job.files is complete. The events posted above cannot reach a handler before
  // this job has made the images ready.
  capture_queue(std::move(job));
}

// A shot started by the shutter button: a failure comes as a capture error.
void shoot_by_button(camera_t* cam) {
  int slot;
  eds_error_t e = storage_check(cam, &slot);
  if (e != EDS_ERR_OK)
    post_state_event(cam->connection, EDS_STATE_EVENT_CAPTURE_ERROR, e);
  else
    shoot(cam, slot);
}

void focus(camera_t* cam) {
  // The command that asked for focus still succeeds; such a camera just reports nothing.
  if (!cam->reportsFocus) return;
  prop_t* p = prop_find(cam, EDS_PROP_FOCUS_INFO, 0);
  if (!p) return;
  eds_focus_info_t info = {};
  info.pointNumber = 9;
  info.executeMode = 1;
  // The copy fits because camera_defaults sized these bytes for the struct and the property is
  // read-only. The event follows every focusing, even though the values are the same each time.
  std::memcpy(p->bytes.data(), &info, sizeof info);
  post_property_event(cam->connection, EDS_PROPERTY_EVENT_CHANGED, EDS_PROP_FOCUS_INFO, 0);
}

// Either property is enough. With the defaults, mode 3 and shutter value 0x68, it is false. Only
// the shutter button asks this; EDS_CMD_BULB_START opens a bulb exposure in any mode.
bool bulb_mode(camera_t* cam) {
  return prop_value(cam, EDS_PROP_AE_MODE) == 4 || prop_value(cam, EDS_PROP_TV) == 0x0C;
}

// Output to the camera's own screen alone does not count: the PC bit must be set.
bool liveview_running(camera_t* cam) {
  return cam->liveview && (prop_value(cam, EDS_PROP_EVF_OUTPUT_DEVICE) & EDS_EVF_OUTPUT_PC);
}

// Makes the movie when recording ends, on the first card with free space and whatever
// EDS_PROP_SAVE_TO says. With no room anywhere there is neither a file nor an event, and the
// property change still succeeds.
void record_stopped(camera_t* cam) {
  for (int i = 0; i < (int)cam->cards.size(); ++i) {
    if (cam->cards[i].free_space() == 0) continue;
    std::shared_ptr<file_t> file = make_file(cam, EDS_FORMAT_MOV, ++cam->shots);
    store_on_card(cam, i, file);
    post_object_event(cam->connection, EDS_OBJECT_EVENT_DIR_ITEM_CREATED, file, i);
    return;
  }
}

}  // namespace

// Needs cam->number set beforehand, since the port name and serial number are built from it when
// the description leaves them null.
void camera_defaults(camera_t* cam, const eds_sim_camera_desc_t& d) {
  char text[64];
  cam->description = d.description;
  std::snprintf(text, sizeof text, "usb:sim-%d", cam->number);
  cam->portName = d.portName ? d.portName : text;
  cam->filePrefix = d.filePrefix ? d.filePrefix : "";
  cam->liveview = d.liveview;
  cam->shutterButton = d.shutterButton;
  cam->photoWidth = d.photoWidth, cam->photoHeight = d.photoHeight;
  cam->evfWidth = d.evfWidth, cam->evfHeight = d.evfHeight;
  cam->sensorWidth = d.sensorWidth, cam->sensorHeight = d.sensorHeight;
  cam->minFileSize = d.minFileSize;
  cam->commandLatencyUs = d.commandLatencyUs;
  cam->cards.assign(d.cardSlots, card_t{});

  // Reuses the buffer for the fallback serial number: camera 1 gets 000000001001.
  std::snprintf(text, sizeof text, "%012d", 1000 + cam->number);
  add_text(cam, EDS_PROP_PRODUCT_NAME, d.productName ? d.productName : d.description, true);
  add_text(cam, EDS_PROP_OWNER_NAME, d.ownerName ? d.ownerName : "", false);
  add_text(cam, EDS_PROP_BODY_ID, d.serial ? d.serial : text, true);
  add_bytes(cam, EDS_PROP_DATE_TIME, sizeof(eds_time_t), false);
  add_u32(cam, EDS_PROP_BATTERY_LEVEL, 100, {}, true);
  // Stored under its own parameter, so asking for the custom function with parameter 0 finds
  // nothing.
  add_u32(cam, EDS_PROP_CUSTOM_FUNCTION, 0, {}, false, EDS_CFN_MIRROR_LOCKUP);
  add_u32(cam, EDS_PROP_SAVE_TO, EDS_SAVE_TO_CAMERA);
  add_u32(cam, EDS_PROP_AV, 0x30,
          {0x20, 0x23, 0x25, 0x28, 0x2B, 0x2D, 0x30, 0x33, 0x35, 0x38, 0x3B, 0x3D, 0x40, 0x43, 0x45, 0x48, 0x4B,
           0x4D, 0x50});
  add_u32(cam, EDS_PROP_TV, 0x68,
          {0x0C, 0x10, 0x18, 0x20, 0x28, 0x30, 0x38, 0x40, 0x48, 0x50, 0x58, 0x60, 0x68, 0x70, 0x78, 0x80, 0x88,
           0x90, 0x98, 0xA0});
  add_u32(cam, EDS_PROP_ISO, 0x48, {0, 0x48, 0x4B, 0x4D, 0x50, 0x58, 0x60, 0x68, 0x70, 0x78, 0x80});
  add_u32(cam, EDS_PROP_EXPOSURE_COMPENSATION, 0,
          {0xF0, 0xF3, 0xF5, 0xF8, 0xFB, 0xFD, 0x00, 0x03, 0x05, 0x08, 0x0B, 0x0D, 0x10});
  add_u32(cam, EDS_PROP_IMAGE_QUALITY, 0x13FF0F, {0x13FF0F, 0x12FF0F, 0x113FF0F, 0x213FF0F, 0x64FF0F, 0x640013});
  add_u32(cam, EDS_PROP_AE_MODE, 3);  // Manual, on the dial
  add_u32(cam, EDS_PROP_METERING_MODE, 3, {1, 3, 4, 5});
  add_u32(cam, EDS_PROP_DRIVE_MODE, 0, {0, 1, 4, 0x10, 0x11});
  add_u32(cam, EDS_PROP_AF_MODE, 0, {0, 1, 2});
  add_u32(cam, EDS_PROP_WHITE_BALANCE, 0, {0, 1, 2, 3, 4, 5, 6, 8, 9});
  add_u32(cam, EDS_PROP_AVAILABLE_SHOTS, 0, {}, true);
  add_bytes(cam, EDS_PROP_FOCUS_INFO, sizeof(eds_focus_info_t), true);
  // Without liveview these entries do not exist at all, recording included, so getting or setting
  // them answers EDS_ERR_PROPERTIES_UNAVAILABLE rather than a value of 0.
  if (cam->liveview) {
    add_u32(cam, EDS_PROP_EVF_OUTPUT_DEVICE, 0);
    add_u32(cam, EDS_PROP_EVF_DEPTH_OF_FIELD_PREVIEW, 0);
    add_u32(cam, EDS_PROP_EVF_ZOOM, 1);
    add_bytes(cam, EDS_PROP_EVF_ZOOM_POSITION, sizeof(eds_point_t), false);
    add_u32(cam, EDS_PROP_RECORD, EDS_RECORD_OFF);
  }
}

// The size is that of the caller's buffer in bytes. A buffer too small for a number or a record is
// refused before anything is written, while text is cut to fit.
eds_error_t camera_get_property(camera_t* cam, uint32_t property, int32_t param, uint32_t size, void* out) {
  prop_t* p = prop_find(cam, property, param);
  if (!p) return EDS_ERR_PROPERTIES_UNAVAILABLE;
  if (property == EDS_PROP_DATE_TIME) {
    if (size < sizeof(eds_time_t)) return EDS_ERR_INVALID_LENGTH;
    local_time_t t = camera_time(cam);
    eds_time_t v = {(uint32_t)t.tm.tm_year + 1900, (uint32_t)t.tm.tm_mon + 1, (uint32_t)t.tm.tm_mday,
                    (uint32_t)t.tm.tm_hour,        (uint32_t)t.tm.tm_min,     (uint32_t)t.tm.tm_sec,
                    t.milliseconds};
    std::memcpy(out, &v, sizeof v);
    return EDS_ERR_OK;
  }
  if (property == EDS_PROP_EVF_ZOOM_POSITION) {
    if (size < sizeof(eds_point_t)) return EDS_ERR_INVALID_LENGTH;
    std::memcpy(out, &cam->zoomPosition, sizeof cam->zoomPosition);
    return EDS_ERR_OK;
  }
  // Worked out on each read, as the cards fill without telling this property; no change event is
  // posted for it.
  if (property == EDS_PROP_AVAILABLE_SHOTS) p->value = available_shots(cam);
  switch (p->kind) {
    case PROP_U32:
      if (size < 4) return EDS_ERR_INVALID_LENGTH;
      std::memcpy(out, &p->value, 4);
      return EDS_ERR_OK;
    case PROP_TEXT: {
      if (size == 0) return EDS_ERR_INVALID_LENGTH;
      // One byte is kept for the terminator: a buffer of 4 receives "Cam" from "Camera". The check
      // for size 0 must come first, or size - 1 would wrap around to a huge limit.
      size_t n = p->text.size() < size - 1 ? p->text.size() : size - 1;
      std::memcpy(out, p->text.data(), n);
      static_cast<char*>(out)[n] = '\0';
      return EDS_ERR_OK;
    }
    case PROP_BYTES:
      if (size < p->bytes.size()) return EDS_ERR_INVALID_LENGTH;
      std::memcpy(out, p->bytes.data(), p->bytes.size());
      return EDS_ERR_OK;
  }
  return EDS_ERR_INTERNAL_ERROR;
}

// Checks first, stores next and posts last, so a refused value leaves the property as it was and
// sends no event. Setting the value already held succeeds quietly, except for the date, which
// always counts as changed.
eds_error_t camera_set_property(camera_t* cam, uint32_t property, int32_t param, uint32_t size, const void* data) {
  prop_t* p = prop_find(cam, property, param);
  if (!p) return EDS_ERR_PROPERTIES_UNAVAILABLE;
  if (p->readOnly) return EDS_ERR_NOT_SUPPORTED;
  bool changed = true;
  if (property == EDS_PROP_DATE_TIME) {
    if (size < sizeof(eds_time_t)) return EDS_ERR_INVALID_LENGTH;
    eds_time_t v;
    std::memcpy(&v, data, sizeof v);
    eds_error_t e = set_date_time(cam, v);
    if (e != EDS_ERR_OK) return e;
  } else if (property == EDS_PROP_EVF_ZOOM_POSITION) {
    if (size < sizeof(eds_point_t)) return EDS_ERR_INVALID_LENGTH;
    eds_point_t v;
    std::memcpy(&v, data, sizeof v);
    // The position is moved onto the sensor instead of being refused. Its far edge is allowed
    // here; zoom_rect pulls the rectangle back inside, so the position read back can differ from
    // the corner a frame reports.
    v.x = v.x < 0 ? 0 : v.x > cam->sensorWidth ? cam->sensorWidth : v.x;
    v.y = v.y < 0 ? 0 : v.y > cam->sensorHeight ? cam->sensorHeight : v.y;
    changed = v.x != cam->zoomPosition.x || v.y != cam->zoomPosition.y;
    cam->zoomPosition = v;
  } else if (p->kind == PROP_TEXT) {
    if (size == 0) return EDS_ERR_INVALID_LENGTH;
    const char* text = static_cast<const char*>(data);
    // The text need not be terminated: reading stops at the first zero byte, at size or at 255
    // bytes, whichever comes first.
    size_t limit = size < EDS_TEXT_SIZE - 1 ? size : EDS_TEXT_SIZE - 1;
    std::string value(text, strnlen(text, limit));
    changed = value != p->text;
    p->text = value;
  } else if (p->kind == PROP_U32) {
    if (size < 4) return EDS_ERR_INVALID_LENGTH;
    uint32_t value;
    std::memcpy(&value, data, 4);
    if (!value_allowed(cam, property, param, *p, value)) return EDS_ERR_INVALID_DEVICEPROP_VALUE;
    uint32_t old = p->value;
    p->value = value;
    changed = old != value;
    // Only switching the PC output on restarts the count of frames refused as not ready; setting
    // it again while it is on does not.
    if (property == EDS_PROP_EVF_OUTPUT_DEVICE && !(old & EDS_EVF_OUTPUT_PC) && (value & EDS_EVF_OUTPUT_PC))
      cam->evfNotReadyLeft = cam->evfNotReady;
    // Leaving EDS_RECORD_START for either other state ends the movie. Its file event is posted
    // before the property event below.
    if (property == EDS_PROP_RECORD && old == EDS_RECORD_START && value != EDS_RECORD_START) record_stopped(cam);
  } else {
    return EDS_ERR_NOT_SUPPORTED;
  }
  if (changed) post_property_event(cam->connection, EDS_PROPERTY_EVENT_CHANGED, property, (uint32_t)param);
  return EDS_ERR_OK;
}

// The bulb commands and the shutter button share bulbOpen, so an exposure begun by one can be
// ended by the other. Storage failures of take picture and bulb start are returned, while those of
// the button and of bulb end arrive as a capture error event.
eds_error_t camera_command(camera_t* cam, uint32_t command, int32_t param) {
  int slot;
  eds_error_t e;
  switch (command) {
    case EDS_CMD_TAKE_PICTURE:
      if (cam->bulbOpen) return EDS_ERR_DEVICE_BUSY;
      if ((e = storage_check(cam, &slot)) != EDS_ERR_OK) return e;
      shoot(cam, slot);
      return EDS_ERR_OK;
    case EDS_CMD_BULB_START:
      if (cam->bulbOpen) return EDS_ERR_DEVICE_BUSY;
      // The slot found here is not kept: it only stops an exposure that could not be stored.
      // shoot_by_button looks again at the end, when the cards may have changed.
      if ((e = storage_check(cam, &slot)) != EDS_ERR_OK) return e;
      cam->bulbOpen = true;
      return EDS_ERR_OK;
    // Ending a bulb exposure that is not open succeeds and takes no picture.
    case EDS_CMD_BULB_END:
      if (cam->bulbOpen) {
        cam->bulbOpen = false;
        shoot_by_button(cam);
      }
      return EDS_ERR_OK;
    case EDS_CMD_PRESS_SHUTTER_BUTTON:
      if (!cam->shutterButton) return EDS_ERR_NOT_SUPPORTED;
      switch (param) {
        case EDS_SHUTTER_OFF:
          cam->shutterDown = false;
          if (cam->bulbOpen) {
            cam->bulbOpen = false;
            shoot_by_button(cam);
          }
          return EDS_ERR_OK;
        // Leaves shutterDown alone, so going from fully pressed to halfway and back takes no
        // second shot; only EDS_SHUTTER_OFF allows the next one.
        case EDS_SHUTTER_HALFWAY:
          focus(cam);
          return EDS_ERR_OK;
        case EDS_SHUTTER_COMPLETELY:
        case EDS_SHUTTER_COMPLETELY_NON_AF:
          if (cam->shutterDown) return EDS_ERR_OK;  // still held: no second shot
          // Set before storage is checked, so even a shot that fails needs the button released
          // before another try.
          cam->shutterDown = true;
          if (param == EDS_SHUTTER_COMPLETELY) focus(cam);
          if (!bulb_mode(cam)) {
            shoot_by_button(cam);
          } else if ((e = storage_check(cam, &slot)) != EDS_ERR_OK) {
            post_state_event(cam->connection, EDS_STATE_EVENT_CAPTURE_ERROR, e);
          } else {
            cam->bulbOpen = true;
          }
          return EDS_ERR_OK;
        default:
          return EDS_ERR_INVALID_PARAMETER;
      }
    case EDS_CMD_EVF_AUTOFOCUS:
      if (!cam->liveview || !cam->shutterButton) return EDS_ERR_NOT_SUPPORTED;
      if (!liveview_running(cam)) return EDS_ERR_OPERATION_REFUSED;
      // Turning autofocus off is accepted without any effect, and other parameters are refused
      // only once liveview is known to run.
      if (param == 1) focus(cam);
      return param == 0 || param == 1 ? EDS_ERR_OK : EDS_ERR_INVALID_PARAMETER;
    case EDS_CMD_DRIVE_LENS_EVF:
      if (!cam->liveview) return EDS_ERR_NOT_SUPPORTED;
      if (!liveview_running(cam)) return EDS_ERR_OPERATION_REFUSED;
      switch (param) {
        // The steps are accepted but change nothing in the camera, and no event follows.
        case EDS_LENS_NEAR1: case EDS_LENS_NEAR2: case EDS_LENS_NEAR3:
        case EDS_LENS_FAR1: case EDS_LENS_FAR2: case EDS_LENS_FAR3:
          return EDS_ERR_OK;
        default:
          return EDS_ERR_INVALID_PARAMETER;
      }
    default:
      return EDS_ERR_NOT_SUPPORTED;
  }
}

// Draws a new test card for each call and writes it at the stream's position. The image object
// receives only the sensor size and the zoom rectangle that go with it.
eds_error_t camera_evf_frame(camera_t* cam, object_t* evf, object_t* stream) {
  if (!cam->liveview) return EDS_ERR_NOT_SUPPORTED;
  if (!liveview_running(cam)) return EDS_ERR_OBJECT_NOTREADY;
  if (cam->evfNotReadyLeft > 0) {
    // Each refused call uses up one, so a driver that keeps asking gets its first frame after
    // evfNotReady refusals.
    --cam->evfNotReadyLeft;
    return EDS_ERR_OBJECT_NOTREADY;
  }
  local_time_t t = camera_time(cam);
  testcard_t card;
  card.width = cam->evfWidth;
  card.height = cam->evfHeight;
  card.camera = cam->number;
  // The number of the frame being made; cam->frames itself moves on only after the write, so a
  // failed call does not skip a number.
  card.count = cam->frames + 1;
  card.liveview = true;
  card.hour = t.tm.tm_hour, card.minute = t.tm.tm_min, card.second = t.tm.tm_sec;
  card.barcode = cam->barcode;
  std::vector<uint8_t> jpeg;
  if (!testcard_jpeg(card, 75, &jpeg)) return EDS_ERR_INTERNAL_ERROR;
  // The whole frame must fit before a byte is copied, so the stream never holds part of one.
  if (stream->capacity - stream->position < jpeg.size()) return EDS_ERR_STREAM_WRITE_ERROR;
  std::memcpy(stream->buffer + stream->position, jpeg.data(), jpeg.size());
  // The next write lands behind this frame, so a caller that wants to reuse the buffer must set
  // the position back first.
  stream->position += jpeg.size();
  ++cam->frames;
  evf->coordinates = eds_size_t{cam->sensorWidth, cam->sensorHeight};
  evf->zoomRect = zoom_rect(cam);
  return EDS_ERR_OK;
}

// The slot must exist; it is not checked here. Events still waiting with a file from this card
// keep that file alive through their own shared pointer.
void camera_format(camera_t* cam, int slot) {
  card_t& card = cam->cards[slot];
  card.empty();
  // An emptied card can no longer count as full; any other state stays as it is.
  if (card.state == EDS_SIM_CARD_FULL) card.state = EDS_SIM_CARD_PRESENT;
  ++card.formats;
  // With no file given, post_object_event hands the handler a reference to the volume instead of
  // an item.
  post_object_event(cam->connection, EDS_OBJECT_EVENT_VOLUME_UPDATE_ITEMS, nullptr, slot);
}

}  // namespace edsdk_sim
