// The network key across processes: four nodes on 127.0.0.2 to 127.0.0.5,
// two holding one key, one another key and one none. Only the two with the
// same key connect and shoot together; the others are refused, and the
// refusals are logged. No log holds the key.

#include <signal.h>
#include <stdlib.h>

#include <filesystem>

#include "nodeprocess.h"
#include "peer_fixture.h"
#include "vekt/core/log.h"
#include "vekt/weft/weftkey.h"

namespace net_test {
namespace {

namespace fs = std::filesystem;

struct KeyedNode {
  std::string address, name, folder, key;
  std::unique_ptr<NodeProcess> process;
};

class KeyedNodesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(zmq_has("curve")) << "this libzmq has no CURVE";
    ::signal(SIGPIPE, SIG_IGN);
    std::string pattern = (fs::temp_directory_path() / "tethra-keyed-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root = pattern;
    port = free_port_on({"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5"});
    ASSERT_NE(port, 0);
    const char* names[] = {"alpha", "beta", "gamma", "delta"};
    const char* keys[] = {"rig secret one", "rig secret one", "another rig's secret", ""};
    for (int i = 0; i < 4; ++i) {
      KeyedNode& n = nodes[i];
      n.address = "127.0.0." + std::to_string(2 + i);
      n.name = names[i];
      n.folder = root + "/" + n.name;
      n.key = keys[i];
      std::vector<std::string> args{"--address", n.address,   "--port", std::to_string(port), "--cameras", "1",
                                    "--folder",  n.folder,    "--name", n.name,               "--master",  i == 0 ? "1" : "0"};
      if (!n.key.empty()) args.insert(args.end(), {"--key", n.key});
      n.process = std::make_unique<NodeProcess>(NET_NODE_PATH, args);
      ASSERT_TRUE(n.process->started());
    }
    for (KeyedNode& n : nodes) ASSERT_TRUE(n.process->waitLine("ready", nullptr)) << logOf(n);
  }
  void TearDown() override {
    for (KeyedNode& n : nodes) n.process.reset();
    std::error_code ec;
    if (!root.empty()) fs::remove_all(root, ec);
  }

  std::string logOf(const KeyedNode& n) { return file_text(n.folder + "/node.log"); }
  bool logged(const KeyedNode& n, const std::string& text) {
    return wait_until([&] { return logOf(n).find(text) != std::string::npos; }, {});
  }

