// The main window in the running program: its menus, the dock entries in
// step with their docks both ways, the layout reset, a damaged settings
// file, a window that must fit its screen, the single-key shortcuts on the
// application's Actions, full screen, the photo view through the main
// widget, and the dialogs that the logic and the actions show.

#include "program_fixture.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDockWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QScreen>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTest>

#include <algorithm>
#include <cstdlib>

#include "tethra/logic/actions.h"
#include "tethra/logic/appoptions.h"
#include "tethra/logic/logic.h"
#include "tethra/ui/dialogs/aboutdialog.h"
#include "tethra/ui/panels/cameracontrols.h"
#include "tethra/ui/dialogs/deletealldialog.h"
#include "tethra/ui/dialogs/displaydialog.h"
#include "tethra/ui/dialogs/optionsdialog.h"
#include "tethra/ui/mainwidget.h"
#include "tethra/ui/mainwindow.h"
#include "tethra/ui/statusbarwidget.h"
#include "tethra/ui/dialogs/warningdialog.h"
#include "ui_mainwindow.h"
#include "vekt/weft/weft.h"

using namespace vekt;
using program_test::ProgramTest;

namespace {

// Within the screen's free area, or as narrow as the window can be.
bool fits_screen(const QWidget* window) {
  QRect available = window->screen()->availableGeometry();
  QRect frame = window->frameGeometry();
  return frame.height() <= available.height() &&
         (frame.width() <= available.width() || window->width() <= window->minimumSizeHint().width());
}

}  // namespace

TEST_F(ProgramTest, MenusAndDockEntriesStayInStepWithTheDocks) {
  int code = runProgram({"tethra"}, [&] {
    tethra::MainWindow* window = app->mainWindow();
    Ui::MainWindow* form = window->form();
    std::vector<std::string> menus;
    for (QAction* menu : window->menuBar()->actions()) menus.push_back(menu->text().toStdString());
    EXPECT_EQ(menus, (std::vector<std::string>{"File", "Display", "Photos", "Scripts", "Help"}));
    EXPECT_FALSE(form->actionInstallCameraDrivers->isVisible());
    EXPECT_EQ(window->mainWidget(), window->centralWidget());
    QTabWidget* tabs = window->mainWidget()->tabs();
    EXPECT_EQ(tabs->cornerWidget(Qt::TopRightCorner), window->mainWidget()->statusBar());
    std::vector<std::string> tabNames;
    for (int i = 0; i < tabs->count(); ++i) tabNames.push_back(tabs->tabText(i).toStdString());
    EXPECT_EQ(tabNames, (std::vector<std::string>{"Display", "Photos", "Cameras", "Network", "Zolo"}));

    struct Pair {
      QAction* action;
      QDockWidget* dock;
    } pairs[] = {{form->actionCameraControls, form->dockCameraControls}, {form->actionPhotos, form->dockPhotoList}};
    for (const Pair& p : pairs) {
      SCOPED_TRACE(p.dock->objectName().toStdString());
      EXPECT_TRUE(p.dock->isVisible());
      EXPECT_TRUE(p.action->isChecked());
      p.action->trigger();  // the entry hides the dock
      EXPECT_FALSE(p.dock->isVisible());
      EXPECT_FALSE(p.action->isChecked());
      p.action->trigger();
      EXPECT_TRUE(p.dock->isVisible());
      p.dock->close();  // closed by its title bar: the entry follows
      EXPECT_FALSE(p.action->isChecked());
    }
    // The other docks start hidden, and their entries follow them too.
    const Pair hidden[] = {{form->actionScriptControls, form->dockScriptControls},
                           {form->actionCameraPresets, form->dockPresetControls},
                           {form->actionFilenameOptions, form->dockFilenameOptions},
                           {form->actionLog, form->dockLogViewer}};
    for (const Pair& p : hidden) {
      SCOPED_TRACE(p.dock->objectName().toStdString());
      EXPECT_FALSE(p.dock->isVisible());
      EXPECT_FALSE(p.action->isChecked());
      EXPECT_EQ(window->dockWidgetArea(p.dock),
                p.dock == form->dockLogViewer ? Qt::BottomDockWidgetArea : Qt::RightDockWidgetArea);
      EXPECT_NE(p.dock->widget(), nullptr);
      p.action->trigger();
      EXPECT_TRUE(p.dock->isVisible());
      p.dock->close();
      EXPECT_FALSE(p.action->isChecked());
      p.action->trigger();
      p.dock->setFloating(true);
    }

    form->dockPhotoList->setFloating(true);
    form->actionResetLayout->trigger();
    for (const Pair& p : pairs) {
      EXPECT_TRUE(p.dock->isVisible());
      EXPECT_TRUE(p.action->isChecked());
      EXPECT_FALSE(p.dock->isFloating());
    }
    for (const Pair& p : hidden) {
      SCOPED_TRACE(p.dock->objectName().toStdString());
      EXPECT_FALSE(p.dock->isVisible());
      EXPECT_FALSE(p.dock->isFloating());
      EXPECT_FALSE(p.action->isChecked());
    }
    EXPECT_TRUE(fits_screen(window));
  });
  EXPECT_EQ(code, 0);
}

