// Scripts in the running program: the Scripts menu of the scripts beside
// it, a script loaded from it and run with R against simulated cameras, the
// parameter panel's values reaching the script, and the script named on the
// command line run once at start and again for a photo from the window.

#include "program_fixture.h"

#include <QAction>
#include <QCheckBox>
#include <QDockWidget>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QSpinBox>
#include <QTest>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "tethra/logic/actions.h"
#include "tethra/logic/appoptions.h"
#include "tethra/logic/logic.h"
#include "tethra/logic/options.h"
#include "tethra/ui/mainwindow.h"
#include "tethra/ui/panels/scriptcontrols.h"
#include "tethra/ui/panels/scriptparameterwidget.h"
#include "tethra/ui/panels/scriptuiwidget.h"
#include "ui_mainwindow.h"
#include "vekt/weft/weft.h"

using namespace vekt;
using program_test::ProgramTest;

namespace {

// The label is found by its object name, so a rename in the panel has to be followed here.
std::string status_text(tethra::MainWindow* window) {
  return window->scriptControls()->findChild<QLabel*>(QStringLiteral("labelStatus"))->text().toStdString();
}

// Either outcome ends the wait, so a failing script shows up in the status check that follows
// instead of using up the whole wait.
bool run_ended(tethra::MainWindow* window) {
  std::string s = status_text(window);
  return s == "Finished" || s == "Error";
}

// The first parameter of that name, or null when the loaded script has none.
tethra::ScriptParameterWidget* parameter(tethra::MainWindow* window, const char* name) {
  for (tethra::ScriptParameterWidget* p : window->scriptUIWidget()->parameters())
    if (p->name() == QLatin1String(name)) return p;
  return nullptr;
}

}  // namespace

