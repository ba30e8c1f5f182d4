// Shoot-all across four nodes on loopback, 127.0.0.2 to 127.0.0.5, each a
// net_node process with 8 simulated cameras, ticking as the application
// does (30 ms). The master takes the shot and relays it; for each shot the
// spread between the first and the last of the 32 take-picture calls
// ("spread_us") and the time from the master's request to the last of them
// ("last_us"), medians over the shots, and the widest spread of any shot
// ("max_spread_us"). The clock is the steady clock, which every process on
// the machine shares. The master's own cameras fire within its request; the
// other nodes' fire as soon as their router socket is readable, not at their
// next tick, so the spread is the network's latency plus one node's fan-out.
//
// Beside it, the reference: bare ZeroMQ on the same addresses, a DEALER of
// the master sending one small message to the ROUTER of each other node in
// turn, each node a thread of this process waiting in zmq_recv; the time
// from the first send to the last arrival ("relay_us"), median over the
// shots. No shot can reach the last node sooner.

#include <benchmark/benchmark.h>
#include <zmq.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "net/nodeprocess.h"
#include "ratio_reporter.h"

namespace {

namespace fs = std::filesystem;

constexpr int kNodes = 4;
constexpr int kCameras = 8;
constexpr int kShots = 7;

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  size_t m = v.size() / 2;
  return v.size() % 2 ? v[m] : (v[m - 1] + v[m]) / 2;
}

// The number after `prefix` in the node's answer to `command`.
long long number(net_test::NodeProcess& node, const std::string& command, const std::string& prefix) {
  std::string line = node.ask(command, prefix);
  return line.size() > prefix.size() ? std::atoll(line.c_str() + prefix.size()) : -1;
}

using Nodes = std::vector<std::unique_ptr<net_test::NodeProcess>>;

// Waits until every node answers `command` ("<command> N") with N of at
// least `count`; false at the wait ceiling.
bool every_node_reaches(Nodes& nodes, const std::string& command, long long count) {
  return vekt_test::wait_for(
      [&] {
        for (auto& node : nodes)
          if (number(*node, command, command + " ") < count) return false;
        return true;
      },
      [] {}, std::chrono::milliseconds(20));
}

void BM_ShootAllNodes(benchmark::State& state) {
  fs::path root = fs::temp_directory_path() / ("net_shootall_bench_" + std::to_string(::getpid()));
  std::vector<std::string> addresses;
  for (int i = 0; i < kNodes; ++i) addresses.push_back("127.0.0." + std::to_string(2 + i));
  int port = net_test::free_port_on({"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5"});
  Nodes nodes;
  for (int i = 0; i < kNodes; ++i)
    nodes.push_back(std::make_unique<net_test::NodeProcess>(
        NET_NODE_PATH,
        std::vector<std::string>{"--address", addresses[i], "--port", std::to_string(port), "--cameras",
                                 std::to_string(kCameras), "--folder", (root / addresses[i]).string(), "--name",
                                 "node" + std::to_string(i), "--master", i == 0 ? "1" : "0"}));
  bool up = port != 0;
  for (auto& node : nodes) up = up && node->waitLine("ready", nullptr);
  for (int i = 1; up && i < kNodes; ++i) nodes[0]->ask("add " + addresses[i], "added");
  // Every node knows every camera once they have all synchronised.
  up = up && every_node_reaches(nodes, "cameras", kNodes * kCameras);
  if (!up) {
    state.SkipWithError("the nodes did not come up and connect");
    return;
  }
  std::vector<double> spreads, lasts;
  long long shots = 0;
  for (auto _ : state) {
    for (auto& node : nodes) node->ask("clear", "cleared");
    long long requested = number(*nodes[0], "shoot", "shot ");
    ++shots;
    if (!every_node_reaches(nodes, "shots", shots * kCameras) || requested < 0) {
      state.SkipWithError("not every camera fired");
      break;
    }
    std::vector<long long> at;
    for (auto& node : nodes) {
      std::istringstream times(node->ask("times", "times").substr(5));
      std::string entry;
      while (times >> entry) at.push_back(std::atoll(entry.substr(entry.find(':') + 1).c_str()));
    }
    if ((int)at.size() != kNodes * kCameras) {
      state.SkipWithError("a camera's shutter call is missing");
      break;
    }
    long long first = *std::min_element(at.begin(), at.end());
    long long last = *std::max_element(at.begin(), at.end());
    spreads.push_back((double)(last - first) / 1000.0);
    lasts.push_back((double)(last - requested) / 1000.0);
    state.SetIterationTime((double)(last - requested) / 1e9);
    // A camera takes its next shot once this one is in: every photo is on
    // its node's disk before the next shot, however long that takes here.
    if (!every_node_reaches(nodes, "saved", shots * kCameras)) {
      state.SkipWithError("a photo was not saved");
      break;
    }
  }
  nodes.clear();
  std::error_code ec;
  fs::remove_all(root, ec);
  if (spreads.empty()) return;
  state.counters["spread_us"] = median(spreads);
  state.counters["last_us"] = median(lasts);
  state.counters["max_spread_us"] = *std::max_element(spreads.begin(), spreads.end());
  state.counters["cameras"] = kNodes * kCameras;
}
BENCHMARK(BM_ShootAllNodes)->Iterations(kShots)->UseManualTime()->Unit(benchmark::kMillisecond);

