// The Canon device's state machine, run against a fake of the device's
// actions: every transition of the table, the refused events, the log lines,
// and the wait for a shot's file on the driven clock.

#include "vekt/camera/eos/eosstatemachine.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "camera/camera_fixture.h"
#include "vekt/core/time.h"

using namespace vekt;

namespace {

// Checks a table-driven state machine against a second, hand-written copy of its table. The
// written cells are parsed by name into Transition values, with a short list of deliberate
// differences laid over them, and each result is compared with the machine's own table and then
// run. The fixture holds one machine and one fake: a test sets the state directly, raises an
// event, then reads the fake's recorded calls, the captured log and the state left behind. Tests
// of the photo wait must start the driven clock before raising the event that begins the shot.
constexpr int32_t D = STATE_Disconnected, R = STATE_Ready, P = STATE_PhotoPending, B = STATE_BulbPending,
                  F = STATE_FocusPending;

// Records which action ran; each answers `result` unless told otherwise.
class FakeActions : public EosActions {
 public:
  bool openSession(eosevent_t* r) override { return ran(ACTION_OpenSession, r); }
  bool closeSession(eosevent_t* r) override { return ran(ACTION_CloseSession, r); }
  bool sendCommand(eosevent_t* r) override { return ran(ACTION_SendCommand, r); }
  bool setPropertyData(eosevent_t* r) override { return ran(ACTION_SetProperty, r); }
  bool downloadPhoto(eosevent_t* r) override { return ran(ACTION_Download, r); }
  bool downloadLiveview(eosevent_t* r) override { return ran(ACTION_DownloadLiveview, r); }
  bool formatCards(eosevent_t* r) override { return ran(ACTION_Format, r); }
  bool checkVolumes(eosevent_t* r) override { return ran(ACTION_CheckVolumes, r); }
  bool processTransfer(eosevent_t* r) override { return ran(ACTION_ProcessTransfer, r); }
  bool notifyPhoto(eosevent_t* r) override { return ran(ACTION_NotifyPhoto, r); }
  bool notifyFocus(eosevent_t* r) override { return ran(ACTION_NotifyFocus, r); }
  // The interface gives this action and abort no return value, so `result` is dropped here and the
  // machine cannot learn of a failure from either.
  void notifyFailure(eosevent_t* r) override { ran(ACTION_NotifyFailure, r); }
  bool notifyProperty(eosevent_t* r) override { return ran(ACTION_NotifyProperty, r); }
  void abort(eosevent_t* r) override { ran(ACTION_Abort, r); }
  // Counted apart from `calls`, so a volume check still shows up as exactly one action there while
  // its broadcast is checked through `updates`.
  void broadcastCameraUpdated() override { ++updates; }

  // The call is recorded before `during` runs, so the hook sees it already listed and runs while
  // the machine is still in the middle of the transition. `result` is read last, which lets the
  // hook change the answer.
  bool ran(int32_t action, eosevent_t* record) {
    calls.push_back(action);
    records.push_back(record);
    if (during) during();
    return result;
  }

  // Filled in step with `records`: entry i of both belongs to the same call.
  std::vector<int32_t> calls;
  std::vector<eosevent_t*> records;
  int updates = 0;
  bool result = true;
  std::function<void()> during;  // runs inside the action
};

class EosStateMachine : public camera_test::CameraTest {
 protected:
  // The base fixture is set up first, then both categories are raised to verbose. Many tests
  // assert that a line is absent, and with logging off those checks would pass without proving
  // anything.
  void SetUp() override {
    CameraTest::SetUp();
    log_enable(LOG_LEVEL_VERBOSE, LOG_CAT_CAMERA, true);
    log_enable(LOG_LEVEL_VERBOSE, LOG_CAT_GENERAL, true);
  }
  // Runs after every test, including those that never start the driven clock, so no later test
  // inherits a clock that stands still.
  void TearDown() override {
    clock_drive_stop();
    CameraTest::TearDown();
  }

