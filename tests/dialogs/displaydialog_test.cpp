// The free-standing display window: F2 and Esc switch full screen, and
// every window is gone with its display once closed.

#include <QAction>
#include <QApplication>
#include <QPointer>
#include <QToolButton>

#include <string>
#include <vector>

#include "dialogs/dialogs_fixture.h"
#include "tethra/display/displaywidget.h"
#include "tethra/logic/logic.h"
#include "tethra/ui/dialogs/displaydialog.h"
#include "ui_displaydialog.h"
#include "ui_displaywidget.h"

namespace dialogs_test {
namespace {

using DisplayDialogTest = DialogsTest;

void run_deferred_deletes() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

TEST_F(DisplayDialogTest, TenWindowsOpenedAndClosedLeaveNothingBehind) {
  listCameras(2);
  QWidget owner;  // the main window's place
  run_deferred_deletes();
  const int widgetsBefore = QApplication::allWidgets().size();
  options().showGrid = true;
  for (int i = 0; i < 10; ++i) {
    SCOPED_TRACE(i);
    auto* window = new DisplayDialog(context(), &owner);
    QPointer<DisplayDialog> dialog(window);
    QPointer<DisplayWidget> display(window->displayWidget());
    window->show();
    EXPECT_EQ(window->windowTitle().toStdString(), "Tethra Display");
    EXPECT_FALSE(window->isModal());
    EXPECT_TRUE(window->windowFlags() & Qt::WindowMaximizeButtonHint);
    // The last window's toggle reaches the options as its display goes.
    if (i == 9) window->displayWidget()->form()->buttonGrid->setChecked(false);
    EXPECT_TRUE(window->close());
    run_deferred_deletes();
    EXPECT_TRUE(dialog.isNull());
    EXPECT_TRUE(display.isNull());
  }
  EXPECT_TRUE(owner.findChildren<DisplayDialog*>().isEmpty());
  EXPECT_TRUE(owner.findChildren<DisplayWidget*>().isEmpty());
  EXPECT_EQ(QApplication::allWidgets().size(), widgetsBefore);
  EXPECT_FALSE(options().showGrid);
}

TEST_F(DisplayDialogTest, F2TogglesFullScreenAndEscAlwaysLeavesIt) {
  listCameras(1);
  Logic logic(nullptr);  // not started: only its status signal is used
  std::vector<std::string> status;
  QObject::connect(&logic, &Logic::statusMessage, [&status](const char* text) { status.push_back(text); });
  displaycontext_t withLogic = context();
  withLogic.logic = &logic;
  DisplayDialog window(withLogic, nullptr);
  window.setAttribute(Qt::WA_DeleteOnClose, false);  // on the stack here
  window.show();
  QAction* full = window.form()->actionFullScreen;
  QAction* leave = window.form()->actionExitFullScreen;
  EXPECT_EQ(full->shortcut(), QKeySequence(Qt::Key_F2));
  EXPECT_EQ(leave->shortcut(), QKeySequence(Qt::Key_Escape));
  EXPECT_TRUE(window.actions().contains(full));
  EXPECT_TRUE(window.actions().contains(leave));

  full->trigger();
  EXPECT_TRUE(window.isFullScreen());
  EXPECT_EQ(full->text().toStdString(), "Exit Full Screen");
  ASSERT_EQ(status.size(), 1u);
  EXPECT_EQ(status[0], "Press ESC to exit full screen");
  full->trigger();
  EXPECT_FALSE(window.isFullScreen());
  EXPECT_EQ(full->text().toStdString(), "Full Screen");

  full->trigger();
  leave->trigger();
  EXPECT_FALSE(window.isFullScreen());
  EXPECT_FALSE(full->isChecked());
  EXPECT_EQ(full->text().toStdString(), "Full Screen");
  full->trigger();  // unchecked by Esc: F2 goes full screen again
  EXPECT_TRUE(window.isFullScreen());
  EXPECT_EQ(status.size(), 3u);  // every switch to full screen says how to leave
  leave->trigger();
}

}  // namespace
}  // namespace dialogs_test
