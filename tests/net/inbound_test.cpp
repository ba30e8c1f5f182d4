// What connections that never say anything cost a node in a process of its
// own, run with a low open-file limit: idle TCP connections from many
// addresses to its network port and its external API, kept up as the node
// closes them, must leave it the descriptors to save its photos, to admit
// a real node and to serve an API client; and a connection that never
// completes its greeting is closed within its deadline.

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "apiclient.h"
#include "net_fixture.h"
#include "nodeprocess.h"

namespace net_test {
namespace {

namespace fs = std::filesystem;

constexpr const char* kNetworkKey = "booth-inbound-key";

// A TCP connection from `source` to `address`:`port`, not waited for.
int connect_from(const std::string& source, const std::string& address, int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in from{};
  from.sin_family = AF_INET;
  ::inet_pton(AF_INET, source.c_str(), &from.sin_addr);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons((uint16_t)port);
  ::inet_pton(AF_INET, address.c_str(), &to.sin_addr);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
      (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0 && errno != EINPROGRESS)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// A ZMTP 3.0 greeting of the NULL mechanism as a client, and the READY
// command that ends the handshake, naming `socket_type`: what a ZeroMQ
// peer sends before it may stay connected and say nothing.
std::string zmtp_null_handshake(const std::string& socket_type) {
  std::string bytes("\xFF\0\0\0\0\0\0\0\x01\x7F", 10);
  bytes += std::string("\x03\x00", 2);
  std::string mechanism = "NULL";
  mechanism.resize(20, '\0');
  bytes += mechanism;
  bytes += std::string(32, '\0');  // as-server, then the filler
  std::string body = "\x05READY";
  body += "\x0BSocket-Type";
  uint32_t length = htonl((uint32_t)socket_type.size());
  body.append(reinterpret_cast<const char*>(&length), 4);
  body += socket_type;
  bytes += '\x04';  // a short command frame
  bytes += (char)body.size();
  return bytes + body;
}

// The header of a ZMTP data frame of `size` bytes, the last of its message.
std::string zmtp_long_frame_header(uint64_t size) {
  std::string header(1, '\x02');
  for (int shift = 56; shift >= 0; shift -= 8) header += (char)((size >> shift) & 0xFF);
  return header;
}

// Connections that say what they are given to say once connected (a
// handshake, a frame begun) and then nothing, each opened again once the
// node closes it unless told otherwise.
class Flood {
 public:
  struct Target {
    std::string address;
    int port;
    int sources;     // distinct addresses, from 127.0.1.1 on
    int per_source;  // connections from each
    std::string say;  // sent once connected; none: not a byte
    bool again = true;
  };
  explicit Flood(const std::vector<Target>& targets) {
    for (const Target& t : targets) {
      auto say = std::make_shared<const std::string>(t.say);
      for (int s = 0; s < t.sources; ++s)
        for (int i = 0; i < t.per_source; ++i)
          m_open.push_back({"127.0.1." + std::to_string(1 + s), say, t.address, t.port, t.again});
    }
    keep();
  }
  ~Flood() {
    for (Connection& c : m_open)
      if (c.fd >= 0) ::close(c.fd);
  }
  // Sends the handshakes due, reads what the node says and opens again
  // those the node closed.
  void keep() {
    std::vector<pollfd> fds;
    for (Connection& c : m_open)
      fds.push_back({c.fd, (short)(POLLIN | POLLRDHUP | (c.sent < c.say->size() ? POLLOUT : 0)), 0});
    ::poll(fds.data(), fds.size(), 0);
    for (size_t i = 0; i < m_open.size(); ++i) {
      Connection& c = m_open[i];
      short events = fds[i].revents;
      if (c.fd >= 0 && (events & POLLOUT) && c.sent < c.say->size()) {
        ssize_t put = ::send(c.fd, c.say->data() + c.sent, c.say->size() - c.sent, MSG_NOSIGNAL);
        if (put > 0) c.sent += (size_t)put;
      }
      if (c.fd >= 0 && !(events & (POLLIN | POLLRDHUP | POLLHUP | POLLERR))) continue;
      char bytes[512];
      ssize_t got = 1;
      while (c.fd >= 0 && (got = ::recv(c.fd, bytes, sizeof bytes, 0)) > 0) c.heard = true;
      if (c.fd >= 0 && got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) continue;
      if (c.fd >= 0) {
        ::close(c.fd);
        c.fd = -1;
        ++m_closed;
        c.heard = true;
      }
      if (c.heard && !c.again) continue;  // closed for good
      c.fd = connect_from(c.source, c.address, c.port);
      c.sent = 0;
    }
  }
  size_t size() const { return m_open.size(); }
  // Connections the node took: it greeted them or closed them.
  size_t heard() const {
    size_t count = 0;
    for (const Connection& c : m_open) count += c.heard;
    return count;
  }
  long closed() const { return m_closed; }
  // Every connection said all it had to, or the node closed it.
  bool said() const {
    for (const Connection& c : m_open)
      if (c.sent < c.say->size() && !(c.fd < 0 && c.heard && !c.again)) return false;
    return true;
  }

 private:
  struct Connection {
    std::string source;
    std::shared_ptr<const std::string> say;
    std::string address;
    int port;
    bool again;
    int fd = -1;
    size_t sent = 0;
    bool heard = false;
  };
  std::vector<Connection> m_open;
  long m_closed = 0;
};

// Descriptors a process holds now; -1 once it is gone.
int descriptors_of(pid_t pid) {
  DIR* dir = ::opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
  if (!dir) return -1;
  int count = 0;
  while (struct dirent* entry = ::readdir(dir)) count += entry->d_name[0] != '.';
  ::closedir(dir);
  return count;
}

// Resident memory of a process; 0 once it is gone.
int64_t resident_of(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::stoll(line.substr(6)) * 1024;
  return 0;
}

// Nodes in processes of their own, on one network port, with the external
// API on loopback.
class InboundFixture : public ::testing::Test {
 protected:
  virtual bool keyed() const { return false; }
  void SetUp() override {
    ::signal(SIGPIPE, SIG_IGN);
    std::string pattern = (fs::temp_directory_path() / "tethra-inbound-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root = pattern;
    context = zmq_ctx_new();
    port = free_port_on({"127.0.0.2", "127.0.0.3"});
    ASSERT_NE(port, 0);
    server = free_port("127.0.0.1");
    publisher = free_port("127.0.0.1");
    ASSERT_NE(server * publisher, 0);
  }
  void TearDown() override {
    nodes.clear();
    if (context) zmq_ctx_term(context);
    std::error_code ec;
    if (!root.empty()) fs::remove_all(root, ec);
  }

  // A node on `address` under an open-file limit of `files` (0: the test's).
  NodeProcess* start(const std::string& address, const std::string& name, int files, bool api) {
    std::vector<std::string> args{"--address", address, "--port", std::to_string(port), "--cameras", "2",
                                  "--folder", folder(name), "--name", name};
    if (api) {
      args.insert(args.end(), {"--api-server", endpoint_of("127.0.0.1", server), "--api-publisher",
                               endpoint_of("127.0.0.1", publisher)});
    }
    if (keyed()) {
      args.push_back("--key");
      args.push_back(kNetworkKey);
    }
    nodes.push_back(start_with_file_limit(NET_NODE_PATH, args, files));
    return nodes.back().get();
  }
  std::string folder(const std::string& name) const { return root + "/" + name; }
  std::string logOf(const std::string& name) { return read_all(folder(name) + "/node.log"); }

  std::string root;
  void* context = nullptr;
  int port = 0, server = 0, publisher = 0;
  std::vector<std::unique_ptr<NodeProcess>> nodes;
};

class InboundTest : public InboundFixture, public ::testing::WithParamInterface<bool> {
 protected:
  bool keyed() const override { return GetParam(); }
};

// 1,100 idle connections, more than the node's open-file limit of 1,024,
// from 110 addresses, opened again as fast as the node closes them. Without
// a key they complete their handshakes and stay; with one they cannot, and
// stay silent instead.
TEST_P(InboundTest, IdleConnectionsLeaveTheNodeItsPhotosItsPeersAndItsClients) {
  if (!raise_own_limit(4096)) GTEST_SKIP() << "this process cannot hold the connections: open-file limit too low";
  const int files = 1024;
  NodeProcess* victim = start("127.0.0.2", "victim", files, true);
  ASSERT_TRUE(victim->waitLine("ready", nullptr)) << logOf("victim");
  ApiClient client(context, endpoint_of("127.0.0.1", server), endpoint_of("127.0.0.1", publisher));
  const std::string ping = R"({"msg_type": "Request", "msg_id": "NetworkPingMsg", "NetworkTimestamp": 5})";
  ASSERT_TRUE(client.request(ping)) << logOf("victim");

  Flood flood({{"127.0.0.2", port, 110, 8, GetParam() ? "" : zmtp_null_handshake("DEALER")},
               {"127.0.0.1", server, 110, 1, zmtp_null_handshake("REQ")},
               {"127.0.0.1", publisher, 110, 1, zmtp_null_handshake("SUB")}});
  ASSERT_EQ(flood.size(), 1100u);
  int most = 0;
  auto keep = [&] {
    flood.keep();
    most = std::max(most, descriptors_of(victim->pid()));
  };
  // The node has taken what it will: it greeted or closed most of them, or
  // turns them away as fast as they come (the others then wait to connect).
  ASSERT_TRUE(wait_until([&] { return flood.heard() >= 900 || flood.closed() >= 2200; }, keep))
      << flood.heard() << "\n" << logOf("victim");

  victim->command("shoot");
  std::string saved;
  EXPECT_TRUE(wait_until([&] { return (saved = victim->ask("saved", "saved")) == "saved 2"; }, keep))
      << saved << "\n" << logOf("victim");
  EXPECT_TRUE(client.request(ping)) << "a client connected before keeps being served";

  NodeProcess* real = start("127.0.0.3", "real", 0, false);
  ASSERT_TRUE(real->waitLine("ready", nullptr)) << logOf("real");
  real->ask("add 127.0.0.2", "added");
  EXPECT_TRUE(wait_until([&] { return victim->ask("ready 127.0.0.3", "ready") == "ready 1"; }, keep))
      << logOf("victim") << "\n" << logOf("real");
  EXPECT_TRUE(wait_until([&] { return real->ask("ready 127.0.0.2", "ready") == "ready 1"; }, keep))
      << logOf("real");
  for (int i = 0; i < 20; ++i) keep();

  EXPECT_LT(most, files - (int)NETWORK_DESCRIPTOR_RESERVE / 2) << "descriptors the node held at most";
  EXPECT_GT(flood.closed(), 0);
  std::string log = logOf("victim");
  EXPECT_EQ(log.find("Too many open files"), std::string::npos) << log;
  EXPECT_NE(log.find("WEFT connection from 127.0.1."), std::string::npos) << log;
  EXPECT_NE(log.find("External API server connection from 127.0.1."), std::string::npos) << log;
}

// A connection that stays silent, or stops in the middle of its greeting,
// is closed by the node well before ZeroMQ's own 30 s would close it.
TEST_P(InboundTest, AConnectionThatDoesNotCompleteItsGreetingIsClosedWithinItsDeadline) {
  NodeProcess* node = start("127.0.0.2", "node", 0, true);
  ASSERT_TRUE(node->waitLine("ready", nullptr)) << logOf("node");
  struct Case {
    const char* name;
    std::string address;
    int port;
    int greeting_bytes;  // of the 64-byte greeting sent
  };
  const Case cases[] = {
      {"network port, silent", "127.0.0.2", port, 0},
      {"network port, half a greeting", "127.0.0.2", port, 11},
      {"API server, silent", "127.0.0.1", server, 0},
      {"API publisher, half a greeting", "127.0.0.1", publisher, 11},
  };
  // The start of a ZMTP 3 greeting: signature, major version.
  const uint8_t greeting[11] = {0xFF, 0, 0, 0, 0, 0, 0, 0, 1, 0x7F, 3};
  std::vector<int> fds;
  auto start = std::chrono::steady_clock::now();
  for (const Case& c : cases) {
    int fd = connect_from("127.0.0.1", c.address, c.port);
    ASSERT_GE(fd, 0) << c.name;
    pollfd writable{fd, POLLOUT, 0};
    ::poll(&writable, 1, 5000);
    if (c.greeting_bytes) {
      EXPECT_EQ(::send(fd, greeting, (size_t)c.greeting_bytes, 0), c.greeting_bytes) << c.name;
    }
    fds.push_back(fd);
  }
  for (size_t i = 0; i < fds.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    // Whatever the node sent of its own greeting is read past, to its close.
    bool closed = wait_until([&] {
      pollfd fd{fds[i], POLLIN, 0};
      if (::poll(&fd, 1, 100) <= 0) return false;
      char bytes[256];
      return ::recv(fds[i], bytes, sizeof bytes, 0) <= 0;
    });
    EXPECT_TRUE(closed);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(25));
    ::close(fds[i]);
  }
}

class HalfSentFrameTest : public InboundFixture {};

// Frames begun and never finished, each on a connection of its own that
// completed its handshake (no key): past a frame's bound the connection goes
// as soon as the size is read; under it, the connections from addresses no
// node has are few, and every one goes at the frame deadline. What they made
// the node hold stays within those bounds, and the node saves its photos,
// admits a real node and serves its API all the while.
TEST_F(HalfSentFrameTest, FramesLeftUnfinishedHoldBoundedMemoryAndGoAtTheirDeadline) {
  if (!raise_own_limit(4096)) GTEST_SKIP() << "this process cannot hold the connections: open-file limit too low";
  NodeProcess* victim = start("127.0.0.2", "victim", 0, true);
  ASSERT_TRUE(victim->waitLine("ready", nullptr)) << logOf("victim");
  ApiClient client(context, endpoint_of("127.0.0.1", server), endpoint_of("127.0.0.1", publisher));
  const std::string ping = R"({"msg_type": "Request", "msg_id": "NetworkPingMsg", "NetworkTimestamp": 5})";
  ASSERT_TRUE(client.request(ping)) << logOf("victim");
  const int64_t before = resident_of(victim->pid());

  auto begun = [](const std::string& handshake, uint64_t announced, uint64_t sent) {
    return handshake + zmtp_long_frame_header(announced) + std::string(sent, 'x');
  };
  const std::string dealer = zmtp_null_handshake("DEALER"), req = zmtp_null_handshake("REQ");
  const uint64_t under = WEFT_MESSAGE_MAX_BYTES - 1024, api_under = (uint64_t)API_FRAME_MAX_BYTES - 1024;
  const int unfinished = 40, api_unfinished = 8;
  Flood flood({{"127.0.0.2", port, 12, 1, begun(dealer, 63ull << 20, 8ull << 20), false},
               {"127.0.0.2", port, unfinished, 1, begun(dealer, under, under - 1024), false},
               {"127.0.0.1", server, api_unfinished, 1, begun(req, api_under, api_under - 1024), false}});
  int64_t most = 0;
  auto keep = [&] {
    flood.keep();
    most = std::max(most, resident_of(victim->pid()) - before);
  };
  ASSERT_TRUE(wait_until([&] { return flood.said(); }, keep)) << logOf("victim");

  victim->command("shoot");
  std::string saved;
  EXPECT_TRUE(wait_until([&] { return (saved = victim->ask("saved", "saved")) == "saved 2"; }, keep))
      << saved << "\n" << logOf("victim");
  EXPECT_TRUE(client.request(ping)) << "the API serves its clients";
  NodeProcess* real = start("127.0.0.3", "real", 0, false);
  ASSERT_TRUE(real->waitLine("ready", nullptr)) << logOf("real");
  real->ask("add 127.0.0.2", "added");
  EXPECT_TRUE(wait_until([&] { return victim->ask("ready 127.0.0.3", "ready") == "ready 1"; }, keep))
      << logOf("victim") << "\n" << logOf("real");

  // None is left holding what it sent.
  EXPECT_TRUE(wait_until([&] { return flood.closed() == (long)flood.size(); }, keep))
      << flood.closed() << " of " << flood.size() << " closed\n" << logOf("victim");
  const int64_t bound = (int64_t)NETWORK_INBOUND_UNPROVEN * WEFT_MESSAGE_MAX_BYTES +
                        api_unfinished * API_FRAME_MAX_BYTES + (64ll << 20);
  EXPECT_LT(most, bound) << "bytes the node held past what it held before";
  EXPECT_TRUE(client.request(ping)) << "the API serves its clients";
  EXPECT_EQ(real->ask("ready 127.0.0.2", "ready"), "ready 1") << logOf("real");
}

INSTANTIATE_TEST_SUITE_P(KeyedOrNot, InboundTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Keyed" : "Open"; });

}  // namespace
}  // namespace net_test
