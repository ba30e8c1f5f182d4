#pragma once
// Layer: the Canon extension of the PTP core (vekt/camera/mtp/canon/). It
// may include the PTP core, vekt/core and the camera layer; never the Nikon
// extension nor the driver (camera/wpd).
//
// The Canon PTP extension: turns an MTP device into a controller of Canon
// EOS bodies that speak Canon's vendor extension. Identification calls the
// setup, which fills the operation table with Canon routines where the
// camera lists what they need and binds the slots to Canon properties.
//
// A Canon camera in remote and event mode reports every change in the reply
// to Canon_GetEvent, as a stream of records (values, value lists, new
// objects, transfer requests, camera status). The poller walks that stream,
// keeps the property records up to date and raises the change bits.
//
// Everything here runs on the camera thread; data-phase operations use the
// manager's command buffer.

#include <cstdint>

#include "vekt/camera/mtp/mtpbuffer.h"
#include "vekt/camera/mtp/mtpdevice.h"
#include "vekt/core/vector.h"

namespace vekt {

// A new object the camera announced while the camera was not yet
// registered (during connect): kept until it can be queued for download.
struct mtpcanon_held_t {
  uint32_t handle = 0;
  uint32_t size = 0;
  uint16_t format = 0;
  uint8_t transfer = 0;   // 1: a transfer request; 0: ObjectAddedEx
  uint8_t download = 0;   // ObjectAddedEx: the download flag decided on arrival
  uint8_t jpeg_only = 0;  // ObjectAddedEx: the JPEG-only flag
};

// The Canon state of one connected camera, the device's vendor state.
struct mtpcanon_t {
  mtpbuffer_t events;                // Canon_GetEvent reply, owned
  int32_t shutter_state = 0;         // 0 released, 1 half, 2 fully pressed
  int32_t destination_mode = 4;      // 0 card, 1 computer, 2 both, 4 not yet known
  uint8_t movie_storage_switched = 0;
  int32_t storage_mode = -1;         // -1 none, 2 Both by downloading, 3 JPEG by downloading
  int32_t initial_destination = -1;  // the first Canon_CaptureDestination value seen
  int32_t camera_status = 0;
  int32_t available_shots = -1;
  int32_t mirror_function = -1;      // item of the mirror-lockup custom function, -1 unknown
  int32_t mirror_group = -1;
  int32_t image_width = 0, image_height = 0;  // full liveview image of the model
  int32_t zoom_x = 0, zoom_y = 0;
  int32_t movie_storage_index = -1;  // the storage slot's index before a movie switched it to Card
  // After a movie start or stop was written, the recording state the
  // camera is to report (1 recording, 0 not, -1 nothing awaited) and how
  // long that report is waited for: a report of the old state meanwhile is
  // the camera not having caught up, not the movie ending.
  int32_t movie_awaited = -1;
  timeout_t movie_report_timer;
  vector_t<mtpcanon_held_t> held;    // announced before registration
  // Transfers the camera announced whose photo is not saved yet (its name
  // was refused, its save failed): left open, so a camera storing to the
  // computer only keeps its copy until a later download saves it.
  vector_t<uint32_t> open_transfers;
  // Canon properties the camera reported in its events that its DeviceInfo
  // (and Canon device info) did not list.
  vector_t<uint32_t> learned;
};

constexpr uint32_t kCanonFrameRequest = 0x100000;
constexpr uint64_t kCanonMovieReportSeconds = 10;

// Makes identification run mtp_canon_setup for Canon cameras.
void mtp_canon_install();
void mtp_canon_setup(mtpdevice_t* device);
bool mtp_canon_open(mtpdevice_t* device);
void mtp_canon_close(mtpdevice_t* device);
mtpcanon_t* mtp_canon_state(mtpdevice_t* device);

// The GetEvent poll, and the walk over one reply (the poll's second half).
void mtp_canon_parse_events(mtpdevice_t* device);
void mtp_canon_handle_events(mtpdevice_t* device, const mtpbuffer_t* reply);

bool mtp_canon_get_property_desc(mtpdevice_t* device, mtppropinfo_t* property);
bool mtp_canon_get_property_value(mtpdevice_t* device, mtppropinfo_t* property);
bool mtp_canon_set_property_value(mtpdevice_t* device, mtppropinfo_t* property, const mtpvalue_t* value);
void mtp_canon_value_text(mtpdevice_t* device, string_t* out, const mtpvalue_t* value, uint32_t code);
void mtp_canon_poll_battery(mtpdevice_t* device);
bool mtp_canon_filter_failure(mtpdevice_t* device, uint32_t operation, uint32_t response);

// Image-format values: the wire form, and the packing of the property
// record (count, kind 0, kind 1, size 0, size 1, quality 0, quality 1, 0).
// At most two entries are kept; further ones are skipped by their size.
bool mtp_canon_read_image_format(const mtpbuffer_t* buffer, uint64_t* position, uint64_t* packed);
bool mtp_canon_write_image_format(mtpbuffer_t* buffer, uint64_t* position, uint64_t packed);
inline uint32_t mtp_canon_image_format_count(uint64_t packed) { return (uint32_t)(packed & 0xFF); }
// "JPEG Fine Large", "RAW + JPEG Normal Small1", "MRAW", ...: one name per value.
void mtp_canon_quality_text(string_t* out, const mtpvalue_t* value);

// Capture, storage and liveview.
bool mtp_canon_storage_update(mtpdevice_t* device, mtpslot_t* slot);
bool mtp_canon_storage_set(mtpdevice_t* device, mtpslot_t* slot, int32_t index);
// The handlers of the two new-object records; `payload` is the record's
// payload alone.
void mtp_canon_object_added(mtpdevice_t* device, const mtpbuffer_t* payload);
void mtp_canon_transfer_request(mtpdevice_t* device, const mtpbuffer_t* payload);
// Queues what was announced before the camera was registered.
void mtp_canon_release_held(mtpdevice_t* device);
void mtp_canon_download_finished(mtpdevice_t* device, mtpdownload_t* job);
bool mtp_canon_take_photo(mtpdevice_t* device, CameraRequest* request);
bool mtp_canon_bulb_start(mtpdevice_t* device, uint64_t duration, timeunit_t unit, CameraRequest* request);
bool mtp_canon_bulb_stop(mtpdevice_t* device);
bool mtp_canon_autofocus(mtpdevice_t* device, CameraRequest* request, int32_t a, int32_t b);
bool mtp_canon_enable_liveview(mtpdevice_t* device, bool on);
void mtp_canon_poll_liveview(mtpdevice_t* device);
void mtp_canon_fetch_liveview(mtpdevice_t* device);
// The walk over one Canon_GetViewFinderData reply.
void mtp_canon_handle_viewfinder(mtpdevice_t* device, const mtpbuffer_t* reply);
bool mtp_canon_liveview_zoom(mtpdevice_t* device, bool on);
bool mtp_canon_liveview_position(mtpdevice_t* device, int32_t dx, int32_t dy);
bool mtp_canon_liveview_focus(mtpdevice_t* device, int32_t step);
bool mtp_canon_enable_dof(mtpdevice_t* device, bool on);
bool mtp_canon_enable_video(mtpdevice_t* device, bool on);
void mtp_canon_poll_video(mtpdevice_t* device);

// Shared by the two halves of the extension.
namespace canon_detail {
// The Canon operations, responses, events, formats and properties the
// extension uses.
enum : uint32_t {
  OP_GET_DEVICE_INFO_EX = 0x9108,
  OP_SET_PROP_VALUE_EX = 0x9110,
  OP_SET_REMOTE_MODE = 0x9114,
  OP_SET_EVENT_MODE = 0x9115,
  OP_GET_EVENT = 0x9116,
  OP_TRANSFER_COMPLETE = 0x9117,
  OP_CANCEL_TRANSFER = 0x9118,
  OP_PCHDD_CAPACITY = 0x911A,
  OP_REQUEST_PROP_VALUE = 0x9127,
  OP_REMOTE_RELEASE_ON = 0x9128,
  OP_REMOTE_RELEASE_OFF = 0x9129,
  OP_GET_VIEWFINDER_DATA = 0x9153,
  OP_DO_AF = 0x9154,
  OP_DRIVE_LENS = 0x9155,
  OP_ZOOM = 0x9158,
  OP_ZOOM_POSITION = 0x9159,
  OP_AF_CANCEL = 0x9160,
  RC_GENERAL_ERROR = 0x2002,
  RC_SESSION_NOT_OPEN = 0x2003,
  RC_VIEWFINDER_NOT_READY = 0xA102,
  EVENT_OBJECT_ADDED_EX = 0xC181,
  EVENT_REQUEST_TRANSFER = 0xC186,
  EVENT_PROP_VALUE_CHANGED = 0xC189,
  EVENT_AVAIL_LIST_CHANGED = 0xC18A,
  EVENT_CAMERA_STATUS = 0xC18B,
  FORMAT_ASSOCIATION = 0x3001,
  FORMAT_SCRIPT = 0x3002,
  PROP_BATTERY_LEVEL = 0x5001,
  PROP_APERTURE = 0xD101,
  PROP_SHUTTER_SPEED = 0xD102,
  PROP_ISO = 0xD103,
  PROP_EXPOSURE = 0xD104,
  PROP_PROGRAM_MODE = 0xD105,
  PROP_DRIVE_MODE = 0xD106,
  PROP_METERING_MODE = 0xD107,
  PROP_FOCUS_MODE = 0xD108,
  PROP_WHITE_BALANCE = 0xD109,
  PROP_BATTERY_SELECT = 0xD112,
  PROP_OWNER = 0xD115,
  PROP_AVAILABLE_SHOTS = 0xD11B,
  PROP_CAPTURE_DESTINATION = 0xD11C,
  PROP_IMAGE_FORMAT = 0xD120,
  PROP_IMAGE_FORMAT_EXT_HD = 0xD123,
  PROP_MIRROR_UP_SETTING = 0xD13A,
  PROP_CUSTOM_FUNC_EX = 0xD1A0,
  PROP_SERIAL_NUMBER = 0xD1AF,
  PROP_EVF_OUTPUT = 0xD1B0,
  PROP_EVF_MODE = 0xD1B1,
  PROP_DOF_PREVIEW = 0xD1B2,
  PROP_EVF_RECORD_STATUS = 0xD1B8,
  PROP_LV_AF_SYSTEM = 0xD1BA,
  PROP_MIRROR_LOCKUP_STATE = 0xD1BF,
  PROP_ARTIST = 0xD1D0,
  PROP_COPYRIGHT = 0xD1D1,
  PROP_FOCUS_INFO_EX = 0xD1D3,
  PROP_LENS_NAME = 0xD1D8,
};

// The image-format properties (Canon_ImageFormat to Canon_ImageFormatExtHD).
bool is_image_format(uint32_t code);
// The properties whose value is a NUL-terminated byte string, not a number:
// the owner, serial, artist, copyright and lens name.
bool is_text(uint32_t code);
// Brings a property's value list in line with what the camera reported.
void normalise(mtppropinfo_t* r);
// Describes a Canon property from a value list (or, with none, from
// nothing but its code, when a value comes before its list).
void describe(mtppropinfo_t* r, uint32_t code, const mtpbuffer_t* list, uint64_t* position);
bool lists_operation(const mtpdevice_t* device, uint32_t code);
bool lists_property(const mtpdevice_t* device, uint32_t code);
// The record of a property a GetEvent record names. A Canon property the
// camera did not list (a PowerShot lists none of its settings) is known from
// its first record on: listed, given a record, its slot and its routines.
// Null for any other code without a record.
mtppropinfo_t* known_property(mtpdevice_t* device, uint32_t code);
// Sends an operation only when the camera lists it.
bool send_if_listed(mtpdevice_t* device, uint32_t code, const uint32_t* params, uint32_t count);
void pchdd_capacity(mtpdevice_t* device);
void end_autofocus(mtpdevice_t* device);
void capture_finished(mtpdevice_t* device);
// A reported Canon_EVFRecordStatus while a movie start or stop is awaited:
// true when it still shows the old state within the wait, so it is not to
// be taken yet; a report of the awaited state, or the wait's end, ends it.
bool movie_report_stale(mtpcanon_t* st, uint32_t status);
// A payload's bytes as a bounded view.
mtpbuffer_t sub_view(const mtpbuffer_t* buffer, uint64_t start, uint64_t length);
// The next record of a Canon record stream (u32 size with the header, u32
// type, payload) at the position, moving it past the record. A size below
// 8 counts as 8 and one past the data as what is left, each logged as
// "Canon <what> size mismatch", so every record moves the walk on and none
// reaches past the data. False when fewer than 8 bytes are left.
bool next_record(const mtpbuffer_t* data, uint64_t* position, const char* what, uint32_t* type,
                 mtpbuffer_t* payload);
}  // namespace canon_detail

}  // namespace vekt
