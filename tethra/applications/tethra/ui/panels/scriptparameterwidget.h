#pragma once
// One declared parameter of a script: a group box titled with its label
// that holds the editor the declaration asks for, and under it the help
// text. The script run reads its name, its value as text and whether it is
// active (a switchable box that is switched off is not).

#include <QGroupBox>
#include <QString>

namespace vekt {

struct jsonnode_t;

namespace tethra {

class ScriptParameterWidget : public QGroupBox {
  Q_OBJECT

 public:
  enum class Type { String, Integer, Decimal, Boolean, Time, DateTime };
  enum class Editor { None, Text, SpinBox, Slider, Dial, CheckBox, List, Time, DateTime };

  ScriptParameterWidget(const QString& name, QWidget* parent);

  // From a JSON parameter object of the script's declarations.
  void configure(const jsonnode_t* parameter);
  // From a "TclParameter" line: a text parameter.
  void configureText(const QString& label, const QString& value);

  QString name() const { return m_name; }
  QString valueText() const;
  bool isActive() const { return !isCheckable() || isChecked(); }

  Type type() const { return m_type; }
  Editor editor() const { return m_editor; }
  // The editor itself (the slider or dial, not its container); null until built.
  QWidget* editorWidget() const { return m_widget; }

 private:
  void buildEditor(const jsonnode_t* parameter);
  // A slider or dial with a label that follows its value.
  void buildRange(const jsonnode_t* parameter, bool dial);
  void addDescription(const QString& text);

  QString m_name;
  Type m_type = Type::String;
  Editor m_editor = Editor::None;
  QWidget* m_widget = nullptr;
};

}  // namespace tethra
}  // namespace vekt
