// The external API with one client sending requests one after another: a
// net_node process serves the API on 127.0.0.1, ticking as the application
// does (30 ms), and this process's REQ socket sends NetworkPingMsg requests,
// each as soon as the answer to the last one is in. Reported: requests
// answered per second and the reply latency (median and 99th percentile),
// against the budget of 2,000 requests/s and 1 ms, and the time the node
// takes against a bare ZeroMQ REP echo of the same requests: a process of
// its own with the node's thread layout (one thread that serves the socket
// between 30 ms ticks, waiting on its ZMQ_FD), which answers each request
// with its own text. Rounds of the two take turns, so that a busy machine
// weighs on both alike; the ratio is of their medians.

#include <benchmark/benchmark.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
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

constexpr int kRequests = 1000;
constexpr int kRounds = 31;
constexpr double kRateBudget = 2000.0;  // requests per second, at least
constexpr double kLatencyBudgetUs = 1000.0;
constexpr int kTickUs = 30000;

double g_rate = 0, g_median_us = 0, g_p99_us = 0, g_echo_rate = 0, g_ratio = 0;

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  size_t at = std::min(v.size() - 1, (size_t)(p * (double)(v.size() - 1) + 0.5));
  return v[at];
}

// The echo's process: binds `endpoint`, says so on `ready`, and serves until
// `stop` is readable (or closed). Between ticks the socket is drained while
// ZMQ_EVENTS says a request waits, then its descriptor is waited on until
// the tick's end, as the node serves its API.
[[noreturn]] void run_echo(const std::string& endpoint, int ready, int stop) {
  void* context = zmq_ctx_new();
  void* rep = zmq_socket(context, ZMQ_REP);
  int linger = 0;
  zmq_setsockopt(rep, ZMQ_LINGER, &linger, sizeof linger);
  char said = zmq_bind(rep, endpoint.c_str()) == 0 ? 'y' : 'n';
  if (::write(ready, &said, 1) != 1 || said != 'y') ::_exit(1);
  int fd = -1;
  size_t size = sizeof fd;
  zmq_getsockopt(rep, ZMQ_FD, &fd, &size);
  zmq_msg_t request;
  zmq_msg_init(&request);
  for (;;) {
    auto next = std::chrono::steady_clock::now() + std::chrono::microseconds(kTickUs);
    for (;;) {
      for (;;) {
        int events = 0;
        size = sizeof events;
        if (zmq_getsockopt(rep, ZMQ_EVENTS, &events, &size) != 0 || !(events & ZMQ_POLLIN)) break;
        if (zmq_msg_recv(&request, rep, ZMQ_DONTWAIT) < 0) break;
        zmq_msg_send(&request, rep, ZMQ_DONTWAIT);
      }
      auto left = next - std::chrono::steady_clock::now();
      if (left <= std::chrono::steady_clock::duration::zero()) break;
      int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
      struct timespec timeout = {(time_t)(ns / 1000000000), (long)(ns % 1000000000)};
      struct pollfd fds[2] = {{fd, POLLIN, 0}, {stop, POLLIN, 0}};
      if (::ppoll(fds, 2, &timeout, nullptr) > 0 && fds[1].revents) {
        zmq_msg_close(&request);
        zmq_close(rep);
        zmq_ctx_term(context);
        ::_exit(0);
      }
    }
  }
}

// The echo in a process of its own, started before this process makes a
// ZeroMQ context of its own.
class Echo {
 public:
  explicit Echo(const std::string& endpoint) {
    int ready[2], stop[2];
    if (::pipe(ready) != 0 || ::pipe(stop) != 0) return;
    m_pid = ::fork();
    if (m_pid == 0) {
      ::close(ready[0]);
      ::close(stop[1]);
      run_echo(endpoint, ready[1], stop[0]);
    }
    ::close(ready[1]);
    ::close(stop[0]);
    m_stop = stop[1];
    char said = 0;
    m_up = m_pid > 0 && ::read(ready[0], &said, 1) == 1 && said == 'y';
    ::close(ready[0]);
  }
  ~Echo() {
    if (m_stop >= 0) ::close(m_stop);
    if (m_pid > 0) ::waitpid(m_pid, nullptr, 0);
  }
  bool up() const { return m_up; }

