// What addresses that wrote to a node can take of its router: a node in a
// process of its own under an open-file limit of 1,024 (its router then
// takes 224 connections) and 56 addresses that each wrote one valid message
// and hold four connections, opened again as fast as the node closes them.
// A node that joins by itself, and one the user adds, still get a place
// and become Ready; the closings are told in a few lines.

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>

#include "apiclient.h"
#include "net_fixture.h"
#include "nodeprocess.h"
#include "vekt/weft/weftkey.h"

namespace net_test {
namespace {

namespace fs = std::filesystem;

constexpr const char* kRouterShareKey = "router share rig key";

// Addresses 127.0.1.1 and up, each with one dealer on the node's router
// that writes one ping with its own sender fields, and then as many more as
// asked. ZeroMQ opens every dealer's connection again when the node closes it.
class Writers {
 public:
  Writers(void* context, const std::string& router, int sources, const weftkey_t* key)
      : m_context(context), m_router(router), m_key(key) {
    for (int s = 0; s < sources; ++s) {
      std::string address = "127.0.1." + std::to_string(1 + s);
      m_dealers.push_back({address, open(address)});
    }
  }
  // Each address holds `per_source` dealers in all; its first stays first.
  void grow(int per_source) {
    std::vector<Dealer> grown;
    for (const Dealer& d : m_dealers) {
      grown.push_back(d);
      for (int i = 1; i < per_source; ++i) grown.push_back({d.address, open(d.address)});
    }
    m_dealers.swap(grown);
  }
  ~Writers() {
    for (Dealer& d : m_dealers) zmq_close(d.socket);
  }
  // One valid message from each address, on its first dealer.
  void write(int port) {
    std::string last;
    for (Dealer& d : m_dealers) {
      if (d.address == last) continue;
      last = d.address;
      std::vector<uint8_t> frame = frame_of(msgfield_t::NetworkPingMsg, msg_type_t::Request, d.address,
                                            endpoint_of(d.address, port),
                                            [](Wmsg& m) { m.u64(msgfield_t::NetworkTimestamp, 1); });
      zmq_send(d.socket, frame.data(), frame.size(), ZMQ_DONTWAIT);
    }
  }
  size_t size() const { return m_dealers.size(); }
  // Dealers whose connection is up: with ZMQ_IMMEDIATE only those take a
  // message.
  int connected() const {
    int up = 0;
    for (const Dealer& d : m_dealers) {
      int events = 0;
      size_t size = sizeof events;
      up += zmq_getsockopt(d.socket, ZMQ_EVENTS, &events, &size) == 0 && (events & ZMQ_POLLOUT);
    }
    return up;
  }