  // The test framework builds a new fixture for each test, so this starts in its default state,
  // which is STATE_Disconnected. Loops within one test have to reset it themselves.
  eosmachine_t machine;
  FakeActions actions;
};

// One table cell in enum values, the common form in which the written table and the machine's
// table are compared.
struct Transition {
  int32_t state;
  int32_t event;
  int32_t action;
  int32_t next;
};

// The table as the camera's behaviour is written down, kept here in its own
// form (one row per event, one column per state, each cell "action -> next
// state" without the prefixes) rather than copied from the code, so a change
// to the code's table shows up as a difference.
const char* const k_columns[] = {"STATE_Disconnected", "STATE_Ready", "STATE_PhotoPending", "STATE_BulbPending",
                                 "STATE_FocusPending"};
// The cells are matched to states by position, in the order of k_columns. The event is looked up
// by name, so rows may be reordered but cells may not.
struct Row {
  const char* event;
  const char* cells[5];
};
// Each cell needs the exact separator " -> " and names that exist once their prefix is added,
// because parse_cell splits and looks them up literally.
const Row k_rows[] = {
    {"EVENT_Connect",
     {"OpenSession -> Ready", "None -> Ready", "None -> PhotoPending", "None -> BulbPending",
      "None -> FocusPending"}},
    {"EVENT_Disconnect",
     {"None -> Disconnected", "CloseSession -> Disconnected", "CloseSession -> Disconnected",
      "CloseSession -> Disconnected", "CloseSession -> Disconnected"}},
    {"EVENT_TakePhoto",
     {"NotifyError -> Disconnected", "SendCommand -> PhotoPending", "NotifyError -> PhotoPending",
      "NotifyError -> BulbPending", "NotifyError -> FocusPending"}},
    {"EVENT_Autofocus",
     {"NotifyError -> Disconnected", "SendCommand -> FocusPending", "NotifyError -> PhotoPending",
      "NotifyError -> BulbPending", "None -> FocusPending"}},
    {"EVENT_FocusComplete",
     {"NotifyFocus -> Disconnected", "NotifyFocus -> Ready", "NotifyFocus -> PhotoPending",
      "NotifyFocus -> BulbPending", "NotifyFocus -> Ready"}},
    {"EVENT_BulbStart",
     {"NotifyError -> Disconnected", "SendCommand -> BulbPending", "NotifyError -> PhotoPending",
      "NotifyError -> BulbPending", "NotifyError -> FocusPending"}},
    {"EVENT_BulbStop",
     {"None -> Disconnected", "None -> Ready", "None -> PhotoPending", "SendCommand -> PhotoPending",
      "None -> FocusPending"}},
    {"EVENT_SendCommand",
     {"NotifyError -> Disconnected", "SendCommand -> Ready", "NotifyError -> PhotoPending",
      "NotifyError -> BulbPending", "NotifyError -> FocusPending"}},
    {"EVENT_SetProperty",
     {"NotifyError -> Disconnected", "SetProperty -> Ready", "NotifyError -> PhotoPending",
      "NotifyError -> BulbPending", "NotifyError -> FocusPending"}},
    {"EVENT_Download",
     {"NotifyError -> Disconnected", "Download -> Ready", "NotifyError -> PhotoPending", "NotifyError -> BulbPending",
      "NotifyError -> FocusPending"}},
    {"EVENT_DownloadLiveview",
     {"None -> Disconnected", "DownloadLiveview -> Ready", "None -> PhotoPending", "None -> BulbPending",
      "DownloadLiveview -> FocusPending"}},
    {"EVENT_Format",
     {"NotifyError -> Disconnected", "Format -> Ready", "NotifyError -> PhotoPending", "NotifyError -> BulbPending",
      "NotifyError -> FocusPending"}},
    {"EVENT_PhotoTaken",
     {"None -> Disconnected", "NotifyPhoto -> Ready", "NotifyPhoto -> Ready", "None -> BulbPending",
      "NotifyPhoto -> FocusPending"}},
    {"EVENT_PhotoFailed",
     {"None -> Disconnected", "None -> Ready", "NotifyFailure -> Ready", "None -> BulbPending",
      "None -> FocusPending"}},
    {"EVENT_PropertyChanged",
     {"NotifyProperty -> Disconnected", "NotifyProperty -> Ready", "NotifyProperty -> PhotoPending",
      "NotifyProperty -> BulbPending", "NotifyProperty -> FocusPending"}},
    {"EVENT_TransferRequest",
     {"ProcessTransfer -> Disconnected", "ProcessTransfer -> Ready", "ProcessTransfer -> Ready",
      "ProcessTransfer -> BulbPending", "ProcessTransfer -> FocusPending"}},
    {"EVENT_VolumeUpdated",
     {"None -> Disconnected", "CheckVolumes -> Ready", "CheckVolumes -> PhotoPending", "CheckVolumes -> BulbPending",
      "CheckVolumes -> FocusPending"}},
    {"EVENT_Disconnected",
     {"None -> Disconnected", "Abort -> Disconnected", "Abort -> Disconnected", "Abort -> Disconnected",
      "Abort -> Disconnected"}},
};

// Three cells the code changes on purpose; `written` is the cell above.
struct Changed {
  // State and event together pick the cell, and both must be spelled as in k_columns and k_rows. A
  // misspelled pair matches nothing and the cell keeps its written form.
  const char* state;
  const char* event;
  // Must equal the cell in k_rows. It guards against someone editing the written table and having
  // the change hidden by the override.
  const char* written;
  // Replaces the written cell when the table is expected as built, in the same "action -> next"
  // form.
  const char* built;
  // Printed when `written` no longer matches, so the reader of the failure learns the reason for
  // the exception.
  const char* why;
};
const Changed k_changed[] = {
    {"STATE_Disconnected", "EVENT_PhotoTaken", "None -> Disconnected", "NotifyPhoto -> Disconnected",
     "a file reported after the session closed is still registered, so nothing on the card goes unseen"},
    {"STATE_BulbPending", "EVENT_PhotoTaken", "None -> BulbPending", "NotifyPhoto -> BulbPending",
     "a file reported while a bulb exposure runs is still registered"},
    {"STATE_BulbPending", "EVENT_PhotoFailed", "None -> BulbPending", "NotifyFailure -> Ready",
     "a capture error during a bulb exposure fails the shot instead of leaving it pending for good"},
};

template <typename NameOf>
int32_t value_named(const std::string& name, int32_t count, NameOf name_of) {
  // Tries each value from 0 up to but not including `count` until its name matches. Going through
  // the code's own name functions means the enum numbers are never repeated here, so renumbering
  // does not break the table.
  for (int32_t v = 0; v < count; ++v)
    if (name == name_of(v)) return v;
  // This failure does not stop the test. The -1 travels on into the Transition and the comparisons
  // there fail as well, so look at this message first.
  ADD_FAILURE() << "no such name: " << name;
  return -1;
}

// "SendCommand -> PhotoPending" for a state and an event.
Transition parse_cell(int32_t state, int32_t event, const std::string& cell) {
  // For "SendCommand -> PhotoPending" the arrow is found at 11, so the action is the first 11
  // characters and the state starts at 15, past the four characters of the separator. The results
  // are ACTION_SendCommand and STATE_PhotoPending.
  size_t arrow = cell.find(" -> ");
  EXPECT_NE(arrow, std::string::npos) << cell;
  std::string action = "ACTION_" + cell.substr(0, arrow), next = "STATE_" + cell.substr(arrow + 4);
  return {state, event, value_named(action, ACTION_Max, eos_action_name), value_named(next, STATE_Max, eos_state_name)};
}

// Every defined transition as written, or with the changed cells as built.
std::vector<Transition> expected_transitions(bool asBuilt = true) {
  // Comes out row by row, five states for each event, giving 18 * 5 = 90 entries.
  std::vector<Transition> out;
  for (const Row& row : k_rows) {
    int32_t event = value_named(row.event, EVENT_Max, eos_event_name);
    for (int32_t column = 0; column < 5; ++column) {
      int32_t state = value_named(k_columns[column], STATE_Max, eos_state_name);
      std::string cell = row.cells[column];
      // Both names must match for an override to apply. For STATE_BulbPending and
      // EVENT_PhotoTaken, "None -> BulbPending" becomes "NotifyPhoto -> BulbPending"; with asBuilt
      // false the written cell goes through untouched.
      for (const Changed& c : k_changed)
        if (asBuilt && std::string(c.state) == k_columns[column] && std::string(c.event) == row.event) {
          EXPECT_EQ(cell, c.written) << c.state << " + " << c.event << ", changed since " << c.why;
          cell = c.built;
        }
      out.push_back(parse_cell(state, event, cell));
    }
  }
  return out;
}

// Compares the state and event stored in the cell too, so a cell placed in the wrong slot counts
// as different even when its action and next state agree.
bool same_cell(const eostransition_t& cell, const Transition& t) {
  return cell.state == t.state && cell.event == t.event && cell.action == t.action && cell.nextState == t.next;
}

// Actions the machine answers itself, whatever the device does.
bool always_succeeds(int32_t action) {
  // These succeed even while the fake answers false: no action is called for ACTION_None, and the
  // other two return nothing. ACTION_NotifyError is left out because it is the opposite case,
  // failing every time.
  return action == ACTION_None || action == ACTION_NotifyFailure || action == ACTION_Abort;
}

// Whether the device is asked to do anything for the action.
bool calls_device(int32_t action) { return action != ACTION_None && action != ACTION_NotifyError; }

std::string describe(const Transition& t) {
  return std::string(eos_state_name(t.state)) + " + " + eos_event_name(t.event);
}

}  // namespace

