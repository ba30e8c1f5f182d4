// Scripts run by the application logic on its "TCL" thread: against two
// simulated Canon cameras on the camera thread, automatically for new
// photos, with the parameter panel's values, stopped in a busy loop, and
// through shutdown.

// First: the simulator's header names a field "slots", which Qt defines as a keyword.
#include "platform/edsdk/edsdk_sim.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>

#include <filesystem>
#include <string>
#include <vector>

#include "logic/logic_fixture.h"
#include "tethra/logic/actions.h"
#include "tethra/logic/cameradrivers.h"
#include "tethra/logic/options.h"
#include "tethra/ui/panels/scriptcontrols.h"

using namespace vekt;
using logic_test::LogicTest;

namespace {

class LogicScripts : public LogicTest {
 protected:
  void TearDown() override {
    stopLogic();
    eds_sim_reset();
    LogicTest::TearDown();
  }

  // Logic with the statuses it reports kept in order.
  void start() {
    startLogic();
    QObject::connect(logic, &tethra::Logic::scriptStatusChanged,
                     [this](tcl_status_t status) { statuses.push_back(status); });
  }

  // `count` simulated cameras, connected at start, photos named into the photo folder.
  void startWithCameras(int count) {
    eds_sim_reset();
    eds_sim_camera_desc_t desc;
    desc.photoWidth = 160;
    desc.photoHeight = 120;
    for (int i = 0; i < count; ++i) ASSERT_GT(eds_sim_camera_add(&desc), 0);
    options().autoConnect = true;
    options().supportCanonEOS = true;
    options().supportPTP = false;
    options().wakeScreenSaver = false;
    string_assign_cstr(&options().filenameExpression, "ORB_[N2]_[S3]");
    tethra::logic_select_camera_drivers(options(), false);
    start();
    ASSERT_TRUE(tickUntil([count] {
      int ready = 0;
      for (int64_t i = 0; i < weft_camera_count(); ++i) ready += weft_camera_at(i)->status == WEFT_CAMERA_Ready;
      return ready == count;
    }));
  }

  void load(const std::string& text, const std::string& leaf = "script.tcl") {
    std::string path = home.path() + "/scripts/" + leaf;
    app_test::write_file(path, text);
    filename_t file;
    filename_init(&file);
    filename_set(&file, strview_make(path.c_str()));
    logic->loadScript(file);
    filename_free(&file);
  }

  bool heard(tcl_status_t status) const {
    for (tcl_status_t s : statuses)
      if (s == status) return true;
    return false;
  }
  bool ended() const { return heard(TCL_STATUS_FINISHED) || heard(TCL_STATUS_ERROR); }

  std::vector<tcl_status_t> statuses;
};

const char* const kShootAll = R"(Tethra EnableMultiMode
Tethra Connect
if {![Tethra TakePhoto]} { error "not every camera took its photo" }
if {![Tethra DownloadAll]} { error "not every photo was downloaded" }
Tethra DisableMultiMode
Tethra GetNumPhotos
)";

// The panel's parameters, as the logic's windows give them, in order: an
// active one is set before the script, an inactive one is not there, and a
// name Tcl could not take is left out.
TEST_F(LogicScripts, ThePanelsActiveParametersAreSetBeforeTheScript) {
  start();
  windows.parameters = {{"width", "12 px", true}, {"height", "8", false}, {"bad name", "1", true}};
  load("list $width [info exists height] [info exists {bad name}]\n", "parameters.tcl");
  logic->runScript();
  ASSERT_TRUE(tickUntil([this] { return ended(); }));
  EXPECT_EQ(statuses.back(), TCL_STATUS_FINISHED) << logText();
  EXPECT_NE(logText().find("TCL script completed:\n{12 px} 0 0"), std::string::npos) << logText();
  EXPECT_NE(logText().find("Script parameter name refused: bad name"), std::string::npos);
}

// Editors on Windows save UTF-8 with a byte-order mark, which Tcl would
// take as part of the first command's name.
TEST_F(LogicScripts, AScriptSavedWithAByteOrderMarkRunsAsWritten) {
  start();
  load("\xEF\xBB\xBF"
       "list marked\n",
       "marked.tcl");
  logic->runScript();
  ASSERT_TRUE(tickUntil([this] { return ended(); }));
  EXPECT_EQ(statuses.back(), TCL_STATUS_FINISHED) << logText();
  EXPECT_NE(logText().find("TCL script completed:\nmarked"), std::string::npos) << logText();
}

