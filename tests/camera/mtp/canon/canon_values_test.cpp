// Canon bodies through the camera processor and its WPD driver, on the
// simulated bodies: only the operations a body lists go to it, and the
// settings show what the body means by its codes.

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "camera/wpd/wpd_camera_fixture.h"
#include "canon_rig.h"
#include "platform/wpd/wpd_sim_canon.h"

using namespace vekt;
using namespace wpd_camera_test;

namespace {

class CanonValues : public WpdCameraTest {
 protected:
  static wpd_sim_camera_desc_t g5x() {
    wpd_sim_camera_desc_t d;
    d.personality = WPD_SIM_CANON_POWERSHOT_G5X;
    d.photo_width = 160;
    d.photo_height = 120;
    return d;
  }

  // The log's lines that hold `text`.
  std::vector<std::string> linesWith(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream lines(log.get());
    std::string line;
    while (std::getline(lines, line))
      if (line.find(text) != std::string::npos) out.push_back(line);
    return out;
  }

  bool settingsShown() {
    const CameraSettings* s = camera(0)->settings;
    for (int t = 0; t < CAMERA_PROPERTY_Storage; ++t)
      if (s->properties[t].valueNames.count == 0) return false;
    return true;
  }
};

TEST_F(CanonValues, ABodyIsSentNoVendorOperationItDoesNotList) {
  // A PowerShot G5 X lists no Canon_RequestDevicePropValue: it tells its
  // values in its events unasked.
  startWpd(1, g5x());
  connectAll();
  ASSERT_TRUE(cycleUntil([&] { return settingsShown(); })) << log.get();
  cycle(300);  // ten seconds of polls
  // A change, its value told back in the events, and a disconnect.
  ASSERT_TRUE(to<SetPropertyRequest>(0).send(CAMERA_PROPERTY_Iso, "200"));
  ASSERT_TRUE(cycleUntil([&] { return shown(CAMERA_PROPERTY_Iso) == "200"; })) << log.get();
  cycle(60);
  ASSERT_TRUE(to<DisconnectRequest>(0).send());
  ASSERT_TRUE(cycleUntil([&] { return !camera(0)->isConnected; }));
  EXPECT_EQ(operations(0x9127), 0u) << "Canon_RequestDevicePropValue";
  EXPECT_EQ(linesWith("Canon_RequestDevicePropValue"), std::vector<std::string>{});
  EXPECT_EQ(linesWith("Operation_Not_Supported"), std::vector<std::string>{});
}

}  // namespace
