// The script parameter panel: the declarations of a script read into one
// editor per parameter, and the value texts a run hands to the script.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QDateTimeEdit>
#include <QDial>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QSlider>
#include <QSpinBox>
#include <QTimeEdit>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "app/app_fixture.h"
#include "tethra/ui/panels/scriptparameterwidget.h"
#include "tethra/ui/panels/scriptuiwidget.h"
#include "vekt/core/path.h"

using namespace vekt;
using Editor = tethra::ScriptParameterWidget::Editor;

namespace {

// The fixture holds one ScriptUIWidget and gives it script files to read. Each parse() writes a
// text to disk, points `file` at it and has the panel read it, so a test can parse several scripts
// in turn and see what remains of the earlier ones. Results are read from the parameter widgets:
// their order, their editors and the value texts that a run would use.
class ScriptPanel : public app_test::AppFixture {
 protected:
  void SetUp() override {
    AppFixture::SetUp();
    filename_init(&file);
    panel = new tethra::ScriptUIWidget(nullptr);
  }
  void TearDown() override {
    delete panel;
    filename_free(&file);
    AppFixture::TearDown();
  }

  // Writes the script and lets the panel read it.
  void parse(const std::string& text, const std::string& leaf = "script.tcl") {
    // Calls with the same leaf overwrite the same file; the panel stays the same object
    // throughout.
    std::string path = home.path() + "/scripts/" + leaf;
    app_test::write_file(path, text);
    filename_set(&file, strview_make(path.c_str()));
    panel->parseScript(file);
  }

  // Keeps the panel's order, so comparing with a list checks order, duplicates and leftovers at
  // once.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const tethra::ScriptParameterWidget* p : panel->parameters()) out.push_back(p->name().toStdString());
    return out;
  }

  // Gives the first match, or null when the script declared no such parameter.
  tethra::ScriptParameterWidget* parameter(const char* name) const {
    for (tethra::ScriptParameterWidget* p : panel->parameters())
      if (p->name() == QLatin1String(name)) return p;
    return nullptr;
  }

  // Initialised once in SetUp and set again by each parse; it still holds the last path
  // afterwards, which the log check uses.
  filename_t file;
  tethra::ScriptUIWidget* panel = nullptr;
};

// Every kind of declaration in one script. The indented "#:" line counts;
// the one with code before its '#' does not (it would add "never").
const char* const kDeclarations = R"(#: {"name": "Demo", "description": "A demo script.", "autorun": true,
#:  "ui": [
#:   {"name": "count", "type": "integer", "min": 1, "max": 10, "value": 3},
#:   {"name": "flag", "type": "boolean", "ui": "slider", "value": true},
#:   {"name": "ratio", "label": "Ratio", "type": "decimal", "ui": "dial", "value": 2.5},
#:   {"name": "precise", "type": "decimal", "decimals": 3, "value": 2.125},
#:   {"name": "big", "type": "decimal", "decimals": 1, "max": 99999999, "value": 1234567.5},
#:   {"name": "level", "type": "integer", "ui": "slider", "min": -5, "max": 5, "value": -2},
#:   {"name": "turn", "type": "integer", "ui": "dial", "max": 360, "value": 90},
#:   {"name": "mode", "type": "string", "ui": "list", "items": ["fast", 7, "slow"], "value": "slow"},
#:   {"name": "missing", "ui": "list", "items": ["a", "b"], "value": "c"},
      #:   {"name": "title", "label": "Title", "value": "two words", "description": "Shown <b>as is</b>"},
