/*
 * Checks an address option, writes escaped log lines and guards one network reply at a time.
 * watch() connects the reply's signals and the application tick to handlers that collect the body,
 * restart the time-out or abort. m_end holds why the reply ended: the first abort sets it and
 * later ones are ignored. After the reply has finished, finish() hands over that reason and the
 * body, then drops the connections.
 */
#include "tethra/ui/dialogs/webrequest.h"

#include <QNetworkReply>

#include "common/src/application.h"
#include "common/src/qtconvert.h"
#include "vekt/camera/cameratext.h"
#include "vekt/core/log.h"

namespace vekt {

webaddress_t web_address_parse(strview_t text, QUrl* url) {
  QString trimmed = qstring_from_string(text).trimmed();
  if (trimmed.isEmpty()) return WEB_ADDRESS_NONE;
  QUrl parsed(trimmed, QUrl::StrictMode);
  QString scheme = parsed.scheme().toLower();
  // A bare host name without a scheme parses as a path, so its host is empty and it counts as
  // invalid; `url` is then left untouched.
  if (!parsed.isValid() || parsed.host().isEmpty() || (scheme != "http" && scheme != "https"))
    return WEB_ADDRESS_INVALID;
  *url = parsed;
  return scheme == "https" ? WEB_ADDRESS_SECURE : WEB_ADDRESS_PLAIN;
}

QString web_address_shown(const QUrl& url) { return url.toDisplayString(QUrl::RemovePassword); }

QString web_address_problem(webaddress_t address, const char* what, strview_t text) {
  if (address == WEB_ADDRESS_NONE) return QStringLiteral("No %1 address is set.").arg(QString::fromUtf8(what));
  // Both values go into one arg() call, so a "%1" or "%2" inside the user's text is not replaced
  // in turn.
  if (address == WEB_ADDRESS_INVALID)
    return QStringLiteral("The %1 address is not an http or https address: %2")
        .arg(QString::fromUtf8(what), qstring_from_string(text));
  return QString();
}

void web_log_line(int level, const QString& text) {
  QByteArray bytes = text.toUtf8();
  log_print(level, LOG_CAT_APP, "%s", camera_escaped_t(strview_t{bytes.constData(), (uint64_t)bytes.size()}).text());
}

ReplyWatch::ReplyWatch(QObject* parent, int body_cap, bool abort_over_cap)
    : QObject(parent), m_cap(body_cap), m_abortOverCap(abort_over_cap) {}

ReplyWatch::~ReplyWatch() { release(); }

void ReplyWatch::watch(QNetworkReply* reply) {
  release();
  m_reply = reply;
  m_body.clear();
  m_end = REPLY_END_FINISHED;
  m_timeout = timeout_t{};
  timeout_start(&m_timeout, TRANSFER_TIMEOUT_S, TIMEUNIT_SECONDS);
  connect(reply, &QNetworkReply::readyRead, this, &ReplyWatch::handleReadyRead);
  connect(reply, &QNetworkReply::downloadProgress, this, &ReplyWatch::handleProgress);
  connect(reply, &QNetworkReply::uploadProgress, this, &ReplyWatch::handleProgress);
  if (Application* app = Application::instance())
    m_tick = connect(app, &Application::tick, this, &ReplyWatch::handleTick);
}

void ReplyWatch::cancel() { abortFor(REPLY_END_CANCELLED); }

replyend_t ReplyWatch::finish(QByteArray* body) {
  // This last read can itself pass the cap and change m_end, so the reason is copied only
  // afterwards.
  if (m_reply && m_end == REPLY_END_FINISHED) handleReadyRead();
  replyend_t end = m_end;
  if (body) *body = m_body;
  release();
  return end;
}

void ReplyWatch::release() {
  if (m_reply) disconnect(m_reply, nullptr, this, nullptr);
  disconnect(m_tick);
  m_reply = nullptr;
  m_body.clear();
}

void ReplyWatch::handleTick() {
  if (m_reply && timeout_expired(&m_timeout)) abortFor(REPLY_END_TIMED_OUT);
}

// Data moving either way restarts the time-out: a slow upload of a large
// log is not a stalled one.
void ReplyWatch::handleProgress() {
  if (m_reply) timeout_start(&m_timeout, TRANSFER_TIMEOUT_S, TIMEUNIT_SECONDS);
}

void ReplyWatch::handleReadyRead() {
  if (!m_reply || m_end != REPLY_END_FINISHED) return;
  handleProgress();
  // With a cap of 100 and 90 bytes held, room is 10: of 25 new bytes 10 are kept, and the 15 left
  // over abort the reply or are dropped. A body of exactly 100 bytes leaves nothing over and is
  // accepted.
  qint64 room = (qint64)m_cap - m_body.size();
  if (room > 0) m_body += m_reply->read(room);
  if (m_reply->bytesAvailable() == 0) return;
  if (m_abortOverCap) {
    abortFor(REPLY_END_TOO_LARGE);
  } else {
    m_reply->readAll();
  }
}

// The reply's finished may come at once from abort; whoever handles it
// reads m_end, so it is set first.
void ReplyWatch::abortFor(replyend_t why) {
  if (!m_reply || m_end != REPLY_END_FINISHED) return;
  m_end = why;
  disconnect(m_tick);
  m_reply->abort();
}

}  // namespace vekt
