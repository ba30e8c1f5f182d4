/*
 * Tests the log upload: the choice of form boundary and the reading of replies as plain functions,
 * then the dialog against the loopback server. startUpload() first asks through the prompter,
 * which replies with an answer queued beforehand or else with Cancel; once confirmed, the dialog
 * posts the previous and current logs in one form, and isUploading() holds until the reply is
 * handled. The log that is sent is also the one the program goes on writing, so the tests compare
 * contents with that growth in mind.
 */
#include <gtest/gtest.h>

#include <QDateTime>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>

#include "common/src/prompter_fake.h"
#include "tethra/ui/dialogs/sendlogdialog.h"
#include "webdialog_fixture.h"

using namespace vekt;
using app_test::count_of;
using app_test::read_file;
using app_test::write_file;
using ui_test::TestHttpServer;
using ui_test::WebDialogTest;

namespace {

// Expected byte for byte in the requests, so it changes together with the dialog's own default.
const QByteArray kBoundary = "---------------------------723690991551375881941828858";

class SendLogTest : public WebDialogTest {
 protected:
  void SetUp() override {
    WebDialogTest::SetUp();
    setOption(&tethra::options_t::logUploadUrl, server().url("/upload_handler.php"));
  }
  std::string previousLog() const { return app->previousLogFile().full.text; }
  std::string currentLog() const { return app->logFile().full.text; }
  // Confirms and waits for the upload's end.
  void upload(SendLogDialog* dialog) {
    // The answer is queued before startUpload(), which asks at once. A failed ASSERT leaves only
    // this helper and not the calling test, so tests that index the requests check their number
    // themselves.
    prompter.answer(QMessageBox::Ok);
    dialog->startUpload();
    ASSERT_TRUE(dialog->isUploading());
    ASSERT_TRUE(waitFor([&] { return !dialog->isUploading(); }));
  }

  ScriptedPrompter prompter;
};

}  // namespace

