#pragma once
// Layer: the PTP protocol core (vekt/camera/mtp/). It may include
// vekt/core, vekt/image, the camera layer (vekt/camera) and platform/wpd;
// never the vendor extensions (mtp/canon, mtp/nikon) nor the driver
// (camera/wpd).
//
// The captures of a camera: every capture the host asks for, from its
// request to its end, and which of them each new object of the camera
// belongs to. A capture's life is a table of states and inputs (the cells
// in mtpcapture.cpp); everything that moves a capture goes through it.
//
// A new object is given, in this order of evidence, to the capture whose
// InitiateCapture its event names by transaction id; to the capture whose
// files carry the same file number (the number the file names of one shot
// share) and lack its format; else, in the order the body makes shots, to
// the oldest capture still open that it fits and that was asked for before
// the object reached the host. A capture ends when it has the files its
// quality makes, when its CaptureComplete says so, when a later capture
// ends or is given a file by order or number (the body reports a shot's
// files, and ends it, before the next shot's), or when its shot is given
// up; an ended capture takes only a file that names it or carries its
// number.
//
// Threads: the camera thread, or the camera's USB thread of shots while the
// camera thread waits for it; mtp_device_object_arrived from any thread.

#include <atomic>
#include <cstdint>

#include "vekt/core/stringid.h"

