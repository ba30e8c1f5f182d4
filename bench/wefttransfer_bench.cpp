// Photo transfers and synchronise answers.
//
// A 25 MB photo is fetched from a scripted holder: the holder's node record
// has a send callback that takes this node's chunk requests, and the bench
// answers each from the holder's bytes through weft_node_receive, as the
// node network would. Measured twice: the chunks alone (the transfer ends
// before its last round) against memcpy of the same bytes in 1 MiB pieces,
// which is the protocol's own cost; and the whole transfer with its SHA1
// check and its save into the photo folder. Reported in MB/s.
//
// Then the synchronise answer for a session of 20,000 photos: its size
// against the frame a node accepts, and the time to build it.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <string>
#include <vector>

#include "ratio_reporter.h"
#include "vekt/camera/filenameexpression.h"
#include "vekt/core/log.h"
#include "vekt/core/stringid.h"
#include "vekt/msg/msgframer.h"
#include "vekt/weft/weft.h"
#include "vekt/weft/weftfields.h"
#include "vekt/weft/weftmsg.h"
#include "vekt/weft/wefttransfer.h"

namespace {

using namespace vekt;
namespace fs = std::filesystem;

// Decimal megabytes, while kPiece is a binary one, so the photo is not a whole number of pieces:
// 23 full ones and a last of 882,752 bytes.
constexpr uint64_t kPhotoBytes = 25u * 1000u * 1000u;
constexpr uint64_t kPiece = 1u << 20;
constexpr int kSessionPhotos = 20000;

void quiet_sink(strview_t, void*) {}

// One chunk request, copied out of the message so that it can be answered after the send callback
// has returned.
struct Request {
  std::string key;
  uint32_t offset, size, ref;
};

// What the holder was asked, in order.
std::deque<Request> g_asked;
// What this node answered a synchronise request with: the parts' sizes.
std::vector<uint32_t> g_sync_parts;

// Only notes the request; answer() replies later. Replying from here would call weft_node_receive
// while the layer is still inside its own send. Messages other than requests for photo chunks are
// ignored.
void holder_send(weftnode_t*, msg_t* message) {
  msg_t header = msg_header(message);
  if (header.id != msgfield_t::TransferPhotoMsg || header.type != msg_type_t::Request) return;
  strview_t key;
  Request r{};
  weft_field_string(message, msgfield_t::PhotoKey, &key);
  weft_field_uint32(message, msgfield_t::TransferOffset, &r.offset);
  weft_field_uint32(message, msgfield_t::TransferSize, &r.size);
  // `key` is only a view of the text, so the characters are copied before the callback returns.
  r.key.assign(key.text, key.length);
  r.ref = header.ref_num;
  g_asked.push_back(r);
}

// Keeps the size of each part and not its contents, as one answer may be sent as several messages.
void peer_send(weftnode_t*, msg_t* message) {
  msg_t header = msg_header(message);
  if (header.id == msgfield_t::SynchroniseMsg) g_sync_parts.push_back(header.num_bytes);
}

// Finds or makes the node and sets it Ready directly, with no exchange of messages first. The node
// is also handed over as the context of its own send callback.
weftnode_t* connect(const char* key, weftnode_send_fn send) {
  stringid_t id;
  stringid_create(&id, strview_make(key));
  weftnode_t* node = weft_node_find_or_create(id);
  stringid_release(&id);
  std::string endpoint = "tcp://" + std::string(key) + ":5000";
  weft_node_connect(node, send, nullptr, node, strview_make(endpoint.c_str()));
  node->state = WEFT_NODE_Ready;
  return node;
}

// Plays both remote ends: `holder` owns the photos that are fetched, `peer` asks for the
// synchronise answer. All benches share it, so what one leaves in the layer is there for the next.
struct Rig {
  weftnode_t* holder = nullptr;
  weftnode_t* peer = nullptr;
  std::vector<uint8_t> bytes;
  std::string sha1;
  fs::path folder;
  msgbuilder_t out;  // the holder's own builder
  int photos = 0;

