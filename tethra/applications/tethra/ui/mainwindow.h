#pragma once
// The one application window: the main widget in the middle, the panels in
// docks, the menus and the single-key shortcuts, which all act through the
// application's own Actions. It keeps the update-check and log-upload
// dialogs for its lifetime and stores its geometry and dock layout in the Qt
// settings ("geometry", "windowState"). It always starts in normal state and
// always fits its screen: a layout that is stored wrongly, or that does not
// fit, is laid out again.

#include <QMainWindow>
#include <QString>
#include <QStringList>

#include <vector>

class QDockWidget;

namespace Ui {
class MainWindow;
}

namespace vekt {

class AboutDialog;
class CheckUpdateDialog;
class LogWidget;
class SendLogDialog;

namespace tethra {

class CameraControls;
class FilenameOptions;
class MainWidget;
class OptionsDialog;
class PhotoList;
class PresetControls;
class ScriptControls;
class ScriptUIWidget;

// One entry of the Scripts menu: the script's file and the text shown.
struct scriptentry_t {
  QString text;  // the entry's text: the base name, '_' shown as blanks, '&' as itself
  QString path;
};

class MainWindow : public QMainWindow {
  Q_OBJECT

 public:
  // The settings state version of "windowState".
  static constexpr int STATE_VERSION = 0;

  explicit MainWindow(QWidget* parent);
  ~MainWindow() override;

  // The form: its menus, actions and docks.
  Ui::MainWindow* form() const { return m_ui; }
  MainWidget* mainWidget() const;
  CameraControls* cameraControls() const { return m_cameraControls; }
  PhotoList* photoList() const { return m_photoList; }
  CheckUpdateDialog* checkUpdateDialog() const { return m_checkUpdateDialog; }
  SendLogDialog* sendLogDialog() const { return m_sendLogDialog; }
  AboutDialog* aboutDialog() const { return m_aboutDialog; }
  LogWidget* logWidget() const { return m_logWidget; }
  OptionsDialog* optionsDialog() const { return m_optionsDialog; }
  ScriptControls* scriptControls() const { return m_scriptControls; }
  PresetControls* presetControls() const { return m_presetControls; }
  FilenameOptions* filenameOptions() const { return m_filenameOptions; }
  // The loaded script's parameters, which a run sets before the script.
  ScriptUIWidget* scriptUIWidget() const { return m_scriptUIWidget; }

  // The scripts of `folder` for the Scripts menu: its *.tcl files, sorted
  // by name, but the stub "tethra_stub.tcl". None when there is no folder.
  static std::vector<scriptentry_t> scriptEntries(const QString& folder);
  // The scripts of several folders in one menu, sorted by file name; a file
  // name in an earlier folder hides the same name in the later ones.
  static std::vector<scriptentry_t> scriptEntries(const QStringList& folders);

 public slots:
  // Shows the window in normal state and lays it out again when it does
  // not fit the screen.
  virtual void show();
  virtual void handleResetLayout();
  virtual void exitFullScreen();
  virtual void enableFullScreen(bool enable);
  virtual void handleStartUpload();
  // A new free-standing display window, shown without blocking.
  void handleNewDisplay();
  // A Scripts menu entry loads its script; "Load Script ..." asks for one.
  virtual void handleLoadScript();

 private:
  // A dock and where the default layout puts it.
  struct dockplace_t {
    QDockWidget* dock;
    Qt::DockWidgetArea area;
    bool shown;
  };

  void placeDocks();
  void restoreLayout();
  // Not taller than the free area of its screen.
  bool fitsScreen() const;
  // Within the free area of its screen, as far as its contents allow.
  void keepWithinScreen();
  // The layout for a low screen made to fit one that is narrow or low even
  // for it: the photo list goes under the camera controls, then the
  // display gives up what its view still makes too much.
  void fitLowScreen();
  void relayout();
  // The folders the Scripts menu lists: "scripts" beside the program, then
  // the installed examples in <prefix>/share/tethra/scripts.
  static QStringList scriptFolders();
  // The scripts of those folders, after "Load Script ..." and its separator.
  void fillScriptsMenu();

  Ui::MainWindow* m_ui;
  CameraControls* m_cameraControls;
  PhotoList* m_photoList;
  CheckUpdateDialog* m_checkUpdateDialog;
  SendLogDialog* m_sendLogDialog;
  AboutDialog* m_aboutDialog;
  LogWidget* m_logWidget;
  OptionsDialog* m_optionsDialog;
  ScriptControls* m_scriptControls;
  PresetControls* m_presetControls;
  FilenameOptions* m_filenameOptions;
  ScriptUIWidget* m_scriptUIWidget;
  std::vector<dockplace_t> m_docks;  // in the order the layout hides, docks and adds them
};

}  // namespace tethra
}  // namespace vekt
