#pragma once
// Layer: the PTP protocol core (vekt/camera/mtp/). It may include
// vekt/core, vekt/image, the camera layer (vekt/camera) and platform/wpd;
// never the vendor extensions (mtp/canon, mtp/nikon) nor the driver
// (camera/wpd).
//
// The core sits with the camera drivers, beside camera/eos and camera/wpd,
// as one of their parts: it builds on the camera layer's model and texts as
// every driver does, and the portable-device driver builds on it; the shared
// camera layer never includes a driver.
//
// The PTP/MTP object of one camera. The camera that owns it creates it with
// its transports and back-calls, connects it, calls its operations on the
// camera thread and its update once per cycle; the update returns change
// bits from which the camera refreshes its record and settings.
//
// The object is vendor-neutral: identification reads DeviceInfo and lets a
// vendor setup fill the operation table, function pointers through which
// every vendor-specific step runs. Around it the core keeps the property
// table, the twelve slots, the event queue, the poll timers, the failure
// counts, the clock offset and the download bookkeeping.
//
// Threads: everything runs on the camera thread except download_object,
// which a "USBXFER" thread runs while its job is in state 1. Every
// transport call is made under the transport lock, so a download and a
// command of one camera never overlap on the wire. The manager's lock may
// be held while a transport lock is taken, never the reverse: nothing that
// holds the transport lock calls into the manager.

#include <cstdint>
#include <mutex>

#include "vekt/camera/mtp/mtpbuffer.h"
#include "vekt/camera/mtp/mtpcapture.h"
#include "vekt/camera/mtp/mtpdeviceinfo.h"
#include "vekt/camera/mtp/mtpobjectinfo.h"
#include "vekt/camera/mtp/mtppropinfo.h"
#include "vekt/camera/mtp/mtpslot.h"
#include "vekt/camera/mtp/mtpvalue.h"
#include "vekt/core/buffer.h"
#include "vekt/core/hashtable.h"
#include "vekt/core/log.h"
#include "vekt/core/string.h"
#include "vekt/core/time.h"
#include "vekt/core/vector.h"

