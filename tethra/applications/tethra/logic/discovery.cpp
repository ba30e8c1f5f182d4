#include "tethra/logic/discovery.h"

#include <QUdpSocket>

#include <new>

#include "common/src/application.h"
#include "tethra/logic/appoptions.h"
#include "tethra/logic/options.h"
#include "vekt/core/log.h"
#include "vekt/weft/weftnetwork.h"

namespace vekt {
namespace tethra {

namespace {

DiscoveryRoute g_realRoute;
DiscoveryRoute* g_route = &g_realRoute;

}  // namespace

DiscoveryRoute::~DiscoveryRoute() = default;

QHostAddress DiscoveryRoute::listenAddress() const { return QHostAddress(QHostAddress::AnyIPv4); }

QHostAddress DiscoveryRoute::destination(network_discovery_t mode, const QHostAddress& group) const {
  return mode == NETWORK_DISCOVERY_MULTICAST ? group : QHostAddress(QHostAddress::Broadcast);
}

bool DiscoveryRoute::joinGroup(QUdpSocket* socket, const QHostAddress& group) const {
  return socket->joinMulticastGroup(group);
}

DiscoveryRoute* discovery_route() { return g_route; }
void discovery_set_route(DiscoveryRoute* route) { g_route = route ? route : &g_realRoute; }

Discovery::Discovery(QObject* parent) : QObject(parent) {
  string_init(&m_group);
  string_init(&m_senderAddress);
  msgbuilder_init(&m_builder);
  msgframer_init(&m_framer);
  if (Application* app = Application::instance()) {
    connect(app, &Application::tick, this, &Discovery::handleUpdate);
    connect(app, &Application::optionsChanged, this, &Discovery::handleOptions);
  }
  handleOptions();
}

Discovery::~Discovery() {
  stopListener();
  string_free(&m_group);
  string_free(&m_senderAddress);
  msgbuilder_free(&m_builder);
  msgframer_free(&m_framer);
}

void Discovery::handleOptions() {
  options_t* o = app_options();
  if (!o) return;
  if (!o->enableNetwork) {
    stopListener();
    return;
  }
  network_discovery_t mode = network_discovery_parse(o->networkDiscoveryMode);
  if (o->networkPort == m_port && mode == m_mode &&
      (mode != NETWORK_DISCOVERY_MULTICAST || strview_equal(o->networkMulticastGroup, m_group)))
    return;
  stopListener();
  m_mode = mode;
  m_port = o->networkPort;
  string_assign(&m_group, mode == NETWORK_DISCOVERY_MULTICAST ? strview_t(o->networkMulticastGroup) : strview_empty);
  startListener();
}

void Discovery::handleUpdate() {
  // A new tick, a new share: what waited in the socket is read first.
  m_datagramsLeft = DISCOVERY_DATAGRAMS_PER_TICK;
  m_readTicks = 0;
  if (m_socket && m_socket->hasPendingDatagrams()) processPendingDatagrams();
  options_t* o = app_options();
  if (o && o->enableNetwork && network_state() == 1) {
    if (m_broadcastTimer.start && !timeout_expired(&m_broadcastTimer)) return;
    startListener();
    sendDiscoveryMessage();
    timeout_start(&m_broadcastTimer, 5, TIMEUNIT_SECONDS);
    return;
  }
  stopListener();
}

void Discovery::startListener() {
  if (m_mode == NETWORK_DISCOVERY_MANUAL || m_socket) return;
  m_socket = new (std::nothrow) QUdpSocket(this);
  if (!m_socket) {
    log_text(LOG_LEVEL_ERROR, LOG_CAT_NETWORK, "Failed to create UDP socket for node discovery");
    return;
  }
  if (!m_socket->bind(g_route->listenAddress(), (quint16)m_port, QUdpSocket::ShareAddress)) {
    deleteSocketNow();
    log_text(LOG_LEVEL_ERROR, LOG_CAT_NETWORK, "Failed to bind UDP socket for node discovery");
    return;  // no socket left to go on with
  }
  log_print(LOG_LEVEL_INFO, LOG_CAT_NETWORK, "Waiting for WEFT node broadcast on port: %d", m_port);
  if (m_mode == NETWORK_DISCOVERY_MULTICAST) {
    if (!g_route->joinGroup(m_socket, QHostAddress(QString::fromUtf8(m_group.text)))) {
      deleteSocketNow();
      log_text(LOG_LEVEL_ERROR, LOG_CAT_NETWORK, "Failed to join multicast group");
      return;
    }
    log_print(LOG_LEVEL_INFO, LOG_CAT_NETWORK, "Listening to multicast group: %s", m_group.text);
  }
  connect(m_socket, &QUdpSocket::readyRead, this, &Discovery::processPendingDatagrams);
}

void Discovery::stopListener() {
  delete m_sender;
  m_sender = nullptr;
  if (!m_socket) return;
  log_text(LOG_LEVEL_INFO, LOG_CAT_NETWORK, "Stopped listener for WEFT node broadcast");
  // Later: this may run inside one of the socket's own signals.
  m_socket->disconnect(this);
  m_socket->deleteLater();
  m_socket = nullptr;
}

void Discovery::deleteSocketNow() {
  delete m_socket;
  m_socket = nullptr;
  delete m_sender;
  m_sender = nullptr;
}

// Datagrams leave from the node's own address, which they name: on a host
// with several addresses the system would otherwise pick one, and other
// nodes take a datagram only from the address it names. Without a socket
// there (the address is gone), the listener sends.
QUdpSocket* Discovery::senderSocket() {
  strview_t local = network_local_address();
  if (m_sender && strview_equal(local, m_senderAddress)) return m_sender;
  delete m_sender;
  m_sender = nullptr;
  string_assign(&m_senderAddress, local);
  QHostAddress address(QString::fromUtf8(local.text, (int)local.length));
  if (address.protocol() == QAbstractSocket::IPv4Protocol) {
    m_sender = new (std::nothrow) QUdpSocket(this);
    if (m_sender && !m_sender->bind(address, 0)) {
      delete m_sender;
      m_sender = nullptr;
    }
  }
  return m_sender ? m_sender : m_socket;
}

void Discovery::sendDiscoveryMessage() {
  options_t* o = app_options();
  if (m_mode == NETWORK_DISCOVERY_MANUAL || !m_socket || !o || !o->networkMaster) return;
  msgbuilder_reset(&m_builder);
  msg_t* message = network_build_discovery_msg(&m_builder);
  if (!message) {
    deleteSocketNow();
    log_text(LOG_LEVEL_ERROR, LOG_CAT_APP, "Failed to build node discovery message");
    return;
  }
  message->ref_num = (uint32_t)m_referenceCounter++;
  message->type = msg_type_t::Event;
  message->flags = MSG_FLAG_QUIET;
  QHostAddress group(QString::fromUtf8(m_group.text));
  QHostAddress destination = g_route->destination(m_mode, group);
  if (!(message->flags & MSG_FLAG_QUIET) && log_begin(LOG_LEVEL_TRACE, LOG_CAT_NETWORK)) {
    log_write("Sending discovery broadcast:\n");
    msg_print(message);
    log_end();
  }
  // With a network key the datagram carries the message's digest after it,
  // which nodes without the key skip as they skip any trailing bytes.
  uint8_t trailer[WEFT_KEY_TRAILER_BYTES];
  uint64_t signed_bytes = network_sign_discovery(message, trailer);
  QByteArray datagram(reinterpret_cast<const char*>(message), (int)message->num_bytes);
  datagram.append(reinterpret_cast<const char*>(trailer), (int)signed_bytes);
  qint64 sent = senderSocket()->writeDatagram(datagram, destination, (quint16)m_port);
  if (sent != (qint64)datagram.size()) {
    // The next tick starts a new socket.
    deleteSocketNow();
    log_text(LOG_LEVEL_ERROR, LOG_CAT_APP, "Failed to send client discovery message");
  }
}

void Discovery::processPendingDatagrams() {
  const uint64_t share = ticks_from_time(DISCOVERY_READ_US_PER_TICK, TIMEUNIT_MICROSECONDS);
  // Past this tick's share the rest waits for the next tick: read nothing
  // now, and the socket stays quiet until then.
  while (m_socket && m_datagramsLeft > 0 && m_readTicks < share && m_socket->hasPendingDatagrams()) {
    uint64_t start = time_counter();
    --m_datagramsLeft;
    qint64 size = m_socket->pendingDatagramSize();
    msgframer_clear(&m_framer);  // every datagram is framed by itself
    void* at = nullptr;
    QHostAddress sender;
    if (size < 0 || !msgframer_prepare(&m_framer, (uint64_t)size, &at)) {
      // Read into nothing: a datagram there is no room for is dropped, not
      // met again on every pass.
      if (m_socket->readDatagram(nullptr, 0) < 0) break;
      m_readTicks += time_counter() - start;
      continue;
    }
    qint64 read = m_socket->readDatagram(static_cast<char*>(at), size, &sender);
    if (read < 0) break;
    msgframer_commit(&m_framer, (uint64_t)read);
    bool ipv4 = false;
    quint32 bits = sender.toIPv4Address(&ipv4);
    handleDatagram(ipv4 ? QHostAddress(bits).toString().toUtf8() : QByteArray());
    m_readTicks += time_counter() - start;
  }
}

void Discovery::handleDatagram(QByteArray source) {
  // Whatever a datagram makes this node say, anyone on the network can make it say again.
  log_outside_scope_t outside;
  strview_t from = strview_make(source.constData(), (uint64_t)source.size());
  // With a key, its digest before anything else: a datagram without it is
  // not even framed.
  if (!network_discovery_verified(m_framer.buffer.data, m_framer.buffer.length, from)) return;
  msg_t* message = msgframer_next(&m_framer);
  if (!message) return;
  if (!(msg_header(message).flags & MSG_FLAG_QUIET) && log_begin(LOG_LEVEL_TRACE, LOG_CAT_NETWORK)) {
    log_write("Received discovery message:\n");
    msg_print(message);
    log_end();
  }
  network_handle_discovery(message, from);
}

}  // namespace tethra
}  // namespace vekt
