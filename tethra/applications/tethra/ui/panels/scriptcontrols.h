#pragma once
// The script dock's panel: loads a script, starts and stops it through the
// application logic, shows the script's declared name, description and
// run status, offers automatic running on new photos when the script
// declares it, and holds the parameter panel in a scroll area. It runs
// nothing itself; the logic reports the run status back.

#include <QWidget>

#include "tethra/logic/tclcommand.h"

namespace Ui {
class ScriptControls;
}

namespace vekt {
namespace tethra {

class Logic;
class ScriptUIWidget;

class ScriptControls : public QWidget {
  Q_OBJECT

 public:
  ScriptControls(Logic* logic, QWidget* parent);
  ~ScriptControls() override;

  ScriptUIWidget* scriptUIWidget() const { return m_panel; }

 public slots:
  // Shows the script of the "scriptFile" option.
  void populate();
  void updateStatus(vekt::tcl_status_t status);
  // Loads and runs the script the command line named, when it exists.
  void autorunScript();
  // Asks for a script file and loads it.
  void promptForScript();

 private:
  Ui::ScriptControls* m_ui;
  Logic* m_logic;
  ScriptUIWidget* m_panel;
  // What the runner last reported; a script loaded meanwhile shows it too.
  tcl_status_t m_status = TCL_STATUS_READY;
};

}  // namespace tethra
}  // namespace vekt
