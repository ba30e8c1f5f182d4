// What an EOS body's codes show as through the EOS driver, on the simulated
// EDSDK body: each ISO speed it lists has its own name and can be chosen.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "eos_fixture.h"

using namespace vekt;
using namespace camera_test;

namespace {

class EosValues : public EosTest {
 protected:
  std::vector<std::string> offered(camera_property_t type) {
    std::vector<std::string> out;
    const camerapropertyentry_t& p = device()->settings->properties[type];
    for (uint64_t i = 0; i < p.valueNames.count; ++i) out.push_back(p.valueNames.data[i].text);
    return out;
  }
  std::string shown(camera_property_t type) {
    const CameraSettings* s = device()->settings;
    int64_t i = s->settings[type].valueIndex;
    const camerapropertyentry_t& p = s->properties[type];
    return i >= 0 && (uint64_t)i < p.valueNames.count ? std::string(p.valueNames.data[i].text) : std::string();
  }
};

TEST_F(EosValues, EveryIsoCodeOfTheBodyShowsItsOwnSpeedAndCanBeChosen) {
  start();
  connectAll();
  // The first element stands for Auto, which the list gives as its own entry.
  const int32_t codes[] = {0,    0x48, 0x4B, 0x78, 0x7B, 0x7D, 0x80, 0x83, 0x85, 0x88, 0x8B,
                           0x8D, 0x90, 0x93, 0x95, 0x98, 0xA0, 0xA8, 0xB0};
  ASSERT_TRUE(eds_sim_camera_set_list(1, 0x402, codes, sizeof codes / sizeof codes[0]));
  const std::vector<std::string> expected = {"AUTO",  "100",   "125",   "6400",  "8000",   "10000",  "12800",
                                             "16000", "20000", "25600", "32000", "40000",  "51200",  "64000",
                                             "80000", "102400", "204800", "409600", "819200"};
  ASSERT_TRUE(cycleUntil([&] { return offered(CAMERA_PROPERTY_Iso).size() == expected.size(); })) << log.get();
  EXPECT_EQ(offered(CAMERA_PROPERTY_Iso), expected);
  struct Choice {
    const char* name;
    uint32_t code;
  } choices[] = {{"10000", 0x7D}, {"8000", 0x7B}, {"204800", 0xA0}, {"819200", 0xB0}, {"AUTO", 0}};
  for (const Choice& c : choices) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(to<SetPropertyRequest>(0).send(CAMERA_PROPERTY_Iso, c.name));
    settle();
    uint32_t iso = 1;
    ASSERT_TRUE(eds_sim_camera_value(1, 0x402, 0, &iso));
    EXPECT_EQ(iso, c.code);
    EXPECT_EQ(shown(CAMERA_PROPERTY_Iso), c.name);
  }
}

}  // namespace
