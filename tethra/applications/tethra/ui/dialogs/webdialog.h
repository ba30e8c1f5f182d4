#pragma once
// The common part of the update check and the log upload: one request at a
// time on the application's shared network manager, handled through that
// reply's own finished and watched by a ReplyWatch, the busy icon that
// alternates every 300 ms while it runs, and a Cancel button shown only
// then.

#include <QByteArray>
#include <QNetworkReply>
#include <QString>
#include <QTimer>

#include "tethra/ui/dialogs/dialog.h"
#include "tethra/ui/dialogs/webrequest.h"

class QLabel;
class QPushButton;

namespace vekt {

class WebDialog : public Dialog {
  Q_OBJECT

 public:
  static constexpr int BUSY_INTERVAL_MS = 300;

  ~WebDialog() override;

  // A request is under way.
  bool isBusy() const { return m_pendingReply != nullptr; }

 public slots:
  // Stops the animation and closes; the request under way goes on and its
  // reply is still handled.
  void close();
  // Busy animation step: phase 0 becomes 1 and shows drive-download, 1
  // becomes 0 and shows drive-upload; any other phase does nothing.
  void handleUpdate();
  // Ends the request under way as cancelled.
  void handleCancel();
  virtual void handleReply(QNetworkReply* reply) = 0;

 protected:
  // How a request ended, taken from its reply.
  struct replyresult_t {
    replyend_t end = REPLY_END_FINISHED;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    int status = 0;  // the HTTP status, 0 without one
    QString errorText;
    QByteArray body;  // at most the cap
  };

  // `body_cap` and `abort_over_cap` as for ReplyWatch.
  WebDialog(QWidget* parent, const char* title, int body_cap, bool abort_over_cap);

  // The form's status icon and Cancel button, once the form is built.
  void setControls(QLabel* status_icon, QPushButton* cancel);
  void showIcon(int entry);
  // Creates the busy timer and makes one step at once.
  void startBusyTimer();
  void stopBusyTimer();
  // `reply` becomes the pending one, watched, its finished → handleReply.
  void startRequest(QNetworkReply* reply);
  // For handleReply: false for a reply that is not the pending one (only
  // scheduled for deletion). Otherwise the pending reply is cleared, the
  // animation stopped, the result taken and the reply scheduled for deletion.
  bool takeReply(QNetworkReply* reply, replyresult_t* result);

  int m_phase = -1;  // -1 idle, 0 or 1 the animation's phases (the update check adds 2)

 private:
  QTimer* m_busyTimer = nullptr;
  QNetworkReply* m_pendingReply = nullptr;
  ReplyWatch m_watch;
  QLabel* m_statusIcon = nullptr;
  QPushButton* m_cancel = nullptr;
};

}  // namespace vekt
