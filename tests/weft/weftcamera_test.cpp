/*
 * Checks how device entries from the camera surface and messages from other nodes become weft
 * camera records. A test sends entries and weft_update then creates or refreshes the records, so a
 * record is checked after that call. Records are found by make, model and serial, which lets them
 * outlive a new number or list position; a camera that goes missing turns Lost and keeps its
 * record. Counters, events and posted requests show that an update without news does nothing.
 */
#include <cmath>

#include "weft_fixture.h"

using namespace weft_test;

namespace {

// Make, model and serial joined by bars. It must match the entry built in the test below, or a
// remembered name would sit on a record the camera does not find.
constexpr const char* kKey = "Canon|EOS R5|0042";

struct EntryCase {
  const char* what;
  const char* make;
  const char* name;             // the device entry's name
  const char* remembered;       // a name the record had before the camera came (null: no record)
  bool connected, busy;
  // A fraction of full charge: 0.37 shows as 37 %. A negative value or NaN means unknown, and 1.5
  // shows as A/C with level 100.
  float battery;
  bool record;                  // a weft camera results
  const char* expectName;
  weftcamera_status_t expectStatus;
  weftpower_source_t expectSource;
  int32_t expectLevel;
  const char* expectPower;
};

// A remembered name equal to the model counts as not chosen, so the device's Left replaces EOS R5.
// Studio 1 is a chosen name and stays.
const EntryCase kEntryCases[] = {
    {"no make, no record", "", "EOS R5", nullptr, true, false, 0.5f, false, "", WEFT_CAMERA_Absent, WEFT_POWER_Unknown,
     0, ""},
    {"a new camera takes the device's name", "Canon", "Left", nullptr, true, false, 0.5f, true, "Left",
     WEFT_CAMERA_Ready, WEFT_POWER_Battery, 50, "50 %"},
    {"a name equal to the model follows the device", "Canon", "Left", "EOS R5", true, false, 0.5f, true, "Left",
     WEFT_CAMERA_Ready, WEFT_POWER_Battery, 50, "50 %"},
    {"a chosen name survives the refresh", "Canon", "EOS R5", "Studio 1", true, false, 0.5f, true, "Studio 1",
     WEFT_CAMERA_Ready, WEFT_POWER_Battery, 50, "50 %"},
    {"busy", "Canon", "Left", nullptr, true, true, 1.5f, true, "Left", WEFT_CAMERA_Busy, WEFT_POWER_AC, 100, "A/C"},
    {"not connected", "Canon", "Left", nullptr, false, false, 0.37f, true, "Left", WEFT_CAMERA_Disconnected,
     WEFT_POWER_Battery, 37, "37 %"},
    {"battery unknown", "Canon", "Left", nullptr, true, false, -1.0f, true, "Left", WEFT_CAMERA_Ready,
     WEFT_POWER_Unknown, 0, "?"},
    {"battery not a number", "Canon", "Left", nullptr, true, false, NAN, true, "Left", WEFT_CAMERA_Ready,
     WEFT_POWER_Unknown, 0, "?"},
};

}  // namespace

TEST_F(WeftTest, CameraRecordsFromSurfaceEntries) {
  for (const EntryCase& c : kEntryCases) {
    SCOPED_TRACE(c.what);
    // Each case expects at most one record, so those of the case before must be gone first.
    restart();
    processor.requests.clear();
    if (c.remembered) string_assign_cstr(&camera(kKey)->name, c.remembered);
    camera_t e = entry(3, 0, c.make, "EOS R5", "0042", c.name);
    e.isConnected = c.connected;
    e.isBusy = c.busy;
    e.batteryLevel = c.battery;
    e.nameChangeCount = 4;
    sendCameras({e});
    weft_update();

    int32_t connected = 0, present = 0;
    weft_camera_stats(&connected, &present);
    if (!c.record) {
      EXPECT_EQ(weft_camera_count(), 0);
      EXPECT_EQ(present, 0);
      continue;
    }
    ASSERT_EQ(weft_camera_count(), 1);
    weftcamera_t* cam = weft_camera_at(0);
    EXPECT_EQ(text_of(cam->header.name), kKey);
    EXPECT_EQ(text_of(cam->name), c.expectName);
    EXPECT_EQ(cam->status, c.expectStatus);
    EXPECT_EQ(cam->power_source, c.expectSource);
    EXPECT_EQ(cam->battery_level, c.expectLevel);
    EXPECT_EQ(text_of(cam->power_text), c.expectPower);
    EXPECT_EQ(cam->node, weft_local_node());
    EXPECT_EQ(cam->device_key.number, 3);
    EXPECT_EQ(present, 1);
    // Counting rests on the order of the status values: Busy lies above Ready and Disconnected
    // below it, so a Disconnected camera is present but not connected.
    EXPECT_EQ(connected, c.expectStatus >= WEFT_CAMERA_Ready ? 1 : 0);
    EXPECT_EQ(cam->device_name_count, 4);
    // A name chosen before the camera was seen is written to it at its first
    // refresh, and only then.
    std::vector<std::string> setName;
    if (std::string(c.expectName) != c.name)
      setName.push_back(std::string("SetName key=3 name=") + c.expectName + " serial=0042");
    EXPECT_EQ(processor.texts(), setName);
    // The request list is not cleared in between, so an equal list proves that the second update
    // posted nothing.
    weft_update();
    EXPECT_EQ(processor.texts(), setName);
  }
}

