/*
 * Runs the update-check dialog against an HTTP server on the loopback address, and tests the
 * version parser by itself. A test sets the version-file address and the server's answer, starts a
 * check, lets events run until isChecking() turns false, and then reads labels, icon, log and
 * recorded requests. The answer goes in before the check starts, because the server looks at it
 * when the request arrives. The held tests set stall instead, so that time-out, cancel and close
 * can be tried while a request is still open.
 */
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>

#include <string>

#include "tethra/logic/appoptions.h"
#include "tethra/ui/dialogs/checkupdatedialog.h"
#include "webdialog_fixture.h"

using namespace vekt;
using ui_test::WebDialogTest;

namespace {

// One server reply and what both kinds of check make of it. The icon doubles as the verdict:
// ICON_PRESENT stands for a newer version, and only for those rows does the automatic half expect
// to see the dialog.
struct VersionCase {
  const char* running;
  int status;
  QByteArray body;
  const char* statusText;  // what the dialog says after a manual check
  int icon;
  const char* logged;      // a line the check logs
};

// The body is cut to 40 bytes because the last rows carry thousands of them and more: the longest
// prints as v3.27 and 35 x's.
std::string describe(const VersionCase& c) {
  return std::string(c.running) + " receives " + std::to_string(c.status) + " \"" + c.body.left(40).toStdString() + "\"";
}

const char* const kNew = "A new version is available!";
const char* const kCurrent = "Tethra 3 is up to date";
const char* const kFailed = "Failed to check new version";

// Numbers compare from the left: v2.99 loses to v3.26 because 2 < 3, whatever the minor. A release
// ranks above its own betas, so v3.26 beats v3.26-beta-2, while v3.26-beta-9 is no news to v3.26.
// A number like 99999999999, too big for 32 bits, counts as no version at all. The row padded with
// spaces is BODY_CAP plus 5 bytes long and is refused for its length, although the version stands
// at its start.
const VersionCase kVersionCases[] = {
    {"v3.26", 200, "v3.27", kNew, ICON_PRESENT, "New version of Tethra 3: v3.27"},
    {"v3.26", 200, "v3.26", kCurrent, ICON_TICK, "Tethra 3 is up to date"},
    {"v3.26", 200, "v3.25", kCurrent, ICON_TICK, "Tethra 3 is up to date"},
    {"v3.26", 200, "v4.0", kNew, ICON_PRESENT, "New version of Tethra 3: v4.0"},
    {"v3.26", 200, "v2.99", kCurrent, ICON_TICK, "Tethra 3 is up to date"},
    {"v3.26", 200, "latest: v3.27\r\n", kNew, ICON_PRESENT, "New version of Tethra 3: latest: v3.27\n"},
    {"v3.26", 200, "v3.27-beta-1", kNew, ICON_PRESENT, "New version of Tethra 3: v3.27-beta-1"},
    {"v3.26", 200, "v3.26-beta-9", kCurrent, ICON_TICK, "Tethra 3 is up to date"},
    {"v3.26-beta-2", 200, "v3.26", kNew, ICON_PRESENT, "New version of Tethra 3: v3.26"},
    {"v3.26-beta-2", 200, "v3.26-beta-3", kNew, ICON_PRESENT, "New version of Tethra 3: v3.26-beta-3"},
    {"v3.26-beta-2", 200, "v3.26-beta-1", kCurrent, ICON_TICK, "Tethra 3 is up to date"},
    {"v3.26-beta-2", 200, "v3.26-beta-2", kCurrent, ICON_TICK, "Tethra 3 is up to date"},
    {"v3.26", 200, "<html>v3.27</html>", kNew, ICON_PRESENT, "New version of Tethra 3: <html>v3.27</html>"},
    {"v3.26", 200, "garbage", kFailed, ICON_EXCLAMATION, "The reply holds no version text."},
    {"v3.26", 200, "", kFailed, ICON_EXCLAMATION, "The reply holds no version text."},
    {"v3.26", 200, "v99999999999.1", kFailed, ICON_EXCLAMATION, "The reply holds no version text."},
    {"v3.26", 404, "v3.27", kFailed, ICON_EXCLAMATION, "Failed to check new version"},
    {"v3.26", 200, "v3.27" + QByteArray(CheckUpdateDialog::BODY_CAP, ' '), kFailed, ICON_EXCLAMATION,
     "The reply is longer than 4096 bytes"},
    {"v3.26", 200, "v3.27" + QByteArray(1 << 20, 'x'), kFailed, ICON_EXCLAMATION, "The reply is longer than 4096 bytes"},
};

// A manual check that the server holds without an answer.
class HeldCheckTest : public WebDialogTest {
 protected:
  // True once the request has reached the server, so the caller acts on a check that is really
  // waiting. It counts to exactly 1 and so suits only the first request of a test. The stall stays
  // set until the test replaces the answer.
  bool startHeldCheck(CheckUpdateDialog* dialog) {
    setOption(&tethra::options_t::versionFileUrl, server().url("/version.txt"));
    server().answer.stall = true;
    dialog->startManualCheck();
    return waitFor([&] { return server().requests.size() == 1; });
  }
};

}  // namespace

