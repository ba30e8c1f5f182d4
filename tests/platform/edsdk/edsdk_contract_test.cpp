// References, sessions, handler delivery and the fault hooks of the simulated SDK.

#include <cstdlib>

#include "simfixture.h"

// Camera numbers start at 1 while list indexes start at 0, so index 1 is camera 2. Each
// list_camera call adds a reference even when the pointer is the same: two for index 1 and one for
// index 0 make 3, which also shows that eds_sim_camera_ref hands back the pointer without counting
// it.
TEST_F(SimulatedSdk, CameraStaysTheSameReferenceOnEveryList) {
  eds_sim_camera_add(nullptr);
  eds_sim_camera_add(nullptr);
  eds_ref_t first = list_camera(1);
  eds_ref_t again = list_camera(1);
  EXPECT_EQ(first, again);
  EXPECT_NE(first, list_camera(0));
  EXPECT_EQ(first, eds_sim_camera_ref(2));
  EXPECT_EQ(eds_sim_references_out(), 3u) << "two references to camera 2, one to camera 1";
}

// Follows one list and one camera through their counts. The camera is left with one reference on
// purpose, so that the terminate call has something to report.
TEST_F(SimulatedSdk, ReferencesAreCountedAndTerminateReportsThoseStillOut) {
  eds_sim_camera_add(nullptr);
  eds_ref_t list = nullptr;
  ASSERT_EQ(EdsGetCameraList(&list), EDS_ERR_OK);
  int32_t count = -1;
  ASSERT_EQ(EdsGetChildCount(list, &count), EDS_ERR_OK);
  EXPECT_EQ(count, 1);
  eds_ref_t camera = nullptr;
  ASSERT_EQ(EdsGetChildAtIndex(list, 0, &camera), EDS_ERR_OK);
  // Index 1 equals the child count and is the first one out of range. The call gets the same out
  // variable as the successful lookup, so the retain below also relies on a failed lookup leaving
  // the variable as it was.
  EXPECT_EQ(EdsGetChildAtIndex(list, 1, &camera), EDS_ERR_INVALID_INDEX);
  EXPECT_EQ(eds_sim_references_out(), 2u);
  // Retain and release answer with the count after the call: 1 goes up to 2 and back to 1, while
  // the list's only reference goes straight to 0.
  EXPECT_EQ(EdsRetain(camera), 2u);
  EXPECT_EQ(EdsRelease(camera), 1u);
  EXPECT_EQ(EdsRelease(list), 0u);
  EXPECT_EQ(EdsRelease(list), 0u) << "a reference given back is gone";
  EXPECT_EQ(EdsGetChildCount(list, &count), EDS_ERR_INVALID_HANDLE);
  EXPECT_EQ(eds_sim_references_out(), 1u);

  // The value -1 means that no terminate has been recorded since the reset in SetUp, which keeps
  // it apart from a terminate that found 0 references out.
  EXPECT_EQ(eds_sim_references_at_terminate(), -1);
  ASSERT_EQ(EdsTerminateSDK(), EDS_ERR_OK);
  EXPECT_EQ(eds_sim_references_at_terminate(), 1) << "the camera reference was never given back";
  EXPECT_EQ(EdsOpenSession(camera), EDS_ERR_INVALID_FN_CALL);
}

