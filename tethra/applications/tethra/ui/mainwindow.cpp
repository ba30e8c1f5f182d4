#include "tethra/ui/mainwindow.h"

#include <QAction>
#include <QDockWidget>
#include <QEvent>
#include <QFileInfo>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>

#include "common/src/application.h"
#include "common/src/osversion.h"
#include "common/src/qtconvert.h"
#include "tethra/logic/actions.h"
#include "tethra/logic/appoptions.h"
#include "tethra/logic/logic.h"
#include "tethra/logic/options.h"
#include "tethra/display/displaywidget.h"
#include "tethra/display/glwidget.h"
#include "tethra/ui/panels/cameracontrols.h"
#include "tethra/ui/dialogs/aboutdialog.h"
#include "tethra/ui/dialogs/checkupdatedialog.h"
#include "tethra/ui/dialogs/dialog.h"
#include "tethra/ui/dialogs/displaydialog.h"
#include "tethra/ui/panels/filenameoptions.h"
#include "tethra/ui/panels/logwidget.h"
#include "tethra/ui/mainwidget.h"
#include "tethra/ui/dialogs/optionsdialog.h"
#include "tethra/ui/panels/photolist.h"
#include "tethra/ui/panels/presetcontrols.h"
#include "tethra/ui/programobjects.h"
#include "tethra/ui/panels/scriptcontrols.h"
#include "tethra/ui/dialogs/sendlogdialog.h"
#include "ui_mainwindow.h"
#include "vekt/core/file.h"
#include "vekt/core/log.h"

#include <map>
#include <utility>

namespace vekt {
namespace tethra {

namespace {

const char* const kGeometryKey = "geometry";
// The least the display's view gives way to on a screen too small for it.
constexpr int kLeastViewWidth = 200;
constexpr int kLeastViewHeight = 150;
// More levels of widgets than lie between the window and its display's view.
constexpr int kLayoutDepth = 32;
const char* const kStateKey = "windowState";

// A scroll area for a panel taller than some screens: only its height
// scrolls, and it is never narrower than the panel needs with its scroll
// bar, as that need grows with what the panel shows (a camera's longer
// names and values once it connects).
class PanelScroller : public QScrollArea {
 public:
  explicit PanelScroller(QWidget* parent) : QScrollArea(parent) {
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  }
  QSize minimumSizeHint() const override {
    QSize least = QScrollArea::minimumSizeHint();
    if (const QWidget* panel = widget())
      least.setWidth(panel->minimumSizeHint().width() + 2 * frameWidth() + verticalScrollBar()->sizeHint().width());
    return least;
  }

