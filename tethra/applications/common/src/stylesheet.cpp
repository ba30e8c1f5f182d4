/*
 * Chooses the text of the application-wide style sheet and installs it over the fusion style.
 * stylesheet_apply hands a fixed file name and the compiled-in text to stylesheet_apply_file,
 * which starts from that text and swaps in the file's only when the load succeeds. The icon
 * resources are set up before the sheet reaches Qt. No state is kept between calls, so each call
 * looks for the file anew and replaces the sheet set before.
 */
#include "common/src/stylesheet.h"

#include <QApplication>
#include <QString>

#include "common/src/application.h"
#include "common/src/iconset.h"
#include "vekt/core/file.h"
#include "vekt/core/log.h"
#include "vekt/core/path.h"

namespace vekt {

// Rule order matters: between selectors of equal weight the later one wins. QComboBox gets
// rgb(140, 140, 140) from the shared input rule and then rgb(100, 100, 100) from its own rule
// further down, so moving that one up would change its colour. Likewise :pressed stands after
// :hover, since a button held down under the mouse matches both. The first rule reaches every
// widget, because a type selector also matches subclasses.
const char* const STYLESHEET_BUILTIN = R"QSS(
QWidget {
  color: rgb(240, 240, 240);
  background-color: rgb(110, 110, 110);
  selection-color: white;
  selection-background-color: rgb(85, 135, 245);
}
QWidget:disabled {
  color: rgb(150, 150, 150);
}

QGroupBox {
  border: 1px solid rgb(80, 80, 80);
  border-radius: 4px;
  margin-top: 0.5em;
  padding-top: 0.5em;
}
QGroupBox::title {
  subcontrol-origin: margin;
  subcontrol-position: top left;
  left: 0.5em;
  padding: 0 0.5em 0 0.5em;
}

QComboBox, QDateTimeEdit, QDial, QDoubleSpinBox, QLineEdit, QPlainTextEdit, QSpinBox, QTimeEdit {
  color: white;
  background-color: rgb(140, 140, 140);
}
QDoubleSpinBox, QSpinBox, QTimeEdit, QDateTimeEdit {
  padding-top: 0.1em;
  padding-bottom: 0.1em;
}
QComboBox {
  background-color: rgb(100, 100, 100);
}
QComboBox:hover {
  background-color: rgb(25, 75, 185);
}
QComboBox:disabled {
  background-color: rgb(90, 90, 90);
}
QComboBox::separator {
  height: 2px;
  background: rgb(130, 130, 130);
}
QToolButton {
  border-color: rgb(80, 80, 80);
}

QPushButton {
  border: 1px solid rgb(80, 80, 80);
  border-radius: 4px;
  padding: 4px 8px;
  color: rgb(250, 250, 250);
  background: qlineargradient(x1: 0, y1: 0, x2: 0, y2: 1, stop: 0 rgb(160, 160, 160), stop: 1 rgb(100, 100, 100));
}
QPushButton:hover {
  color: white;
  background: qlineargradient(x1: 0, y1: 0, x2: 0, y2: 1, stop: 0 rgb(115, 175, 255), stop: 1 rgb(35, 95, 235));
}
QPushButton:pressed {
  padding: 1px -1px -1px 1px;
  background: qlineargradient(x1: 0, y1: 0, x2: 0, y2: 1, stop: 0 rgb(95, 155, 235), stop: 1 rgb(15, 75, 215));
}
QPushButton:disabled {
  color: rgb(180, 180, 180);
  background: rgb(120, 120, 120);
}

QSlider::indicator, QGroupBox::indicator, QCheckBox::indicator, QRadioButton::indicator, QTableView::indicator {
  width: 10px;
  height: 10px;
  border: 1px solid rgb(80, 80, 80);
  background-color: rgb(130, 130, 130);
}
QRadioButton::indicator {
  border-radius: 5px;
}
QSlider::indicator:hover, QGroupBox::indicator:hover, QCheckBox::indicator:hover, QRadioButton::indicator:hover,
QTableView::indicator:hover {
  border-color: rgb(85, 135, 245);
}
QCheckBox::indicator:checked, QGroupBox::indicator:checked, QTableView::indicator:checked {
  image: url(:/icons/shadowless/tick-button.png);
}
QRadioButton::indicator:checked {
  image: url(:/icons/shadowless/tick-circle.png);
}

QTabWidget::pane {
  border: 1px solid rgb(80, 80, 80);
  top: -1px;
}
QTabBar::tab {
  border: 1px solid rgb(80, 80, 80);
  border-top-left-radius: 4px;
  border-top-right-radius: 4px;
  padding: 4px 8px;
  color: rgb(250, 250, 250);
  background-color: rgb(110, 110, 110);
}
QTabBar::tab:hover {
  color: white;
  border-bottom: 1px solid rgb(80, 80, 80);
  background: qlineargradient(x1: 0, y1: 0, x2: 0, y2: 1, stop: 0 rgb(115, 175, 255), stop: 1 rgb(35, 95, 235));
}
QTabBar::tab:selected {
  border-bottom: none;
  background: qlineargradient(x1: 0, y1: 0, x2: 0, y2: 1, stop: 0 rgb(160, 160, 160), stop: 1 rgb(110, 110, 110));
}

QSplitter::handle, QMainWindow::separator {
  background-color: rgb(70, 70, 70);
  width: 4px;
  height: 4px;
}
QSplitter::handle:hover, QSplitter::handle:pressed, QMainWindow::separator:hover, QMainWindow::separator:pressed {
  background-color: rgb(85, 135, 245);
}

QTableView {
  background-color: rgb(110, 110, 110);
  alternate-background-color: rgb(130, 130, 130);
}

QMenuBar::item:selected {
  background-color: rgb(85, 135, 245);
}
QMenu {
  border: 1px solid rgb(70, 70, 70);
  background-color: rgb(130, 130, 130);
}

QDockWidget {
  border: 1px solid rgb(70, 70, 70);
  titlebar-close-icon: url(:/icons/cross-small-white-shadowless-11.png);
  titlebar-normal-icon: url(:/icons/chevron-small-shadowless-11.png);
}
QDockWidget::title {
  color: rgb(230, 230, 230);
  text-align: left;
  padding: 5px 10px;
  background-color: rgb(70, 70, 70);
}
QDockWidget::close-button, QDockWidget::float-button {
  icon-size: 14px;
}
QDockWidget::close-button:hover, QDockWidget::float-button:hover {
  background: qlineargradient(x1: 0, y1: 0, x2: 0, y2: 1, stop: 0 rgb(115, 175, 255), stop: 1 rgb(35, 95, 235));
}
QDockWidget::close-button:pressed, QDockWidget::float-button:pressed {
  padding: 1px -1px -1px 1px;
}

QWidget#frameDisplay {
  border: 1px solid rgb(80, 80, 80);
}
)QSS";