// A camera keeps its number across unplug and plug but not its reference. The old reference stays
// counted until it is released, although the camera behind it no longer answers.
TEST_F(SimulatedSdk, UnpluggedCameraLeavesTheListAndComesBackAsANewReference) {
  eds_sim_camera_add(nullptr);
  // Must come before open_camera, because adding the camera there is what queues the 'a' event.
  ASSERT_EQ(EdsSetCameraAddedHandler(recorder_t::on_added, &recorder), EDS_ERR_OK);
  eds_ref_t camera = open_camera();  // camera 2, told to the handler
  pump_all();
  ASSERT_EQ(recorder.events.size(), 1u);
  EXPECT_EQ(recorder.events[0].kind, 'a');
  recorder.events.clear();

  ASSERT_TRUE(eds_sim_camera_unplug(2));
  EXPECT_TRUE(recorder.events.empty()) << "the shutdown waits for the pump";
  pump_all();
  ASSERT_EQ(recorder.events.size(), 1u);
  EXPECT_EQ(recorder.events[0].kind, 's');
  EXPECT_EQ(recorder.events[0].event, (uint32_t)EDS_STATE_EVENT_SHUTDOWN);
  uint32_t value;
  // The answer is a lost connection and not an invalid handle, since the test still holds its
  // reference to the unplugged camera.
  EXPECT_EQ(EdsGetPropertyData(camera, EDS_PROP_AV, 0, 4, &value), EDS_ERR_COMM_DISCONNECTED);

  eds_ref_t list = nullptr;
  int32_t count = -1;
  ASSERT_EQ(EdsGetCameraList(&list), EDS_ERR_OK);
  EXPECT_EQ(EdsGetChildCount(list, &count), EDS_ERR_OK);
  EXPECT_EQ(count, 1);
  EdsRelease(list);

  recorder.events.clear();
  ASSERT_TRUE(eds_sim_camera_plug(2));
  pump_all();
  ASSERT_EQ(recorder.events.size(), 1u);
  EXPECT_EQ(recorder.events[0].kind, 'a');
  // The old reference has not been released yet, so the two pointers are certain to belong to
  // different objects. Each needs its own release for the count to reach 0.
  eds_ref_t back = list_camera(1);
  EXPECT_NE(back, camera);
  EdsRelease(back);
  EdsRelease(camera);
  EXPECT_EQ(eds_sim_references_out(), 0u);
}

// Tries the same calls before and after EdsOpenSession, so that the session is the only thing that
// changes their result. Closing a session that was never opened is an error as well.
TEST_F(SimulatedSdk, CameraCallsNeedAnOpenSession) {
  eds_sim_camera_desc_t desc;
  std::string longName(300, 'x');
  desc.description = longName.c_str();
  eds_sim_camera_add(&desc);
  eds_ref_t camera = list_camera(0);

  eds_device_info_t info;
  // Filling the record with 0x55 leaves no zero byte behind, so the terminator that strlen finds
  // must have been written by the call itself.
  std::memset(&info, 0x55, sizeof info);
  ASSERT_EQ(EdsGetDeviceInfo(camera, &info), EDS_ERR_OK) << "device information needs no session";
  EXPECT_EQ(std::strlen(info.description), (size_t)EDS_TEXT_SIZE - 1) << "a long text is cut and stays NUL-terminated";

  uint32_t value = 0;
  eds_property_desc_t pd;
  int32_t count;
  EXPECT_EQ(EdsGetPropertyData(camera, EDS_PROP_AV, 0, 4, &value), EDS_ERR_SESSION_NOT_OPEN);
  EXPECT_EQ(EdsGetPropertyDesc(camera, EDS_PROP_AV, &pd), EDS_ERR_SESSION_NOT_OPEN);
  EXPECT_EQ(EdsSendCommand(camera, EDS_CMD_TAKE_PICTURE, 0), EDS_ERR_SESSION_NOT_OPEN);
  EXPECT_EQ(EdsGetChildCount(camera, &count), EDS_ERR_SESSION_NOT_OPEN);
  EXPECT_EQ(EdsCloseSession(camera), EDS_ERR_SESSION_NOT_OPEN);

  ASSERT_EQ(EdsOpenSession(camera), EDS_ERR_OK);
  EXPECT_EQ(EdsOpenSession(camera), EDS_ERR_SESSION_ALREADY_OPEN);
  EXPECT_EQ(EdsGetPropertyData(camera, EDS_PROP_AV, 0, 4, &value), EDS_ERR_OK);
  // The property is a 32-bit value. A size of 2 is refused outright, unlike texts, which are cut
  // to fit.
  EXPECT_EQ(EdsGetPropertyData(camera, EDS_PROP_AV, 0, 2, &value), EDS_ERR_INVALID_LENGTH);
  EXPECT_EQ(EdsCloseSession(camera), EDS_ERR_OK);
  EXPECT_FALSE(eds_sim_camera_session_open(1));
  EdsRelease(camera);
}

