// Every box and dialog the running program opens stands over its main
// window: its parent is the main window and so is the window the window
// system is told it belongs to; a box asked for in a display window stands
// over that window. A box with no owner there gets a hidden
// window as its owner and can open behind the main window, as a modal box
// nobody sees. The boxes here are the real Qt ones, closed as they open.

#include "program_fixture.h"

#include <QAction>
#include <QApplication>
#include <QInputDialog>
#include <QMessageBox>
#include <QWindow>

#include <string>
#include <vector>

#include "tethra/logic/actions.h"
#include "tethra/logic/logic.h"
#include "tethra/ui/dialogs/displaydialog.h"
#include "tethra/ui/dialogs/errordialog.h"
#include "tethra/ui/mainwindow.h"
#include "ui_mainwindow.h"
#include "vekt/weft/weft.h"

using namespace vekt;
using program_test::cameras_with;
using program_test::ProgramTest;

namespace {

struct owner_t {
  std::string what;
  QWidget* parentWindow = nullptr;
  QWindow* transientParent = nullptr;
};

owner_t owner_of(QWidget* window, const std::string& what) {
  owner_t o;
  o.what = what;
  o.parentWindow = window->parentWidget() ? window->parentWidget()->window() : nullptr;
  o.transientParent = window->windowHandle() ? window->windowHandle()->transientParent() : nullptr;
  return o;
}

using DialogParents = ProgramTest;

}  // namespace

TEST_F(DialogParents, EveryBoxAndDialogOpensOverTheMainWindow) {
  ::setenv("TETHRA_SIMULATED_EOS", "1", 1);
  // No name the camera gives passes: its photo is not downloaded and the
  // logic says so in a box of its own.
  configure = [](tethra::options_t& o) { string_assign_cstr(&o.filenameValidation, "^never-a-name$"); };
  std::vector<owner_t> owners;
  beforeClose = [&owners](QWidget* modal) {
    std::string what = modal->metaObject()->className();
    if (auto* box = qobject_cast<QMessageBox*>(modal)) what += ": " + box->text().toStdString();
    if (auto* input = qobject_cast<QInputDialog*>(modal)) what += ": " + input->labelText().toStdString();
    owners.push_back(owner_of(modal, what));
  };
  int code = runProgram({"tethra"}, [&] {
    prompter_set(nullptr);  // the real boxes
    tethra::MainWindow* window = app->mainWindow();
    ASSERT_TRUE(window->isVisible());
    ASSERT_TRUE(waitUntil([] { return weft_camera_count() == 1; }));
    tethra::Actions* actions = app->actions();
    actions->setCamera(weft_camera_at(0));
    actions->cameraConnect();
    ASSERT_TRUE(waitUntil([] { return cameras_with(WEFT_CAMERA_Ready) == 1; }));
    actions->cameraShoot();
    auto seen = [&owners](const char* text) {
      for (const owner_t& o : owners)
        if (o.what.find(text) != std::string::npos) return true;
      return false;
    };
    ASSERT_TRUE(waitUntil([&] { return seen("did not pass filename validation"); }));

    // Asked for by an action with no widget behind it (a menu entry's).
    actions->cameraRename();
    ASSERT_TRUE(waitUntil([&] { return seen("Specify new name for camera:"); }));

    // Shown when a start or run fails.
    ErrorDialog::showModal();
    ASSERT_TRUE(seen("ErrorDialog"));

    // The logic's own dialogs, made before the main window.
    emit app->logic()->cameraLostWarning();
    actions->photoDeleteAll();
    for (QDialog* dialog : {app->logic()->warningDialog(), actions->deleteAllDialog()}) {
      ASSERT_NE(dialog, nullptr);
      EXPECT_TRUE(dialog->isVisible());
      owners.push_back(owner_of(dialog, dialog->metaObject()->className()));
      dialog->reject();
    }

    for (const owner_t& o : owners) {
      SCOPED_TRACE(o.what);
      EXPECT_EQ(o.parentWindow, window);
      EXPECT_EQ(o.transientParent, window->windowHandle());
    }

    // From a display window the user works in (full screen, say), a box
    // opens over that window, itself the main window's, not behind it.
    window->form()->actionNewDisplay->trigger();
    QList<tethra::DisplayDialog*> displays = window->findChildren<tethra::DisplayDialog*>();
    ASSERT_EQ(displays.size(), 1);
    tethra::DisplayDialog* display = displays.front();
    QApplication::setActiveWindow(display);
    ASSERT_TRUE(waitUntil([display] { return QApplication::activeWindow() == display; }));
    owners.clear();
    actions->cameraRename();
    ASSERT_TRUE(waitUntil([&] { return seen("Specify new name for camera:"); }));
    EXPECT_EQ(owners.front().parentWindow, display);
    EXPECT_EQ(owners.front().transientParent, display->windowHandle());
    // The logic's dialogs stay the main window's: a display window closed
    // would take them along.
    emit app->logic()->cameraLostWarning();
    EXPECT_EQ(app->logic()->warningDialog()->parentWidget(), window);
    app->logic()->warningDialog()->reject();
    display->close();
  });
  EXPECT_EQ(code, 0);
}