TEST(VersionText, ParsesAnywhereAndComparesAsATuple) {
  version_info_t v;
  ASSERT_TRUE(version_parse(QStringLiteral("Latest is v3.27-beta-4 now"), &v));
  EXPECT_EQ(v.major, 3);
  EXPECT_EQ(v.minor, 27);
  EXPECT_EQ(v.beta, 4);
  EXPECT_TRUE(v.isBeta);
  ASSERT_TRUE(version_parse(QStringLiteral("v3.27-beta-"), &v));  // not a beta: the plain form matches
  // v still holds isBeta = true from the first parse, so this also shows that a plain match resets
  // it.
  EXPECT_FALSE(v.isBeta);
  EXPECT_FALSE(version_parse(QStringLiteral("3.27"), &v));
  EXPECT_FALSE(version_parse(QStringLiteral("v3.x"), &v));
}

TEST_F(WebDialogTest, VersionFilesManualAndAutomatic) {
  setOption(&tethra::options_t::versionFileUrl, server().url("/version.txt"));
  for (const VersionCase& c : kVersionCases) {
    SCOPED_TRACE(describe(c));
    server().answer = {c.status, c.body, false};
    int before = server().requests.size();
    // Server and log last for the whole table, so each row counts from here. Otherwise an earlier
    // row's "Tethra 3 is up to date" would satisfy a later one.
    size_t logged = logText().size();
    {
      CheckUpdateDialog dialog(nullptr, c.running);
      dialog.startManualCheck();
      EXPECT_TRUE(dialog.isVisible());
      EXPECT_EQ(text(&dialog, "labelStatusText"), QStringLiteral("Checking for new version ..."));
      ASSERT_TRUE(waitFor([&] { return !dialog.isChecking(); }));
      EXPECT_EQ(text(&dialog, "labelStatusText"), QString::fromUtf8(c.statusText));
      EXPECT_TRUE(showsIcon(&dialog, c.icon));
      std::string log = logText().substr(logged);
      EXPECT_NE(log.find(c.logged), std::string::npos) << log;
      if (c.icon == ICON_PRESENT) {
        // The label is to hold the body unchanged: the row ending in \r\n keeps both characters
        // here, while its log line is expected with \n alone.
        EXPECT_EQ(text(&dialog, "labelInstructions"), QStringLiteral("The latest version of Tethra 3: ") +
                                                          QString::fromUtf8(c.body) +
                                                          QStringLiteral("\nYou can download this from the website below."));
      }
      QLabel* instructions = dialog.findChild<QLabel*>(QStringLiteral("labelInstructions"));
      // QLabel guesses the format by default and could render the html row as markup instead of
      // showing the text received.
      EXPECT_EQ(instructions->textFormat(), Qt::PlainText);
    }
    {
      // The automatic check shows the dialog only for a newer version.
      CheckUpdateDialog dialog(nullptr, c.running);
      dialog.startAutoCheck();
      EXPECT_FALSE(dialog.isVisible());
      ASSERT_TRUE(waitFor([&] { return !dialog.isChecking(); }));
      EXPECT_EQ(dialog.isVisible(), c.icon == ICON_PRESENT);
    }
    ASSERT_EQ(server().requests.size(), before + 2);
    EXPECT_TRUE(server().requests.last().startsWith("GET /version.txt HTTP/1.1\r\n"));
  }
}

