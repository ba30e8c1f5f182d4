// The log viewer: bursts of pieces as the log hands them over, the line
// history, the cursor that follows only from the end, Clear, and the level
// menu that switches the log's own masks.

#include <QCheckBox>
#include <QCoreApplication>
#include <QGroupBox>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTextBlock>
#include <QTextDocument>

#include <string>
#include <vector>

#include "app/app_fixture.h"
#include "common/src/applog.h"
#include "tethra/logic/appoptions.h"
#include "tethra/ui/panels/logwidget.h"
#include "ui_logwidget.h"
#include "vekt/core/log.h"

namespace {

using namespace vekt;

// Emits the log's own signal by hand and turns the event loop by hand, so the view can be looked
// at both before and after the widget's deferred append. A test usually builds the widget, lets it
// settle() and clears what the log had already written, then sends pieces with burst(), settles
// again and reads the view. The level masks belong to the log, not to the widget, and the tests
// switch them, so they are saved before each test and put back after it.
class LogWidgetTest : public app_test::AppFixture {
 protected:
  void SetUp() override {
    AppFixture::SetUp();
    // The masks are stored flat, category outside and the three levels inside, so those of
    // category c start at 3 * c. TearDown() walks the same two loops with one running index: a
    // change to the order or the levels in one place only would give masks back to the wrong
    // pairs.
    for (int c = 0; c < LOG_CAT_MAX; ++c)
      for (int level : {LOG_LEVEL_INFO, LOG_LEVEL_VERBOSE, LOG_LEVEL_TRACE}) saved.push_back(log_enabled(level, c));
  }
  void TearDown() override {
    size_t at = 0;
    for (int c = 0; c < LOG_CAT_MAX; ++c)
      for (int level : {LOG_LEVEL_INFO, LOG_LEVEL_VERBOSE, LOG_LEVEL_TRACE}) log_enable(level, c, saved[at++]);
    AppFixture::TearDown();
  }
  // Pieces as the log's drain hands them over within one tick.
  void burst(const std::vector<std::string>& pieces) {
    for (const std::string& p : pieces) emit app->log()->logMessage(p.c_str());
  }
  // The event loop after the tick: the widget's append runs.
  // (the log's own drain first, when one is on its way).
  void settle() {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::sendPostedEvents();
  }
  // One entry per text block. The text after the last break is a block too, though an empty one,
  // so a view that holds "ab" and a break gives two entries, and the last full line is found at
  // size() - 2.
  static std::vector<std::string> lines(LogWidget& w) {
    std::vector<std::string> out;
    for (QTextBlock b = w.form()->textLog->document()->begin(); b.isValid(); b = b.next())
      out.push_back(b.text().toStdString());
    return out;
  }

