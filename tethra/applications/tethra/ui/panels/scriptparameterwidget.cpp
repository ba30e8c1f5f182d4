/*
 * Builds the editor for one declared script parameter and later turns what the user set back into
 * text for the script. The declared type and editor names become enum values first, and
 * editor_for() settles which editor that type really gets. buildEditor() then creates the widget
 * and records it in m_widget. valueText() picks its cast from m_editor, so the two fields must
 * always change together. Numeric editors receive their default range before the declared numbers,
 * so a missing or non-numeric member simply leaves the default standing.
 */
#include "tethra/ui/panels/scriptparameterwidget.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QDateTimeEdit>
#include <QDial>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QSlider>
#include <QSpinBox>
#include <QTimeEdit>
#include <QVBoxLayout>

#include <algorithm>
#include <climits>

#include "common/src/qtconvert.h"
#include "vekt/core/json.h"
#include "vekt/core/strview.h"

namespace vekt {
namespace tethra {

namespace {

using Type = ScriptParameterWidget::Type;
using Editor = ScriptParameterWidget::Editor;

// The view starts out empty, and callers take an empty result as "not given": configure() then
// keeps the old title or adds no description.
QString string_member(const jsonnode_t* object, const char* key) {
  strview_t text = strview_empty;
  json_get_string(&text, object, strview_make(key));
  return qstring_from_string(text);
}

// Null for a missing member and also for one of another type, so a quoted "5" does not count as a
// number.
const jsonnode_t* number_member(const jsonnode_t* object, const char* key) {
  const jsonnode_t* node = json_get_member(object, strview_make(key));
  return node && node->type == JSON_NUMBER ? node : nullptr;
}

// Qt's editors hold ints: a declared number beyond them stops at their ends.
bool int_member(const jsonnode_t* object, const char* key, int* out) {
  const jsonnode_t* node = number_member(object, key);
  // On failure *out keeps its old value, and the false return tells the caller to leave its
  // default in place. On success a declared 3000000000 arrives as 2147483647.
  if (!node) return false;
  *out = (int)std::clamp<int64_t>(json_number_to_int64(node), INT_MIN, INT_MAX);
  return true;
}

// Same contract as int_member(), but unclamped: the only editor fed from here holds doubles.
bool double_member(const jsonnode_t* object, const char* key, double* out) {
  const jsonnode_t* node = number_member(object, key);
  if (node) *out = json_number_to_double(node);
  return node != nullptr;
}

// The match is exact and case-sensitive. A missing or unknown type falls back to String, which
// ends in a text or list editor.
Type type_of(const QString& text) {
  if (text == QLatin1String("integer")) return Type::Integer;
  if (text == QLatin1String("decimal")) return Type::Decimal;
  if (text == QLatin1String("boolean")) return Type::Boolean;
  if (text == QLatin1String("time")) return Type::Time;
  if (text == QLatin1String("datetime")) return Type::DateTime;
  return Type::String;
}

// None stands for a missing or unknown name as well. It is not an error, since editor_for()
// replaces it with the default of the type.
Editor editor_of(const QString& text) {
  static const struct {
    const char* name;
    Editor editor;
  } kinds[] = {{"text", Editor::Text},         {"spinbox", Editor::SpinBox}, {"slider", Editor::Slider},
               {"dial", Editor::Dial},         {"checkbox", Editor::CheckBox}, {"list", Editor::List},
               {"time", Editor::Time},         {"datetime", Editor::DateTime}};
  for (const auto& kind : kinds)
    if (text == QLatin1String(kind.name)) return kind.editor;
  return Editor::None;
}

// The editor a type allows for the asked one, or its own.
Editor editor_for(Type type, Editor asked) {
  // No branch returns None, so every configured parameter gets a widget. An unsuitable request is
  // replaced silently: a string asking for "dial" gets a line edit.
  switch (type) {
    case Type::String:
      return asked == Editor::List ? Editor::List : Editor::Text;
    case Type::Integer:
      // An integer keeps whatever editor was named, even "time", whose value is then read back as
      // a count of seconds.
      return asked == Editor::None ? Editor::SpinBox : asked;
    case Type::Decimal:
      // Qt's sliders and dials hold only ints and would lose the fraction, so a decimal that asks
      // for one gets a spin box.
      return asked == Editor::Text || asked == Editor::List ? asked : Editor::SpinBox;
    case Type::Boolean:
      return Editor::CheckBox;
    case Type::Time:
      return Editor::Time;
    case Type::DateTime:
      return Editor::DateTime;
  }
  return Editor::Text;
}

}  // namespace

// The name serves as the first title, but m_name keeps it when a label replaces the title later,
// so the script can still be matched by name.
ScriptParameterWidget::ScriptParameterWidget(const QString& name, QWidget* parent)
    : QGroupBox(name, parent), m_name(name) {
  // Constructed with the box as parent, the layout installs itself, and layout() finds it from
  // then on.
  new QVBoxLayout(this);
}

// Meant to run once per box, because a second call would add another editor below the first. The
// editor is built before the description so that the help text ends up under it.
void ScriptParameterWidget::configure(const jsonnode_t* parameter) {
  QString label = string_member(parameter, "label");
  if (!label.isEmpty()) setTitle(label);
  m_type = type_of(string_member(parameter, "type"));
  m_editor = editor_for(m_type, editor_of(string_member(parameter, "ui")));
  buildEditor(parameter);
  QString description = string_member(parameter, "description");
  if (!description.isEmpty()) addDescription(description);
  if (json_has_member(parameter, strview_make("enable"))) {
    // Checkable must come first, since a group box that is not checkable ignores setChecked().
    // With "enable" false the box starts unchecked, its contents are disabled and isActive()
    // returns false. Without the member there is no switch and the parameter is always active.
    setCheckable(true);
    setChecked(json_get_bool(parameter, strview_make("enable")));
  }
}

void ScriptParameterWidget::configureText(const QString& label, const QString& value) {
  if (!label.isEmpty()) setTitle(label);
  m_type = Type::String;
  m_editor = Editor::Text;
  auto* edit = new QLineEdit(value, this);
  layout()->addWidget(edit);
  m_widget = edit;
}

// Creates the widget for m_editor, which must be settled before the call, along with m_type for
// the choice between the two spin boxes. The branches that leave the switch with break share the
// addWidget() at the end.
void ScriptParameterWidget::buildEditor(const jsonnode_t* parameter) {
  QString value = string_member(parameter, "value");
  switch (m_editor) {
    case Editor::Text: {
      m_widget = new QLineEdit(value, this);
      break;
    }
    case Editor::SpinBox: {
      if (m_type == Type::Decimal) {
        auto* spin = new QDoubleSpinBox(this);
        // The decimals first: changing them rounds the range and the value.
        int decimals = 0;
        if (int_member(parameter, "decimals", &decimals)) spin->setDecimals(decimals);
        // These defaults hold unless declared otherwise, so negative values need a declared "min".
        // The value is set after the limits because the box clamps it to the range in force: with
        // "max" 20, a "value" of 50 becomes 20, and without "max" it stays 50.
        spin->setRange(0.0, 999999999.0);
        spin->setSingleStep(1.0);
        double number = 0.0;
        if (double_member(parameter, "min", &number)) spin->setMinimum(number);
        if (double_member(parameter, "max", &number)) spin->setMaximum(number);
        if (double_member(parameter, "step", &number)) spin->setSingleStep(number);
        if (double_member(parameter, "value", &number)) spin->setValue(number);
        spin->setPrefix(string_member(parameter, "prefix"));
        spin->setSuffix(string_member(parameter, "suffix"));
        m_widget = spin;
      } else {
        auto* spin = new QSpinBox(this);
        spin->setRange(0, 999999999);
        spin->setSingleStep(1);
        int number = 0;
        if (int_member(parameter, "min", &number)) spin->setMinimum(number);
        if (int_member(parameter, "max", &number)) spin->setMaximum(number);
        if (int_member(parameter, "step", &number)) spin->setSingleStep(number);
        if (int_member(parameter, "value", &number)) spin->setValue(number);
        spin->setPrefix(string_member(parameter, "prefix"));
        spin->setSuffix(string_member(parameter, "suffix"));
        m_widget = spin;
      }
      break;
    }
    case Editor::Slider:
    case Editor::Dial:
      // Returns at once because buildRange() adds its own container to the layout and sets
      // m_widget to the slider inside it.
      buildRange(parameter, m_editor == Editor::Dial);
      return;
    case Editor::CheckBox: {
      auto* box = new QCheckBox(tr("Enable"), this);
      box->setChecked(json_get_bool(parameter, strview_make("value")));
      m_widget = box;
      break;
    }
    case Editor::List: {
      auto* combo = new QComboBox(this);
      const jsonnode_t* items = json_get_array(parameter, strview_make("items"));
      // Entries that are not strings are skipped.
      for (const jsonnode_t* item = json_child(items); item; item = json_next(item))
        if (item->type == JSON_STRING) combo->addItem(qstring_from_string(item->value.string));
      // The first item added to a combo box becomes current by itself, so the index is always set
      // here. If the declared value is not among the items, findText() gives -1, nothing is
      // selected and valueText() returns an empty string.
      combo->setCurrentIndex(combo->findText(value, Qt::MatchExactly | Qt::MatchCaseSensitive));
      m_widget = combo;
      break;
    }
    case Editor::Time: {
      auto* edit = new QTimeEdit(this);
      edit->setDisplayFormat(QStringLiteral("hh:mm:ss"));
      edit->setToolTip(tr("Time in Hour:Minute:Second"));
      // Midnight, whatever the time zone: a duration starts at nothing.
      edit->setTime(QTime(0, 0, 0));
      // A value that does not parse as a time leaves midnight in place, which reads back as 0.
      QTime time = QTime::fromString(value, Qt::TextDate);
      if (time.isValid()) edit->setTime(time);
      // The arrow keys and buttons step the seconds first, not the hours.
      edit->setCurrentSection(QDateTimeEdit::SecondSection);
      m_widget = edit;
      break;
    }
    case Editor::DateTime: {
      auto* edit = new QDateTimeEdit(this);
      edit->setDisplayFormat(QStringLiteral("d MMM yy hh:mm:ss"));
      QDateTime now = QDateTime::currentDateTime();
      // Without a valid declared value the editor starts at the beginning of the current hour, so
      // 14:37:12 gives 14:00:00 today.
      edit->setDateTime(QDateTime(now.date(), QTime(now.time().hour(), 0, 0)));
      QDateTime given = QDateTime::fromString(value, Qt::TextDate);
      if (given.isValid()) edit->setDateTime(given);
      m_widget = edit;
      break;
    }
    // Not reached through configure(), as editor_for() never yields None.
    case Editor::None:
      return;
  }
  layout()->addWidget(m_widget);
}

// The slider and its number share a holder widget, so the layout of the box sees them as one item.
// m_widget points to the slider itself, which valueText() casts to QAbstractSlider for both kinds.
void ScriptParameterWidget::buildRange(const jsonnode_t* parameter, bool dial) {
  auto* holder = new QWidget(this);
  auto* column = new QVBoxLayout(holder);
  column->setContentsMargins(0, 0, 0, 0);
  QAbstractSlider* range;
  if (dial) {
    auto* d = new QDial(holder);
    d->setNotchesVisible(true);
    range = d;
  } else {
    auto* s = new QSlider(Qt::Horizontal, holder);
    s->setTickPosition(QSlider::TicksAbove);
    range = s;
  }
  range->setRange(0, 100);
  range->setSingleStep(1);
  int number = 0;
  if (int_member(parameter, "min", &number)) range->setMinimum(number);
  if (int_member(parameter, "max", &number)) range->setMaximum(number);
  if (int_member(parameter, "step", &number)) range->setSingleStep(number);
  if (int_member(parameter, "value", &number)) range->setValue(number);
  // The label is created after the limits and the value are set, so it starts with the clamped
  // number. The connection below only has to follow later changes.
  auto* shown = new QLabel(QString::number(range->value()), holder);
  shown->setAlignment(Qt::AlignCenter);
  connect(range, &QAbstractSlider::valueChanged, shown, qOverload<int>(&QLabel::setNum));
  if (dial) {
    column->addWidget(range);
    column->addWidget(shown);
  } else {
    column->addWidget(shown);
    column->addWidget(range);
  }
  layout()->addWidget(holder);
  m_widget = range;
}

void ScriptParameterWidget::addDescription(const QString& text) {
  // The italic tags make the label treat the whole text as rich text, so markup inside a
  // description is applied, not displayed.
  auto* label = new QLabel(QStringLiteral("<i>") + text + QStringLiteral("</i>"), this);
  label->setWordWrap(true);
  layout()->addWidget(label);
}

// Gives the value in the form the script receives. Before an editor is built, m_editor is None and
// the result is an empty string, so the casts never meet a null widget.
QString ScriptParameterWidget::valueText() const {
  switch (m_editor) {
    case Editor::Text:
      return static_cast<QLineEdit*>(m_widget)->text();
    case Editor::SpinBox:
      // Both spin box classes share Editor::SpinBox, and the checked cast tells them apart. With
      // two decimals, 1234567.5 gives "1234567.50".
      if (auto* spin = qobject_cast<QDoubleSpinBox*>(m_widget))
        // As many places as the box shows: 'g' would turn large values into exponents.
        return QString::number(spin->value(), 'f', spin->decimals());
      return QString::number(static_cast<QSpinBox*>(m_widget)->value());
    case Editor::Slider:
    case Editor::Dial:
      return QString::number(static_cast<QAbstractSlider*>(m_widget)->value());
    case Editor::CheckBox:
      return static_cast<QCheckBox*>(m_widget)->isChecked() ? QStringLiteral("1") : QStringLiteral("0");
    case Editor::List:
      return static_cast<QComboBox*>(m_widget)->currentText();
    case Editor::Time: {
      QTime t = static_cast<QTimeEdit*>(m_widget)->time();
      // The time of day is read as a duration in seconds: 01:02:03 gives 3600 + 120 + 3 = 3723.
      return QString::number(t.hour() * 3600 + t.minute() * 60 + t.second());
    }
    case Editor::DateTime:
      // Signed: a date before 1970 is a negative count, not a wrapped one.
      return QString::number(static_cast<QDateTimeEdit*>(m_widget)->dateTime().toSecsSinceEpoch());
    case Editor::None:
      break;
  }
  return QString();
}

}  // namespace tethra
}  // namespace vekt