// A stalled server: the check gives up after the transfer time-out on the
// program's clock, drops the connection, and the next check goes out.
TEST_F(HeldCheckTest, StalledReplyTimesOutAndTheNextCheckRuns) {
  clock_drive_start(time_counter(), time_wall_us());
  CheckUpdateDialog dialog(nullptr);
  ASSERT_TRUE(startHeldCheck(&dialog));

  // With the 30 seconds named in the message below, this stands at 29 and the check must live on;
  // the 2 added later make 31 and end it.
  clock_drive(ReplyWatch::TRANSFER_TIMEOUT_S - 1, TIMEUNIT_SECONDS);
  app->handleUpdate();
  QTest::qWait(50);
  EXPECT_TRUE(dialog.isChecking());
  dialog.startManualCheck();  // ignored while one is under way
  QTest::qWait(50);
  EXPECT_EQ(server().requests.size(), 1);

  clock_drive(2, TIMEUNIT_SECONDS);
  app->handleUpdate();
  ASSERT_TRUE(waitFor([&] { return !dialog.isChecking(); }));
  EXPECT_EQ(text(&dialog, "labelStatusText"), QStringLiteral("Failed to check new version"));
  EXPECT_TRUE(text(&dialog, "labelInstructions").startsWith(QStringLiteral("No reply from the server within 30 seconds.")));
  EXPECT_NE(logText().find("Failed to check new version"), std::string::npos);
  // The server closes a connection only after answering, and this request got no answer, so the
  // one disconnection comes from the dialog's side.
  EXPECT_TRUE(waitFor([&] { return server().disconnections == 1; }));

  // Replacing the whole answer also clears stall. The dialog was made without a version argument,
  // and v3.26 must not be newer than its default.
  server().answer = {200, "v3.26", false};
  dialog.startManualCheck();
  ASSERT_TRUE(waitFor([&] { return !dialog.isChecking(); }));
  EXPECT_EQ(server().requests.size(), 2);
  EXPECT_EQ(text(&dialog, "labelStatusText"), QStringLiteral("Tethra 3 is up to date"));
}

TEST_F(HeldCheckTest, UserCancelsACheck) {
  CheckUpdateDialog dialog(nullptr);
  ASSERT_TRUE(startHeldCheck(&dialog));
  QPushButton* cancel = button(&dialog, "buttonCancel");
  ASSERT_TRUE(cancel && cancel->isVisible());
  cancel->click();
  ASSERT_TRUE(waitFor([&] { return !dialog.isChecking(); }));
  EXPECT_EQ(text(&dialog, "labelStatusText"), QStringLiteral("Update check cancelled"));
  EXPECT_FALSE(cancel->isVisible());
  EXPECT_EQ(logText().find("Failed to check new version"), std::string::npos);
}

// OK during a check only closes: the result still reaches the hidden
// dialog, which does not come back.
TEST_F(HeldCheckTest, ClosingDuringACheckStillHandlesItsReply) {
  CheckUpdateDialog dialog(nullptr);
  ASSERT_TRUE(startHeldCheck(&dialog));
  button(&dialog, "buttonOK")->click();
  EXPECT_FALSE(dialog.isVisible());
  EXPECT_TRUE(dialog.isChecking());
  server().answerHeld(200, "v3.27");
  ASSERT_TRUE(waitFor([&] { return !dialog.isChecking(); }));
  EXPECT_EQ(text(&dialog, "labelStatusText"), QStringLiteral("A new version is available!"));
  // An automatic check would show the dialog for v3.27; a manual check the user has closed must
  // not.
  EXPECT_FALSE(dialog.isVisible());
}

