// The application logic's part in the node network: it opens the network
// and the external API at start, binds and opens them as the options say on
// the tick, reports the network's state, adds manual nodes through the
// prompter, and closes everything at shutdown.

#include "logic/logic_fixture.h"
#include "loopbackroute.h"
#include "net_fixture.h"
#include "tethra/logic/actions.h"
#include "tethra/logic/discovery.h"
#include "tethra/ui/contextmenus.h"
#include "vekt/weft/weftapi.h"

#include <QCoreApplication>

#include <algorithm>
#include <memory>
#include <set>

namespace net_test {
namespace {

class LogicNetTest : public logic_test::LogicTest {
 protected:
  void SetUp() override {
    LogicTest::SetUp();
    network_set_address_provider(one_address, const_cast<char*>("127.0.0.2"));
    port = free_port("127.0.0.2");
    tethra::options_t& o = options();
    o.networkPort = port;
    string_assign_cstr(&o.networkDiscoveryMode, "Manual");  // no datagram from these tests
    string_assign_cstr(&o.apiServerEndpoint, endpoint_of("127.0.0.1", free_port("127.0.0.1")).c_str());
    string_assign_cstr(&o.apiPublisherEndpoint, endpoint_of("127.0.0.1", free_port("127.0.0.1")).c_str());
  }
  void TearDown() override {
    LogicTest::TearDown();
    network_set_address_provider(nullptr, nullptr);
  }
  void changeOptions() {
    changecounter_touch(&options().changes);
    tick();
  }
  int port = 0;
};

TEST_F(LogicNetTest, TheOptionsBindTheNetworkAndOpenTheApiAndShutdownClosesBoth) {
  options().enableNetwork = true;
  options().enableAPI = true;
  startLogic();
  EXPECT_NE(logic->discovery(), nullptr);
  ASSERT_NE(network_context(), nullptr);
  tick();
  EXPECT_EQ(network_state(), 1);
  EXPECT_TRUE(api_is_open());
  int before = heard.network;
  options().enableNetwork = false;
  changeOptions();
  EXPECT_EQ(network_state(), 0);
  tick();
  EXPECT_GT(heard.network, before);  // the state changed: the node table hears of it
  options().enableNetwork = true;
  changeOptions();
  EXPECT_EQ(network_state(), 1);

  stopLogic();
  EXPECT_EQ(network_state(), 0);
  EXPECT_EQ(network_context(), nullptr);
  EXPECT_FALSE(api_is_open());
}

TEST_F(LogicNetTest, AddNodeAsksForAnAddressAndConnectsIt) {
  options().enableNetwork = true;
  startLogic();
  tick();
  tethra::Actions actions(nullptr);
  prompter.answerText("127.0.0.3");
  // Through the node table's menu, as the user adds one.
  tethra::NodeMenu menu(&actions, nullptr);
  QAction* add = nullptr;
  for (QAction* a : menu.actions())
    if (a->text() == "Add Node ...") add = a;
  ASSERT_NE(add, nullptr);
  add->trigger();
  ASSERT_EQ(prompter.prompts.size(), 1u);
  EXPECT_EQ(prompter.prompts[0].text.title.toStdString(), "Add Node");
  EXPECT_EQ(prompter.prompts[0].text.label.toStdString(), "Specify IP address of node:");
  EXPECT_TRUE(prompter.prompts[0].text.initial.isEmpty());
  stringid_t id = id_of("127.0.0.3");
  weftnode_t* added = weft_node_find(id);
  stringid_release(&id);
  ASSERT_NE(added, nullptr);
  EXPECT_TRUE(added->is_manual);
  tick();
  EXPECT_EQ(added->state, WEFT_NODE_Pending);
  EXPECT_EQ(text_of(added->endpoint), endpoint_of("127.0.0.3", port));

  int64_t count = weft_node_count();
  prompter.answerText("127.0.0.4", false);  // cancelled
  actions.nodeAdd();
  prompter.answerText("not an address");
  actions.nodeAdd();
  EXPECT_EQ(weft_node_count(), count);
}

// Without the tick (the test application runs no tick timer): only the
// socket watches serve what arrives.
class LogicSocketTest : public LogicNetTest {
 protected:
  void SetUp() override {
    LogicNetTest::SetUp();
    context = zmq_ctx_new();
    options().enableNetwork = true;
    options().enableAPI = true;
  }
  void TearDown() override {
    peers.clear();
    client.reset();
    LogicNetTest::TearDown();
    zmq_ctx_term(context);
  }
  // Runs the event loop, and nothing else, until `done`.
  bool events(const std::function<bool()>& done) {
    return wait_until(done, [] { QCoreApplication::processEvents(QEventLoop::AllEvents, 10); });
  }
  // A REQ client on the API server; each request is answered before the next.
  void connectClient() {
    client = std::make_unique<socket_ptr>(raw_socket(context, ZMQ_REQ));
    ASSERT_EQ(zmq_connect(client->get(), text_of(options().apiServerEndpoint).c_str()), 0);
  }
  // One ping through the API; its reply as it came, or empty when none came.
  std::string ping(int ref) {
    std::string request = R"({"msg_type": "Request", "msg_id": "NetworkPingMsg", "msg_ref_num": )" +
                          std::to_string(ref) + R"(, "NetworkTimestamp": 1})";
    if (zmq_send(client->get(), request.data(), request.size(), 0) < 0) return "";
    std::string reply;
    events([&] {
      char buffer[1024];
      int got = zmq_recv(client->get(), buffer, sizeof buffer, ZMQ_DONTWAIT);
      if (got > 0) reply.assign(buffer, (size_t)std::min(got, (int)sizeof buffer));
      return got > 0;
    });
    return reply;
  }
  Peer* peer(int last) {
    std::string address = "127.0.0." + std::to_string(last);
    peers.emplace_back(new Peer(context, address, free_port(address.c_str())));
    peers.back()->connectTo(endpoint_of("127.0.0.2", port));
    return peers.back().get();
  }
  // The responses to the pings `peer` sent, by reference number.
  std::set<uint32_t> pongs(Peer* peer, std::vector<Received>* seen) {
    for (Received& r : peer->receive()) seen->push_back(std::move(r));
    std::set<uint32_t> refs;
    for (const Received& r : *seen)
      if (r.id() == msgfield_t::NetworkPingMsg && r.type() == msg_type_t::Response)
        refs.insert(msg_header(r.msg()).ref_num);
    return refs;
  }
  void sendPing(Peer* peer, uint32_t ref) {
    std::vector<uint8_t> bytes = frame_of(msgfield_t::NetworkPingMsg, msg_type_t::Request, peer->address(),
                                          peer->endpoint(), [](Wmsg& m) { m.u64(msgfield_t::NetworkTimestamp, 1); });
    reinterpret_cast<msg_t*>(bytes.data())->ref_num = ref;
    peer->send(bytes);
  }

