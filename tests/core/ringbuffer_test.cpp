#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <random>
#include <thread>
#include <vector>

#include "support/wait.h"
#include "vekt/core/heap.h"
#include "vekt/core/ringbuffer.h"
#include "vekt/core/time.h"

using namespace vekt;

namespace {

constexpr uint64_t kHeader = sizeof(ringrecord_t);

// Record i carries i in its first bytes, then a pattern that depends on i.
std::vector<uint8_t> make_record(uint32_t i, uint64_t size) {
  std::vector<uint8_t> bytes(size);
  for (uint64_t k = 0; k < size; ++k) bytes[k] = (uint8_t)(i * 31 + k * 7);
  if (size >= 4) std::memcpy(bytes.data(), &i, 4);
  return bytes;
}

bool push_record(ringbuffer_t* ring, uint32_t i, uint64_t size) {
  std::vector<uint8_t> bytes = make_record(i, size);
  return ringbuffer_push(ring, bytes.data(), size);
}

// Peeks, checks the record is number i of the given size, pops.
::testing::AssertionResult pop_record(ringbuffer_t* ring, uint32_t i, uint64_t size) {
  const uint8_t* data = nullptr;
  uint64_t got = 0;
  if (!ringbuffer_peek(ring, &data, &got)) return ::testing::AssertionFailure() << "record " << i << " missing";
  if (got != size) return ::testing::AssertionFailure() << "record " << i << " has " << got << " bytes";
  if ((uintptr_t)data % 8 != 0) return ::testing::AssertionFailure() << "record " << i << " misaligned";
  if (size != 0 && std::memcmp(data, make_record(i, size).data(), size) != 0)
    return ::testing::AssertionFailure() << "record " << i << " corrupted";
  ringbuffer_pop(ring);
  return ::testing::AssertionSuccess();
}

class Ringbuffer : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(ringbuffer_init(&ring)); }
  void TearDown() override {
    ringbuffer_release_reader(&ring);
    ringbuffer_free(&ring);
  }
  // A small block, so that records wrap after a few pushes.
  void make_small(uint64_t size) {
    ASSERT_TRUE(ringbuffer_resize(&ring, size));
    const uint8_t* data;
    uint64_t n;
    EXPECT_FALSE(ringbuffer_peek(&ring, &data, &n));  // the reader follows to the new block
  }
  ringbuffer_t ring;
};

}  // namespace

TEST_F(Ringbuffer, RecordTakesRoundedDataAndOneHeader) {
  EXPECT_EQ(ring.capacity, 1048576u);
  EXPECT_EQ((uintptr_t)ring.block_start % 16, 0u);
  const uint8_t* data;
  uint64_t size;
  EXPECT_FALSE(ringbuffer_peek(&ring, &data, &size));
  uint8_t* before = ring.write_position;
  ASSERT_TRUE(push_record(&ring, 1, 100));
  EXPECT_EQ(ring.write_position - before, (ptrdiff_t)(104 + kHeader));
  EXPECT_TRUE(pop_record(&ring, 1, 100));
  EXPECT_FALSE(ringbuffer_peek(&ring, &data, &size));
  ASSERT_TRUE(push_record(&ring, 2, 0));  // empty records are records too
  EXPECT_TRUE(pop_record(&ring, 2, 0));
}

TEST_F(Ringbuffer, WrapsToTheBlockStartAndKeepsOrder) {
  make_small(4096);
  uint32_t next_in = 0, next_out = 0;
  bool wrapped = false;
  std::mt19937 rng(7);
  // One record stays queued at each push while the pushes go round the block
  // many times; with one queued, a record of up to 1200 bytes always fits.
  for (int round = 0; round < 2000; ++round) {
    uint64_t size = rng() % 1200;
    ASSERT_TRUE(push_record(&ring, next_in, size));
    ++next_in;
    while (next_in - next_out > 1) {
      const uint8_t* data;
      uint64_t n;
      ASSERT_TRUE(ringbuffer_peek(&ring, &data, &n));
      if ((uintptr_t)data < (uintptr_t)ring.read_record) wrapped = true;  // header at the end, data at the start
      ASSERT_TRUE(pop_record(&ring, next_out, n));
      ++next_out;
    }
  }
  EXPECT_TRUE(wrapped);
  EXPECT_EQ(ring.capacity, 4096u);  // no record needed growth
}

TEST_F(Ringbuffer, RecordThatDoesNotFitBeforeTheEndGoesToTheStart) {
  make_small(4096);
  ASSERT_TRUE(push_record(&ring, 1, 1984));  // leaves the write position in the middle
  ASSERT_TRUE(pop_record(&ring, 1, 1984));
  ASSERT_TRUE(push_record(&ring, 2, 1500));
  ASSERT_TRUE(push_record(&ring, 3, 1000));  // only 512 bytes remain before the end
  ringrecord_t* header = ring.read_record->next;
  EXPECT_TRUE(pop_record(&ring, 2, 1500));
  EXPECT_EQ(header->data, ring.block_start);
  EXPECT_GT((uint8_t*)header, header->data);
  EXPECT_TRUE(pop_record(&ring, 3, 1000));
}

