// The example scripts of the application's scripts folder, run as the
// application runs them against simulated cameras.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "script_fixture.h"

using namespace vekt;
using namespace script_test;

namespace {

// A script that cannot be opened comes back as an empty string, which most callers reject before
// running it.
std::string example(const char* name) {
  std::ifstream in(std::string(TETHRA_SCRIPTS_DIR) + "/" + name);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

class Examples : public ScriptThreadTest {
 protected:
  // Every photo the "ui" surface mirrors is downloaded, on disk and taken
  // by a script.
  void expectPhotosSaved(uint64_t count) {
    // The "ui" surface hears of the downloads after the script's own surface.
    ASSERT_TRUE(pumpUntil([&] {
      // The count must match exactly, so an extra photo fails the wait just as a late one does.
      if (ui->photoCount() != count) return false;
      for (uint64_t i = 0; i < count; ++i)
        if (!ui->photoAt((int64_t)i)->isDownloaded) return false;
      return true;
    }));
    // The wait has already seen the downloads; this pass checks the files and the requester, and
    // names the photo concerned in a failure.
    for (uint64_t i = 0; i < count; ++i) {
      const photo_t* p = ui->photoAt((int64_t)i);
      SCOPED_TRACE(p->computedName.text);
      EXPECT_TRUE(p->isDownloaded);
      EXPECT_TRUE(std::filesystem::exists(p->filePath.text)) << p->filePath.text;
      EXPECT_STREQ(p->requester.text, "script");
    }
  }
};

TEST_F(Examples, ShootAllFiresEveryCameraAndWaitsForEveryDownload) {
  start(3);
  std::string script = example("shoot_all.tcl");
  ASSERT_FALSE(script.empty());
  StatusEvent end = runToEnd(script);
  ASSERT_EQ(end.status, TCL_STATUS_FINISHED) << end.result;
  EXPECT_TRUE(log.contains("Photos downloaded: 3"));
  expectPhotosSaved(3);
}

TEST_F(Examples, ExposureBracketShootsUnderAtAndOverAndSetsTheValueBack) {
  start(2);
  std::string script = example("exposure_bracket.tcl");
  ASSERT_FALSE(script.empty());
  // The parameters become lines placed ahead of the script, so it finds them set when it starts.
  StatusEvent end = runToEnd(withParameters({{"stride", "3"}}, script));
  ASSERT_EQ(end.status, TCL_STATUS_FINISHED) << end.result;
  for (const char* shot : {"Shot at -1.0", "Shot at 0.0", "Shot at 1.0"}) EXPECT_TRUE(log.contains(shot)) << shot;
  // Three exposures on two cameras make six photos.
  expectPhotosSaved(6);
  auto exposureText = [&](int i) -> std::string {
    const CameraSettings* s = ui->settingsAt(i);
    if (!s) return "";
    int64_t index = s->settings[CAMERA_PROPERTY_Exposure].valueIndex;
    // The cast also covers a negative index: -1 becomes the largest unsigned value and fails the
    // range check, giving an empty text that keeps the wait going.
    if ((uint64_t)index >= s->properties[CAMERA_PROPERTY_Exposure].valueNames.count) return "";
    return s->properties[CAMERA_PROPERTY_Exposure].valueNames.data[index].text;
  };
  // The value set back last reaches the "ui" surface after the script ends.
  pumpUntil([&] { return exposureText(0) == "0.0" && exposureText(1) == "0.0"; });
  // The result of the wait above is not checked; this loop decides, and shows which value a camera
  // was left with.
  for (int i = 0; i < 2; ++i) {
    const CameraSettings* s = ui->settingsAt(i);
    ASSERT_NE(s, nullptr);
    int64_t index = s->settings[CAMERA_PROPERTY_Exposure].valueIndex;
    ASSERT_LT((uint64_t)index, s->properties[CAMERA_PROPERTY_Exposure].valueNames.count);
    EXPECT_STREQ(s->properties[CAMERA_PROPERTY_Exposure].valueNames.data[index].text, "0.0");
  }
}

TEST_F(Examples, AHostileParameterValueIsOnlyText) {
  start(1);
  // Pasted in unquoted, the closing brace and semicolon of this value could end the word early and
  // run "set hacked 1" as a command.
  StatusEvent end =
      runToEnd(withParameters({{"stride", "1}; set hacked 1; #"}}, example("exposure_bracket.tcl") + "\n"));
  EXPECT_EQ(end.status, TCL_STATUS_ERROR);
  // The message repeats the value whole, which shows that it reached the script as a single word.
  EXPECT_EQ(end.result.rfind("the stride must be a whole number of at least 1, not \"1}; set hacked 1; #\"", 0), 0u)
      << end.result;
  // Globals last from one run to the next, so a variable set by the first script would be found
  // here.
  EXPECT_EQ(runToEnd("info exists hacked").result, "0");
  EXPECT_EQ(ui->photoCount(), 0u);
}

TEST_F(Examples, TimedSequenceKeepsItsInterval) {
  start(2);
  std::string script = example("timed_sequence.tcl");
  ASSERT_FALSE(script.empty());
  auto begun = std::chrono::steady_clock::now();
  StatusEvent end = runToEnd(withParameters({{"shots", "3"}, {"interval", "1"}}, script));
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();
  ASSERT_EQ(end.status, TCL_STATUS_FINISHED) << end.result;
  EXPECT_TRUE(log.contains("Shot 3 of 3"));
  // Three shots have two gaps of one second, so about two seconds are expected; the lower limit
  // leaves room for timing slack.
  EXPECT_GE(seconds, 1.0) << "three shots a second apart span at least one whole second";
  expectPhotosSaved(6);
}

}  // namespace