 protected:
  // The panel's layout asks again when what it holds changed size: the
  // dock then asks this area's minimum again.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == widget() && event->type() == QEvent::LayoutRequest) updateGeometry();
    return QScrollArea::eventFilter(watched, event);
  }
};

void put_in_dock(QDockWidget* dock, QWidget* panel) {
  if (QWidget* contents = dock->widget()) {
    panel->setParent(contents);
    contents->layout()->addWidget(panel);
  } else {
    dock->setWidget(panel);
  }
}

}  // namespace

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent), m_ui(new Ui::MainWindow) {
  m_ui->setupUi(this);
  ProgramObjects* app = program_objects();
  Actions* actions = app ? app->actions() : nullptr;
  const options_t* options = app_options();
  if (options) setWindowTitle(QString::fromUtf8(options->productName.text));

  auto* central = new MainWidget(this);
  // The form's empty central widget gives way to the tab widget.
  QWidget* formCentral = centralWidget();
  setCentralWidget(central);
  if (formCentral != central) delete formCentral;

  // The panels are taller than many screens: their docks scroll, so the
  // window with every dock shown still fits a low screen.
  auto in_scroller = [this](QWidget* panel, const char* name) {
    auto* scroller = new PanelScroller(this);
    scroller->setObjectName(QString::fromLatin1(name));
    scroller->setWidget(panel);
    return scroller;
  };
  m_cameraControls = new CameraControls(app ? app->cameraModel() : nullptr, actions, this);
  put_in_dock(m_ui->dockCameraControls, in_scroller(m_cameraControls, "scrollCameraControls"));
  m_photoList = new PhotoList(app ? app->photoModel() : nullptr, this);
  put_in_dock(m_ui->dockPhotoList, m_photoList);
  Logic* logic = app ? app->logic() : nullptr;
  m_presetControls = new PresetControls(actions, this);
  put_in_dock(m_ui->dockPresetControls, in_scroller(m_presetControls, "scrollPresetControls"));
  m_filenameOptions = new FilenameOptions(logic, actions, this);
  put_in_dock(m_ui->dockFilenameOptions, in_scroller(m_filenameOptions, "scrollFilenameOptions"));
  m_logWidget = new LogWidget(this);
  put_in_dock(m_ui->dockLogViewer, m_logWidget);
  m_scriptControls = new ScriptControls(logic, this);
  put_in_dock(m_ui->dockScriptControls, in_scroller(m_scriptControls, "scrollScriptControls"));
  m_scriptUIWidget = m_scriptControls->scriptUIWidget();
  connect(m_ui->actionLoadScript, &QAction::triggered, this, &MainWindow::handleLoadScript);
  if (logic) connect(m_ui->actionRunScript, &QAction::triggered, logic, qOverload<>(&Logic::runScript));

  // Made before the application starts its tick: the update check at start
  // hears appStart.
  m_checkUpdateDialog = new CheckUpdateDialog(this);
  connect(m_ui->actionCheckUpdate, &QAction::triggered, m_checkUpdateDialog, &CheckUpdateDialog::startManualCheck);
  m_optionsDialog = new OptionsDialog(actions, this);
  connect(m_ui->actionOptions, &QAction::triggered, m_optionsDialog, &OptionsDialog::show);
  m_aboutDialog = new AboutDialog(this);
  if (options) m_ui->actionAbout->setText(QString("About %1 ...").arg(QString::fromUtf8(options->productName.text)));
  connect(m_ui->actionAbout, &QAction::triggered, m_aboutDialog, &QWidget::show);
  m_sendLogDialog = new SendLogDialog(this);
  connect(m_ui->actionSendLog, &QAction::triggered, this, &MainWindow::handleStartUpload);

  connect(m_ui->actionNewDisplay, &QAction::triggered, this, &MainWindow::handleNewDisplay);
  connect(m_ui->actionFullScreen, &QAction::triggered, this, &MainWindow::enableFullScreen);
  connect(m_ui->actionResetLayout, &QAction::triggered, this, &MainWindow::handleResetLayout);
  connect(m_ui->actionExitFullScreen, &QAction::triggered, this, &MainWindow::exitFullScreen);
  if (app) connect(m_ui->actionLocateLog, &QAction::triggered, Application::instance(), &Application::handleLocateLog);
  if (actions) {
    connect(m_ui->actionBrowse, &QAction::triggered, actions, &Actions::photoBrowse);
    connect(m_ui->actionDownloadAll, &QAction::triggered, actions, &Actions::photoDownloadAll);
    connect(m_ui->actionTakePhoto, &QAction::triggered, actions, &Actions::cameraShoot);
    connect(m_ui->actionMultiShot, &QAction::triggered, actions, &Actions::cameraMultiShoot);
    connect(m_ui->actionAutofocus, &QAction::triggered, actions, &Actions::cameraAutofocus);
  }
  // The driver installer exists for Windows XP only; this system never offers it.
  m_ui->actionInstallCameraDrivers->setVisible(platform_windows_major_version() == 5);

  const std::pair<QAction*, void (CameraControls::*)()> selects[] = {
      {m_ui->actionSelectAperture, &CameraControls::selectAperture},
      {m_ui->actionSelectShutterSpeed, &CameraControls::selectShutterSpeed},
      {m_ui->actionSelectIso, &CameraControls::selectISO},
      {m_ui->actionSelectExposure, &CameraControls::selectExposure},
      {m_ui->actionSelectQuality, &CameraControls::selectQuality},
      {m_ui->actionSelectMeteringMode, &CameraControls::selectMeteringMode},
      {m_ui->actionSelectWhiteBalance, &CameraControls::selectWhiteBalance},
  };
  for (const auto& [action, slot] : selects) connect(action, &QAction::triggered, m_cameraControls, slot);

  // In no menu: on the window, so their keys work wherever the focus is in it.
  for (QAction* action : {m_ui->actionSelectAperture, m_ui->actionSelectShutterSpeed, m_ui->actionSelectIso,
                          m_ui->actionSelectExposure, m_ui->actionSelectQuality, m_ui->actionSelectMeteringMode,
                          m_ui->actionSelectWhiteBalance, m_ui->actionTakePhoto, m_ui->actionMultiShot,
                          m_ui->actionAutofocus, m_ui->actionRunScript, m_ui->actionExitFullScreen})
    addAction(action);
  fillScriptsMenu();

  m_docks = {
      {m_ui->dockCameraControls, Qt::LeftDockWidgetArea, true},
      {m_ui->dockPhotoList, Qt::LeftDockWidgetArea, true},
      {m_ui->dockPresetControls, Qt::RightDockWidgetArea, false},
      {m_ui->dockFilenameOptions, Qt::RightDockWidgetArea, false},
      {m_ui->dockScriptControls, Qt::RightDockWidgetArea, false},
      {m_ui->dockLogViewer, Qt::BottomDockWidgetArea, false},
  };
  // Hidden unless a stored layout shows them.
  for (const dockplace_t& place : m_docks)
    if (!place.shown) place.dock->hide();
  restoreLayout();
}

