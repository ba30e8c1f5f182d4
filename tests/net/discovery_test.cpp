// Node discovery on loopback addresses only (loopbackroute.h). The test's
// own UDP sockets play the other nodes.

#include <sstream>
#include <QCoreApplication>
#include <QUdpSocket>

#include "app/app_fixture.h"
#include "loopbackroute.h"
#include "tethra/logic/appoptions.h"
#include "tethra/logic/discovery.h"
#include "vekt/core/heap.h"
#include "vekt/msg/msgframer.h"

namespace net_test {
namespace {

using tethra::Discovery;

class DiscoveryTest : public app_test::AppFixture {
 protected:
  void SetUp() override {
    AppFixture::SetUp();
    clock_drive_start(1, 1700000000ll * 1000000);
    weft_init();
    tethra::discovery_set_route(&route);
    network_set_address_provider(one_address, const_cast<char*>("127.0.0.2"));
    network_open();
    udpPort = 0;
    for (int attempt = 0; attempt < 20 && !udpPort; ++attempt) {
      int candidate = free_port("127.0.0.2", true);
      if (port_free("127.0.0.1", candidate, true)) udpPort = candidate;
    }
    ASSERT_NE(udpPort, 0);
    tethra::options_t& o = *vekt::tethra::app_options();
    o.enableNetwork = true;
    o.networkMaster = true;
    o.networkPort = udpPort;  // the same number as the router's port
    string_assign_cstr(&o.networkDiscoveryMode, "Broadcast");
    string_assign_cstr(&o.networkMulticastGroup, "239.3.6.8");
    network_handle_options(true, udpPort);
    ASSERT_EQ(network_state(), 1);
  }
  void TearDown() override {
    delete discovery;
    QCoreApplication::processEvents();  // sockets deleted later
    network_close();
    network_set_address_provider(nullptr, nullptr);
    tethra::discovery_set_route(nullptr);
    weft_shutdown();
    clock_drive_stop();
    AppFixture::TearDown();
  }

  void start() { discovery = new Discovery(nullptr); }
  bool logged(const std::string& text) { return logText().find(text) != std::string::npos; }
  size_t times(const std::string& text) { return count_of(logText(), text); }

  // Runs Qt's events and the application's tick, as the program does,
  // until `done`.
  bool events(const std::function<bool()>& done) {
    return wait_until(done, [this] {
      QCoreApplication::processEvents();
      emit app->tick();
    });
  }

  // A node elsewhere sends `bytes` from its own address to the listener.
  void datagram(const char* from, const std::vector<uint8_t>& bytes) {
    QUdpSocket sender;
    ASSERT_TRUE(sender.bind(QHostAddress(from), 0));
    sender.writeDatagram(reinterpret_cast<const char*>(bytes.data()), (qint64)bytes.size(), QHostAddress("127.0.0.2"),
                         (quint16)udpPort);
    sender.waitForBytesWritten(1000);
  }
  // The rig's key in the options, taken by the network.
  void useKey(const char* key) {
    ASSERT_TRUE(weft_key_store(strview_make(key), &weft_options()->network_key));
    network_handle_options(true, udpPort);
  }
  // `bytes` followed by their digest under `key`.
  static std::vector<uint8_t> keyed(std::vector<uint8_t> bytes, const weftkey_t& key) {
    uint8_t trailer[WEFT_KEY_TRAILER_BYTES];
    weft_key_sign(&key, bytes.data(), bytes.size(), trailer);
    bytes.insert(bytes.end(), trailer, trailer + sizeof trailer);
    return bytes;
  }
  static weftnode_t* node_at(const char* address) {
    stringid_t id = id_of(address);
    weftnode_t* n = weft_node_find(id);
    stringid_release(&id);
    return n;
  }
  // Sends `count` datagrams made by `make` in runs the socket can hold, each
  // run read before the next is sent, so that every one is read.
  void flood(int count, const std::function<std::vector<uint8_t>(int)>& make, const char* from) {
    for (int sent = 0; sent < count;) {
      for (int i = 0; i < 100 && sent < count; ++i, ++sent) datagram(from, make(sent));
      ASSERT_TRUE(events([this] { return !discovery->socket()->hasPendingDatagrams(); })) << sent;
    }
  }

