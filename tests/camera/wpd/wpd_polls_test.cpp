// What the camera thread's polls of a portable-device camera ask and
// conclude, through the camera processor and its WPD driver on simulated
// bodies: a property the body does not support is not asked for again, and
// the link check follows every cycle's failures, not only a cycle's changes.

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "platform/wpd/wpd_sim_faults.h"
#include "wpd_camera_fixture.h"

using namespace vekt;
using namespace wpd_camera_test;

namespace {

class WpdPolls : public WpdCameraTest {
 protected:
  size_t linesWith(const std::string& text) {
    size_t n = 0;
    std::istringstream lines(log.get());
    std::string line;
    while (std::getline(lines, line)) n += line.find(text) != std::string::npos;
    return n;
  }

  uint32_t listedProperties() { return (uint32_t)wpd(0)->mtp->device_info.supported_properties.count; }
};

TEST_F(WpdPolls, APropertyTheCameraDoesNotSupportIsNotAskedForAgain) {
  struct Case {
    uint16_t response;
    bool refused;  // asked once, then no more
  } cases[] = {
      {0x2005, true},   // Operation_Not_Supported
      {0x200A, true},   // DeviceProp_Not_Supported
      {0x2019, false},  // Device_Busy: the camera may answer the next time
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "response 0x" << std::hex << c.response);
    restart();
    startWpd(1);
    connectAll();
    // Every value read from now on is answered so.
    wpd_sim_fault(1, 0x1015, WPD_SIM_RESPOND, c.response, -1);
    const uint32_t listed = listedProperties();
    cycle(900);  // thirty seconds of polls
    const uint32_t asked = operations(0x1015);
    const size_t failures = linesWith("Failed to execute read command: GetDevicePropValue");
    if (c.refused) {
      EXPECT_GT(asked, 0u);
      EXPECT_LE(asked, listed) << "each property once at most";
      EXPECT_EQ(failures, (size_t)asked);
      EXPECT_EQ(linesWith("it is not asked for it again"), (size_t)asked) << log.get();
    } else {
      EXPECT_GT(asked, 10 * listed) << "a busy camera is asked again";
      EXPECT_EQ(linesWith("it is not asked for it again"), 0u);
    }
    EXPECT_TRUE(camera(0)->isConnected);
  }
}

TEST_F(WpdPolls, ACameraWhosePollsAllFailIsDroppedWithoutWaitingForAChange) {
  struct Case {
    const char* name;
    uint16_t operation;  // 0: every operation
    wpd_sim_fault_t fault;
    int64_t value;
    const char* counts;  // in the line: the count that gave it up is the failure's
  } cases[] = {
      {"session lost", 0, WPD_SIM_RESPOND, 0x2003, "minor, 0 zero reads"},
      {"empty answers", 0x1015, WPD_SIM_DATA_EMPTY, 0, "0 fatal, 0 minor"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    restart();
    startWpd(1);
    connectAll();
    wpd_sim_fault(1, c.operation, c.fault, c.value, -1);
    // Its polls change nothing, so no cycle has changes to show; a few
    // seconds of them are enough to give it up, far from 45.
    for (int i = 0; i < 150 && !log.contains("Communication issues detected"); ++i) cycle();
    EXPECT_TRUE(log.contains("Communication issues detected")) << log.get();
    EXPECT_TRUE(log.contains(c.counts)) << log.get();
    EXPECT_FALSE(wpd(0) && wpd(0)->isRegistered());
    wpd_sim_fault(1, c.operation, c.fault, 0, 0);
  }
}

TEST_F(WpdPolls, FailuresTheCameraAnsweredPastDoNotDropItAtItsNextShot) {
  startWpd(1);
  connectAll();
  // Two spells of four empty answers, each followed by good ones: five in a
  // row would be a lost link, eight over a minute are not.
  for (int spell = 1; spell <= 2; ++spell) {
    wpd_sim_fault(1, 0x1015, WPD_SIM_DATA_EMPTY, 0, 4);
    ASSERT_TRUE(cycleUntil([&] { return linesWith("Zero sized read from camera") == (size_t)(4 * spell); }))
        << log.get();
    cycle(900);
  }
  const uint64_t before = surface->photoCount();
  ASSERT_TRUE(to<TakePhotoRequest>(0).send(0.0f));
  ASSERT_TRUE(cycleUntil([&] {
    return surface->photoCount() > before && surface->photoAt((int64_t)before)->isDownloaded;
  })) << log.get();
  // A change on the camera after it, so a cycle with changes certainly follows.
  ASSERT_TRUE(wpd_sim_camera_set_property(1, 0x500F, 400));
  ASSERT_TRUE(cycleUntil([&] { return shown(CAMERA_PROPERTY_Iso) == "400"; })) << log.get();
  cycle(3);
  EXPECT_FALSE(log.contains("Communication issues detected")) << log.get();
  EXPECT_TRUE(camera(0)->isConnected);
  EXPECT_TRUE(wpd(0)->isRegistered());
}

}  // namespace
