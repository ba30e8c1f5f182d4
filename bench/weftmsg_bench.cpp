// Relaying a command to a rig of 50 nodes: an All ShootMsg built once in
// the layer's builder and stamped with each node's reference number before
// its send, against building the same message again for every node. Each
// send callback copies the message, as the transport does. Reported as
// sends per second; the ratio of the two is printed at the end.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "ratio_reporter.h"
#include "vekt/core/log.h"
#include "vekt/core/stringid.h"
#include "vekt/weft/weft.h"
#include "vekt/weft/weftcommand.h"
#include "vekt/weft/weftmsg.h"

namespace {

using namespace vekt;

constexpr int kNodes = 50;

void quiet_sink(strview_t, void*) {}

// The transport's copy of every message sent.
uint8_t g_transport[4096];
uint64_t g_sends = 0;

void copy_send(weftnode_t*, msg_t* message) {
  uint32_t n = msg_header(message).num_bytes;
  std::memcpy(g_transport, message, n < sizeof g_transport ? n : sizeof g_transport);
  benchmark::DoNotOptimize(g_transport);
  ++g_sends;
}

struct Rig {
  std::vector<weftnode_t*> nodes;
  weftselection_t all;

  Rig() {
    log_open();
    log_set_sink(quiet_sink, nullptr);
    stringid_open();
    weft_init();
    weft_set_local_address(strview_make("10.0.0.1"), strview_make("tcp://10.0.0.1:5000"));
    for (int i = 0; i < kNodes; ++i) {
      std::string key = "10.0.1." + std::to_string(i + 2);
      std::string endpoint = "tcp://" + key + ":5000";
      stringid_t id;
      stringid_create(&id, strview_make(key.c_str()));
      weftnode_t* node = weft_node_find_or_create(id);
      stringid_release(&id);
      weft_node_connect(node, copy_send, nullptr, node, strview_make(endpoint.c_str()));
      nodes.push_back(node);
    }
    weft_selection_init(&all);
    all.kind = WEFT_SELECTION_All;
  }
};

Rig& rig() {
  static Rig r;
  return r;
}

void BM_ShootAllStampedPerNode(benchmark::State& state) {
  Rig& r = rig();
  g_sends = 0;
  for (auto _ : state) weft_relay_selection_command(msgfield_t::ShootMsg, &r.all, false);
  if (g_sends != (uint64_t)state.iterations() * kNodes) state.SkipWithError("not every node was sent the message");
  state.SetItemsProcessed((int64_t)g_sends);
}

void BM_ShootAllBuiltPerNode(benchmark::State& state) {
  Rig& r = rig();
  g_sends = 0;
  for (auto _ : state) {
    for (weftnode_t* node : r.nodes) {
      if (!weft_msg_begin(msgfield_t::ShootMsg)) break;
      weft_msg_add_camera_selection(weft_msg_builder(), &r.all);
      msg_t* message = weft_msg_finish();
      message->type = msg_type_t::Request;
      weft_node_send(node, message);
    }
  }
  if (g_sends != (uint64_t)state.iterations() * kNodes) state.SkipWithError("not every node was sent the message");
  state.SetItemsProcessed((int64_t)g_sends);
}

BENCHMARK(BM_ShootAllStampedPerNode)->Unit(benchmark::kMicrosecond)->MinTime(0.5);
BENCHMARK(BM_ShootAllBuiltPerNode)->Unit(benchmark::kMicrosecond)->MinTime(0.5);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  vekt_bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  double ratio =
      reporter.ratio("BM_ShootAllBuiltPerNode/min_time:0.500", "BM_ShootAllStampedPerNode/min_time:0.500");
  if (ratio > 0)
    std::printf("All ShootMsg to %d nodes: building it for every node takes %.2f x the time of stamping one\n", kNodes,
                ratio);
  benchmark::Shutdown();
  return 0;
}
