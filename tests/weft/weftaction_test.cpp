/*
 * Calls the weft action functions on a rig with two local cameras and on cameras and photos of
 * other nodes, then compares the camera requests they post with expected texts. A helper builds
 * the selection, the action turns it into requests, and run hands back those requests with the
 * action's result. The tests share the fixture's records, the layer's handling flag and batch
 * number, and the log, so a test sets or clears these before it relies on them. Files, events and
 * log lines are checked where an action does more than post requests.
 */
#include <cstdint>
#include <fstream>
#include <functional>
#include <limits>

#include "vekt/weft/weftaction.h"
#include "weft_rig.h"

using namespace weft_test;

// The table runs on one fixture, so what a case changes is still there for the next. The last case
// renames p1 to Best.jpg again and expects no request because an earlier case gave it that name.
TEST_F(ActionTest, EveryActionReachesTheRightCameraRequests) {
  struct Case {
    const char* what;
    std::function<bool()> action;
    Texts expect;
    // Actions without a return value are wrapped to return true, so for them the request list is
    // the whole check.
    bool result;
  };
  // A lone shoot target on a connected node gives true with no camera request, while one on an
  // unconnected node, or on none, gives false. In a multiple selection such cameras are passed
  // over: l1, remote, nowhere, l2 leaves keys 1 and 2. Focus steps are signed with far negative,
  // so Far2 is -2 and Near3 is 3.
  const Case cases[] = {
      {"connect one", [&] { return weft_cameras_connect(single(l1)); }, {"Connect key=1"}, true},
      {"connect several: the other node's camera is not this node's to ask",
       [&] { return weft_cameras_connect(multiple({l1, remote, nowhere, l2})); },
       {"Connect key=1", "Connect key=2"},
       true},
      {"connect all", [&] { return weft_cameras_connect(all()); }, {"Connect all"}, true},
      {"disconnect", [&] { return weft_cameras_disconnect(single(l2)); }, {"Disconnect key=2"}, true},
      {"autofocus", [&] { return weft_cameras_autofocus(multiple({l2})); }, {"Autofocus key=2"}, true},
      {"identify", [&] { return weft_cameras_identify(single(l1)); }, {"TakePhoto key=1 bulb=0 by=ui"}, true},
      {"shoot one", [&] { return weft_cameras_shoot(single(l2)); }, {"TakePhoto key=2 bulb=0 by=ui"}, true},
      {"shoot a camera of a connected node", [&] { return weft_cameras_shoot(single(remote)); }, {}, true},
      {"shoot a camera of a node that is not connected", [&] { return weft_cameras_shoot(single(away)); }, {}, false},
      {"shoot a camera of no node", [&] { return weft_cameras_shoot(single(nowhere)); }, {}, false},
      {"liveview on several", [&] { return weft_cameras_enable_liveview(multiple({l1, remote, l2}), true); },
       {"EnableLiveview key=1 on", "EnableLiveview key=2 on"},
       true},
      {"depth of field off for all", [&] { return weft_cameras_enable_liveview_dof(all(), false); },
       {"EnableDof all off"},
       true},
      {"liveview recording names its camera",
       [&] { return weft_cameras_enable_liveview_record(single(l2), true); },
       {"LiveviewRecord key=2 on"},
       true},
      {"liveview recording of several", [&] { return weft_cameras_enable_liveview_record(multiple({l1, l2}), false); },
       {"LiveviewRecord key=1 off", "LiveviewRecord key=2 off"},
       true},
      {"liveview zoom for all", [&] { return weft_cameras_enable_liveview_zoom(all(), true); },
       {"LiveviewZoom all on"},
       true},
      {"video", [&] { return weft_cameras_enable_video(single(l1), true); }, {"EnableVideo key=1 on"}, true},
      {"focus far", [&] { return weft_cameras_liveview_focus(single(l1), WEFT_FOCUS_Far2); },
       {"LiveviewFocus key=1 step=-2"},
       true},
      {"focus near for all", [&] { return weft_cameras_liveview_focus(all(), WEFT_FOCUS_Near3); },
       {"LiveviewFocus all step=3"},
       true},
      {"focus step outside the six", [&] { return weft_cameras_liveview_focus(single(l1), WEFT_FOCUS_invalid); },
       {},
       false},
      {"frame rates", [&] { return weft_cameras_set_liveview_fps(single(l1), 25, -1); },
       {"LiveviewFPS key=1 fps=25/-1"},
       true},
      {"position of all: one request per camera here",
       [&] { return weft_cameras_liveview_position(all(), 10, 20); },
       {"LiveviewPosition key=1 xy=10,20", "LiveviewPosition key=2 xy=10,20"},
       true},
      {"focus mode goes by the camera layer's type",
       [&] { return weft_cameras_set_property(single(l1), WEFT_PROPERTY_FocusMode, strview_make("AI Servo")); },
       {"SetProperty key=1 property=8 value=AI Servo"},
       true},
      {"property slot past the twelve", [&] { return weft_cameras_set_property(all(), 12, strview_make("x")); }, {},
       false},
      {"shutter button", [&] { weft_local_set_shutter_button(single(l2), WEFT_SHUTTER_Half); return true; },
       {"SetShutterButton key=2 button=1"},
       true},
      {"shutter button past Full", [&] { weft_local_set_shutter_button(single(l2), 3); return true; }, {}, true},
      {"single selection without a camera", [&] { return weft_cameras_connect(single(nullptr)); }, {}, false},
      {"empty multiple selection", [&] { return weft_cameras_shoot(multiple({})); }, {}, false},
      {"no selection", [&] { return weft_cameras_autofocus(none()); }, {}, false},

      {"download one", [&] { return weft_photos_download(single(p1)); }, {"Download photo=0"}, true},
      {"download several", [&] { return weft_photos_download(multiple({p1, remotePhoto, p2})); },
       {"Download photo=0", "Download photo=1"},
       true},
      {"download all", [&] { return weft_photos_download(all()); }, {"DownloadAll"}, true},
      {"download a photo of a node that is not connected", [&] { return weft_photos_download(single(awayPhoto)); },
       {},
       false},
      {"reshoot names the photo's camera", [&] { return weft_photos_reshoot(single(p2)); },
       {"Reshoot key=2 photo=1 bulb=0 by=ui"},
       true},
      {"delete all: this node's photos", [&] { return weft_photos_delete(all()); },
       {"Delete photo=0", "Delete photo=1"},
       true},
      {"delete a photo of a connected node", [&] { return weft_photos_delete(single(remotePhoto)); }, {}, true},

      {"format", [&] { weft_format_all(); return true; }, {"Format"}, true},
      {"check clocks", [&] { weft_check_clocks(); return true; }, {"QueryTime"}, true},
      {"detect cameras", [&] { weft_detect_cameras(); return true; }, {"DetectCameras"}, true},
      {"clocks back 90 s", [&] { weft_sync_clocks(-90, TIMEUNIT_SECONDS); return true; },
       {"SetTime offset=-90000"},
       true},
      {"sequence number", [&] { weft_set_sequence_number(7); return true; }, {"SetSequenceNum seq=7"}, true},
      {"batch number", [&] { weft_set_batch_number(3); return true; }, {"SetBatchNum batch=3"}, true},

      {"rename a camera of this node", [&] { return weft_camera_rename(l1, strview_make("Studio")); },
       {"SetName key=1 name=Studio serial=0001"},
       true},
      {"rename a remembered camera", [&] { return weft_camera_rename(nowhere, strview_make("Spare")); }, {}, true},
      {"rename a camera of a node that is not connected",
       [&] { return weft_camera_rename(away, strview_make("Lost one")); },
       {},
       false},
      {"rename a photo", [&] { return weft_photo_rename(p1, strview_make("Best.jpg")); },
       {"Rename photo=0 to=Best.jpg"},
       true},
      {"rename a photo out of the photo folder", [&] { return weft_photo_rename(p2, strview_make("../../x.jpg")); },
       {},
       false},
      {"rename a photo to its name", [&] { return weft_photo_rename(p1, strview_make("Best.jpg")); }, {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Outcome got = run(c.action);
    EXPECT_EQ(got.requests, c.expect);
    EXPECT_EQ(got.result, c.result);
  }
  // A remembered camera without a node takes the new name in its record, although no request goes
  // out for it.
  EXPECT_EQ(text_of(nowhere->name), "Spare");
  EXPECT_EQ(text_of(away->name), "") << "a rename that cannot reach the camera's node changes nothing";
  EXPECT_EQ(text_of(p1->computed_name), "Best.jpg");
  EXPECT_EQ(text_of(p2->computed_name), "ORB_0001.jpg");
  // The layer keeps the number itself besides posting it.
  EXPECT_EQ(weft_layer()->sequence_num, 7);
  EXPECT_EQ(weft_layer()->batch_num, 3);
}

TEST_F(ActionTest, ActionsWorkOnACopyOfTheirSelection) {
  weftselection_t mine;
  weft_selection_init(&mine);
  mine.kind = WEFT_SELECTION_Multiple;
  vector_push_u64(&mine.records, l1);
  vector_push_u64(&mine.records, l2);
  EXPECT_TRUE(weft_cameras_autofocus(&mine));
  const weftselection_t& current = weft_layer()->camera_selection;
  EXPECT_EQ(current.kind, WEFT_SELECTION_Multiple);
  ASSERT_EQ(current.records.count, 2u);
  // Equal contents at a different address show that the records array was copied. With a shared
  // array, clearing mine at the end would also affect the layer's stored selection.
  EXPECT_NE(current.records.data, mine.records.data);
  EXPECT_EQ(current.records.data[1], l2);
  weft_selection_clear(&mine);
}

// A false result does not say why, so each refusal must log the action, the camera or photo, and
// the reason: an unconnected node with its address, or no node.
TEST_F(ActionTest, UnreachableSingleTargetsAreLogged) {
  log.clear();
  EXPECT_FALSE(weft_cameras_enable_liveview(single(away), true));
  EXPECT_TRUE(log.contains("Liveview not sent: camera Nikon|Z6|8 is on node 10.0.0.3, which is not connected"));
  EXPECT_FALSE(weft_cameras_identify(single(nowhere)));
  EXPECT_TRUE(log.contains("Identify not sent: camera Sony|A7|7 belongs to no node"));
  EXPECT_FALSE(weft_photos_reshoot(single(awayPhoto)));
  EXPECT_TRUE(log.contains("Reshoot not sent: photo photo-away is on node 10.0.0.3"));

  // A command that came from another node is that node's to pass on.
  log.clear();
  // With handling set, shooting away gives true and logs no refusal, whereas the first table
  // expects false for the same call. The flag is shared state, so it is put back right after the
  // call.
  weft_layer()->handling = true;
  EXPECT_TRUE(weft_cameras_shoot(single(away)));
  weft_layer()->handling = false;
  EXPECT_FALSE(log.contains("not sent"));
}

// Before a shot of all cameras, differing batch numbers are raised to the highest among the Ready
// ones, by a SetBatchNum that must precede TakePhoto: 3 and 5 give 5. Equal numbers, a single
// Ready camera or a shot from another node post the shot alone.
TEST_F(ActionTest, ShootingAllBringsTheBatchNumbersTogetherFirst) {
  struct Case {
    const char* what;
    int32_t leftBatch, rightBatch;
    bool rightReady;
    bool handling;
    Texts expect;
  };
  const Case cases[] = {
      {"3 and 5", 3, 5, true, false, {"SetBatchNum batch=5", "TakePhoto all bulb=0 by=ui"}},
      {"already equal", 4, 4, true, false, {"TakePhoto all bulb=0 by=ui"}},
      {"a Busy camera takes no part", 3, 5, false, false, {"TakePhoto all bulb=0 by=ui"}},
      {"a shot from another node", 3, 5, true, true, {"TakePhoto all bulb=0 by=ui"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // No case gives a camera the number 1, so an unwanted change of the layer's number shows.
    weft_layer()->batch_num = 1;
    l1->batch_num = c.leftBatch;
    l2->batch_num = c.rightBatch;
    l2->status = c.rightReady ? WEFT_CAMERA_Ready : WEFT_CAMERA_Busy;
    weft_layer()->handling = c.handling;
    Outcome got = run([&] { return weft_cameras_shoot(all()); });
    weft_layer()->handling = false;
    EXPECT_TRUE(got.result);
    EXPECT_EQ(got.requests, c.expect);
    // Two requests mean the numbers were brought together, and the layer then holds the right
    // camera's 5, the higher one; otherwise it must still hold 1.
    EXPECT_EQ(weft_layer()->batch_num, c.expect.size() == 2 ? c.rightBatch : 1);
  }
  // The last case left the cameras at 3 and 5, so the numbers still differ. With every camera
  // Absent there is no Ready one to take a number from, yet the shot itself goes out.
  for (int64_t i = 0; i < weft_camera_count(); ++i) weft_camera_at(i)->status = WEFT_CAMERA_Absent;
  Outcome got = run([&] { return weft_cameras_shoot(all()); });
  EXPECT_EQ(got.requests, Texts{"TakePhoto all bulb=0 by=ui"}) << "no Ready camera: the batch number stays";
  EXPECT_EQ(weft_layer()->batch_num, 1);
}

// Both conversions end in milliseconds and clamp to the int64_t range where multiplying by 1000
// would overflow.
TEST_F(ActionTest, BulbTimerAndClockOffsetsConvertWithoutWrapping) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  struct Bulb {
    uint64_t amount;
    // A plain integer, so that a case can carry 9, which is no known unit and must convert to 0.
    int32_t unit;
    uint64_t ms;
  };
  // 2500999 microseconds are 2500.999 ms and give 2500, cut off rather than rounded. 3000000000
  // ticks give 3000, so a tick counts as a nanosecond. The largest amount of seconds stops at the
  // signed maximum although the result type is unsigned.
  const Bulb bulbs[] = {
      {2, TIMEUNIT_SECONDS, 2000},
      {1500, TIMEUNIT_MILLISECONDS, 1500},
      {2500999, TIMEUNIT_MICROSECONDS, 2500},
      {3000000000ull, TIMEUNIT_TICKS, 3000},
      {5, 9, 0},
      {std::numeric_limits<uint64_t>::max(), TIMEUNIT_SECONDS, (uint64_t)kMax},
  };
  for (const Bulb& b : bulbs) {
    SCOPED_TRACE(b.amount);
    weft_set_bulb_timer(b.amount, (timeunit_t)b.unit);
    EXPECT_EQ(weft_bulb_timer_ms(), b.ms);
  }
  weft_set_bulb_timer(2, TIMEUNIT_SECONDS);
  // The timer is read back in milliseconds but posted in seconds, so 2000 gives 2 and 750 gives
  // 0.75.
  EXPECT_EQ(run([&] { return weft_cameras_shoot(single(l1)); }).requests, Texts{"TakePhoto key=1 bulb=2 by=ui"});
  weft_set_bulb_timer(750, TIMEUNIT_MILLISECONDS);
  EXPECT_EQ(run([&] { return weft_cameras_shoot(single(l1)); }).requests, Texts{"TakePhoto key=1 bulb=0.75 by=ui"});
  EXPECT_EQ(run([&] { return weft_cameras_identify(single(l1)); }).requests, Texts{"TakePhoto key=1 bulb=0 by=ui"})
      << "identify never uses the bulb time";

  struct Offset {
    int64_t amount;
    int32_t unit;
    int64_t ms;
  };
  // Offsets are cut off toward zero, so -1500 microseconds become -1 and not -2. The extreme
  // amounts of seconds stay at their limits, since wrapping could turn a forward shift into a
  // backward one.
  const Offset offsets[] = {
      {-90, TIMEUNIT_SECONDS, -90000},
      {-1500, TIMEUNIT_MICROSECONDS, -1},
      {-2000000000ll, TIMEUNIT_TICKS, -2000},
      {0, TIMEUNIT_MILLISECONDS, 0},
      {kMax, TIMEUNIT_SECONDS, kMax},
      {kMin, TIMEUNIT_SECONDS, kMin},
      {7, 9, 0},
  };
  for (const Offset& o : offsets) {
    SCOPED_TRACE(o.amount);
    // Zero is posted like any other offset, and so is the 0 that an unknown unit converts to.
    EXPECT_EQ(run([&] { weft_sync_clocks(o.amount, (timeunit_t)o.unit); return true; }).requests,
              Texts{"SetTime offset=" + std::to_string(o.ms)});
  }
}

TEST_F(ActionTest, DeleteRemovesTheFilesFirst) {
  std::string dir = tempFolder(), own, copy;
  photoFiles(&own, &copy);
  filename_set(&p2->local_path, strview_make(dir.c_str()));  // a folder is never removed

  // Starts true so that the check below also fails if no Delete request arrives to run the hook.
  bool fileLeftAtRequest = true;
  // The hook looks at the disk while a request is being posted. Looking after the action has
  // returned could not tell which came first.
  processor.hook = [&](const Seen& s) {
    if (s.type == CAMERA_REQUEST_Delete) fileLeftAtRequest = std::filesystem::exists(own);
  };
  log.clear();
  Outcome got = run([&] { return weft_photos_delete(multiple({p1, remotePhoto, p2})); });
  EXPECT_TRUE(got.result);
  EXPECT_EQ(got.requests, (Texts{"Delete photo=0", "Delete photo=1"}));
  EXPECT_FALSE(fileLeftAtRequest);
  EXPECT_FALSE(std::filesystem::exists(own));
  EXPECT_FALSE(std::filesystem::exists(copy)) << "the transferred copy of another node's photo goes too";
  // The folder stays, yet p2's Delete request still went out: a path that is not removed here does
  // not hold back the camera's part.
  EXPECT_TRUE(std::filesystem::is_directory(dir));
  EXPECT_TRUE(log.contains("File deleted: " + copy));
}

// Hiding changes a photo's location in the layer and reports each changed photo by an event, with
// no camera request. A Deleted photo must keep its state and cause no event.
TEST_F(ActionTest, HideLeavesDeletedPhotosDeleted) {
  p2->location = WEFT_PHOTO_Deleted;
  ear.clear();
  EXPECT_TRUE(weft_photos_hide(all()));
  EXPECT_EQ(p1->location, WEFT_PHOTO_Hidden);
  EXPECT_EQ(p2->location, WEFT_PHOTO_Deleted);
  EXPECT_EQ(remotePhoto->location, WEFT_PHOTO_Hidden);
  EXPECT_EQ(ear.count("photo_updated photo-right"), 0);
  EXPECT_EQ(ear.count("photo_updated photo-left"), 1);
  ear.clear();
  weft_photos_hide(all());
  EXPECT_EQ(ear.count("photo_updated photo-left"), 0) << "hidden already";
  EXPECT_TRUE(processor.texts().empty());
}

TEST_F(ActionTest, RenamingAPhotoToItsNameDoesNothing) {
  log.clear();
  ear.clear();
  EXPECT_TRUE(weft_photo_rename(p1, p1->computed_name));
  EXPECT_FALSE(log.contains("Renaming photo to"));
  EXPECT_EQ(ear.count("photo_updated photo-left"), 0);
  // A subfolder is allowed as long as the name stays inside the photo folder.
  EXPECT_TRUE(weft_photo_rename(p1, strview_make("Left/Take2.jpg")));
  EXPECT_TRUE(log.contains("Renaming photo to: Left/Take2.jpg"));
  EXPECT_EQ(ear.count("photo_updated photo-left"), 1);
  // A name from outside shows escaped, refused or not.
  EXPECT_TRUE(weft_photo_rename(p1, strview_make("Take3\nFORGED rename\x1b.jpg")));
  EXPECT_FALSE(weft_photo_rename(p1, strview_make("../\r\nFORGED refused.jpg")));
  // The doubled backslashes match the escaped characters, while the last \n is the real end of the
  // log line. Together they show that a name with a line break stays on one line.
  EXPECT_TRUE(log.contains("Renaming photo to: Take3\\nFORGED rename\\x1b.jpg\n")) << log.get();
  EXPECT_TRUE(log.contains("the name leaves the photo folder: ../\\r\\nFORGED refused.jpg\n")) << log.get();
  EXPECT_EQ(vekt_test::lines_with_raw_controls(log.get()), std::vector<std::string>{});
}

// The local node's name is held in the options and in the node record, and the cameras get it as
// applicationName through SetOptions, so one call must change all three. Renaming a peer changes
// its record alone.
TEST_F(ActionTest, RenamingTheLocalNodeRenamesItForTheCameras) {
  ear.clear();
  weft_node_rename(weft_local_node(), strview_make("RigA"));
  EXPECT_EQ(text_of(weft_options()->node_name), "RigA");
  EXPECT_EQ(text_of(weft_local_node()->name), "RigA");
  // Asserted rather than expected, because back() on an empty list is undefined.
  ASSERT_EQ(processor.count(CAMERA_REQUEST_SetOptions), 1);
  EXPECT_EQ(processor.requests.back().applicationName, "RigA");
  EXPECT_EQ(ear.count("options_updated"), 1);
  EXPECT_EQ(ear.count("node_updated local"), 1);

  processor.requests.clear();
  weft_node_rename(peer, strview_make("RigB"));
  EXPECT_EQ(text_of(peer->name), "RigB");
  EXPECT_EQ(text_of(weft_options()->node_name), "RigA");
  EXPECT_TRUE(processor.texts().empty());

  weft_node_remove(peer);
  EXPECT_EQ(peer->state, WEFT_NODE_Removed);
  weft_node_remove(weft_local_node());
  EXPECT_EQ(weft_local_node()->state, WEFT_NODE_Ready) << "the local node has no connection to remove";
}

// With no surface attached the actions still return true, so true means the command was accepted,
// not that a camera received it.
TEST_F(ActionTest, NothingIsSentWithoutACameraSurface) {
  weft_set_camera_surface(nullptr);
  EXPECT_TRUE(weft_cameras_shoot(all()));
  EXPECT_TRUE(weft_photos_download(single(p1)));
  weft_sync_clocks(5, TIMEUNIT_SECONDS);
  EXPECT_TRUE(weft_camera_rename(l1, strview_make("Quiet")));
  EXPECT_TRUE(processor.texts().empty());
}
