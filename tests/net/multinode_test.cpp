// Three nodes, one process each, on 127.0.0.2 to 127.0.0.4 with two
// simulated cameras apiece, driven through the first node's external API:
// they bind, are told of one another, ping and synchronise until every node
// knows every camera, a shoot on the first fires every node's cameras, and
// the first node (transfer mode All) receives every other node's photos,
// byte for byte.

#include <signal.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "apiclient.h"
#include "net_fixture.h"
#include "nodeprocess.h"
#include "vekt/core/json.h"

namespace net_test {
namespace {

namespace fs = std::filesystem;

constexpr int kCameras = 2;

// The camera keys that a SynchroniseMsg response lists as Ready.
std::set<std::string> ready_cameras(const jsonnode_t* root) {
  std::set<std::string> keys;
  const jsonnode_t* cameras = json_get_array(root, strview_make("CameraUpdatedMsg"));
  for (int32_t i = 0; cameras && json_get_object_at(cameras, i); ++i) {
    const jsonnode_t* camera = json_get_object_at(cameras, i);
    if (text_member(camera, "CameraStatus") == "Ready") keys.insert(text_member(camera, "CameraKey"));
  }
  return keys;
}

struct Node {
  std::string address, name, folder, server, publisher;
  std::unique_ptr<NodeProcess> process;
};

class MultiNodeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::signal(SIGPIPE, SIG_IGN);
    std::string pattern = (fs::temp_directory_path() / "tethra-net-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root = pattern;
    context = zmq_ctx_new();
    // One network port for every node, as a real network has: each node is
    // on an address of its own.
    port = free_port_on({"127.0.0.2", "127.0.0.3", "127.0.0.4"});
    ASSERT_NE(port, 0);
    const char* names[] = {"alpha", "beta", "gamma"};
    for (int i = 0; i < 3; ++i) {
      Node& n = nodes[i];
      n.address = "127.0.0." + std::to_string(2 + i);
      n.name = names[i];
      n.folder = root + "/" + n.name;
      n.server = endpoint_of("127.0.0.1", free_port("127.0.0.1"));
      n.publisher = endpoint_of("127.0.0.1", free_port("127.0.0.1"));
      n.process = std::make_unique<NodeProcess>(
          NET_NODE_PATH,
          std::vector<std::string>{"--address", n.address, "--port", std::to_string(port), "--api-server", n.server,
                                   "--api-publisher", n.publisher, "--cameras", std::to_string(kCameras),
                                   "--folder", n.folder, "--name", n.name, "--transfer", i == 0 ? "All" : "None",
                                   "--master", i == 0 ? "1" : "0"});
      ASSERT_TRUE(n.process->started());
    }
    for (Node& n : nodes) ASSERT_TRUE(n.process->waitLine("ready", nullptr)) << logOf(n);
  }
  void TearDown() override {
    for (Node& n : nodes) n.process.reset();
    if (context) zmq_ctx_term(context);
    std::error_code ec;
    if (!root.empty()) fs::remove_all(root, ec);
  }

  std::string logOf(const Node& n) { return read_all(n.folder + "/node.log"); }
  std::string endpoint(const Node& n) const { return endpoint_of(n.address, port); }

  // Photos in a node's photo folder, by name; files still being saved (under
  // a hidden temporary name) are not photos yet.
  std::map<std::string, std::string> photos(const Node& n) {
    std::map<std::string, std::string> out;
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(n.folder + "/photos", ec)) {
      std::string name = e.path().filename().string();
      if (e.is_regular_file() && name[0] != '.') out[name] = read_all(e.path());
    }
    return out;
  }

