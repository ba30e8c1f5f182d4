// The window on a real X screen of the size the test's run gives it
// (xvfb-run with that screen; see CMakeLists.txt): the layout made for a low
// screen fits it.

#include "program_fixture.h"

#include <QDockWidget>
#include <QGuiApplication>
#include <QScreen>

#include <string>

#include "tethra/ui/mainwindow.h"
#include "ui_mainwindow.h"

using namespace vekt;

namespace {

class ScreenFit : public program_test::ProgramTest {
 protected:
  // The screen the run was given, or a skip when it is another one.
  bool onScreen(int width, int height) {
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen && screen->geometry().size() == QSize(width, height);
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
    if (!onScreen(1024, 480)) GTEST_SKIP() << "run on a 1024 x 480 screen (ctest Program.LowScreen)";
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
