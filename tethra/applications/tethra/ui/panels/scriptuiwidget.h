#pragma once
// The parameter panel of the loaded script: one editor per parameter that
// the script declares in its comment lines, and the script's display name,
// description and auto-run flag from the same declarations. Two forms are
// read: "#:" lines that join into one JSON document (an object with
// "name", "description", "autorun" and a "ui" array, or just the array),
// then "# TclParameter name default label" lines. A name declared twice
// keeps its first declaration.

#include <QList>
#include <QString>
#include <QWidget>

#include "vekt/core/path.h"

class QVBoxLayout;

namespace vekt {
namespace tethra {

class ScriptParameterWidget;

class ScriptUIWidget : public QWidget {
  Q_OBJECT

 public:
  explicit ScriptUIWidget(QWidget* parent);

  // A new parameter titled with its name, or null for an empty name or one
  // already in the panel.
  ScriptParameterWidget* addParameter(const QString& name);

  QString displayName() const { return m_displayName; }
  QString description() const { return m_description; }
  bool autorun() const { return m_autorun; }
  // In creation order: JSON parameters first, then the parameter lines.
  const QList<ScriptParameterWidget*>& parameters() const { return m_parameters; }

 public slots:
  // Rebuilds the panel from the script's declarations; an unreadable file
  // leaves it empty.
  virtual void parseScript(const vekt::filename_t& filename);

 private:
  void clear();
  void readJsonLines(const QString& path);
  void readParameterLines(const QString& path);

  QString m_displayName;
  QString m_description;
  bool m_autorun = false;
  QList<ScriptParameterWidget*> m_parameters;
  QVBoxLayout* m_layout;
};

}  // namespace tethra
}  // namespace vekt
