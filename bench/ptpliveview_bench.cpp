// Liveview of simulated Canon and Nikon bodies through the whole PTP path
// (the vendor's liveview routine, the portable-device transport, the
// stand-in's containers, the simulated camera): each frame refreshes what
// the vendor polls, reads the viewfinder data, walks or searches it and
// copies the frame. Every transaction waits a simulated wire latency of
// 1 ms; the baseline is that latency alone for as many transactions, so
// each ratio shows what the parse and copy cost on top of the wire.

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/wpd/wpd_sim.h"
#include "ratio_reporter.h"
#include "simptp_rig.h"
#include "vekt/camera/mtp/canon/mtpcanon.h"
#include "vekt/camera/mtp/mtpdevice.h"
#include "vekt/camera/mtp/mtpmanager.h"
#include "vekt/camera/mtp/nikon/mtpnikon.h"
#include "vekt/camera/wpd/wpdtransport.h"

namespace {

constexpr auto kLatency = std::chrono::microseconds(1000);

// A spin, not a sleep: a sleep overshoots by more than what is measured.
void wire_wait() {
  auto until = std::chrono::steady_clock::now() + kLatency;
  while (std::chrono::steady_clock::now() < until) {
  }
}

uint64_t g_transactions = 0;

uint32_t slow_command(uint32_t e, uint32_t code, const uint32_t* p, uint32_t n, void* user) {
  ++g_transactions;
  wire_wait();
  return vekt::wpd_mtp_command(e, code, p, n, user);
}
uint32_t slow_read(uint32_t e, uint32_t code, const uint32_t* p, uint32_t n, vekt::mtpbuffer_t* b, void* user) {
  ++g_transactions;
  wire_wait();
  return vekt::wpd_mtp_command_read(e, code, p, n, b, user);
}
uint32_t slow_write(uint32_t e, uint32_t code, const uint32_t* p, uint32_t n, const vekt::mtpbuffer_t* b, void* user) {
  ++g_transactions;
  wire_wait();
  return vekt::wpd_mtp_command_write(e, code, p, n, b, user);
}

struct camera_t {
  IPortableDevice* device = nullptr;
  vekt::wpdtransport_t t;
  vekt::mtpdevice_t mtp;
  bool ok = false;
};

// One Canon and one Nikon body on one driver manager, each connected and in
// liveview with its first frame fetched (that one finds the frame's layout),
// then put on the slow wire.
struct rig_t {
  vekt::mtpmanager_t manager;
  camera_t canon, nikon;

  rig_t() {
    vekt::mtp_canon_install();
    vekt::mtp_nikon_install();
    vekt_bench::simptp_start(&manager);
    wpd_sim_camera_desc_t canon_desc;
    canon_desc.manufacturer = "Canon Inc.";
    canon_desc.model = "Canon EOS 80D";
    canon_desc.personality = WPD_SIM_CANON;
    wpd_sim_camera_desc_t nikon_desc;
    nikon_desc.manufacturer = "Nikon Corporation";
    nikon_desc.model = "D750";
    if (wpd_sim_camera_add(&canon_desc) <= 0 || wpd_sim_camera_add(&nikon_desc) <= 0) return;
    std::vector<LPWSTR> ids = vekt_bench::simptp_device_ids();
    if (ids.size() != 2) return;
    camera_t* cameras[] = {&canon, &nikon};
    for (int i = 0; i < 2; ++i) {
      camera_t& c = *cameras[i];
      if (!vekt_bench::simptp_open_mtp(ids[i], &c.device, &c.t, &c.mtp, &manager, nullptr, nullptr) ||
          !vekt::mtp_device_connect(&c.mtp) || !c.mtp.enable_liveview || !c.mtp.fetch_liveview ||
          !c.mtp.enable_liveview(&c.mtp, true))
        return;
    }
    vekt::mtp_canon_parse_events(&canon.mtp);
    vekt::mtp_canon_fetch_liveview(&canon.mtp);
    canon.ok = canon.mtp.liveview_active && canon.mtp.liveview_frame.length > 0;
    nikon.mtp.fetch_liveview(&nikon.mtp);
    nikon.ok = nikon.mtp.frame_version > 0;
    for (camera_t* c : cameras) {
      c->mtp.command = slow_command;
      c->mtp.read = slow_read;
      c->mtp.write = slow_write;
    }
  }
};

rig_t& rig() {
  static rig_t* r = new rig_t;
  return *r;
}

double g_canon_transactions = 0;
double g_nikon_transactions = 0;

template <typename Fetch>
void liveview_frames(benchmark::State& state, camera_t& c, Fetch fetch, double* transactions_per_frame) {
  if (!c.ok) {
    state.SkipWithError("no simulated camera in liveview");
    return;
  }
  uint64_t before = g_transactions;
  uint32_t version = c.mtp.frame_version;
  for (auto _ : state) {
    fetch(&c.mtp);
    benchmark::DoNotOptimize(c.mtp.liveview_frame.data);
  }
  if (c.mtp.frame_version - version != state.iterations()) state.SkipWithError("a frame was missed");
  *transactions_per_frame = (double)(g_transactions - before) / (double)state.iterations();
  state.counters["transactions_per_frame"] = *transactions_per_frame;
  state.counters["fps"] = benchmark::Counter((double)state.iterations(), benchmark::Counter::kIsRate);
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)c.mtp.liveview_frame.length);
}