TEST_F(Ringbuffer, LargeRecordGrowsWithoutLosingQueued) {
  for (uint32_t i = 0; i < 10; ++i) ASSERT_TRUE(push_record(&ring, i, 5000));
  ASSERT_TRUE(push_record(&ring, 10, 600000));
  EXPECT_EQ(ring.capacity, 3297152u);  // 2 x (1048576 + 600000)
  ASSERT_TRUE(push_record(&ring, 11, 64));
  for (uint32_t i = 0; i < 10; ++i) ASSERT_TRUE(pop_record(&ring, i, 5000));
  ASSERT_TRUE(pop_record(&ring, 10, 600000));
  ASSERT_TRUE(pop_record(&ring, 11, 64));
}

TEST_F(Ringbuffer, FailedGrowthRefusesThePushAndKeepsTheRing) {
  for (uint32_t i = 0; i < 3; ++i) ASSERT_TRUE(push_record(&ring, i, 777));
  heap_fail_next(1);
  EXPECT_FALSE(push_record(&ring, 3, 700000));
  EXPECT_EQ(ring.capacity, 1048576u);
  ASSERT_TRUE(push_record(&ring, 4, 10));
  for (uint32_t i = 0; i < 3; ++i) ASSERT_TRUE(pop_record(&ring, i, 777));
  ASSERT_TRUE(pop_record(&ring, 4, 10));
  ASSERT_TRUE(push_record(&ring, 5, 700000));  // and growth works once memory is back
  ASSERT_TRUE(pop_record(&ring, 5, 700000));
}

TEST_F(Ringbuffer, RecordJustUnderHalfTheBlockNeverWaitsForever) {
  make_small(4096);
  ASSERT_TRUE(push_record(&ring, 1, 1984));
  ASSERT_TRUE(pop_record(&ring, 1, 1984));
  // At this write position a 2040-byte record fits neither before the end nor
  // at the start, even with the ring empty; without growth it would wait.
  auto pushed = std::async(std::launch::async, [&] { return push_record(&ring, 2, 2040); });
  if (pushed.wait_for(vekt_test::kWaitCeiling) != std::future_status::ready) {
    ringbuffer_release_reader(&ring);
    ring.open = false;  // lets the waiting push give up
    pushed.wait();
    FAIL() << "push waited for room that can never come";
  }
  ASSERT_TRUE(pushed.get());
  EXPECT_GT(ring.capacity, 4096u);
  EXPECT_TRUE(pop_record(&ring, 2, 2040));
}

TEST_F(Ringbuffer, FullRingGrowsInsteadOfBlockingTheSender) {
  make_small(4096);
  uint32_t pushed = 0;
  // The reader is attached but does not read: the writer must not wait on it.
  while (ring.capacity == 4096) ASSERT_TRUE(push_record(&ring, pushed++, 1000));
  for (int extra = 0; extra < 8; ++extra) ASSERT_TRUE(push_record(&ring, pushed++, 1000));
  for (uint32_t i = 0; i < pushed; ++i) ASSERT_TRUE(pop_record(&ring, i, 1000));
}

namespace {
// Pushes until the ring, grown to its limit, refuses; returns the records pushed.
uint32_t fill_to_limit(ringbuffer_t* ring, uint64_t size) {
  uint32_t pushed = 0;
  while (push_record(ring, pushed, size)) ++pushed;
  return pushed;
}
}  // namespace

TEST_F(Ringbuffer, StalledReaderMakesAPushFailAfterABoundedWaitLosingNothing) {
  const uint64_t size = 64 * 1024;
  const uint8_t* data;
  uint64_t n;
  EXPECT_FALSE(ringbuffer_peek(&ring, &data, &n));  // attach the reader
  auto t0 = std::chrono::steady_clock::now();
  uint32_t pushed = fill_to_limit(&ring, size);
  auto waited = std::chrono::steady_clock::now() - t0;
  ASSERT_EQ(ring.capacity, RINGBUFFER_MAX_CAPACITY);
  EXPECT_LT(waited, vekt_test::kWaitCeiling) << "the wait on a stalled reader is bounded";
  for (uint32_t i = 0; i < pushed; ++i) ASSERT_TRUE(pop_record(&ring, i, size));
  EXPECT_FALSE(ringbuffer_peek(&ring, &data, &n));
}

TEST_F(Ringbuffer, PushIntoFullClosedRingFailsInsteadOfWaiting) {
  const uint64_t size = 64 * 1024;
  const uint8_t* data;
  uint64_t n;
  EXPECT_FALSE(ringbuffer_peek(&ring, &data, &n));
  uint32_t pushed = fill_to_limit(&ring, size);
  // The ring is at its limit and full: the next push waits for a reader that is going away.
  std::promise<void> started;
  auto pushing = std::async(std::launch::async, [&] {
    started.set_value();
    return push_record(&ring, pushed, size);
  });
  started.get_future().wait();
  ringbuffer_release_reader(&ring);
  ringbuffer_free(&ring);  // the reader's side closes it, as the log does at quit
  EXPECT_FALSE(pushing.get());
  EXPECT_EQ(ring.block_start, nullptr);
  EXPECT_FALSE(push_record(&ring, 2, 10));
  EXPECT_FALSE(ringbuffer_peek(&ring, &data, &n));
}

