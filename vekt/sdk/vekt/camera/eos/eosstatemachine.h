#pragma once
// The state machine every operation of a Canon camera passes through. An
// event, looked up with the current state in one fixed transition table,
// gives the action to run and the state to enter; the state is taken only
// when the action succeeds. The table keeps a camera that is busy with a
// shot, a bulb exposure or an autofocus from taking another, pauses liveview
// while a photo is pending and turns every request made while disconnected
// into a failure. A shot whose file never arrives is failed after
// EOS_PHOTO_WAIT_MS, so a lost file event cannot leave the camera refusing
// shots for good. Camera thread only.

#include <cstdint>

#include "vekt/camera/eos/eosevent.h"
#include "vekt/core/time.h"

namespace vekt {

enum eos_state_t : int32_t {
  STATE_Disconnected = 0,
  STATE_Ready = 1,
  STATE_PhotoPending = 2,
  STATE_BulbPending = 3,
  STATE_FocusPending = 4,
  STATE_Invalid = 5,
  STATE_Max = 6,
};

enum eos_event_t : int32_t {
  EVENT_Connect = 0,
  EVENT_Disconnect = 1,
  EVENT_TakePhoto = 2,
  EVENT_Autofocus = 3,
  EVENT_FocusComplete = 4,
  EVENT_BulbStart = 5,
  EVENT_BulbStop = 6,
  EVENT_SendCommand = 7,
  EVENT_SetProperty = 8,
  EVENT_Download = 9,
  EVENT_DownloadLiveview = 10,
  EVENT_Format = 11,
  EVENT_PhotoTaken = 12,
  EVENT_PhotoFailed = 13,
  EVENT_PropertyChanged = 14,
  EVENT_TransferRequest = 15,
  EVENT_VolumeUpdated = 16,
  EVENT_Disconnected = 17,
  EVENT_None = 18,  // raised by nothing; no transition exists for it
  EVENT_Max = 19,
};

enum eos_action_t : int32_t {
  ACTION_OpenSession = 0,
  ACTION_CloseSession = 1,
  ACTION_SendCommand = 2,
  ACTION_SetProperty = 3,
  ACTION_Download = 4,
  ACTION_DownloadLiveview = 5,
  ACTION_Format = 6,
  ACTION_CheckVolumes = 7,
  ACTION_ProcessTransfer = 8,
  ACTION_NotifyPhoto = 9,
  ACTION_NotifyFocus = 10,
  ACTION_NotifyFailure = 11,
  ACTION_NotifyProperty = 12,
  ACTION_NotifyError = 13,
  ACTION_Abort = 14,
  ACTION_None = 15,
  ACTION_Max = 16,
};

// Names as the log prints them; values outside the enums give "Max".
const char* eos_state_name(int32_t state);
const char* eos_event_name(int32_t event);
const char* eos_action_name(int32_t action);

// One cell of the table. A next state of STATE_Invalid means no transition.
struct eostransition_t {
  int32_t state;
  int32_t event;
  int32_t action;
  int32_t nextState;
};

constexpr int32_t EOS_TRANSITION_COUNT = STATE_Max * EVENT_Max;

// The process-wide table of STATE_Max x EVENT_Max cells, indexed by
// state x EVENT_Max + event; built before main and only read afterwards.
const eostransition_t* eos_transition_table();
// The cell of (state, event); the empty cell {Invalid, None, None, Invalid}
// for values outside the table.
eostransition_t eos_transition(int32_t state, int32_t event);

// How long a shot may wait in STATE_PhotoPending for its file. A bulb shot
// waits this much longer than its exposure lasted, since long-exposure noise
// reduction keeps the camera busy for about as long again.
constexpr uint32_t EOS_PHOTO_WAIT_MS = 30000;

// The operations the actions run, implemented by the Canon device;
// the machine runs one of these per accepted event. Each takes the event
// record and may change it (a transfer stores its photo there). They run with
// the machine busy and its state still the one the event arrived in, and must
// not raise events through the machine; notifyProperty may, when it is run
// directly for a property event outside the machine.
class EosActions {
 public:
  virtual ~EosActions() = default;
  virtual bool openSession(eosevent_t* record) = 0;
  virtual bool closeSession(eosevent_t* record) = 0;
  virtual bool sendCommand(eosevent_t* record) = 0;
  virtual bool setPropertyData(eosevent_t* record) = 0;
  virtual bool downloadPhoto(eosevent_t* record) = 0;
  virtual bool downloadLiveview(eosevent_t* record) = 0;
  virtual bool formatCards(eosevent_t* record) = 0;
  virtual bool checkVolumes(eosevent_t* record) = 0;
  virtual bool processTransfer(eosevent_t* record) = 0;
  virtual bool notifyPhoto(eosevent_t* record) = 0;
  virtual bool notifyFocus(eosevent_t* record) = 0;
  // Fails the pending shot; the machine counts it a success whatever it does.
  virtual void notifyFailure(eosevent_t* record) = 0;
  virtual bool notifyProperty(eosevent_t* record) = 0;
  // The camera went away: CameraProcessor::handleCameraRemoved.
  virtual void abort(eosevent_t* record) = 0;
  // After ACTION_CheckVolumes, whatever its result.
  virtual void broadcastCameraUpdated() = 0;
};

// Per-device machine record.
struct eosmachine_t {
  bool busy = false;                // an action is running
  int32_t state = STATE_Disconnected;
  int32_t nextState = STATE_Invalid;  // entered when the running action succeeds
  int32_t event = EVENT_None;         // the event being processed
  int32_t action = ACTION_None;       // the action being run
  uint64_t stateEntered = 0;          // counter when the current state was entered
  timeout_t photoTimer;               // the wait for a shot's file in STATE_PhotoPending
};

// Looks the event up: false, logged, when the machine is busy or the cell has
// no transition; otherwise marks the machine busy with the event, the cell's
// action (also stored in *action when given) and its next state.
bool eosmachine_process_event(eosmachine_t* machine, int32_t event, int32_t* action);

// Processes the event and runs its action with the record; true when the
// action succeeded, and then the next state is taken. ACTION_None,
// ACTION_NotifyFailure and ACTION_Abort always succeed, ACTION_NotifyError
// always fails, and ACTION_CheckVolumes is followed by
// broadcastCameraUpdated whatever its result.
bool eosmachine_run_action(eosmachine_t* machine, EosActions* actions, int32_t event, eosevent_t* record);
// eosmachine_run_action with the empty record.
bool eosmachine_run_event(eosmachine_t* machine, EosActions* actions, int32_t event);

// Once per camera-thread cycle: in STATE_PhotoPending past the wait for the
// file, logs the timeout and raises EVENT_PhotoFailed, which fails the
// pending shot and returns to STATE_Ready. True when it did so.
bool eosmachine_check_photo_wait(eosmachine_t* machine, EosActions* actions);

}  // namespace vekt
