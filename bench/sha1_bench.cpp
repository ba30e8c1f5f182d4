// SHA-1 text of a 50 MB buffer and of a 50 MB file against OpenSSL's one-shot
// SHA1() on the same bytes in memory. Each benchmark times our call and the
// reference in the same iteration and reports ours / reference as "ratio".

#include <benchmark/benchmark.h>
#include <openssl/sha.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "vekt/core/sha1.h"
#include "vekt/core/string.h"

namespace {

const size_t k_size = 50u << 20;

// Built on the first call and shared by both benchmarks. The xorshift generator has a fixed seed,
// so every run hashes the same bytes; the seed must not be zero, since zero would stay zero.
const std::vector<unsigned char>& data() {
  static std::vector<unsigned char> bytes = [] {
    std::vector<unsigned char> b(k_size);
    uint32_t x = 2463534242u;
    for (auto& c : b) {
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      c = (unsigned char)x;
    }
    return b;
  }();
  return bytes;
}

// Owns a file holding the same bytes as data(), removed by the destructor. Any failure to create
// it or write it whole aborts the program.
struct temp_file_t {
  std::string path;
  temp_file_t() {
    const char* tmp = std::getenv("TMPDIR");
    path = std::string(tmp && *tmp ? tmp : "/tmp") + "/sha1_bench-XXXXXX";
    // mkstemp writes the chosen name over the X's in place, so `path` afterwards names the real
    // file for the benchmark and for unlink.
    int fd = mkstemp(&path[0]);
    if (fd < 0) std::abort();
    const auto& b = data();
    if (write(fd, b.data(), b.size()) != (ssize_t)b.size()) std::abort();
    close(fd);
  }
  ~temp_file_t() { unlink(path.c_str()); }
};

using clock_type = std::chrono::steady_clock;

template <typename Ours>
void run_against_reference(benchmark::State& state, Ours ours) {
  // Fetched before the loop, so building the buffer is not timed.
  const auto& b = data();
  unsigned char digest[SHA_DIGEST_LENGTH];
  double ours_seconds = 0, reference_seconds = 0;
  for (auto _ : state) {
    auto t0 = clock_type::now();
    ours();
    auto t1 = clock_type::now();
    SHA1(b.data(), b.size(), digest);
    benchmark::DoNotOptimize(digest);
    auto t2 = clock_type::now();
    double mine = std::chrono::duration<double>(t1 - t0).count();
    ours_seconds += mine;
    reference_seconds += std::chrono::duration<double>(t2 - t1).count();
    // Only our share becomes the iteration's time, so the reported milliseconds and bytes per
    // second leave the reference out. This relies on UseManualTime at the registration.
    state.SetIterationTime(mine);
  }
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)b.size());
  // A ratio of sums over all iterations, not a mean of ratios: 0.30 s of ours over 0.20 s of the
  // reference gives 1.5.
  state.counters["ratio"] = reference_seconds > 0 ? ours_seconds / reference_seconds : 0;
}

void BM_Sha1HexBuffer(benchmark::State& state) {
  vekt::string_t out;
  vekt::string_init(&out);
  run_against_reference(state, [&] { vekt::sha1_hex(&out, data().data(), data().size()); });
  vekt::string_free(&out);
}

void BM_Sha1HexFile(benchmark::State& state) {
  // Static, so the file is written once even when the library calls this function several times to
  // settle the iteration count.
  static temp_file_t file;
  vekt::string_t out;
  vekt::string_init(&out);
  vekt::strview_t path = vekt::strview_make(file.path.c_str());
  run_against_reference(state, [&] {
    if (!vekt::sha1_hex_file(&out, path)) state.SkipWithError("file digest failed");
  });
  vekt::string_free(&out);
}

}  // namespace

BENCHMARK(BM_Sha1HexBuffer)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sha1HexFile)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