TEST(EosTransitionTable, IsTheWrittenTableWithThreeCellsChangedOnPurpose) {
  // Stops at once if a row was added or lost, since the comparisons below only visit the rows that
  // exist.
  ASSERT_EQ(sizeof k_rows / sizeof k_rows[0], 18u) << "events 0 to 17";
  for (const Transition& t : expected_transitions()) {
    eostransition_t cell = eos_transition(t.state, t.event);
    SCOPED_TRACE(std::string(eos_state_name(t.state)) + " + " + eos_event_name(t.event));
    // Compared by name rather than number so that a failure prints the two actions or states in
    // readable form.
    EXPECT_STREQ(eos_action_name(cell.action), eos_action_name(t.action));
    EXPECT_STREQ(eos_state_name(cell.nextState), eos_state_name(t.next));
    EXPECT_EQ(cell.state, t.state);
    EXPECT_EQ(cell.event, t.event);
  }
  // Only the marked cells differ from the written table.
  int changed = 0;
  // Counts the cells that differ from the table as first written. A fourth, unlisted difference
  // would give 4 and a listed one that was reverted would give 2, so both kinds of drift are
  // caught.
  for (const Transition& t : expected_transitions(false))
    changed += !same_cell(eos_transition(t.state, t.event), t);
  EXPECT_EQ(changed, (int)(sizeof k_changed / sizeof k_changed[0]));
}

