#pragma once
// Simulated PTP cameras: each parses the containers it is sent over the
// bulk-pipe seam with its own codecs and answers as a generic PTP camera
// would (DeviceInfo, sessions opened as transaction 0 and transaction ids,
// one card storage, objects and ObjectInfo, GetObject and GetPartialObject,
// DeleteObject, FormatStore, InitiateCapture with ObjectAdded and
// CaptureComplete on the interrupt pipe, DevicePropDesc, get and set of the
// properties a generic driver binds, battery level). Photos are JPEG test
// cards; with a RAW quality a shot also makes a TIFF/EP raw file holding
// one. A capture's files are made on the simulator's own thread, as a body
// makes them on its own processor, never on the host's call; its answer
// comes once they are on the card. Personalities add a vendor's extension, and the real-body
// personalities are whole models as their published device summaries show
// them (lists, names, forms, card).
//
// Cameras exist only when a test adds them or, on the first listing of
// devices with none added, when the environment sets TETHRA_SIMULATED_PTP=N
// (N cameras, at most 64). Hooks may be called from any thread. The faults
// tests put on them are in wpd_sim_faults.h.

#include <cstddef>
#include <cstdint>

#include "platform/wpd/bulkpipe.h"

// How a camera answers beyond standard PTP.
enum wpd_sim_personality_t : int {
  WPD_SIM_GENERIC = 0,  // Nikon's extension too when the manufacturer names Nikon (see simptp_nikon.h)
  WPD_SIM_CANON = 1,    // Canon's vendor extension (see wpd_sim_canon.h) over the standard lists
  // A Canon EOS 80D: its own DeviceInfo (no InitiateCapture, no
  // GetDevicePropValue, no ObjectAdded or CaptureComplete), VendorExtensionID
  // 6, "Canon Inc." and "Canon Digital Camera" on USB (vendor 04a9), the
  // Canon extension's behaviour.
  WPD_SIM_CANON_EOS_80D = 2,
  // A Nikon D750: its DeviceInfo, its vendor properties with their ranges,
  // NEF files of format Undefined (0x3000) in DCIM/100NCD750, "NIKON DSC
  // D750" on USB (vendor 04b0), the Nikon extension's behaviour.
  WPD_SIM_NIKON_D750 = 3,
  // A Canon PowerShot G5 X: 25 properties in its DeviceInfo (D0xx, D3xx,
  // D4xx, none of Canon's D1xx settings), no Canon_GetDeviceInfoEx, and its
  // settings told only as value and value-list records of Canon_GetEvent;
  // "Canon Inc." and "Canon Digital Camera" on USB (vendor 04a9), the Canon
  // extension's behaviour otherwise.
  WPD_SIM_CANON_POWERSHOT_G5X = 4,
  WPD_SIM_PERSONALITY_LAST = WPD_SIM_CANON_POWERSHOT_G5X,
};

// What a capture does (wpd_sim_camera_next_shots).
enum wpd_sim_shot_t : int {
  WPD_SIM_SHOT_FILES = 0,       // the files of the quality setting, each reported
  WPD_SIM_SHOT_NO_FILE = 1,     // accepted and completed (CaptureComplete), but no file is made
  WPD_SIM_SHOT_STORE_FULL = 2,  // accepted, then StoreFull (a Canon body refuses the release with Store_Full)
  WPD_SIM_SHOT_BUSY = 3,        // refused with DeviceBusy
};

