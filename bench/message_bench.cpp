// Camera-layer message traffic against the same traffic through a
// mutex-guarded std::deque per receiver:
//  - request/response round trips between two message threads, one at a time;
//  - a 300 KB liveview-sized event broadcast to three queues.
// Each iteration times both in turn; "msgs_per_s" is ours, "deque_msgs_per_s"
// the reference, and "ratio" ours / reference (above 1: ours is faster).
// The message threads drain in a spin for the measurement, so what is timed
// is the queues and not the 34 ms cycle.

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "vekt/core/time.h"
#include "vekt/msg/messagelocation.h"
#include "vekt/msg/messageprocessor.h"
#include "vekt/msg/messagequeue.h"
#include "vekt/msg/messagethread.h"

namespace {

using clock_type = std::chrono::steady_clock;
using vekt::LocationId;
using vekt::Message;
using vekt::MessageBuilder;

constexpr int kRoundTrips = 2000;
constexpr int kFrames = 100;
constexpr size_t kFrameBytes = 300 * 1024;
constexpr int kReceivers = 3;

double seconds_since(clock_type::time_point t0) {
  return std::chrono::duration<double>(clock_type::now() - t0).count();
}

void spin_until(const std::atomic<bool>& flag) {
  while (!flag.load(std::memory_order_acquire)) std::this_thread::yield();
}

// A message thread whose cycle drains for up to 50 ms before its sleep.
class SpinThread : public vekt::MessageThread {
 public:
  void processMessages() override {
    auto t0 = clock_type::now();
    while (isRunning() && seconds_since(t0) < 0.05) vekt::MessageThread::processMessages();
  }
};

void open_queues() {
  vekt::initialiseMessageQueues();
  vekt::enableMessageQueues();
}

void close_queues() {
  vekt::disableMessageQueues();
  vekt::releaseMessageQueues();
}

// ---- round trip

class Pinger : public vekt::MessageProcessor {
 public:
  Pinger() : vekt::MessageProcessor("bench::Pinger", true) {}
  void handleEvent(Message) override {
    left = kRoundTrips;
    ping();
  }
  void handleResponse(Message) override {
    if (--left > 0)
      ping();
    else
      done.store(true, std::memory_order_release);
  }
  void ping() {
    MessageBuilder* b = builder();
    b->begin();
    b->addInt(0, left);
    sendRequest(b->finish(), ponger);
  }
  LocationId ponger = 0;
  int left = 0;
  std::atomic<bool> done{false};
};

class Ponger : public vekt::MessageProcessor {
 public:
  Ponger() : vekt::MessageProcessor("bench::Ponger", true) {}
  void handleRequest(Message request) override {
    MessageBuilder* b = builder();
    b->begin();
    b->addInt(0, 0);
    b->addBool(2, true);
    sendResponse(b->finish(), request);
  }
};

// Readers poll, as the spinning message threads do, so that both sides
// pay for the transport and not for a wake-up.
struct Inbox {
  std::mutex lock;
  std::deque<std::vector<uint8_t>> items;
  void push(std::vector<uint8_t> item) {
    std::lock_guard<std::mutex> g(lock);
    items.push_back(std::move(item));
  }
  std::vector<uint8_t> pop() {
    for (;;) {
      {
        std::lock_guard<std::mutex> g(lock);
        if (!items.empty()) {
          std::vector<uint8_t> item = std::move(items.front());
          items.pop_front();
          return item;
        }
      }
      std::this_thread::yield();
    }
  }
  size_t size() {
    std::lock_guard<std::mutex> g(lock);
    return items.size();
  }
};

// The same exchange with two threads and a deque each: a 48-byte request
// and response, copied in and out.
double deque_round_trips() {
  Inbox toPonger, toPinger;
  std::vector<uint8_t> request(48, 1), response(64, 2);
  std::thread ponger([&] {
    for (int i = 0; i < kRoundTrips; ++i) {
      std::vector<uint8_t> r = toPonger.pop();
      benchmark::DoNotOptimize(r.data());
      toPinger.push(response);
    }
  });
  auto t0 = clock_type::now();
  for (int i = 0; i < kRoundTrips; ++i) {
    toPonger.push(request);
    std::vector<uint8_t> r = toPinger.pop();
    benchmark::DoNotOptimize(r.data());
  }
  double s = seconds_since(t0);
  ponger.join();
  return s;
}

void BM_RoundTripBetweenMessageThreads(benchmark::State& state) {
  open_queues();
  vekt::MessageQueue main;
  main.open();
  vekt::MessageProcessor starter("bench::Starter", false);
  main.registerProcessor(&starter);
  auto* pinger = new Pinger;
  auto* ponger = new Ponger;
  pinger->ponger = ponger->location();
  SpinThread a, b;
  a.addProcessor(pinger);
  b.addProcessor(ponger);
  a.start("PING", nullptr, nullptr);
  b.start("PONG", nullptr, nullptr);

  double ours = 0, reference = 0;
  for (auto _ : state) {
    pinger->done.store(false);
    auto t0 = clock_type::now();
    MessageBuilder* mb = &main.builder();
    mb->begin();
    starter.sendEvent(mb->finish(), pinger->location());
    spin_until(pinger->done);
    double mine = seconds_since(t0);
    ours += mine;
    reference += deque_round_trips();
    state.SetIterationTime(mine);
  }
  a.stop(nullptr, nullptr);
  b.stop(nullptr, nullptr);
  main.close();
  close_queues();
  double messages = 2.0 * kRoundTrips * (double)state.iterations();
  state.counters["msgs_per_s"] = ours > 0 ? messages / ours : 0;
  state.counters["deque_msgs_per_s"] = reference > 0 ? messages / reference : 0;
  state.counters["ratio"] = ours > 0 && reference > 0 ? reference / ours : 0;
}
BENCHMARK(BM_RoundTripBetweenMessageThreads)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

// ---- liveview broadcast

class FrameReceiver : public vekt::MessageProcessor {
 public:
  FrameReceiver() : vekt::MessageProcessor("bench::FrameReceiver", false) {}
  void update() override {
    if (!subscribed.load()) subscribed.store(subscribe("BROADCAST::BenchLiveview"));
  }
  void handleEvent(Message m) override {
    benchmark::DoNotOptimize(m.header->numBytes);
    frames.fetch_add(1, std::memory_order_release);
  }
  std::atomic<bool> subscribed{false};
  std::atomic<int> frames{0};
};

// Three receivers, each with a deque that holds at most three frames (what
// a 1 MiB channel holds), fed a copy of every frame.
double deque_broadcast(const std::vector<uint8_t>& frame) {
  Inbox inbox[kReceivers];
  std::vector<std::thread> receivers;
  for (int r = 0; r < kReceivers; ++r) {
    receivers.emplace_back([&inbox, r] {
      for (int i = 0; i < kFrames; ++i) {
        std::vector<uint8_t> item = inbox[r].pop();
        benchmark::DoNotOptimize(item.data());
      }
    });
  }
  auto t0 = clock_type::now();
  for (int i = 0; i < kFrames; ++i) {
    for (int r = 0; r < kReceivers; ++r) {
      while (inbox[r].size() >= 3) std::this_thread::yield();
      inbox[r].push(frame);
    }
  }
  for (auto& t : receivers) t.join();
  return seconds_since(t0);
}

void BM_LiveviewBroadcastToThreeQueues(benchmark::State& state) {
  open_queues();
  vekt::MessageQueue main;
  main.open();
  vekt::MessageProcessor camera("bench::Camera", false);
  main.registerProcessor(&camera);
  SpinThread threads[kReceivers];
  FrameReceiver* receivers[kReceivers];
  for (int r = 0; r < kReceivers; ++r) {
    receivers[r] = new FrameReceiver;
    threads[r].addProcessor(receivers[r]);
    threads[r].start("LIVEVIEW", nullptr, nullptr);
  }
  for (FrameReceiver* r : receivers) spin_until(r->subscribed);
  const LocationId liveview = vekt::getLocationId(vekt::strview_make("BROADCAST::BenchLiveview"), true);
  std::vector<uint8_t> frame(kFrameBytes, 0x3C);

  double ours = 0, reference = 0;
  for (auto _ : state) {
    for (FrameReceiver* r : receivers) r->frames.store(0);
    auto t0 = clock_type::now();
    for (int i = 0; i < kFrames; ++i) {
      MessageBuilder* b = &main.builder();
      b->begin();
      b->addInt(1, 3);
      b->addData(18, frame.data(), (uint32_t)frame.size());
      camera.sendEvent(b->finish(), liveview);
    }
    for (FrameReceiver* r : receivers)
      while (r->frames.load(std::memory_order_acquire) < kFrames) std::this_thread::yield();
    double mine = seconds_since(t0);
    ours += mine;
    reference += deque_broadcast(frame);
    state.SetIterationTime(mine);
  }
  for (SpinThread& t : threads) t.stop(nullptr, nullptr);
  main.close();
  close_queues();
  double messages = (double)kFrames * kReceivers * (double)state.iterations();
  state.counters["msgs_per_s"] = ours > 0 ? messages / ours : 0;
  state.counters["deque_msgs_per_s"] = reference > 0 ? messages / reference : 0;
  state.counters["ratio"] = ours > 0 && reference > 0 ? reference / ours : 0;
  state.SetBytesProcessed((int64_t)(messages * kFrameBytes));
}
BENCHMARK(BM_LiveviewBroadcastToThreeQueues)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
