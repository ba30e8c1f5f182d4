// A portable-device camera whose texts are hostile: its maker, model, USB
// strings and file names carry line breaks, escape sequences and DEL. None
// reaches the log raw on the lines that show them, so no camera can forge a
// log line.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/logcapture.h"
#include "wpd_camera_fixture.h"

using namespace vekt;
using namespace wpd_camera_test;

namespace {

class WpdHostileText : public WpdCameraTest {
 protected:
  void SetUp() override {
    WpdCameraTest::SetUp();
    const uint32_t every = LOG_LEVEL_VERBOSE | LOG_LEVEL_DEBUG | LOG_LEVEL_INFO | LOG_LEVEL_WARNING | LOG_LEVEL_ERROR;
    log_enable(every, LOG_CAT_CAMERA, true);
    log_enable(every, LOG_CAT_GENERAL, true);
  }

  // No line holds a raw control byte, and none begins with the forged text.
  void expectNoForgedLine() {
    const std::string text = log.get();
    EXPECT_EQ(vekt_test::lines_with_raw_controls(text), std::vector<std::string>{});
    EXPECT_EQ(vekt_test::lines_beginning(text, "FORGED"), std::vector<std::string>{});
  }
};

TEST_F(WpdHostileText, TheDetectionListingShowsACamerasNamesEscaped) {
  wpd_sim_camera_desc_t d;
  d.manufacturer = "Maker\nFORGED make\x1b[2J";
  d.model = "Model\r\nFORGED model\x7f";
  d.usb_manufacturer = "USB\nFORGED usb maker";
  d.usb_product = "Product\x01\nFORGED usb product";
  log.clear();
  startWpd(1, d);
  ASSERT_EQ(processor->cameras.count, 1u);
  const std::string text = log.get();
  for (const char* line : {"Make:       Maker\\nFORGED make\\x1b[2J\n", "Model:      Model\\r\\nFORGED model\\x7f\n",
                           "Found 1 new PTP cameras\nMaker\\nFORGED make\\x1b[2J, Model\\r\\nFORGED model\\x7f, "})
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
  expectNoForgedLine();
}

TEST_F(WpdHostileText, TheContentAttributesDumpShowsAFileNameEscaped) {
  startWpd(1);
  connectAll();
  log.clear();
  ASSERT_NE(wpd_sim_camera_add_file(1, "line1\nFORGED line2\x1b[1m\x7f.JPG", 0x3801, (const uint8_t*)"photo", 5), 0u);
  ASSERT_TRUE(cycleUntil([&] { return surface->photoCount() == 1 && surface->photoAt(0)->isDownloaded; })) << log.get();
  const std::string text = log.get();
  EXPECT_NE(text.find("WPD content attributes: "), std::string::npos) << text;
  EXPECT_NE(text.find("line1\\nFORGED line2\\x1b[1m\\x7f.JPG"), std::string::npos) << text;
  expectNoForgedLine();
}

}  // namespace