  std::string root;
  int port = 0;
  KeyedNode nodes[4];
};

TEST_F(KeyedNodesTest, OnlyNodesWithTheSameKeyConnectAndShootTogether) {
  KeyedNode& alpha = nodes[0];
  KeyedNode& beta = nodes[1];
  KeyedNode& gamma = nodes[2];
  KeyedNode& delta = nodes[3];
  const std::string refused = "WEFT connection refused on " + endpoint_of(alpha.address, port) + ": ";
  for (const KeyedNode* n : {&beta, &gamma, &delta}) EXPECT_EQ(alpha.process->ask("add " + n->address, "added"), "added");
  // The keyless node knocks only once the node with another key has knocked
  // a whole burst of lines: its refusal must still be said.
  EXPECT_EQ(gamma.process->ask("add " + alpha.address, "added"), "added");
  EXPECT_TRUE(wait_until(
      [&] { return count_of(logOf(alpha), refused + "the node holds another network key") >= LOG_OUTSIDE_BURST; }, {}))
      << logOf(alpha);
  EXPECT_EQ(delta.process->ask("add " + alpha.address, "added"), "added");

  EXPECT_TRUE(wait_until([&] { return alpha.process->ask("ready " + beta.address, "ready") == "ready 1"; }, {}))
      << logOf(alpha) << logOf(beta);
  EXPECT_TRUE(wait_until([&] { return beta.process->ask("ready " + alpha.address, "ready") == "ready 1"; }, {}));

  // Refused both ways, and said so.
  EXPECT_TRUE(logged(alpha, refused + "the node has no network key")) << logOf(alpha);
  EXPECT_TRUE(logged(alpha, refused + "the node holds another network key")) << logOf(alpha);
  EXPECT_TRUE(logged(gamma, "WEFT connection refused on " + endpoint_of(gamma.address, port) +
                                ": the node holds another network key"))
      << logOf(gamma);

  EXPECT_EQ(alpha.process->ask("shoot", "shot").rfind("shot ", 0), 0u);
  std::string shots;
  EXPECT_TRUE(wait_until([&] { return (shots = beta.process->ask("shots", "shots")) == "shots 1"; }, {}))
      << shots << "\n" << logOf(beta);
  // The shooting node's own camera fires from its camera thread, which a busy
  // machine may run after the other node's.
  EXPECT_TRUE(wait_until([&] { return (shots = alpha.process->ask("shots", "shots")) == "shots 1"; }, {}))
      << shots << "\n" << logOf(alpha);
  for (KeyedNode* n : {&gamma, &delta}) {
    EXPECT_EQ(n->process->ask("shots", "shots"), "shots 0") << n->name;
    EXPECT_EQ(alpha.process->ask("ready " + n->address, "ready"), "ready 0") << n->name;
  }
  // The key is a secret: no node logs it, as typed or as stored.
  for (const KeyedNode& n : nodes) {
    std::string text = logOf(n);
    EXPECT_EQ(text.find("secret"), std::string::npos) << n.name;
    string_t stored;
    string_init(&stored);
    if (!n.key.empty() && weft_key_store(strview_make(n.key.c_str()), &stored)) {
      EXPECT_EQ(text.find(text_of(stored)), std::string::npos) << n.name;
    }
    string_free(&stored);
  }
  EXPECT_NE(logOf(alpha).find("Node network key set: only nodes holding the same key connect"), std::string::npos);
}

// A client that knows the rig's router key but holds a key pair of its own
// is refused at the handshake's last step, and however often it tries, the
// refusal is a burst of lines, then a count: the log does not grow with its
// tries.
TEST_F(KeyedNodesTest, AClientWithTheRouterKeyButItsOwnIsRefusedInABurstOfLines) {
  KeyedNode& alpha = nodes[0];
  weftkey_t rig;
  ASSERT_TRUE(weft_key_derive(strview_make(alpha.key.c_str()), &rig));
  char client_public[41], client_secret[41];
  ASSERT_EQ(zmq_curve_keypair(client_public, client_secret), 0);
  void* context = zmq_ctx_new();
  const std::string endpoint = "tcp://127.0.0.9:0;" + endpoint_of(alpha.address, port).substr(6);
  for (int attempt = 0; attempt < (int)LOG_OUTSIDE_BURST + 4; ++attempt) {
    socket_ptr dealer = raw_socket(context, ZMQ_DEALER);
    const std::string monitor = "inproc://other-client-" + std::to_string(attempt);
    ASSERT_EQ(zmq_socket_monitor(dealer.get(), monitor.c_str(), ZMQ_EVENT_HANDSHAKE_FAILED_AUTH), 0);
    socket_ptr events = raw_socket(context, ZMQ_PAIR);
    ASSERT_EQ(zmq_connect(events.get(), monitor.c_str()), 0);
    ASSERT_EQ(zmq_setsockopt(dealer.get(), ZMQ_CURVE_SERVERKEY, rig.curve_public, WEFT_KEY_BYTES), 0);
    ASSERT_EQ(zmq_setsockopt(dealer.get(), ZMQ_CURVE_PUBLICKEY, client_public, 40), 0);
    ASSERT_EQ(zmq_setsockopt(dealer.get(), ZMQ_CURVE_SECRETKEY, client_secret, 40), 0);
    ASSERT_EQ(zmq_connect(dealer.get(), endpoint.c_str()), 0);
    // The node's refusal reaches the client before the next one tries.
    bool refused = false;
    ASSERT_TRUE(wait_until([&] {
      zmq_msg_t frame;
      zmq_msg_init(&frame);
      while (zmq_msg_recv(&frame, events.get(), ZMQ_DONTWAIT) >= 0) refused = true;
      zmq_msg_close(&frame);
      return refused;
    }, {})) << "try " << attempt << "\n" << logOf(alpha);
    zmq_socket_monitor(dealer.get(), nullptr, 0);
  }
  weft_key_clear(&rig);
  const std::string line = "WEFT connection from 127.0.0.9 refused: it holds another network key";
  EXPECT_TRUE(logged(alpha, line)) << logOf(alpha);
  EXPECT_EQ(count_of(logOf(alpha), line), LOG_OUTSIDE_BURST) << logOf(alpha);
  zmq_ctx_term(context);
}

}  // namespace
}  // namespace net_test
