/*
 * Builds two dialogs without a parent, each shown by a signal of the object passed in, and goes
 * through the main window for the other two requests. The class keeps no state: main_window()
 * looks the window up at each call, so a request works with the window present at that moment.
 * Without a window the photo connection is not made and the parameter list comes back empty.
 */
#include "tethra/ui/dialogwindows.h"

#include <new>

#include "tethra/logic/actions.h"
#include "tethra/logic/logic.h"
#include "tethra/ui/dialogs/deletealldialog.h"
#include "tethra/ui/dialogs/warningdialog.h"
#include "tethra/ui/mainwidget.h"
#include "tethra/ui/mainwindow.h"
#include "tethra/ui/panels/scriptparameterwidget.h"
#include "tethra/ui/panels/scriptuiwidget.h"
#include "tethra/ui/programobjects.h"

namespace vekt {
namespace tethra {

namespace {

MainWindow* main_window() {
  ProgramObjects* app = program_objects();
  return app ? app->mainWindow() : nullptr;
}

}  // namespace

QDialog* DialogWindows::makeCameraLostWarning(Logic* logic) {
  // A failed allocation gives null here, with nothing connected, and the caller receives that
  // null.
  WarningDialog* warning = new (std::nothrow) WarningDialog(nullptr);
  if (warning) QObject::connect(logic, &Logic::cameraLostWarning, warning, &WarningDialog::show);
  return warning;
}

QDialog* DialogWindows::makeDeleteAllConfirmation(Actions* actions) {
  DeleteAllDialog* confirmation = new DeleteAllDialog(nullptr);
  QObject::connect(actions, &Actions::deleteAllAsked, confirmation, &DeleteAllDialog::show);
  return confirmation;
}

void DialogWindows::connectViewPhoto(Actions* actions) {
  MainWindow* window = main_window();
  MainWidget* central = window ? window->mainWidget() : nullptr;
  // Unique: a second call adds nothing, and a window made again is connected anew.
  if (central)
    QObject::connect(actions, &Actions::viewPhoto, central, &MainWidget::handleViewPhoto, Qt::UniqueConnection);
}

QList<scriptparameter_t> DialogWindows::scriptParameters() const {
  QList<scriptparameter_t> parameters;
  MainWindow* window = main_window();
  // Inactive parameters are listed too, with their flag false, so a caller wanting just the active
  // ones must filter.
  if (ScriptUIWidget* panel = window ? window->scriptUIWidget() : nullptr)
    for (const ScriptParameterWidget* parameter : panel->parameters())
      parameters.append(scriptparameter_t{parameter->name(), parameter->valueText(), parameter->isActive()});
  return parameters;
}

}  // namespace tethra
}  // namespace vekt