set x 1 ;#:   {"name": "never", "value": "no"},
#:   {"name": "start", "type": "time", "value": "01:02:03"},
#:   {"name": "midnight", "type": "time"},
#:   {"name": "when", "type": "datetime", "value": "Sat Jan 1 00:00:00 1966"},
#:   {"name": "off", "type": "integer", "value": 4, "enable": false},
#:   {"name": "on", "type": "string", "value": "x", "enable": true},
#:   {"name": "weird", "type": "String", "ui": "spinbox", "value": "kept"},
#:   {"name": "", "value": "nameless"},
#:   {"label": "no name"},
#:   "not an object",
#:   {"name": "count", "type": "string", "value": "duplicate"}
#:  ]}
text before # TclParameter nope 1 label
# TclParameter exposure 1/125 Shutter speed
#TclParameter count 9 Again
   #   TclParameter iso 100 ISO value
puts done
)";

// One script with all the forms of declaration is parsed once. The table then checks each
// resulting editor, and the steps after it change some editors and read the value texts again.
TEST_F(ScriptPanel, DeclarationsBecomeOneEditorEachWithTheValueTextsOfARun) {
  // Away from UTC, so a time editor that started at the epoch's local time would show it.
  const char* tz = std::getenv("TZ");
  // Copied because setenv may overwrite the storage getenv pointed to. Later `tz` only tells
  // whether the variable was set at all.
  std::string savedTz = tz ? tz : "";
  ::setenv("TZ", "Asia/Kolkata", 1);
  ::tzset();
  parse(kDeclarations);

  EXPECT_EQ(panel->displayName().toStdString(), "Demo");
  EXPECT_EQ(panel->description().toStdString(), "A demo script.");
  EXPECT_TRUE(panel->autorun());

  // The text names local midnight, so the expected value depends on the zone set above. At 5:30
  // ahead of UTC it is 1461 days and 5.5 hours before the epoch, or -126250200.
  const qint64 when = QDateTime(QDate(1966, 1, 1), QTime(0, 0, 0)).toSecsSinceEpoch();
  // The type limits what "ui" can ask for: a boolean stays a check box despite "slider", a decimal
  // stays a spin box despite "dial", and a string ignores "spinbox". Decimals are printed with
  // their declared places, two by default, so 2.5 gives "2.50". Times are seconds since midnight:
  // 01:02:03 is 3600 + 120 + 3 = 3723.
  struct Case {
    const char* name;
    const char* title;
    Editor editor;
    const char* widgetClass;
    std::string text;
    bool active;
  } cases[] = {
      {"count", "count", Editor::SpinBox, "QSpinBox", "3", true},
      {"flag", "flag", Editor::CheckBox, "QCheckBox", "1", true},
      {"ratio", "Ratio", Editor::SpinBox, "QDoubleSpinBox", "2.50", true},
      {"precise", "precise", Editor::SpinBox, "QDoubleSpinBox", "2.125", true},
      {"big", "big", Editor::SpinBox, "QDoubleSpinBox", "1234567.5", true},
      {"level", "level", Editor::Slider, "QSlider", "-2", true},
      {"turn", "turn", Editor::Dial, "QDial", "90", true},
      {"mode", "mode", Editor::List, "QComboBox", "slow", true},
      {"missing", "missing", Editor::List, "QComboBox", "", true},
      {"title", "Title", Editor::Text, "QLineEdit", "two words", true},
      {"start", "start", Editor::Time, "QTimeEdit", "3723", true},
      {"midnight", "midnight", Editor::Time, "QTimeEdit", "0", true},
      {"when", "when", Editor::DateTime, "QDateTimeEdit", std::to_string(when), true},
      {"off", "off", Editor::SpinBox, "QSpinBox", "4", false},
      {"on", "on", Editor::Text, "QLineEdit", "x", true},
      {"weird", "weird", Editor::Text, "QLineEdit", "kept", true},
      {"exposure", "Shutter speed", Editor::Text, "QLineEdit", "1/125", true},
      {"iso", "ISO value", Editor::Text, "QLineEdit", "100", true},
  };
  // Absent from the list are entries with an empty or missing name, the entry that is no object,
  // both later declarations of "count", and lines with other text before the '#'.
  std::vector<std::string> expected;
  for (const Case& c : cases) expected.push_back(c.name);
  EXPECT_EQ(names(), expected) << "JSON parameters first, then the parameter lines; duplicates dropped";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tethra::ScriptParameterWidget* p = parameter(c.name);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->title().toStdString(), c.title);
    EXPECT_EQ(p->editor(), c.editor);
    ASSERT_NE(p->editorWidget(), nullptr);
    // The exact class name is compared, since qobject_cast would also accept a QTimeEdit as a
    // QDateTimeEdit.
    EXPECT_STREQ(p->editorWidget()->metaObject()->className(), c.widgetClass);
    EXPECT_EQ(p->valueText().toStdString(), c.text);
    EXPECT_EQ(p->isActive(), c.active);
    // Having the "enable" key makes a parameter checkable, whatever its value: "off" has false and
    // "on" has true. Parameters without the key cannot be switched off and are active.
    EXPECT_EQ(p->isCheckable(), std::string(c.name) == "off" || std::string(c.name) == "on");
  }
  EXPECT_TRUE(parameter("when")->valueText().startsWith('-')) << "a date before 1970 counts back from it";

  auto* count = qobject_cast<QSpinBox*>(parameter("count")->editorWidget());
  EXPECT_EQ(count->minimum(), 1);
  EXPECT_EQ(count->maximum(), 10);
  auto* mode = qobject_cast<QComboBox*>(parameter("mode")->editorWidget());
  ASSERT_EQ(mode->count(), 2) << "only string items";
  EXPECT_EQ(mode->itemText(0).toStdString(), "fast");
  // The declared value "c" is not among the items, so nothing is selected and the value text above
  // is empty. The first item must not be taken in its place.
  EXPECT_EQ(qobject_cast<QComboBox*>(parameter("missing")->editorWidget())->currentIndex(), -1);
  auto* start = qobject_cast<QTimeEdit*>(parameter("start")->editorWidget());
  EXPECT_EQ(start->displayFormat().toStdString(), "hh:mm:ss");
  EXPECT_EQ(start->currentSection(), QDateTimeEdit::SecondSection);
  // The last second of the day: 23 * 3600 + 59 * 60 + 59 = 86399.
  start->setTime(QTime(23, 59, 59));
  EXPECT_EQ(parameter("start")->valueText().toStdString(), "86399");

  // The slider's label follows it.
  auto* level = qobject_cast<QSlider*>(parameter("level")->editorWidget());
  // The editor widget is the slider itself, so the label showing its value is looked up through
  // their common parent.
  auto* shown = level->parentWidget()->findChild<QLabel*>();
  ASSERT_NE(shown, nullptr);
  EXPECT_EQ(shown->text().toStdString(), "-2");
  level->setValue(4);
  EXPECT_EQ(shown->text().toStdString(), "4");
  EXPECT_EQ(parameter("level")->valueText().toStdString(), "4");

  // The description sits under the editor, in italics.
  auto* help = parameter("title")->findChild<QLabel*>();
  ASSERT_NE(help, nullptr);
  EXPECT_EQ(help->text().toStdString(), "<i>Shown <b>as is</b></i>");
  EXPECT_TRUE(help->wordWrap());

  // Switching a parameter on and off is what a run reads.
  parameter("off")->setChecked(true);
  EXPECT_TRUE(parameter("off")->isActive());
  parameter("on")->setChecked(false);
  EXPECT_FALSE(parameter("on")->isActive());

  std::string log = logText();
  // Refused twice, once as the last JSON entry and once as a "TclParameter" line: the two forms
  // share one set of names.
  EXPECT_EQ(app_test::count_of(log, "Script parameter already defined: count"), 2u);
  EXPECT_EQ(app_test::count_of(log, "Added UI for parameter: count"), 1u);
  EXPECT_NE(log.find("Parsing script: " + std::string(file.full.text)), std::string::npos);

  // The zone belongs to the whole process, so later tests would inherit it. A variable that was
  // not set is removed, because an empty TZ is not the same as none.
  if (tz)
    ::setenv("TZ", savedTz.c_str(), 1);
  else
    ::unsetenv("TZ");
  ::tzset();
}