 private:
  struct Dealer {
    std::string address;
    void* socket;
  };
  void* open(const std::string& address) {
    void* socket = zmq_socket(m_context, ZMQ_DEALER);
    int linger = 0, reconnect = 50, immediate = 1;
    zmq_setsockopt(socket, ZMQ_LINGER, &linger, sizeof linger);
    zmq_setsockopt(socket, ZMQ_RECONNECT_IVL, &reconnect, sizeof reconnect);
    zmq_setsockopt(socket, ZMQ_IMMEDIATE, &immediate, sizeof immediate);
    if (m_key && m_key->set) {
      zmq_setsockopt(socket, ZMQ_CURVE_SERVERKEY, m_key->curve_public, WEFT_KEY_BYTES);
      zmq_setsockopt(socket, ZMQ_CURVE_PUBLICKEY, m_key->curve_public, WEFT_KEY_BYTES);
      zmq_setsockopt(socket, ZMQ_CURVE_SECRETKEY, m_key->curve_secret, WEFT_KEY_BYTES);
    }
    std::string target = "tcp://" + address + ":0;" + m_router.substr(6);
    zmq_connect(socket, target.c_str());
    return socket;
  }
  void* m_context;
  std::string m_router;
  const weftkey_t* m_key;
  std::vector<Dealer> m_dealers;
};

class RouterShareTest : public ::testing::TestWithParam<bool> {
 protected:
  bool keyed() const { return GetParam(); }
  void SetUp() override {
    if (keyed()) {
      ASSERT_TRUE(zmq_has("curve")) << "this libzmq has no CURVE";
    }
    std::string pattern = (fs::temp_directory_path() / "tethra-routershare-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root = pattern;
    context = zmq_ctx_new();
    int sockets = 4096;
    zmq_ctx_set(context, ZMQ_MAX_SOCKETS, sockets);
    port = free_port_on({"127.0.0.2", "127.0.0.3", "127.0.0.4"});
    ASSERT_NE(port, 0);
    if (keyed()) {
      ASSERT_TRUE(weft_key_derive(strview_make(kRouterShareKey), &key));
    }
  }
  void TearDown() override {
    writers.reset();
    nodes.clear();
    if (context) zmq_ctx_term(context);
    weft_key_clear(&key);
    std::error_code ec;
    if (!root.empty()) fs::remove_all(root, ec);
  }

  NodeProcess* start(const std::string& address, const std::string& name, int files) {
    std::vector<std::string> args{"--address", address, "--port", std::to_string(port), "--folder", folder(name),
                                  "--name", name};
    if (keyed()) args.insert(args.end(), {"--key", kRouterShareKey});
    nodes.push_back(start_with_file_limit(NET_NODE_PATH, args, files));
    return nodes.back().get();
  }
  std::string folder(const std::string& name) const { return root + "/" + name; }
  std::string logOf(const std::string& name) { return read_all(folder(name) + "/node.log"); }
  static bool ready(NodeProcess* at, const std::string& address) {
    return at->ask("ready " + address, "ready") == "ready 1";
  }

  std::string root;
  void* context = nullptr;
  int port = 0;
  weftkey_t key;
  std::unique_ptr<Writers> writers;
  std::vector<std::unique_ptr<NodeProcess>> nodes;
};

TEST_P(RouterShareTest, AddressesThatWroteLeaveAJoiningNodeAndAnAddedOneTheirPlaces) {
  if (!raise_own_limit(4096)) GTEST_SKIP() << "this process cannot hold the connections: open-file limit too low";
  const auto began = std::chrono::steady_clock::now();
  NodeProcess* victim = start("127.0.0.2", "victim", 1024);
  ASSERT_TRUE(victim->waitLine("ready", nullptr)) << logOf("victim");
  const int sources = 56, per_source = 4;
  writers = std::make_unique<Writers>(context, endpoint_of("127.0.0.2", port), sources, &key);
  // Each address wrote once: the node knows them all. Their other dealers
  // come only then: on a busy machine, one that wrote had to be among the
  // few connections the node holds from addresses that never wrote, while
  // four times as many were opened again as fast as it closed them.
  ASSERT_TRUE(wait_until([&] {
    writers->write(port);
    std::string line = victim->ask("nodes", "nodes");
    return line.rfind("nodes " + std::to_string(sources) + " ", 0) == 0;
  })) << logOf("victim");
  writers->grow(per_source);
  // They hold as many connections as the router lets them: all of them
  // where the router took any number of addresses that wrote.
  ASSERT_TRUE(wait_until([&] { return writers->connected() >= 200; })) << writers->connected() << "\n"
                                                                         << logOf("victim");

  // A node that joins by itself, as one that answers discovery does: it
  // writes first and is unknown until then.
  NodeProcess* joining = start("127.0.0.3", "joining", 0);
  ASSERT_TRUE(joining->waitLine("ready", nullptr)) << logOf("joining");
  joining->ask("add 127.0.0.2", "added");
  EXPECT_TRUE(wait_until([&] { return ready(victim, "127.0.0.3"); })) << logOf("victim") << logOf("joining");
  EXPECT_TRUE(wait_until([&] { return ready(joining, "127.0.0.2"); })) << logOf("joining");

  // A node the user adds.
  NodeProcess* added = start("127.0.0.4", "added", 0);
  ASSERT_TRUE(added->waitLine("ready", nullptr)) << logOf("added");
  victim->ask("add 127.0.0.4", "added");
  EXPECT_TRUE(wait_until([&] { return ready(victim, "127.0.0.4"); })) << logOf("victim") << logOf("added");
  EXPECT_TRUE(wait_until([&] { return ready(added, "127.0.0.2"); })) << logOf("added");

  // Every closing was told, in a burst of lines a kind (a bound's line) for
  // each minute at most.
  std::string log = logOf("victim");
  const auto minutes = std::chrono::duration_cast<std::chrono::minutes>(std::chrono::steady_clock::now() - began);
  EXPECT_GE(count_of(log, "WEFT connection from 127.0.1."), 1u) << log;
  EXPECT_LE(count_of(log, "WEFT connection from "), 4 * (size_t)LOG_OUTSIDE_BURST * (size_t)(1 + minutes.count()))
      << log;
  EXPECT_EQ(count_of(log, "WEFT connection from 127.0.0."), 0u) << log;
}

// A node this node wants: added by hand, or found by the discovery
// datagram it sent.
struct WantedCase {
  const char* name;
  void (*want)(const std::string& address, const std::string& endpoint);
  int takes;  // writers' places among the pending it takes
};
const WantedCase kWanted[] = {
    {"ByHand", [](const std::string& address, const std::string&) {
       network_add_manual_node(strview_make(address.c_str()));
       network_update();
     },
     0},
    {"ByDiscovery", [](const std::string& address, const std::string& endpoint) {
       std::vector<uint8_t> datagram =
           frame_of(msgfield_t::NetworkDiscoveryMsg, msg_type_t::Event, address, endpoint,
                    [](Wmsg& m) { m.str(msgfield_t::NetworkVersion, weft_version_text().text); });
       network_handle_discovery(reinterpret_cast<const msg_t*>(datagram.data()), strview_make(address.c_str()));
     },
     1},
};

class WantedNodeTest : public NetTest, public ::testing::WithParamInterface<WantedCase> {
 protected:
  // A dealer from `address` to this node's router that writes nothing and
  // is not opened again once closed, watched.
  struct Stranger {
    socket_ptr socket;
    std::unique_ptr<SocketEvents> events;
  };
  Stranger stranger(const std::string& address) {
    Stranger s{raw_socket(context, ZMQ_DEALER), nullptr};
    int never = -1;
    zmq_setsockopt(s.socket.get(), ZMQ_RECONNECT_IVL, &never, sizeof never);
    s.events = std::make_unique<SocketEvents>(context, s.socket.get());
    zmq_connect(s.socket.get(), ("tcp://" + address + ":0;" + ourEndpoint().substr(6)).c_str());
    return s;
  }
};

// Strangers that come after it and never write take turns among themselves
// at the router; the node this node wants keeps its connection, where it
// was the oldest stranger and the first to go.
TEST_P(WantedNodeTest, StrangersThatComeLaterNeverTakeItsPlaceAtTheRouter) {
  weft_layer()->remote_node_limit = 2;  // the router takes 2 + 16 connections
  bind();
  Peer wanted(context, "127.0.0.3", free_port("127.0.0.3"));
  ASSERT_TRUE(wanted.bound());
  GetParam().want(wanted.address(), wanted.endpoint());
  // Its connection to this node's router comes first.
  Stranger own = stranger(wanted.address());
  ASSERT_TRUE(wait_until([&] { return own.events->opened() == 1; }));
  std::vector<Stranger> later;
  const int strangers = NETWORK_INBOUND_UNPROVEN + 4;
  for (int i = 0; i < strangers; ++i) {
    later.push_back(stranger("127.0.2." + std::to_string(1 + i)));
    ASSERT_TRUE(wait_until([&] { return later.back().events->opened() == 1; })) << i;
  }
  auto dropped = [&] {
    int n = 0;
    for (Stranger& s : later) n += s.events->dropped();
    return n;
  };
  ASSERT_TRUE(wait_until([&] { return dropped() == strangers - NETWORK_INBOUND_UNPROVEN; })) << dropped();
  for (int i = 0; i < 20; ++i) network_update();
  EXPECT_EQ(own.events->dropped(), 0) << log.get();
  EXPECT_EQ(dropped(), strangers - NETWORK_INBOUND_UNPROVEN);
  for (int i = 0; i < strangers - NETWORK_INBOUND_UNPROVEN; ++i)
    EXPECT_EQ(later[i].events->dropped(), 1) << "the oldest strangers went first: " << i;
  // It writes on that connection and answers: Ready.
  std::vector<uint8_t> ping = frame_of(msgfield_t::NetworkPingMsg, msg_type_t::Response, wanted.address(),
                                       wanted.endpoint(), [](Wmsg& m) {
                                         m.b(msgfield_t::Result, true).u64(msgfield_t::NetworkTimestamp, 1);
                                       });
  zmq_send(own.socket.get(), ping.data(), ping.size(), 0);
  EXPECT_TRUE(pump([&] { return node(wanted.address()) && node(wanted.address())->state == WEFT_NODE_Ready; }))
      << log.get();
  EXPECT_EQ(count_of(log.get(), "WEFT connection from 127.0.2."),
            std::min<size_t>(strangers - NETWORK_INBOUND_UNPROVEN, LOG_OUTSIDE_BURST))
      << "a line a stranger, within the burst";
}

// Writers that never answer fill the places for nodes being tried: a node
// this node wants takes one at once; one that only writes takes one once
// those have had their chance to answer.
TEST_P(WantedNodeTest, WritersThatNeverAnswerKeepNoNodeWaitingForADealer) {
  log_enable(LOG_LEVEL_VERBOSE, LOG_CAT_NETWORK, true);  // the wait is told at Verbose
  bind();
  std::vector<Peer*> writers;
  for (int i = 0; i < NETWORK_PENDING_LIMIT; ++i) {
    Peer* p = peer(10 + i);
    p->send(msgfield_t::NetworkPingMsg, msg_type_t::Request, [](Wmsg& m) { m.u64(msgfield_t::NetworkTimestamp, 1); });
    writers.push_back(p);
  }
  auto pending = [&] {
    int n = 0;
    for (Peer* p : writers) n += node(p->address()) && node(p->address())->state == WEFT_NODE_Pending;
    return n;
  };
  ASSERT_TRUE(pump([&] { return pending() == NETWORK_PENDING_LIMIT; })) << log.get();

  Peer* late = peer(40);
  auto writes = [&] {
    late->send(msgfield_t::NetworkPingMsg, msg_type_t::Request,
               [](Wmsg& m) { m.u64(msgfield_t::NetworkTimestamp, 1); });
  };
  writes();
  ASSERT_TRUE(pump([&] { return log.contains("WEFT node 127.0.0.40 waits for a connection"); })) << log.get();
  EXPECT_EQ(node("127.0.0.40")->connection, nullptr);

  Peer wanted(context, "127.0.0.3", free_port("127.0.0.3"));
  ASSERT_TRUE(wanted.bound());
  GetParam().want(wanted.address(), wanted.endpoint());
  network_update();
  ASSERT_NE(node("127.0.0.3"), nullptr);
  EXPECT_EQ(node("127.0.0.3")->state, WEFT_NODE_Pending) << log.get();
  // One added by hand is not held to the limit; one discovered takes a
  // writer's place.
  int writers_pending = pending();
  EXPECT_EQ(writers_pending, NETWORK_PENDING_LIMIT - GetParam().takes);

  // The writers have had their chance: the one that writes again gets a
  // dealer, and one of theirs makes way.
  clock_drive(6, TIMEUNIT_SECONDS);
  writes();
  EXPECT_TRUE(pump([&] { return node("127.0.0.40")->state == WEFT_NODE_Pending; })) << log.get();
  EXPECT_EQ(pending(), writers_pending - 1);
  EXPECT_EQ(node("127.0.0.3")->state, WEFT_NODE_Pending) << "a node this node wants never makes way";
}

INSTANTIATE_TEST_SUITE_P(ManualOrDiscovered, WantedNodeTest, ::testing::ValuesIn(kWanted),
                         [](const ::testing::TestParamInfo<WantedCase>& info) { return info.param.name; });

INSTANTIATE_TEST_SUITE_P(KeyedOrNot, RouterShareTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Keyed" : "Open"; });

}  // namespace
}  // namespace net_test
