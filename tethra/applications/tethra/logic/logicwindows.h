#pragma once
// The windows that the logic and the actions open or read themselves. The
// user interface makes them and the program installs its set before it
// makes the actions and the logic: the logic decides when a window shows,
// the window how it looks. Without a set there are no such windows, and a
// script runs without the panel's parameters.

#include <QList>
#include <QString>

class QDialog;

namespace vekt {
namespace tethra {

class Actions;
class Logic;

// A parameter of the script parameter panel, set as a Tcl variable before
// the script; an inactive one is left out.
struct scriptparameter_t {
  QString name;
  QString value;
  bool active = false;
};

class LogicWindows {
 public:
  virtual ~LogicWindows();
  // The warning that a camera connection was lost, owned by the logic and
  // shown on its cameraLostWarning signal; null when it cannot be made.
  virtual QDialog* makeCameraLostWarning(Logic* logic) = 0;
  // The confirmation before every photo is deleted, owned by the actions
  // and shown on their deleteAllAsked signal; null when it cannot be made.
  virtual QDialog* makeDeleteAllConfirmation(Actions* actions) = 0;
  // The actions' viewPhoto to the window that views photos, once; nothing
  // while there is no such window.
  virtual void connectViewPhoto(Actions* actions) = 0;
  // The panel's parameters in its order; none while there is no panel.
  virtual QList<scriptparameter_t> scriptParameters() const = 0;
};

// The installed set, or null.
LogicWindows* logic_windows();
// Null removes it.
void logic_windows_set(LogicWindows* windows);

}  // namespace tethra
}  // namespace vekt