// Runs all 90 transitions twice, once with the fake succeeding and once with it failing, because
// the state, the return value and the log lines depend on both the cell and the answer.
TEST_F(EosStateMachine, EveryTransitionRunsItsActionAndTakesItsState) {
  const std::vector<Transition> transitions = expected_transitions();
  ASSERT_EQ(transitions.size(), 90u);
  for (bool deviceSucceeds : {true, false}) {
    for (const Transition& t : transitions) {
      SCOPED_TRACE(describe(t) + (deviceSucceeds ? " (action succeeds)" : " (action fails)"));
      eostransition_t cell = eos_transition(t.state, t.event);
      EXPECT_EQ(cell.action, t.action);
      EXPECT_EQ(cell.nextState, t.next);
      EXPECT_EQ(cell.state, t.state);
      EXPECT_EQ(cell.event, t.event);

      // Machine, fake and log all start afresh for each transition. Otherwise the call count of 1
      // and the checks for absent log lines would pick up leftovers from the one before.
      machine = eosmachine_t{};
      machine.state = t.state;
      actions = FakeActions{};
      actions.result = deviceSucceeds;
      log.clear();
      eosevent_t record{};
      record.propertyId = 0x405;

      bool ok = eosmachine_run_action(&machine, &actions, t.event, &record);

      // EVENT_TakePhoto in STATE_Ready succeeds only if the fake does. EVENT_Disconnected there
      // runs ACTION_Abort and succeeds either way, and EVENT_TakePhoto in STATE_Disconnected gives
      // ACTION_NotifyError and fails either way.
      bool expectOk = t.action != ACTION_NotifyError && (deviceSucceeds || always_succeeds(t.action));
      EXPECT_EQ(ok, expectOk);
      if (calls_device(t.action)) {
        // Fatal on a mismatch, because the next lines read entry 0 of both vectors.
        ASSERT_EQ(actions.calls.size(), 1u);
        EXPECT_STREQ(eos_action_name(actions.calls[0]), eos_action_name(t.action));
        // Compares addresses, not contents: the action must receive the very record passed in, so
        // that it can fill in results the caller will see.
        EXPECT_EQ(actions.records[0], &record) << "the action gets the caller's record";
      } else {
        EXPECT_TRUE(actions.calls.empty());
      }
      EXPECT_EQ(actions.updates, t.action == ACTION_CheckVolumes ? 1 : 0) << "updated also when the check failed";
      // A failed action leaves the state alone. EVENT_TakePhoto in STATE_Ready ends in
      // STATE_PhotoPending on success and stays in STATE_Ready on failure.
      EXPECT_EQ(machine.state, expectOk ? t.next : t.state);
      // The in-progress marks must be cleared on failure too, or the machine would take every
      // later event for a reentrant one.
      EXPECT_FALSE(machine.busy);
      EXPECT_EQ(machine.nextState, STATE_Invalid);

      // The state lines appear only for cells that lead elsewhere. A failing EVENT_SetProperty in
      // STATE_Ready logs a failed operation but no failed state change, since it would have stayed
      // there anyway.
      bool changes = t.next != t.state;
      EXPECT_EQ(log.contains("State change: "), expectOk && changes) << log.text;
      EXPECT_EQ(log.contains("Failed to change state: "), !expectOk && changes) << log.text;
      // The colon matters: "Canon camera operation: " does not match the "Canon camera operation
      // failed: " line, so the attempt and the failure are checked independently.
      EXPECT_EQ(log.contains(std::string("Canon camera operation: ") + eos_action_name(t.action)),
                t.action != ACTION_None)
          << log.text;
      EXPECT_EQ(log.contains("Canon camera operation failed: "), !expectOk) << log.text;
    }
  }
}

