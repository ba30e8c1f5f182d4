// The confirmation dialogs and the camera-lost warning, on the actions'
// fixture: the weft layer on a "ui" surface, with every prompt answered
// from a script.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QPushButton>

#include <filesystem>

#include "logic/actions_fixture.h"
#include "tethra/logic/appoptions.h"
#include "tethra/ui/dialogs/deletealldialog.h"
#include "tethra/ui/dialogs/formatdialog.h"
#include "tethra/ui/dialogs/warningdialog.h"

using namespace vekt;
using logic_test::ActionsTest;

namespace {

// Finds a control by its object name, which must match the one in the form. A failed lookup is
// reported under that name, so the log shows which control is missing.
template <typename W>
W* child(QWidget* dialog, const char* name) {
  W* w = dialog->findChild<W*>(name);
  EXPECT_NE(w, nullptr) << name;
  return w;
}

}  // namespace

// Both dialogs run through the same steps by way of their common base. The same objects are shown
// twice, because the lock has to come back with each showing and not just with a new dialog.
TEST_F(ActionsTest, ConfirmationDialogsStartLockedEveryTime) {
  tethra::DeleteAllDialog deleteAll(nullptr);
  tethra::FormatDialog format(nullptr);
  struct Case {
    tethra::ConfirmationDialog* dialog;
    const char* button;
    const char* title;
  } cases[] = {{&deleteAll, "buttonDeleteAll", "Delete all photos"},
               {&format, "buttonFormat", "Format all memory cards"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    EXPECT_EQ(c.dialog->windowTitle(), c.title);
    EXPECT_FALSE(c.dialog->windowIcon().isNull());
    // Masks out the two hints of interest, so other window flags do not matter. An empty result
    // means neither button is offered.
    EXPECT_EQ(c.dialog->windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint),
              Qt::WindowFlags());
    QPushButton* action = child<QPushButton>(c.dialog, c.button);
    QCheckBox* enable = child<QCheckBox>(c.dialog, "checkConfirmation");
    c.dialog->show();
    EXPECT_FALSE(action->isEnabled());
    enable->setChecked(true);
    EXPECT_TRUE(action->isEnabled());
    child<QPushButton>(c.dialog, "buttonCancel")->click();
    EXPECT_FALSE(c.dialog->isVisible());
    c.dialog->show();  // ticked and cancelled before: locked again
    EXPECT_FALSE(enable->isChecked());
    EXPECT_FALSE(action->isEnabled());
    c.dialog->reject();
  }
}

TEST_F(ActionsTest, DeleteAllDeletesOnlyAfterTheSecondYes) {
  weftphoto_t* p = photo("keep or not.jpg", WEFT_PHOTO_LocalDisk);
  // Copied before anything is deleted, so the file checks below do not have to read the photo
  // record again.
  const std::string path = p->local_path.full.text;
  tethra::DeleteAllDialog dialog(nullptr);
  QPushButton* action = child<QPushButton>(&dialog, "buttonDeleteAll");

  dialog.show();
  child<QCheckBox>(&dialog, "checkConfirmation")->setChecked(true);
  // The answer is queued before the click, since the prompt opens and is answered inside click().
  prompter.answer(QMessageBox::Cancel);
  action->click();
  ASSERT_EQ(prompter.prompts.size(), 1u);
  const promptmessage_t& asked = prompter.prompts[0].message;
  EXPECT_EQ(asked.title, "Delete all photos");
  EXPECT_EQ(asked.text, "Please confirm you really want to delete all photos.");
  EXPECT_EQ(asked.icon, QMessageBox::Warning);
  EXPECT_EQ(asked.buttons, QMessageBox::Ok | QMessageBox::Cancel);
  // With Cancel as the default, pressing Enter at the prompt deletes nothing.
  EXPECT_EQ(asked.defaultButton, QMessageBox::Cancel);
  EXPECT_FALSE(dialog.isVisible());
  // Cancelling the second question also closes the dialog, and it closes as rejected with the file
  // still there.
  EXPECT_EQ(dialog.result(), QDialog::Rejected);
  EXPECT_TRUE(std::filesystem::exists(path));

  dialog.show();
  // The new showing is locked again, and click() does nothing on a disabled button, so the box
  // must be ticked once more.
  child<QCheckBox>(&dialog, "checkConfirmation")->setChecked(true);
  prompter.answer(QMessageBox::Ok);
  action->click();
  EXPECT_FALSE(dialog.isVisible());
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(ActionsTest, FormatAsksThenFormatsEveryCamera) {
  tethra::FormatDialog dialog(nullptr);
  dialog.show();
  child<QCheckBox>(&dialog, "checkConfirmation")->setChecked(true);
  prompter.answer(QMessageBox::Cancel);
  child<QPushButton>(&dialog, "buttonFormat")->click();
  // Agreeing in the dialog is not enough: no request may go out until the prompt is answered with
  // Ok.
  EXPECT_EQ(processor.count(CAMERA_REQUEST_Format), 0);
  EXPECT_EQ(prompter.prompts.back().message.text, "Please confirm you really want to format all memory cards.");

  dialog.show();
  child<QCheckBox>(&dialog, "checkConfirmation")->setChecked(true);
  prompter.answer(QMessageBox::Ok);
  child<QPushButton>(&dialog, "buttonFormat")->click();
  // The single request comes from the Ok round, as the cancelled round left the count at 0.
  EXPECT_EQ(processor.count(CAMERA_REQUEST_Format), 1);
}

TEST_F(ActionsTest, WarningDialogSwitchesThePopupOffOnlyWhenClosedByItsButton) {
  tethra::WarningDialog dialog(nullptr);
  EXPECT_EQ(dialog.windowTitle(), "Warning");
  QCheckBox* off = child<QCheckBox>(&dialog, "check_DisablePopup");
  QPushButton* close = child<QPushButton>(&dialog, "button_Close");
  // A reference to the live option, so each row can set it before the showing and read the result
  // after the close.
  bool& option = tethra::app_options()->showCameraLostPopup;
  struct Case {
    bool before;
    bool tick;
    bool byButton;
    bool after;
  } cases[] = {
      {true, true, true, false},   // ticked and closed: the next lost camera only beeps
      {true, false, true, true},   // closed as shown
      {true, true, false, true},   // the title bar's close keeps the option, whatever the box shows
      {false, false, true, true},  // unticked again
      {false, true, false, false},
  };
  // Closed by its button, the dialog stores the opposite of the tick; closed any other way, it
  // leaves the option alone. So a ticked box gives false through the button, but keeps true
  // through the title bar.
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.before << c.tick << c.byButton);
    option = c.before;
    dialog.show();
    EXPECT_TRUE(dialog.isVisible());
    // The box asks to disable the popup, so it shows the inverse of the option.
    EXPECT_EQ(off->isChecked(), !c.before);
    off->setChecked(c.tick);
    if (c.byButton)
      close->click();
    else
      dialog.close();
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(option, c.after);
  }
}
