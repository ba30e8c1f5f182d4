// Building and validating a 1 MiB photo-transfer frame, against a plain
// memcpy of the same number of bytes; the ratio is printed at the end.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "ratio_reporter.h"

#include "vekt/msg/msg.h"

namespace {

// Both loops work on the same cached megabyte: one wraps it in a message and checks the result,
// the other copies it into a ready buffer. The builder and the copy's target are set up before
// timing starts, so the loops reuse them. main runs both through one reporter, then looks them up
// by name to print how their times compare.
constexpr uint32_t kChunk = 1u << 20;

// Filled on the first call and shared by both benchmarks afterwards. The cast keeps the low byte,
// so the bytes start 7, 138, 13 (269 - 256).
const std::vector<uint8_t>& chunk() {
  static const std::vector<uint8_t> bytes = [] {
    std::vector<uint8_t> b(kChunk);
    for (uint32_t i = 0; i < kChunk; ++i) b[i] = (uint8_t)(i * 131u + 7u);
    return b;
  }();
  return bytes;
}

// The response a holding node sends for one chunk of a photo.
vekt::msg_t* build_frame(vekt::msgbuilder_t* builder, const std::vector<uint8_t>& data) {
  using vekt::msgfield_t;
  vekt::msgbuilder_reset(builder);
  if (!vekt::msg_begin(builder, msgfield_t::TransferPhotoMsg)) return nullptr;
  vekt::msg_add_string(builder, msgfield_t::NetworkAddress, vekt::strview_make("192.168.1.20"));
  vekt::msg_add_string(builder, msgfield_t::NetworkEndpoint, vekt::strview_make("tcp://192.168.1.20:54545"));
  vekt::msg_add_bool(builder, msgfield_t::Result, true);
  vekt::msg_add_string(builder, msgfield_t::PhotoSelection, vekt::strview_make("Single"));
  vekt::msg_add_string(builder, msgfield_t::PhotoKey, vekt::strview_make("node-1/cam-3/IMG_0042.CR2"));
  // 3 x 1048576 = 3145728, where a fourth chunk of this size would start.
  vekt::msg_add_uint32(builder, msgfield_t::TransferOffset, 3u * kChunk);
  vekt::msg_add_raw(builder, msgfield_t::TransferData, data.data(), (uint32_t)data.size(), 4);
  vekt::msg_t* msg = vekt::msg_end(builder);
  if (msg) msg->type = vekt::msg_type_t::Response;
  return msg;
}

void BM_MsgBuildValidateTransferFrame(benchmark::State& state) {
  const std::vector<uint8_t>& data = chunk();
  vekt::msgbuilder_t builder;
  vekt::msgbuilder_init(&builder);
  // The weft builder is reused from message to message; the first build
  // pays for growing it.
  build_frame(&builder, data);
  for (auto _ : state) {
    vekt::msg_t* msg = build_frame(&builder, data);
    const uint8_t* start = reinterpret_cast<const uint8_t*>(msg);
    // The null test has to come first, because the end of the checked range is taken from the
    // message's own num_bytes.
    if (!msg || !vekt::msg_validate_container(msg, start, start + msg->num_bytes)) {
      state.SkipWithError("frame not built or not valid");
      // SkipWithError does not leave the loop by itself.
      break;
    }
    benchmark::DoNotOptimize(msg->num_bytes);
  }
  vekt::msgbuilder_free(&builder);
  // Counts the payload alone, not the other fields, so both rates refer to the same bytes.
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)kChunk);
}

void BM_MemcpyTransferFrame(benchmark::State& state) {
  const std::vector<uint8_t>& data = chunk();
  std::vector<uint8_t> target(kChunk);
  for (auto _ : state) {
    std::memcpy(target.data(), data.data(), kChunk);
    benchmark::DoNotOptimize(target.data());
    // Makes the compiler treat the copied bytes as seen, so it cannot drop the memcpy.
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)kChunk);
}

// MinTime becomes part of the reported name, so a change here must be repeated in main's lookup
// strings.
BENCHMARK(BM_MsgBuildValidateTransferFrame)->Unit(benchmark::kMicrosecond)->MinTime(0.5);
BENCHMARK(BM_MemcpyTransferFrame)->Unit(benchmark::kMicrosecond)->MinTime(0.5);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  vekt_bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  double ratio = reporter.ratio("BM_MsgBuildValidateTransferFrame/min_time:0.500", "BM_MemcpyTransferFrame/min_time:0.500");
  if (ratio > 0) std::printf("1 MiB transfer frame: build + validate takes %.2f x the time of memcpy\n", ratio);
  benchmark::Shutdown();
  return 0;
}