  Rig() {
    log_open();
    log_set_sink(quiet_sink, nullptr);
    stringid_open();
    weft_init();
    weft_set_local_address(strview_make("10.0.0.1"), strview_make("tcp://10.0.0.1:5000"));
    // Memory-backed when the system has it, so the save measures this
    // code and not the disk.
    fs::path base = fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
    folder = base / ("wefttransfer_bench_" + std::to_string(::getpid()));
    fs::create_directories(folder);
    string_assign_cstr(&weft_options()->photo_path, folder.c_str());
    holder = connect("10.0.0.2", holder_send);
    peer = connect("10.0.0.3", peer_send);
    bytes.resize(kPhotoBytes);
    // Byte 0 is 0, byte 1 is 131 and byte 2 is 6 (262 - 256). Adding i >> 16 shifts the pattern by
    // one every 64 KiB, so byte 65536 is 1 where byte 0 is 0, and a chunk stored 1 MiB out of
    // place would change the digest.
    for (uint64_t i = 0; i < kPhotoBytes; ++i) bytes[i] = (uint8_t)(i * 131 + (i >> 16));
    string_t digest;
    string_init(&digest);
    // Worked out once from the bytes that are served, and given to every announced photo as the
    // holder's SHA1.
    photo_compute_sha1_data(&digest, strview_make("bench"), bytes.data(), bytes.size());
    sha1.assign(digest.text, digest.length);
    string_free(&digest);
    msgbuilder_init(&out);
  }
  // Closes in the reverse of the opening order: the layer goes before the string ids and the log
  // it was started after. The error code keeps a failed removal from throwing out of the
  // destructor.
  ~Rig() {
    msgbuilder_free(&out);
    weft_shutdown();
    std::error_code ec;
    fs::remove_all(folder, ec);
    stringid_close();
    log_close();
  }

  // A new photo of the holder's, on its disk, queued here.
  weftphoto_t* announce() {
    // The counter gives each call a key not used before, so a record that was already fetched or
    // cancelled is never queued again.
    std::string key = "photo-" + std::to_string(++photos);
    stringid_t id;
    stringid_create(&id, strview_make(key.c_str()));
    weftphoto_t* photo = weft_photo_find_or_create(id);
    stringid_release(&id);
    weft_photo_set_node(holder, photo);
    string_assign_cstr(&photo->computed_name, (key + ".jpg").c_str());
    string_assign_cstr(&photo->holder_sha1, sha1.c_str());
    photo->file_size = kPhotoBytes;
    photo->location = WEFT_PHOTO_LocalDisk;
    // Queued last, once the record has its holder, size, digest and location.
    weft_photo_queue_transfer(photo);
    return photo;
  }