// The full demo script comes first so that there is a name, a description, auto-run and many
// editors for the next parse to clear.
TEST_F(ScriptPanel, TheRootMayBeAnArrayAndEveryParseStartsAfresh) {
  parse(kDeclarations);
  // A QPointer becomes null when its object is destroyed. It is checked straight after the next
  // parse, so the old widgets must be deleted at once and not left to the event loop.
  QPointer<tethra::ScriptParameterWidget> old = parameter("count");
  ASSERT_FALSE(old.isNull());

  // An array as the root holds the parameters directly and has no place for a name, description or
  // autorun, so these fall back to empty and false. The 5 is skipped without ending the list.
  parse("#: [{\"name\": \"a\"}, 5, {\"name\": \"b\", \"type\": \"boolean\"}]\n", "array.tcl");
  EXPECT_TRUE(old.isNull()) << "the earlier parameters are deleted";
  EXPECT_EQ(names(), (std::vector<std::string>{"a", "b"}));
  // Counts the widgets really inside the panel; parameters() alone would not show an old one left
  // behind in the layout.
  EXPECT_EQ(panel->findChildren<tethra::ScriptParameterWidget*>().size(), 2);
  EXPECT_TRUE(panel->displayName().isEmpty());
  EXPECT_TRUE(panel->description().isEmpty());
  EXPECT_FALSE(panel->autorun());
  EXPECT_EQ(parameter("b")->valueText().toStdString(), "0");

  // The same script again shows the same panel, not two of it.
  parse("#: [{\"name\": \"a\"}, 5, {\"name\": \"b\", \"type\": \"boolean\"}]\n", "array.tcl");
  EXPECT_EQ(panel->findChildren<tethra::ScriptParameterWidget*>().size(), 2);
}

