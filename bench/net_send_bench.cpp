// What a message this node sends another costs on the GUI thread: the node
// network's send (the frame made, counted in its dealer's queue, the
// message copied in, sent without waiting) against the plain ZeroMQ calls
// doing the same copy and send on a DEALER of their own. Both send to a
// ROUTER on 127.0.0.3 that a thread of its own drains; each batch of 64
// waits, untimed, until the router has every message, so queues never
// fill. Sizes: a report (400 bytes), a photo chunk (1 MiB, a kept block),
// a liveview frame (4 MiB, a block of its own).

#include <benchmark/benchmark.h>
#include <zmq.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "net/nodeprocess.h"
#include "net/sizedmessage.h"
#include "ratio_reporter.h"
#include "vekt/core/log.h"
#include "vekt/core/stringid.h"
#include "vekt/msg/msg.h"
#include "vekt/weft/weft.h"
#include "vekt/weft/weftnetwork.h"

namespace {

using namespace vekt;

constexpr int kBatch = 64;

void quiet_sink(strview_t, void*) {}

bool own_address(void*, stringlist_t* addresses) {
  stringlist_append(addresses, strview_make("127.0.0.2"));
  return true;
}

// The ROUTER that receives, drained on its own thread; counts data frames.
struct Receiver {
  void* context = zmq_ctx_new();
  void* router = nullptr;
  std::thread thread;
  std::atomic<bool> stop{false};
  std::atomic<uint64_t> frames{0};
  std::string endpoint;
  bool bound = false;
  explicit Receiver(int port) {
    router = zmq_socket(context, ZMQ_ROUTER);
    int linger = 0;
    zmq_setsockopt(router, ZMQ_LINGER, &linger, sizeof linger);
    endpoint = "tcp://127.0.0.3:" + std::to_string(port);
    bound = zmq_bind(router, endpoint.c_str()) == 0;
    thread = std::thread([this] {
      zmq_msg_t frame;
      zmq_msg_init(&frame);
      while (!stop.load()) {
        zmq_pollitem_t item{router, 0, ZMQ_POLLIN, 0};
        if (zmq_poll(&item, 1, 20) <= 0) continue;
        while (zmq_msg_recv(&frame, router, ZMQ_DONTWAIT) >= 0)
          if (!zmq_msg_more(&frame)) frames.fetch_add(1);
      }
      zmq_msg_close(&frame);
    });
  }
  ~Receiver() {
    stop = true;
    thread.join();
    zmq_close(router);
    zmq_ctx_term(context);
  }
  // Then a little more: a socket takes back the room its peer freed only
  // when it has not done so for a millisecond (ZeroMQ's command throttle),
  // so each batch starts with its dealer's queue known to be empty.
  // False when they did not all come: a message dropped or a node
  // disconnected ends the run with an error, not a hang.
  bool wait_for(uint64_t count) {
    if (!vekt_test::wait_for([&] { return frames.load() >= count; }, [] { std::this_thread::yield(); },
                             std::chrono::microseconds(0)))
      return false;
    std::this_thread::sleep_for(std::chrono::microseconds(1200));
    return true;
  }
};

// This process's node on 127.0.0.2 with a dealer to the receiver's node.
struct Rig {
  int port = net_test::free_port("127.0.0.2");
  Receiver receiver{net_test::free_port("127.0.0.3")};
  weftnode_t* node = nullptr;
  Rig() {
    log_open();
    log_set_sink(quiet_sink, nullptr);
    stringid_open();
    weft_init();
    network_set_address_provider(own_address, nullptr);
    network_open();
    network_handle_options(true, port);
    stringid_t key;
    stringid_create(&key, strview_make("127.0.0.3"));
    node = weft_node_find_or_create(key);
    stringid_release(&key);
    weft_node_set_manual(node);
    network_connect_node(node, strview_make(receiver.endpoint.c_str()));
  }
  bool ready() const { return receiver.bound && network_state() == 1 && node && node->connection; }
  ~Rig() {
    network_close();
    network_set_address_provider(nullptr, nullptr);
    weft_shutdown();
    stringid_close();
    log_set_sink(nullptr, nullptr);
    log_close();
  }
};

Rig& rig() {
  static Rig* r = new Rig;
  return *r;
}

// Sends one message and waits until it and anything before it (the
// connection's ping) have arrived: the frames the receiver has then.
template <typename Send>
uint64_t settle(Rig& r, Send send) {
  uint64_t before = r.receiver.frames.load();
  send();
  if (!r.receiver.wait_for(before + 1)) return before;
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  return r.receiver.frames.load();
}

void BM_NetworkSend(benchmark::State& state) {
  Rig& r = rig();
  if (!r.ready()) return state.SkipWithError("no node to send to");
  std::vector<uint8_t> message = net_test::sized_message(msgfield_t::CameraUpdatedMsg, (uint32_t)state.range(0));
  uint64_t expected = settle(r, [&] { network_send(r.node, reinterpret_cast<msg_t*>(message.data())); });
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i) network_send(r.node, reinterpret_cast<msg_t*>(message.data()));
    expected += kBatch;
    state.PauseTiming();
    const bool arrived = r.receiver.wait_for(expected);
    state.ResumeTiming();
    if (!arrived) {
      state.SkipWithError("not every message arrived");
      break;
    }
  }
  if (!r.node->connection) state.SkipWithError("the node was disconnected");
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_NetworkSend)->Arg(400)->Arg(1 << 20)->Arg(4 << 20);

void BM_PlainZeroMQ(benchmark::State& state) {
  Rig& r = rig();
  if (!r.ready()) return state.SkipWithError("no node to send to");
  void* context = zmq_ctx_new();
  void* dealer = zmq_socket(context, ZMQ_DEALER);
  int linger = 0;
  zmq_setsockopt(dealer, ZMQ_LINGER, &linger, sizeof linger);
  zmq_connect(dealer, r.receiver.endpoint.c_str());
  std::vector<uint8_t> message = net_test::sized_message(msgfield_t::CameraUpdatedMsg, (uint32_t)state.range(0));
  uint64_t expected = settle(r, [&] { zmq_send(dealer, message.data(), message.size(), 0); });
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i) {
      zmq_msg_t frame;
      zmq_msg_init_size(&frame, message.size());
      std::memcpy(zmq_msg_data(&frame), message.data(), message.size());
      if (zmq_msg_send(&frame, dealer, ZMQ_DONTWAIT) < 0) zmq_msg_close(&frame);
    }
    expected += kBatch;
    state.PauseTiming();
    const bool arrived = r.receiver.wait_for(expected);
    state.ResumeTiming();
    if (!arrived) {
      state.SkipWithError("not every message arrived");
      break;
    }
  }
  zmq_close(dealer);
  zmq_ctx_term(context);
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_PlainZeroMQ)->Arg(400)->Arg(1 << 20)->Arg(4 << 20);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  vekt_bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (const char* size : {"400", "1048576", "4194304"}) {
    double ratio = reporter.ratio(std::string("BM_NetworkSend/") + size, std::string("BM_PlainZeroMQ/") + size);
    if (ratio > 0) std::printf("a message of %s bytes: network_send takes %.2f x the plain ZeroMQ calls\n", size, ratio);
  }
  return 0;
}
