#pragma once
// Layer: the Nikon extension of the PTP core (vekt/camera/mtp/nikon/). It
// may include the PTP core and vekt/core; never the Canon extension nor the
// driver (camera/wpd).
//
// The Nikon PTP extension of the MTP device: the setup that fills the
// operation table and binds the Nikon property slots, the ready check that
// every poll asks first, the GetEvent queue, the storage slot over
// Nikon_RecordingMedia, card formatting, the value texts, and (in
// mtpnikoncapture.cpp) capture, bulb, autofocus, liveview, exposure preview
// and movie recording. All of it runs on the camera thread and uses the
// manager's command buffer for its data phases.

#include <cstdint>

#include "vekt/camera/mtp/mtpbuffer.h"
#include "vekt/camera/mtp/mtpdevice.h"
#include "vekt/camera/mtp/mtpvalue.h"
#include "vekt/core/string.h"

namespace vekt {

enum mtp_nikon_code_t : uint32_t {
  NIKON_OP_CAPTURE_IN_SDRAM = 0x90C0,
  NIKON_OP_AF_DRIVE = 0x90C1,
  NIKON_OP_CHANGE_CAMERA_MODE = 0x90C2,
  NIKON_OP_GET_EVENT = 0x90C7,
  NIKON_OP_DEVICE_READY = 0x90C8,
  NIKON_OP_GET_VENDOR_PROP_CODES = 0x90CA,
  NIKON_OP_START_LIVEVIEW = 0x9201,
  NIKON_OP_END_LIVEVIEW = 0x9202,
  NIKON_OP_GET_LIVEVIEW_IMAGE = 0x9203,
  NIKON_OP_MF_DRIVE = 0x9204,
  NIKON_OP_CHANGE_AF_AREA = 0x9205,
  NIKON_OP_CAPTURE_IN_MEDIA = 0x9207,
  NIKON_OP_GET_VENDOR_STORAGE_IDS = 0x9209,
  NIKON_OP_START_MOVIE = 0x920A,
  NIKON_OP_END_MOVIE = 0x920B,
  NIKON_OP_TERMINATE_CAPTURE = 0x920C,

  NIKON_EVENT_OBJECT_ADDED = 0x4002,
  NIKON_EVENT_CAPTURE_COMPLETE = 0x400D,
  NIKON_EVENT_OBJECT_ADDED_IN_SDRAM = 0xC101,
  NIKON_EVENT_CAPTURE_COMPLETE_IN_SDRAM = 0xC102,
  NIKON_EVENT_RECORDING_INTERRUPTED = 0xC105,

  NIKON_RC_DEVICE_BUSY = 0x2019,
  NIKON_RC_BULB_RELEASE_BUSY = 0xA200,