// Runs on one camera throughout, so each write is seen by the checks after it. The value lists
// decide what may be set, and a refused write must not disturb the stored value.
TEST_F(SimulatedSdk, PropertiesAnswerWithValueListAndRejectWhatTheCameraDoesNotTake) {
  int n;
  eds_ref_t camera = open_camera(nullptr, &n);

  // Every property the Canon driver reads has a value.
  const uint32_t readable[] = {EDS_PROP_BATTERY_LEVEL, EDS_PROP_SAVE_TO, EDS_PROP_IMAGE_QUALITY,
                               EDS_PROP_WHITE_BALANCE, EDS_PROP_AE_MODE, EDS_PROP_DRIVE_MODE,
                               EDS_PROP_ISO, EDS_PROP_METERING_MODE, EDS_PROP_AF_MODE, EDS_PROP_AV,
                               EDS_PROP_TV, EDS_PROP_EXPOSURE_COMPENSATION, EDS_PROP_AVAILABLE_SHOTS,
                               EDS_PROP_EVF_OUTPUT_DEVICE, EDS_PROP_EVF_DEPTH_OF_FIELD_PREVIEW,
                               EDS_PROP_EVF_ZOOM, EDS_PROP_RECORD};
  // The check sits inside get_u32, which expects EDS_ERR_OK and prints the property in hex when
  // the read fails.
  for (uint32_t property : readable) get_u32(camera, property);
  // A custom function is picked by the param argument, so the property alone does not name a
  // value.
  get_u32(camera, EDS_PROP_CUSTOM_FUNCTION, EDS_CFN_MIRROR_LOCKUP);

  char text[100];
  ASSERT_EQ(EdsGetPropertyData(camera, EDS_PROP_BODY_ID, 0, sizeof text, text), EDS_ERR_OK);
  EXPECT_STREQ(text, "000000001001");
  char small[4];
  // Four bytes hold three characters and the NUL, which is why only "Can" comes back and the call
  // still succeeds.
  ASSERT_EQ(EdsGetPropertyData(camera, EDS_PROP_PRODUCT_NAME, 0, sizeof small, small), EDS_ERR_OK);
  EXPECT_STREQ(small, "Can") << "a text is cut to the size given";
  eds_focus_info_t focus;
  EXPECT_EQ(EdsGetPropertyData(camera, EDS_PROP_FOCUS_INFO, 0, sizeof focus, &focus), EDS_ERR_OK);

  eds_property_desc_t desc;
  ASSERT_EQ(EdsGetPropertyDesc(camera, EDS_PROP_ISO, &desc), EDS_ERR_OK);
  EXPECT_GT(desc.numElements, 1);
  EXPECT_EQ(desc.elements[0], 0) << "ISO offers AUTO first";
  ASSERT_EQ(EdsGetPropertyDesc(camera, EDS_PROP_AE_MODE, &desc), EDS_ERR_OK);
  EXPECT_EQ(desc.numElements, 0) << "the mode is set on the dial";

  struct Case {
    uint32_t property;
    int32_t param;
    uint32_t value;
    eds_error_t expected;
  };
  // Three kinds of refusal are kept apart. A value missing from the property's list is an invalid
  // value, a property that can only be read is not supported, and an unknown property or custom
  // function number is unavailable. AE mode falls under the first kind because its list is empty,
  // so no value can match.
  const Case cases[] = {
      {EDS_PROP_AV, 0, 0x28, EDS_ERR_OK},
      {EDS_PROP_AV, 0, 0x29, EDS_ERR_INVALID_DEVICEPROP_VALUE},  // not in the list
      {EDS_PROP_SAVE_TO, 0, EDS_SAVE_TO_BOTH, EDS_ERR_OK},
      {EDS_PROP_SAVE_TO, 0, 4, EDS_ERR_INVALID_DEVICEPROP_VALUE},
      {EDS_PROP_AE_MODE, 0, 1, EDS_ERR_INVALID_DEVICEPROP_VALUE},
      {EDS_PROP_BATTERY_LEVEL, 0, 50, EDS_ERR_NOT_SUPPORTED},
      {EDS_PROP_EVF_ZOOM, 0, 5, EDS_ERR_OK},
      {EDS_PROP_EVF_ZOOM, 0, 4, EDS_ERR_INVALID_DEVICEPROP_VALUE},
      {EDS_PROP_CUSTOM_FUNCTION, EDS_CFN_MIRROR_LOCKUP, 1, EDS_ERR_OK},
      {EDS_PROP_CUSTOM_FUNCTION, 0x123, 1, EDS_ERR_PROPERTIES_UNAVAILABLE},
      {0x999, 0, 1, EDS_ERR_PROPERTIES_UNAVAILABLE},
  };
  for (const Case& c : cases)
    EXPECT_EQ(set_u32(camera, c.property, c.value, c.param), c.expected) << std::hex << c.property << " " << c.value;
  // The table set 0x28 and then tried 0x29. Reading 0x28 back shows that the refused write changed
  // nothing.
  EXPECT_EQ(get_u32(camera, EDS_PROP_AV), 0x28u);

  // The list the camera reports is never longer than the record holds.
  std::vector<int32_t> many(200);
  for (int i = 0; i < 200; ++i) many[i] = i;
  // 200 entries are more than a description record can hold. Each entry equals its index, so
  // element 127 being 127 shows that the list is cut at the end and not shifted.
  ASSERT_TRUE(eds_sim_camera_set_list(n, EDS_PROP_WHITE_BALANCE, many.data(), 200));
  // The canary words follow the record in memory, so a write past its last element would land in
  // them and break the 0x7A pattern.
  struct {
    eds_property_desc_t desc;
    int32_t canary[8];
  } guarded;
  std::memset(guarded.canary, 0x7A, sizeof guarded.canary);
  ASSERT_EQ(EdsGetPropertyDesc(camera, EDS_PROP_WHITE_BALANCE, &guarded.desc), EDS_ERR_OK);
  EXPECT_EQ(guarded.desc.numElements, EDS_DESC_ELEMENTS);
  EXPECT_EQ(guarded.desc.elements[127], 127);
  for (int32_t word : guarded.canary) EXPECT_EQ(word, 0x7A7A7A7A);
  EdsRelease(camera);
}

