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

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "net/nodeprocess.h"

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

}  // namespace

BENCHMARK_MAIN();