 private:
  pid_t m_pid = -1;
  int m_stop = -1;
  bool m_up = false;
};

// A REQ client of `endpoint`; a reply that never comes ends the run instead
// of hanging it.
void* client_of(void* context, const std::string& endpoint) {
  void* client = zmq_socket(context, ZMQ_REQ);
  int linger = 0;
  zmq_setsockopt(client, ZMQ_LINGER, &linger, sizeof linger);
  int wait_ms = (int)vekt_test::kWaitCeiling.count();
  zmq_setsockopt(client, ZMQ_RCVTIMEO, &wait_ms, sizeof wait_ms);
  zmq_connect(client, endpoint.c_str());
  return client;
}

// kRequests requests, each sent once the last is answered: their seconds,
// or a negative number when one was not answered.
double round_of(void* client, std::vector<double>* latencies) {
  char reply[4096];
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kRequests; ++i) {
    std::string request = R"({"msg_type": "Request", "msg_id": "NetworkPingMsg", "msg_ref_num": )" +
                          std::to_string(i) + R"(, "NetworkTimestamp": 1})";
    auto sent = std::chrono::steady_clock::now();
    if (zmq_send(client, request.data(), request.size(), 0) < 0 || zmq_recv(client, reply, sizeof reply, 0) <= 0)
      return -1;
    if (latencies)
      latencies->push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - sent).count());
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::string g_echo_endpoint;
Echo* g_echo = nullptr;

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
  if (!g_echo || !g_echo->up()) {
    state.SkipWithError("the echo did not come up");
    return;
  }
  void* context = zmq_ctx_new();
  void* api = client_of(context, endpoint);
  void* echo = client_of(context, g_echo_endpoint);
  std::vector<double> latencies, api_rounds, echo_rounds;
  latencies.reserve((size_t)kRequests * kRounds);
  bool answered = true;
  for (auto _ : state) {
    // A first round of each warms the connections; it is not counted.
    answered = round_of(api, nullptr) >= 0 && round_of(echo, nullptr) >= 0;
    for (int r = 0; r < kRounds && answered; ++r) {
      double seconds = round_of(api, &latencies);
      double bare = round_of(echo, nullptr);
      answered = seconds >= 0 && bare >= 0;
      api_rounds.push_back(seconds);
      echo_rounds.push_back(bare);
    }
    if (!answered) {
      state.SkipWithError("a request was not answered");
      break;
    }
    double api_median = percentile(api_rounds, 0.5), echo_median = percentile(echo_rounds, 0.5);
    state.SetIterationTime(api_median);
    g_rate = kRequests / api_median;
    g_echo_rate = kRequests / echo_median;
    g_ratio = api_median / echo_median;
  }
  zmq_close(api);
  zmq_close(echo);
  zmq_ctx_term(context);
  node.stop();
  std::error_code ec;
  fs::remove_all(folder, ec);
  if (!answered) return;
  g_median_us = percentile(latencies, 0.5);
  g_p99_us = percentile(latencies, 0.99);
  state.counters["requests_per_s"] = g_rate;
  state.counters["echo_requests_per_s"] = g_echo_rate;
  state.counters["x_echo"] = g_ratio;
  state.counters["median_us"] = g_median_us;
  state.counters["p99_us"] = g_p99_us;
}
BENCHMARK(BM_ApiRequests)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // Before any ZeroMQ context of this process: the echo is forked.
  g_echo_endpoint = "tcp://127.0.0.1:" + std::to_string(net_test::free_port("127.0.0.1"));
  Echo echo(g_echo_endpoint);
  g_echo = &echo;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  if (g_rate > 0)
    std::printf("External API, one client, requests one after another: %.0f requests/s (budget %.0f), reply latency "
                "median %.0f us, 99th percentile %.0f us (budget %.0f us); takes %.2f x a bare ZeroMQ REP echo of the "
                "same requests (%.0f requests/s)\n",
                g_rate, kRateBudget, g_median_us, g_p99_us, kLatencyBudgetUs, g_ratio, g_echo_rate);
  return 0;
}
