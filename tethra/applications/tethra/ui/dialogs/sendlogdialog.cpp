/*
 * Collects the previous and the current log, asks the user to confirm, posts them as one multipart
 * form and shows how the upload ended. startUpload does all the work up to the post and returns
 * early, with nothing sent, when the address, the logs or the answer do not allow it. The reply
 * comes back through the base class to handleReply, which lets takeReply close the request before
 * it judges the result. m_phase is 0 or 1 while an upload runs and returns to -1 when its reply is
 * handled.
 */
#include "tethra/ui/dialogs/sendlogdialog.h"

#include <QNetworkAccessManager>
#include <QNetworkRequest>

#include "common/src/application.h"
#include "common/src/applog.h"
#include "common/src/prompter.h"
#include "common/src/qtconvert.h"
#include "ui_sendlogdialog.h"
#include "tethra/logic/appoptions.h"
#include "vekt/core/file.h"
#include "vekt/core/log.h"

namespace vekt {

namespace {

const char kBoundary[] = "---------------------------723690991551375881941828858";
const char kTitle[] = "Send log file to support";

// The whole file, or nothing for a missing, empty or unreadable one.
QByteArray load_log(const filename_t& file) {
  QByteArray text;
  filedata_t data;
  // QByteArray makes its own copy here, so the text outlives the buffer freed below.
  if (file.full.length && file_load_quiet(&data, file.full))
    text = QByteArray(static_cast<const char*>(data.buffer.data), (int)data.buffer.length);
  filedata_free(&data);
  return text;
}

QString path_of(const filename_t& file) { return qstring_from_string(file.full); }

// An empty text marks a log that is left out, the same test by which startUpload skips its
// section.
QString size_line(const char* what, const filename_t& file, const QByteArray& text) {
  return text.isEmpty() ? QStringLiteral("%1: %2 (not readable or empty: not sent)\n").arg(what, path_of(file))
                        : QStringLiteral("%1: %2 (%3 bytes)\n").arg(what, path_of(file), QString::number(text.size()));
}

}  // namespace

QString sendlog_file_name(const date_t& date) {
  // Zero padding keeps the width fixed, so names sort by time: 9 hours, 5 minutes and 2 seconds
  // end the name in "_090502.txt".
  return QString::asprintf("tethra_log_%04d%02d%02d_%02d%02d%02d.txt", date.year, date.month, date.day, date.hour,
                           date.minute, date.second);
}

QByteArray sendlog_boundary(const QByteArray& content) {
  // A log that contained the boundary would be cut off at that point by the server. If the plain
  // form occurs, 1, 2 and so on are appended until one does not.
  QByteArray boundary(kBoundary);
  // Each candidate found in the content uses up at least its own length
  // of it, so the search ends.
  for (int n = 1; content.contains(boundary); ++n) boundary = QByteArray(kBoundary) + QByteArray::number(n);
  return boundary;
}

QByteArray sendlog_body(const QByteArray& boundary, const QString& file_name, const QByteArray& log_text) {
  QByteArray body;
  // Each part opens with "--" and the boundary, and a blank line ends its headers. The last
  // delimiter also has "--" after it, which closes the form.
  body += "--" + boundary + "\r\n";
  body += "Content-Disposition: form-data; name=\"action\"\r\n\r\n";
  // The value of "action" is empty; this line break already belongs to the delimiter that follows.
  body += "\r\n";
  body += "--" + boundary + "\r\n";
  body += "Content-Disposition: form-data; name=\"tethra_log\"; filename=\"" + file_name.toLatin1() + "\"\r\n";
  body += "Content-Type: text/plain\r\n\r\n";
  body += log_text;
  body += "\r\n";
  body += "--" + boundary + "--\r\n";
  return body;
}

bool sendlog_reply_says_failure(const QByteArray& body) {
  // White space goes first, then eight bytes are enough for either word. "\nError: disk" becomes
  // "error: d" and counts as a failure, while "No errors" does not.
  QByteArray start = body.trimmed().left(8).toLower();
  return start.startsWith("error") || start.startsWith("fail");
}

SendLogDialog::SendLogDialog(QWidget* parent)
    : WebDialog(parent, kTitle, BODY_CAP, false), m_ui(new Ui::SendLogDialog) {
  m_ui->setupUi(this);
  // Must follow setupUi, which creates these widgets.
  setControls(m_ui->labelStatusIcon, m_ui->buttonCancel);
  m_ui->labelName->setTextInteractionFlags(Qt::TextSelectableByMouse);
  m_ui->labelName->setTextFormat(Qt::PlainText);
  // handleReply puts text from the server into this label, and as plain text any markup in it is
  // shown and not interpreted.
  m_ui->labelInstructions->setTextFormat(Qt::PlainText);
  m_ui->labelSecurity->hide();
  // This is WebDialog's close, so OK during an upload hides the dialog while the request goes on.
  connect(m_ui->buttonOK, &QPushButton::clicked, this, &SendLogDialog::close);
}

SendLogDialog::~SendLogDialog() { delete m_ui; }

void SendLogDialog::startUpload() {
  if (isBusy()) return;
  Application* app = Application::instance();
  QNetworkAccessManager* manager = app ? app->networkManager() : nullptr;
  if (!manager) return;

  QUrl url;
  webaddress_t address = web_address_parse(tethra::app_options()->logUploadUrl, &url);
  QString why = web_address_problem(address, "upload", tethra::app_options()->logUploadUrl);
  // An empty reason means that the address can be used.
  if (!why.isEmpty()) {
    web_log_line(LOG_LEVEL_INFO, QStringLiteral("Log upload not made: ") + why);
    prompt_message(this, QMessageBox::Warning, QString::fromUtf8(kTitle),
                 why + QStringLiteral("\nSet it in the options, or email the log files to support."), QMessageBox::Ok);
    return;
  }

  // Everything logged so far goes to the file before it is read.
  if (app->log()) app->log()->reopen();
  // Each log is read once, and the same bytes are measured for the question and sent later. What
  // the user confirms is what goes out, even if the log grows meanwhile.
  QByteArray previous = load_log(app->previousLogFile());
  QByteArray current = load_log(app->logFile());
  if (previous.isEmpty() && current.isEmpty()) {
    log_text(LOG_LEVEL_WARNING, LOG_CAT_APP, "Log upload refused: neither log file could be read");
    prompt_message(this, QMessageBox::Warning, QString::fromUtf8(kTitle),
                     QStringLiteral("Neither log file could be read, so there is nothing to send.\n") +
                         size_line("Previous log", app->previousLogFile(), previous) +
                         size_line("Current log", app->logFile(), current),
                   QMessageBox::Ok);
    return;
  }

  // The name is fixed before the question, so the one the user sees there is the one sent.
  date_t now;
  date_now(&now);
  QString fileName = sendlog_file_name(now);
  QString shown = web_address_shown(url);
  QString question = QStringLiteral("These log files will be sent to %1:\n\n").arg(shown) +
                     size_line("Previous log", app->previousLogFile(), previous) +
                     size_line("Current log", app->logFile(), current) +
                     QStringLiteral("\nSupport will find them as: %1\n").arg(fileName);
  if (address == WEB_ADDRESS_PLAIN)
    question += QStringLiteral("\nThis address uses plain HTTP: the logs travel unencrypted.\n");
  question += QStringLiteral("\nSend them?");
  // Any answer but OK sends nothing.
  if (prompt_message(this, QMessageBox::Question, QString::fromUtf8(kTitle), question,
                     QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Cancel) != QMessageBox::Ok) {
    log_text(LOG_LEVEL_INFO, LOG_CAT_APP, "Log upload not confirmed: nothing was sent");
    return;
  }

  log_print(LOG_LEVEL_INFO, LOG_CAT_APP, "Uploading log to: %s", fileName.toUtf8().constData());
  m_ui->labelStatusText->setText(QStringLiteral("Uploading log file ..."));
  m_ui->labelInstructions->setText(QStringLiteral("The log file will available to support as:"));
  m_ui->labelName->setText(fileName);
  m_ui->labelSecurity->setVisible(address == WEB_ADDRESS_PLAIN);
  // Must be set before startBusyTimer, whose immediate first step does nothing at phase -1.
  // handleReply also ignores a result at that phase.
  m_phase = 0;
  m_logText.clear();
  if (!previous.isEmpty()) m_logText += "==== PREVIOUS ====\n" + previous + "\n";
  if (!current.isEmpty()) m_logText += "==== CURRENT ====\n" + current;

  // Chosen only once the text is complete, section headings included. The body and the
  // Content-Type header must carry the same boundary, or the server cannot split the form.
  QByteArray boundary = sendlog_boundary(m_logText);
  QByteArray body = sendlog_body(boundary, fileName, m_logText);
  QNetworkRequest request(url);
  // Accept-Encoding is Qt's: it decodes what it asked for.
  request.setRawHeader("Content-Type", "multipart/form-data; boundary=" + boundary);
  request.setRawHeader("Content-Length", QByteArray::number(body.size()));

  startBusyTimer();
  startRequest(manager->post(request, body));
  show();
}

void SendLogDialog::handleReply(QNetworkReply* reply) {
  replyresult_t result;
  // takeReply comes first because it fills the result and clears the pending reply, which lets a
  // later upload start.
  if (!takeReply(reply, &result) || m_phase == -1) return;
  m_phase = -1;
  web_log_line(LOG_LEVEL_INFO, QStringLiteral("Log upload result: %1 - %2")
                                   .arg((int)result.error)
                                   .arg(QString::fromUtf8(result.body)));

  // Tested before the failures, so the user's own cancel is not reported as an error with advice
  // to contact support.
  if (result.end == REPLY_END_CANCELLED) {
    showIcon(ICON_EXCLAMATION);
    m_ui->labelStatusText->setText(QStringLiteral("Log upload cancelled"));
    log_text(LOG_LEVEL_INFO, LOG_CAT_APP, "Log upload cancelled");
    return;
  }

  // The first reason that fits wins. A time-out is named before the general network error, and the
  // body is judged only after a 2xx status, so a 200 answered with "Error: disk full" still counts
  // as a failure.
  QString why;
  if (result.end == REPLY_END_TIMED_OUT)
    why = QStringLiteral("No reply from the server within %1 seconds.").arg(ReplyWatch::TRANSFER_TIMEOUT_S);
  else if (result.error != QNetworkReply::NoError)
    why = result.errorText;
  else if (result.status < 200 || result.status > 299)
    why = QStringLiteral("The server answered with status %1.").arg(result.status);
  else if (sendlog_reply_says_failure(result.body))
    why = QStringLiteral("The server reported: %1").arg(QString::fromUtf8(result.body.trimmed().left(200)));
  if (!why.isEmpty()) {
    showIcon(ICON_EXCLAMATION);
    m_ui->labelStatusText->setText(QStringLiteral("Failed to upload log file"));
    m_ui->labelInstructions->setText(why + QStringLiteral("\nPlease contact support and email the log file manually."));
    web_log_line(LOG_LEVEL_WARNING, QStringLiteral("Log upload: ") + why);
    log_text(LOG_LEVEL_ERROR, LOG_CAT_APP, "Failed to upload log");
    return;
  }
  showIcon(ICON_TICK);
  m_ui->labelStatusText->setText(QStringLiteral("Log file uploaded"));
  log_text(LOG_LEVEL_INFO, LOG_CAT_APP, "Log file upload completed");
}

}  // namespace vekt