// The camera's clock counts on from the time that was set, measured with the project's clock.
// Driving that clock makes the expected time exact and needs no real waiting.
TEST_F(SimulatedSdk, DateTimeRunsOnTheDrivenClock) {
  vekt::clock_drive_start(1, 1700000000ll * 1000000);
  eds_ref_t camera = open_camera();
  eds_time_t set{2021, 3, 4, 5, 6, 7, 0};
  ASSERT_EQ(EdsSetPropertyData(camera, EDS_PROP_DATE_TIME, 0, sizeof set, &set), EDS_ERR_OK);
  // 2500 ms added to 05:06:07.000 gives 05:06:09.500, so the seconds and the milliseconds both
  // have to move.
  vekt::clock_drive(2500, vekt::TIMEUNIT_MILLISECONDS);
  eds_time_t got{};
  ASSERT_EQ(EdsGetPropertyData(camera, EDS_PROP_DATE_TIME, 0, sizeof got, &got), EDS_ERR_OK);
  EXPECT_EQ(got.year, 2021u);
  EXPECT_EQ(got.month, 3u);
  EXPECT_EQ(got.day, 4u);
  EXPECT_EQ(got.hour, 5u);
  EXPECT_EQ(got.minute, 6u);
  EXPECT_EQ(got.second, 9u);
  EXPECT_EQ(got.milliseconds, 500u);
  // Month 13 does not exist, so the whole record is refused.
  eds_time_t bad{2021, 13, 1, 0, 0, 0, 0};
  EXPECT_EQ(EdsSetPropertyData(camera, EDS_PROP_DATE_TIME, 0, sizeof bad, &bad), EDS_ERR_INVALID_DEVICEPROP_VALUE);
  EdsRelease(camera);
  vekt::clock_drive_stop();
}