  // Asks the node for everything it knows until it lists `count` Ready cameras.
  bool knowsCameras(const Node& n, size_t count) {
    ApiClient api(context, n.server, n.publisher);
    auto deadline = std::chrono::steady_clock::now() + vekt_test::kWaitCeiling;
    while (std::chrono::steady_clock::now() < deadline) {
      if (!api.request(R"({"msg_type": "Request", "msg_id": "SynchroniseMsg", "NodeSyncLocal": false})")) continue;
      bool all = false;
      api.watch(
          [&](const jsonnode_t* root) {
            if (text_member(root, "msg_id") != "SynchroniseMsg") return false;
            all = ready_cameras(root).size() >= count;
            return true;
          },
          2000);
      if (all) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return false;
  }

  std::string root;
  void* context = nullptr;
  int port = 0;
  Node nodes[3];
};

TEST_F(MultiNodeTest, NodesToldOfOneAnotherSynchroniseShootTogetherAndTransferPhotos) {
  Node& alpha = nodes[0];
  ApiClient api(context, alpha.server, alpha.publisher);
  // The subscription is in place once a ping's answer comes back on it.
  ASSERT_TRUE(vekt_test::wait_for([&] {
    return api.request(R"({"msg_type": "Request", "msg_id": "NetworkPingMsg", "msg_ref_num": 3,
                           "NetworkTimestamp": 77})") &&
           api.watch(
               [](const jsonnode_t* root) {
                 return text_member(root, "msg_id") == "NetworkPingMsg" &&
                        text_member(root, "msg_type") == "Response" &&
                        json_get_int(root, strview_make("NetworkTimestamp")) == 77;
               },
               200);
  }));

  // Alpha is told of beta, beta of gamma; synchronisation teaches every
  // node the others.
  const Node& beta = nodes[1];
  const Node& gamma = nodes[2];
  ASSERT_TRUE(api.request(R"({"msg_type": "Event", "msg_id": "NodeEndpointMsg", "NodeKey": ")" + beta.address +
                          R"(", "NodeEndpoint": ")" + endpoint(beta) + "\"}"));
  ApiClient betaApi(context, beta.server, beta.publisher);
  ASSERT_TRUE(betaApi.request(R"({"msg_type": "Event", "msg_id": "NodeEndpointMsg", "NodeKey": ")" + gamma.address +
                              R"(", "NodeEndpoint": ")" + endpoint(gamma) + "\"}"));
  for (const Node& n : nodes) EXPECT_TRUE(knowsCameras(n, 3 * kCameras)) << n.name << "\n" << logOf(n);
  // What crossed the network came from where it said.
  for (const Node& n : nodes) EXPECT_EQ(logOf(n).find("dropped"), std::string::npos) << logOf(n);

  ASSERT_TRUE(api.request(R"({"msg_type": "Request", "msg_id": "ShootMsg", "msg_ref_num": 12,
                              "CameraSelection": "All"})"));
  for (Node& n : nodes) {
    std::string shots;
    EXPECT_TRUE(wait_until([&] { return (shots = n.process->ask("shots", "shots")) == "shots 2"; }))
        << n.name << ": " << shots << "\n" << logOf(n);
  }
  // Every photo of beta and gamma reaches alpha's folder as it is on theirs
  // (a holder serves a photo only once it is whole on its disk).
  ASSERT_TRUE(wait_until([&] { return photos(alpha).size() == 3u * kCameras; })) << logOf(alpha);
  std::map<std::string, std::string> have = photos(alpha);
  for (const Node* n : {&beta, &gamma}) {
    std::map<std::string, std::string> theirs = photos(*n);
    EXPECT_EQ(theirs.size(), (size_t)kCameras) << n->name;
    for (const auto& [name, bytes] : theirs) {
      EXPECT_EQ(name.rfind(n->name + "_", 0), 0u) << name;
      ASSERT_TRUE(have.count(name)) << name;
      EXPECT_TRUE(have[name] == bytes) << name << " differs";
    }
  }
  EXPECT_NE(logOf(alpha).find("Photo saved locally as: "), std::string::npos);
}

}  // namespace
}  // namespace net_test