TEST_F(ScriptPanel, BrokenJsonStillReadsTheParameterLinesAndAMissingFileGivesNothing) {
  // The JSON ends inside its "ui" array. It fails as a whole, so even the name, which was
  // complete, is not shown; the parameter line below is read separately and still counts.
  parse("#: {\"name\": \"Broken\", \"ui\": [\n# TclParameter speed 1/60 Shutter\n");
  EXPECT_NE(logText().find("Failed to load script UI"), std::string::npos);
  EXPECT_TRUE(panel->displayName().isEmpty());
  EXPECT_EQ(names(), (std::vector<std::string>{"speed"}));
  EXPECT_EQ(parameter("speed")->valueText().toStdString(), "1/60");

  // The panel still shows "speed" at this point, so a file that cannot be read must clear it and
  // not merely be ignored.
  filename_set(&file, strview_make((home.path() + "/scripts/none.tcl").c_str()));
  panel->parseScript(file);
  EXPECT_TRUE(names().empty());
  EXPECT_FALSE(panel->autorun());
}

TEST_F(ScriptPanel, ScriptsAreReadAsUtf8WhateverTheLocale) {
  // Has non-ASCII text in a JSON name and value and in a parameter line's value and label, so both
  // ways of declaring are covered. The half sign, for example, is two bytes in UTF-8 and would
  // turn into two characters if read as Latin-1.
  parse("#: {\"name\": \"Belichtung \u00bd\", \"ui\": [{\"name\": \"note\", \"value\": \"caf\u00e9 \u2713\"}]}\n"
        "# TclParameter unit \u00b5s Zeit in \u00b5s\n");
  EXPECT_EQ(panel->displayName(), QString::fromUtf8("Belichtung \u00bd"));
  EXPECT_EQ(parameter("note")->valueText(), QString::fromUtf8("caf\u00e9 \u2713"));
  EXPECT_EQ(parameter("unit")->valueText(), QString::fromUtf8("\u00b5s"));
  EXPECT_EQ(parameter("unit")->title(), QString::fromUtf8("Zeit in \u00b5s"));
}

}  // namespace