TEST_F(EosStateMachine, EventsWithoutTransitionAreRefused) {
  // Covers EVENT_None as well, the last value before EVENT_Max.
  for (int32_t event = 0; event < EVENT_Max; ++event) {
    SCOPED_TRACE(eos_event_name(event));
    machine = eosmachine_t{};
    machine.state = STATE_Invalid;
    log.clear();
    EXPECT_FALSE(eosmachine_run_event(&machine, &actions, event));
    EXPECT_TRUE(log.contains(std::string("Failed to process event: (STATE_Invalid): ") + eos_event_name(event)))
        << log.text;
  }
  for (int32_t state = 0; state < STATE_Max; ++state) {
    SCOPED_TRACE(eos_state_name(state));
    machine = eosmachine_t{};
    machine.state = state;
    log.clear();
    EXPECT_FALSE(eosmachine_run_event(&machine, &actions, EVENT_None));
    EXPECT_TRUE(log.contains(std::string("Failed to process event: (") + eos_state_name(state) + "): EVENT_None"))
        << log.text;
    EXPECT_EQ(machine.state, state);
    EXPECT_FALSE(machine.busy);
  }
  // Values outside the enum must be refused before they are used to find a cell; -1 and EVENT_Max
  // are the nearest ones on either side.
  for (int32_t event : {-1, (int32_t)EVENT_Max, 1000}) {
    machine = eosmachine_t{};
    machine.state = STATE_Ready;
    EXPECT_FALSE(eosmachine_run_event(&machine, &actions, event)) << event;
  }
  // The fake is not reset anywhere in this test, so this one check covers all the refused events
  // above.
  EXPECT_TRUE(actions.calls.empty());
  EXPECT_FALSE(log.contains("Canon camera operation")) << "a refused event runs no action";

  // Every cell outside states 0 to 4 and events 0 to 17 is the empty cell.
  const eostransition_t* table = eos_transition_table();
  int defined = 0;
  for (int32_t i = 0; i < EOS_TRANSITION_COUNT; ++i) {
    const eostransition_t& cell = table[i];
    // The table is laid out state by state with EVENT_Max cells each, so the quotient is the state
    // and the remainder the event. With 19 events, index 24 is state 1, event 5.
    bool inside = i / EVENT_Max < STATE_Invalid && i % EVENT_Max < EVENT_None;
    EXPECT_EQ(cell.nextState != STATE_Invalid, inside) << i;
    if (!inside) {
      EXPECT_EQ(cell.state, STATE_Invalid) << i;
      EXPECT_EQ(cell.event, EVENT_None) << i;
      EXPECT_EQ(cell.action, ACTION_None) << i;
    }
    defined += inside;
  }
  EXPECT_EQ(defined, 90);
}