TEST_F(WebDialogTest, WithoutAnAddressNothingIsSent) {
  CheckUpdateDialog automatic(nullptr);
  automatic.handleStart();  // checkForUpdates is on by default
  EXPECT_FALSE(automatic.isVisible());
  EXPECT_FALSE(automatic.isChecking());
  EXPECT_EQ(app_test::count_of(logText(), "Update check not made: No version-file address is set."), 1u);

  CheckUpdateDialog manual(nullptr);
  manual.startManualCheck();
  EXPECT_TRUE(manual.isVisible());
  EXPECT_EQ(text(&manual, "labelStatusText"), QStringLiteral("No update address is set"));

  // Qt's network manager can open file addresses too, so the scheme has to be checked before a
  // request is made.
  setOption(&tethra::options_t::versionFileUrl, QStringLiteral("file:///etc/passwd"));
  manual.startManualCheck();
  EXPECT_EQ(text(&manual, "labelStatusText"), QStringLiteral("The update address is not valid"));
  EXPECT_EQ(server().connections, 0);
}

TEST_F(WebDialogTest, AutomaticCheckFollowsTheOption) {
  setOption(&tethra::options_t::versionFileUrl, server().url("/version.txt"));
  server().answer = {200, "v3.26", false};
  tethra::app_options()->checkForUpdates = false;
  CheckUpdateDialog dialog(nullptr);
  // The signal reaches the dialog only because it already exists, and the option is read at this
  // moment, not when the dialog is made.
  emit app->appStart();
  EXPECT_FALSE(dialog.isChecking());
  QCheckBox* box = dialog.findChild<QCheckBox*>(QStringLiteral("checkboxAutoCheck"));
  box->setChecked(true);
  EXPECT_TRUE(tethra::app_options()->checkForUpdates);
  emit app->appStart();
  EXPECT_TRUE(dialog.isChecking());
  ASSERT_TRUE(waitFor([&] { return !dialog.isChecking(); }));
  EXPECT_EQ(server().requests.size(), 1);
}

// The network manager is shared: a reply of someone else finishing during
// a check is neither deleted nor taken for the check's.
TEST_F(WebDialogTest, OtherRepliesOfTheSharedManagerAreLeftAlone) {
  setOption(&tethra::options_t::versionFileUrl, server().url("/version.txt"));
  server().answer = {200, "v3.27", false};
  // Sent first, through the same manager as the check. QPointer turns null if anyone deletes the
  // reply, which is how the test notices.
  QPointer<QNetworkReply> other = app->networkManager()->get(QNetworkRequest(QUrl(server().url("/other"))));
  CheckUpdateDialog dialog(nullptr);
  dialog.startManualCheck();
  ASSERT_TRUE(waitFor([&] { return other->isFinished() && !dialog.isChecking(); }));
  QTest::qWait(20);  // deferred deletions run
  ASSERT_FALSE(other.isNull());
  // The body is still unread, so the check did not consume it either.
  EXPECT_EQ(other->readAll(), QByteArray("v3.27"));
  EXPECT_EQ(text(&dialog, "labelStatusText"), QStringLiteral("A new version is available!"));
  delete other.data();
}

// The busy timer turns the icon every 300 ms of real time, so while the
// test waits for the server on a busy machine it may turn any number of
// times: the icon is read at the start, before the event loop runs, and
// then each turn from the one shown.
TEST_F(HeldCheckTest, BusyIconAlternates) {
  CheckUpdateDialog dialog(nullptr);
  setOption(&tethra::options_t::versionFileUrl, server().url("/version.txt"));
  // Set by hand, as startHeldCheck() would run events before returning and the timer might turn
  // the icon before its first reading.
  server().answer.stall = true;
  dialog.startManualCheck();
  EXPECT_TRUE(showsIcon(&dialog, ICON_DRIVE_DOWNLOAD));
  ASSERT_TRUE(waitFor([&] { return server().requests.size() == 1; }));
  const bool down = showsIcon(&dialog, ICON_DRIVE_DOWNLOAD);
  ASSERT_TRUE(down || showsIcon(&dialog, ICON_DRIVE_UPLOAD));
  // Turns the icon directly. No events run between these calls, so the timer cannot add a turn,
  // and two turns lead back to the first icon.
  dialog.handleUpdate();
  EXPECT_TRUE(showsIcon(&dialog, down ? ICON_DRIVE_UPLOAD : ICON_DRIVE_DOWNLOAD));
  dialog.handleUpdate();
  EXPECT_TRUE(showsIcon(&dialog, down ? ICON_DRIVE_DOWNLOAD : ICON_DRIVE_UPLOAD));
}