  NIKON_PROP_BATTERY_LEVEL = 0x5001,
  NIKON_PROP_IMAGE_SIZE = 0x5003,
  NIKON_PROP_COMPRESSION = 0x5004,
  NIKON_PROP_AF_AT_LIVEVIEW = 0xD05D,
  NIKON_PROP_SHUTTER_SPEED = 0xD100,
  NIKON_PROP_EXTERNAL_DC_IN = 0xD101,
  NIKON_PROP_RECORDING_MEDIA = 0xD10B,
  NIKON_PROP_USB_SPEED = 0xD10C,
  NIKON_PROP_AF_MODE_SELECT = 0xD161,
  NIKON_PROP_LIVEVIEW_STATUS = 0xD1A2,
  NIKON_PROP_LIVEVIEW_ZOOM = 0xD1A3,
  NIKON_PROP_EXPOSURE_PREVIEW = 0xD1A5,
  NIKON_PROP_LIVEVIEW_SIZE = 0xD1AC,
  NIKON_PROP_APPLICATION_MODE = 0xD1F0,
};

// Bytes of the liveview information block of a Nikon_GetLiveViewImage reply.
constexpr uint32_t kMtpNikonInfoBytes = 42;
// The AF area mode liveview runs in (Normal Area AF).
constexpr int32_t kMtpNikonLiveviewAfArea = 2;

// The Nikon state of one connected camera, in the device's vendor_state.
struct mtpnikon_t {
  int32_t liveview_offset = 384;     // of the JPEG in a liveview reply; -1 after it proved wrong
  int32_t liveview_info_offset = 8;  // of the information block in that reply
  uint8_t movie_liveview = 0;        // liveview was switched on to start a movie
  // Liveview (on a body without capture into the media) and a movie each
  // switch the recording media, and each switch goes back only when what
  // made it ends: a movie that stops while liveview runs leaves liveview's.
  uint8_t storage_switched = 0;        // liveview changed the recording media (to SDRAM)
  uint8_t movie_storage_switched = 0;  // a movie changed it (to the card)
  int32_t storage_mode = -1;         // -1 none; 1 "Disk", 2 "Both", 3 "JPEG" done by downloading
  int32_t recording_media = 4;       // last valid Nikon_RecordingMedia: 0 card, 1 SDRAM, 2 both; 4 not yet known
  int32_t asked_media = -1;          // the Nikon_RecordingMedia value last written, -1 none
  int32_t device_state = 0x2001;     // last answer to Nikon_DeviceReady
  uint32_t sdram_handle = 0;         // handle of objects added in SDRAM; 0: the event's own
  int32_t saved_af_area = -1;        // Nikon_AfAtLiveView before liveview changed it, -1 none
  int32_t liveview_size = 2;         // Nikon_LiveViewImageSize asked for at liveview start
  int32_t zoom_ratio = -1;           // Nikon_LiveViewImageZoomRatio used to zoom in, -1 none
  // The last information block; its first 16 bytes hold the eight u16
  // values in host order (see mtp_nikon_info_value).
  uint8_t liveview_info[kMtpNikonInfoBytes] = {};
  // The storage slot index in force before liveview, and before a movie,
  // switched the recording media, restored when they end; -1 none.
  int32_t saved_storage = -1;
  int32_t movie_saved_storage = -1;
  uint32_t frames_without_jpeg = 0;  // replies in a row that held no JPEG (rate-limits their line)
};

// The eight values of the information block.
enum mtp_nikon_info_t : uint32_t {
  NIKON_INFO_FULL_WIDTH = 2,
  NIKON_INFO_FULL_HEIGHT = 3,
  NIKON_INFO_AREA_WIDTH = 4,
  NIKON_INFO_AREA_HEIGHT = 5,
  NIKON_INFO_CENTRE_X = 6,
  NIKON_INFO_CENTRE_Y = 7,
};
uint16_t mtp_nikon_info_value(const mtpnikon_t* state, uint32_t index);

// Makes identification run mtp_nikon_setup for Nikon cameras.
void mtp_nikon_install();
// Fills the table and the slots of a Nikon camera (at each identification).
void mtp_nikon_setup(mtpdevice_t* device);
// The device's Nikon state, null before open or on another vendor's camera.
mtpnikon_t* mtp_nikon_state(mtpdevice_t* device);
// Whether the camera lists an operation or a property.
bool mtp_nikon_lists_operation(const mtpdevice_t* device, uint32_t code);
bool mtp_nikon_lists_property(const mtpdevice_t* device, uint32_t code);
// The index of a value among a property's allowed integer values, -1 none.
int32_t mtp_nikon_allowed_index(const mtppropinfo_t* record, uint32_t value);
// Reads a property afresh and writes the allowed value equal to `value` by
// its index; false when the property, the value or the write is missing.
bool mtp_nikon_write_allowed(mtpdevice_t* device, uint32_t code, uint32_t value);

// Asks Nikon_DeviceReady and ends what the answer ends (a capture, an
// autofocus, a movie waiting to start). True when the camera is ready.
bool mtp_nikon_device_ready(mtpdevice_t* device);
// Hands the events of a Nikon_GetEvent reply to the core.
void mtp_nikon_read_events(mtpdevice_t* device, const mtpbuffer_t* reply);
void mtp_nikon_value_text(mtpdevice_t* device, string_t* out, const mtpvalue_t* value, uint32_t code);

// The storage slot's set (0 "Card", 1 "Disk", 2 "Both", 3 "JPEG").
bool mtp_nikon_set_storage(mtpdevice_t* device, int32_t index);
// Before liveview (or, with `movie`, a movie) changes the recording media:
// remembers the storage choice once and marks that switch.
void mtp_nikon_switch_storage(mtpdevice_t* device, int32_t index, bool movie);
// Liveview is over (a movie with it): the storage choice from before both
// switches is put back.
void mtp_nikon_restore_storage(mtpdevice_t* device);
// A movie is over: the storage in force before it is put back, which may
// be liveview's while liveview runs on.
void mtp_nikon_restore_movie_storage(mtpdevice_t* device);
// Liveview's AF area mode: Normal Area AF while it runs, the saved mode after.
void mtp_nikon_set_af_area(mtpdevice_t* device);
void mtp_nikon_restore_af_area(mtpdevice_t* device);

// Capture, bulb, autofocus (mtpnikoncapture.cpp).
bool mtp_nikon_take_photo_media(mtpdevice_t* device, CameraRequest* request);
bool mtp_nikon_take_photo_sdram(mtpdevice_t* device, CameraRequest* request);
bool mtp_nikon_bulb_start(mtpdevice_t* device, uint64_t duration, timeunit_t unit, CameraRequest* request);
bool mtp_nikon_bulb_stop(mtpdevice_t* device);
bool mtp_nikon_autofocus(mtpdevice_t* device, CameraRequest* request, int32_t a, int32_t b);

// Liveview, exposure preview and movie (mtpnikoncapture.cpp).
bool mtp_nikon_enable_liveview(mtpdevice_t* device, bool on);
void mtp_nikon_poll_liveview(mtpdevice_t* device);
void mtp_nikon_fetch_liveview(mtpdevice_t* device);
// The frame step of one Nikon_GetLiveViewImage reply: finds the JPEG,
// takes the information block and publishes the frame.
void mtp_nikon_liveview_frame(mtpdevice_t* device, const mtpbuffer_t* reply);
bool mtp_nikon_liveview_zoom(mtpdevice_t* device, bool on);
// Moves the AF area by (dx, dy) from the shown area's centre, kept on the sensor.
bool mtp_nikon_liveview_position(mtpdevice_t* device, int32_t dx, int32_t dy);
bool mtp_nikon_liveview_focus(mtpdevice_t* device, int32_t step);
bool mtp_nikon_enable_dof(mtpdevice_t* device, bool on);
bool mtp_nikon_enable_video(mtpdevice_t* device, bool start);
void mtp_nikon_poll_video(mtpdevice_t* device);
// The camera ended a recording itself.
void mtp_nikon_recording_ended(mtpdevice_t* device);

}  // namespace vekt
