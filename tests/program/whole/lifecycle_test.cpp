// The program's own start and shutdown: the objects in their order, a
// failure at any step with one error dialog and exit code 1, shutdown in the
// reverse order that runs again harmlessly, the command line's help and its
// switch that disables the cameras for one run only.

#include "program_fixture.h"

#include <QCheckBox>
#include <QObject>
#include <QPushButton>

#include <filesystem>

#include "tethra/logic/actions.h"
#include "tethra/logic/appoptions.h"
#include "tethra/logic/arguments.h"
#include "tethra/logic/logic.h"
#include "tethra/models/cameraweftmodel.h"
#include "tethra/ui/dialogs/optionsdialog.h"
#include "tethra/ui/mainwindow.h"
#include "ui_mainwindow.h"
#include "ui_optionsdialog.h"
#include <QTabWidget>
#include "tethra/ui/tables/nodetable.h"
#include "tethra/ui/mainwidget.h"
#include "tethra/models/nodeweftmodel.h"
#include "tethra/models/photoweftmodel.h"
#include "vekt/camera/cameraprocessor.h"
#include "vekt/weft/weft.h"

using namespace vekt;
using program_test::ProgramTest;

namespace {

// The names of the program's objects in the order they are destroyed.
struct Destructions {
  std::vector<std::string> order;
  void watch(QObject* object, const char* name) {
    if (object) QObject::connect(object, &QObject::destroyed, [this, name] { order.push_back(name); });
  }
  void watchAll(tethra::Tethra* app) {
    watch(app->mainWindow(), "window");
    watch(app->photoModel(), "photos");
    watch(app->nodeModel(), "nodes");
    watch(app->cameraModel(), "cameras");
    watch(app->logic(), "logic");
    watch(app->actions(), "actions");
  }
};

// Which objects exist, in the order start makes them.
std::vector<bool> made(tethra::Tethra* app) {
  return {app->actions() != nullptr,    app->logic() != nullptr,      app->cameraModel() != nullptr,
          app->nodeModel() != nullptr,  app->photoModel() != nullptr, app->mainWindow() != nullptr};
}

}  // namespace