  std::vector<bool> saved;
};

TEST_F(LogWidgetTest, AHundredThousandPiecesGoInAsOneEditAndKeepTheLastLines) {
  tethra::app_options()->lineHistory = 4000;
  LogWidget w(nullptr);
  settle();
  w.form()->textLog->clear();
  QTextDocument* doc = w.form()->textLog->document();
  EXPECT_EQ(doc->maximumBlockCount(), 4000);
  EXPECT_EQ(w.form()->spinLineHistory->value(), 4000);

  // Each line in two pieces, the prefix and the text with its own break.
  std::vector<std::string> pieces;
  for (int i = 0; i < 100000; ++i) {
    pieces.push_back("[00:00:00.000 App         Info] ");
    pieces.push_back("line " + std::to_string(i) + "\n");
  }
  // The document reports a finished edit block as a whole, so this count tells one joined insert
  // from 200,000 single ones. The limit of two leaves room for a further edit that trims the old
  // lines.
  QSignalSpy edits(doc, &QTextDocument::contentsChange);
  burst(pieces);
  // An empty document still counts its closing paragraph separator, so 1 means no text.
  EXPECT_EQ(doc->characterCount(), 1) << "nothing shows before the burst is over";
  settle();
  EXPECT_LE(edits.count(), 2) << "one edit block for the burst, not one per piece";

  const std::vector<std::string> shown = lines(w);
  ASSERT_LE(shown.size(), 4000u);
  ASSERT_GE(shown.size(), 3999u);
  EXPECT_EQ(shown[shown.size() - 2], "[00:00:00.000 App         Info] line 99999");
  EXPECT_EQ(shown.back(), "");  // after the last break
  EXPECT_EQ(shown[0].substr(shown[0].rfind(' ') + 1), std::to_string(100000 - (int)shown.size() + 1));

  // The next tick's pieces follow on.
  edits.clear();
  burst({"[00:00:01.000 App         Info] ", "after\n"});
  settle();
  EXPECT_LE(edits.count(), 2);
  EXPECT_EQ(lines(w)[lines(w).size() - 2], "[00:00:01.000 App         Info] after");
  EXPECT_LE(lines(w).size(), 4000u);
}

TEST_F(LogWidgetTest, PiecesAreShownExactlyAsReceived) {
  LogWidget w(nullptr);
  settle();
  w.form()->textLog->clear();
  // Lines end only where a piece carries a break: "a" and the piece after it join into one line,
  // and the empty piece adds neither text nor a break.
  burst({"a", "b\n", "", "c\xc3\xa9", "\n"});  // UTF-8 may not end where a piece does
  settle();
  EXPECT_EQ(w.form()->textLog->toPlainText().toStdString(), "ab\nc\xc3\xa9\n");
}

TEST_F(LogWidgetTest, TheViewFollowsNewLinesOnlyWhileItsCursorIsAtTheEnd) {
  LogWidget w(nullptr);
  QPlainTextEdit* view = w.form()->textLog;
  settle();
  view->clear();
  for (int i = 0; i < 5; ++i) burst({"line " + std::to_string(i) + "\n"});
  settle();
  EXPECT_TRUE(view->textCursor().atEnd());

  QTextCursor above(view->document());
  above.setPosition(2);
  view->setTextCursor(above);  // the user clicked into the first line
  burst({"more\n"});
  settle();
  EXPECT_EQ(view->textCursor().position(), 2);
  EXPECT_TRUE(view->toPlainText().endsWith("more\n"));

  // textCursor() returns a copy, so moving it does nothing to the view until it is set back.
  QTextCursor end = view->textCursor();
  end.movePosition(QTextCursor::End);
  view->setTextCursor(end);
  burst({"last\n"});
  settle();
  EXPECT_TRUE(view->textCursor().atEnd());
}

TEST_F(LogWidgetTest, LineHistoryKeepsTheLastLinesAndIsStoredWhenChanged) {
  // To a Qt document a limit of 0 means no limit at all, so an option of 0 has to come up as 1 in
  // both places, while the option itself keeps its 0 until the user changes it.
  struct Case {
    int option;
    int shown;  // spin box and document limit
  } cases[] = {{4000, 4000}, {0, 1}, {25, 25}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.option);
    tethra::app_options()->lineHistory = c.option;
    LogWidget w(nullptr);
    EXPECT_EQ(w.form()->spinLineHistory->value(), c.shown);
    EXPECT_EQ(w.form()->textLog->maximumBlockCount(), c.shown);
    EXPECT_EQ(tethra::app_options()->lineHistory, c.option) << "building the widget writes nothing";
  }
  LogWidget w(nullptr);
  // With tracking on, typing 25 would first report 2, and the view would be cut to two lines that
  // the final 25 cannot bring back.
  EXPECT_FALSE(w.form()->spinLineHistory->keyboardTracking());
  settle();
  w.form()->textLog->clear();
  for (int i = 0; i < 50; ++i) burst({"line " + std::to_string(i) + "\n"});
  settle();
  // The cut and the stored option are checked without another settle(): both must follow the spin
  // box at once.
  w.form()->spinLineHistory->setValue(10);
  EXPECT_EQ(tethra::app_options()->lineHistory, 10);
  const std::vector<std::string> shown = lines(w);
  ASSERT_LE(shown.size(), 10u);
  EXPECT_EQ(shown[shown.size() - 2], "line 49");
}

TEST_F(LogWidgetTest, ClearEmptiesTheViewOnlyAndDropsWhatWasWaiting) {
  LogWidget w(nullptr);
  log_print(LOG_LEVEL_INFO, LOG_CAT_APP, "written before the clear");
  settle();
  EXPECT_TRUE(w.form()->textLog->toPlainText().contains("written before the clear"));
  // Still waiting for its append when Clear is clicked. If only the visible text were emptied, the
  // settle() below would bring this line in afterwards.
  burst({"waiting\n"});
  w.form()->buttonClear->click();
  settle();
  EXPECT_TRUE(w.form()->textLog->toPlainText().isEmpty());
  // The log keeps its own text: clearing the view takes nothing from it.
  EXPECT_NE(logText().find("written before the clear"), std::string::npos);
}