TEST_F(EosStateMachine, EventRaisedInsideAnActionIsRefusedNotQueued) {
  machine.state = STATE_Ready;
  // Starts true so that the false expected below can only have come from the nested call.
  bool inner = true;
  actions.during = [&] {
    actions.during = nullptr;
    inner = eosmachine_run_event(&machine, &actions, EVENT_FocusComplete);
  };
  EXPECT_TRUE(eosmachine_run_event(&machine, &actions, EVENT_Autofocus));
  EXPECT_FALSE(inner);
  EXPECT_TRUE(log.contains("Failed to process reentrant event: EVENT_FocusComplete. Current transition: "
                           "(STATE_Ready): EVENT_Autofocus = ACTION_SendCommand -> (STATE_FocusPending)"))
      << log.text;
  EXPECT_EQ(actions.calls.size(), 1u) << "the refused event ran nothing";
  // Had the inner event been queued, EVENT_FocusComplete would have moved the machine on from
  // STATE_FocusPending to STATE_Ready by now.
  EXPECT_EQ(machine.state, STATE_FocusPending) << "the outer action still completed";
  EXPECT_FALSE(machine.busy);
}

TEST_F(EosStateMachine, RefusedShotWhileDisconnectedLogsWithoutStateChange) {
  EXPECT_FALSE(eosmachine_run_event(&machine, &actions, EVENT_TakePhoto));
  std::string text = log.text;
  // ACTION_NotifyError has no counterpart among the device's actions, so the log is the only trace
  // of it. The attempt must be logged before the failure.
  size_t tried = text.find("Canon camera operation: ACTION_NotifyError");
  size_t failed = text.find("Canon camera operation failed: ACTION_NotifyError");
  ASSERT_NE(tried, std::string::npos) << text;
  ASSERT_NE(failed, std::string::npos) << text;
  EXPECT_LT(tried, failed);
  EXPECT_FALSE(log.contains("Failed to change state")) << text;
  EXPECT_EQ(machine.state, STATE_Disconnected);

  log.clear();
  machine.state = STATE_Ready;
  // Connecting again while ready is the cell "None -> Ready": it succeeds, runs nothing and logs
  // neither an operation nor a state change.
  EXPECT_TRUE(eosmachine_run_event(&machine, &actions, EVENT_Connect));
  EXPECT_FALSE(log.contains("Canon camera operation")) << log.text;
  EXPECT_FALSE(log.contains("State change")) << log.text;
}

