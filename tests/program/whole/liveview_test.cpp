// Live view switched for every camera at once from the camera dock (Multiple
// ticked, then Enable): switching it off says nothing failed when nothing
// did, and when the cameras refuse, it says that switching off failed.

#include "program_fixture.h"

#include <QCheckBox>
#include <QComboBox>
#include <QPushButton>

#include <string>

#include "tethra/ui/mainwindow.h"
#include "tethra/ui/panels/cameracontrols.h"
#include "vekt/weft/weft.h"

using namespace vekt;
using program_test::cameras_with;
using program_test::ProgramTest;

namespace {

constexpr int kCameras = 3;

int cameras_in_liveview() {
  int n = 0;
  for (int64_t i = 0; i < weft_camera_count(); ++i) n += weft_camera_at(i)->liveview_enabled;
  return n;
}

using MultipleLiveview = ProgramTest;

}  // namespace

TEST_F(MultipleLiveview, SwitchingOffSaysWhatFailedAndNothingWhenNothingDid) {
  ::setenv("TETHRA_SIMULATED_EOS", std::to_string(kCameras).c_str(), 1);
  int code = runProgram({"tethra"}, [&] {
    tethra::CameraControls* dock = app->mainWindow()->cameraControls();
    auto* list = dock->findChild<QComboBox*>("comboCameraList");
    ASSERT_TRUE(waitUntil([&] { return list->count() == kCameras; }));
    dock->findChild<QCheckBox*>("checkMultiple")->setChecked(true);
    dock->findChild<QPushButton*>("buttonConnect")->click();
    ASSERT_TRUE(waitUntil([&] { return cameras_with(WEFT_CAMERA_Ready) == kCameras; }));
    auto* enable = dock->findChild<QCheckBox*>("checkLiveview");
    ASSERT_TRUE(enable->isEnabled());
    auto responses = [this] { return app_test::count_of(logText(), " - EnableLiveview\n"); };

    struct Case {
      const char* name;
      bool refuse;             // the cameras answer busy to the switch-off
      const char* expected;    // the failure said, or none
    } cases[] = {
        // Switched off before any first frame came: the switch-on was no failure.
        {"off before the first frames", false, nullptr},
        {"off refused by every camera", true, "ERROR: Failed to disable Liveview"},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      // Each camera holds its first frame back, however long the test takes.
      for (int i = 0; i < kCameras; ++i) eds_sim_camera_set_evf_not_ready(i, 1 << 30);
      const size_t before = logText().size();
      const size_t answered = responses();
      enable->click();
      ASSERT_TRUE(waitUntil([] { return cameras_in_liveview() == kCameras; }));
      if (c.refuse)
        for (int i = 0; i < kCameras; ++i) eds_sim_camera_busy(i, 1 << 30);
      enable->click();
      // Both requests answered.
      ASSERT_TRUE(waitUntil([&] { return responses() >= answered + 4; })) << logText().substr(before);
      const std::string said = logText().substr(before);
      EXPECT_EQ(said.find("Failed to enable Liveview"), std::string::npos) << said;
      if (c.expected) {
        EXPECT_EQ(app_test::count_of(said, c.expected), 1u) << said;
        for (int i = 0; i < kCameras; ++i) eds_sim_camera_busy(i, 0);
        // Off for the next case, once the cameras answer again.
        enable->setChecked(true);
        enable->click();
        ASSERT_TRUE(waitUntil([] { return cameras_in_liveview() == 0; })) << logText().substr(before);
      } else {
        EXPECT_EQ(said.find("ERROR"), std::string::npos) << said;
        ASSERT_TRUE(waitUntil([] { return cameras_in_liveview() == 0; }));
      }
    }
  });
  EXPECT_EQ(code, 0);
}
