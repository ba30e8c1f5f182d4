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
  void notifyFailure(eosevent_t* r) override { ran(ACTION_NotifyFailure, r); }
  bool notifyProperty(eosevent_t* r) override { return ran(ACTION_NotifyProperty, r); }
  void abort(eosevent_t* r) override { ran(ACTION_Abort, r); }
  void broadcastCameraUpdated() override { ++updates; }

  bool ran(int32_t action, eosevent_t* record) {
    calls.push_back(action);
    records.push_back(record);
    if (during) during();
    return result;
  }

  std::vector<int32_t> calls;
  std::vector<eosevent_t*> records;
  int updates = 0;
  bool result = true;
  std::function<void()> during;  // runs inside the action
};

class EosStateMachine : public camera_test::CameraTest {
 protected:
  void SetUp() override {
    CameraTest::SetUp();
    log_enable(LOG_LEVEL_VERBOSE, LOG_CAT_CAMERA, true);
    log_enable(LOG_LEVEL_VERBOSE, LOG_CAT_GENERAL, true);
  }
  void TearDown() override {
    clock_drive_stop();
    CameraTest::TearDown();
  }

  eosmachine_t machine;
  FakeActions actions;
};

struct Transition {
  int32_t state;
  int32_t event;
  int32_t action;
  int32_t next;
};

// The whole table: states 0 to 4 against events 0 to 17.
const Transition k_transitions[] = {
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
    {P, EVENT_DownloadLiveview, ACTION_None, P},  // liveview pauses while a photo is pending
    {B, EVENT_DownloadLiveview, ACTION_None, B},
    {F, EVENT_DownloadLiveview, ACTION_DownloadLiveview, F},
    {D, EVENT_Format, ACTION_NotifyError, D},
    {R, EVENT_Format, ACTION_Format, R},
    {P, EVENT_Format, ACTION_NotifyError, P},
    {B, EVENT_Format, ACTION_NotifyError, B},
    {F, EVENT_Format, ACTION_NotifyError, F},
    // A file reported while the session is closed or a bulb exposure runs is
    // registered all the same, so nothing on the card goes unseen.
    {D, EVENT_PhotoTaken, ACTION_NotifyPhoto, D},
    {R, EVENT_PhotoTaken, ACTION_NotifyPhoto, R},
    {P, EVENT_PhotoTaken, ACTION_NotifyPhoto, R},
    {B, EVENT_PhotoTaken, ACTION_NotifyPhoto, B},
    {F, EVENT_PhotoTaken, ACTION_NotifyPhoto, F},
    {D, EVENT_PhotoFailed, ACTION_None, D},
    {R, EVENT_PhotoFailed, ACTION_None, R},
    {P, EVENT_PhotoFailed, ACTION_NotifyFailure, R},
    {B, EVENT_PhotoFailed, ACTION_NotifyFailure, R},  // a failed bulb shot fails its request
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

// Actions the machine answers itself, whatever the device does.
bool always_succeeds(int32_t action) {
  return action == ACTION_None || action == ACTION_NotifyFailure || action == ACTION_Abort;
}

// Whether the device is asked to do anything for the action.
bool calls_device(int32_t action) { return action != ACTION_None && action != ACTION_NotifyError; }

std::string describe(const Transition& t) {
  return std::string(eos_state_name(t.state)) + " + " + eos_event_name(t.event);
}

}  // namespace

TEST_F(EosStateMachine, EveryTransitionRunsItsActionAndTakesItsState) {
  ASSERT_EQ(sizeof k_transitions / sizeof k_transitions[0], 90u);
  for (bool deviceSucceeds : {true, false}) {
    for (const Transition& t : k_transitions) {
      SCOPED_TRACE(describe(t) + (deviceSucceeds ? " (action succeeds)" : " (action fails)"));
      eostransition_t cell = eos_transition(t.state, t.event);
      EXPECT_EQ(cell.action, t.action);
      EXPECT_EQ(cell.nextState, t.next);
      EXPECT_EQ(cell.state, t.state);
      EXPECT_EQ(cell.event, t.event);

      machine = eosmachine_t{};
      machine.state = t.state;
      actions = FakeActions{};
      actions.result = deviceSucceeds;
      log.clear();
      eosevent_t record{};
      record.propertyId = 0x405;

      bool ok = eosmachine_run_action(&machine, &actions, t.event, &record);

      bool expectOk = t.action != ACTION_NotifyError && (deviceSucceeds || always_succeeds(t.action));
      EXPECT_EQ(ok, expectOk);
      if (calls_device(t.action)) {
        ASSERT_EQ(actions.calls.size(), 1u);
        EXPECT_STREQ(eos_action_name(actions.calls[0]), eos_action_name(t.action));
        EXPECT_EQ(actions.records[0], &record) << "the action gets the caller's record";
      } else {
        EXPECT_TRUE(actions.calls.empty());
      }
      EXPECT_EQ(actions.updates, t.action == ACTION_CheckVolumes ? 1 : 0) << "updated also when the check failed";
      EXPECT_EQ(machine.state, expectOk ? t.next : t.state);
      EXPECT_FALSE(machine.busy);
      EXPECT_EQ(machine.nextState, STATE_Invalid);

      bool changes = t.next != t.state;
      EXPECT_EQ(log.contains("State change: "), expectOk && changes) << log.text;
      EXPECT_EQ(log.contains("Failed to change state: "), !expectOk && changes) << log.text;
      EXPECT_EQ(log.contains(std::string("Canon camera operation: ") + eos_action_name(t.action)),
                t.action != ACTION_None)
          << log.text;
      EXPECT_EQ(log.contains("Canon camera operation failed: "), !expectOk) << log.text;
    }
  }
}

