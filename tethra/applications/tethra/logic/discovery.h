#pragma once
// Node discovery: the master node sends a NetworkDiscoveryMsg as one UDP
// datagram every 5 s, to the broadcast address or to a multicast group, on
// the network port; every node that is not in Manual mode listens there and
// hands each datagram's message to the node network, which connects to the
// node the datagram came from. Driven by the application's tick and options
// changes, on the GUI thread, where datagrams take a bounded share of each
// tick: a flood waits in the socket (and is dropped by the system) rather
// than holding the thread.

#include <QHostAddress>
#include <QObject>

#include <cstdint>

#include "tethra/logic/optionmodes.h"
#include "vekt/core/string.h"
#include "vekt/core/time.h"
#include "vekt/msg/msg.h"
#include "vekt/msg/msgframer.h"

class QUdpSocket;

namespace vekt {
namespace tethra {

// Datagrams read in one tick at most, and the time they may take.
constexpr int32_t DISCOVERY_DATAGRAMS_PER_TICK = 64;
constexpr uint64_t DISCOVERY_READ_US_PER_TICK = 3000;

// Where discovery listens and sends: any IPv4 address, the broadcast address
// or the group. Tests give loopback addresses instead, so that no datagram
// (and no group join) leaves the machine.
class DiscoveryRoute {
 public:
  virtual ~DiscoveryRoute();
  virtual QHostAddress listenAddress() const;
  virtual QHostAddress destination(network_discovery_t mode, const QHostAddress& group) const;
  virtual bool joinGroup(QUdpSocket* socket, const QHostAddress& group) const;
};

DiscoveryRoute* discovery_route();
// Test seam: null restores the real route.
void discovery_set_route(DiscoveryRoute* route);

class Discovery : public QObject {
  Q_OBJECT

 public:
  explicit Discovery(QObject* parent);
  ~Discovery() override;

  QUdpSocket* socket() const { return m_socket; }
  network_discovery_t mode() const { return m_mode; }

 public slots:
  void handleOptions();
  void handleUpdate();
  void processPendingDatagrams();

 private:
  void startListener();
  void stopListener();
  void deleteSocketNow();
  void sendDiscoveryMessage();
  QUdpSocket* senderSocket();
  void handleDatagram(QByteArray source);

  network_discovery_t m_mode = NETWORK_DISCOVERY_MANUAL;
  int32_t m_referenceCounter = 0;
  int32_t m_port = 0;
  string_t m_group;
  timeout_t m_broadcastTimer;
  msgbuilder_t m_builder;
  msgframer_t m_framer;
  QUdpSocket* m_socket = nullptr;
  QUdpSocket* m_sender = nullptr;
  string_t m_senderAddress;                                // what m_sender is bound to
  int32_t m_datagramsLeft = DISCOVERY_DATAGRAMS_PER_TICK;  // this tick's share
  uint64_t m_readTicks = 0;                                // counter ticks spent reading this tick
};

}  // namespace tethra
}  // namespace vekt