namespace vekt {

class CameraPhoto;
class CameraRequest;
struct mtpmanager_t;
struct mtpdevice_t;
struct mtpdownload_t;

constexpr uint32_t kMtpResponseOk = 0x2001;
constexpr uint32_t kMtpTransportFailureBytes = 48;

// Holds a record's re-entrant `lock` for a scope and counts the holds in
// its `locked` (the device's transport lock, the manager's lock).
template <typename R>
struct mtp_hold_t {
  R* record;
  explicit mtp_hold_t(R* r) : record(r) {
    record->lock.lock();
    ++record->locked;
  }
  ~mtp_hold_t() {
    --record->locked;
    record->lock.unlock();
  }
  mtp_hold_t(const mtp_hold_t&) = delete;
  mtp_hold_t& operator=(const mtp_hold_t&) = delete;
};

// Why a capture ended without a photo.
enum mtp_capture_failure_t : uint8_t {
  MTP_CAPTURE_REFUSED = 0,     // the camera said so (or gave no reason)
  MTP_CAPTURE_NO_FILE = 1,     // CaptureComplete came and no new object before it
  MTP_CAPTURE_STORE_FULL = 2,  // StoreFull
};

// Change bits of mtp_device_update.
enum mtp_change_t : uint32_t {
  MTP_CHANGE_DEVICE_INFO = 0x1,
  MTP_CHANGE_BATTERY = 0x2,
  MTP_CHANGE_PROPERTIES = 0x4,
  MTP_CHANGE_CLOCK = 0x8,
  MTP_CHANGE_EVENTS = 0x10,
  MTP_CHANGE_CAPTURE = 0x20,
  MTP_CHANGE_AUTOFOCUS = 0x40,
  MTP_CHANGE_LIVEVIEW_FRAME = 0x80,
  MTP_CHANGE_LIVEVIEW_STATE = 0x100,
  MTP_CHANGE_VIDEO = 0x200,
  MTP_CHANGE_BULB = 0x400,
  MTP_CHANGE_MIRROR_LOCKUP = 0x800,
  MTP_CHANGE_CARDS = 0x1000,
  MTP_CHANGE_DOWNLOADS = 0x2000,
};

// The transports (see wpdtransport.h) and the camera's back-calls.
using mtp_command_fn = uint32_t (*)(uint32_t extension, uint32_t code, const uint32_t* params, uint32_t count,
                                    void* user);
using mtp_read_fn = uint32_t (*)(uint32_t extension, uint32_t code, const uint32_t* params, uint32_t count,
                                 mtpbuffer_t* buffer, void* user);
using mtp_write_fn = uint32_t (*)(uint32_t extension, uint32_t code, const uint32_t* params, uint32_t count,
                                  const mtpbuffer_t* buffer, void* user);
using mtp_device_path_fn = const char16_t* (*)(void* user);
// A new object the vendor layer found: the camera makes its photo (or none).
using mtp_photo_added_fn = CameraPhoto* (*)(const mtpobjectinfo_t* info, void* user);
// A finished download job, on the camera thread: true only when the photo
// was saved (and its SHA-1 recorded), which is what lets the card copy go.
using mtp_photo_downloaded_fn = bool (*)(mtpdownload_t* job, void* user);

// The event queue's entries.
struct mtpevent_t {
  uint32_t code = 0;
  uint32_t parameter = 0;
};

// Download job states.
enum mtp_download_state_t : uint32_t {
  MTP_DOWNLOAD_QUEUED = 0,
  MTP_DOWNLOAD_RUNNING = 1,    // on a download thread
  MTP_DOWNLOAD_DONE = 2,       // result not yet delivered
  MTP_DOWNLOAD_DELIVERED = 3,  // the camera thread has taken the result
  MTP_DOWNLOAD_FINISHED = 4,   // to be freed
};

struct mtpdownload_t {
  uint32_t state = MTP_DOWNLOAD_QUEUED;
  CameraPhoto* photo = nullptr;     // the photo the data is for (may be none)
  uint8_t camera_transfer = 0;      // the camera itself announced the object for transfer
  uint8_t success = 0;              // download_object's result
  uint8_t saved = 0;                // the camera layer saved the photo (set before download_finished)
  uint8_t delete_after = 0;         // delete_after_download when the job was made
  uint8_t cancelled = 0;            // given up by a wait that timed out: delivered as failed
  uint8_t delivering = 0;           // the camera thread is delivering it (no one else may)
  float rate = 0.0f;                // megabytes per second
  mtpdevice_t* device = nullptr;
  mtpobjectinfo_t object;           // copy; extension the device's
  mtpbuffer_t* buffer = nullptr;    // a download thread's own, or the manager's download buffer
};

struct mtpdevice_t {
  mtpmanager_t* manager = nullptr;  // its command_buffer serves every command and property read
  void* user = nullptr;             // handed back to the transports and back-calls
  void* vendor_state = nullptr;     // the vendor extension's record; freed (heap_free) at destroy
  std::recursive_mutex lock;        // the transport lock
  uint8_t locked = 0;               // depth of the transport lock's holds (under the lock)