// Runs a script the way a user does, from menu entry to key press, with two simulated cameras. A
// failed ASSERT leaves only the body; runProgram still quits the loop and returns.
TEST_F(ProgramTest, TheScriptsMenuLoadsAnExampleThatTheRKeyRuns) {
  ::setenv("TETHRA_SIMULATED_EOS", "2", 1);
  configure = [](tethra::options_t& o) { o.autoConnect = true; };
  int code = runProgram({"tethra"}, [&] {
    tethra::MainWindow* window = app->mainWindow();
    Ui::MainWindow* form = window->form();
    std::vector<std::string> entries;
    for (QAction* action : form->menuScripts->actions())
      entries.push_back(action->isSeparator() ? "-" : action->text().toStdString());
    // The list is exact: a script added beside the program changes it, and may also move the index
    // used below.
    EXPECT_EQ(entries,
              (std::vector<std::string>{"Load Script ...", "-", "exposure bracket", "shoot all", "timed sequence"}));
    ASSERT_TRUE(waitUntil([] { return program_test::cameras_with(WEFT_CAMERA_Ready) == 2; }));

    EXPECT_FALSE(form->dockScriptControls->isVisible());
    // Index 3 counts the separator: 0 is the load entry, 1 the separator, 2 "exposure bracket" and
    // 3 "shoot all".
    QAction* shootAll = form->menuScripts->actions()[3];
    shootAll->trigger();
    EXPECT_TRUE(form->dockScriptControls->isVisible());
    // The entry carries its script's path as action data, and triggering it stores that path in
    // the options.
    EXPECT_EQ(std::string(tethra::app_options()->scriptFile.full.text), shootAll->data().toString().toStdString());
    EXPECT_EQ(window->scriptControls()->findChild<QLabel*>(QStringLiteral("labelName"))->text().toStdString(),
              "Shoot all");
    EXPECT_EQ(status_text(window), "Ready");

    window->activateWindow();
    // A shortcut fires only in the active window, so activation is waited for before the key is
    // sent.
    QApplication::setActiveWindow(window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    window->setFocus();
    QTest::keyClick(window, Qt::Key_R);
    ASSERT_TRUE(waitUntil([&] { return run_ended(window); }));
    EXPECT_EQ(status_text(window), "Finished") << logText();
    // Waited for separately, so the test does not rely on the photos being on disk when the status
    // changes.
    ASSERT_TRUE(waitUntil([] { return program_test::saved_photos().size() == 2; }));
    EXPECT_NE(logText().find("Photos downloaded: 2"), std::string::npos);
  });
  EXPECT_EQ(code, 0);
}

// Covers four kinds of parameter: a number, a text with Tcl syntax in it, one that is switched
// off, and one whose name is refused. The "#:" lines are comments to Tcl and hold the JSON that
// describes the panel.
TEST_F(ProgramTest, TheParameterPanelsValuesAreSetBeforeTheScript) {
  std::string path = home.path() + "/scripts/parameters.tcl";
  app_test::write_file(path,
                       "#: {\"name\": \"Parameters\", \"ui\": [\n"
                       "#:  {\"name\": \"count\", \"type\": \"integer\", \"value\": 3},\n"
                       "#:  {\"name\": \"label\", \"value\": \"plain\"},\n"
                       "#:  {\"name\": \"extra\", \"value\": \"unused\", \"enable\": false},\n"
                       "#:  {\"name\": \"bad name\", \"value\": \"refused\"}]}\n"
                       "puts \"count=$count label=$label extra=[info exists extra] hacked=[info exists hacked]\"\n");
  int code = runProgram({"tethra"}, [&] {
    tethra::MainWindow* window = app->mainWindow();
    filename_t file;
    filename_init(&file);
    filename_set(&file, strview_make(path.c_str()));
    app->logic()->loadScript(file);
    filename_free(&file);
    // The badly named parameter still gets its widget; its refusal is looked for in the log after
    // the run.
    ASSERT_EQ(window->scriptUIWidget()->parameters().size(), 4);

    // What the user typed: a value that would end the command it stands in.
    qobject_cast<QSpinBox*>(parameter(window, "count")->editorWidget())->setValue(7);
    // Pasted between braces, as in "set label {...}", this text would close the brace, set hacked
    // to 1 and open a new brace to stay balanced. The script must instead print it unchanged, with
    // hacked=0.
    qobject_cast<QLineEdit*>(parameter(window, "label")->editorWidget())
        ->setText(QStringLiteral("}; set hacked 1; set x {"));
    app->mainWindow()->form()->actionRunScript->trigger();
    ASSERT_TRUE(waitUntil([&] { return run_ended(window); }));
    EXPECT_EQ(status_text(window), "Finished") << logText();
    std::string log = logText();
    EXPECT_NE(log.find("count=7 label=}; set hacked 1; set x { extra=0 hacked=0"), std::string::npos) << log;
    EXPECT_NE(log.find("Script parameter name refused: bad name"), std::string::npos);

    // Switched on, the parameter is set.
    parameter(window, "extra")->setChecked(true);
    app->logic()->runScript();
    // The status may still read "Finished" from the first run, so the wait looks for output that
    // only the second run can give: the first one logged extra=0.
    ASSERT_TRUE(waitUntil([&] { return logText().find("extra=1") != std::string::npos; }));
  });
  EXPECT_EQ(code, 0);
}

// Follows one script through two runs and tells them apart by what it prints: "none" without argv,
// otherwise the value of argv.
TEST_F(ProgramTest, TheCommandLineScriptRunsOnceAtStartAndAgainForAPhotoFromTheWindow) {
  ::setenv("TETHRA_SIMULATED_EOS", "2", 1);
  configure = [](tethra::options_t& o) { o.autoConnect = true; };
  // The space in the file name checks that the path survives as one argument.
  std::string path = home.path() + "/scripts/at start.tcl";
  app_test::write_file(path,
                       "#: {\"name\": \"At start\", \"autorun\": true}\n"
                       "puts \"run for [expr {[info exists argv] ? $argv : {none}}]\"\n"
                       "Tethra EnableMultiMode\nTethra Connect\nTethra TakePhoto\nTethra DownloadAll\n");
  int code = runProgram({"tethra", "-r", path}, [&] {
    tethra::MainWindow* window = app->mainWindow();
    EXPECT_NE(logText().find("Running script from command line: " + path), std::string::npos);
    EXPECT_TRUE(window->form()->dockScriptControls->isVisible());
    EXPECT_EQ(window->scriptControls()->findChild<QLabel*>(QStringLiteral("labelName"))->text().toStdString(),
              "At start");
    EXPECT_TRUE(window->scriptControls()->findChild<QCheckBox*>(QStringLiteral("checkboxAutoRun"))->isChecked());
    EXPECT_TRUE(app->logic()->isAutoRun());
    // One TakePhoto in multi mode gives a photo from each of the two cameras, hence 2.
    ASSERT_TRUE(waitUntil([&] { return run_ended(window) && program_test::saved_photos().size() == 2; }));
    EXPECT_EQ(status_text(window), "Finished") << logText();
    EXPECT_EQ(app_test::count_of(logText(), "run for none"), 1u);

    // A photo from the window runs it for that photo; the script's own do not.
    app->actions()->enableMultiMode(false);
    app->actions()->cameraShoot();
    // With multi mode off the window's shot adds one photo, making 3, and the script it starts
    // adds two more, making 5. The count is needed because the status alone could still be that of
    // the first run.
    ASSERT_TRUE(waitUntil([&] { return program_test::saved_photos().size() == 5 && run_ended(window); }));
    // One run at start and one for the window's photo. If the script's own photos started it too,
    // there would be more lines.
    EXPECT_TRUE(waitUntil([&] { return app_test::count_of(logText(), "run for ") == 2; }));
    EXPECT_EQ(app_test::count_of(logText(), "run for 2"), 1u) << logText();
  });
  EXPECT_EQ(code, 0);
}

// Checks which files become entries, how their names turn into menu texts and in what order they
// come.
TEST(ScriptsMenu, ListsTheTclFilesOfTheFolderByNameWithoutTheStub) {
  namespace fs = std::filesystem;
  // The process id keeps test processes running at the same time out of each other's folder.
  const fs::path folder = fs::temp_directory_path() / ("tethra-scripts-" + std::to_string(::getpid()));
  fs::remove_all(folder);
  // A folder whose name ends in .tcl must not be listed as a script.
  fs::create_directories(folder / "nested.tcl");
  for (const char* leaf : {"zoom_in.tcl", "my_first_script.tcl", "tethra_stub.tcl", "notes.txt", "README",
                           "Bracket.tcl", "b_side.tcl", "archive.tcl.bak", "R&D_shots.tcl"})
    app_test::write_file((folder / leaf).string(), "puts x\n");

  std::vector<std::pair<std::string, std::string>> entries;
  for (const tethra::scriptentry_t& e : tethra::MainWindow::scriptEntries(QString::fromStdString(folder.string())))
    entries.emplace_back(e.text.toStdString(), e.path.toStdString());
  const std::string base = folder.string() + "/";
  // The extension goes, underscores become spaces and an ampersand is doubled: "R&D_shots.tcl"
  // gives "R&&D shots". Capitals sort before small letters, so "R&&D shots" stands ahead of "b
  // side".
  EXPECT_EQ(entries, (std::vector<std::pair<std::string, std::string>>{
                         {"Bracket", base + "Bracket.tcl"},
                         {"R&&D shots", base + "R&D_shots.tcl"},
                         {"b side", base + "b_side.tcl"},
                         {"my first script", base + "my_first_script.tcl"},
                         {"zoom in", base + "zoom_in.tcl"},
                     }));

  // In the menu an ampersand of the name shows as itself, not as a mnemonic.
  program_test::program();  // the application object the actions need
  for (const tethra::scriptentry_t& e : tethra::MainWindow::scriptEntries(QString::fromStdString(folder.string()))) {
    QAction entry(e.text, nullptr);
    // iconText strips mnemonic markers from the text, so "R&&D shots" comes back as "R&D shots",
    // while a single ampersand would have vanished.
    const std::string shown = entry.iconText().toStdString();
    EXPECT_EQ(shown.find('&') != std::string::npos, e.path.contains('&')) << shown;
    EXPECT_TRUE(QKeySequence::mnemonic(e.text).isEmpty()) << shown;
  }

  fs::remove_all(folder);
  // A folder that does not exist gives an empty list.
  EXPECT_TRUE(tethra::MainWindow::scriptEntries(QString::fromStdString(folder.string())).empty());
}

// Both folders hold shoot_all.tcl, and just one entry for it may remain.
TEST(ScriptsMenu, JoinsFoldersByFileNameAndTheEarlierFolderWins) {
  namespace fs = std::filesystem;
  const fs::path root = fs::temp_directory_path() / ("tethra-script-folders-" + std::to_string(::getpid()));
  fs::remove_all(root);
  const fs::path beside = root / "bin" / "scripts";
  const fs::path installed = root / "share" / "tethra" / "scripts";
  fs::create_directories(beside);
  fs::create_directories(installed);
  for (const char* leaf : {"shoot_all.tcl", "mine.tcl"}) app_test::write_file((beside / leaf).string(), "puts x\n");
  for (const char* leaf : {"shoot_all.tcl", "exposure_bracket.tcl", "Zoom.tcl"})
    app_test::write_file((installed / leaf).string(), "puts x\n");

  // The order sets the precedence, and the missing last folder must add nothing.
  const QStringList folders{QString::fromStdString(beside.string()), QString::fromStdString(installed.string()),
                            QString::fromStdString((root / "missing").string())};
  std::vector<std::pair<std::string, std::string>> entries;
  for (const tethra::scriptentry_t& e : tethra::MainWindow::scriptEntries(folders))
    entries.emplace_back(e.text.toStdString(), e.path.toStdString());
  // Sorting covers the joined list, not each folder in turn: "mine" from the first folder stands
  // between entries of the second. "shoot all" has the path of the first folder.
  EXPECT_EQ(entries, (std::vector<std::pair<std::string, std::string>>{
                         {"Zoom", (installed / "Zoom.tcl").string()},
                         {"exposure bracket", (installed / "exposure_bracket.tcl").string()},
                         {"mine", (beside / "mine.tcl").string()},
                         {"shoot all", (beside / "shoot_all.tcl").string()},
                     }));
  fs::remove_all(root);
}