MainWindow::~MainWindow() {
  QSettings settings;
  settings.setValue(QString::fromLatin1(kGeometryKey), saveGeometry());
  settings.setValue(QString::fromLatin1(kStateKey), saveState(STATE_VERSION));
  settings.sync();
  delete m_ui;
}

MainWidget* MainWindow::mainWidget() const { return qobject_cast<MainWidget*>(centralWidget()); }

void MainWindow::placeDocks() {
  for (const dockplace_t& place : m_docks) addDockWidget(place.area, place.dock);
  for (const dockplace_t& place : m_docks) place.dock->setVisible(place.shown);
}

void MainWindow::restoreLayout() {
  QSettings settings;
  const QString stateKey = QString::fromLatin1(kStateKey);
  bool restored = false;
  if (settings.contains(stateKey)) {
    // A state or geometry that Qt cannot read (a damaged settings file) is
    // no layout at all: the default one is used instead.
    restored = restoreState(settings.value(stateKey).toByteArray(), STATE_VERSION) &&
               restoreGeometry(settings.value(QString::fromLatin1(kGeometryKey)).toByteArray());
    if (!restored)
      log_text(LOG_LEVEL_WARNING, LOG_CAT_APP, "The stored window layout cannot be read; the default layout is used");
    m_ui->actionFullScreen->setChecked(false);
    enableFullScreen(false);
  }
  if (!restored) placeDocks();
}

bool MainWindow::fitsScreen() const {
  const QScreen* where = screen();
  return !where || frameGeometry().height() <= where->availableGeometry().height();
}

void MainWindow::keepWithinScreen() { fit_on_screen(this); }

void MainWindow::show() {
  QMainWindow::show();
  exitFullScreen();
  if (!fitsScreen()) handleResetLayout();
  keepWithinScreen();
}

void MainWindow::enableFullScreen(bool enable) {
  if (enable) {
    showFullScreen();
    m_ui->actionFullScreen->setText(tr("Exit Full Screen"));
    if (ProgramObjects* app = program_objects())
      if (Logic* logic = app->logic()) logic->postStatusMessage("Press ESC to exit full screen");
    return;
  }
  // Before the first show (a restored layout) the state alone changes; the
  // window appears when the application shows it.
  if (isVisible())
    showNormal();
  else
    setWindowState(windowState() & ~(Qt::WindowFullScreen | Qt::WindowMaximized | Qt::WindowMinimized));
  m_ui->actionFullScreen->setText(tr("Full Screen"));
}

void MainWindow::exitFullScreen() {
  m_ui->actionFullScreen->setChecked(false);
  enableFullScreen(false);
}

void MainWindow::handleResetLayout() {
  exitFullScreen();
  setUpdatesEnabled(false);
  for (const dockplace_t& place : m_docks) {
    place.dock->hide();
    place.dock->setFloating(false);
  }
  placeDocks();
  adjustSize();
  if (!fitsScreen()) {
    // Too low a screen for the docks one above the other: side by side.
    m_ui->dockCameraControls->hide();
    m_ui->dockPhotoList->hide();
    m_ui->dockLogViewer->setFloating(true);
    m_ui->dockLogViewer->hide();
    addDockWidget(Qt::LeftDockWidgetArea, m_ui->dockCameraControls);
    addDockWidget(Qt::RightDockWidgetArea, m_ui->dockPhotoList);
    m_ui->dockCameraControls->show();
    m_ui->dockPhotoList->show();
    adjustSize();
    fitLowScreen();
  }
  keepWithinScreen();
  setUpdatesEnabled(true);
}

// The window's minimum follows a changed minimum inside it only once the
// layouts between them ran again: each asks the next one up by a posted
// request, so one pass of those requests per level of nesting.
void MainWindow::relayout() {
  for (int level = 0; level < kLayoutDepth; ++level) QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
  if (layout()) layout()->activate();
}

