// The window and the dialogs on a real X screen of the size the test's run
// gives it (xvfb-run with that screen; see CMakeLists.txt): the layout made
// for a low screen fits it, every tab of the options dialog shows whole at
// the dialog's opening size, and on the common laptop screen the window
// with all its docks and every dialog fit.

#include "program_fixture.h"

#include <QDockWidget>
#include <QGuiApplication>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabWidget>

#include <string>

#include "tethra/logic/actions.h"
#include "tethra/logic/logic.h"
#include "tethra/ui/dialogs/errordialog.h"
#include "tethra/ui/dialogs/optionsdialog.h"
#include "tethra/ui/mainwindow.h"
#include "ui_mainwindow.h"
#include "ui_optionsdialog.h"

using namespace vekt;

namespace {

class ScreenFit : public program_test::ProgramTest {
 protected:
  // Whether the run gave the test the screen it is made for. Another one
  // fails the test: a skip would let a run on the wrong screen pass unseen.
  static ::testing::AssertionResult onScreen(int width, int height, const char* run) {
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) return ::testing::AssertionFailure() << "no screen; run by ctest -R " << run;
    const QSize size = screen->geometry().size();
    if (size == QSize(width, height)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the screen is " << size.width() << " x " << size.height() << ", not "
                                         << width << " x " << height << "; run by ctest -R " << run;
  }
  static std::string text(const QRect& r) {
    return std::to_string(r.x()) + "," + std::to_string(r.y()) + " " + std::to_string(r.width()) + "x" +
           std::to_string(r.height());
  }
  // Lets the window system's answers to a layout change arrive.
  void settle() {
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
};

}  // namespace

// On a 1024 x 480 screen the window starts in the layout made for low
// screens, and that layout fits the screen: the display beside the two docks.
TEST_F(ScreenFit, TheLowScreenLayoutFitsA1024By480Screen) {
  int code = runProgram({"tethra"}, [&] {
    ASSERT_TRUE(onScreen(1024, 480, "Program.LowScreen"));
    tethra::MainWindow* window = app->mainWindow();
    for (int round = 0; round < 2; ++round) {
      SCOPED_TRACE(round == 0 ? "at start" : "after Reset Layout");
      if (round == 1) window->form()->actionResetLayout->trigger();
      settle();
      const QRect available = window->screen()->availableGeometry();
      const QRect frame = window->frameGeometry();
      EXPECT_TRUE(available.contains(frame)) << text(frame) << " on " << text(available);
      Ui::MainWindow* form = window->form();
      // Each of the two docks is in the window: shown, or behind the other's tab.
      auto inWindow = [window](QDockWidget* d) { return d->isVisible() && window->rect().contains(d->geometry()); };
      for (QDockWidget* dock : {form->dockCameraControls, form->dockPhotoList}) {
        SCOPED_TRACE(dock->objectName().toStdString());
        EXPECT_FALSE(dock->isFloating());
        bool reachable = inWindow(dock);
        for (QDockWidget* beside : window->tabifiedDockWidgets(dock)) reachable |= inWindow(beside);
        EXPECT_TRUE(reachable) << text(dock->geometry());
      }
      QWidget* central = window->centralWidget();
      EXPECT_TRUE(window->rect().contains(central->geometry())) << text(central->geometry());
      EXPECT_GE(central->width(), central->minimumSizeHint().width()) << "the display is not squeezed";
    }
  });
  EXPECT_EQ(code, 0);
}

// The options dialog opens large enough for its tallest tab: at its
// opening size no tab needs to scroll, and it stands within the screen.
TEST_F(ScreenFit, EveryOptionsTabShowsWholeAtTheOpeningSize) {
  int code = runProgram({"tethra"}, [&] {
    ASSERT_TRUE(onScreen(1280, 1024, "Program.OptionsDialogFits"));
    tethra::MainWindow* window = app->mainWindow();
    window->form()->actionOptions->trigger();
    tethra::OptionsDialog* dialog = window->optionsDialog();
    ASSERT_TRUE(dialog->isVisible());
    settle();
    const QSize opened = dialog->size();
    EXPECT_GE(opened.width(), tethra::OptionsDialog::kOpeningWidth);
    EXPECT_GE(opened.height(), tethra::OptionsDialog::kOpeningHeight);
    const QRect available = dialog->screen()->availableGeometry();
    EXPECT_TRUE(available.contains(dialog->frameGeometry())) << text(dialog->frameGeometry());
    QTabWidget* tabs = dialog->form()->tabWidget;
    for (int i = 0; i < tabs->count(); ++i) {
      SCOPED_TRACE(tabs->tabText(i).toStdString());
      tabs->setCurrentIndex(i);
      settle();
      EXPECT_EQ(dialog->size(), opened) << "showing a tab does not resize the dialog";
      QWidget* page = tabs->widget(i);
      // Every control of the page lies wholly inside what the page shows.
      const QRect shown = page->rect();
      for (QWidget* control : page->findChildren<QWidget*>()) {
        if (!control->isVisible() || qobject_cast<QScrollBar*>(control)) continue;
        if (control->parentWidget() && qobject_cast<QScrollArea*>(control->parentWidget()->parentWidget()))
          continue;  // a scroll area's contents widget, measured by its children
        const QRect at(control->mapTo(page, QPoint(0, 0)), control->size());
        EXPECT_TRUE(shown.contains(at)) << control->objectName().toStdString() << " at " << text(at) << " in "
                                        << text(shown);
        EXPECT_GE(control->height(), control->minimumSizeHint().height()) << control->objectName().toStdString();
        if (control->hasHeightForWidth()) {
          EXPECT_GE(control->height(), control->heightForWidth(control->width()))
              << "a wrapped text has all its lines: " << control->objectName().toStdString();
        }
      }
      if (auto* scroller = page->findChild<QScrollArea*>(QString(), Qt::FindDirectChildrenOnly)) {
        EXPECT_EQ(scroller->verticalScrollBar()->maximum(), 0) << "nothing to scroll to";
        EXPECT_EQ(scroller->horizontalScrollBar()->maximum(), 0) << "nothing to scroll to";
      }
    }
    dialog->reject();
  });
  EXPECT_EQ(code, 0);
}

// On a 1366 x 768 screen the main window with every dock shown at its
// default place can be made as small as the screen, and every dialog opens
// within the screen and needs no more than it.
TEST_F(ScreenFit, TheWindowWithItsDocksAndEveryDialogFitA1366By768Screen) {
  int code = runProgram({"tethra"}, [&] {
    ASSERT_TRUE(onScreen(1366, 768, "Program.Fit1366x768"));
    tethra::MainWindow* window = app->mainWindow();
    const QRect available = window->screen()->availableGeometry();
    window->form()->actionResetLayout->trigger();
    for (QDockWidget* dock : window->findChildren<QDockWidget*>()) {
      ASSERT_FALSE(dock->isFloating()) << dock->objectName().toStdString();
      dock->show();
    }
    settle();
    window->resize(available.size());
    settle();
    EXPECT_TRUE(available.contains(window->frameGeometry())) << text(window->frameGeometry());
    EXPECT_LE(window->minimumSizeHint().height(), available.height());
    EXPECT_LE(window->minimumSizeHint().width(), available.width());

    // The window's own dialogs, the logic's, a display window and the error box.
    window->form()->actionNewDisplay->trigger();
    QList<QDialog*> dialogs = window->findChildren<QDialog*>();
    for (QDialog* logics : {app->logic()->warningDialog(), app->actions()->deleteAllDialog()})
      if (!dialogs.contains(logics)) dialogs.append(logics);
    auto* error = new ErrorDialog(window);
    dialogs.append(error);
    for (QDialog* dialog : dialogs) {
      SCOPED_TRACE(dialog->metaObject()->className());
      if (dialog == window->optionsDialog())
        window->form()->actionOptions->trigger();
      else
        dialog->show();
      settle();
      EXPECT_TRUE(available.contains(dialog->frameGeometry())) << text(dialog->frameGeometry());
      EXPECT_LE(dialog->minimumSizeHint().height(), available.height());
      EXPECT_LE(dialog->minimumSizeHint().width(), available.width());
      dialog->hide();
    }
    delete error;
  });
  EXPECT_EQ(code, 0);
}
