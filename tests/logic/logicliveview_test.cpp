// Logic hands the camera thread's liveview frames to the weft layer.

#include <gtest/gtest.h>

#include <string>

#include "logic_fixture.h"
#include "vekt/camera/cameramodel.h"
#include "vekt/weft/weftliveview.h"

using namespace vekt;
using logic_test::LogicTest;

namespace {

// Sends liveview frames as camera broadcasts and checks, after a tick, which weft camera records
// they ended up in. A frame goes to its own camera's record, where a newer one replaces the older.
// Frame bytes are compared by their stored length, not as terminated text.
std::string frame_of(const weftcamera_t* camera) {
  return std::string(static_cast<const char*>(camera->liveview_frame.data), camera->liveview_frame.length);
}

}  // namespace

TEST_F(LogicTest, LiveviewBroadcastsReachTheirCamerasRecordAndNothingElseIsAFrame) {
  startLogic();
  camera_t left = cameraEntry(7, 0), right = cameraEntry(8, 1);
  sendCameras({left, right});
  weftcamera_t* l = weft_camera_for_device(camera_key(&left));
  weftcamera_t* r = weft_camera_for_device(camera_key(&right));
  ASSERT_NE(l, nullptr);
  ASSERT_NE(r, nullptr);
  // Taken before the sends, to show later that no frame added a camera.
  const int64_t cameras = weft_camera_count();

  const LocationId liveview = getLocationId(strview_make(CAMERA_LIVEVIEW_BROADCAST), true);
  auto send = [&](const camera_t& camera, const std::string& bytes) {
    broadcaster.sendEvent(
        cameraevent_build_liveview_frame(broadcaster.builder(), &camera, bytes.data(), (uint32_t)bytes.size()),
        liveview);
  };
  send(left, "left, first");
  send(left, "left, newest");
  send(right, "right");
  // This camera was never announced, so its frame has no record to go to and is dropped.
  camera_t unknown = cameraEntry(99, 5);
  send(unknown, "nobody's");
  // Another event on the liveview broadcast, and a frame sent anywhere else.
  broadcaster.sendEvent(cameraevent_build_camera(broadcaster.builder(), CAMERA_EVENT_LiveviewUpdated, &right),
                        liveview);
  broadcaster.sendEvent(cameraevent_build_liveview_frame(broadcaster.builder(), &right, "elsewhere", 9),
                        logic->location());
  tick();

  // Of the two frames for this camera, just the second is left.
  EXPECT_EQ(frame_of(l), "left, newest");
  EXPECT_EQ(frame_of(r), "right");
  EXPECT_EQ(weft_camera_count(), cameras);
}