// The default boundary stands unless the content holds it; then 1, 2 and so on is appended until
// the result is not found. The last case needs 2 although only one long string is there: the text
// ending in 12 contains both the bare boundary and the one ending in 1.
TEST(SendLogForm, BoundaryNeverOccursInTheContent) {
  struct Case {
    QByteArray content;
    QByteArray boundary;
  } cases[] = {
      {"", kBoundary},
      {"an ordinary log\n", kBoundary},
      {"--" + kBoundary + "--\r\n", kBoundary + "1"},
      {kBoundary + " and " + kBoundary + "1", kBoundary + "2"},
      {kBoundary + "12", kBoundary + "2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content.toStdString());
    EXPECT_EQ(sendlog_boundary(c.content), c.boundary);
  }
}

// The verdict rests on how the body begins, after leading blanks and without regard to case: "
// Failed to store" is a failure, while "stored without errors" is not, as the word comes later.
TEST(SendLogForm, ReplyBodiesThatSayFailure) {
  for (const char* body : {"error", "ERROR: quota exceeded", "  Failed to store", "failure\n"})
    EXPECT_TRUE(sendlog_reply_says_failure(body)) << body;
  for (const char* body : {"", "OK", "stored without errors", "<html>fail</html>"})
    EXPECT_FALSE(sendlog_reply_says_failure(body)) << body;
}

// The request byte for byte, with the clock set: the file name comes from
// the local time at the start, both logs go out under their headings.
TEST_F(SendLogTest, RequestBytesWithBothLogs) {
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  // A quarter second past 06:07:08, in microseconds. TZ is UTC by now, so local time gives 060708
  // in the file name and the fraction is dropped.
  int64_t wall_us = QDateTime(QDate(2024, 3, 5), QTime(6, 7, 8), Qt::UTC).toMSecsSinceEpoch() * 1000 + 250000;
  clock_drive_start(time_counter(), wall_us);
  // Ends without a newline: the one expected before the CURRENT heading is added by the upload.
  const std::string previous = "previous run\nits last line";
  write_file(previousLog(), previous);
  server().answer = {200, "OK", false};

  SendLogDialog dialog(nullptr);
  upload(&dialog);
  ASSERT_EQ(server().requests.size(), 1);
  const QByteArray request = server().requests[0];

  // What the user confirmed: both logs, their sizes, where they go, and
  // that plain HTTP is unencrypted.
  ASSERT_EQ((int)prompter.prompts.size(), 1);
  const promptmessage_t& asked = prompter.prompts[0].message;
  EXPECT_TRUE(asked.buttons & QMessageBox::Cancel);
  EXPECT_EQ(asked.defaultButton, QMessageBox::Cancel);
  EXPECT_EQ(asked.title, QStringLiteral("Send log file to support"));
  EXPECT_TRUE(asked.text.contains(QStringLiteral("Previous log: %1 (%2 bytes)")
                                      .arg(QString::fromStdString(previousLog()))
                                      .arg(previous.size())));
  // The size is left out of the match because the log keeps growing.
  EXPECT_TRUE(asked.text.contains(QStringLiteral("Current log: %1 (").arg(QString::fromStdString(currentLog()))));
  EXPECT_TRUE(asked.text.contains(server().url("/upload_handler.php")));
  EXPECT_TRUE(asked.text.contains(QStringLiteral("unencrypted")));

  EXPECT_TRUE(request.startsWith("POST /upload_handler.php HTTP/1.1\r\n"));
  const QByteArray body = TestHttpServer::bodyOf(request);
  EXPECT_EQ(TestHttpServer::headers(request, "Content-Type"),
            QList<QByteArray>{"multipart/form-data; boundary=" + kBoundary});
  EXPECT_EQ(TestHttpServer::headers(request, "Content-Length"), QList<QByteArray>{QByteArray::number(body.size())});
  EXPECT_EQ(TestHttpServer::headers(request, "Accept-Encoding").size(), 1);  // Qt's own

  // The action field is empty, so its blank line is followed directly by the line break that
  // belongs to the next boundary. Both logs share one file part, told apart by their headings.
  const QByteArray head = "--" + kBoundary + "\r\n" +
                          "Content-Disposition: form-data; name=\"action\"\r\n\r\n" + "\r\n" + "--" + kBoundary +
                          "\r\n" +
                          "Content-Disposition: form-data; name=\"tethra_log\"; "
                          "filename=\"tethra_log_20240305_060708.txt\"\r\n" +
                          "Content-Type: text/plain\r\n\r\n" + "==== PREVIOUS ====\n" +
                          QByteArray::fromStdString(previous) + "\n" + "==== CURRENT ====\n";
  const QByteArray tail = "\r\n--" + kBoundary + "--\r\n";
  ASSERT_TRUE(body.startsWith(head)) << body.left(head.size() + 40).toStdString();
  ASSERT_TRUE(body.endsWith(tail));
  // The current log as it was on disk when the upload started: the start
  // of the file now, byte-order mark included.
  const QByteArray sentCurrent = body.mid(head.size(), body.size() - head.size() - tail.size());
  // Read after the upload, which has logged more lines since the copy was taken. Hence the sent
  // log is a prefix of the file and need not equal it.
  const QByteArray currentNow = QByteArray::fromStdString(read_file(currentLog()));
  EXPECT_TRUE(sentCurrent.startsWith("\xEF\xBB\xBF"));
  EXPECT_TRUE(currentNow.startsWith(sentCurrent));
  EXPECT_FALSE(sentCurrent.contains("==== "));

  EXPECT_EQ(text(&dialog, "labelStatusText"), QStringLiteral("Log file uploaded"));
  EXPECT_EQ(text(&dialog, "labelName"), QStringLiteral("tethra_log_20240305_060708.txt"));
  EXPECT_TRUE(showsIcon(&dialog, ICON_TICK));
  EXPECT_TRUE(dialog.findChild<QLabel*>(QStringLiteral("labelSecurity"))->isVisible());
  std::string log = logText();
  EXPECT_NE(log.find("Uploading log to: tethra_log_20240305_060708.txt"), std::string::npos);
  EXPECT_NE(log.find("Log upload result: 0 - OK"), std::string::npos);
  EXPECT_NE(log.find("Log file upload completed"), std::string::npos);
  ::unsetenv("TZ");
  ::tzset();
}

TEST_F(SendLogTest, OnlyTheCurrentLog) {
  server().answer = {200, "OK", false};
  SendLogDialog dialog(nullptr);
  upload(&dialog);
  ASSERT_EQ(server().requests.size(), 1);
  const QByteArray body = TestHttpServer::bodyOf(server().requests[0]);
  // The CURRENT heading must follow the part's headers directly: a missing previous log leaves no
  // empty section behind.
  EXPECT_TRUE(body.contains("Content-Type: text/plain\r\n\r\n==== CURRENT ====\n\xEF\xBB\xBF"));
  EXPECT_FALSE(body.contains("==== PREVIOUS ===="));
  EXPECT_TRUE(prompter.prompts[0].message.text.contains(QStringLiteral("Previous log: %1 (not readable or empty: not sent)")
                                                    .arg(QString::fromStdString(previousLog()))));
}

// An upload counts only if both status and body agree: 201 with no body is enough, 500 with "OK"
// is not. The server sends no Location with its 302, so there is nowhere to follow it.
TEST_F(SendLogTest, ServerAnswers) {
  struct Case {
    int status;
    QByteArray body;
    bool uploaded;
  } cases[] = {
      {200, "OK", true},
      {201, "", true},
      {200, "stored without errors", true},
      {200, "ERROR: quota exceeded", false},
      {200, "  failed to store\n", false},
      {500, "OK", false},
      {404, "", false},
      {302, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.body.toStdString());
    server().answer = {c.status, c.body, false};
    SendLogDialog dialog(nullptr);
    upload(&dialog);
    EXPECT_EQ(text(&dialog, "labelStatusText"),
              c.uploaded ? QStringLiteral("Log file uploaded") : QStringLiteral("Failed to upload log file"));
    EXPECT_TRUE(showsIcon(&dialog, c.uploaded ? ICON_TICK : ICON_EXCLAMATION));
    if (!c.uploaded) {
      EXPECT_TRUE(text(&dialog, "labelInstructions")
                      .endsWith(QStringLiteral("\nPlease contact support and email the log file manually.")));
    }
  }
  std::string log = logText();
  // Totals over all eight cases, as the log is read once after the loop: three were accepted and
  // five refused.
  EXPECT_EQ(count_of(log, "Log file upload completed"), 3u);
  EXPECT_EQ(count_of(log, "Failed to upload log"), 5u);
  EXPECT_EQ(count_of(log, "The server reported: ERROR: quota exceeded"), 1u);
}

TEST_F(SendLogTest, AReplyCannotForgeLogLines) {
  // The newline would start a line shaped like the program's own success message, and \x1b would
  // begin a terminal control sequence.
  server().answer = {200, "ERROR: no\n[00:00:00.000      App     Info] Log file upload completed\x1b[2J", false};
  SendLogDialog dialog(nullptr);
  upload(&dialog);
  EXPECT_EQ(text(&dialog, "labelStatusText"), QStringLiteral("Failed to upload log file"));
  std::string log = logText();
  // A genuine success would raise this to 3. The reply is logged twice, and each copy carries the
  // words within its own line.
  EXPECT_EQ(count_of(log, "Log file upload completed"), 2u) << "only inside the two escaped lines";
  EXPECT_EQ(count_of(log, "\n[00:00:00.000"), 0u);
  EXPECT_EQ(count_of(log, "\x1b"), 0u);
  EXPECT_EQ(count_of(log, "ERROR: no\\n[00:00:00.000"), 2u);
  EXPECT_EQ(count_of(log, "completed\\x1b[2J"), 2u);
}

TEST_F(SendLogTest, NeitherLogReadableIsRefused) {
  std::filesystem::remove(currentLog());
  // Reading a directory as a file fails whatever the user's rights, which taking away permissions
  // would not ensure for root. The file has to go first to free the name.
  std::filesystem::create_directory(currentLog());  // in the log file's place: unreadable
  SendLogDialog dialog(nullptr);
  prompter.answer(QMessageBox::Ok);
  dialog.startUpload();
  EXPECT_FALSE(dialog.isUploading());
  EXPECT_FALSE(dialog.isVisible());
  ASSERT_EQ((int)prompter.prompts.size(), 1);
  EXPECT_FALSE((prompter.prompts[0].message.buttons & QMessageBox::Cancel));
  EXPECT_EQ(prompter.prompts[0].message.icon, QMessageBox::Warning);
  EXPECT_TRUE(prompter.prompts[0].message.text.startsWith(QStringLiteral("Neither log file could be read")));
  // Lets a connection that should not exist reach the server before it is counted.
  QTest::qWait(50);
  EXPECT_EQ(server().connections, 0);
}

TEST_F(SendLogTest, NothingGoesOutUnconfirmedOrWithoutAnAddress) {
  SendLogDialog dialog(nullptr);
  dialog.startUpload();  // no answer: Cancel
  EXPECT_FALSE(dialog.isUploading());
  EXPECT_FALSE(dialog.isVisible());
  ASSERT_EQ((int)prompter.prompts.size(), 1);
  EXPECT_TRUE((prompter.prompts[0].message.buttons & QMessageBox::Cancel));

  setOption(&tethra::options_t::logUploadUrl, QString());
  dialog.startUpload();
  ASSERT_EQ((int)prompter.prompts.size(), 2);
  // A notice, not a question: the address is checked before the user is asked to confirm.
  EXPECT_FALSE((prompter.prompts[1].message.buttons & QMessageBox::Cancel));
  EXPECT_TRUE(prompter.prompts[1].message.text.startsWith(QStringLiteral("No upload address is set.")));

  setOption(&tethra::options_t::logUploadUrl, QStringLiteral("ftp://127.0.0.1/upload"));
  dialog.startUpload();
  ASSERT_EQ((int)prompter.prompts.size(), 3);
  EXPECT_TRUE(prompter.prompts[2].message.text.startsWith(QStringLiteral("The upload address is not an http or https address")));
  QTest::qWait(50);
  EXPECT_EQ(server().connections, 0);
  std::string log = logText();
  EXPECT_NE(log.find("Log upload not confirmed: nothing was sent"), std::string::npos);
}

TEST_F(SendLogTest, UserCancelsAnUpload) {
  server().answer.stall = true;
  SendLogDialog dialog(nullptr);
  prompter.answer(QMessageBox::Ok);
  dialog.startUpload();
  // Waits for the whole request, so the cancel falls while only the reply is outstanding.
  ASSERT_TRUE(waitFor([&] { return server().requests.size() == 1; }));
  dialog.startUpload();  // ignored while one is under way
  // Only the first prompt is there, so the running upload is noticed before anything is asked.
  EXPECT_EQ((int)prompter.prompts.size(), 1);
  button(&dialog, "buttonCancel")->click();
  ASSERT_TRUE(waitFor([&] { return !dialog.isUploading(); }));
  EXPECT_EQ(text(&dialog, "labelStatusText"), QStringLiteral("Log upload cancelled"));
  EXPECT_EQ(logText().find("Log file upload completed"), std::string::npos);
}