// An event goes to the pump of the thread that registered the handler, not to the thread whose
// call caused it. The first half registers on a thread that has ended by the time the property
// changes, the second on one that is still alive and pumps later.
TEST_F(SimulatedSdk, HandlersRunFromThePumpOfTheRegisteringThreadNeverInsideACall) {
  eds_sim_camera_add(nullptr);
  eds_ref_t camera = list_camera(0);
  ASSERT_EQ(EdsOpenSession(camera), EDS_ERR_OK);

  // Another thread registers; this thread makes the call; that thread pumps.
  std::thread::id handlerThread;
  std::thread owner([&] {
    ASSERT_EQ(EdsSetPropertyEventHandler(camera, EDS_PROPERTY_EVENT_ALL, recorder_t::on_property, &recorder),
              EDS_ERR_OK);
    handlerThread = std::this_thread::get_id();
  });
  owner.join();
  // The registering thread has gone, so its pump is closed: the event is dropped.
  ASSERT_EQ(set_u32(camera, EDS_PROP_AV, 0x28), EDS_ERR_OK);
  // The property change succeeded although its event had nowhere to go, and the event must not
  // fall back to the calling thread's pump.
  EXPECT_EQ(pump_all(), 0);
  EXPECT_TRUE(recorder.events.empty());

  // Orders the two threads: 1 means the handler is registered, 2 means the property has changed
  // and this thread has finished its own checks. Without the wait for 2, the other thread could
  // pump too early and the checks for an empty recorder would depend on timing.
  std::atomic<int> stage{0};
  std::thread pumping([&] {
    ASSERT_EQ(EdsSetPropertyEventHandler(camera, EDS_PROPERTY_EVENT_ALL, recorder_t::on_property, &recorder),
              EDS_ERR_OK);
    handlerThread = std::this_thread::get_id();
    stage = 1;
    while (stage != 2) std::this_thread::yield();
    pump_all();
  });
  while (stage != 1) std::this_thread::yield();
  ASSERT_EQ(set_u32(camera, EDS_PROP_AV, 0x30), EDS_ERR_OK);
  EXPECT_TRUE(recorder.events.empty()) << "nothing runs inside the SDK call";
  EXPECT_EQ(pump_all(), 0) << "the handler belongs to the other thread's pump";
  stage = 2;
  // The recorder is a plain vector written by the other thread. Joining first makes those writes,
  // and handlerThread, visible to the reads below.
  pumping.join();
  ASSERT_EQ(recorder.events.size(), 1u);
  EXPECT_EQ(recorder.events[0].event, (uint32_t)EDS_PROPERTY_EVENT_CHANGED);
  EXPECT_EQ(recorder.events[0].a, (uint32_t)EDS_PROP_AV);
  EXPECT_EQ(recorder.events[0].thread, handlerThread);
  EXPECT_GT(eds_sim_foreign_thread_calls(), 0u) << "registration came from a second thread";
  EdsRelease(camera);
}

// Covers two ways in which a queued event loses its receiver: the last reference to the camera is
// released, or the handler is removed. Either way the handler stays silent when the pump runs.
TEST_F(SimulatedSdk, QueuedEventsOfAReleasedCameraOrReplacedHandlerAreDroppedAndTheirItemsFreed) {
  int n;
  eds_ref_t camera = open_camera(nullptr, &n);
  ASSERT_EQ(EdsSendCommand(camera, EDS_CMD_TAKE_PICTURE, 0), EDS_ERR_OK);
  ASSERT_EQ(set_u32(camera, EDS_PROP_AV, 0x28), EDS_ERR_OK);
  EXPECT_EQ(eds_sim_references_out(), 2u) << "the camera and the item waiting in the pump";
  // The handler's owner lets the camera go before the pump runs.
  EdsRelease(camera);
  pump_all();
  EXPECT_TRUE(recorder.events.empty());
  // The item from the picture was owned by its queued event. Since on_object never ran to release
  // it, dropping the event has to give that reference back.
  EXPECT_EQ(eds_sim_references_out(), 0u);

  camera = list_camera(0);
  // A session that was still open would answer EDS_ERR_SESSION_ALREADY_OPEN here.
  ASSERT_EQ(EdsOpenSession(camera), EDS_ERR_OK) << "letting go closed the session";
  ASSERT_EQ(EdsSetPropertyEventHandler(camera, EDS_PROPERTY_EVENT_ALL, recorder_t::on_property, &recorder),
            EDS_ERR_OK);
  ASSERT_EQ(set_u32(camera, EDS_PROP_AV, 0x30), EDS_ERR_OK);
  // Registering a null handler removes the current one, even for the change that is already
  // waiting in the pump.
  ASSERT_EQ(EdsSetPropertyEventHandler(camera, EDS_PROPERTY_EVENT_ALL, nullptr, nullptr), EDS_ERR_OK);
  pump_all();
  EXPECT_TRUE(recorder.events.empty()) << "a removed handler is not called for events queued before";
  EdsRelease(camera);
}

