// The Camera Controls dock on real X screens of the sizes operators use
// (xvfb-run with that screen; see CMakeLists.txt): with Canon and PTP
// cameras connected, whichever is shown, the panel is as wide as it needs,
// nothing of it is cut off at either side, and every setting lies within
// the width of the dock, reachable by scrolling down only.

#include "program_fixture.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGuiApplication>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <string>

#include "tethra/ui/mainwindow.h"
#include "tethra/ui/panels/cameracontrols.h"

using namespace vekt;
using program_test::cameras_with;

namespace {

constexpr int kCanon = 3;
constexpr int kPtp = 2;

class DockFit : public program_test::ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    ::setenv("TETHRA_SIMULATED_EOS", std::to_string(kCanon).c_str(), 1);
    ::setenv("TETHRA_SIMULATED_PTP", std::to_string(kPtp).c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("TETHRA_SIMULATED_EOS");
    ::unsetenv("TETHRA_SIMULATED_PTP");
    ProgramTest::TearDown();
  }
  bool onScreen(int width, int height) {
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen && screen->geometry().size() == QSize(width, height);
  }
  void settle() {
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  static std::string text(const QRect& r) {
    return std::to_string(r.x()) + "," + std::to_string(r.y()) + " " + std::to_string(r.width()) + "x" +
           std::to_string(r.height());
  }

  // Connects every camera, then shows each in turn and checks the dock.
  void checkDock() {
    tethra::MainWindow* window = app->mainWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    tethra::CameraControls* panel = window->cameraControls();
    auto* scroller = window->findChild<QScrollArea*>(QStringLiteral("scrollCameraControls"));
    ASSERT_NE(scroller, nullptr);
    auto* list = panel->findChild<QComboBox*>(QStringLiteral("comboCameraList"));
    ASSERT_TRUE(waitUntil([&] { return list->count() == kCanon + kPtp; }));
    panel->findChild<QCheckBox*>(QStringLiteral("checkMultiple"))->setChecked(true);
    QTest::mouseClick(panel->findChild<QPushButton*>(QStringLiteral("buttonConnect")), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return cameras_with(WEFT_CAMERA_Ready) == kCanon + kPtp; }));
    panel->findChild<QCheckBox*>(QStringLiteral("checkMultiple"))->setChecked(false);

    for (int row = 0; row < list->count(); ++row) {
      list->setCurrentIndex(row);
      settle();
      SCOPED_TRACE(list->currentText().toStdString());
      EXPECT_GE(panel->width(), panel->minimumSizeHint().width()) << "the panel is squeezed";
      EXPECT_EQ(scroller->horizontalScrollBar()->value(), 0);
      const QRect viewport = scroller->viewport()->rect();
      // The buttons' right column and every setting lie within the dock's
      // width; below its fold they are a scroll away.
      QList<QWidget*> shown = {panel->findChild<QWidget*>(QStringLiteral("buttonConnect")),
                               panel->findChild<QWidget*>(QStringLiteral("buttonShoot")), list};
      for (QComboBox* combo : panel->findChildren<QComboBox*>())
        if (combo->isVisible()) shown.push_back(combo);
      for (QWidget* control : shown) {
        SCOPED_TRACE(control->objectName().toStdString());
        const QRect at(control->mapTo(scroller->viewport(), QPoint(0, 0)), control->size());
        EXPECT_GE(at.left(), viewport.left()) << text(at) << " in " << text(viewport);
        EXPECT_LE(at.right(), viewport.right()) << text(at) << " in " << text(viewport);
        EXPECT_TRUE(panel->rect().contains(QRect(control->mapTo(panel, QPoint(0, 0)), control->size())));
      }
    }
    const QRect available = window->screen()->availableGeometry();
    EXPECT_TRUE(available.contains(window->frameGeometry()))
        << text(window->frameGeometry()) << " on " << text(available);
  }
};

}  // namespace

TEST_F(DockFit, CameraControlsShowWholeOnA1366By768Screen) {
  int code = runProgram({"tethra"}, [&] {
    if (!onScreen(1366, 768)) GTEST_SKIP() << "run on a 1366 x 768 screen (ctest Program.CameraDock1366x768)";
    checkDock();
  });
  EXPECT_EQ(code, 0);
}

TEST_F(DockFit, CameraControlsShowWholeOnA1920By1080Screen) {
  int code = runProgram({"tethra"}, [&] {
    if (!onScreen(1920, 1080)) GTEST_SKIP() << "run on a 1920 x 1080 screen (ctest Program.CameraDock1920x1080)";
    checkDock();
  });
  EXPECT_EQ(code, 0);
}