TEST_F(WeftTest, UnpluggedCameraTurnsLostAndComesBackAsTheSameRecord) {
  camera_t left = entry(1, 0, "Canon", "EOS R5", "0001", "Left");
  camera_t right = entry(2, 1, "Canon", "EOS R6", "0002", "Right");
  sendCameras({left, right});
  weft_update();
  ASSERT_EQ(weft_camera_count(), 2);
  weftcamera_t* r = weft_camera_at(1);
  ear.clear();

  // Leaving the entry out of the next list is how an unplugged camera shows here.
  sendCameras({left});
  weft_update();
  EXPECT_EQ(r->status, WEFT_CAMERA_Lost);
  EXPECT_EQ(weft_camera_at(0)->status, WEFT_CAMERA_Ready);
  EXPECT_EQ(ear.count("camera_updated Canon|EOS R6|0002"), 1);
  weft_update();
  EXPECT_EQ(ear.count("camera_updated Canon|EOS R6|0002"), 1) << "Lost is reported once";

  // Back on another port, renumbered: the same record at the same index.
  right.number = 7;
  right.index = 0;
  left.index = 1;
  sendCameras({right, left});
  weft_update();
  EXPECT_EQ(weft_camera_count(), 2);
  // The same address and index, although number and list position changed, show that the record
  // was found by identity.
  EXPECT_EQ(weft_camera_at(1), r);
  EXPECT_EQ(r->status, WEFT_CAMERA_Ready);
  EXPECT_EQ(r->device_key.number, 7);
}

TEST_F(WeftTest, AnotherCameraInTheSameEntryIsAnotherRecord) {
  // Same number, same place in the list: only the identity tells them apart.
  camera_t first = entry(1, 0, "Canon", "EOS R5", "0001", "Left");
  sendCameras({first});
  weft_update();
  ASSERT_EQ(weft_camera_count(), 1);
  weftcamera_t* a = weft_camera_at(0);
  weft_update();
  EXPECT_EQ(weft_camera_count(), 1) << "an unchanged entry finds its record again";

  // Just the serial and the name differ. Looked up by number and index, the new camera would take
  // over the first one's record.
  sendCameras({entry(1, 0, "Canon", "EOS R5", "0002", "Right")});
  weft_update();
  ASSERT_EQ(weft_camera_count(), 2);
  weftcamera_t* b = weft_camera_at(1);
  EXPECT_EQ(text_of(b->header.name), "Canon|EOS R5|0002");
  EXPECT_EQ(b->status, WEFT_CAMERA_Ready);
  EXPECT_EQ(a->status, WEFT_CAMERA_Lost);
  // Both records have had this device key, so the lookup must return the camera now in the entry
  // and not the Lost one.
  EXPECT_EQ(weft_camera_for_device(camerakey_t{1, 0, 0}), b);

  sendCameras({first});
  weft_update();
  EXPECT_EQ(weft_camera_count(), 2);
  EXPECT_EQ(a->status, WEFT_CAMERA_Ready);
  EXPECT_EQ(b->status, WEFT_CAMERA_Lost);
}

TEST_F(WeftTest, CamerasOfDisconnectedOrRemovedNodesTurnLost) {
  weftnode_t* gone = readyNode("10.0.0.2");
  weftnode_t* removed = readyNode("10.0.0.3");
  weftcamera_t* a = camera("Nikon|Z6|1");
  weftcamera_t* b = camera("Nikon|Z6|2");
  weftcamera_t* absent = camera("Nikon|Z6|3");
  weftcamera_t* orphan = camera("Nikon|Z6|4");
  weft_camera_set_node(gone, a);
  weft_camera_set_node(removed, b);
  weft_camera_set_node(gone, absent);
  a->status = b->status = WEFT_CAMERA_Ready;
  orphan->status = WEFT_CAMERA_Ready;
  // No device entries were sent, so this first update shows that Lost later comes from the state
  // of the nodes.
  weft_update();
  EXPECT_EQ(a->status, WEFT_CAMERA_Ready);

  weft_node_disconnect(gone);
  weft_node_set_removed(removed);
  weft_update();
  EXPECT_EQ(a->status, WEFT_CAMERA_Lost);
  EXPECT_EQ(b->status, WEFT_CAMERA_Lost);
  EXPECT_EQ(absent->status, WEFT_CAMERA_Absent) << "Absent is never left by the Lost rule";
  EXPECT_EQ(orphan->status, WEFT_CAMERA_Ready) << "a camera without a node is never made Lost";
  EXPECT_TRUE(weft_warnings()->camera_lost);
}

