#pragma once
// Sends the previous and the current log to support as one file of a
// multipart form posted to the upload address (an option; nothing is sent
// while it is empty). Before anything goes out the user sees what will be
// sent, and where, and confirms; with neither log readable nothing is sent.
// The upload gives up after ReplyWatch's transfer time-out, and the user can
// cancel it.

#include <QByteArray>
#include <QNetworkReply>
#include <QString>

#include "tethra/ui/dialogs/webdialog.h"
#include "vekt/core/time.h"

namespace Ui {
class SendLogDialog;
}

namespace vekt {


// "tethra_log_YYYYMMDD_HHMMSS.txt" from the date's local fields.
QString sendlog_file_name(const date_t& date);
// The form's boundary: the usual one, or the first of its numbered
// variants, that does not occur in `content`.
QByteArray sendlog_boundary(const QByteArray& content);
// The whole form: the empty field "action", then the log as the file
// `file_name` of the field "tethra_log".
QByteArray sendlog_body(const QByteArray& boundary, const QString& file_name, const QByteArray& log_text);
// A server that stores nothing may still answer 200: a body that begins
// with "error" or "fail" (any letter case, after white space) says so.
bool sendlog_reply_says_failure(const QByteArray& body);

class SendLogDialog : public WebDialog {
  Q_OBJECT

 public:
  // Of the server's answer, what is kept for the log line.
  static constexpr int BODY_CAP = 4096;

  // Its boxes go through the application's prompter.
  explicit SendLogDialog(QWidget* parent);
  ~SendLogDialog() override;

  bool isUploading() const { return isBusy(); }

 public slots:
  void startUpload();
  void handleReply(QNetworkReply* reply) override;

 private:
  // The upload phase is the base's phase: -1 idle, 0 or 1 uploading (the
  // animation's phases).
  Ui::SendLogDialog* m_ui;
  QByteArray m_logText;
};

}  // namespace vekt