  LoopbackRoute route;
  Discovery* discovery = nullptr;
  int udpPort = 0;
};

TEST_F(DiscoveryTest, TheMasterAnnouncesItselfEveryFiveSecondsFromItsOwnAddress) {
  QUdpSocket listener;
  ASSERT_TRUE(listener.bind(QHostAddress("127.0.0.1"), (quint16)udpPort));
  start();
  ASSERT_NE(discovery->socket(), nullptr);
  EXPECT_TRUE(logged("Waiting for WEFT node broadcast on port: " + std::to_string(udpPort)));
  std::vector<uint32_t> refs;
  for (int round = 0; round < 2; ++round) {
    discovery->handleUpdate();
    discovery->handleUpdate();  // within 5 s: nothing more
    ASSERT_TRUE(events([&] { return listener.hasPendingDatagrams(); }));
    QHostAddress from;
    std::vector<uint8_t> bytes((size_t)listener.pendingDatagramSize());
    listener.readDatagram(reinterpret_cast<char*>(bytes.data()), (qint64)bytes.size(), &from);
    EXPECT_EQ(from.toString().toStdString(), "127.0.0.2");
    msgframer_t framer;
    msgframer_init(&framer);
    void* at = nullptr;
    ASSERT_TRUE(msgframer_prepare(&framer, bytes.size(), &at));
    std::memcpy(at, bytes.data(), bytes.size());
    msgframer_commit(&framer, bytes.size());
    const msg_t* m = msgframer_next(&framer);
    ASSERT_NE(m, nullptr);
    msg_t header = msg_header(m);
    EXPECT_EQ(header.id, msgfield_t::NetworkDiscoveryMsg);
    EXPECT_EQ(header.type, msg_type_t::Event);
    EXPECT_EQ(header.flags & MSG_FLAG_QUIET, MSG_FLAG_QUIET);
    refs.push_back(header.ref_num);
    strview_t text;
    EXPECT_TRUE(weft_field_string(m, msgfield_t::NetworkEndpoint, &text));
    EXPECT_EQ(text_of(text), endpoint_of("127.0.0.2", udpPort));
    msgframer_free(&framer);
    EXPECT_FALSE(listener.hasPendingDatagrams());
    clock_drive(6, TIMEUNIT_SECONDS);
  }
  EXPECT_EQ(refs, (std::vector<uint32_t>{0, 1}));
  EXPECT_EQ(route.destinations.size(), 2u);
}

TEST_F(DiscoveryTest, ANodeThatIsNotTheMasterSendsNothingButConnectsToTheMasterItHears) {
  vekt::tethra::app_options()->networkMaster = false;
  QUdpSocket listener;
  ASSERT_TRUE(listener.bind(QHostAddress("127.0.0.1"), (quint16)udpPort));
  start();
  discovery->handleUpdate();
  EXPECT_TRUE(route.destinations.empty());
  datagram("127.0.0.5", announcement("127.0.0.5", 7001));
  ASSERT_TRUE(events([&] {
    stringid_t id = id_of("127.0.0.5");
    weftnode_t* n = weft_node_find(id);
    stringid_release(&id);
    return n && n->state == WEFT_NODE_Pending;
  })) << logText();
  EXPECT_TRUE(logged("Discovered Tethra WEFT node at: tcp://127.0.0.5:7001 (version v3.26)"));
  QCoreApplication::processEvents();
  EXPECT_FALSE(listener.hasPendingDatagrams());
}

TEST_F(DiscoveryTest, OnlyTheFirstMessageOfADatagramIsReadAndJunkIsDropped) {
  start();
  std::vector<uint8_t> junk(200, 0xAB);
  datagram("127.0.0.6", junk);
  std::vector<uint8_t> two = announcement("127.0.0.6", 7001);
  std::vector<uint8_t> second = announcement("127.0.0.6", 7002);
  two.insert(two.end(), second.begin(), second.end());
  datagram("127.0.0.6", two);
  datagram("127.0.0.7", announcement("127.0.0.8", 7003));  // speaks for another address
  ASSERT_TRUE(events([&] { return logged("Discovery message from 127.0.0.7 ignored: it names 127.0.0.8"); }))
      << logText();
  EXPECT_EQ(times("Discovered Tethra WEFT node at: tcp://127.0.0.6:"), 1u);
  EXPECT_TRUE(logged("Discovered Tethra WEFT node at: tcp://127.0.0.6:7001"));
  stringid_t id = id_of("127.0.0.8");
  EXPECT_EQ(weft_node_find(id), nullptr);
  stringid_release(&id);
}

// A datagram the framer has no room for is read into nothing: the pass goes
// on to the next one, and no later pass meets the dropped one again.
TEST_F(DiscoveryTest, ADatagramWithoutRoomIsDroppedAndTheNextIsStillRead) {
  start();
  ASSERT_NE(discovery->socket(), nullptr);
  // Both wait on the socket before the pass: loopback hands them over at once.
  datagram("127.0.0.5", announcement("127.0.0.5", 7001));
  datagram("127.0.0.6", announcement("127.0.0.6", 7002));
  ASSERT_TRUE(discovery->socket()->hasPendingDatagrams());
  // The framer's buffer is still empty: the first datagram's room is the
  // first allocation of the pass, and it fails.
  heap_fail_next(1);
  discovery->processPendingDatagrams();
  heap_fail_next(0);
  EXPECT_TRUE(logged("FATAL ERROR failed to allocate")) << logText();
  EXPECT_TRUE(logged("Discovered Tethra WEFT node at: tcp://127.0.0.6:7002")) << logText();
  EXPECT_FALSE(discovery->socket()->hasPendingDatagrams());
  // Later passes with room to spare do not meet it either.
  discovery->processPendingDatagrams();
  QCoreApplication::processEvents();
  EXPECT_FALSE(logged("127.0.0.5")) << logText();
  stringid_t id = id_of("127.0.0.5");
  EXPECT_EQ(weft_node_find(id), nullptr);
  stringid_release(&id);
}

TEST_F(DiscoveryTest, ManualModeMakesNoSocket) {
  string_assign_cstr(&vekt::tethra::app_options()->networkDiscoveryMode, "Sometimes");  // no mode's name: Manual
  start();
  discovery->handleUpdate();
  EXPECT_EQ(discovery->mode(), tethra::NETWORK_DISCOVERY_MANUAL);
  EXPECT_EQ(discovery->socket(), nullptr);
  EXPECT_TRUE(route.destinations.empty());
  EXPECT_FALSE(logged("Waiting for WEFT node broadcast"));
}

TEST_F(DiscoveryTest, MulticastJoinsTheGroupAndOnlyItsChangesRestartTheListener) {
  string_assign_cstr(&vekt::tethra::app_options()->networkDiscoveryMode, "multicast");
  start();
  EXPECT_EQ(discovery->mode(), tethra::NETWORK_DISCOVERY_MULTICAST);
  EXPECT_EQ(route.joined, (std::vector<std::string>{"239.3.6.8"}));
  EXPECT_TRUE(logged("Listening to multicast group: 239.3.6.8"));
  discovery->handleUpdate();
  EXPECT_EQ(route.destinations, (std::vector<std::string>{"239.3.6.8"}));

  string_assign_cstr(&vekt::tethra::app_options()->networkMulticastGroup, "239.3.6.9");
  emit app->optionsChanged();
  EXPECT_EQ(route.joined.back(), "239.3.6.9");
  EXPECT_EQ(times("Waiting for WEFT node broadcast on port"), 2u);

  // In Broadcast mode the group is nobody's business.
  string_assign_cstr(&vekt::tethra::app_options()->networkDiscoveryMode, "Broadcast");
  emit app->optionsChanged();
  string_assign_cstr(&vekt::tethra::app_options()->networkMulticastGroup, "239.3.6.10");
  emit app->optionsChanged();
  EXPECT_EQ(times("Waiting for WEFT node broadcast on port"), 3u);
  EXPECT_EQ(route.joined.size(), 2u);
}

TEST_F(DiscoveryTest, AFailedJoinOrBindLeavesNoListenerAndNothingUsesTheGoneSocket) {
  route.joinWorks = false;
  string_assign_cstr(&vekt::tethra::app_options()->networkDiscoveryMode, "Multicast");
  start();
  EXPECT_EQ(discovery->socket(), nullptr);
  EXPECT_TRUE(logged("Failed to join multicast group"));

  // Someone else holds the port on that address, without sharing it.
  route.joinWorks = true;
  string_assign_cstr(&vekt::tethra::app_options()->networkDiscoveryMode, "Broadcast");
  QUdpSocket squatter;
  ASSERT_TRUE(squatter.bind(QHostAddress("127.0.0.2"), (quint16)udpPort, QUdpSocket::DontShareAddress));
  emit app->optionsChanged();
  EXPECT_EQ(discovery->socket(), nullptr);
  EXPECT_TRUE(logged("Failed to bind UDP socket for node discovery"));
  EXPECT_EQ(times("Waiting for WEFT node broadcast on port"), 1u);  // only the multicast attempt got that far
  discovery->handleUpdate();  // tries again, fails again, sends nothing
  EXPECT_EQ(discovery->socket(), nullptr);
  EXPECT_TRUE(route.destinations.empty());
}

TEST_F(DiscoveryTest, AFailedSendDropsTheSocketAndTheNextRoundMakesANewOne) {
  route.unreachable = true;
  start();
  discovery->handleUpdate();
  EXPECT_TRUE(logged("Failed to send client discovery message"));
  EXPECT_EQ(discovery->socket(), nullptr);
  route.unreachable = false;
  clock_drive(6, TIMEUNIT_SECONDS);
  discovery->handleUpdate();
  EXPECT_NE(discovery->socket(), nullptr);
  EXPECT_EQ(times("Waiting for WEFT node broadcast on port"), 2u);
}

TEST_F(DiscoveryTest, TheListenerFollowsTheNetwork) {
  start();
  ASSERT_NE(discovery->socket(), nullptr);
  network_handle_options(false, udpPort);
  emit app->tick();
  EXPECT_EQ(discovery->socket(), nullptr);
  EXPECT_TRUE(logged("Stopped listener for WEFT node broadcast"));
  network_handle_options(true, udpPort);
  emit app->tick();
  EXPECT_NE(discovery->socket(), nullptr);
  vekt::tethra::app_options()->enableNetwork = false;
  emit app->optionsChanged();
  EXPECT_EQ(discovery->socket(), nullptr);
}

// Datagrams from many made-up sources fill the node table at most to its
// bound, and only for a while: records that were tried and never answered
// make room, so a genuine node heard afterwards is taken and connected.
TEST_F(DiscoveryTest, MadeUpNodesCannotFillTheNodeTableForGood) {
  weft_layer()->remote_node_limit = 6;  // this node and five others
  vekt::tethra::app_options()->networkMaster = false;
  start();
  for (int i = 1; i <= 10; ++i) {
    std::string from = "127.0.1." + std::to_string(i);
    datagram(from.c_str(), announcement(from, 7001));
  }
  ASSERT_TRUE(events([&] { return logged("Node record refused, limit of 6 reached: 127.0.1."); }))
      << logText();
  EXPECT_EQ(weft_node_count(), 6);
  // They are tried and never answer.
  clock_drive(31, TIMEUNIT_SECONDS);
  network_update();
  void* context = zmq_ctx_new();
  {
    Peer genuine(context, "127.0.0.3", free_port("127.0.0.3"));
    ASSERT_TRUE(genuine.bound());
    datagram("127.0.0.3", frame_of(msgfield_t::NetworkDiscoveryMsg, msg_type_t::Event, "127.0.0.3",
                                   genuine.endpoint(), [](Wmsg& m) { m.str(msgfield_t::NetworkVersion, "v3.26"); }));
    weftnode_t* n = nullptr;
    ASSERT_TRUE(events([&] {
      stringid_t id = id_of("127.0.0.3");
      n = weft_node_find(id);
      stringid_release(&id);
      return n && n->state == WEFT_NODE_Pending;
    })) << logText();
    EXPECT_TRUE(logged("expired (it never answered); it is now 127.0.0.3")) << logText();
    EXPECT_EQ(weft_node_count(), 6);
    // It answers, and is Ready.
    std::vector<Received> seen;
    ASSERT_TRUE(genuine.receiveUntil(msgfield_t::NetworkPingMsg, &seen, [] { network_update(); }));
    genuine.connectTo(endpoint_of("127.0.0.2", udpPort));
    genuine.send(msgfield_t::NetworkPingMsg, msg_type_t::Response, [](Wmsg& m) {
      m.b(msgfield_t::Result, true).u64(msgfield_t::NetworkTimestamp, (uint64_t)time_wall_us());
    });
    EXPECT_TRUE(wait_until([&] { return n->state == WEFT_NODE_Ready; }, [] { network_update(); })) << logText();
  }
  zmq_ctx_term(context);
}

// With a network key, datagrams carry a digest under it: the master's own
// do, one without a digest or with another key's is ignored (a burst of
// lines, then counted), and one with the rig's digest connects the node.
TEST_F(DiscoveryTest, WithANetworkKeyOnlyDatagramsCarryingItsDigestAreTaken) {
  useKey("rig key");
  ASSERT_EQ(network_state(), 1) << logText();
  ASSERT_TRUE(network_key()->set);
  weftkey_t rig, other;
  ASSERT_TRUE(weft_key_derive(strview_make("rig key"), &rig));
  ASSERT_TRUE(weft_key_derive(strview_make("another key"), &other));

  // The master's own datagram carries the rig's digest.
  QUdpSocket listener;
  ASSERT_TRUE(listener.bind(QHostAddress("127.0.0.1"), (quint16)udpPort));
  start();
  discovery->handleUpdate();
  ASSERT_TRUE(events([&] { return listener.hasPendingDatagrams(); }));
  std::vector<uint8_t> sent((size_t)listener.pendingDatagramSize());
  listener.readDatagram(reinterpret_cast<char*>(sent.data()), (qint64)sent.size());
  ASSERT_GT(sent.size(), WEFT_KEY_TRAILER_BYTES);
  const size_t body = sent.size() - WEFT_KEY_TRAILER_BYTES;
  EXPECT_EQ(msg_header(reinterpret_cast<const msg_t*>(sent.data())).num_bytes, body);
  EXPECT_TRUE(weft_key_verify(&rig, sent.data(), body, sent.data() + body, WEFT_KEY_TRAILER_BYTES));
  EXPECT_FALSE(weft_key_verify(&other, sent.data(), body, sent.data() + body, WEFT_KEY_TRAILER_BYTES));

  // Two sources that take turns, one without a digest, one with another
  // key's.
  for (int i = 0; i < 200; ++i) {
    if (i % 2)
      datagram("127.0.0.6", keyed(announcement("127.0.0.6", 7002), other));
    else
      datagram("127.0.0.5", announcement("127.0.0.5", 7001));
    if (i % 20 == 0) QCoreApplication::processEvents();
  }
  datagram("127.0.0.7", keyed(announcement("127.0.0.7", 7003), rig));
  ASSERT_TRUE(events([&] { return node_at("127.0.0.7") != nullptr; })) << logText();
  EXPECT_EQ(node_at("127.0.0.5"), nullptr);
  EXPECT_EQ(node_at("127.0.0.6"), nullptr);
  EXPECT_EQ(times("Discovery message from 127.0.0.5 ignored: it does not carry this network's key"),
            LOG_OUTSIDE_BURST / 2)
      << logText();
  EXPECT_EQ(times("it does not carry this network's key"), LOG_OUTSIDE_BURST) << logText();
  EXPECT_TRUE(logged("Discovered Tethra WEFT node at: tcp://127.0.0.7:7003")) << logText();
  // A minute on, the next one is said again, with the count of the others.
  clock_drive(LOG_REPEAT_SECONDS + 1, TIMEUNIT_SECONDS);
  datagram("127.0.0.6", keyed(announcement("127.0.0.6", 7002), other));
  ASSERT_TRUE(events([&] {
    return logged("Discovery message from 127.0.0.6 ignored: it does not carry this network's key (");
  })) << logText();
  EXPECT_TRUE(logged(" more like it since the last such line)")) << logText();
  EXPECT_EQ(logText().find("rig key"), std::string::npos);
  weft_key_clear(&rig);
  weft_key_clear(&other);
}

// Forged datagrams, however many and from however many sources, and nodes
// discovered, are told a burst of lines a kind and then a count a minute.
TEST_F(DiscoveryTest, AFloodOfDatagramsIsToldWithACountNotLineByLine) {
  vekt::tethra::app_options()->networkMaster = false;
  start();
  struct Kind {
    const char* name;
    std::function<void(int)> send;
    std::string line;
  };
  const Kind kinds[] = {
      {"datagrams that name another address",
       [&](int i) { datagram("127.0.0.5", announcement("127.0.3." + std::to_string(i % 200 + 1), 7001)); },
       "Discovery message from 127.0.0.5 ignored: it names 127.0.3."},
      {"nodes of another version from many sources",
       [&](int i) {
         std::string from = "127.0.4." + std::to_string(i % 100 + 1);
         datagram(from.c_str(), frame_of(msgfield_t::NetworkDiscoveryMsg, msg_type_t::Event, from,
                                         endpoint_of(from, 7001), [](Wmsg& m) { m.str(msgfield_t::NetworkVersion, "v0.1"); }));
       },
       "WEFT node version mismatch for: tcp://127.0.4."},
  };
  // Lines of `text` that tell a count.
  auto counted = [&](const std::string& text) {
    std::istringstream lines(logText());
    size_t n = 0;
    for (std::string line; std::getline(lines, line);)
      n += line.find(text) != std::string::npos && line.find(" more like it since the last such line)") != std::string::npos;
    return n;
  };
  int marker = 0;
  for (const Kind& k : kinds) {
    SCOPED_TRACE(k.name);
    for (int i = 0; i < 300; ++i) {
      k.send(i);
      if (i % 20 == 0) QCoreApplication::processEvents();
    }
    // Datagrams are read in order: once the marker's node exists, the
    // flood before it was read.
    std::string from = "127.0.5." + std::to_string(++marker);
    datagram(from.c_str(), announcement(from, 7001));
    ASSERT_TRUE(events([&] {
      stringid_t id = id_of(from);
      bool known = weft_node_find(id) != nullptr;
      stringid_release(&id);
      return known;
    })) << logText();
    EXPECT_EQ(times(k.line), LOG_OUTSIDE_BURST) << logText();
    EXPECT_EQ(counted(k.line), 0u);
    clock_drive(LOG_REPEAT_SECONDS + 1, TIMEUNIT_SECONDS);
    k.send(299);  // one that is not connected: the version mismatch is said anew
    ASSERT_TRUE(events([&] { return counted(k.line) == 1; })) << logText();
  }
  EXPECT_LT(logText().size(), 200u << 10) << "a flood of 600 datagrams is a few lines";
}

// However many malformed datagrams one source sends, the log holds a burst
// of lines of each kind and a count, and a node heard after them is taken.
TEST_F(DiscoveryTest, MalformedDatagramsAreToldInABurstOfLinesNotOneEach) {
  vekt::tethra::app_options()->networkMaster = false;
  start();
  flood(3000, [](int) { return malformed_announcement(); }, "127.0.0.5");
  EXPECT_EQ(times("Failed msg validation: msg->data_offset >= sizeof(msg_t)"), LOG_OUTSIDE_BURST) << logText();
  EXPECT_EQ(times("Malformed msg detected: "), LOG_OUTSIDE_BURST) << logText();
  const std::string text = logText();
  EXPECT_EQ(text.find("0x"), std::string::npos) << "no address of the process in a line";
  EXPECT_LT(std::count(text.begin(), text.end(), '\n'), 60) << text;
  datagram("127.0.0.6", announcement("127.0.0.6", 7002));
  ASSERT_TRUE(events([&] { return logged("Discovered Tethra WEFT node at: tcp://127.0.0.6:7002"); })) << logText();
  // A minute on, the count of those not written comes with the next line.
  clock_drive(LOG_REPEAT_SECONDS + 1, TIMEUNIT_SECONDS);
  datagram("127.0.0.5", malformed_announcement());
  ASSERT_TRUE(events([&] {
    return logged("Failed msg validation: msg->data_offset >= sizeof(msg_t) (" +
                  std::to_string(3000 - LOG_OUTSIDE_BURST) + " more like it since the last such line)");
  })) << logText();
}

// With a network key, a datagram's digest is checked before anything else:
// malformed datagrams without it are not even framed, so they say nothing
// of their contents, only that they lack the key.
TEST_F(DiscoveryTest, WithANetworkKeyTheDigestIsCheckedBeforeTheDatagramIsFramed) {
  useKey("rig key");
  ASSERT_TRUE(network_key()->set);
  vekt::tethra::app_options()->networkMaster = false;
  start();
  weftkey_t other;
  ASSERT_TRUE(weft_key_derive(strview_make("another key"), &other));
  // Half of them with a digest, under another key.
  auto make = [&](int i) { return i % 2 ? keyed(malformed_announcement(), other) : malformed_announcement(); };
  flood(1000, make, "127.0.0.5");
  weft_key_clear(&other);
  EXPECT_FALSE(logged("Failed msg validation")) << logText();
  EXPECT_FALSE(logged("Malformed msg")) << logText();
  EXPECT_EQ(times("Discovery message from 127.0.0.5 ignored: it does not carry this network's key"), LOG_OUTSIDE_BURST)
      << logText();
}

// The socket is read for a bounded share of each tick: what is left waits
// in the socket for the next tick, and nothing is lost that the share can
// take in time.
TEST_F(DiscoveryTest, DatagramsTakeABoundedShareOfEachTick) {
  vekt::tethra::app_options()->networkMaster = false;
  start();
  const int kNodes = 150;  // fewer than the socket holds, more than two ticks' shares
  auto heard = [] {
    int n = 0;
    for (int64_t i = 0; i < weft_node_count(); ++i) n += !weft_node_at(i)->is_local && !weft_node_at(i)->is_internal;
    return n;
  };
  for (int i = 0; i < kNodes; ++i) {
    std::string from = "127.0.2." + std::to_string(i + 1);
    datagram(from.c_str(), announcement(from, 7001));
  }
  ASSERT_TRUE(discovery->socket()->hasPendingDatagrams());
  discovery->processPendingDatagrams();  // as the socket's signal does
  EXPECT_EQ(heard(), tethra::DISCOVERY_DATAGRAMS_PER_TICK);
  discovery->processPendingDatagrams();  // the share is spent until the tick
  EXPECT_EQ(heard(), tethra::DISCOVERY_DATAGRAMS_PER_TICK);
  EXPECT_TRUE(discovery->socket()->hasPendingDatagrams());
  emit app->tick();
  EXPECT_EQ(heard(), 2 * tethra::DISCOVERY_DATAGRAMS_PER_TICK);
  ASSERT_TRUE(events([&] { return heard() == kNodes; })) << heard();
  EXPECT_FALSE(discovery->socket()->hasPendingDatagrams());
}

// A host with several addresses: the master sends from the address its
// datagrams name, whichever address the listener is on, so that other nodes
// (which take a datagram only from the address it names) hear it.
TEST_F(DiscoveryTest, TheMasterSendsFromTheAddressItNamesOnAHostWithSeveral) {
  network_handle_options(false, udpPort);
  network_set_address_provider(one_address, const_cast<char*>("127.0.0.3"));
  network_handle_options(true, udpPort);
  ASSERT_EQ(text_of(network_local_address()), "127.0.0.3");
  QUdpSocket listener;
  ASSERT_TRUE(listener.bind(QHostAddress("127.0.0.1"), (quint16)udpPort));
  start();  // listening on 127.0.0.2, another address of this host
  discovery->handleUpdate();
  ASSERT_TRUE(events([&] { return listener.hasPendingDatagrams(); }));
  QHostAddress from;
  std::vector<uint8_t> bytes((size_t)listener.pendingDatagramSize());
  listener.readDatagram(reinterpret_cast<char*>(bytes.data()), (qint64)bytes.size(), &from);
  strview_t named;
  ASSERT_TRUE(weft_field_string(reinterpret_cast<const msg_t*>(bytes.data()), msgfield_t::NetworkAddress, &named));
  EXPECT_EQ(text_of(named), "127.0.0.3");
  EXPECT_EQ(from.toString().toStdString(), "127.0.0.3");
  // The address changes: the next datagram leaves from the new one.
  network_handle_options(false, udpPort);
  network_set_address_provider(one_address, const_cast<char*>("127.0.0.4"));
  clock_drive(11, TIMEUNIT_SECONDS);
  network_handle_options(true, udpPort);
  ASSERT_EQ(text_of(network_local_address()), "127.0.0.4");
  clock_drive(6, TIMEUNIT_SECONDS);
  discovery->handleUpdate();
  ASSERT_TRUE(events([&] { return listener.hasPendingDatagrams(); })) << logText();
  listener.readDatagram(reinterpret_cast<char*>(bytes.data()), (qint64)bytes.size(), &from);
  EXPECT_EQ(from.toString().toStdString(), "127.0.0.4");
}

// What the key proves: a datagram with the rig's digest comes from a node of
// the rig, whichever of its host's addresses it left from, and connects the
// address it names; without a key, or with another key's digest, a
// datagram from another address than it names is refused.
TEST_F(DiscoveryTest, WithTheRigsDigestADatagramFromAnotherAddressOfItsHostIsTaken) {
  useKey("rig key");
  ASSERT_TRUE(network_key()->set);
  vekt::tethra::app_options()->networkMaster = false;
  start();
  weftkey_t rig, other;
  ASSERT_TRUE(weft_key_derive(strview_make("rig key"), &rig));
  ASSERT_TRUE(weft_key_derive(strview_make("another key"), &other));
  datagram("127.0.0.6", keyed(announcement("127.0.0.8", 7004), other));
  datagram("127.0.0.6", keyed(announcement("127.0.0.7", 7003), rig));
  ASSERT_TRUE(events([&] { return node_at("127.0.0.7") && node_at("127.0.0.7")->state == WEFT_NODE_Pending; }))
      << logText();
  EXPECT_EQ(text_of(node_at("127.0.0.7")->endpoint), "tcp://127.0.0.7:7003");
  EXPECT_EQ(node_at("127.0.0.6"), nullptr);
  EXPECT_EQ(node_at("127.0.0.8"), nullptr);
  weft_key_clear(&rig);
  weft_key_clear(&other);
}

}  // namespace
}  // namespace net_test
