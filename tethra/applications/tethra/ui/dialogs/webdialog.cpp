/*
 * Runs one web request for a derived dialog, with a busy animation and a Cancel button. The
 * derived class sets m_phase, starts the timer and passes its reply to startRequest; when the
 * reply finishes, its handleReply calls takeReply to end the busy state and collect the result.
 */
#include "tethra/ui/dialogs/webdialog.h"

#include <QLabel>
#include <QPushButton>

#include "common/src/application.h"
#include "common/src/iconset.h"

namespace vekt {

WebDialog::WebDialog(QWidget* parent, const char* title, int body_cap, bool abort_over_cap)
    : Dialog(parent, title), m_watch(this, body_cap, abort_over_cap) {}

// Nothing is left to handle the reply, so it ends with the dialog.
WebDialog::~WebDialog() {
  m_watch.release();
  if (QNetworkReply* reply = m_pendingReply) {
    m_pendingReply = nullptr;
    // abort emits finished at once, which would call handleReply on an object whose derived part
    // is already destroyed, so the connection is cut first.
    disconnect(reply, nullptr, this, nullptr);
    reply->abort();
    reply->deleteLater();
  }
  stopBusyTimer();
}

void WebDialog::setControls(QLabel* status_icon, QPushButton* cancel) {
  m_statusIcon = status_icon;
  m_cancel = cancel;
  m_cancel->hide();
  connect(m_cancel, &QPushButton::clicked, this, &WebDialog::handleCancel);
}

void WebDialog::close() {
  stopBusyTimer();
  QDialog::close();
}

void WebDialog::handleUpdate() {
  if (m_phase == 0) {
    m_phase = 1;
    showIcon(ICON_DRIVE_DOWNLOAD);
  } else if (m_phase == 1) {
    m_phase = 0;
    showIcon(ICON_DRIVE_UPLOAD);
  }
}

void WebDialog::handleCancel() {
  // This only ends the transfer; the busy state is cleared later, in takeReply.
  if (m_pendingReply) m_watch.cancel();
}

// Before the icon set is loaded, the image comes from the resources.
void WebDialog::showIcon(int entry) {
  if (!m_statusIcon) return;
  Application* app = Application::instance();
  const QPixmap* pixmap = app ? app->iconSet().entries[entry].pixmap : nullptr;
  m_statusIcon->setPixmap(pixmap ? *pixmap : QPixmap(QString::fromUtf8(iconset_path(entry))));
}

void WebDialog::startBusyTimer() {
  // Removes a timer still running, so that two never drive the animation together.
  stopBusyTimer();
  m_busyTimer = new QTimer(this);
  connect(m_busyTimer, &QTimer::timeout, this, &WebDialog::handleUpdate);
  m_busyTimer->start(BUSY_INTERVAL_MS);
  handleUpdate();
}

void WebDialog::stopBusyTimer() {
  if (!m_busyTimer) return;
  m_busyTimer->stop();
  delete m_busyTimer;
  m_busyTimer = nullptr;
}

void WebDialog::startRequest(QNetworkReply* reply) {
  // No other request may be pending here: takeReply would discard the earlier reply as a stranger.
  m_pendingReply = reply;
  // This reply's own finished: the manager is shared, and its other
  // replies belong to others.
  connect(reply, &QNetworkReply::finished, this, [this, reply] { handleReply(reply); });
  m_watch.watch(reply);
  if (m_cancel) m_cancel->show();
}

bool WebDialog::takeReply(QNetworkReply* reply, replyresult_t* result) {
  if (reply != m_pendingReply) {
    reply->deleteLater();
    return false;
  }
  m_pendingReply = nullptr;
  stopBusyTimer();
  if (m_cancel) m_cancel->hide();
  // The body and status are taken before the reply is scheduled for deletion, so the result does
  // not depend on it afterwards.
  result->end = m_watch.finish(&result->body);
  result->error = reply->error();
  result->status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  result->errorText = reply->errorString();
  reply->deleteLater();
  return true;
}

}  // namespace vekt