  // Operation table: the first six from create, the rest from the vendor setup.
  mtp_command_fn command = nullptr;
  mtp_read_fn read = nullptr;
  mtp_write_fn write = nullptr;
  mtp_device_path_fn device_path = nullptr;
  mtp_photo_added_fn photo_added = nullptr;
  mtp_photo_downloaded_fn photo_downloaded = nullptr;
  bool (*open)(mtpdevice_t* device) = nullptr;
  void (*close)(mtpdevice_t* device) = nullptr;
  bool (*get_property_desc)(mtpdevice_t* device, mtppropinfo_t* property) = nullptr;
  bool (*get_property_value)(mtpdevice_t* device, mtppropinfo_t* property) = nullptr;
  bool (*set_property_value)(mtpdevice_t* device, mtppropinfo_t* property, const mtpvalue_t* value) = nullptr;
  void (*poll_events)(mtpdevice_t* device) = nullptr;
  void (*handle_event)(mtpdevice_t* device, uint32_t code, uint32_t parameter) = nullptr;
  bool (*take_photo)(mtpdevice_t* device, CameraRequest* request) = nullptr;
  bool (*bulb_start)(mtpdevice_t* device, uint64_t duration, timeunit_t unit, CameraRequest* request) = nullptr;
  bool (*bulb_stop)(mtpdevice_t* device) = nullptr;
  bool (*download_object)(mtpdevice_t* device, mtpdownload_t* job) = nullptr;
  void (*download_finished)(mtpdevice_t* device, mtpdownload_t* job) = nullptr;
  bool (*remove_object)(mtpdevice_t* device, const mtpobjectinfo_t* object) = nullptr;
  bool (*autofocus)(mtpdevice_t* device, CameraRequest* request, int32_t a, int32_t b) = nullptr;
  void (*poll_battery)(mtpdevice_t* device) = nullptr;
  bool (*enable_liveview)(mtpdevice_t* device, bool on) = nullptr;
  void (*poll_liveview)(mtpdevice_t* device) = nullptr;
  void (*fetch_liveview)(mtpdevice_t* device) = nullptr;
  bool (*liveview_zoom)(mtpdevice_t* device, bool on) = nullptr;
  bool (*liveview_position)(mtpdevice_t* device, int32_t x, int32_t y) = nullptr;
  bool (*liveview_focus)(mtpdevice_t* device, int32_t step) = nullptr;
  bool (*enable_dof)(mtpdevice_t* device, bool on) = nullptr;
  bool (*enable_video)(mtpdevice_t* device, bool on) = nullptr;
  void (*poll_video)(mtpdevice_t* device) = nullptr;
  bool (*format_cards)(mtpdevice_t* device, CameraRequest* request, int32_t a, int32_t b) = nullptr;
  bool (*query_cards)(mtpdevice_t* device, vector_t<uint32_t>* storage_ids) = nullptr;
  mtp_value_text_fn value_text = nullptr;
  bool (*filter_failure)(mtpdevice_t* device, uint32_t operation, uint32_t response) = nullptr;
  // The driver's: a request (a shot) waits for the camera thread, or the
  // thread is to stop. A round of background reads stops for it between two
  // transactions and goes on at the next update, so the shot waits only for
  // the one on the wire.
  bool (*request_waiting)() = nullptr;

