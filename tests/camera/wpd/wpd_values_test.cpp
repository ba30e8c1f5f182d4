// What a portable-device camera's values and names come to through the
// camera processor and its WPD driver, on simulated bodies: the battery as
// its body counts it, and a photo's name as the body gives it.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "wpd_camera_fixture.h"

using namespace vekt;
using namespace wpd_camera_test;

namespace {

class WpdValues : public WpdCameraTest {};

TEST_F(WpdValues, ABatteryCountedInStepsShowsItsShareOfThem) {
  const uint8_t steps[] = {0, 1, 2, 3};
  const uint8_t quarters[] = {100, 75, 50, 25, 0};
  struct Case {
    const char* name;
    int personality;
    const char* manufacturer;
    const uint8_t* levels;
    uint32_t count;
    uint8_t level;
    float shown;  // the camera's level, 0 to 1
  } cases[] = {
      {"three steps", WPD_SIM_GENERIC, "Tethra", steps, 4, 2, 0.67f},
      {"three steps, empty", WPD_SIM_GENERIC, "Tethra", steps, 4, 0, 0.0f},
      {"three steps, full", WPD_SIM_GENERIC, "Tethra", steps, 4, 3, 1.0f},
      {"percent steps", WPD_SIM_GENERIC, "Tethra", quarters, 5, 50, 0.5f},
      {"the range of percent", WPD_SIM_GENERIC, "Tethra", nullptr, 0, 80, 0.8f},
      {"a Canon body in three steps", WPD_SIM_CANON, "Canon Inc.", steps, 4, 1, 0.33f},
      {"a Nikon body in three steps", WPD_SIM_GENERIC, "Nikon Corporation", steps, 4, 1, 0.33f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    restart();
    wpd_sim_camera_desc_t d;
    d.personality = c.personality;
    d.manufacturer = c.manufacturer;
    d.battery = c.level;
    d.battery_levels = c.levels;
    d.battery_level_count = c.count;
    startWpd(1, d);
    connectAll();
    ASSERT_TRUE(cycleUntil([&] { return camera(0)->batteryLevel >= 0.0f; })) << log.get();
    cycle(3);
    EXPECT_NEAR(camera(0)->batteryLevel, c.shown, 0.001f);
  }
}

TEST_F(WpdValues, ANameEndingInAHalfCharacterKeepsItsExtension) {
  startWpd(1);
  connectAll();
  struct Case {
    std::u16string units;  // as the camera writes the name
    const char* extension;
    const char* original;
  } cases[] = {
      {u"IMG_0001.JPG\xDC00", ".JPG", "IMG_0001.JPG"},  // a low surrogate alone at the end
      {u"IMG_0002.JPG\xD83D", ".JPG", "IMG_0002.JPG"},  // a high one without its other half
      {u"IMG_\xD83D" u"0003.JPG", ".JPG", "IMG_0003.JPG"},  // one inside the name
      {u"IMG_0004.\xD83D\xDE00", ".\xF0\x9F\x98\x80", nullptr},  // a whole pair is a character of the name
  };
  const uint8_t bytes[] = {0xFF, 0xD8, 0xFF, 0xD9};
  uint64_t n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.extension);
    ASSERT_NE(wpd_sim_camera_add_file_units(1, c.units.c_str(), 0x3801, bytes, sizeof bytes), 0u);
    ++n;
    ASSERT_TRUE(cycleUntil([&] {
      return surface->photoCount() == n && surface->photoAt((int64_t)n - 1)->isDownloaded;
    })) << log.get();
    const photo_t* p = surface->photoAt((int64_t)n - 1);
    EXPECT_STREQ(p->extension.text, c.extension);
    if (c.original) EXPECT_STREQ(p->originalName.text, c.original);
  }
}

}  // namespace