int64_t steady_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void BM_BareZeroMQRelay(benchmark::State& state) {
  const int others = kNodes - 1;
  const int port = net_test::free_port_on({"127.0.0.3", "127.0.0.4", "127.0.0.5"});
  void* context = zmq_ctx_new();
  std::vector<void*> routers, dealers;
  int linger = 0;
  bool up = port != 0;
  for (int i = 0; up && i < others; ++i) {
    const std::string endpoint = "tcp://127.0.0." + std::to_string(3 + i) + ":" + std::to_string(port);
    void* router = zmq_socket(context, ZMQ_ROUTER);
    void* dealer = zmq_socket(context, ZMQ_DEALER);
    zmq_setsockopt(router, ZMQ_LINGER, &linger, sizeof linger);
    zmq_setsockopt(dealer, ZMQ_LINGER, &linger, sizeof linger);
    up = zmq_bind(router, endpoint.c_str()) == 0 && zmq_connect(dealer, endpoint.c_str()) == 0;
    routers.push_back(router);
    dealers.push_back(dealer);
  }
  // Each node's thread stamps the arrival of every message it is sent; an
  // empty message ends it.
  std::vector<std::vector<int64_t>> arrivals((size_t)others);
  std::vector<std::thread> nodes;
  for (int i = 0; up && i < others; ++i)
    nodes.emplace_back([&, i] {
      zmq_msg_t frame;
      zmq_msg_init(&frame);
      for (;;) {
        if (zmq_msg_recv(&frame, routers[(size_t)i], 0) < 0) break;  // the dealer's identity
        if (zmq_msg_recv(&frame, routers[(size_t)i], 0) < 0 || zmq_msg_size(&frame) == 0) break;
        arrivals[(size_t)i].push_back(steady_ns());
      }
      zmq_msg_close(&frame);
    });
  // A first message each, so every connection is made before the timing.
  const std::string shoot(96, 's');
  for (int i = 0; up && i < others; ++i) zmq_send(dealers[(size_t)i], shoot.data(), shoot.size(), 0);
  up = up && vekt_test::wait_for([&] {
         for (int i = 0; i < others; ++i)
           if (arrivals[(size_t)i].empty()) return false;
         return true;
       });
  std::vector<double> relays;
  if (!up) state.SkipWithError("the bare sockets did not connect");
  for (auto _ : state) {
    if (!up) break;
    const size_t seen = arrivals[0].size();
    const int64_t sent = steady_ns();
    for (void* dealer : dealers) zmq_send(dealer, shoot.data(), shoot.size(), 0);
    const bool arrived = vekt_test::wait_for(
        [&] {
          for (int i = 0; i < others; ++i)
            if (arrivals[(size_t)i].size() <= seen) return false;
          return true;
        },
        [] {}, std::chrono::microseconds(0));
    if (!arrived) {
      state.SkipWithError("a bare message did not arrive");
      break;
    }
    int64_t last = 0;
    for (int i = 0; i < others; ++i) last = std::max(last, arrivals[(size_t)i].back());
    relays.push_back((double)(last - sent) / 1000.0);
    state.SetIterationTime((double)(last - sent) / 1e9);
  }
  for (void* dealer : dealers) zmq_send(dealer, nullptr, 0, 0);
  for (std::thread& node : nodes) node.join();
  for (void* socket : dealers) zmq_close(socket);
  for (void* socket : routers) zmq_close(socket);
  zmq_ctx_term(context);
  if (!relays.empty()) state.counters["relay_us"] = median(relays);
}
BENCHMARK(BM_BareZeroMQRelay)->Iterations(200)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  vekt_bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const std::string shoot = "BM_ShootAllNodes/iterations:" + std::to_string(kShots) + "/manual_time";
  const double spread = reporter.counter(shoot, "spread_us"), last = reporter.counter(shoot, "last_us");
  const double relay = reporter.counter("BM_BareZeroMQRelay/iterations:200/manual_time", "relay_us");
  if (spread > 0 && relay > 0)
    std::printf("shoot-all across %d nodes of %d cameras: the cameras fire within %.0f us of each other and the last "
                "%.0f us after the request (medians); a bare ZeroMQ message from the master reaches the last of the "
                "other nodes in %.0f us\n",
                kNodes, kCameras, spread, last, relay);
  benchmark::Shutdown();
  return 0;
}