  mtpdeviceinfo_t device_info;
  int32_t vendor = 3;             // 1 Canon, 2 Nikon, 3 other
  uint32_t model_id = 0x20039;
  uint32_t extension = 0;         // namespace of code names: 0 standard, 1 Canon, 2 Nikon
  int64_t clock_offset_ms = 0;    // camera clock minus computer clock
  uint8_t fast_poll = 0;          // a capture or autofocus was started: events are polled faster
  uint64_t poll_interval_ms = 0;
  uint64_t video_poll_interval_ms = 1000;
  timeout_t poll_timer, battery_timer, liveview_state_timer, liveview_frame_timer, video_timer, bulb_timer;
  timeout_t property_timer;       // the generic poll's reads of the bound properties
  uint32_t poll_resume = 0;       // a poll round cut short for a request goes on from this step + 1 (0: none)
  uint32_t refresh_resume = 0;    // the refresh of changed properties likewise, by slot + 1
  float download_rate = 0.0f;     // of the last successful download
  int32_t pending_downloads = 0;  // queued or running; while above 0 the camera is busy
  // Communication failure counts. The transports and the download threads
  // change them under the transport lock.
  int32_t minor_failures = 0, fatal_failures = 0, zero_reads = 0, mismatch_reads = 0;
  int32_t card_count = -1;
  int32_t files_per_shot = 1;
  bool files_per_shot_known = false;  // the quality says so; else files_per_shot is a guess
  uint8_t capture_pending = 0, capture_failed = 0;
  uint8_t capture_failure = 0;    // why the last capture failed: an mtp_capture_failure_t
  mtpcaptures_t captures;         // the captures asked of the camera (mtpcapture.h)
  uint32_t last_transaction_id = 0;  // of the last operation without data, as the transport said (0 unknown)
  // What the transport saw instead of the camera's answer to the last
  // operation ("no answer in 5.0 s"); empty when the camera answered. The
  // failure lines give it in place of the response the transport made up.
  char transport_failure[kMtpTransportFailureBytes] = {};
  uint32_t last_response = 0;  // the camera's answer to the last operation sent (0: none came), under the lock
  uint8_t autofocus_supported = 0, autofocus_pending = 0, autofocus_result = 0;
  int32_t power_source = 2;       // 0 external, 1 battery (level valid), 2 no reading
  uint8_t battery_level = 0;
  uint8_t liveview_supported = 0, dof_supported = 0, liveview_active = 0, liveview_zoomed = 0, dof_active = 0,
          liveview_wanted = 0, zoom_wanted = 0;
  int32_t liveview_fps = 20, video_fps = 20;
  int32_t liveview_width = 0, liveview_height = 0;
  float liveview_zoom_rect[4] = {0, 0, 0, 0};
  uint32_t frame_id = 0, frame_version = 0;
  buffer_t liveview_frame;
  uint8_t video_supported = 0, video_recording = 0, video_pending = 0, video_result = 0;
  uint8_t bulb_supported = 0, bulb_allowed = 0, bulb_running = 0;
  uint8_t mirror_lockup_supported = 0, mirror_locked = 0, mirror_ready = 0;
  uint8_t event_mode = 0;
  uint8_t object_source = 0;      // 0: new photos come from WPD object events; 1: the vendor layer reports them
  uint8_t download_all = 1, download_jpeg_only = 0, delete_after_download = 0;
  uint8_t photo_option = 0;
  uint32_t changes = 0;
  vector_t<uint32_t> changed_properties;  // codes to refresh at the next update with bit 0x4
  vector_t<mtpevent_t> event_queue;       // for handle_event; a capture's end carries its transaction id
  hashtable_t property_table;             // mtppropinfo_t pointers; bucket = code % 100, sorted by code
  mtpslot_t slots[MTP_SLOT_COUNT];
  uint8_t registered = 0;  // with the manager
  int32_t usb_slot = -1;   // USB controller slot, -1 none
};

// The interval tables of the event poll.
constexpr uint64_t kMtpPollBatteryMs = 1000, kMtpPollBatteryFastMs = 100;
constexpr uint64_t kMtpPollMainsMs = 100, kMtpPollMainsFastMs = 20;
constexpr uint64_t kMtpBatteryPollSeconds = 60;
// How often the generic poll reads the bound properties of a camera.
constexpr uint64_t kMtpPropertyPollMs = 1000;

void mtp_device_create(mtpdevice_t* device, mtpmanager_t* manager, mtp_command_fn command, mtp_read_fn read,
                       mtp_write_fn write, mtp_device_path_fn device_path, mtp_photo_added_fn photo_added,
                       mtp_photo_downloaded_fn photo_downloaded, void* user);
// Frees what create and the vendor made. Waits (with a time-out) for the
// camera's downloads first; while a download thread still runs a job of
// the camera nothing is freed and the result is false: the owner must then
// keep the record too, as the thread will still use it.
bool mtp_device_destroy(mtpdevice_t* device);
// Defaults, generic property handlers, empty slots; run by every
// identification. The count of pending downloads is left as it is.
void mtp_device_reset(mtpdevice_t* device);
// Every operation a vendor setup fills (open to filter_failure) becomes none.
void mtp_device_clear_operations(mtpdevice_t* device);
// Empties the queues, identifies, lets the vendor open the camera, registers
// it with the manager, reads its clock and updates it. False when DeviceInfo
// cannot be read or the vendor cannot open it.
bool mtp_device_connect(mtpdevice_t* device);
// Drains the camera's downloads, unregisters it, ends liveview, DOF, video
// and bulb, and lets the vendor close it.
void mtp_device_disconnect(mtpdevice_t* device);
// Reads DeviceInfo, resets the table and runs the vendor setup. A DeviceInfo
// that cannot be read leaves everything as it was and gives false.
bool mtp_device_identify(mtpdevice_t* device);

// The manager's command buffer, which every command and property read on
// the camera thread uses; null for a device made without a manager.
mtpbuffer_t* mtp_device_command_buffer(mtpdevice_t* device);

// DeviceInfo lists the operation, the event.
bool mtp_device_lists_operation(const mtpdevice_t* device, uint32_t code);
bool mtp_device_lists_event(const mtpdevice_t* device, uint32_t code);
// The three sends: under the transport lock; true on response 0x2001 only.
// An operation the camera's DeviceInfo does not list, standard or vendor,
// is not sent (logged now and then; false).
// `transaction_id` (optional) receives the id the command went out with,
// 0 when the transport did not say.
bool mtp_device_send_command(mtpdevice_t* device, uint32_t code, const uint32_t* params, uint32_t count,
                             uint32_t* transaction_id = nullptr);
bool mtp_device_read(mtpdevice_t* device, mtpbuffer_t* buffer, uint32_t code, const uint32_t* params,
                     uint32_t count);
bool mtp_device_write(mtpdevice_t* device, const mtpbuffer_t* buffer, uint32_t code, const uint32_t* params,
                      uint32_t count);

// The camera's record of a property, read when stale (or with force); null
// for a property it does not list or cannot read. One the camera answered
// Operation_Not_Supported or DeviceProp_Not_Supported is not read again
// until the camera is identified anew: its record stays as it was told.
mtppropinfo_t* mtp_device_get_property(mtpdevice_t* device, uint32_t code, bool force);
// The record as it is, without reading; null when the camera does not list it.
mtppropinfo_t* mtp_device_find_property(mtpdevice_t* device, uint32_t code);
// A property the camera made known after identification (a vendor's event
// names it): listed among DeviceInfo's properties and given a new record,
// which a code already known keeps. Null when no record can be made.
mtppropinfo_t* mtp_device_add_property(mtpdevice_t* device, uint32_t code);
void mtp_device_mark_property(mtpdevice_t* device, uint32_t code);
// Queues a code to be read again at the next update with bit 0x4 (once,
// however often it is queued).
void mtp_device_queue_property(mtpdevice_t* device, uint32_t code);
bool mtp_device_set_property_value(mtpdevice_t* device, uint32_t code, const mtpvalue_t* value);
// The value at an index of the property's allowed values.
bool mtp_device_set_property(mtpdevice_t* device, uint32_t code, int32_t index);

// An event a vendor event reader got from the camera, with the transaction
// id of its container where the reader has one (0: none).
void mtp_device_handle_event(mtpdevice_t* device, uint32_t code, const uint32_t* params, uint32_t count,
                             uint32_t transaction_id = 0);
// A request waits for the camera thread: background reads stop for it.
bool mtp_device_request_waiting(const mtpdevice_t* device);
// Once per camera-thread cycle; returns the change bits and clears them.
// While downloads are pending it does nothing and returns 0.
uint32_t mtp_device_update(mtpdevice_t* device);
// True (and logged) when the camera stopped answering: a fatal failure,
// five zero-sized reads or three broken transfers since its last full answer
// (an answer resets the counts). Asked at every cycle, changes or none.
bool mtp_device_check_link(mtpdevice_t* device);

bool mtp_device_take_photo(mtpdevice_t* device, CameraRequest* request);
bool mtp_device_take_photo_bulb(mtpdevice_t* device, uint64_t duration, timeunit_t unit, CameraRequest* request);
bool mtp_device_autofocus(mtpdevice_t* device, CameraRequest* request, int32_t a, int32_t b);
bool mtp_device_set_zoom(mtpdevice_t* device, bool on);
bool mtp_device_query_time(mtpdevice_t* device);
bool mtp_device_set_time(mtpdevice_t* device, int64_t offset, timeunit_t unit);
bool mtp_device_query_cards(mtpdevice_t* device);
// The camera's storage ids through query_cards; a failure logs its line.
bool mtp_device_storage_ids(mtpdevice_t* device, vector_t<uint32_t>* ids);

// Queues a download of the object for the photo (or runs it at once with
// fewer than two cameras connected). False when the camera is not
// registered or the job cannot be made.
bool mtp_device_download(mtpdevice_t* device, const mtpobjectinfo_t* object, uint8_t camera_transfer,
                         CameraPhoto* photo);
// On the camera thread: the vendor hook, the camera's back-call, the rate,
// and the card copy deleted when the policy says so and the photo was saved.
void mtp_device_finish_download(mtpdevice_t* device, mtpdownload_t* job);
mtpdownload_t* mtp_download_create(mtpdevice_t* device, const mtpobjectinfo_t* object, uint8_t camera_transfer,
                                   CameraPhoto* photo);
void mtp_download_free(mtpdownload_t* job);

}  // namespace vekt
