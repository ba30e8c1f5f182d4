/*
 * Checks a queue of calls that belongs to one thread: pump_post may come from another thread, but
 * the calls run only when the owner calls pump_one or pump_pending. Each call carries a plain user
 * pointer, so the data behind it has to live until the call has run or been discarded. Tests run
 * on the same thread share that thread's pump, which is why each one leaves it empty. Thread exit,
 * refused posts and ordering between several posting threads are covered as well.
 */
#include "platform/pump/pump.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace platform;

namespace {

// The user pointer leads to a pair of target vector and value, so the order of the values in the
// vector is the order in which the calls ran.
void push_value(void* user) {
  auto* call = static_cast<std::pair<std::vector<int>*, int>*>(user);
  call->first->push_back(call->second);
}

struct counter_t {
  int ran = 0;
  int discarded = 0;
};
void count_run(void* user) { static_cast<counter_t*>(user)->ran++; }
void count_discard(void* user) { static_cast<counter_t*>(user)->discarded++; }

}  // namespace

TEST(Pump, RunsOneCallPerPumpInPostedOrder) {
  std::vector<int> seen;
  std::pair<std::vector<int>*, int> calls[3] = {{&seen, 1}, {&seen, 2}, {&seen, 3}};
  pump_t* pump = pump_current();
  for (auto& call : calls) ASSERT_TRUE(pump_post(pump, push_value, &call));
  EXPECT_TRUE(seen.empty()) << "posting must never run the call";
  EXPECT_EQ(pump_count(pump), 3u);

  EXPECT_TRUE(pump_one());
  EXPECT_EQ(seen, std::vector<int>({1}));
  EXPECT_TRUE(pump_one());
  EXPECT_TRUE(pump_one());
  EXPECT_EQ(seen, std::vector<int>({1, 2, 3}));
  EXPECT_FALSE(pump_one()) << "an empty pump runs nothing";
}

namespace {
struct repost_t {
  pump_t* pump;
  int runs = 0;
};
// Posts itself again on every run until r->pump is null. The post is then refused, which ends the
// chain.
void repost_forever(void* user) {
  auto* r = static_cast<repost_t*>(user);
  r->runs++;
  pump_post(r->pump, repost_forever, r);
}
}  // namespace

// The first pump_pending finds two calls and returns 2, although repost_forever adds a third
// meanwhile. That one stays queued, so the count afterwards is 1. Without this limit a call that
// posts itself would never let pump_pending return.
TEST(Pump, PendingRunsOnlyWhatWasQueuedSoSelfPostingEnds) {
  repost_t r{pump_current()};
  counter_t c;
  ASSERT_TRUE(pump_post(r.pump, repost_forever, &r));
  ASSERT_TRUE(pump_post(r.pump, count_run, &c));
  EXPECT_EQ(pump_pending(), 2u);
  EXPECT_EQ(r.runs, 1);
  EXPECT_EQ(c.ran, 1);
  EXPECT_EQ(pump_count(r.pump), 1u) << "the re-posted call waits for the next pump";
  EXPECT_EQ(pump_pending(), 1u);
  // Leave this thread's pump empty for the other tests.
  r.pump = nullptr;
  EXPECT_EQ(pump_pending(), 1u);
  EXPECT_EQ(pump_count(pump_current()), 0u);
}

TEST(Pump, CallsPostedFromAnotherThreadRunOnTheOwner) {
  pump_t* pump = pump_current();
  std::thread::id ranOn;
  // The posted lambda has to convert to a plain function pointer and so cannot capture. The
  // address of ranOn travels through this struct instead.
  struct ctx_t {
    std::thread::id* ranOn;
  } ctx{&ranOn};
  std::thread poster([&] {
    ASSERT_TRUE(pump_post(
        pump, [](void* user) { *static_cast<ctx_t*>(user)->ranOn = std::this_thread::get_id(); }, &ctx));
  });
  poster.join();
  EXPECT_TRUE(pump_one());
  EXPECT_EQ(ranOn, std::this_thread::get_id());
}

TEST(Pump, EachThreadHasItsOwnPump) {
  pump_t* mine = pump_current();
  pump_t* theirs = nullptr;
  std::thread other([&] { theirs = pump_current(); });
  other.join();
  // The other thread has ended, so its pointer is only compared here and never used.
  EXPECT_NE(mine, theirs);
  EXPECT_EQ(pump_current(), mine) << "the same thread always gets the same pump";
}

TEST(Pump, ThreadExitDiscardsQueuedCallsAndRefusesLaterPosts) {
  counter_t c;
  pump_t* pump = nullptr;
  std::thread owner([&] {
    pump = pump_current();
    pump_retain(pump);  // outlives the thread, as a handler registration would
    ASSERT_TRUE(pump_post(pump, count_run, &c, count_discard));
  });
  owner.join();
  EXPECT_EQ(c.ran, 0);
  EXPECT_EQ(c.discarded, 1) << "a queued call is handed to its discard so its data is not lost";
  EXPECT_FALSE(pump_post(pump, count_run, &c, count_discard));
  EXPECT_EQ(c.discarded, 1) << "a refused post leaves the data with the caller";
  // Gives back the reference taken inside the thread, which kept the pointer usable for the
  // refused post above.
  pump_release(pump);
}

TEST(Pump, NullPumpOrCallIsRefused) {
  counter_t c;
  EXPECT_FALSE(pump_post(nullptr, count_run, &c));
  EXPECT_FALSE(pump_post(pump_current(), nullptr, &c));
  EXPECT_EQ(pump_count(nullptr), 0u);
}

// Four threads post 5000 calls each while this thread runs them. Calls of different threads may
// mix freely, but those of one thread must arrive with rising indexes.
TEST(Pump, StressManyPostersKeepEachPostersOrder) {
  constexpr int kThreads = 4;
  constexpr int kPerThread = 5000;
  struct item_t {
    int thread;
    int index;
    std::vector<int>* last;
    int* outOfOrder;
  };
  // Starting at -1 lets index 0 pass the same "previous index plus one" check as the later calls.
  std::vector<int> last(kThreads, -1);
  int outOfOrder = 0;
  std::vector<item_t> items;
  items.reserve(kThreads * kPerThread);
  for (int t = 0; t < kThreads; ++t)
    for (int i = 0; i < kPerThread; ++i) items.push_back({t, i, &last, &outOfOrder});

  pump_t* pump = pump_current();
  std::atomic<int> done{0};
  std::vector<std::thread> posters;
  for (int t = 0; t < kThreads; ++t)
    posters.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        item_t* item = &items[t * kPerThread + i];
        while (!pump_post(
            pump,
            [](void* user) {
              auto* it = static_cast<item_t*>(user);
              // The vector and the counter need no lock, because every posted call runs on the
              // thread that owns the pump.
              if ((*it->last)[it->thread] != it->index - 1) ++*it->outOfOrder;
              (*it->last)[it->thread] = it->index;
            },
            item)) {
        }
      }
      done.fetch_add(1);
    });

  int ran = 0;
  // Pumping starts while the posters are still busy, so posting and running overlap. The loop ends
  // once all four have finished and the queue is empty.
  while (done.load() < kThreads || pump_count(pump) > 0)
    if (pump_one()) ++ran;
  for (auto& poster : posters) poster.join();
  while (pump_one()) ++ran;

  EXPECT_EQ(ran, kThreads * kPerThread);
  EXPECT_EQ(outOfOrder, 0);
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(last[t], kPerThread - 1);
}
