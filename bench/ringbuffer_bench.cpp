// Moving records from one thread to another: the lock-free ring against a
// mutex-guarded std::deque of copies. The counter "deque_over_ring" is how
// many times longer the deque takes for the same records.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "vekt/core/ringbuffer.h"

using namespace vekt;

namespace {

using clock_type = std::chrono::steady_clock;

// Seconds as a double from `start` to now, on the steady clock, so a change of the system time
// cannot distort a transfer.
double seconds_since(clock_type::time_point start) {
  return std::chrono::duration<double>(clock_type::now() - start).count();
}

// Both consumers read the first and last byte, as a real reader would look at the record.
double transfer_ring(const std::vector<uint8_t>& record, size_t count, uint64_t* checksum) {
  // The calling thread produces and `reader` consumes, with the ring as the only path between
  // them. The reader stops by count, not by a signal: it ends once it has taken `count` records.
  ringbuffer_t ring;
  if (!ringbuffer_init(&ring)) return 0.0;
  clock_type::time_point start = clock_type::now();
  std::thread reader([&] {
    uint64_t sum = 0;
    for (size_t i = 0; i < count;) {
      const uint8_t* data;
      uint64_t size;
      // A failed peek means nothing is ready yet: the reader yields and tries again without
      // advancing `i`, so only records really taken are counted.
      if (!ringbuffer_peek(&ring, &data, &size)) {
        std::this_thread::yield();
        continue;
      }
      // The bytes are read through the peeked pointer, so this comes before the pop gives the
      // record up. Indexing size - 1 needs a record of at least one byte.
      sum += data[0] + data[size - 1];
      ringbuffer_pop(&ring);
      ++i;
    }
    ringbuffer_release_reader(&ring);
    *checksum += sum;
  });
  for (size_t i = 0; i < count; ++i) ringbuffer_push(&ring, record.data(), record.size());
  reader.join();
  // Read after the join, so the time includes starting the thread and draining the last records,
  // but not freeing the ring.
  double elapsed = seconds_since(start);
  ringbuffer_free(&ring);
  return elapsed;
}

double transfer_deque(const std::vector<uint8_t>& record, size_t count, uint64_t* checksum) {
  std::mutex lock;
  std::deque<std::vector<uint8_t>> queue;
  clock_type::time_point start = clock_type::now();
  std::thread reader([&] {
    uint64_t sum = 0;
    for (size_t i = 0; i < count;) {
      std::vector<uint8_t> item;
      {
        std::lock_guard<std::mutex> guard(lock);
        if (!queue.empty()) {
          item = std::move(queue.front());
          queue.pop_front();
        }
      }
      // An empty vector stands for "the queue had nothing", so a record of zero bytes would never
      // be counted and the reader would never end.
      if (item.empty()) {
        std::this_thread::yield();
        continue;
      }
      sum += item[0] + item[item.size() - 1];
      ++i;
    }
    *checksum += sum;
  });
  for (size_t i = 0; i < count; ++i) {
    // The copy is made before the lock is taken, so the mutex is held only while the vector is
    // moved in, not during its allocation.
    std::vector<uint8_t> copy(record);
    std::lock_guard<std::mutex> guard(lock);
    queue.push_back(std::move(copy));
  }
  reader.join();
  return seconds_since(start);
}

void BM_RingVersusDeque(benchmark::State& state) {
  const size_t size = (size_t)state.range(0);
  const size_t count = size <= 64 ? 100000 : 1000;
  std::vector<uint8_t> record(size);
  // Bytes repeat 0 to 255, so each record adds first plus last to the checksum: 0 + 63 for 64
  // bytes, 0 + 255 for 65536.
  for (size_t i = 0; i < size; ++i) record[i] = (uint8_t)i;
  double ring_seconds = 0.0, deque_seconds = 0.0;
  uint64_t checksum = 0;
  for (auto _ : state) {
    ring_seconds += transfer_ring(record, count, &checksum);
    deque_seconds += transfer_deque(record, count, &checksum);
  }
  benchmark::DoNotOptimize(checksum);
  double records = (double)count * (double)state.iterations();
  state.counters["ring_records_per_s"] = records / ring_seconds;
  state.counters["deque_records_per_s"] = records / deque_seconds;
  state.counters["deque_over_ring"] = deque_seconds / ring_seconds;
}

}  // namespace

// Real time, as half the work runs on the reader thread. The reported time covers both transfers;
// the counters separate them.
BENCHMARK(BM_RingVersusDeque)->Arg(64)->Arg(65536)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
