#pragma once
// A small HTTP server on 127.0.0.1 for the dialogs' tests: records every
// request whole (head and body, as received) and answers each with the
// reply set for it, or holds it without an answer.

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QString>
#include <QTcpServer>
#include <QTcpSocket>

#include <memory>
#include <string>
#include <vector>

namespace ui_test {

class TestHttpServer {
 public:
  struct answer_t {
    int status = 200;
    QByteArray body;
    bool stall = false;  // read the request, answer nothing
  };

  TestHttpServer() {
    m_server.listen(QHostAddress(QStringLiteral("127.0.0.1")), 0);
    QObject::connect(&m_server, &QTcpServer::newConnection, [this] { accept(); });
  }
  ~TestHttpServer() {
    for (auto& c : m_connections) QObject::disconnect(c->socket, nullptr, nullptr, nullptr);
  }

  bool listening() const { return m_server.isListening(); }
  QString url(const char* path) const {
    return QStringLiteral("http://127.0.0.1:%1%2").arg(m_server.serverPort()).arg(QString::fromLatin1(path));
  }

  answer_t answer;           // how the next requests are answered
  QList<QByteArray> requests;  // every complete request, in order
  int connections = 0;
  int disconnections = 0;  // connections closed by either side

  // Answers the requests held so far.
  void answerHeld(int status, const QByteArray& body) {
    for (QTcpSocket* socket : m_held) respond(socket, answer_t{status, body, false});
    m_held.clear();
  }

  // The body of a recorded request.
  static QByteArray bodyOf(const QByteArray& request) {
    int end = request.indexOf("\r\n\r\n");
    return end < 0 ? QByteArray() : request.mid(end + 4);
  }
  // Every value of one header of a recorded request (names compared without case).
  static QList<QByteArray> headers(const QByteArray& request, const QByteArray& name) {
    QList<QByteArray> values;
    int end = request.indexOf("\r\n\r\n");
    for (const QByteArray& line : request.left(end).split('\n')) {
      int colon = line.indexOf(':');
      if (colon > 0 && line.left(colon).trimmed().toLower() == name.toLower()) values.append(line.mid(colon + 1).trimmed());
    }
    return values;
  }

 private:
  struct connection_t {
    QTcpSocket* socket;
    QByteArray received;
  };

  void accept() {
    while (QTcpSocket* socket = m_server.nextPendingConnection()) {
      ++connections;
      auto c = std::make_shared<connection_t>(connection_t{socket, {}});
      m_connections.push_back(c);
      QObject::connect(socket, &QTcpSocket::readyRead, [this, c] { read(*c); });
      QObject::connect(socket, &QTcpSocket::disconnected, [this] { ++disconnections; });
    }
  }

  void read(connection_t& c) {
    c.received += c.socket->readAll();
    for (;;) {
      int end = c.received.indexOf("\r\n\r\n");
      if (end < 0) return;
      QList<QByteArray> lengths = headers(c.received.left(end + 4), "Content-Length");
      int length = lengths.isEmpty() ? 0 : lengths.first().toInt();
      if (c.received.size() < end + 4 + length) return;
      requests.append(c.received.left(end + 4 + length));
      c.received.remove(0, end + 4 + length);
      if (answer.stall) {
        m_held.push_back(c.socket);
        continue;
      }
      respond(c.socket, answer);
    }
  }

  static void respond(QTcpSocket* socket, const answer_t& with) {
    socket->write("HTTP/1.1 " + QByteArray::number(with.status) + " Status\r\n" +
                  "Content-Type: text/plain\r\nContent-Length: " + QByteArray::number(with.body.size()) +
                  "\r\nConnection: close\r\n\r\n" + with.body);
    socket->disconnectFromHost();
  }

  std::vector<QTcpSocket*> m_held;
  QTcpServer m_server;
  std::vector<std::shared_ptr<connection_t>> m_connections;
};

}  // namespace ui_test
