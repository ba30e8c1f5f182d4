// The external API with one client sending requests one after another: a
// net_node process serves the API on 127.0.0.1, ticking as the application
// does (30 ms), and this process's REQ socket sends NetworkPingMsg requests,
// each as soon as the answer to the last one is in. Reported: requests
// answered per second and the reply latency (median and 99th percentile),
// against the budget of 2,000 requests/s and 1 ms.

#include <benchmark/benchmark.h>
#include <zmq.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "net/nodeprocess.h"

namespace {

namespace fs = std::filesystem;

constexpr int kRequests = 500;
constexpr double kRateBudget = 2000.0;  // requests per second, at least
constexpr double kLatencyBudgetUs = 1000.0;

double g_rate = 0, g_median_us = 0, g_p99_us = 0;

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  size_t at = std::min(v.size() - 1, (size_t)(p * (double)(v.size() - 1) + 0.5));
  return v[at];
}

void BM_ApiRequests(benchmark::State& state) {
  fs::path folder = fs::temp_directory_path() / ("net_api_bench_" + std::to_string(::getpid()));
  int port = net_test::free_port("127.0.0.2");
  int server = net_test::free_port("127.0.0.1");
  int publisher = net_test::free_port("127.0.0.1");
  std::string endpoint = "tcp://127.0.0.1:" + std::to_string(server);
  net_test::NodeProcess node(NET_NODE_PATH,
                             {"--address", "127.0.0.2", "--port", std::to_string(port), "--folder", folder.string(),
                              "--api-server", endpoint, "--api-publisher",
                              "tcp://127.0.0.1:" + std::to_string(publisher)});
  if (port == 0 || server == 0 || publisher == 0 || !node.waitLine("ready", nullptr)) {
    state.SkipWithError("the node did not come up");
    return;
  }
  void* context = zmq_ctx_new();
  void* client = zmq_socket(context, ZMQ_REQ);
  int linger = 0;
  zmq_setsockopt(client, ZMQ_LINGER, &linger, sizeof linger);
  // A reply that never comes ends the run instead of hanging it.
  int wait_ms = (int)vekt_test::kWaitCeiling.count();
  zmq_setsockopt(client, ZMQ_RCVTIMEO, &wait_ms, sizeof wait_ms);
  zmq_connect(client, endpoint.c_str());
  char reply[4096];
  std::vector<double> latencies;
  latencies.reserve(kRequests);
  bool answered = true;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kRequests && answered; ++i) {
      std::string request = R"({"msg_type": "Request", "msg_id": "NetworkPingMsg", "msg_ref_num": )" +
                            std::to_string(i) + R"(, "NetworkTimestamp": 1})";
      auto sent = std::chrono::steady_clock::now();
      answered = zmq_send(client, request.data(), request.size(), 0) >= 0 &&
                 zmq_recv(client, reply, sizeof reply, 0) > 0;
      latencies.push_back(
          std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - sent).count());
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(seconds);
    if (!answered) {
      state.SkipWithError("a request was not answered");
      break;
    }
    g_rate = kRequests / seconds;
  }
  zmq_close(client);
  zmq_ctx_term(context);
  node.stop();
  std::error_code ec;
  fs::remove_all(folder, ec);
  if (!answered) return;
  g_median_us = percentile(latencies, 0.5);
  g_p99_us = percentile(latencies, 0.99);
  state.counters["requests_per_s"] = g_rate;
  state.counters["median_us"] = g_median_us;
  state.counters["p99_us"] = g_p99_us;
}
BENCHMARK(BM_ApiRequests)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  if (g_rate > 0)
    std::printf("External API, one client, requests one after another: %.0f requests/s (budget %.0f), reply latency "
                "median %.0f us, 99th percentile %.0f us (budget %.0f us)\n",
                g_rate, kRateBudget, g_median_us, g_p99_us, kLatencyBudgetUs);
  return 0;
}