// Goes through the hooks one after another on two cameras. The third argument of eds_sim_fail is
// how many calls fail, and the optional fourth limits the fault to one camera number.
TEST_F(SimulatedSdk, FaultHooksAnswerForOneCallOrEveryCallOfOneCamera) {
  eds_ref_t one = open_camera();
  eds_ref_t two = open_camera();
  uint32_t value;

  eds_sim_fail("EdsGetPropertyData", EDS_ERR_DEVICE_BUSY, 1);
  EXPECT_EQ(EdsGetPropertyData(one, EDS_PROP_AV, 0, 4, &value), EDS_ERR_DEVICE_BUSY);
  EXPECT_EQ(EdsGetPropertyData(one, EDS_PROP_AV, 0, 4, &value), EDS_ERR_OK) << "once means once";

  // A count of -1 keeps the fault in place until it is cleared, which three failures in a row
  // demonstrate.
  eds_sim_fail("EdsSendCommand", EDS_ERR_INTERNAL_ERROR, -1, 2);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(EdsSendCommand(two, EDS_CMD_TAKE_PICTURE, 0), EDS_ERR_INTERNAL_ERROR);
  EXPECT_EQ(EdsSendCommand(one, EDS_CMD_TAKE_PICTURE, 0), EDS_ERR_OK) << "only camera 2 fails";
  EXPECT_EQ(eds_sim_camera_shots(2), 0u) << "a failed call does nothing";
  // A count of 0 clears the fault for camera 2, so its next command goes through.
  eds_sim_fail("EdsSendCommand", 0, 0, 2);
  EXPECT_EQ(EdsSendCommand(two, EDS_CMD_TAKE_PICTURE, 0), EDS_ERR_OK);

  // Camera 1 is busy for its next two calls, whichever functions they are: one property read and
  // one command use them up, and the third call succeeds.
  ASSERT_TRUE(eds_sim_camera_busy(1, 2));
  EXPECT_EQ(EdsGetPropertyData(one, EDS_PROP_AV, 0, 4, &value), EDS_ERR_DEVICE_BUSY);
  EXPECT_EQ(EdsSendCommand(one, EDS_CMD_TAKE_PICTURE, 0), EDS_ERR_DEVICE_BUSY);
  EXPECT_EQ(EdsGetPropertyData(one, EDS_PROP_AV, 0, 4, &value), EDS_ERR_OK);

  eds_sim_fail("EdsInitializeSDK", EDS_ERR_INTERNAL_ERROR, 1);
  EXPECT_EQ(EdsInitializeSDK(), EDS_ERR_INTERNAL_ERROR);

  // A delay is a sleep on the project's clock: driven, it moves the clock on.
  uint64_t value64;
  vekt::clock_drive_start(1, 1700000000ll * 1000000);
  eds_sim_delay("EdsDownloadEvfImage", 40);
  eds_ref_t stream = nullptr, evf = nullptr;
  ASSERT_EQ(EdsCreateMemoryStreamFromPointer(nullptr, 0, &stream), EDS_ERR_OK);
  ASSERT_EQ(EdsCreateEvfImageRef(stream, &evf), EDS_ERR_OK);
  // Read after the stream and image references exist, so that only the download and the position
  // query fall inside the measured span. The 40 ms delay must show up as exactly 40000
  // microseconds.
  int64_t before = vekt::time_wall_us();
  EdsDownloadEvfImage(one, evf);
  EdsGetPosition(stream, &value64);
  EXPECT_EQ(vekt::time_wall_us() - before, 40000) << "only the delayed function waits";
  vekt::clock_drive_stop();
  EdsRelease(evf);
  EdsRelease(stream);
  // The successful shots left object events in this thread's pump. Running them while both cameras
  // are still held lets on_object release the items.
  pump_all();
  recorder.release_items();
  EdsRelease(one);
  EdsRelease(two);
}