  // Answers what the holder was asked until nothing is left; with `whole`
  // false the last, empty round is withheld. The bytes carried.
  uint64_t answer(bool whole) {
    uint64_t carried = 0;
    // The queue can grow while this loop runs, since weft_node_receive may make the layer ask for
    // more through holder_send.
    while (!g_asked.empty()) {
      Request r = g_asked.front();
      g_asked.pop_front();
      // Cuts the answer at the end of the photo: 1,048,576 bytes asked for at offset 24,117,248
      // get the 882,752 that are left. An offset at or past the end gives 0 instead of wrapping
      // below zero.
      uint64_t left = r.offset < bytes.size() ? bytes.size() - r.offset : 0;
      uint32_t n = (uint32_t)(left < r.size ? left : r.size);
      // An empty answer is what lets the transfer finish, so stopping here leaves all the bytes
      // delivered but the check and the save not done.
      if (n == 0 && !whole) break;
      // The builder is reused for every answer, so `m` is valid only until the next pass.
      msgbuilder_reset(&out);
      msg_begin(&out, msgfield_t::TransferPhotoMsg);
      msg_add_string(&out, msgfield_t::NetworkAddress, strview_make("10.0.0.2"));
      msg_add_string(&out, msgfield_t::NetworkEndpoint, strview_make("tcp://10.0.0.2:5000"));
      msg_add_bool(&out, msgfield_t::Result, true);
      msg_add_string(&out, msgfield_t::PhotoSelection, strview_make("Single"));
      msg_add_string(&out, msgfield_t::PhotoKey, strview_make(r.key.c_str()));
      msg_add_uint32(&out, msgfield_t::TransferOffset, r.offset);
      msg_add_raw(&out, msgfield_t::TransferData, bytes.data() + r.offset, n, 4);
      msg_t* m = msg_end(&out);
      m->type = msg_type_t::Response;
      // Carries the number of the request back, so that the answer can be matched to it.
      m->ref_num = r.ref;
      weft_node_receive(holder, m);
      carried += n;
    }
    // Drops requests left behind by the early break, so that the next photo's answers do not start
    // with them.
    g_asked.clear();
    return carried;
  }
};

// Made by the first bench that asks and destroyed after main returns, which also removes the photo
// folder.
Rig& rig() {
  static Rig r;
  return r;
}

void BM_TransferChunks(benchmark::State& state) {
  Rig& r = rig();
  for (auto _ : state) {
    weftphoto_t* photo = r.announce();
    weft_update_transfers();
    uint64_t carried = r.answer(false);
    // Checks both ends: `carried` is what the holder served, transfer_received what the layer
    // counted as taken in.
    if (carried != kPhotoBytes || photo->transfer_received != kPhotoBytes) {
      state.SkipWithError("the photo did not arrive whole");
      break;
    }
    state.PauseTiming();
    // The withheld last round leaves the transfer open. Cancelling it, off the clock, lets the
    // next iteration start with none running.
    weft_cancel_transfers();
    state.ResumeTiming();
  }
  state.SetBytesProcessed((int64_t)(state.iterations() * kPhotoBytes));
}

void BM_TransferAndSave(benchmark::State& state) {
  Rig& r = rig();
  for (auto _ : state) {
    weftphoto_t* photo = r.announce();
    weft_update_transfers();
    r.answer(true);
    // Read straight after answer(), with no tick between, so the check and the save must have run
    // while the last answer was being received.
    if (photo->transfer_state != 3) {
      state.SkipWithError("the photo was not saved");
      break;
    }
    state.PauseTiming();
    std::error_code ec;
    // Without this the folder, which may be in memory, would grow by 25 MB with each iteration.
    fs::remove(photo->local_path.full.text, ec);
    // Gives the scheduler a tick off the clock after the save, so that work left over from this
    // photo is not counted in the next.
    weft_update_transfers();
    state.ResumeTiming();
  }
  state.SetBytesProcessed((int64_t)(state.iterations() * kPhotoBytes));
}

void BM_MemcpyInPieces(benchmark::State& state) {
  Rig& r = rig();
  // Allocated once outside the loop, so the reference is charged for copying and not for
  // allocation.
  std::vector<uint8_t> target(kPhotoBytes);
  for (auto _ : state) {
    for (uint64_t at = 0; at < kPhotoBytes; at += kPiece) {
      uint64_t n = kPhotoBytes - at < kPiece ? kPhotoBytes - at : kPiece;
      std::memcpy(target.data() + at, r.bytes.data() + at, n);
    }
    // Together with the clobber below, makes the compiler treat the copied bytes as read, so the
    // memcpy calls are not removed.
    benchmark::DoNotOptimize(target.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed((int64_t)(state.iterations() * kPhotoBytes));
}

// A session of 20,000 photos of this node's, answered to a node that asks.
void BM_SynchroniseAnswer(benchmark::State& state) {
  Rig& r = rig();
  weftnode_t* local = weft_local_node();
  // The function may be run several times, but the session is filled once. Starting at the present
  // count adds only the photos that are missing, under keys not used yet.
  if (local->photos.count < (uint64_t)kSessionPhotos) {
    for (int i = (int)local->photos.count; i < kSessionPhotos; ++i) {
      char key[64];
      std::snprintf(key, sizeof key, "3f2c9a1e-0000-4000-8000-%012d", i);
      stringid_t id;
      stringid_create(&id, strview_make(key));
      weftphoto_t* photo = weft_photo_find_or_create(id);
      stringid_release(&id);
      weft_photo_set_node(local, photo);
      string_assign_cstr(&photo->uuid, key);
      // The fields vary as a real session's would: photo 12345 gets camera 09 in its computed
      // name, IMG_2345.JPG as its original name and batch 257. Original names repeat after 10,000
      // photos.
      string_format(&photo->computed_name, "2024-05-01/ORB_Camera%02d_%05d.jpg", i % 48, i);
      string_format(&photo->original_name, "IMG_%04d.JPG", i % 10000);
      string_assign_cstr(&photo->date_captured, "2024:05:01 10:11:12");
      string_assign_cstr(&photo->local_sha1, r.sha1.c_str());
      photo->location = WEFT_PHOTO_LocalDisk;
      photo->format = IMAGE_FORMAT_JPEG;
      photo->width = 8192;
      photo->height = 5464;
      photo->file_size = kPhotoBytes;
      photo->sequence_num = i;
      photo->batch_num = i / 48;
    }
  }
  msgbuilder_t in;
  msgbuilder_init(&in);
  msg_begin(&in, msgfield_t::SynchroniseMsg);
  msg_add_string(&in, msgfield_t::NetworkAddress, strview_make("10.0.0.3"));
  msg_add_string(&in, msgfield_t::NetworkEndpoint, strview_make("tcp://10.0.0.3:5000"));
  msg_add_bool(&in, msgfield_t::NodeSyncLocal, true);
  // Built once and received again in every iteration, so its builder is freed only after the loop.
  msg_t* request = msg_end(&in);
  request->type = msg_type_t::Request;
  uint64_t bytes = 0;
  for (auto _ : state) {
    // Cleared each time, so the parts that remain after the loop are those of one answer; main
    // reads them for its summary.
    g_sync_parts.clear();
    weft_node_receive(r.peer, request);
    bytes = 0;
    for (uint32_t part : g_sync_parts) bytes += part;
  }
  msgbuilder_free(&in);
  state.counters["bytes"] = (double)bytes;
  state.counters["parts"] = (double)g_sync_parts.size();
  // The whole answer over the cap of a single frame, so it can exceed 1 when the answer goes out
  // in parts.
  state.counters["of_frame_cap"] = (double)bytes / (double)WEFT_MESSAGE_MAX_BYTES;
}

// MinTime becomes part of a bench's reported name, as "/min_time:0.500". The names looked up in
// main must change if these values do.
BENCHMARK(BM_MemcpyInPieces)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(BM_TransferChunks)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(BM_TransferAndSave)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(BM_SynchroniseAnswer)->Unit(benchmark::kMillisecond)->MinTime(0.5);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  vekt_bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const char* base = "BM_MemcpyInPieces/min_time:0.500";
  double mb = (double)kPhotoBytes / 1e6;
  // Read as milliseconds, which holds because the benches are registered with that unit.
  double copy_ms = reporter.times[base];
  // Prints nothing unless both the bench and the memcpy reference have a time, as when a filter
  // left one out. 25 MB in 10 ms prints as 2500 MB/s.
  auto report = [&](const char* name, const char* what) {
    double ratio = reporter.ratio(name, base);
    double ms = reporter.times[name];
    if (ratio > 0 && ms > 0 && copy_ms > 0)
      std::printf("%s: %.0f MB/s, %.2f x the time of memcpy in 1 MiB pieces (%.0f MB/s)\n", what, mb / (ms / 1000.0),
                  ratio, mb / (copy_ms / 1000.0));
  };
  report("BM_TransferChunks/min_time:0.500", "25 MB photo, chunks only");
  report("BM_TransferAndSave/min_time:0.500", "25 MB photo, checked and saved");
  // Empty when the synchronise bench did not run, and then there is no answer to describe.
  if (!g_sync_parts.empty()) {
    uint64_t bytes = 0;
    for (uint32_t part : g_sync_parts) bytes += part;
    std::printf("Synchronise answer for %d photos: %llu bytes in %zu part(s), %.1f %% of the %u-byte frame cap, built "
                "in %.1f ms\n",
                kSessionPhotos, (unsigned long long)bytes, g_sync_parts.size(),
                100.0 * (double)bytes / (double)WEFT_MESSAGE_MAX_BYTES, WEFT_MESSAGE_MAX_BYTES,
                reporter.times["BM_SynchroniseAnswer/min_time:0.500"]);
  }
  benchmark::Shutdown();
  return 0;
}