namespace vekt {

class CameraRequest;
struct mtpdevice_t;

enum mtpcapture_state_t : int32_t {
  MTP_CAPTURE_STATE_REQUESTED = 0,  // the capture operation is out, not yet answered
  MTP_CAPTURE_STATE_ANSWERED = 1,   // the body took it; no file yet
  MTP_CAPTURE_STATE_FILES_IN = 2,   // its shot has its photo; further files of it may come
  MTP_CAPTURE_STATE_ENDED = 3,      // it takes no file but its own by name or number
  MTP_CAPTURE_STATE_COUNT = 4,
};

enum mtpcapture_input_t : int32_t {
  MTP_CAPTURE_INPUT_TAKEN = 0,       // the body answered the capture operation OK
  MTP_CAPTURE_INPUT_REFUSED = 1,     // the body refused it, or it did not go out
  MTP_CAPTURE_INPUT_FILE = 2,        // a file of it, and more may come
  MTP_CAPTURE_INPUT_LAST_FILE = 3,   // the last file its quality makes
  MTP_CAPTURE_INPUT_COMPLETE = 4,    // its CaptureComplete, or StoreFull
  MTP_CAPTURE_INPUT_SUPERSEDED = 5,  // a later capture was given a file: all of this one's are in
  MTP_CAPTURE_INPUT_ABANDONED = 6,   // its shot was given up (its deadline, the camera's going)
  MTP_CAPTURE_INPUT_COUNT = 7,
};

// What a transition means for the capture's shot.
enum mtpcapture_outcome_t : int32_t {
  MTP_CAPTURE_OUTCOME_NONE = 0,
  MTP_CAPTURE_OUTCOME_PHOTO = 1,   // the file is the shot's photo: the shot has ended with it
  MTP_CAPTURE_OUTCOME_MORE = 2,    // the file is a further one of the shot
  MTP_CAPTURE_OUTCOME_FAILED = 3,  // the capture ended without a file: its shot fails
};

struct mtpcapture_cell_t {
  int32_t state;
  int32_t input;
  int32_t outcome;
  int32_t next;
};

// The cell of a state and an input; every pair has one.
mtpcapture_cell_t mtp_capture_transition(int32_t state, int32_t input);
const char* mtp_capture_state_name(int32_t state);
const char* mtp_capture_input_name(int32_t input);

constexpr uint32_t kMtpCaptureFilesKept = 4;  // the files (format and place) a capture remembers

struct mtpcapture_t {
  uint32_t serial = 0;          // the camera's captures counted from 1
  int32_t state = MTP_CAPTURE_STATE_REQUESTED;
  uint32_t transaction_id = 0;  // its capture operation's; 0 when the transport did not say
  int32_t expected = 0;         // files its quality makes; 0 when the quality does not tell
  int32_t seen = 0;             // files it has been given
  bool completed = false;       // its CaptureComplete came (or the body sends none)
  uint8_t failure = 0;          // an mtp_capture_failure_t, once it ended without a file
  uint64_t requested_at = 0;    // the camera's count of arrived events when it was asked for
  uint32_t number = 0;          // the file number of its files; 0 none yet
  uint32_t kinds[kMtpCaptureFilesKept] = {};    // the formats of its files
  uint64_t places[kMtpCaptureFilesKept] = {};   // and where each was written
  uint32_t kind_count = 0;
  stringid_t requester;         // who asked for the shot; one reference held
};

constexpr uint32_t kMtpCapturesKept = 8;

struct mtpcaptures_t {
  mtpcapture_t open[kMtpCapturesKept];  // oldest first; ended ones stay while there is room
  uint32_t count = 0;
  uint32_t next_serial = 1;
  uint32_t current = 0;              // the capture of the shot last asked for; 0 none
  uint16_t last_refusal = 0;         // the response that refused the last capture; 0 none
  std::atomic<uint64_t> arrivals{0};  // events that reached the host from the camera
};

// A new object of the camera as its event tells it; every field may be unknown.
struct mtpnewobject_t {
  uint32_t transaction_id = 0;  // the event's; 0 or all ones: none
  uint32_t kind = 0;            // its format; 0 unknown
  uint64_t place = 0;           // where it was written (storage or folder); 0 unknown
  uint32_t number = 0;          // its file number; 0 none
  uint64_t arrived = 0;         // its stamp from mtp_device_object_arrived; 0: no stamp
};

// Whose the object is and what it is to that capture's shot.
struct mtpclaim_t {
  const mtpcapture_t* capture = nullptr;  // null: of no capture of ours
  int32_t outcome = MTP_CAPTURE_OUTCOME_NONE;
  bool current = false;  // the capture is the one of the shot last asked for
};

// Forgets every capture (their requesters let go).
void mtp_captures_clear(mtpcaptures_t* captures);

// The file number of a camera's file name: the digits that end its base
// name ("IMG_0042.JPG" 42); 0 for a name without one.
uint32_t mtp_file_number(strview_t name);
// The files a shot makes as the camera's quality tells them: 1, or 2 for
// RAW + JPEG; 0 when the quality does not say.
int32_t mtp_device_files_expected(const mtpdevice_t* device);

// Stamps an event of the camera as it reaches the host (any thread).
uint64_t mtp_device_object_arrived(mtpdevice_t* device);
// A capture is being asked of the camera for `request` (none: by hand).
void mtp_device_capture_requested(mtpdevice_t* device, const CameraRequest* request);
// The body's answer to it: taken, with the operation's transaction id, or
// refused with `response`.
void mtp_device_capture_answered(mtpdevice_t* device, bool taken, uint32_t transaction_id, uint16_t response);
// The shot of the capture last asked for has ended without its photo: it
// is waited for no longer.
void mtp_device_capture_abandoned(mtpdevice_t* device);
// A new object of the camera: the capture it belongs to, counting it.
mtpclaim_t mtp_device_claim_object(mtpdevice_t* device, const mtpnewobject_t* object);
// CaptureComplete or StoreFull with the transaction id its container
// carried (0 or all ones: none). When it ends the capture of a waiting
// shot without a file, that capture failed (capture_failed and its
// reason, change bit 0x20).
void mtp_device_capture_event(mtpdevice_t* device, uint32_t code, uint32_t transaction_id);
// The last capture was refused with Device_Busy: worth asking again.
bool mtp_device_capture_busy(const mtpdevice_t* device);
// The capture of the shot last asked for, while the table holds it.
const mtpcapture_t* mtp_device_current_capture(const mtpdevice_t* device);

}  // namespace vekt
