#include "tethra/ui/panels/logwidget.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QMenu>
#include <QPlainTextEdit>
#include <QTextCursor>
#include <QVBoxLayout>
#include <QVariant>
#include <QWidgetAction>

#include "common/src/application.h"
#include "common/src/applog.h"
#include "common/src/qtconvert.h"
#include "ui_logwidget.h"
#include "tethra/logic/appoptions.h"
#include "vekt/core/log.h"

namespace vekt {

namespace {

const char* const kLevelProperty = "loglevel";

// The levels with a group of their own, left to right.
const int kLevels[] = {LOG_LEVEL_INFO, LOG_LEVEL_VERBOSE, LOG_LEVEL_TRACE};

struct category_entry_t {
  const char* text;
  int category;
};
const category_entry_t kCategories[] = {
    {"App", LOG_CAT_APP},         {"Camera", LOG_CAT_CAMERA},   {"Font", LOG_CAT_FONT},
    {"General", LOG_CAT_GENERAL}, {"Graphics", LOG_CAT_GRAPHICS}, {"Image", LOG_CAT_IMAGE},
    {"Message", LOG_CAT_MESSAGE}, {"Network", LOG_CAT_NETWORK}, {"Script", LOG_CAT_SCRIPT},
};

// The text from just after the line break that leaves at most `lines`
// line breaks behind it: what a view of that many lines can still show.
int tail_start(const QByteArray& text, int lines) {
  int seen = 0;
  for (int at = text.size() - 1; at >= 0; --at) {
    if (text[at] == '\n' && ++seen > lines) return at + 1;
  }
  return 0;
}

}  // namespace

LogWidget::LogWidget(QWidget* parent) : QWidget(parent), m_ui(new Ui::LogWidget) {
  qRegisterMetaType<logwidget_data_t>("logwidget_data_t");
  m_ui->setupUi(this);
  m_ui->spinLineHistory->setKeyboardTracking(false);
  Application* app = Application::instance();
  if (const tethra::options_t* o = tethra::app_options()) m_ui->spinLineHistory->setValue(o->lineHistory);
  // The spin box holds the value to its range: a history of 0 would mean no
  // limit to the document.
  m_ui->textLog->setMaximumBlockCount(m_ui->spinLineHistory->value());
  buildLevelMenu();

  if (app && app->log()) connect(app->log(), &Log::logMessage, this, &LogWidget::handleMessage);
  if (app) connect(m_ui->buttonBrowse, &QPushButton::clicked, app, &Application::handleLocateLog);
  connect(m_ui->buttonClear, &QPushButton::clicked, this, &LogWidget::clearView);
  connect(m_ui->spinLineHistory, QOverload<int>::of(&QSpinBox::valueChanged), this, &LogWidget::updateLineHistory);
}

LogWidget::~LogWidget() { delete m_ui; }

void LogWidget::buildLevelMenu() {
  m_levelMenu = new QMenu(this);
  auto* action = new QWidgetAction(m_levelMenu);
  auto* panel = new QWidget();
  auto* row = new QHBoxLayout(panel);
  for (int level : kLevels) {
    strview_t name = log_level_name(level);
    auto* group = new QGroupBox(qstring_from_string(name), panel);
    auto* column = new QVBoxLayout(group);
    for (const category_entry_t& entry : kCategories) {
      auto* check = new QCheckBox(QString::fromUtf8(entry.text), group);
      check->setProperty(kLevelProperty, QVariant::fromValue(logwidget_data_t{level, entry.category}));
      check->setChecked(log_enabled(level, entry.category));
      connect(check, &QCheckBox::toggled, this, &LogWidget::enableLog);
      column->addWidget(check);
    }
    row->addWidget(group);
  }
  action->setDefaultWidget(panel);
  m_levelMenu->addAction(action);
  m_ui->buttonLogLevels->setMenu(m_levelMenu);
}

QCheckBox* LogWidget::levelCheck(int level, int category) const {
  for (QCheckBox* check : m_levelMenu->findChildren<QCheckBox*>()) {
    const logwidget_data_t data = check->property(kLevelProperty).value<logwidget_data_t>();
    if (data.level == level && data.category == category) return check;
  }
  return nullptr;
}

void LogWidget::handleMessage(const char* str) {
  if (!str || !*str) return;
  m_pending.append(str);
  if (m_appendPosted) return;
  m_appendPosted = true;
  QMetaObject::invokeMethod(this, &LogWidget::appendPending, Qt::QueuedConnection);
}

void LogWidget::appendPending() {
  m_appendPosted = false;
  if (m_pending.isEmpty()) return;
  QByteArray text;
  text.swap(m_pending);
  // More lines than the view keeps: the older ones would only be dropped again.
  const int start = tail_start(text, m_ui->textLog->maximumBlockCount());
  if (start > 0) text.remove(0, start);

  QPlainTextEdit* view = m_ui->textLog;
  QTextCursor cursor = view->textCursor();
  const bool atEnd = cursor.atEnd();
  cursor.beginEditBlock();
  cursor.movePosition(QTextCursor::End);
  cursor.insertText(QString::fromUtf8(text));
  cursor.endEditBlock();
  // Following the newest text only when the user left the cursor there.
  if (atEnd) view->setTextCursor(cursor);
}

void LogWidget::clearView() {
  // What had arrived before the click goes with the rest.
  m_pending.clear();
  m_ui->textLog->clear();
}

void LogWidget::updateLineHistory(int lineHistory) {
  if (tethra::options_t* o = tethra::app_options()) o->lineHistory = lineHistory;
  m_ui->textLog->setMaximumBlockCount(lineHistory);
}

void LogWidget::enableLog(bool enable) {
  const QObject* check = sender();
  const QVariant value = check ? check->property(kLevelProperty) : QVariant();
  if (!value.isValid() || !value.canConvert<logwidget_data_t>()) return;
  const logwidget_data_t data = value.value<logwidget_data_t>();
  log_enable(data.level, data.category, enable);
}

}  // namespace vekt
