/*
 * Reads a script's comment lines and builds the parameter panel from them. parseScript() empties
 * the panel, reads the file once and goes over its lines twice, first for the JSON form and then
 * for the one-line form. Both passes create editors through addParameter(), whose refusal of known
 * names lets a JSON declaration win over a later line.
 */
#include "tethra/ui/panels/scriptuiwidget.h"

#include <QFile>
#include <QRegularExpression>
#include <QStringList>
#include <QTextStream>
#include <QVBoxLayout>

#include "common/src/qtconvert.h"
#include "tethra/ui/panels/scriptparameterwidget.h"
#include "vekt/core/json.h"
#include "vekt/core/log.h"

namespace vekt {
namespace tethra {

namespace {

// The file's lines; none when it cannot be opened. Scripts are UTF-8,
// whatever the locale says.
QStringList read_lines(const QString& path) {
  QStringList lines;
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) return lines;
  QTextStream in(&file);
  // Set before the first read, since text already decoded would not be converted again.
  in.setCodec("UTF-8");
  while (!in.atEnd()) lines.append(in.readLine());
  return lines;
}

}  // namespace

ScriptUIWidget::ScriptUIWidget(QWidget* parent) : QWidget(parent), m_layout(new QVBoxLayout(this)) {}

// Callers must check for null and configure only a new box, or a duplicate would alter the first
// declaration. The panel owns the box as its Qt parent; m_parameters only refers to it.
ScriptParameterWidget* ScriptUIWidget::addParameter(const QString& name) {
  if (name.isEmpty()) return nullptr;
  for (const ScriptParameterWidget* p : m_parameters) {
    if (p->name() != name) continue;
    log_print(LOG_LEVEL_WARNING, LOG_CAT_APP, "Script parameter already defined: %s", name.toUtf8().constData());
    return nullptr;
  }
  auto* parameter = new ScriptParameterWidget(name, this);
  m_layout->addWidget(parameter);
  m_parameters.append(parameter);
  log_print(LOG_LEVEL_INFO, LOG_CAT_APP, "Added UI for parameter: %s", name.toUtf8().constData());
  return parameter;
}

void ScriptUIWidget::clear() {
  m_displayName.clear();
  m_description.clear();
  m_autorun = false;
  // The parameters are items of the layout: deleted there, once.
  m_parameters.clear();
  // Deleting a layout item does not delete its widget, hence the two deletes. The stretch at the
  // end has no widget, and deleting null does nothing. Pointers taken earlier from parameters()
  // are invalid afterwards.
  while (QLayoutItem* item = m_layout->takeAt(0)) {
    delete item->widget();
    delete item;
  }
}

void ScriptUIWidget::parseScript(const filename_t& filename) {
  log_print(LOG_LEVEL_INFO, LOG_CAT_APP, "Parsing script: %s", filename.full.text);
  // Painting stays off while boxes are removed and added. No path returns before it is turned on
  // again at the end, not even when the JSON fails to parse.
  setUpdatesEnabled(false);
  clear();
  const QStringList lines = read_lines(qstring_from_string(filename.full));

  // The colon must follow the hash directly: "  #:[1]" contributes "[1]", while "# :[1]" is an
  // ordinary comment.
  static const QRegularExpression jsonLine(QStringLiteral("^[\\s]*#:(.*)"));
  QString json;
  for (const QString& line : lines) {
    QRegularExpressionMatch match = jsonLine.match(line);
    if (match.hasMatch()) json += match.captured(1) + QLatin1Char('\n');
  }
  if (!json.isEmpty()) {
    // The view given to the parser points into this array, which outlives the json_free() below.
    QByteArray text = json.toUtf8();
    log_print(LOG_LEVEL_VERBOSE, LOG_CAT_APP, "JSON UI data:\n%s", text.constData());
    json_t doc;
    json_init(&doc);
    if (!json_parse(&doc, strview_t{text.constData(), (uint64_t)text.size()})) {
      log_text(LOG_LEVEL_ERROR, LOG_CAT_APP, "Failed to load script UI");
    } else {
      const jsonnode_t* root = json_root(&doc);
      const jsonnode_t* list = root;
      // With a bare array as root, the name and description stay empty and autorun stays false, as
      // clear() left them.
      if (root->type == JSON_OBJECT) {
        strview_t text = strview_empty;
        json_get_string(&text, root, strview_make("name"));
        m_displayName = qstring_from_string(text);
        // Emptied again so that the name cannot carry over as the description.
        text = strview_empty;
        json_get_string(&text, root, strview_make("description"));
        m_description = qstring_from_string(text);
        m_autorun = json_get_bool(root, strview_make("autorun"));
        list = json_get_array(root, strview_make("ui"));
      }
      for (const jsonnode_t* item = json_child(list); item; item = json_next(item)) {
        if (item->type != JSON_OBJECT) continue;
        strview_t name = strview_empty;
        json_get_string(&name, item, strview_make("name"));
        if (ScriptParameterWidget* parameter = addParameter(qstring_from_string(name))) parameter->configure(item);
      }
    }
    json_free(&doc);
  }

  // "# TclParameter width 640 Image width" yields the name "width", the value "640" and the label
  // "Image width". The value cannot contain spaces, and a line without a label does not match.
  static const QRegularExpression parameterLine(
      QStringLiteral("^[\\s]*#[\\s]*TclParameter[\\s]+([\\S]+)[\\s]+([\\S]+)[\\s]+(\\S.*)"));
  for (const QString& line : lines) {
    QRegularExpressionMatch match = parameterLine.match(line);
    if (!match.hasMatch()) continue;
    log_print(LOG_LEVEL_VERBOSE, LOG_CAT_APP, "TCL parameter data: %s", line.toUtf8().constData());
    if (ScriptParameterWidget* parameter = addParameter(match.captured(1)))
      parameter->configureText(match.captured(3), match.captured(2));
  }

  // Takes up the spare height so that the boxes stay together at the top.
  m_layout->addStretch();
  setUpdatesEnabled(true);
}

}  // namespace tethra
}  // namespace vekt
