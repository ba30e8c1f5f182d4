// A 25 MB photo transferred between two nodes over ZeroMQ on loopback: this
// process is the receiving node on 127.0.0.2, a net_node process on
// 127.0.0.3 holds the photo. Timed from the moment the transfer is queued
// here until the copy is checked and saved. Against it, in the same run,
// raw ZeroMQ on loopback: the same bytes in 1 MiB messages from a DEALER to
// a ROUTER. Reported as each one's MB/s and the ratio of the times.
//
// Against it too, the floor: the work each byte needs on its way done
// alone, in the same 1 MiB pieces. The receiver hashes (the project's SHA-1
// and OpenSSL's one-shot SHA1 for comparison) and appends to the copy's
// file; the holder reads the file. The receiver's hashing and writing run
// side by side, each on a thread of its own beside the receive, so the
// larger of the two bounds the transfer: the copy is reported against it,
// and against their sum (both on one thread, one after the other).
//
// The copy, the holder's photo and the floor's file are on a disk, as a
// node's photo folder is (benchdisk.h), not on a memory-backed file system.
//
// The argument is the period of both nodes' ticks in microseconds: 30000 is
// the application's, 200 shows the protocol's own cost. Both nodes serve
// their sockets between ticks the moment something arrives, as the
// application does, so the tick should not bound the rate.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <openssl/sha.h>
#include <unistd.h>
#include <zmq.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "benchdisk.h"
#include "net/nodeprocess.h"
#include "net/socketwait.h"
#include "ratio_reporter.h"
#include "vekt/core/file.h"
#include "vekt/core/log.h"
#include "vekt/core/sha1.h"
#include "vekt/core/stringid.h"
#include "vekt/weft/weft.h"
#include "vekt/weft/weftnetwork.h"
#include "vekt/weft/wefttransfer.h"

namespace {

using namespace vekt;
namespace fs = std::filesystem;

constexpr uint64_t kPhotoBytes = 25u * 1000u * 1000u;
constexpr uint64_t kPiece = 1u << 20;

void quiet_sink(strview_t, void*) {}

// The photo's bytes, the same in every benchmark.
const std::vector<char>& photo_bytes() {
  static const std::vector<char> bytes = [] {
    std::vector<char> b(kPhotoBytes);
    for (uint64_t i = 0; i < kPhotoBytes; ++i) b[i] = (char)(i * 131 + (i >> 16));
    return b;
  }();
  return bytes;
}

bool own_address(void*, stringlist_t* addresses) {
  stringlist_append(addresses, strview_make("127.0.0.2"));
  return true;
}

int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// This process as the receiving node, and the holder as a process.
struct Rig {
  fs::path folder;
  int port = 0;
  std::unique_ptr<net_test::NodeProcess> holder;
  int tick_us = 0;
  weftnode_t* holder_node = nullptr;
  bool ok = false;

  explicit Rig(int tick) : tick_us(tick) {
    log_open();
    log_set_sink(quiet_sink, nullptr);
    stringid_open();
    weft_init();
    folder = vekt_bench::disk_folder("net_transfer_bench_" + std::to_string(tick));
    fs::create_directories(folder / "here");
    string_assign_cstr(&weft_options()->photo_path, (folder / "here").c_str());
    weft_options()->transfer_mode = WEFT_TRANSFER_All;
    const std::vector<char>& bytes = photo_bytes();
    std::ofstream(folder / "photo.jpg", std::ios::binary).write(bytes.data(), (std::streamsize)bytes.size());
    port = net_test::free_port_on({"127.0.0.2", "127.0.0.3"});
    network_set_address_provider(own_address, nullptr);
    network_open();
    network_handle_options(true, port);
    holder = std::make_unique<net_test::NodeProcess>(
        NET_NODE_PATH, std::vector<std::string>{"--address", "127.0.0.3", "--port", std::to_string(port), "--folder",
                                                (folder / "holder").string(), "--name", "holder", "--tick-us",
                                                std::to_string(tick_us)});
    if (network_state() != 1 || !holder->waitLine("ready", nullptr)) return;
    network_add_manual_node(strview_make("127.0.0.3"));
    // Connected, answered and synchronised both ways.
    ok = until([&] {
      stringid_t id;
      stringid_create(&id, strview_make("127.0.0.3"));
      holder_node = weft_node_find(id);
      stringid_release(&id);
      return holder_node && holder_node->state == WEFT_NODE_Ready && holder_node->sync_version_seen != 0;
    });
  }
  ~Rig() {
    holder.reset();
    network_close();
    network_set_address_provider(nullptr, nullptr);
    weft_shutdown();
    std::error_code ec;
    fs::remove_all(folder, ec);
    stringid_close();
    log_set_sink(nullptr, nullptr);
    log_close();
  }