TEST_F(ProgramTest, AStoredLayoutIsKeptUnlessItIsDamagedOrDoesNotFit) {
  auto docksShown = [this] {
    Ui::MainWindow* form = app->mainWindow()->form();
    return std::vector<bool>{form->dockCameraControls->isVisible(), form->dockPhotoList->isVisible()};
  };
  auto hideDocks = [this] {
    app->mainWindow()->form()->actionCameraControls->trigger();
    app->mainWindow()->form()->actionPhotos->trigger();
  };
  // Kept from one run to the next.
  ASSERT_EQ(runProgram({"tethra"}, hideDocks), 0);
  ASSERT_EQ(runProgram({"tethra"}, [&] {
              EXPECT_EQ(docksShown(), (std::vector<bool>{false, false}));
              EXPECT_EQ(logText().find("The stored window layout cannot be read"), std::string::npos);
              // Left taller than the screen, and full screen.
              tethra::MainWindow* window = app->mainWindow();
              QRect available = window->screen()->availableGeometry();
              window->setGeometry(0, 0, available.width(), available.height() * 2);
              window->showFullScreen();
            }),
            0);
  // Laid out again, in normal state, within the screen.
  ASSERT_EQ(runProgram({"tethra"}, [&] {
              tethra::MainWindow* window = app->mainWindow();
              EXPECT_FALSE(window->isFullScreen());
              EXPECT_FALSE(window->isMaximized());
              EXPECT_TRUE(fits_screen(window));
              EXPECT_EQ(docksShown(), (std::vector<bool>{true, true}));
              hideDocks();
            }),
            0);

  // A geometry, or a state, that cannot be read: the default layout.
  for (const char* key : {"geometry", "windowState"}) {
    SCOPED_TRACE(key);
    std::string settings = app_test::read_file(settingsPath());
    size_t at = settings.find(std::string(key) + "=");
    ASSERT_NE(at, std::string::npos) << settings;
    settings.replace(at, settings.find('\n', at) - at, std::string(key) + "=@ByteArray(damaged)");
    app_test::write_file(settingsPath(), settings);
    ASSERT_EQ(runProgram({"tethra"}, [&] {
                EXPECT_EQ(docksShown(), (std::vector<bool>{true, true}));
                EXPECT_TRUE(fits_screen(app->mainWindow()));
                hideDocks();
              }),
              0);
    EXPECT_NE(logText().find("The stored window layout cannot be read; the default layout is used"),
              std::string::npos);
  }
}

