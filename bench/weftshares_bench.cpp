// What the shares cost where they are checked on every message or tick.
//
// Photo records another node's reports make (a synchronise answer's
// photos, each a report), with eight nodes Ready, against the same records
// made as this node's own, which no share bounds: the ratio is what the
// share's check adds to a record.
//
// The transfer scheduler's tick over a batch of 10,000 photos from eight
// holders, four copies running, as a fraction of the 30 ms tick.

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "alloc_counter.h"
#include "ratio_reporter.h"
#include "tick_report.h"
#include "vekt/core/log.h"
#include "vekt/core/stringid.h"
#include "vekt/weft/weft.h"
#include "vekt/weft/wefttransfer.h"

namespace {

using namespace vekt;

constexpr int kHolders = 8;
constexpr int kBatch = 10000;

void quiet_sink(strview_t, void*) {}
void drop_send(weftnode_t*, msg_t*) {}

// The layer with eight other nodes Ready, started afresh for each bench.
struct Layer {
  std::vector<weftnode_t*> nodes;
  Layer() {
    log_open();
    log_set_sink(quiet_sink, nullptr);
    stringid_open();
    weft_init();
    weft_set_local_address(strview_make("10.0.0.1"), strview_make("tcp://10.0.0.1:5000"));
    for (int i = 0; i < kHolders; ++i) {
      std::string key = "10.0.1." + std::to_string(i + 2);
      stringid_t id;
      stringid_create(&id, strview_make(key.c_str()));
      weftnode_t* node = weft_node_find_or_create(id);
      stringid_release(&id);
      std::string endpoint = "tcp://" + key + ":5000";
      weft_node_connect(node, drop_send, nullptr, node, strview_make(endpoint.c_str()));
      node->state = WEFT_NODE_Ready;
      nodes.push_back(node);
    }
  }
  ~Layer() {
    weft_shutdown();
    stringid_close();
    log_close();
  }
};

std::vector<std::string> keys(int count, const char* prefix) {
  std::vector<std::string> out;
  for (int i = 0; i < count; ++i) {
    char key[64];
    std::snprintf(key, sizeof key, "%s-3f2c9a1e-0000-4000-8000-%012d", prefix, i);
    out.emplace_back(key);
  }
  return out;
}

template <typename Make>
void make_records(benchmark::State& state, Make make) {
  Layer layer;
  std::vector<std::string> all = keys((int)state.max_iterations, "p");
  size_t next = 0;
  for (auto _ : state) {
    stringid_t id;
    stringid_create(&id, strview_make(all[next++ % all.size()].c_str()));
    benchmark::DoNotOptimize(make(layer.nodes[next % kHolders], id));
    stringid_release(&id);
  }
  state.counters["records"] = (double)weft_photo_count();
}

void BM_PhotoRecordOfAReport(benchmark::State& state) {
  make_records(state, [](weftnode_t* owner, stringid_t id) { return weft_photo_find_or_create_remote(owner, id); });
}
void BM_PhotoRecordOfOurOwn(benchmark::State& state) {
  make_records(state, [](weftnode_t*, stringid_t id) { return weft_photo_find_or_create(id); });
}
BENCHMARK(BM_PhotoRecordOfAReport)->Iterations(200000);
BENCHMARK(BM_PhotoRecordOfOurOwn)->Iterations(200000);

void BM_TransferSchedulerTick(benchmark::State& state) {
  Layer layer;
  namespace fs = std::filesystem;
  fs::path base = fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
  fs::path folder = base / ("weftshares_bench_" + std::to_string(::getpid()));
  fs::create_directories(folder);
  string_assign_cstr(&weft_options()->photo_path, folder.c_str());
  weft_options()->max_transfers = 4;
  std::vector<std::string> all = keys(kBatch, "t");
  for (int i = 0; i < kBatch; ++i) {
    stringid_t id;
    stringid_create(&id, strview_make(all[i].c_str()));
    weftphoto_t* photo = weft_photo_find_or_create(id);
    stringid_release(&id);
    weft_photo_set_node(layer.nodes[i % kHolders], photo);
    string_format(&photo->computed_name, "bench_%05d.jpg", i);
    photo->location = WEFT_PHOTO_LocalDisk;
    photo->file_size = 25u << 20;
    weft_photo_queue_transfer(photo);
  }
  weft_update_transfers();  // four start; the clock stands, so they run on
  double seconds = 0;
  uint64_t allocations = 0;
  for (auto _ : state) vekt_bench::tick_timed([] { weft_update_transfers(); }, &seconds, &allocations);
  state.counters["running"] = weft_layer()->transfers_running;
  state.counters["listed"] = (double)weft_layer()->transfers.count;
  vekt_bench::tick_report(state, seconds, allocations);
  weft_cancel_transfers();
  std::error_code ec;
  fs::remove_all(folder, ec);
}
BENCHMARK(BM_TransferSchedulerTick)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  vekt_bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  double ratio = reporter.ratio("BM_PhotoRecordOfAReport/iterations:200000", "BM_PhotoRecordOfOurOwn/iterations:200000");
  if (ratio > 0) std::printf("a photo record of a report takes %.2f x one of this node's own\n", ratio);
  return 0;
}