  // This node's tick, at the rig's period, with its sockets served between
  // ticks as the application's event loop does, until `done`; false at the
  // wait ceiling.
  bool until(const std::function<bool()>& done) {
    auto ceiling = std::chrono::steady_clock::now() + vekt_test::kWaitCeiling;
    for (;;) {
      network_update();
      weft_update_transfers();
      if (done()) return true;
      auto now = std::chrono::steady_clock::now();
      if (now > ceiling) return false;
      if (net_test::serve_sockets_until(now + std::chrono::microseconds(tick_us), -1, done)) return true;
    }
  }

  // One photo offered by the holder and taken here; the seconds from its
  // queueing to its saved copy, or a negative value on failure.
  double transfer() {
    std::string line = holder->ask("photo " + (folder / "photo.jpg").string(), "photo ");
    std::string key = line.size() > 6 ? line.substr(6) : "";
    weftphoto_t* photo = nullptr;
    if (!until([&] {
          stringid_t id;
          stringid_create(&id, strview_make(key.c_str()));
          photo = weft_photo_find(id);
          stringid_release(&id);
          return photo && photo->transfer_state >= 1;
        }))
      return -1;
    int64_t start = now_ns();
    if (!until([&] { return photo->transfer_state == 3 || photo->transfer_state == 0; }) ||
        photo->transfer_state != 3)
      return -1;
    double seconds = (double)(now_ns() - start) / 1e9;
    std::error_code ec;
    fs::remove(photo->local_path.full.text, ec);
    return seconds;
  }
};

void BM_NodeTransfer(benchmark::State& state) {
  Rig rig((int)state.range(0));
  if (!rig.ok) {
    state.SkipWithError("the holder did not connect");
    return;
  }
  for (auto _ : state) {
    double seconds = rig.transfer();
    if (seconds < 0) {
      state.SkipWithError("the photo was not transferred");
      break;
    }
    state.SetIterationTime(seconds);
  }
  state.SetBytesProcessed((int64_t)(state.iterations() * kPhotoBytes));
}
BENCHMARK(BM_NodeTransfer)
    ->ArgName("tick_us")
    ->Arg(200)
    ->Arg(30000)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_RawZeroMQ(benchmark::State& state) {
  void* context = zmq_ctx_new();
  void* router = zmq_socket(context, ZMQ_ROUTER);
  void* dealer = zmq_socket(context, ZMQ_DEALER);
  int linger = 0;
  zmq_setsockopt(router, ZMQ_LINGER, &linger, sizeof linger);
  zmq_setsockopt(dealer, ZMQ_LINGER, &linger, sizeof linger);
  std::string endpoint = "tcp://127.0.0.2:" + std::to_string(net_test::free_port("127.0.0.2"));
  zmq_bind(router, endpoint.c_str());
  zmq_connect(dealer, endpoint.c_str());
  std::vector<char> bytes(kPhotoBytes, 'x');
  std::vector<char> into(kPiece);
  zmq_msg_t frame;
  zmq_msg_init(&frame);
  for (auto _ : state) {
    for (uint64_t at = 0; at < kPhotoBytes; at += kPiece)
      zmq_send(dealer, bytes.data() + at, std::min(kPiece, kPhotoBytes - at), 0);
    uint64_t received = 0;
    while (received < kPhotoBytes) {
      zmq_msg_recv(&frame, router, 0);  // the dealer's identity
      zmq_msg_recv(&frame, router, 0);
      received += zmq_msg_size(&frame);
      std::copy_n(static_cast<const char*>(zmq_msg_data(&frame)), zmq_msg_size(&frame), into.data());
    }
  }
  zmq_msg_close(&frame);
  zmq_close(dealer);
  zmq_close(router);
  zmq_ctx_term(context);
  state.SetBytesProcessed((int64_t)(state.iterations() * kPhotoBytes));
}
BENCHMARK(BM_RawZeroMQ)->Unit(benchmark::kMillisecond)->MinTime(0.3);

// ---- the floor ------------------------------------------------------------

// In a folder of its own on the disk the copies go to.
const fs::path& floor_folder() {
  static const fs::path folder = vekt_bench::disk_folder("net_transfer_bench_floor");
  return folder;
}

fs::path floor_file() { return floor_folder() / "copy"; }

void BM_FloorSha1Pieces(benchmark::State& state) {
  const std::vector<char>& bytes = photo_bytes();
  string_t out;
  string_init(&out);
  for (auto _ : state) {
    sha1_stream_t digest;
    sha1_stream_begin(&digest);
    for (uint64_t at = 0; at < kPhotoBytes; at += kPiece)
      sha1_stream_update(&digest, bytes.data() + at, std::min(kPiece, kPhotoBytes - at));
    sha1_stream_finish(&digest, &out);
  }
  string_free(&out);
  state.SetBytesProcessed((int64_t)(state.iterations() * kPhotoBytes));
}
BENCHMARK(BM_FloorSha1Pieces)->Unit(benchmark::kMillisecond)->MinTime(0.3);

void BM_FloorOpenSslSha1(benchmark::State& state) {
  const std::vector<char>& bytes = photo_bytes();
  unsigned char digest[SHA_DIGEST_LENGTH];
  for (auto _ : state) {
    SHA1(reinterpret_cast<const unsigned char*>(bytes.data()), kPhotoBytes, digest);
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed((int64_t)(state.iterations() * kPhotoBytes));
}
BENCHMARK(BM_FloorOpenSslSha1)->Unit(benchmark::kMillisecond)->MinTime(0.3);

// As the receiver writes its copy: each piece appended to a new file.
void BM_FloorWritePieces(benchmark::State& state) {
  const std::vector<char>& bytes = photo_bytes();
  std::string path = floor_file().string();
  for (auto _ : state) {
    ::unlink(path.c_str());
    for (uint64_t at = 0; at < kPhotoBytes; at += kPiece)
      if (!file_save(strview_make(path.c_str()), strview_t{bytes.data() + at, std::min(kPiece, kPhotoBytes - at)},
                     true)) {
        state.SkipWithError("write failed");
        break;
      }
  }
  ::unlink(path.c_str());
  state.SetBytesProcessed((int64_t)(state.iterations() * kPhotoBytes));
}
BENCHMARK(BM_FloorWritePieces)->Unit(benchmark::kMillisecond)->MinTime(0.3);

// Both at once, as the receiver's writer and hasher run: the pieces hashed
// on another thread while this one writes them, each side alone with its
// own share of the machine. No copy can be faster than this.
void BM_FloorSha1AndWriteSideBySide(benchmark::State& state) {
  const std::vector<char>& bytes = photo_bytes();
  std::string path = floor_file().string();
  string_t out;
  string_init(&out);
  for (auto _ : state) {
    ::unlink(path.c_str());
    std::thread hasher([&] {
      sha1_stream_t digest;
      sha1_stream_begin(&digest);
      for (uint64_t at = 0; at < kPhotoBytes; at += kPiece)
        sha1_stream_update(&digest, bytes.data() + at, std::min(kPiece, kPhotoBytes - at));
      sha1_stream_finish(&digest, &out);
    });
    bool written = true;
    for (uint64_t at = 0; written && at < kPhotoBytes; at += kPiece)
      written = file_save(strview_make(path.c_str()), strview_t{bytes.data() + at, std::min(kPiece, kPhotoBytes - at)},
                          true);
    hasher.join();
    if (!written) {
      state.SkipWithError("write failed");
      break;
    }
  }
  ::unlink(path.c_str());
  string_free(&out);
  state.SetBytesProcessed((int64_t)(state.iterations() * kPhotoBytes));
}
BENCHMARK(BM_FloorSha1AndWriteSideBySide)->Unit(benchmark::kMillisecond)->MinTime(0.3)->UseRealTime();

// As the holder reads the photo: one open and pread per piece.
void BM_FloorReadPieces(benchmark::State& state) {
  const std::vector<char>& bytes = photo_bytes();
  std::string path = floor_file().string();
  std::ofstream(path, std::ios::binary).write(bytes.data(), (std::streamsize)bytes.size());
  std::vector<char> into(kPiece);
  for (auto _ : state) {
    for (uint64_t at = 0; at < kPhotoBytes; at += kPiece) {
      int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
      ssize_t n = fd >= 0 ? ::pread(fd, into.data(), std::min(kPiece, kPhotoBytes - at), (off_t)at) : -1;
      if (fd >= 0) ::close(fd);
      if (n <= 0) {
        state.SkipWithError("read failed");
        break;
      }
    }
  }
  ::unlink(path.c_str());
  state.SetBytesProcessed((int64_t)(state.iterations() * kPhotoBytes));
}
BENCHMARK(BM_FloorReadPieces)->Unit(benchmark::kMillisecond)->MinTime(0.3);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  vekt_bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const char* base = "BM_RawZeroMQ/min_time:0.300";
  std::printf("copies and the floor's file written on %s (%s)\n", floor_folder().parent_path().c_str(),
              vekt_bench::file_system_name(floor_folder()).c_str());
  double mb = (double)kPhotoBytes / 1e6;
  for (const char* tick : {"200", "30000"}) {
    std::string name = std::string("BM_NodeTransfer/tick_us:") + tick + "/iterations:3/manual_time";
    double ratio = reporter.ratio(name, base);
    double ms = reporter.times[name], raw_ms = reporter.times[base];
    if (ratio > 0)
      std::printf("25 MB photo between two nodes, ticks of %s us: %.0f MB/s, %.2f x the time of raw ZeroMQ in 1 MiB "
                  "messages (%.0f MB/s)\n",
                  tick, mb / (ms / 1000.0), ratio, mb / (raw_ms / 1000.0));
  }
  double sha1 = reporter.times["BM_FloorSha1Pieces/min_time:0.300"];
  double openssl = reporter.times["BM_FloorOpenSslSha1/min_time:0.300"];
  double write = reporter.times["BM_FloorWritePieces/min_time:0.300"];
  double read = reporter.times["BM_FloorReadPieces/min_time:0.300"];
  double floor_ms = sha1 + write;
  if (sha1 > 0 && write > 0 && reporter.times[base] > 0) {
    std::printf("floor: SHA-1 %.1f ms (OpenSSL's one-shot %.1f ms), copy's file written %.1f ms, holder's reads %.1f "
                "ms; hashing and writing on the receiver %.1f ms = %.2f x raw ZeroMQ\n",
                sha1, openssl, write, read, floor_ms, floor_ms / reporter.times[base]);
    double larger_ms = std::max(sha1, write);
    double side_ms = reporter.times["BM_FloorSha1AndWriteSideBySide/min_time:0.300/real_time"];
    if (side_ms > 0)
      std::printf("SHA-1 and the write side by side, on two threads: %.1f ms = %.2f x the larger of the two\n", side_ms,
                  side_ms / larger_ms);
    for (const char* tick : {"200", "30000"}) {
      std::string name = std::string("BM_NodeTransfer/tick_us:") + tick + "/iterations:3/manual_time";
      if (reporter.times[name] > 0)
        std::printf("ticks of %s us: %.2f x the larger of SHA-1 and the write (%.1f ms); %.2f x both one after the "
                    "other; %.2f x both side by side\n",
                    tick, reporter.times[name] / larger_ms, larger_ms, reporter.times[name] / floor_ms,
                    side_ms > 0 ? reporter.times[name] / side_ms : 0.0);
    }
  }
  std::error_code ec;
  fs::remove_all(floor_folder(), ec);
  return 0;
}