void stylesheet_apply() { stylesheet_apply_file(strview_make("dark.qss"), STYLESHEET_BUILTIN); }

// Needs a live QApplication for the sheet to take effect; without one the text is still chosen,
// but then dropped at the end.
void stylesheet_apply_file(strview_t name, const char* fallback) {
  // The sheet names its images by Qt resource paths such as :/icons/shadowless/tick-button.png,
  // which resolve only against registered resources, so this comes before the sheet is set.
  iconset_init_resources();
  // A null fallback counts as an empty sheet, which leaves the plain fusion look when no file is
  // loaded.
  QString sheet = QString::fromUtf8(fallback ? fallback : "");
  Application* app = Application::instance();
  // With no Application object, or with an empty data folder, no file is looked for and the
  // fallback stands.
  if (app && app->dataFolder().length) {
    filename_t file;
    filename_init(&file);
    filename_join(&file, app->dataFolder(), name);
    filedata_t data;
    if (file.full.length && file_load_quiet(&data, file.full)) {
      const char* text = static_cast<const char*>(data.buffer.data);
      log_print(LOG_LEVEL_INFO, LOG_CAT_APP, "Using custom stylesheet: %s\n%s", file.full.text, text);
      // The QString holds its own UTF-16 copy of the text, so the sheet outlives the file buffer
      // freed just below.
      sheet = QString::fromUtf8(text, (int)data.buffer.length);
    }
    filedata_free(&data);
    filename_free(&file);
  }
  // Fusion is drawn by Qt itself rather than by the platform's native theme, so the sheet's
  // colours and borders sit on the same base on each system.
  QApplication::setStyle(QStringLiteral("fusion"));
  // The cast gives null when there is no application object or only a non-widget one.
  // setStyleSheet replaces the whole earlier sheet instead of adding to it, and widgets that
  // already exist are restyled too.
  if (auto* gui = qobject_cast<QApplication*>(QCoreApplication::instance())) gui->setStyleSheet(sheet);
}

}  // namespace vekt