TEST_F(LogicScripts, AScriptDrivesTheCamerasAndGetsTheCurrentPhotoAsArgv) {
  const int threadsBefore = logic_test::thread_count();
  startWithCameras(2);
  EXPECT_NE(logText().find("Started message thread: TCL"), std::string::npos);
  load(kShootAll);
  logic->runScript();  // no photo yet: no argv
  ASSERT_TRUE(tickUntil([this] { return ended(); }));
  EXPECT_EQ(statuses, (std::vector<tcl_status_t>{TCL_STATUS_QUEUED, TCL_STATUS_RUNNING, TCL_STATUS_FINISHED}))
      << logText();
  EXPECT_NE(logText().find("TCL script completed:\n2"), std::string::npos);
  EXPECT_EQ(logText().find("TCL argv:"), std::string::npos);

  // The photos reach the "ui" surface, on disk, as the script's.
  CameraDataSurface* surface = logic->dataSurface();
  ASSERT_TRUE(tickUntil([surface] {
    if (surface->photoCount() != 2) return false;
    for (uint64_t i = 0; i < 2; ++i)
      if (!surface->photoAt((int64_t)i)->isDownloaded) return false;
    return true;
  }));
  for (uint64_t i = 0; i < 2; ++i) {
    const photo_t* p = surface->photoAt((int64_t)i);
    EXPECT_TRUE(std::filesystem::exists(p->filePath.text)) << p->filePath.text;
    EXPECT_STREQ(p->requester.text, "script");
  }

  // Now the current photo's index is the script's argv.
  ASSERT_GE(surface->currentPhoto, 0);
  statuses.clear();
  load("set argv\n", "argv.tcl");
  logic->runScript();
  ASSERT_TRUE(tickUntil([this] { return ended(); }));
  EXPECT_EQ(statuses.back(), TCL_STATUS_FINISHED);
  EXPECT_NE(logText().find("TCL script completed:\n" + std::to_string(surface->currentPhoto)), std::string::npos);

  stopLogic();
  EXPECT_NE(logText().find("Stopped message thread: TCL"), std::string::npos);
  // Tcl keeps one notifier thread for the whole process once a script has
  // waited on events; the threads of the logic itself are all gone.
  EXPECT_LE(logic_test::thread_count(), threadsBefore + 1);
}

TEST_F(LogicScripts, AutoRunFollowsPhotosTakenFromTheUserInterfaceOnly) {
  startWithCameras(2);
  load(std::string("puts \"auto-run for $argv\"\n") + kShootAll);
  logic->handleEnableAutoRun(true);
  tethra::Actions actions(nullptr);
  actions.setCamera(weft_camera_for_device(camera_key(logic->dataSurface()->cameraAt(0))));
  actions.cameraShoot();
  // The photo of the shot, then the two the script takes.
  ASSERT_TRUE(tickUntil([this] { return ended() && logic->dataSurface()->photoCount() == 3; })) << logText();
  tick(30);
  EXPECT_EQ(statuses, (std::vector<tcl_status_t>{TCL_STATUS_QUEUED, TCL_STATUS_RUNNING, TCL_STATUS_FINISHED}))
      << "the script's own photos never start it again";
  EXPECT_EQ(app_test::count_of(logText(), "auto-run for 0"), 1u);
  EXPECT_EQ(app_test::count_of(logText(), "auto-run for"), 1u);

  // Switched off: a new shot runs nothing.
  logic->handleEnableAutoRun(false);
  statuses.clear();
  actions.cameraShoot();
  ASSERT_TRUE(tickUntil([this] { return logic->dataSurface()->photoCount() == 4; }));
  tick(30);
  EXPECT_TRUE(statuses.empty());
}

TEST_F(LogicScripts, StopEndsABusyLoopAndTheDockShowsEveryStep) {
  start();
  tethra::ScriptControls controls(logic, nullptr);
  auto* status = controls.findChild<QLabel*>(QStringLiteral("labelStatus"));
  auto* stop = controls.findChild<QPushButton*>(QStringLiteral("buttonStopScript"));
  auto* run = controls.findChild<QPushButton*>(QStringLiteral("buttonRunScript"));
  ASSERT_TRUE(status && stop && run);

  // A stop while nothing runs: finished.
  stop->setEnabled(true);
  stop->click();
  ASSERT_TRUE(tickUntil([this] { return heard(TCL_STATUS_FINISHED); }));
  EXPECT_EQ(status->text().toStdString(), "Finished");

  statuses.clear();
  load("while 1 {}\n", "busy.tcl");
  run->click();
  ASSERT_TRUE(tickUntil([this] { return heard(TCL_STATUS_RUNNING); }));
  EXPECT_EQ(status->text().toStdString(), "Running...");
  EXPECT_FALSE(run->isEnabled());
  ASSERT_TRUE(stop->isEnabled());
  stop->click();
  ASSERT_TRUE(tickUntil([this] { return ended(); }));
  EXPECT_EQ(statuses, (std::vector<tcl_status_t>{TCL_STATUS_QUEUED, TCL_STATUS_RUNNING, TCL_STATUS_STOPPING,
                                                 TCL_STATUS_FINISHED}));
  EXPECT_EQ(status->text().toStdString(), "Finished");
  EXPECT_TRUE(run->isEnabled());

  // The next run still runs; a script error shows as one.
  statuses.clear();
  load("error \"broken on purpose\"\n", "broken.tcl");
  run->click();
  ASSERT_TRUE(tickUntil([this] { return ended(); }));
  EXPECT_EQ(statuses.back(), TCL_STATUS_ERROR);
  EXPECT_EQ(status->text().toStdString(), "Error");
  EXPECT_NE(logText().find("broken on purpose"), std::string::npos);
}

TEST_F(LogicScripts, AMissingScriptSendsNothingAndShutdownStopsARunningOne) {
  start();
  filename_set(&options().scriptFile, strview_make((home.path() + "/scripts/none.tcl").c_str()));
  logic->runScript();
  EXPECT_NE(logText().find("Failed to load script contents"), std::string::npos);
  tick(10);
  EXPECT_TRUE(statuses.empty());

  load("while 1 {}\n", "busy.tcl");
  logic->runScript();
  ASSERT_TRUE(tickUntil([this] { return heard(TCL_STATUS_RUNNING); }));
  stopLogic();
  std::string log = logText();
  EXPECT_NE(log.find("Stopped message thread: TCL"), std::string::npos);
  EXPECT_EQ(log.find("Script thread did not stop"), std::string::npos);
  EXPECT_EQ(log.find("Failed to stop script execution"), std::string::npos);
}

}  // namespace
