/*
 * Turns the camera rules into a lookup. A readable list of transitions is expanded at compile time
 * into a dense array, where a state and an event select an action and a next state. Running an
 * event goes through three stages: the lookup claims the machine by setting its busy flag, the
 * action runs through EosActions, and the result decides whether the pending state is entered
 * before the claim is released. Entering the photo wait also starts a timer, which a separate poll
 * checks so that an overdue shot is ended through the same path as any other event.
 */
#include "vekt/camera/eos/eosstatemachine.h"

#include "vekt/core/log.h"

namespace vekt {

namespace {

// Indexed directly by the enum value, so the order must follow eos_state_t. The extra last entry
// is what name_of returns for values out of range.
const char* const k_state_names[] = {
    "STATE_Disconnected", "STATE_Ready", "STATE_PhotoPending", "STATE_BulbPending", "STATE_FocusPending",
    "STATE_Invalid",      "Max",
};

const char* const k_event_names[] = {
    "EVENT_Connect",         "EVENT_Disconnect",     "EVENT_TakePhoto",       "EVENT_Autofocus",
    "EVENT_FocusComplete",   "EVENT_BulbStart",      "EVENT_BulbStop",        "EVENT_SendCommand",
    "EVENT_SetProperty",     "EVENT_Download",       "EVENT_DownloadLiveview", "EVENT_Format",
    "EVENT_PhotoTaken",      "EVENT_PhotoFailed",    "EVENT_PropertyChanged", "EVENT_TransferRequest",
    "EVENT_VolumeUpdated",   "EVENT_Disconnected",   "EVENT_None",            "Max",
};

const char* const k_action_names[] = {
    "ACTION_OpenSession",     "ACTION_CloseSession",  "ACTION_SendCommand",   "ACTION_SetProperty",
    "ACTION_Download",        "ACTION_DownloadLiveview", "ACTION_Format",     "ACTION_CheckVolumes",
    "ACTION_ProcessTransfer", "ACTION_NotifyPhoto",   "ACTION_NotifyFocus",   "ACTION_NotifyFailure",
    "ACTION_NotifyProperty",  "ACTION_NotifyError",   "ACTION_Abort",         "ACTION_None",
    "Max",
};

// These checks catch a missing or surplus name when an enum grows, but not two names in the wrong
// order. The + 1 is the closing "Max" entry.
static_assert(sizeof k_state_names / sizeof k_state_names[0] == STATE_Max + 1, "one name per state, then Max");
static_assert(sizeof k_event_names / sizeof k_event_names[0] == EVENT_Max + 1, "one name per event, then Max");
static_assert(sizeof k_action_names / sizeof k_action_names[0] == ACTION_Max + 1, "one name per action, then Max");

// Any int32_t is accepted, so a log line can print a corrupt value without reading past the array:
// state 7 or -1 gives names[6], "Max". This relies on each array having max + 1 entries.
const char* name_of(const char* const* names, int32_t max, int32_t value) {
  return value >= 0 && value < max ? names[value] : names[max];
}

// Short aliases that keep each transition on one line. STATE_Invalid has none because no row
// starts from it or leads to it.
constexpr int32_t D = STATE_Disconnected, R = STATE_Ready, P = STATE_PhotoPending, B = STATE_BulbPending,
                  F = STATE_FocusPending;

// One row of the hand-written list. It carries its own state and event, so its position in the
// list doesn't matter; build_table works out where it belongs.
struct cell_t {
  int32_t state;
  int32_t event;
  int32_t action;
  int32_t nextState;
};

// Every defined transition: the states 0 to 4 against the events 0 to 17.
// Three cells differ from a plain "ignore": a photo reported while a bulb
// exposure runs or after the session closed is still registered (nothing on
// the card goes unseen), and a capture error during a bulb exposure fails the
// shot instead of leaving it pending.
constexpr cell_t k_cells[] = {
    {D, EVENT_Connect, ACTION_OpenSession, R},
    {R, EVENT_Connect, ACTION_None, R},
    {P, EVENT_Connect, ACTION_None, P},
    {B, EVENT_Connect, ACTION_None, B},
    {F, EVENT_Connect, ACTION_None, F},

    {D, EVENT_Disconnect, ACTION_None, D},
    {R, EVENT_Disconnect, ACTION_CloseSession, D},
    {P, EVENT_Disconnect, ACTION_CloseSession, D},
    {B, EVENT_Disconnect, ACTION_CloseSession, D},
    {F, EVENT_Disconnect, ACTION_CloseSession, D},

    {D, EVENT_TakePhoto, ACTION_NotifyError, D},
    {R, EVENT_TakePhoto, ACTION_SendCommand, P},
    {P, EVENT_TakePhoto, ACTION_NotifyError, P},
    {B, EVENT_TakePhoto, ACTION_NotifyError, B},
    {F, EVENT_TakePhoto, ACTION_NotifyError, F},

    {D, EVENT_Autofocus, ACTION_NotifyError, D},
    {R, EVENT_Autofocus, ACTION_SendCommand, F},
    {P, EVENT_Autofocus, ACTION_NotifyError, P},
    {B, EVENT_Autofocus, ACTION_NotifyError, B},
    {F, EVENT_Autofocus, ACTION_None, F},

    {D, EVENT_FocusComplete, ACTION_NotifyFocus, D},
    {R, EVENT_FocusComplete, ACTION_NotifyFocus, R},
    {P, EVENT_FocusComplete, ACTION_NotifyFocus, P},
    {B, EVENT_FocusComplete, ACTION_NotifyFocus, B},
    {F, EVENT_FocusComplete, ACTION_NotifyFocus, R},

    {D, EVENT_BulbStart, ACTION_NotifyError, D},
    {R, EVENT_BulbStart, ACTION_SendCommand, B},
    {P, EVENT_BulbStart, ACTION_NotifyError, P},
    {B, EVENT_BulbStart, ACTION_NotifyError, B},
    {F, EVENT_BulbStart, ACTION_NotifyError, F},

    {D, EVENT_BulbStop, ACTION_None, D},
    {R, EVENT_BulbStop, ACTION_None, R},
    {P, EVENT_BulbStop, ACTION_None, P},
    {B, EVENT_BulbStop, ACTION_SendCommand, P},
    {F, EVENT_BulbStop, ACTION_None, F},

    {D, EVENT_SendCommand, ACTION_NotifyError, D},
    {R, EVENT_SendCommand, ACTION_SendCommand, R},
    {P, EVENT_SendCommand, ACTION_NotifyError, P},
    {B, EVENT_SendCommand, ACTION_NotifyError, B},
    {F, EVENT_SendCommand, ACTION_NotifyError, F},

    {D, EVENT_SetProperty, ACTION_NotifyError, D},
    {R, EVENT_SetProperty, ACTION_SetProperty, R},
    {P, EVENT_SetProperty, ACTION_NotifyError, P},
    {B, EVENT_SetProperty, ACTION_NotifyError, B},
    {F, EVENT_SetProperty, ACTION_NotifyError, F},

    {D, EVENT_Download, ACTION_NotifyError, D},
    {R, EVENT_Download, ACTION_Download, R},
    {P, EVENT_Download, ACTION_NotifyError, P},
    {B, EVENT_Download, ACTION_NotifyError, B},
    {F, EVENT_Download, ACTION_NotifyError, F},

    {D, EVENT_DownloadLiveview, ACTION_None, D},
    {R, EVENT_DownloadLiveview, ACTION_DownloadLiveview, R},
    {P, EVENT_DownloadLiveview, ACTION_None, P},
    {B, EVENT_DownloadLiveview, ACTION_None, B},
    {F, EVENT_DownloadLiveview, ACTION_DownloadLiveview, F},

    {D, EVENT_Format, ACTION_NotifyError, D},
    {R, EVENT_Format, ACTION_Format, R},
    {P, EVENT_Format, ACTION_NotifyError, P},
    {B, EVENT_Format, ACTION_NotifyError, B},
    {F, EVENT_Format, ACTION_NotifyError, F},

    {D, EVENT_PhotoTaken, ACTION_NotifyPhoto, D},
    {R, EVENT_PhotoTaken, ACTION_NotifyPhoto, R},
    {P, EVENT_PhotoTaken, ACTION_NotifyPhoto, R},
    {B, EVENT_PhotoTaken, ACTION_NotifyPhoto, B},
    {F, EVENT_PhotoTaken, ACTION_NotifyPhoto, F},

    {D, EVENT_PhotoFailed, ACTION_None, D},
    {R, EVENT_PhotoFailed, ACTION_None, R},
    {P, EVENT_PhotoFailed, ACTION_NotifyFailure, R},
    {B, EVENT_PhotoFailed, ACTION_NotifyFailure, R},
    {F, EVENT_PhotoFailed, ACTION_None, F},

    {D, EVENT_PropertyChanged, ACTION_NotifyProperty, D},
    {R, EVENT_PropertyChanged, ACTION_NotifyProperty, R},
    {P, EVENT_PropertyChanged, ACTION_NotifyProperty, P},
    {B, EVENT_PropertyChanged, ACTION_NotifyProperty, B},
    {F, EVENT_PropertyChanged, ACTION_NotifyProperty, F},

    {D, EVENT_TransferRequest, ACTION_ProcessTransfer, D},
    {R, EVENT_TransferRequest, ACTION_ProcessTransfer, R},
    {P, EVENT_TransferRequest, ACTION_ProcessTransfer, R},
    {B, EVENT_TransferRequest, ACTION_ProcessTransfer, B},
    {F, EVENT_TransferRequest, ACTION_ProcessTransfer, F},

    {D, EVENT_VolumeUpdated, ACTION_None, D},
    {R, EVENT_VolumeUpdated, ACTION_CheckVolumes, R},
    {P, EVENT_VolumeUpdated, ACTION_CheckVolumes, P},
    {B, EVENT_VolumeUpdated, ACTION_CheckVolumes, B},
    {F, EVENT_VolumeUpdated, ACTION_CheckVolumes, F},

    {D, EVENT_Disconnected, ACTION_None, D},
    {R, EVENT_Disconnected, ACTION_Abort, D},
    {P, EVENT_Disconnected, ACTION_Abort, D},
    {B, EVENT_Disconnected, ACTION_Abort, D},
    {F, EVENT_Disconnected, ACTION_Abort, D},
};

// 5 states x 18 events = 90 rows. This checks the count alone: if one pair were listed twice and
// another left out, the total would still match, the later duplicate would win and the omitted
// pair would stay without a transition.
static_assert(sizeof k_cells / sizeof k_cells[0] == 90, "states 0 to 4 x events 0 to 17");

struct table_t {
  eostransition_t cells[EOS_TRANSITION_COUNT];
};

// Fills all 6 x 19 = 114 cells with the "no transition" value first, then overwrites the 90 listed
// ones. The 24 left are the whole STATE_Invalid row (19) and EVENT_None in the other five states.
// For example, STATE_PhotoPending with EVENT_PhotoTaken lands at 2 x 19 + 12 = 50. The blank fill
// has to come first, since a zeroed cell would read as a valid transition to STATE_Disconnected.
constexpr table_t build_table() {
  table_t table{};
  for (eostransition_t& cell : table.cells) cell = {STATE_Invalid, EVENT_None, ACTION_None, STATE_Invalid};
  for (const cell_t& c : k_cells) table.cells[c.state * EVENT_Max + c.event] = {c.state, c.event, c.action, c.nextState};
  return table;
}

constexpr table_t k_table = build_table();

// Reads the state being left, so it must run before the machine's state and stateEntered are
// overwritten. A bulb exposure of 120 s gives 30 + 120 = 150 s of wait; a normal shot gets the
// plain 30 s. A stateEntered of 0 means no entry time was recorded, and the exposure is then left
// out rather than counted from the counter's origin.
uint64_t photo_wait_ticks(const eosmachine_t* machine, uint64_t now) {
  uint64_t wait = ticks_from_time(EOS_PHOTO_WAIT_MS, TIMEUNIT_MILLISECONDS);
  if (machine->state == STATE_BulbPending && machine->stateEntered != 0) wait += now - machine->stateEntered;
  return wait;
}

// Takes the pending next state; a shot entering STATE_PhotoPending starts its
// wait for the file.
void enter_next_state(eosmachine_t* machine) {
  // One reading serves both the timer and stateEntered, so the photo wait and the state begin at
  // the same tick.
  uint64_t now = time_counter();
  // Has to stay above the assignments below: photo_wait_ticks needs the old state to recognise a
  // finished bulb exposure, and the old entry time to measure it.
  if (machine->nextState == STATE_PhotoPending) {
    machine->photoTimer.duration = photo_wait_ticks(machine, now);
    machine->photoTimer.start = now;
  }
  machine->state = machine->nextState;
  machine->stateEntered = now;
}

// Maps an action to its call and reduces the outcome to one bool, which decides whether the next
// state is taken. Calls that return nothing count as success, so a lost camera always reaches
// STATE_Disconnected.
bool run(EosActions* actions, int32_t action, eosevent_t* record) {
  switch (action) {
    case ACTION_OpenSession: return actions->openSession(record);
    case ACTION_CloseSession: return actions->closeSession(record);
    case ACTION_SendCommand: return actions->sendCommand(record);
    case ACTION_SetProperty: return actions->setPropertyData(record);
    case ACTION_Download: return actions->downloadPhoto(record);
    case ACTION_DownloadLiveview: return actions->downloadLiveview(record);
    case ACTION_Format: return actions->formatCards(record);
    case ACTION_CheckVolumes: {
      // The result is held back so that the broadcast goes out before returning, even when the
      // volume check failed.
      bool ok = actions->checkVolumes(record);
      actions->broadcastCameraUpdated();
      return ok;
    }
    case ACTION_ProcessTransfer: return actions->processTransfer(record);
    case ACTION_NotifyPhoto: return actions->notifyPhoto(record);
    case ACTION_NotifyFocus: return actions->notifyFocus(record);
    case ACTION_NotifyFailure: actions->notifyFailure(record); return true;
    case ACTION_NotifyProperty: return actions->notifyProperty(record);
    // A refused request: nothing is called, and the false result makes eosmachine_run_action log
    // the failure and return false to whoever raised the event.
    case ACTION_NotifyError: return false;
    case ACTION_Abort: actions->abort(record); return true;
    case ACTION_None: return true;
    default: return false;
  }
}

}  // namespace

const char* eos_state_name(int32_t state) { return name_of(k_state_names, STATE_Max, state); }
const char* eos_event_name(int32_t event) { return name_of(k_event_names, EVENT_Max, event); }
const char* eos_action_name(int32_t action) { return name_of(k_action_names, ACTION_Max, action); }

const eostransition_t* eos_transition_table() { return k_table.cells; }

// The range check does more than protect the array's ends. Without it, state 1 with event 19 would
// give index 1 x 19 + 19 = 38, which is the valid cell of state 2 and event 0, and the wrong
// transition would run unnoticed.
eostransition_t eos_transition(int32_t state, int32_t event) {
  if (state < 0 || state >= STATE_Max || event < 0 || event >= EVENT_Max)
    return {STATE_Invalid, EVENT_None, ACTION_None, STATE_Invalid};
  return k_table.cells[state * EVENT_Max + event];
}

// On success the machine stays busy and its state is unchanged; the caller must run the action,
// take the next state and clear busy, as eosmachine_run_action does. On refusal the machine isn't
// touched, and *action reads ACTION_None.
bool eosmachine_process_event(eosmachine_t* machine, int32_t event, int32_t* action) {
  if (action) *action = ACTION_None;
  // A nested event would overwrite the nextState, event and action of the transition still in
  // progress. The message names both the refused event and the running one.
  if (machine->busy) {
    log_print(LOG_LEVEL_ERROR, LOG_CAT_GENERAL,
              "Failed to process reentrant event: %s. Current transition: (%s): %s = %s -> (%s)",
              eos_event_name(event), eos_state_name(machine->state), eos_event_name(machine->event),
              eos_action_name(machine->action), eos_state_name(machine->nextState));
    return false;
  }
  eostransition_t cell = eos_transition(machine->state, event);
  if (cell.nextState == STATE_Invalid) {
    log_print(LOG_LEVEL_ERROR, LOG_CAT_GENERAL, "Failed to process event: (%s): %s", eos_state_name(machine->state),
              eos_event_name(event));
    return false;
  }
  // Set only after both refusals above, so a rejected event can't leave the machine locked.
  machine->busy = true;
  machine->nextState = cell.nextState;
  machine->event = event;
  machine->action = cell.action;
  if (action) *action = cell.action;
  return true;
}

// Keeps the old state while the action runs, and also when it fails: a TakePhoto whose command
// fails in STATE_Ready stays there, so another shot can be requested.
bool eosmachine_run_action(eosmachine_t* machine, EosActions* actions, int32_t event, eosevent_t* record) {
  int32_t action = ACTION_None;
  if (!eosmachine_process_event(machine, event, &action)) return false;
  if (action != ACTION_None)
    log_print(LOG_LEVEL_VERBOSE, LOG_CAT_CAMERA, "Canon camera operation: %s", eos_action_name(action));

  bool ok = run(actions, action, record);
  // Transitions back to the same state don't count as changes, so they skip enter_next_state. That
  // keeps stateEntered at the start of a bulb exposure when, say, a property change arrives during
  // it, and keeps a running photo wait from starting over.
  bool changes = machine->nextState != STATE_Invalid && machine->nextState != machine->state;
  if (ok) {
    if (changes) {
      log_print(LOG_LEVEL_VERBOSE, LOG_CAT_GENERAL, "State change: (%s): %s = %s -> (%s)",
                eos_state_name(machine->state), eos_event_name(event), eos_action_name(action),
                eos_state_name(machine->nextState));
      enter_next_state(machine);
    }
  } else {
    // Refusals by ACTION_NotifyError are logged here too. Their rows keep the current state, so
    // the second message appears only when a real state change was lost.
    log_print(LOG_LEVEL_ERROR, LOG_CAT_CAMERA, "Canon camera operation failed: %s", eos_action_name(action));
    if (changes)
      log_print(LOG_LEVEL_ERROR, LOG_CAT_GENERAL, "Failed to change state: (%s): %s = %s -> (%s)",
                eos_state_name(machine->state), eos_event_name(event), eos_action_name(action),
                eos_state_name(machine->nextState));
  }
  // Reached after success and failure alike, since every accepted event must release the machine
  // or all later ones would be refused as reentrant.
  machine->nextState = STATE_Invalid;
  machine->busy = false;
  return ok;
}

// For events that carry no data. The record lives only for this call, so anything an action writes
// into it is discarded.
bool eosmachine_run_event(eosmachine_t* machine, EosActions* actions, int32_t event) {
  eosevent_t record{};
  return eosmachine_run_action(machine, actions, event, &record);
}

bool eosmachine_check_photo_wait(eosmachine_t* machine, EosActions* actions) {
  // While an action runs, EVENT_PhotoFailed would be refused as reentrant, so the check is left to
  // a later cycle.
  if (machine->state != STATE_PhotoPending || machine->busy) return false;
  // A machine put into the state some other way starts its wait now.
  if (machine->photoTimer.start == 0) {
    // A start of 0 marks a timer that isn't running. This path gives the plain wait, with no bulb
    // extension.
    timeout_start(&machine->photoTimer, EOS_PHOTO_WAIT_MS, TIMEUNIT_MILLISECONDS);
    return false;
  }
  if (!timeout_expired(&machine->photoTimer)) return false;
  // Prints the timer's own duration, so a bulb shot reports its extended wait, such as 150000 ms,
  // rather than the constant.
  log_print(LOG_LEVEL_ERROR, LOG_CAT_CAMERA, "No photo arrived from the camera within %llu ms; the shot failed",
            (unsigned long long)ticks_to_time(machine->photoTimer.duration, TIMEUNIT_MILLISECONDS));
  machine->photoTimer.start = 0;
  return eosmachine_run_event(machine, actions, EVENT_PhotoFailed);
}

}  // namespace vekt