// The wire alone: the latency of as many transactions as a frame takes.
void wire_only(benchmark::State& state, double transactions_per_frame) {
  const int per_frame = (int)(transactions_per_frame + 0.5);
  if (per_frame == 0) {
    state.SkipWithError("the frame benchmark did not run");
    return;
  }
  for (auto _ : state)
    for (int i = 0; i < per_frame; ++i) wire_wait();
  state.counters["fps"] = benchmark::Counter((double)state.iterations(), benchmark::Counter::kIsRate);
}

void BM_CanonLiveviewFrame(benchmark::State& state) {
  liveview_frames(state, rig().canon, vekt::mtp_canon_fetch_liveview, &g_canon_transactions);
}
BENCHMARK(BM_CanonLiveviewFrame)->MinTime(1.0)->UseRealTime()->Unit(benchmark::kMillisecond);
void BM_CanonLiveviewWireOnly(benchmark::State& state) { wire_only(state, g_canon_transactions); }
BENCHMARK(BM_CanonLiveviewWireOnly)->MinTime(1.0)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_NikonLiveviewFrame(benchmark::State& state) {
  liveview_frames(
      state, rig().nikon, [](vekt::mtpdevice_t* d) { d->fetch_liveview(d); }, &g_nikon_transactions);
}
BENCHMARK(BM_NikonLiveviewFrame)->MinTime(1.0)->UseRealTime()->Unit(benchmark::kMillisecond);
void BM_NikonLiveviewWireOnly(benchmark::State& state) { wire_only(state, g_nikon_transactions); }
BENCHMARK(BM_NikonLiveviewWireOnly)->MinTime(1.0)->UseRealTime()->Unit(benchmark::kMillisecond);

void report(vekt_bench::RatioReporter& reporter, const char* vendor, double transactions) {
  const std::string frame = std::string("BM_") + vendor + "LiveviewFrame/min_time:1.000/real_time";
  const std::string wire = std::string("BM_") + vendor + "LiveviewWireOnly/min_time:1.000/real_time";
  const double ratio = reporter.ratio(frame, wire);
  const double ms = reporter.times[frame];
  if (ratio > 0 && ms > 0)
    std::printf("%s liveview over PTP: %.1f frames per second, %.0f transactions a frame, %.3f x the wire alone\n",
                vendor, 1e3 / ms, transactions, ratio);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  vekt_bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  report(reporter, "Canon", g_canon_transactions);
  report(reporter, "Nikon", g_nikon_transactions);
  benchmark::Shutdown();
  return 0;
}
