#pragma once
// What the update check and the log upload share about their request:
// reading the address option, and a watch over the dialog's own reply that
// ends it when no data moved for TRANSFER_TIMEOUT_S (checked at every
// application tick, on the program's clock), when the user cancels, or when
// the body grows past its cap. The watch never touches other replies of the
// shared network manager.

#include <QByteArray>
#include <QMetaObject>
#include <QObject>
#include <QUrl>

#include <cstdint>

#include "vekt/core/strview.h"
#include "vekt/core/time.h"

class QNetworkReply;

namespace vekt {

enum webaddress_t : int {
  WEB_ADDRESS_NONE = 0,     // empty: not set
  WEB_ADDRESS_INVALID = 1,  // not an http or https URL with a host
  WEB_ADDRESS_PLAIN = 2,    // http: what is sent can be read on the way
  WEB_ADDRESS_SECURE = 3,   // https
};

// The option's text, trimmed, as an address; `url` is set for plain and secure.
webaddress_t web_address_parse(strview_t text, QUrl* url);
// The address as log lines and messages show it: without a password.
QString web_address_shown(const QUrl& url);
// Why nothing can be sent to an address that is not set or not valid, as
// a sentence naming it (`what`: "upload" is "No upload address is set.");
// empty for a usable one.
QString web_address_problem(webaddress_t address, const char* what, strview_t text);
// One log line holding texts from the server or the options: control
// characters are shown escaped, so a reply cannot forge or break lines.
void web_log_line(int level, const QString& text);

enum replyend_t : int {
  REPLY_END_FINISHED = 0,   // the network layer finished it (with or without an error)
  REPLY_END_TIMED_OUT = 1,  // no data moved for TRANSFER_TIMEOUT_S
  REPLY_END_CANCELLED = 2,  // the user cancelled
  REPLY_END_TOO_LARGE = 3,  // the body grew past the cap (only when that aborts)
};

class ReplyWatch : public QObject {
  Q_OBJECT

 public:
  static constexpr uint64_t TRANSFER_TIMEOUT_S = 30;

  // A body longer than `body_cap` bytes ends the reply when
  // `abort_over_cap`; otherwise the rest is read and dropped.
  ReplyWatch(QObject* parent, int body_cap, bool abort_over_cap);
  ~ReplyWatch() override;

  // Watches `reply` from now: the time-out starts, the body is collected.
  void watch(QNetworkReply* reply);
  // Aborts the watched reply as cancelled; its finished follows.
  void cancel();
  // After the reply's finished: why it ended and its body (at most the cap,
  // the rest read now). Then the watch lets the reply go.
  replyend_t finish(QByteArray* body);
  // Lets the reply go without reading it.
  void release();

  bool isWatching() const { return m_reply != nullptr; }

 private slots:
  void handleTick();
  void handleProgress();
  void handleReadyRead();

 private:
  void abortFor(replyend_t why);

  QNetworkReply* m_reply = nullptr;
  QMetaObject::Connection m_tick;
  timeout_t m_timeout;
  QByteArray m_body;
  replyend_t m_end = REPLY_END_FINISHED;
  int m_cap;
  bool m_abortOverCap;
};

}  // namespace vekt