  void* context = nullptr;
  std::unique_ptr<socket_ptr> client;
  std::vector<std::unique_ptr<Peer>> peers;
};

TEST_F(LogicSocketTest, ApiRequestsAreAnsweredAsTheyArriveOneAfterAnother) {
  startLogic();
  tick();
  ASSERT_TRUE(api_is_open());
  connectClient();
  // Many in a row: each answer re-arms the watch for the next request.
  for (int ref = 1; ref <= 40; ++ref) {
    std::string reply = ping(ref);
    ASSERT_NE(reply.find("\"msg_ref_num\": " + std::to_string(ref)), std::string::npos) << ref << ": " << reply;
    EXPECT_NE(reply.find("\"Result\": true"), std::string::npos) << reply;
  }
}

TEST_F(LogicSocketTest, AServerReboundByAnOptionsChangeIsWatchedOnItsNewEndpoint) {
  startLogic();
  tick();
  connectClient();
  ASSERT_FALSE(ping(1).empty());
  string_assign_cstr(&options().apiServerEndpoint, endpoint_of("127.0.0.1", free_port("127.0.0.1")).c_str());
  changeOptions();
  connectClient();
  std::string reply = ping(2);
  EXPECT_NE(reply.find("\"msg_ref_num\": 2"), std::string::npos) << reply;
}

TEST_F(LogicSocketTest, NodeMessagesAreHandledAsTheyArriveEvenPastOneDrainsBudget) {
  startLogic();
  tick();
  ASSERT_EQ(network_state(), 1);
  // One message per drain: the rest must be drained without a new edge.
  network_set_receive_budget(2, 0);
  Peer* other = peer(3);
  for (uint32_t ref = 101; ref <= 105; ++ref) sendPing(other, ref);
  std::vector<Received> seen;
  std::set<uint32_t> expected = {101, 102, 103, 104, 105};
  EXPECT_TRUE(events([&] { return pongs(other, &seen) == expected; }));
  network_set_receive_budget(0, 0);
}

// The program listening for discovery datagrams as well.
class LogicFloodTest : public LogicSocketTest {
 protected:
  void SetUp() override {
    LogicSocketTest::SetUp();
    tethra::discovery_set_route(&route);
    // The datagrams' port is the router's number.
    while (!port_free("127.0.0.2", port, true)) port = free_port("127.0.0.2");
    options().networkPort = port;
    string_assign_cstr(&options().networkDiscoveryMode, "Broadcast");
    flooder = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in from = sockaddr_of("127.0.0.5", 0);
    ASSERT_EQ(::bind(flooder, reinterpret_cast<sockaddr*>(&from), sizeof from), 0);
  }
  void TearDown() override {
    if (flooder >= 0) ::close(flooder);
    LogicSocketTest::TearDown();
    tethra::discovery_set_route(nullptr);
  }
  // As many datagrams as the listener's socket holds, and more.
  void flood(int count) {
    std::vector<uint8_t> bytes = malformed_announcement();
    sockaddr_in to = sockaddr_of("127.0.0.2", port);
    for (int i = 0; i < count; ++i)
      ::sendto(flooder, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  }
  static sockaddr_in sockaddr_of(const char* address, int at) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons((uint16_t)at);
    inet_pton(AF_INET, address, &a.sin_addr);
    return a;
  }
  // Qt's events and the application's tick, as the program runs them.
  void step() {
    QCoreApplication::processEvents();
    tick();
  }

