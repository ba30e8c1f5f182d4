#pragma once
// Test side of the simulated camera SDK: simulated cameras and the hooks that
// drive them. Cameras exist only when a test adds them, or, when the SDK is
// initialised with none, when the environment sets TETHRA_SIMULATED_EOS=N
// (N default cameras, at most 64). Hooks may be called from any thread.
//
// A simulated camera keeps a value and a value list for every property the
// Canon driver reads or writes, card slots whose cards can be absent, full or
// formatted, and its own clock, which runs on the project's wall clock (so a
// driven clock drives it). A shot makes one file per image (two for
// RAW+JPEG, a CR2 and a JPG sharing one group id) and reports each by SaveTo:
// on the card, DirItemCreated; to the computer, DirItemRequestTransfer; both,
// the transfer and then the creation, file by file. As a camera does, it
// answers the shutter as soon as the shot is taken and makes the images
// afterwards, off the SDK call, on a thread of the simulator; a file's event
// is queued with the shot but delivered only once the file's image is made
// (the pump waits for it, in real time). Photos and liveview frames
// are real JPEG test cards showing the camera number, the shot or frame count
// and the camera's time; a CR2 is a small TIFF holding such a JPEG. The
// faults tests put on the SDK's calls are in edsdk_sim_faults.h.

#include <cstdint>

#include "platform/edsdk/edsdk_types.h"

struct eds_sim_camera_desc_t {
  const char* description = "Canon EOS 5D Mark III";  // device description
  const char* productName = nullptr;  // ProductName; null: the description
  const char* serial = nullptr;       // BodyID; null: 12 digits from the number
  const char* ownerName = "";
  const char* portName = nullptr;     // null: "usb:sim-<number>"
  // The stem of the camera's file names before their number, as a camera's
  // file-name setting makes it; null: "IMG" for photos, "MVI" for movies.
  const char* filePrefix = nullptr;
  // Models without liveview (5D, 350D) lack the liveview properties and
  // commands; models without the shutter-button command refuse it and the
  // liveview autofocus with EDS_ERR_NOT_SUPPORTED.
  bool liveview = true;
  bool shutterButton = true;
  int cardSlots = 1;  // card slots, 1 or 2, each with a card
  int photoWidth = 1024;
  int photoHeight = 683;
  int evfWidth = 640;
  int evfHeight = 424;
  int sensorWidth = 5760;
  int sensorHeight = 3840;
  uint64_t minFileSize = 0;  // photos are padded after their image to this size
  // Every command sent to the camera (EdsSendCommand) takes this long to
  // answer, as over USB; a shot is taken at its end. On the project's clock.
  uint32_t commandLatencyUs = 0;
};

enum eds_sim_card_t : int {
  EDS_SIM_CARD_ABSENT = 0,
  EDS_SIM_CARD_PRESENT = 1,
  EDS_SIM_CARD_FULL = 2,
};

// Forgets every camera, hook, trace entry and count, and terminates the SDK
// when it is initialised; handlers still queued on a pump are dropped.
void eds_sim_reset();

// Adds a plugged-in camera (null: the defaults); returns its number, from 1, or
// 0 when the description is unusable. A camera-added handler is told.
int eds_sim_camera_add(const eds_sim_camera_desc_t* desc);
int eds_sim_camera_count();

// Unplugging sends Shutdown to an open session; the camera leaves the list and
// calls on its reference fail. Plugging it in again makes a new reference and
// tells the camera-added handler; settings, cards and files are kept.
bool eds_sim_camera_unplug(int camera);
bool eds_sim_camera_plug(int camera);
// The camera's current reference without taking one; null while unplugged or
// before it was first listed.
eds_ref_t eds_sim_camera_ref(int camera);

// Property values as the user would change them on the camera: a change is
// reported to an open session (PropertyChanged, or PropertyDescChanged for a
// list). Lists are cut to EDS_DESC_ELEMENTS when read.
bool eds_sim_camera_set_value(int camera, uint32_t property, int32_t param, uint32_t value);
bool eds_sim_camera_value(int camera, uint32_t property, int32_t param, uint32_t* value);
bool eds_sim_camera_set_list(int camera, uint32_t property, const int32_t* values, int count);
bool eds_sim_camera_set_text(int camera, uint32_t property, const char* text);

// A card change is reported to an open session as a volume update.
bool eds_sim_camera_set_card(int camera, int slot, eds_sim_card_t state);
int eds_sim_camera_card_files(int camera, int slot);
int eds_sim_camera_card_formats(int camera, int slot);

// Liveview answers EDS_ERR_OBJECT_NOTREADY to this many downloads each time it
// is switched on (default 2).
bool eds_sim_camera_set_evf_not_ready(int camera, int calls);
// Whether focusing is reported as a FocusInfo property event (default true).
bool eds_sim_camera_set_focus_report(int camera, bool reports);
// Photos and liveview frames show the text as a Code 128 barcode (up to 64
// characters of ASCII) that a barcode reader decodes; null or "" turns it off.
bool eds_sim_camera_set_barcode(int camera, const char* text);
// The next `calls` session calls of the camera answer EDS_ERR_DEVICE_BUSY.
bool eds_sim_camera_busy(int camera, int calls);
// Sends a camera state event (CaptureError, InternalError, ...) to an open session.
bool eds_sim_camera_post_state_event(int camera, uint32_t event, uint32_t data);
// Shots taken whose images are not made yet, over every camera.
uint32_t eds_sim_captures_pending();
// While held, no image is made: shots are taken and their events queued, and
// a pump that reaches such an event waits until the hold is let go. For tests
// that look between a shot and its image; eds_sim_reset lets go.
void eds_sim_hold_captures(bool hold);
// Shots (and movies) taken; files are numbered by it.
uint32_t eds_sim_camera_shots(int camera);
bool eds_sim_camera_session_open(int camera);

// One SDK call as made. `camera` is the camera it concerns (0 none); args:
// GetChildAtIndex index; Get/SetPropertyData property, param, size;
// GetPropertyDesc property; SendCommand command, param; SendStatusCommand
// command, param; SetCapacity free clusters, bytes per sector, reset; Download
// size; CreateMemoryStreamFromPointer size; Set*EventHandler event.
struct eds_sim_call_t {
  const char* function;
  int camera;
  uint64_t args[3];
  eds_error_t result;
  // Steady clock (not the project's, which may be driven) when the call was
  // made, in nanoseconds; only for timing the road in benchmarks.
  int64_t steadyNs;
};

// The newest 4096 calls, oldest first.
uint32_t eds_sim_trace_count();
bool eds_sim_trace_at(uint32_t index, eds_sim_call_t* out);
void eds_sim_trace_clear();

// SDK calls made from a thread other than the one that initialised the SDK.
uint32_t eds_sim_foreign_thread_calls();
// References handed out and not given back, now and when EdsTerminateSDK last
// ran (-1 before it ran).
uint32_t eds_sim_references_out();
int64_t eds_sim_references_at_terminate();
// Bytes of file data the simulated cameras hold: their cards' files and
// those of directory items still referenced, each file counted once.
uint64_t eds_sim_file_bytes();
