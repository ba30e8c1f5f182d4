#pragma once
// Node discovery on loopback addresses only: the route sends what would go
// to the broadcast address or the multicast group to 127.0.0.1, and joins
// no group, so no datagram leaves the machine.

#include <QHostAddress>
#include <QUdpSocket>
#include <cstring>
#include <string>
#include <vector>

#include "net_fixture.h"
#include "tethra/logic/discovery.h"

namespace net_test {

class LoopbackRoute : public tethra::DiscoveryRoute {
 public:
  QHostAddress listenAddress() const override { return QHostAddress("127.0.0.2"); }
  QHostAddress destination(tethra::network_discovery_t, const QHostAddress& group) const override {
    destinations.push_back(group.toString().toStdString());
    // An IPv6 address on an IPv4 socket: the send fails at once.
    return unreachable ? QHostAddress("::1") : QHostAddress("127.0.0.1");
  }
  bool joinGroup(QUdpSocket*, const QHostAddress& group) const override {
    joined.push_back(group.toString().toStdString());
    return joinWorks;
  }
  mutable std::vector<std::string> destinations, joined;
  bool joinWorks = true;
  bool unreachable = false;
};

// What the master at `address` announces.
inline std::vector<uint8_t> announcement(const std::string& address, int port) {
  return frame_of(msgfield_t::NetworkDiscoveryMsg, msg_type_t::Event, address, endpoint_of(address, port),
                  [](Wmsg& m) { m.str(msgfield_t::NetworkVersion, "v3.26"); });
}

// A datagram that frames as a message and then fails validation: its
// data_offset points into its own header.
inline std::vector<uint8_t> malformed_announcement() {
  std::vector<uint8_t> bytes = announcement("127.0.0.5", 7001);
  uint32_t offset = 16;
  std::memcpy(bytes.data() + 12, &offset, sizeof offset);
  return bytes;
}

}  // namespace net_test
