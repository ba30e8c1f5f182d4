// The script dock's panel: what it shows of a loaded script, its status
// texts and buttons for every run status, and the file prompt.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QPushButton>

#include <string>

#include "app/app_fixture.h"
#include "common/src/prompter_fake.h"
#include "tethra/logic/appoptions.h"
#include "tethra/logic/logic.h"
#include "tethra/logic/options.h"
#include "tethra/ui/panels/scriptcontrols.h"
#include "tethra/ui/panels/scriptparameterwidget.h"
#include "tethra/ui/panels/scriptuiwidget.h"

using namespace vekt;

namespace {

// The fixture puts a real ScriptControls panel on a Logic that it never starts, so no script runs
// here. Tests feed the panel from two sides: script files written under the home folder and loaded
// through the logic, and run statuses raised by emitting the logic's own signal. What the panel
// made of them is read back from its child widgets, found by object name.
class ScriptDock : public app_test::AppFixture {
 protected:
  void SetUp() override {
    AppFixture::SetUp();
    logic = new tethra::Logic(nullptr);
    make();
  }
  // The panel was built on the logic, so it is deleted before it.
  void TearDown() override {
    delete controls;
    delete logic;
    AppFixture::TearDown();
  }

  // Also serves to build the panel a second time on the same logic, for tests whose options matter
  // at construction. The first call deletes a null pointer, which does nothing.
  void make() {
    delete controls;
    controls = new tethra::ScriptControls(logic, nullptr);
  }

  // A missing or differently typed child is reported by name. EXPECT is used because the ASSERT
  // macros return without a value, which a function returning a pointer cannot do.
  template <typename W>
  W* child(const char* name) const {
    W* w = controls->findChild<W*>(QString::fromLatin1(name));
    EXPECT_NE(w, nullptr) << name;
    return w;
  }
  std::string text(const char* label) const { return child<QLabel>(label)->text().toStdString(); }
  bool enabled(const char* button) const { return child<QPushButton>(button)->isEnabled(); }

  // Returns the full path, for load() or for the scriptFile option. The leaf matters to the tests:
  // it is the name shown for a script that declares none.
  std::string script(const std::string& leaf, const std::string& text) {
    std::string path = home.path() + "/scripts/" + leaf;
    app_test::write_file(path, text);
    return path;
  }
  void load(const std::string& path) {
    filename_t file;
    filename_init(&file);
    filename_set(&file, strview_make(path.c_str()));
    logic->loadScript(file);
    filename_free(&file);
  }

  tethra::options_t& options() { return *tethra::app_options(); }