TEST_F(Ringbuffer, FreeReleasesBlocksTheReaderNeverLeft) {
  // Two growths that the reader never follows; freeing (in TearDown) must
  // still release all three blocks, which the leak checker run shows.
  ASSERT_TRUE(push_record(&ring, 0, 600000));
  ASSERT_TRUE(push_record(&ring, 1, 2000000));
  EXPECT_EQ(ring.capacity, 2 * (3297152u + 2000000u));
}

// What was pushed and never popped is handed over at free, in order, also
// from a block the reader never left, so records that own something outside
// the ring can give it back.
TEST_F(Ringbuffer, FreeHandsOverEveryUnreadRecordInOrder) {
  for (uint32_t i = 0; i < 3; ++i) ASSERT_TRUE(push_record(&ring, i, 100));
  ASSERT_TRUE(pop_record(&ring, 0, 100));
  ASSERT_TRUE(push_record(&ring, 3, 700000));  // grows: 1 and 2 stay in the old block
  ASSERT_TRUE(push_record(&ring, 4, 24));
  std::vector<std::pair<uint32_t, uint64_t>> unread;
  ringbuffer_release_reader(&ring);
  ringbuffer_free(
      &ring,
      [](void* user, const uint8_t* data, uint64_t size) {
        uint32_t i;
        std::memcpy(&i, data, 4);
        static_cast<std::vector<std::pair<uint32_t, uint64_t>>*>(user)->push_back({i, size});
      },
      &unread);
  EXPECT_EQ(unread, (std::vector<std::pair<uint32_t, uint64_t>>{{1, 100}, {2, 100}, {3, 700000}, {4, 24}}));
  EXPECT_EQ(ring.block_start, nullptr);
}

// The reader learns where the writer ended, so a push that fails ends the
// test with a failure instead of leaving the reader waiting on an empty ring.
TEST(RingbufferSpsc, StressWriterAndReaderThreadsAgreeOnEveryRecord) {
  constexpr uint32_t kRecords = 60000;
  auto size_of = [](uint32_t i) -> uint64_t {
    if (i % 15000 == 14999) return 20000 + i;  // a few growths while records are queued
    return 4 + (i * 2654435761u) % 1500;
  };
  struct Case {
    const char* name;
    // The record that needs the ring to grow and finds no memory for it
    // (UINT32_MAX: none): larger than the ring, whatever it has grown to.
    uint32_t failedGrowth;
    uint32_t pushed;        // the records pushed before the writer stopped
  } cases[] = {{"every record", UINT32_MAX, kRecords}, {"a growth fails", 29999, 29999}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ringbuffer_t ring;
    ASSERT_TRUE(ringbuffer_init(&ring));
    ASSERT_TRUE(ringbuffer_resize(&ring, 8192));  // wraps often; large records grow it
    std::atomic<uint32_t> bad{UINT32_MAX}, read{0}, written{0};
    std::atomic<bool> writerDone{false};
    std::thread reader([&] {
      for (uint32_t i = 0; i < kRecords;) {
        const uint8_t* data;
        uint64_t size;
        if (!ringbuffer_peek(&ring, &data, &size)) {
          // The count is final once the writer is done: what it pushed is in the ring.
          if (writerDone.load(std::memory_order_acquire) && i >= written.load(std::memory_order_acquire)) break;
          std::this_thread::yield();
          continue;
        }
        std::vector<uint8_t> expected = make_record(i, size_of(i));
        if (size != expected.size() || std::memcmp(data, expected.data(), size) != 0) {
          bad = i;
          break;
        }
        ringbuffer_pop(&ring);
        read = ++i;
      }
      ringbuffer_release_reader(&ring);
    });
    uint32_t pushed = 0;
    for (; pushed < kRecords; ++pushed) {
      uint64_t size = size_of(pushed);
      if (pushed == c.failedGrowth) {
        size = ring.capacity + 1;  // the writer's own field: only its pushes grow the ring
        heap_fail_next(1);
      }
      if (!push_record(&ring, pushed, size)) break;
    }
    heap_fail_next(0);
    written.store(pushed, std::memory_order_release);
    writerDone.store(true, std::memory_order_release);
    reader.join();
    EXPECT_EQ(pushed, c.pushed);
    EXPECT_EQ(read.load(), pushed) << "the reader read every record pushed, and no other";
    EXPECT_EQ(bad.load(), UINT32_MAX) << "first bad record " << bad.load();
    EXPECT_GT(ring.capacity, 8192u);
    ringbuffer_free(&ring);
  }
}