TEST_F(EosStateMachine, EventsWithoutTransitionAreRefused) {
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
  for (int32_t event : {-1, (int32_t)EVENT_Max, 1000}) {
    machine = eosmachine_t{};
    machine.state = STATE_Ready;
    EXPECT_FALSE(eosmachine_run_event(&machine, &actions, event)) << event;
  }
  EXPECT_TRUE(actions.calls.empty());
  EXPECT_FALSE(log.contains("Canon camera operation")) << "a refused event runs no action";

  // Every cell outside states 0 to 4 and events 0 to 17 is the empty cell.
  const eostransition_t* table = eos_transition_table();
  int defined = 0;
  for (int32_t i = 0; i < EOS_TRANSITION_COUNT; ++i) {
    const eostransition_t& cell = table[i];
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
  EXPECT_EQ(machine.state, STATE_FocusPending) << "the outer action still completed";
  EXPECT_FALSE(machine.busy);
}

TEST_F(EosStateMachine, RefusedShotWhileDisconnectedLogsWithoutStateChange) {
  EXPECT_FALSE(eosmachine_run_event(&machine, &actions, EVENT_TakePhoto));
  std::string text = log.text;
  size_t tried = text.find("Canon camera operation: ACTION_NotifyError");
  size_t failed = text.find("Canon camera operation failed: ACTION_NotifyError");
  ASSERT_NE(tried, std::string::npos) << text;
  ASSERT_NE(failed, std::string::npos) << text;
  EXPECT_LT(tried, failed);
  EXPECT_FALSE(log.contains("Failed to change state")) << text;
  EXPECT_EQ(machine.state, STATE_Disconnected);

  log.clear();
  machine.state = STATE_Ready;
  EXPECT_TRUE(eosmachine_run_event(&machine, &actions, EVENT_Connect));
  EXPECT_FALSE(log.contains("Canon camera operation")) << log.text;
  EXPECT_FALSE(log.contains("State change")) << log.text;
}

TEST_F(EosStateMachine, StateChangeLineNamesTheWholeTransition) {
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
  actions.calls.clear();

  clock_drive(EOS_PHOTO_WAIT_MS - 1, TIMEUNIT_MILLISECONDS);
  EXPECT_FALSE(eosmachine_check_photo_wait(&machine, &actions));
  EXPECT_EQ(machine.state, STATE_PhotoPending);
  EXPECT_FALSE(eosmachine_run_event(&machine, &actions, EVENT_TakePhoto)) << "still refusing a second shot";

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
  clock_drive(EOS_PHOTO_WAIT_MS * 2, TIMEUNIT_MILLISECONDS);
  EXPECT_FALSE(eosmachine_check_photo_wait(&machine, &actions));

  // The next shot waits its own full time, not what was left of the last.
  ASSERT_TRUE(eosmachine_run_event(&machine, &actions, EVENT_TakePhoto));
  clock_drive(EOS_PHOTO_WAIT_MS - 1, TIMEUNIT_MILLISECONDS);
  EXPECT_FALSE(eosmachine_check_photo_wait(&machine, &actions));
  EXPECT_EQ(machine.state, STATE_PhotoPending);
}

TEST_F(EosStateMachine, BulbShotWaitsLongerByItsExposure) {
  clock_drive_start(1000, 0);
  machine.state = STATE_Ready;
  ASSERT_TRUE(eosmachine_run_event(&machine, &actions, EVENT_BulbStart));
  clock_drive(10, TIMEUNIT_SECONDS);  // the exposure
  ASSERT_TRUE(eosmachine_run_event(&machine, &actions, EVENT_BulbStop));
  ASSERT_EQ(machine.state, STATE_PhotoPending);

  clock_drive(EOS_PHOTO_WAIT_MS + 9000, TIMEUNIT_MILLISECONDS);
  EXPECT_FALSE(eosmachine_check_photo_wait(&machine, &actions)) << "noise reduction may take as long again";
  clock_drive(2, TIMEUNIT_SECONDS);
  EXPECT_TRUE(eosmachine_check_photo_wait(&machine, &actions));
  EXPECT_EQ(machine.state, STATE_Ready);
}

TEST_F(EosStateMachine, WaitCheckOutsidePhotoPendingDoesNothing) {
  clock_drive_start(1000, 0);
  for (int32_t state : {D, R, B, F}) {
    machine = eosmachine_t{};
    machine.state = state;
    clock_drive(EOS_PHOTO_WAIT_MS * 2, TIMEUNIT_MILLISECONDS);
    EXPECT_FALSE(eosmachine_check_photo_wait(&machine, &actions)) << eos_state_name(state);
    EXPECT_EQ(machine.state, state);
  }
  EXPECT_TRUE(actions.calls.empty());
}