TEST_F(ProgramTest, QuitReleasesInReverseOrderOnceAndSavesTheDatabaseAfterTheWindow) {
  ::setenv("TETHRA_SIMULATED_EOS", "1", 1);  // a camera to keep in the database
  Destructions gone;
  int code = runProgram({"tethra"}, [&] {
    ASSERT_TRUE(waitUntil([] { return weft_camera_count() == 1; }));
    EXPECT_EQ(made(app), std::vector<bool>(tethra::TETHRA_START_COUNT, true));
    EXPECT_TRUE(app->mainWindow()->isVisible());
    EXPECT_EQ(app->mainWindow()->windowTitle().toStdString(), "Tethra 3");
    EXPECT_TRUE(app->logic()->isStarted());
    // The node model reaches the Network tab.
    tethra::MainWidget* central = app->mainWindow()->mainWidget();
    ASSERT_NE(central->nodeTable(), nullptr);
    EXPECT_EQ(central->tabs()->tabText(central->tabs()->indexOf(central->nodeTable()->parentWidget())).toStdString(),
              "Network");
    gone.watchAll(app);
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(gone.order, (std::vector<std::string>{"window", "photos", "nodes", "cameras", "logic", "actions"}));
  EXPECT_EQ(made(app), std::vector<bool>(tethra::TETHRA_START_COUNT, false));
  EXPECT_EQ(app->arguments(), nullptr);
  EXPECT_TRUE(std::filesystem::exists(home.dataFolder() + "/tethra3_db.json"));
  EXPECT_TRUE(std::filesystem::exists(settingsPath())) << "the window kept its layout";

  // The destructor's shutdown finds everything released.
  app->shutdown();
  EXPECT_EQ(gone.order.size(), (size_t)tethra::TETHRA_START_COUNT);
  std::string log = logText();
  EXPECT_EQ(app_test::count_of(log, "Options saved to: "), 1u);
  EXPECT_EQ(app_test::count_of(log, "Application logic started"), 1u);
  EXPECT_EQ(errorDialogs, 0);
}

TEST_F(ProgramTest, AFailureAtAnyStartStepShowsOneErrorDialogAndExitsOne) {
  const char* const messages[tethra::TETHRA_START_COUNT] = {
      "Failed to create application actions", "Failed to create application logic",
      "Failed to create camera weft model", "Failed to create node weft model", "Failed to create photo weft model",
      "Failed to create application window"};
  const std::vector<std::string> names = {"window", "photos", "nodes", "cameras", "logic", "actions"};
  for (int32_t step = 0; step < tethra::TETHRA_START_COUNT; ++step) {
    SCOPED_TRACE(messages[step]);
    errorDialogs = 0;
    tethra::tethra_fail_start_step(step);
    bool bodyRan = false;
    EXPECT_EQ(runProgram({"tethra"}, [&] { bodyRan = true; }), 1);
    EXPECT_FALSE(bodyRan) << "the program never got going";
    EXPECT_EQ(errorDialogs, 1);
    std::vector<bool> expected(tethra::TETHRA_START_COUNT, false);
    for (int32_t i = 0; i < step; ++i) expected[i] = true;
    EXPECT_EQ(made(app), expected);
    EXPECT_NE(logText().find(messages[step]), std::string::npos);

    // What was made stays until shutdown, which releases it in order; a
    // second shutdown reaches only the shell's.
    Destructions gone;
    gone.watchAll(app);
    app->shutdown();
    std::vector<std::string> order(names.end() - step, names.end());
    EXPECT_EQ(gone.order, order);
    app->shutdown();
    EXPECT_EQ(gone.order, order);
    EXPECT_EQ(app_test::count_of(logText(), "Options saved to: "), 1u);
    EXPECT_EQ(errorDialogs, 1);
  }
}

TEST_F(ProgramTest, DisabledCamerasLastOneRunAndTheOptionsKeepTheUsersChoice) {
  int code = runProgram({"tethra", "-d"}, [&] {
    EXPECT_TRUE(app->arguments()->disableCameras());
    EXPECT_FALSE(camera_driver_enabled(CAMERA_DRIVER_CanonEos));
    EXPECT_FALSE(camera_driver_enabled(CAMERA_DRIVER_PortableDevice));
    EXPECT_TRUE(tethra::app_options()->supportCanonEOS);
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(logText().find("Initialised driver: Canon"), std::string::npos);
  std::string options = optionsText();
  EXPECT_NE(options.find("\"supportCanonEOS\": true"), std::string::npos) << options;
  EXPECT_NE(options.find("\"supportPTP\": true"), std::string::npos);

  // The next plain run has its cameras back.
  EXPECT_EQ(runProgram({"tethra"}, [&] { EXPECT_TRUE(camera_driver_enabled(CAMERA_DRIVER_CanonEos)); }), 0);
  EXPECT_NE(logText().find("Initialised driver: Canon"), std::string::npos);
}

// After "-d" the drivers are off for this run only: an Apply with the
// driver options as the user chose them asks for no restart; a changed one does.
TEST_F(ProgramTest, AfterDisabledCamerasOnlyAChangedDriverOptionAsksForARestart) {
  auto notices = [this] {
    int n = 0;
    for (const vekt::ScriptedPrompter::Prompt& p : prompter.prompts)
      n += !p.isText && p.message.title.endsWith(QStringLiteral("Restart Required"));
    return n;
  };
  int code = runProgram({"tethra", "-d"}, [&] {
    tethra::MainWindow* window = app->mainWindow();
    window->form()->actionOptions->trigger();
    tethra::OptionsDialog* dialog = window->optionsDialog();
    ASSERT_TRUE(dialog->isVisible());
    Ui::OptionsDialog* form = dialog->form();
    EXPECT_TRUE(form->checkboxPTP->isChecked()) << "the user's choice, not this run's drivers";
    form->buttonApply->click();
    form->buttonApply->click();
    EXPECT_EQ(notices(), 0);
    form->checkboxPTP->setChecked(false);
    form->buttonApply->click();
    EXPECT_EQ(notices(), 1);
    form->checkboxPTP->setChecked(true);  // back to what the run started from
    form->buttonApply->click();
    dialog->reject();
    window->form()->actionOptions->trigger();
    form->buttonApply->click();
    EXPECT_EQ(notices(), 1) << "once per showing, and none for the choice the run started from";
    dialog->reject();
  });
  EXPECT_EQ(code, 0);
}

TEST_F(ProgramTest, HelpEndsTheStartBeforeAnythingIsMadeAndExitsZero) {
  bool bodyRan = false;
  EXPECT_EQ(runProgram({"tethra", "-h"}, [&] { bodyRan = true; }), 0);
  EXPECT_FALSE(bodyRan);
  EXPECT_EQ(made(app), std::vector<bool>(tethra::TETHRA_START_COUNT, false));
  EXPECT_FALSE(std::filesystem::exists(home.dataFolder() + "/tethra3_options.json"));
  EXPECT_EQ(runProgram({"tethra", "-r"}, [&] { bodyRan = true; }), 1) << "a missing value is an error";
  EXPECT_FALSE(bodyRan);
  EXPECT_EQ(errorDialogs, 0);
}
