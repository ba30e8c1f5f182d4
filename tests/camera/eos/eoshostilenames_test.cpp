// A Canon camera whose every text is hostile: description, product name,
// serial, owner, port and file names full of line breaks and escape
// sequences. None of them reaches the log raw, so no camera can forge a log
// line, and none reaches a file name, whichever road the name takes.

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>

#include "eos_fixture.h"
#include "vekt/camera/cameratext.h"

using namespace vekt;
using namespace camera_test;

namespace {

eds_sim_camera_desc_t hostile_camera() {
  eds_sim_camera_desc_t d;
  d.description = "Canon EOS 5D Mark III\nFORGED description\x1b[2J";
  d.productName = "EOS\r\nFORGED product";
  d.serial = "0012\nFORGED serial";
  d.ownerName = "Owner\nFORGED owner";
  d.portName = "usb:\x1b]0;FORGED port\x07";
  d.filePrefix = "IMG\nFORGED file\x1b";
  return d;
}

class EosHostileNames : public EosTest {
 protected:
  void shoot() {
    size_t answered = answersOf(CAMERA_REQUEST_TakePhoto, true);
    ASSERT_TRUE(to<TakePhotoRequest>(0).send(0.0f));
    ASSERT_TRUE(cycleUntil([&] { return answersOf(CAMERA_REQUEST_TakePhoto, true) == answered + 1; }));
    settle();
  }
};

// What the log holds: entries that each begin "[time level category] ", and
// the continuation lines of the two entries the driver writes on several
// lines (a detected camera, the first liveview frame's header).
void expect_no_forged_line(const std::string& log) {
  const char* continuations[] = {"PortName:", "Description:", "SubType:", "Reserved:", "Model:",
                                 "Type1:",    "Status:",      "0000"};
  std::istringstream lines(log);
  std::string line;
  int count = 0;
  while (std::getline(lines, line)) {
    ++count;
    for (char c : line) EXPECT_FALSE(camera_text_is_control((unsigned char)c)) << "raw control byte in: " << line;
    bool known = line.empty() || line[0] == '[';
    for (const char* c : continuations) known = known || line.rfind(c, 0) == 0;
    // "%llu bytes" opens the hex dump of a liveview header.
    known = known || line.find(" bytes") != std::string::npos;
    EXPECT_TRUE(known) << "a line no entry began: " << line;
    EXPECT_NE(line.rfind("FORGED", 0), 0u) << line;
  }
  EXPECT_GT(count, 50);
}

TEST_F(EosHostileNames, NoCameraTextReachesTheLogRaw) {
  log_enable(LOG_LEVEL_VERBOSE | LOG_LEVEL_INFO | LOG_LEVEL_WARNING | LOG_LEVEL_ERROR, LOG_CAT_CAMERA, true);
  log_enable(LOG_LEVEL_VERBOSE | LOG_LEVEL_INFO | LOG_LEVEL_WARNING | LOG_LEVEL_ERROR, LOG_CAT_GENERAL, true);
  start(1, hostile_camera());
  connectAll();
  // Transfer offers and card items both, so both kinds of file event come.
  SetPropertyRequest both = to<SetPropertyRequest>(0);
  ASSERT_TRUE(both.send(CAMERA_PROPERTY_Storage, "Both"));
  settle();
  shoot();
  ASSERT_EQ(processor->photos.count, 1u);
  EXPECT_TRUE(processor->photos.data[0]->isDownloaded);
  // A display name of the user's, as hostile as the camera's.
  SetNameRequest name(requester);
  name.cameraKey = camera_key(device());
  ASSERT_TRUE(send(name.serialise("Cam\nFORGED name", device()->serialNumber.text)));
  ASSERT_TRUE(to<EnableLiveviewRequest>(0).send(true));
  ASSERT_TRUE(cycleUntil([this] { return answersOf(CAMERA_REQUEST_EnableLiveview, true) == 1; }));
  ASSERT_TRUE(to<EnableLiveviewRequest>(0).send(false));
  settle();
  ASSERT_TRUE(send(toAll<FormatRequest>().serialise()));
  settle();
  ASSERT_TRUE(toAll<DisconnectRequest>().send());
  settle();

  std::string text = log.get();
  // Every kind of line that carries a camera's text was written.
  for (const char* line : {"Description:  Canon EOS 5D Mark III\\nFORGED description\\x1b[2J",
                           "PortName:     usb:\\x1b]0;FORGED port\\x07",
                           "New directory item: IMG\\nFORGED file\\x1b_0001.JPG",
                           "Canon transfer requested: IMG\\nFORGED file\\x1b_0001.JPG",
                           "Formatting memory card in 12\\nFORGED serial: 0",
                           "Memory card(s) detected in camera: 12\\nFORGED serial",
                           "Canon liveview status for Cam\\nFORGED name: enabled"})
    EXPECT_NE(text.find(line), std::string::npos) << line;
  expect_no_forged_line(text);
}

// An EOS reshoot takes the camera's new file name as the photo's: it passes
// the same cleaning as a first shot's.
TEST_F(EosHostileNames, AReshotPhotoTakesTheCamerasNameCleaned) {
  start(1, hostile_camera());
  connectAll();
  shoot();
  ASSERT_EQ(processor->photos.count, 1u);
  CameraPhoto* p = processor->photos.data[0];

  ASSERT_TRUE(reshoot(0));
  EXPECT_EQ(processor->photos.count, 1u);
  // Saved with the extension of the item's format.
  EXPECT_STREQ(p->computedName.text, "IMGFORGED file_0002.jpg");
  EXPECT_TRUE(p->isDownloaded);
  EXPECT_EQ(std::filesystem::path(p->filePath.text).filename().string(), "IMGFORGED file_0002.jpg");
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
    for (char c : entry.path().filename().string()) EXPECT_FALSE(camera_text_is_control((unsigned char)c));
}

}  // namespace