// A real body's personality fixes the manufacturer, model, version, USB
// strings and vendor id; everything else comes from the description.
struct wpd_sim_camera_desc_t {
  const char* manufacturer = "Tethra";
  const char* model = "Simulated PTP Camera";
  const char* version = "1.0";
  const char* serial = nullptr;  // null: "SIM" and 6 digits of the camera number
  uint16_t vendor_id = 0x1209;   // the pid.codes test ids
  uint16_t product_id = 0x0001;
  const char* usb_manufacturer = nullptr;  // string descriptors; null: the manufacturer
  // The DeviceInfo's Manufacturer as these UTF-16 units, when given: a body
  // whose text is not well-formed UTF-16. The manufacturer names it elsewhere.
  const char16_t* manufacturer_units = nullptr;
  const char* usb_product = nullptr;       // null: the model
  uint32_t packet_size = 512;
  uint32_t bus = 1;  // cameras of one bus share a controller ("sim1")
  int photo_width = 1024;
  int photo_height = 683;
  uint64_t min_file_size = 0;  // photos are padded after their image to this size
  uint8_t battery = 80;        // percent; above 100 reads as mains power
  // When given, BatteryLevel is an enumeration of these levels (battery one
  // of them), as bodies that count a few steps describe it, in place of the
  // range 0 to 100.
  const uint8_t* battery_levels = nullptr;
  uint32_t battery_level_count = 0;
  // Every command the camera is sent reaches it this long after it was
  // written, as over a USB round trip; the writer waits it out. On the
  // project's clock.
  uint32_t transaction_latency_us = 0;
  bool attach = true;          // false: powered and answering on its pipe, but on no bus
  // When given, only these of the camera's device properties exist: the
  // others are neither listed in its DeviceInfo nor answered.
  const uint16_t* properties = nullptr;
  uint32_t property_count = 0;
  // Operations the camera leaves out of its DeviceInfo and answers with
  // OperationNotSupported, as bodies that lack them do.
  const uint16_t* unlisted_operations = nullptr;
  uint32_t unlisted_operation_count = 0;
  // A Canon camera lists only BatteryLevel and DateTime of the standard
  // properties; its own come from the Canon device info.
  int personality = WPD_SIM_GENERIC;
  // Every answer and event reaches the host this long after the command
  // (on the driven clock where it runs).
  uint32_t reply_latency_ms = 0;
  // A capture's CaptureComplete (or StoreFull) follows its objects' events
  // by this long, as a real body's does while it writes the files (on the
  // driven clock where it runs). The interrupt pipe carries events in the
  // order they are sent, so a later shot's events may come before it.
  uint32_t capture_complete_delay_ms = 20;
  // A property written by the host keeps showing its old value for this
  // many polls (reads of its value or description; a Canon body's GetEvent
  // replies), then the new value comes, with DevicePropChanged where the
  // camera lists it.
  uint32_t value_delay_polls = 0;
  // GeneralError for parameters the camera does not know (a property code,
  // a capture's storage or format) and for an InitiateCapture without its
  // two parameters, instead of the specific responses: -1 as the
  // personality (the real bodies do), 0 no, 1 yes.
  int strict_parameters = -1;
};

// Forgets every camera (unplugging those on the bus), fault and trace entry.
void wpd_sim_reset();
// Adds a camera and plugs it in; returns its number from 1, 0 on a bad description.
int wpd_sim_camera_add(const wpd_sim_camera_desc_t* desc);
int wpd_sim_camera_count();
// Unplugging ends every transfer with PIPE_GONE; plugging in again attaches
// a new device with the same identity, files and settings.
bool wpd_sim_camera_unplug(int camera);
bool wpd_sim_camera_plug(int camera);
// The camera's pipe, for tests that put their own framing on it (null for
// an unknown camera). Not attached to anything by this call.
wpd::pipe_ptr wpd_sim_camera_pipe(int camera);
// How the camera presents itself on USB (vendor and product ids, strings).
bool wpd_sim_camera_usb_identity(int camera, wpd::usb_identity_t* out);
// Changes the reply latency, the polls before a written value shows and
// the delay of a capture's CaptureComplete (see wpd_sim_camera_desc_t).
bool wpd_sim_camera_set_latency(int camera, uint32_t milliseconds);
bool wpd_sim_camera_set_value_delay(int camera, uint32_t polls);
bool wpd_sim_camera_set_capture_complete_delay(int camera, uint32_t milliseconds);
// The next `times` captures (-1: every one; 0, or WPD_SIM_SHOT_FILES, back
// to normal) do this.
void wpd_sim_camera_next_shots(int camera, wpd_sim_shot_t shot, int times);