  LoopbackRoute route;
  int flooder = -1;
};

// One host floods the discovery port with datagrams that fail validation:
// each API ping and shot is answered while the flood still waits to be
// read, and the log tells of the flood in a burst of lines.
TEST_F(LogicFloodTest, ApiRequestsAreAnsweredDuringADiscoveryFloodThatTheLogTellsOfInABurst) {
  startLogic();
  tick();
  ASSERT_TRUE(api_is_open());
  ASSERT_NE(logic->discovery(), nullptr);
  QUdpSocket* listener = logic->discovery()->socket();
  ASSERT_NE(listener, nullptr);
  connectClient();
  const auto began = std::chrono::steady_clock::now();
  int answered = 0, servedDuringFlood = 0;
  for (int ref = 1; ref <= 16; ++ref) {
    SCOPED_TRACE(ref);
    std::string request = ref % 2 ? R"({"msg_type": "Request", "msg_id": "NetworkPingMsg", "NetworkTimestamp": 1, )"
                                  : R"({"msg_type": "Request", "msg_id": "ShootMsg", "CameraSelection": "All", )";
    request += "\"msg_ref_num\": " + std::to_string(ref) + "}";
    ASSERT_EQ(zmq_send(client->get(), request.data(), request.size(), 0), (int)request.size());
    ASSERT_TRUE(wait_until([] { return api_readable(); }));
    flood(400);
    ASSERT_TRUE(listener->hasPendingDatagrams());
    // Served in the first round of events and ticks, datagrams still waiting.
    step();
    servedDuringFlood += !api_readable() && listener->hasPendingDatagrams();
    std::string reply;
    ASSERT_TRUE(events([&] {
      char buffer[1024];
      int got = zmq_recv(client->get(), buffer, sizeof buffer, ZMQ_DONTWAIT);
      if (got > 0) reply.assign(buffer, (size_t)std::min(got, (int)sizeof buffer));
      return got > 0;
    }));
    answered += reply.find("\"msg_ref_num\": " + std::to_string(ref)) != std::string::npos &&
                reply.find("\"Result\": true") != std::string::npos;
  }
  EXPECT_EQ(answered, 16);
  EXPECT_EQ(servedDuringFlood, 16);
  ASSERT_TRUE(wait_until([&] { return !listener->hasPendingDatagrams(); }, [this] { step(); }));
  tick();
  // Thousands of datagrams read: a burst of lines of each kind, one for
  // each minute the flood lasted on a machine slow enough.
  const auto minutes = std::chrono::duration_cast<std::chrono::minutes>(std::chrono::steady_clock::now() - began);
  const size_t most = (size_t)LOG_OUTSIDE_BURST * (size_t)(1 + minutes.count());
  const std::string text = logText();
  for (const char* line : {"Failed msg validation: msg->data_offset", "Malformed msg detected: container("}) {
    EXPECT_GE(count_of(text, line), (size_t)LOG_OUTSIDE_BURST) << line;
    EXPECT_LE(count_of(text, line), most) << line << "\n" << text;
  }
  EXPECT_EQ(text.find("0x"), std::string::npos) << text;
}

}  // namespace
}  // namespace net_test