void MainWindow::fitLowScreen() {
  const QScreen* where = screen();
  if (!where) return;
  const QRect available = where->availableGeometry();
  auto excess = [this, &available] {
    return QSize(qMax(0, frameGeometry().width() - available.width()),
                 qMax(0, frameGeometry().height() - available.height()));
  };
  if (excess().width() > 0) {
    // Side by side the two docks leave the display too little width.
    removeDockWidget(m_ui->dockPhotoList);
    addDockWidget(Qt::LeftDockWidgetArea, m_ui->dockPhotoList);
    tabifyDockWidget(m_ui->dockCameraControls, m_ui->dockPhotoList);
    m_ui->dockPhotoList->show();
    m_ui->dockCameraControls->raise();
    relayout();
    adjustSize();
  }
  // The view's own minimum is made for larger screens: on this one it gives
  // way, down to a view that still shows a photo.
  MainWidget* central = mainWidget();
  GLWidget* view = central && central->display() ? central->display()->glWidget() : nullptr;
  const QSize over = excess();
  if (view && (over.width() > 0 || over.height() > 0)) {
    const QSize least(kLeastViewWidth, kLeastViewHeight);
    view->setMinimumSize(view->minimumSize().boundedTo(view->minimumSize() - over).expandedTo(least));
    relayout();
    adjustSize();
      }
}

void MainWindow::handleStartUpload() { m_sendLogDialog->startUpload(); }

// Every trigger opens another window; each deletes itself when closed.
void MainWindow::handleNewDisplay() { (new DisplayDialog(this))->show(); }

std::vector<scriptentry_t> MainWindow::scriptEntries(const QString& folder) {
  std::vector<scriptentry_t> entries;
  string_t path;
  string_init(&path);
  string_from_qstring_path(&path, folder);
  vector_t<filename_t> files;
  detail::vector_init(&files, 10, true);  // sorted by path: by name within the folder
  dir_list_files(&files, path);
  for (uint64_t i = 0; i < files.count; ++i) {
    const filename_t& f = files.data[i];
    const QString name = qstring_from_string(f.name);
    const QString extension = qstring_from_string(f.extension);
    if (extension.compare(QLatin1String(".tcl"), Qt::CaseInsensitive) == 0 && name != QLatin1String("tethra_stub.tcl"))
      entries.push_back({qt_plain_entry_text(qstring_from_string(f.base).replace(QLatin1Char('_'), QLatin1Char(' '))),
                         qstring_from_string(f.full)});
    filename_free(&files.data[i]);
  }
  vector_free(&files);
  string_free(&path);
  return entries;
}

std::vector<scriptentry_t> MainWindow::scriptEntries(const QStringList& folders) {
  std::map<QByteArray, scriptentry_t> byName;  // UTF-8 file names sort as one folder's listing does
  for (const QString& folder : folders)
    for (scriptentry_t& entry : scriptEntries(folder))
      byName.emplace(QFileInfo(entry.path).fileName().toUtf8(), std::move(entry));
  std::vector<scriptentry_t> entries;
  for (auto& named : byName) entries.push_back(std::move(named.second));
  return entries;
}

QStringList MainWindow::scriptFolders() {
  QStringList folders;
  string_t folder;
  string_init(&folder);
  // Beside the program first (a build tree), then where an install puts
  // them; both from the program's own folder, so an installed tree works
  // under any prefix. None when that folder cannot be known.
  for (const char* relative : {"scripts", TETHRA_DATA_FROM_BINARY "/scripts"}) {
    dir_get_executable(&folder);
    if (!folder.length) break;
    dir_append(&folder, strview_make(relative));
    folders.push_back(qstring_from_string(folder));
  }
  string_free(&folder);
  return folders;
}

void MainWindow::fillScriptsMenu() {
  for (const scriptentry_t& entry : scriptEntries(scriptFolders())) {
    auto* action = new QAction(entry.text, this);
    action->setData(entry.path);
    connect(action, &QAction::triggered, this, &MainWindow::handleLoadScript);
    m_ui->menuScripts->addAction(action);
  }
}

void MainWindow::handleLoadScript() {
  auto* action = qobject_cast<QAction*>(sender());
  const QString path = action ? action->data().toString() : QString();
  ProgramObjects* app = program_objects();
  Logic* logic = app ? app->logic() : nullptr;
  if (!path.isEmpty()) {
    if (logic) {
      filename_t file;
      filename_init(&file);
      filename_set_qstring(&file, path);
      logic->loadScript(file);
      filename_free(&file);
    }
  } else {
    m_scriptControls->promptForScript();
  }
  m_ui->dockScriptControls->show();
}

}  // namespace tethra
}  // namespace vekt