TEST_F(EosStateMachine, StateChangeLineNamesTheWholeTransition) {
  // Relies on the machine's default state being STATE_Disconnected, and leaves it in STATE_Ready
  // for the failing shot below.
  EXPECT_TRUE(eosmachine_run_event(&machine, &actions, EVENT_Connect));
  EXPECT_TRUE(log.contains("State change: (STATE_Disconnected): EVENT_Connect = ACTION_OpenSession -> (STATE_Ready)"))
      << log.text;
  actions.result = false;
  log.clear();
  EXPECT_FALSE(eosmachine_run_event(&machine, &actions, EVENT_TakePhoto));
  EXPECT_TRUE(log.contains("Failed to change state: (STATE_Ready): EVENT_TakePhoto = ACTION_SendCommand -> "
                           "(STATE_PhotoPending)"))
      << log.text;
  EXPECT_EQ(machine.state, STATE_Ready);
}

TEST(EosStateNames, ListsEndWithMax) {
  EXPECT_STREQ(eos_state_name(STATE_FocusPending), "STATE_FocusPending");
  EXPECT_STREQ(eos_state_name(STATE_Invalid), "STATE_Invalid");
  EXPECT_STREQ(eos_event_name(EVENT_DownloadLiveview), "EVENT_DownloadLiveview");
  EXPECT_STREQ(eos_event_name(EVENT_None), "EVENT_None");
  EXPECT_STREQ(eos_action_name(ACTION_NotifyProperty), "ACTION_NotifyProperty");
  EXPECT_STREQ(eos_action_name(ACTION_None), "ACTION_None");
  // The second value in each list is one past the last valid one. Log lines print whatever value
  // they are given, so a name must come back for those too.
  for (int32_t bad : {-1, 6}) EXPECT_STREQ(eos_state_name(bad), "Max");
  for (int32_t bad : {-1, 19}) EXPECT_STREQ(eos_event_name(bad), "Max");
  for (int32_t bad : {-1, 16}) EXPECT_STREQ(eos_action_name(bad), "Max");
}

// A lost file event must not leave the camera refusing shots for good.
TEST_F(EosStateMachine, ShotWithoutFileTimesOutOnTheDrivenClock) {
  clock_drive_start(1000, 0);
  machine.state = STATE_Ready;
  ASSERT_TRUE(eosmachine_run_event(&machine, &actions, EVENT_TakePhoto));
  ASSERT_EQ(machine.state, STATE_PhotoPending);
  // Drops the ACTION_SendCommand of the shot itself, so that the count after the timeout holds
  // only what the timeout caused.
  actions.calls.clear();

  // One millisecond short of the limit, 29999 ms after the shot.
  clock_drive(EOS_PHOTO_WAIT_MS - 1, TIMEUNIT_MILLISECONDS);
  EXPECT_FALSE(eosmachine_check_photo_wait(&machine, &actions));
  EXPECT_EQ(machine.state, STATE_PhotoPending);
  // The refusal must neither add a call nor restart the wait. The timeout below still falls due
  // counted from the first shot.
  EXPECT_FALSE(eosmachine_run_event(&machine, &actions, EVENT_TakePhoto)) << "still refusing a second shot";

  // Brings the total to 30001 ms, just past the limit. Exactly 30000 ms is not tested.
  clock_drive(2, TIMEUNIT_MILLISECONDS);
  log.clear();
  EXPECT_TRUE(eosmachine_check_photo_wait(&machine, &actions));
  EXPECT_EQ(machine.state, STATE_Ready);
  ASSERT_EQ(actions.calls.size(), 1u);
  EXPECT_EQ(actions.calls[0], ACTION_NotifyFailure) << "the pending shot is failed";
  EXPECT_TRUE(log.contains("No photo arrived from the camera within 30000 ms")) << log.text;
  EXPECT_FALSE(eosmachine_check_photo_wait(&machine, &actions)) << "once only";

  actions.calls.clear();
  EXPECT_TRUE(eosmachine_run_event(&machine, &actions, EVENT_TakePhoto)) << "shots are taken again";
}