// When a capture's CaptureComplete comes, of the orders a body may send it in.
enum wpd_sim_complete_t : int {
  WPD_SIM_COMPLETE_IN_ORDER = 0,  // after its objects, capture_complete_delay_ms later
  WPD_SIM_COMPLETE_NEVER = 1,     // not sent (a body that sends it only in some modes)
  WPD_SIM_COMPLETE_LATE = 2,      // held back until the next capture's ObjectAdded events are out
};

// The transaction id a capture's CaptureComplete carries.
enum wpd_sim_complete_id_t : int {
  WPD_SIM_COMPLETE_OWN_ID = 0,      // its capture's
  WPD_SIM_COMPLETE_FOREIGN_ID = 1,  // one that no operation had
  WPD_SIM_COMPLETE_NO_ID = 2,       // 0
};

// The order and the omissions of a capture's events.
struct wpd_sim_capture_events_t {
  int complete = WPD_SIM_COMPLETE_IN_ORDER;
  int complete_id = WPD_SIM_COMPLETE_OWN_ID;
  // A capture's response follows its ObjectAdded events by some
  // milliseconds more, as a body's that reports its objects first.
  bool objects_before_response = false;
  // ObjectAdded carries the capture's transaction id, instead of 0.
  bool objects_carry_transaction = false;
  // Every Nth CaptureComplete the camera sends is lost on the way (0: none).
  uint32_t complete_lost_every = 0;
};
bool wpd_sim_camera_set_capture_events(int camera, const wpd_sim_capture_events_t* events);

// Adds a file to the card as if the camera made it, and reports ObjectAdded
// to an open session when the camera lists that event; returns its handle
// (0 on failure). A real body puts it in its photo folder.
uint32_t wpd_sim_camera_add_file(int camera, const char* name, uint16_t format, const uint8_t* data, size_t size);
// The same with the name as the UTF-16 units the camera writes in its
// ObjectInfo (a surrogate without its other half among them, as bodies may).
uint32_t wpd_sim_camera_add_file_units(int camera, const char16_t* units, uint16_t format, const uint8_t* data,
                                       size_t size);
// Files on the card, shots taken, formats done.
int wpd_sim_camera_files(int camera);
// The SHA-1 (40 lower-case hex digits and a NUL, so `size` at least 41) of
// the bytes of a file on the card, by its name; false for none.
bool wpd_sim_camera_file_sha1(int camera, const char* name, char* out, size_t size);
uint32_t wpd_sim_camera_shots(int camera);
int wpd_sim_camera_formats(int camera);
// A property's current value as the user would change it on the camera
// (reported as DevicePropChanged to an open session).
bool wpd_sim_camera_set_property(int camera, uint16_t code, uint32_t value);
bool wpd_sim_camera_property(int camera, uint16_t code, uint32_t* value);
// Sends any event on the interrupt pipe.
bool wpd_sim_camera_event(int camera, uint16_t code, const uint32_t* params, uint32_t count);

// Operations the camera received, oldest first (the newest 4096).
struct wpd_sim_op_t {
  int camera;
  uint16_t code;
  uint32_t transaction_id;
  uint32_t params[5];
  uint32_t param_count;
  uint16_t response;   // 0 when it was not answered
  uint64_t data_in;    // data-phase bytes received from the host
  uint64_t data_out;   // data-phase bytes sent (or meant to be)
  int64_t steady_ns;   // when the command reached the camera (steady clock, real time)
  int32_t thread;      // the kernel's id of the thread that wrote the command
};
uint32_t wpd_sim_trace_count();
bool wpd_sim_trace_at(uint32_t index, wpd_sim_op_t* out);
void wpd_sim_trace_clear();
// Cancel and device-status class requests received, per camera.
uint32_t wpd_sim_camera_cancels(int camera);