TEST_F(ProgramTest, SingleKeyShortcutsReachTheApplicationsActions) {
  ::setenv("TETHRA_SIMULATED_EOS", "2", 1);
  configure = [](tethra::options_t& o) { o.autoConnect = true; };
  int code = runProgram({"tethra"}, [&] {
    tethra::MainWindow* window = app->mainWindow();
    ASSERT_TRUE(waitUntil([] { return program_test::cameras_with(WEFT_CAMERA_Ready) == 2; }));
    window->activateWindow();
    QApplication::setActiveWindow(window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    QSignalSpy shots(app->actions(), &tethra::Actions::aboutToShoot);

    QTest::keyClick(window, Qt::Key_T);  // the shown camera
    ASSERT_TRUE(waitUntil([] { return program_test::saved_photos().size() == 1; }));
    QTest::keyClick(window, Qt::Key_Z);  // every camera
    ASSERT_TRUE(waitUntil([] { return program_test::saved_photos().size() == 3; }));
    EXPECT_EQ(shots.count(), 2);
    QTest::keyClick(window, Qt::Key_F);
    ASSERT_TRUE(waitUntil([&] { return logText().find(" - Autofocus") != std::string::npos; }));

    // The select keys give the keyboard to their setting.
    struct Key {
      Qt::Key key;
      const char* combo;
    } keys[] = {{Qt::Key_A, "comboAperture"},    {Qt::Key_S, "comboShutterSpeed"}, {Qt::Key_I, "comboISO"},
                {Qt::Key_E, "comboExposure"},    {Qt::Key_Q, "comboQuality"},      {Qt::Key_M, "comboMeteringMode"},
                {Qt::Key_W, "comboWhiteBalance"}};
    int focused = 0;
    for (const Key& k : keys) {
      SCOPED_TRACE(k.combo);
      auto* combo = window->cameraControls()->findChild<QComboBox*>(k.combo);
      ASSERT_NE(combo, nullptr);
      window->setFocus();
      QTest::keyClick(window, k.key);
      // A setting the camera does not let change in its mode cannot take the keyboard.
      EXPECT_EQ(QApplication::focusWidget() == combo, combo->isEnabled());
      focused += combo->isEnabled();
    }
    EXPECT_GE(focused, 3) << "the simulated body lets change aperture, shutter speed and ISO at least";

    // F2 enters full screen and says how to leave; Esc leaves it.
    std::vector<std::string> status;
    QObject listening;  // the connection ends with the body
    QObject::connect(app->logic(), &tethra::Logic::statusMessage, &listening,
                     [&status](const char* text) { status.emplace_back(text); });
    window->setFocus();
    QTest::keyClick(window, Qt::Key_F2);
    EXPECT_TRUE(window->isFullScreen());
    EXPECT_TRUE(window->form()->actionFullScreen->isChecked());
    EXPECT_EQ(window->form()->actionFullScreen->text().toStdString(), "Exit Full Screen");
    EXPECT_NE(std::find(status.begin(), status.end(), "Press ESC to exit full screen"), status.end());
    QTest::keyClick(window, Qt::Key_Escape);
    EXPECT_FALSE(window->isFullScreen());
    EXPECT_FALSE(window->form()->actionFullScreen->isChecked());
    EXPECT_EQ(window->form()->actionFullScreen->text().toStdString(), "Full Screen");
  });
  EXPECT_EQ(code, 0);
}

TEST_F(ProgramTest, ViewingAPhotoIsConnectedToTheMainWidgetOncePerActions) {
  int code = runProgram({"tethra"}, [&] {
    tethra::MainWidget* central = app->mainWindow()->mainWidget();
    tethra::Actions* actions = app->actions();
    actions->connectViewPhoto();
    actions->connectViewPhoto();
    // Connected exactly once: the first disconnect finds it, the second nothing.
    EXPECT_TRUE(QObject::disconnect(actions, &tethra::Actions::viewPhoto, central, &tethra::MainWidget::handleViewPhoto));
    EXPECT_FALSE(QObject::disconnect(actions, &tethra::Actions::viewPhoto, central, &tethra::MainWidget::handleViewPhoto));
    // A photo that is no image leaves the tab as it is.
    central->tabs()->setCurrentIndex(1);
    weftphoto_t photo;
    photo.is_image = false;
    central->handleViewPhoto(&photo);
    central->handleViewPhoto(nullptr);
    EXPECT_EQ(central->tabs()->currentIndex(), 1);
  });
  EXPECT_EQ(code, 0);
}

TEST_F(ProgramTest, TheLogicsWindowsAreTheInterfacesOwnDialogs) {
  int code = runProgram({"tethra"}, [&] {
    // The camera-lost warning shows with its check box from the option.
    tethra::WarningDialog* warning = qobject_cast<tethra::WarningDialog*>(app->logic()->warningDialog());
    ASSERT_NE(warning, nullptr);
    QCheckBox* off = warning->findChild<QCheckBox*>("check_DisablePopup");
    ASSERT_NE(off, nullptr);
    tethra::app_options()->showCameraLostPopup = false;
    emit app->logic()->cameraLostWarning();
    EXPECT_TRUE(warning->isVisible());
    EXPECT_TRUE(off->isChecked());
    warning->reject();

    // Delete all photos shows its confirmation locked, however it was left.
    tethra::DeleteAllDialog* confirmation = qobject_cast<tethra::DeleteAllDialog*>(app->actions()->deleteAllDialog());
    ASSERT_NE(confirmation, nullptr);
    QCheckBox* enable = confirmation->findChild<QCheckBox*>("checkConfirmation");
    ASSERT_NE(enable, nullptr);
    enable->setChecked(true);
    app->actions()->photoDeleteAll();
    EXPECT_TRUE(confirmation->isVisible());
    EXPECT_FALSE(enable->isChecked());
    confirmation->reject();
  });
  EXPECT_EQ(code, 0);
}

// The File menu opens the one options dialog and Help the about box; every
// "New Display Window" opens another display window, gone once it is closed.
TEST_F(ProgramTest, OptionsAndNewDisplayEntriesOpenTheirWindows) {
  int code = runProgram({"tethra"}, [&] {
    tethra::MainWindow* window = app->mainWindow();
    Ui::MainWindow* form = window->form();
    std::vector<std::string> file;
    for (QAction* a : form->menuFile->actions()) file.push_back(a->isSeparator() ? "-" : a->text().toStdString());
    EXPECT_EQ(file, (std::vector<std::string>{"Options", "-", "Exit"}));
    EXPECT_EQ(form->actionOptions->shortcut(), QKeySequence("Ctrl+O"));
    EXPECT_EQ(form->menuDisplay->actions().first(), form->actionNewDisplay);

    EXPECT_EQ(form->menuHelp->actions().last(), form->actionAbout);
    EXPECT_EQ(form->actionAbout->text().toStdString(), "About Tethra 3 ...");
    form->actionAbout->trigger();
    EXPECT_TRUE(window->aboutDialog()->isVisible());
    window->aboutDialog()->hide();

    ASSERT_NE(window->optionsDialog(), nullptr);
    form->actionOptions->trigger();
    EXPECT_TRUE(window->optionsDialog()->isVisible());
    window->optionsDialog()->reject();
    EXPECT_FALSE(window->optionsDialog()->isVisible());

    std::vector<QPointer<tethra::DisplayDialog>> opened;
    for (int i = 0; i < 2; ++i) {
      form->actionNewDisplay->trigger();
      QList<tethra::DisplayDialog*> now = window->findChildren<tethra::DisplayDialog*>();
      ASSERT_EQ(now.size(), i + 1);
      for (tethra::DisplayDialog* d : now)
        if (std::find(opened.begin(), opened.end(), d) == opened.end()) opened.push_back(d);
    }
    ASSERT_EQ(opened.size(), 2u);
    for (auto& d : opened) {
      EXPECT_TRUE(d->isVisible());
      d->close();
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    for (auto& d : opened) EXPECT_TRUE(d.isNull());
  });
  EXPECT_EQ(code, 0);
}