TEST_F(EosStateMachine, FileInTimeEndsTheWait) {
  clock_drive_start(1000, 0);
  machine.state = STATE_Ready;
  ASSERT_TRUE(eosmachine_run_event(&machine, &actions, EVENT_TakePhoto));
  clock_drive(1, TIMEUNIT_SECONDS);
  ASSERT_TRUE(eosmachine_run_event(&machine, &actions, EVENT_PhotoTaken));
  EXPECT_EQ(machine.state, STATE_Ready);
  // The limit passes twice over with no shot pending, which must not produce a late failure for a
  // shot that already has its file.
  clock_drive(EOS_PHOTO_WAIT_MS * 2, TIMEUNIT_MILLISECONDS);
  EXPECT_FALSE(eosmachine_check_photo_wait(&machine, &actions));

  // The next shot waits its own full time, not what was left of the last.
  ASSERT_TRUE(eosmachine_run_event(&machine, &actions, EVENT_TakePhoto));
  // Were the wait still counted from the first shot, about 91 seconds would have passed and the
  // check would fail the new one. Counted from the second it is 29999 ms.
  clock_drive(EOS_PHOTO_WAIT_MS - 1, TIMEUNIT_MILLISECONDS);
  EXPECT_FALSE(eosmachine_check_photo_wait(&machine, &actions));
  EXPECT_EQ(machine.state, STATE_PhotoPending);
}

TEST_F(EosStateMachine, BulbShotWaitsLongerByItsExposure) {
  clock_drive_start(1000, 0);
  machine.state = STATE_Ready;
  ASSERT_TRUE(eosmachine_run_event(&machine, &actions, EVENT_BulbStart));
  // The 10 seconds between start and stop are added to the normal wait, making the limit 40
  // seconds from the stop.
  clock_drive(10, TIMEUNIT_SECONDS);  // the exposure
  ASSERT_TRUE(eosmachine_run_event(&machine, &actions, EVENT_BulbStop));
  ASSERT_EQ(machine.state, STATE_PhotoPending);

  // 39 seconds after the stop: past the plain 30 second limit but within the extended one. The 2
  // seconds added below make 41 and end the wait.
  clock_drive(EOS_PHOTO_WAIT_MS + 9000, TIMEUNIT_MILLISECONDS);
  EXPECT_FALSE(eosmachine_check_photo_wait(&machine, &actions)) << "noise reduction may take as long again";
  clock_drive(2, TIMEUNIT_SECONDS);
  EXPECT_TRUE(eosmachine_check_photo_wait(&machine, &actions));
  EXPECT_EQ(machine.state, STATE_Ready);
}

TEST_F(EosStateMachine, WaitCheckOutsidePhotoPendingDoesNothing) {
  clock_drive_start(1000, 0);
  // STATE_BulbPending is included on purpose: an exposure may run longer than the photo wait, and
  // the wait applies only once it has stopped.
  for (int32_t state : {D, R, B, F}) {
    machine = eosmachine_t{};
    machine.state = state;
    clock_drive(EOS_PHOTO_WAIT_MS * 2, TIMEUNIT_MILLISECONDS);
    EXPECT_FALSE(eosmachine_check_photo_wait(&machine, &actions)) << eos_state_name(state);
    EXPECT_EQ(machine.state, state);
  }
  EXPECT_TRUE(actions.calls.empty());
}