  tethra::Logic* logic = nullptr;
  tethra::ScriptControls* controls = nullptr;
};

// One panel goes through all rows in order, so each status must also undo what the one before it
// set. Stopping is the only row where run, load and stop are all disabled.
TEST_F(ScriptDock, EveryRunStatusHasItsTextColourAndButtons) {
  EXPECT_EQ(text("labelStatus"), "Unknown");
  EXPECT_EQ(text("labelName"), "No script loaded");
  struct Case {
    tcl_status_t status;
    const char* text;
    Qt::GlobalColor colour;
    bool runAndLoad, stop;
  } cases[] = {
      {TCL_STATUS_READY, "Ready", Qt::darkGreen, true, false},
      {TCL_STATUS_QUEUED, "Running...", Qt::darkYellow, false, true},
      {TCL_STATUS_RUNNING, "Running...", Qt::darkYellow, false, true},
      {TCL_STATUS_STOPPING, "Stopping...", Qt::red, false, false},
      {TCL_STATUS_FINISHED, "Finished", Qt::blue, true, false},
      {TCL_STATUS_ERROR, "Error", Qt::red, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // The checks follow at once with no event loop in between, so the panel has to update within
    // the emit.
    emit logic->scriptStatusChanged(c.status);
    EXPECT_EQ(text("labelStatus"), c.text);
    QPalette palette = child<QLabel>("labelStatus")->palette();
    // A widget takes its colours from the group that matches its state. A colour set for the
    // active group alone would be lost when the window loses focus.
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
      EXPECT_EQ(palette.color(group, QPalette::WindowText), QColor(c.colour)) << group;
    EXPECT_EQ(enabled("buttonRunScript"), c.runAndLoad);
    EXPECT_EQ(enabled("buttonLoadScript"), c.runAndLoad);
    EXPECT_EQ(enabled("buttonStopScript"), c.stop);
  }
  // A status the panel does not know changes nothing.
  for (tcl_status_t unknown : {7, -1}) {
    // "Error" and its buttons are what the last row of the table left behind, so that row has to
    // stay last.
    emit logic->scriptStatusChanged(unknown);
    EXPECT_EQ(text("labelStatus"), "Error");
    EXPECT_TRUE(enabled("buttonRunScript"));
    EXPECT_FALSE(enabled("buttonStopScript"));
  }
}

// Three scripts are loaded into the same panel, with and without declarations, so that each load
// must also clear or hide what the previous one showed.
TEST_F(ScriptDock, ALoadedScriptShowsItsDeclarationsAndSwitchesAutoRun) {
  // Held across all three loads: the panel must keep this one check box, not build a new one for
  // each script.
  auto* autoRun = child<QCheckBox>("checkboxAutoRun");
  load(script("plain_script.tcl", "puts hello\n"));
  EXPECT_EQ(text("labelName"), "plain_script.tcl") << "no declared name: the file's";
  EXPECT_TRUE(child<QLabel>("labelDescription")->isHidden());
  EXPECT_TRUE(autoRun->isHidden());
  EXPECT_EQ(text("labelStatus"), "Ready");
  EXPECT_TRUE(controls->scriptUIWidget()->parameters().isEmpty());

  // The JSON is split over two "#:" lines, which are joined before it is read.
  load(script("auto.tcl", "#: {\"name\": \"<b>Auto</b>\", \"description\": \"Runs by itself.\", \"autorun\": true,\n"
                          "#:  \"ui\": [{\"name\": \"shots\", \"type\": \"integer\", \"value\": 2}]}\n"));
  EXPECT_EQ(text("labelName"), "<b>Auto</b>");
  // text() returns the raw string in any format, so the format is checked on its own. With Qt's
  // automatic detection the label would show a bold "Auto" and not the name as declared.
  EXPECT_EQ(child<QLabel>("labelName")->textFormat(), Qt::PlainText);
  EXPECT_EQ(text("labelDescription"), "Runs by itself.");
  EXPECT_FALSE(child<QLabel>("labelDescription")->isHidden());
  EXPECT_FALSE(autoRun->isHidden());
  EXPECT_TRUE(autoRun->isChecked());
  EXPECT_TRUE(logic->isAutoRun()) << "the check box switched the logic's auto-run on";
  ASSERT_EQ(controls->scriptUIWidget()->parameters().size(), 1);
  EXPECT_EQ(controls->scriptUIWidget()->parameters()[0]->valueText().toStdString(), "2");

  // The user switches it off and on again; another script without it ends it.
  autoRun->click();
  EXPECT_FALSE(logic->isAutoRun());
  autoRun->click();
  EXPECT_TRUE(logic->isAutoRun());
  load(script("manual.tcl", "puts manual\n"));
  EXPECT_TRUE(autoRun->isHidden());
  EXPECT_FALSE(autoRun->isChecked());
  EXPECT_FALSE(logic->isAutoRun());
  EXPECT_EQ(text("labelName"), "manual.tcl");
}

// A first load turns "Unknown" into "Ready". After a run has reported a status, a load replaces
// the script shown but leaves that status alone, whether the run goes on or has finished.
TEST_F(ScriptDock, LoadingAScriptWhileOneRunsKeepsItsStatus) {
  load(script("first.tcl", "puts 1\n"));
  emit logic->scriptStatusChanged(TCL_STATUS_RUNNING);
  load(script("second.tcl", "puts 2\n"));
  EXPECT_EQ(text("labelName"), "second.tcl");
  EXPECT_EQ(text("labelStatus"), "Running...");
  EXPECT_FALSE(enabled("buttonRunScript"));
  // A status reset to "Ready" by the load would disable this button while the first script is
  // still running.
  EXPECT_TRUE(enabled("buttonStopScript"));
  emit logic->scriptStatusChanged(TCL_STATUS_FINISHED);
  load(script("third.tcl", "puts 3\n"));
  EXPECT_EQ(text("labelStatus"), "Finished");
}

TEST_F(ScriptDock, AutoLoadShowsTheScriptAtOnce) {
  std::string path = script("startup.tcl", "#: {\"name\": \"Startup\"}\n");
  // Both options are set before make(), since the panel loads the script while it is being built.
  filename_set(&options().scriptFile, strview_make(path.c_str()));
  options().autoLoadScript = true;
  make();
  EXPECT_EQ(text("labelName"), "Startup");
  EXPECT_EQ(text("labelStatus"), "Ready");
  // scriptFile still names the existing file; the flag alone keeps the new panel empty.
  options().autoLoadScript = false;
  make();
  EXPECT_EQ(text("labelName"), "No script loaded");
}

TEST_F(ScriptDock, LoadAsksForATclFileAndKeepsTheWorkingFolder) {
  ScriptedPrompter prompter;
  const QString before = QDir::currentPath();
  // Changes the process's working folder during the prompt, as a file dialog may do. Without this,
  // comparing with `before` would pass even if the panel never put the folder back.
  prompter.whileOpen = [this] { QDir::setCurrent(QString::fromStdString(home.path())); };
  std::string chosen = script("chosen one.tcl", "#: {\"name\": \"Chosen\"}\n");

  // No script file yet: the dialog starts in the photo folder.
  filename_set(&options().scriptFile, strview_make((home.path() + "/gone/script.tcl").c_str()));
  std::string photos = home.path() + "/photos";
  string_assign_cstr(&options().photoPath, photos.c_str());
  prompter.answerText(QString::fromStdString(chosen));
  child<QPushButton>("buttonLoadScript")->click();
  ASSERT_EQ(prompter.prompts.size(), 1u);
  EXPECT_TRUE(prompter.prompts[0].isFile);
  EXPECT_EQ(prompter.prompts[0].file.caption.toStdString(), "Open Script");
  EXPECT_EQ(prompter.prompts[0].file.filter.toStdString(), "TCL Files (*.tcl);;All Files (*.*)");
  EXPECT_EQ(prompter.prompts[0].file.folder.toStdString(), photos);
  EXPECT_EQ(std::string(options().scriptFile.full.text), chosen);
  EXPECT_EQ(text("labelName"), "Chosen");
  EXPECT_EQ(QDir::currentPath(), before);

  // Now from the script's own folder; cancelled, nothing changes.
  controls->promptForScript();
  ASSERT_EQ(prompter.prompts.size(), 2u);
  // scriptFile now names a file in a folder that exists, so that folder is offered and no longer
  // the photo folder.
  EXPECT_EQ(prompter.prompts[1].file.folder.toStdString(), home.path() + "/scripts");
  EXPECT_EQ(std::string(options().scriptFile.full.text), chosen);
  EXPECT_EQ(QDir::currentPath(), before);
}

TEST_F(ScriptDock, RunAndStopGoToTheLogic) {
  // This logic never started: it says that it could not send either.
  load(script("run.tcl", "puts run\n"));
  child<QPushButton>("buttonRunScript")->click();
  EXPECT_NE(logText().find("Failed to start script execution"), std::string::npos);
  // click() does nothing on a disabled button, and Stop is enabled only by a status such as this
  // one.
  emit logic->scriptStatusChanged(TCL_STATUS_RUNNING);
  child<QPushButton>("buttonStopScript")->click();
  EXPECT_NE(logText().find("Failed to stop script execution"), std::string::npos);
}

}  // namespace