TEST_F(LogWidgetTest, LevelMenuHasThreeGroupsOfNineCategories) {
  // Set before the widget is built, one on and one off, so the boxes must take their state from
  // the masks and not from a fixed default.
  log_enable(LOG_LEVEL_TRACE, LOG_CAT_NETWORK, true);
  log_enable(LOG_LEVEL_INFO, LOG_CAT_FONT, false);
  LogWidget w(nullptr);
  EXPECT_EQ(w.form()->buttonLogLevels->menu(), w.levelMenu());
  // Children are listed in the order they were added, so comparing by index below also pins the
  // order of the groups and of the boxes in them.
  const QList<QGroupBox*> groups = w.levelMenu()->findChildren<QGroupBox*>();
  ASSERT_EQ(groups.size(), 3);
  const char* titles[] = {"Info", "Verbose", "Trace"};
  const int levels[] = {LOG_LEVEL_INFO, LOG_LEVEL_VERBOSE, LOG_LEVEL_TRACE};
  const char* texts[] = {"App", "Camera", "Font", "General", "Graphics", "Image", "Message", "Network", "Script"};
  // The numbers skip 3, so a box's place in its group does not give its category: each box carries
  // its own pair of level and category as a property.
  const int categories[] = {1, 2, 4, 5, 6, 7, 8, 9, 10};
  for (int g = 0; g < 3; ++g) {
    SCOPED_TRACE(titles[g]);
    EXPECT_EQ(groups[g]->title().toStdString(), titles[g]);
    const QList<QCheckBox*> checks = groups[g]->findChildren<QCheckBox*>();
    ASSERT_EQ(checks.size(), 9);
    for (int i = 0; i < 9; ++i) {
      EXPECT_EQ(checks[i]->text().toStdString(), texts[i]);
      const logwidget_data_t data = checks[i]->property("loglevel").value<logwidget_data_t>();
      EXPECT_EQ(data.level, levels[g]);
      EXPECT_EQ(data.category, categories[i]);
      EXPECT_EQ(checks[i]->isChecked(), log_enabled(levels[g], categories[i])) << texts[i];
    }
  }
  EXPECT_TRUE(w.levelCheck(LOG_LEVEL_TRACE, LOG_CAT_NETWORK)->isChecked());
  EXPECT_FALSE(w.levelCheck(LOG_LEVEL_INFO, LOG_CAT_FONT)->isChecked());
  // A level or a category that the menu has no box for gives null, so callers have to check before
  // using the result.
  EXPECT_EQ(w.levelCheck(LOG_LEVEL_ERROR, LOG_CAT_APP), nullptr);
  EXPECT_EQ(w.levelCheck(LOG_LEVEL_INFO, LOG_CAT_TEST), nullptr);
}

TEST_F(LogWidgetTest, UntickingALevelStopsItsLinesEverywhere) {
  LogWidget w(nullptr);
  QCheckBox* infoCamera = w.levelCheck(LOG_LEVEL_INFO, LOG_CAT_CAMERA);
  QCheckBox* traceScript = w.levelCheck(LOG_LEVEL_TRACE, LOG_CAT_SCRIPT);
  ASSERT_TRUE(infoCamera && traceScript);
  // Both boxes are first put into the opposite state: a check box signals only a real change, so
  // without this the two calls that follow might switch nothing.
  infoCamera->setChecked(true);
  traceScript->setChecked(false);

  infoCamera->setChecked(false);
  traceScript->setChecked(true);
  EXPECT_FALSE(log_enabled(LOG_LEVEL_INFO, LOG_CAT_CAMERA));
  EXPECT_TRUE(log_enabled(LOG_LEVEL_INFO, LOG_CAT_APP)) << "the other categories keep their level";
  EXPECT_TRUE(log_enabled(LOG_LEVEL_TRACE, LOG_CAT_SCRIPT));
  EXPECT_TRUE(log_enabled(LOG_LEVEL_ERROR, LOG_CAT_CAMERA)) << "only the one level's bit";

  log_print(LOG_LEVEL_INFO, LOG_CAT_CAMERA, "camera info that is off");
  log_print(LOG_LEVEL_TRACE, LOG_CAT_SCRIPT, "script trace that is on");
  app->log()->handleUpdate();
  settle();
  // The file is checked as well as the view: a level that is off has to keep the line out of the
  // log itself, not merely hide it in this widget.
  const std::string file = logText();
  EXPECT_EQ(file.find("camera info that is off"), std::string::npos);
  EXPECT_NE(file.find("script trace that is on"), std::string::npos);
  EXPECT_FALSE(w.form()->textLog->toPlainText().contains("camera info that is off"));
  EXPECT_TRUE(w.form()->textLog->toPlainText().contains("script trace that is on"));

  // A toggle from anything but a level box changes nothing.
  w.enableLog(false);
  // Called directly, the slot has no sending box to name a level, so the bit ticked earlier must
  // survive.
  EXPECT_TRUE(log_enabled(LOG_LEVEL_TRACE, LOG_CAT_SCRIPT));
}

}  // namespace