TEST_F(SimulatedSdk, TraceRecordsEveryCallWithItsArgumentsAndResult) {
  eds_ref_t camera = open_camera();
  // Drops the calls made by SetUp and open_camera, so that index 0 is the first command below.
  eds_sim_trace_clear();
  EdsSendCommand(camera, EDS_CMD_PRESS_SHUTTER_BUTTON, EDS_SHUTTER_COMPLETELY_NON_AF);
  EdsSendCommand(camera, EDS_CMD_PRESS_SHUTTER_BUTTON, EDS_SHUTTER_OFF);
  uint32_t value;
  EdsGetPropertyData(camera, 0x999, 0, 4, &value);
  ASSERT_EQ(eds_sim_trace_count(), 3u);
  eds_sim_call_t call;
  ASSERT_TRUE(eds_sim_trace_at(0, &call));
  EXPECT_STREQ(call.function, "EdsSendCommand");
  EXPECT_EQ(call.camera, 1);
  EXPECT_EQ(call.args[0], (uint64_t)EDS_CMD_PRESS_SHUTTER_BUTTON);
  EXPECT_EQ(call.args[1], (uint64_t)EDS_SHUTTER_COMPLETELY_NON_AF);
  ASSERT_TRUE(eds_sim_trace_at(2, &call));
  EXPECT_STREQ(call.function, "EdsGetPropertyData");
  // The recorded arguments leave out the camera reference, which is reported as a camera number
  // instead. For this call they are property, param and size, so the size of 4 is at index 2.
  EXPECT_EQ(call.args[0], 0x999u);
  EXPECT_EQ(call.args[2], 4u);
  EXPECT_EQ(call.result, (eds_error_t)EDS_ERR_PROPERTIES_UNAVAILABLE);
  EXPECT_FALSE(eds_sim_trace_at(3, &call));
  EXPECT_EQ(eds_sim_foreign_thread_calls(), 0u);
  pump_all();
  EdsRelease(camera);
}

TEST_F(SimulatedSdk, EnvironmentAsksForCamerasOnlyWhenNoTestMadeAny) {
  // SetUp has already initialised the SDK without the variable, so it has to be terminated before
  // a new initialise can pick up the value.
  ASSERT_EQ(EdsTerminateSDK(), EDS_ERR_OK);
  setenv("TETHRA_SIMULATED_EOS", "3", 1);
  ASSERT_EQ(EdsInitializeSDK(), EDS_ERR_OK);
  EXPECT_EQ(eds_sim_camera_count(), 3);
  eds_ref_t camera = list_camera(2);
  ASSERT_EQ(EdsOpenSession(camera), EDS_ERR_OK);
  char owner[100];
  ASSERT_EQ(EdsGetPropertyData(camera, EDS_PROP_OWNER_NAME, 0, sizeof owner, owner), EDS_ERR_OK);
  EXPECT_STREQ(owner, "Simulated EOS 3");
  EdsRelease(camera);

  // The reset removes the three cameras made above. If they stayed, the count of 0 below could not
  // show how the text value is read.
  eds_sim_reset();
  setenv("TETHRA_SIMULATED_EOS", "x", 1);
  ASSERT_EQ(EdsInitializeSDK(), EDS_ERR_OK);
  EXPECT_EQ(eds_sim_camera_count(), 0) << "a value that is not a number asks for none";
  // The environment belongs to the whole process, so a value left behind would reach later tests.
  unsetenv("TETHRA_SIMULATED_EOS");
  ASSERT_EQ(EdsTerminateSDK(), EDS_ERR_OK);
  ASSERT_EQ(EdsInitializeSDK(), EDS_ERR_OK);
  EXPECT_EQ(eds_sim_camera_count(), 0);
}