TEST_F(WeftTest, UnchangedEntryIsNotReportedAgainEvenWithANaNRate) {
  camera_t e = entry(1, 0, "Canon", "EOS R5", "0001", "Left");
  // NaN is unequal to itself, so a plain comparison of the old and new rate would see a change at
  // each update.
  e.downloadRate = NAN;
  sendCameras({e});
  weft_update();
  weftcamera_t* cam = weft_camera_at(0);
  int32_t updates = cam->update_count;
  for (int i = 0; i < 3; ++i) weft_update();
  EXPECT_EQ(cam->update_count, updates);

  e.numPhotosTaken = 5;
  e.changeCount = 9;
  sendCamera(e);
  // Read after the entry is sent but before the update, which is the step that carries it into the
  // record.
  int32_t liveview = cam->liveview_count;
  weft_update();
  EXPECT_EQ(cam->update_count, updates + 1);
  EXPECT_EQ(cam->num_photos_taken, 5);
  EXPECT_EQ(cam->liveview_count, liveview + 1) << "a new change counter raises the liveview count";
}

TEST_F(WeftTest, RemoteLiveviewRateChangeCountsOnce) {
  weftnode_t* node = readyNode("10.0.0.2");
  weftcamera_t* cam = camera("Nikon|Z6|1");
  weft_camera_set_node(node, cam);
  Wmsg report(msgfield_t::CameraUpdatedMsg);
  report.i32(msgfield_t::CameraLiveviewFPS, 12);
  ASSERT_TRUE(weft_camera_apply_message(cam, node, report.done()));
  EXPECT_EQ(cam->liveview_fps, 12);
  EXPECT_EQ(cam->liveview_count, 1);
  EXPECT_EQ(cam->update_count, 1);
  EXPECT_EQ(cam->node, node);

  Wmsg status(msgfield_t::CameraUpdatedMsg);
  status.str(msgfield_t::CameraStatus, "rEaDy");
  weft_camera_apply_message(cam, node, status.done());
  EXPECT_EQ(cam->status, WEFT_CAMERA_Ready);
  Wmsg odd(msgfield_t::CameraUpdatedMsg);
  odd.str(msgfield_t::CameraStatus, "Sleeping");
  weft_camera_apply_message(cam, node, odd.done());
  // An unknown status name gives Error instead of leaving the earlier Ready in place.
  EXPECT_EQ(cam->status, WEFT_CAMERA_Error);
}

// A value outside its table, such as 17 or -1, has an empty name. Unknown text parses to a
// fallback that depends on the type: Orphaned for locations, invalid for focus steps, None for
// transfer modes.
TEST_F(WeftTest, EnumerationNamesStayInsideTheirTables) {
  EXPECT_EQ(text_of(weft_camera_status_name(WEFT_CAMERA_Busy)), "Busy");
  EXPECT_EQ(text_of(weft_camera_status_name(17)), "");
  EXPECT_EQ(text_of(weft_photo_location_name(WEFT_PHOTO_LocalDisk)), "Local Disk");
  EXPECT_EQ(weft_photo_location_parse(strview_make("local disk")), WEFT_PHOTO_LocalDisk);
  EXPECT_EQ(weft_photo_location_parse(strview_make("Attic")), WEFT_PHOTO_Orphaned);
  EXPECT_EQ(text_of(weft_node_state_name(-1)), "");
  EXPECT_EQ(weft_power_source_parse(strview_make("battery")), WEFT_POWER_Battery);
  EXPECT_EQ(weft_focus_step_parse(strview_make("far2")), WEFT_FOCUS_Far2);
  EXPECT_EQ(weft_focus_step_parse(strview_make("Far4")), WEFT_FOCUS_invalid);
  EXPECT_EQ(weft_transfer_mode_parse(strview_make("jpeg")), WEFT_TRANSFER_JPEG);
  EXPECT_EQ(weft_transfer_mode_parse(strview_make("Some")), WEFT_TRANSFER_None);
}
