#pragma once
// Node discovery: the master node sends a NetworkDiscoveryMsg as one UDP
// datagram every 5 s, to the broadcast address or to a multicast group, on
// the network port; every node that is not in Manual mode listens there and
// hands each datagram's message to the node network, which connects to the
// node the datagram came from. Driven by the application's tick and options
// changes, on the GUI thread.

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

  network_discovery_t m_mode = NETWORK_DISCOVERY_MANUAL;
  int32_t m_referenceCounter = 0;
  int32_t m_port = 0;
  string_t m_group;
  timeout_t m_broadcastTimer;
  msgbuilder_t m_builder;
  msgframer_t m_framer;
  QUdpSocket* m_socket = nullptr;
};

}  // namespace tethra
}  // namespace vekt
