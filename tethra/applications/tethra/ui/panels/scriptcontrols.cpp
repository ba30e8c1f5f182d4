/*
 * Lets the user load, run and stop a script, and shows its name, description, own controls and
 * status. Loading and running are delegated to the logic; its scriptLoaded signal leads back to
 * populate and its scriptStatusChanged to updateStatus, so the widgets follow the logic rather
 * than the clicks. A script named on the command line takes the same route once the application
 * has started.
 */
#include "tethra/ui/panels/scriptcontrols.h"

#include <QDir>
#include <QDockWidget>
#include <QFileInfo>
#include <QPalette>

#include "common/src/application.h"
#include "common/src/prompter.h"
#include "common/src/qtconvert.h"
#include "tethra/logic/appoptions.h"
#include "tethra/logic/arguments.h"
#include "tethra/logic/logic.h"
#include "tethra/logic/options.h"
#include "tethra/ui/panels/scriptuiwidget.h"
#include "tethra/ui/programobjects.h"
#include "ui_scriptcontrols.h"
#include "vekt/core/log.h"

namespace vekt {
namespace tethra {

namespace {

// How one script status looks and which buttons it allows.
struct statusview_t {
  const char* text;
  Qt::GlobalColor colour;
  bool runnable;  // Run and Load enabled
  bool stoppable;
};

// Indexed directly by the status value, so the rows must stay in the order of tcl_status_t. Status
// 3, for example, shows "Stopping..." in red with Run, Load and Stop all disabled; statuses 1 and
// 2 look the same to the user.
const statusview_t kStatusViews[] = {
    {QT_TRANSLATE_NOOP("vekt::tethra::ScriptControls", "Ready"), Qt::darkGreen, true, false},
    {QT_TRANSLATE_NOOP("vekt::tethra::ScriptControls", "Running..."), Qt::darkYellow, false, true},
    {QT_TRANSLATE_NOOP("vekt::tethra::ScriptControls", "Running..."), Qt::darkYellow, false, true},
    {QT_TRANSLATE_NOOP("vekt::tethra::ScriptControls", "Stopping..."), Qt::red, false, false},
    {QT_TRANSLATE_NOOP("vekt::tethra::ScriptControls", "Finished"), Qt::blue, true, false},
    {QT_TRANSLATE_NOOP("vekt::tethra::ScriptControls", "Error"), Qt::red, true, false},
};

}  // namespace

ScriptControls::ScriptControls(Logic* logic, QWidget* parent)
    : QWidget(parent), m_ui(new Ui::ScriptControls), m_logic(logic) {
  m_ui->setupUi(this);
  m_panel = new ScriptUIWidget(m_ui->scrollArea);
  // The scroll area takes ownership of the panel, so the destructor need not delete it.
  m_ui->scrollArea->setWidget(m_panel);

  if (m_logic) {
    connect(m_logic, &Logic::scriptLoaded, this, &ScriptControls::populate);
    connect(m_logic, &Logic::scriptStatusChanged, this, &ScriptControls::updateStatus);
    connect(m_ui->checkboxAutoRun, &QCheckBox::toggled, m_logic, &Logic::handleEnableAutoRun);
    connect(m_ui->buttonRunScript, &QPushButton::clicked, m_logic, qOverload<>(&Logic::runScript));
    connect(m_ui->buttonStopScript, &QPushButton::clicked, m_logic, &Logic::stopScript);
  }
  if (Application* app = Application::instance())
    connect(app, &Application::appStart, this, &ScriptControls::autorunScript);
  connect(m_ui->buttonLoadScript, &QPushButton::clicked, this, &ScriptControls::promptForScript);

  // Done after the connections, so that a change of the auto-run check box made by populate
  // already reaches the logic. Without the option the panel waits for scriptLoaded.
  options_t* o = app_options();
  if (o && o->autoLoadScript) populate();
}

ScriptControls::~ScriptControls() { delete m_ui; }

void ScriptControls::populate() {
  options_t* o = app_options();
  if (!o) return;
  // Must come first: the name, description and auto-run flag read below are results of this parse.
  m_panel->parseScript(o->scriptFile);
  QString name = m_panel->displayName();
  // A script that gives no display name is shown under its file name.
  m_ui->labelName->setText(name.isEmpty() ? qstring_from_string(o->scriptFile.name) : name);
  m_ui->labelDescription->setText(m_panel->description());
  m_ui->labelDescription->setVisible(!m_panel->description().isEmpty());
  // Connected to the logic: a change of state switches its auto-run too.
  m_ui->checkboxAutoRun->setChecked(m_panel->autorun());
  m_ui->checkboxAutoRun->setVisible(m_panel->autorun());
  // A script may still run while another is loaded: its status stays.
  updateStatus(m_status);
}

void ScriptControls::updateStatus(tcl_status_t status) {
  // The table has six rows, so 0 to 5 are accepted; any other value is ignored and the last status
  // stays on display.
  if (status < 0 || status >= (tcl_status_t)(sizeof kStatusViews / sizeof kStatusViews[0])) return;
  m_status = status;
  const statusview_t& view = kStatusViews[status];
  m_ui->labelStatus->setText(tr(view.text));
  // Works on a copy of the label's palette, so only the text colour changes and the rest is kept.
  QPalette palette = m_ui->labelStatus->palette();
  palette.setColor(QPalette::All, QPalette::WindowText, QColor(view.colour));
  m_ui->labelStatus->setPalette(palette);
  m_ui->buttonRunScript->setEnabled(view.runnable);
  m_ui->buttonLoadScript->setEnabled(view.runnable);
  m_ui->buttonStopScript->setEnabled(view.stoppable);
}

// Loads the script, brings the panel into view, then runs it, in that order, so the user sees the
// controls of what is running. An empty path or one that is not an existing file ends this
// quietly, and nothing is loaded.
void ScriptControls::autorunScript() {
  ProgramObjects* app = program_objects();
  Arguments* arguments = app ? app->arguments() : nullptr;
  if (!arguments || !m_logic) return;
  const QString path = arguments->autoScript();
  if (path.isEmpty() || !QFileInfo(path).isFile()) return;
  log_print(LOG_LEVEL_INFO, LOG_CAT_APP, "Running script from command line: %s", path.toUtf8().constData());
  filename_t file;
  filename_init(&file);
  filename_set_qstring(&file, path);
  m_logic->loadScript(file);
  filename_free(&file);
  // The dock that holds the panel, however deep inside it the panel sits.
  QWidget* holder = parentWidget();
  // Without a dock among the ancestors, holder stays the direct parent and that is shown instead.
  for (QWidget* up = holder; up; up = up->parentWidget()) {
    if (qobject_cast<QDockWidget*>(up)) {
      holder = up;
      break;
    }
  }
  if (holder) holder->show();
  show();
  m_logic->runScript();
}

void ScriptControls::promptForScript() {
  options_t* o = app_options();
  if (!o || !m_logic) return;
  // A native file dialog can change the working directory of the whole process, so it is
  // remembered here and restored at the end, after a cancel too.
  const QString current = QDir::currentPath();
  QString folder = qstring_from_string(o->scriptFile.directory);
  // Starts in the current script's folder, or in the photo folder when that one is unset or no
  // longer exists.
  if (folder.isEmpty() || !QFileInfo(folder).isDir()) folder = qstring_from_string(o->photoPath);
  QString chosen;
  if (prompt_open_file(this, tr("Open Script"), folder, tr("TCL Files (*.tcl);;All Files (*.*)"), &chosen)) {
    filename_t file;
    filename_init(&file);
    filename_set_qstring(&file, chosen);
    // The panel is not refilled here; that happens when the logic emits scriptLoaded. A cancelled
    // dialog skips all this and keeps the current script.
    m_logic->loadScript(file);
    filename_free(&file);
  }
  QDir::setCurrent(current);
}

}  // namespace tethra
}  // namespace vekt
