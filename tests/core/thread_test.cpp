/*
 * Runs the thread calls against real threads: start, naming, stop, restart and the atomic counter.
 * The fixture opens the log and sends it to a capture, so a test can check the logged lines beside
 * the thread_t fields. A Body on the new thread notes what it sees of itself, then waits for its
 * release flag. Its plain fields carry no lock, so tests read them only after thread_stop has
 * ended the thread. Time-out tests drive the clock by hand, and the fixture's teardown gives it
 * back.
 */
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/logcapture.h"
#include "vekt/core/heap.h"
#include "vekt/core/log.h"
#include "vekt/core/thread.h"
#include "vekt/core/time.h"

using namespace vekt;

namespace {

using Capture = vekt_test::LogCapture;

class ThreadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(log_open());
    log_set_sink(Capture::sink, &cap);
  }
  // The sink is taken out before the log closes, and cap outlives both calls, so no log line can
  // reach a destroyed capture.
  void TearDown() override {
    clock_drive_stop();
    log_set_sink(nullptr, nullptr);
    log_close();
  }
  Capture cap;
};

// What a body saw of itself, and a switch that lets it end.
struct Body {
  std::atomic<bool> release{false};
  std::atomic<bool> done{false};
  int32_t number = 0;
  std::string name;
  std::string os_name;
  int32_t os_id = 0;

  static void run(void* user) {
    auto* b = static_cast<Body*>(user);
    b->number = thread_current_number();
    strview_t n = thread_current_name();
    b->name.assign(n.text, n.length);
    // Linux limits a thread name to 16 bytes with its terminator, so 32 bytes always hold it.
    char os[32] = {};
    pthread_getname_np(pthread_self(), os, sizeof os);
    b->os_name = os;
    b->os_id = thread_os_id();
    while (!b->release.load()) time_pause_ms(1);
    // Stored last: run touches no Body field after this, so whoever sees done may destroy the
    // Body.
    b->done.store(true);
  }
};

void release_body(void* user) { static_cast<Body*>(user)->release.store(true); }

}  // namespace

TEST_F(ThreadTest, UnnamedThreadsAreNumberedInOrder) {
  Body first, second;
  thread_t a, b;
  // Released before the start, so run falls straight through its wait and the stop needs no
  // callback.
  first.release = second.release = true;
  ASSERT_TRUE(thread_start(&a, Body::run, &first, strview_empty));
  thread_stop(&a, nullptr, nullptr, 8000, TIMEUNIT_MILLISECONDS);
  ASSERT_TRUE(thread_start(&b, Body::run, &second, strview_empty));
  thread_stop(&b, nullptr, nullptr, 8000, TIMEUNIT_MILLISECONDS);

  EXPECT_GE(first.number, 1);
  // Only the step of one is fixed, as earlier tests in the same process may have used up numbers.
  // If the first thread is 3, it is named THREAD_3 and the second is 4.
  EXPECT_EQ(second.number, first.number + 1);
  EXPECT_EQ(first.name, "THREAD_" + std::to_string(first.number));
  EXPECT_EQ(first.os_name, first.name);
  EXPECT_NE(cap.get().find("Thread running: " + std::to_string(first.os_id) + " - " + first.name + "\n"),
            std::string::npos);
  EXPECT_EQ(thread_current_number(), 0);  // the test's own thread is not an SDK thread
}

TEST_F(ThreadTest, NamedThreadKeepsItsNameAndTheSystemGetsFifteenBytes) {
  Body body;
  body.release = true;
  thread_t t;
  ASSERT_TRUE(thread_start(&t, Body::run, &body, strview_make("CAMERA-PROCESSOR-THREAD")));
  thread_stop(&t, nullptr, nullptr, 8000, TIMEUNIT_MILLISECONDS);
  EXPECT_EQ(body.name, "CAMERA-PROCESSOR-THREAD");
  // The name has 23 characters; the system's copy is cut to its first 15, while the library's own
  // name stays whole.
  EXPECT_EQ(body.os_name, "CAMERA-PROCESSO");
  EXPECT_NE(body.os_id, thread_os_id());
}

TEST_F(ThreadTest, OsIdIsTheCallersOwnAlsoInAForkedChild) {
  const int32_t parent = thread_os_id();
  EXPECT_EQ(parent, (int32_t)gettid());
  EXPECT_EQ(thread_os_id(), parent) << "asked again";
  // fork copies the parent's memory, including any id remembered there, so this catches an id that
  // is kept across the fork.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child reports through its exit status and leaves with _exit, so it runs neither the
  // remaining tests nor the exit handlers.
  if (child == 0) {
    const int32_t id = thread_os_id();
    ::_exit(id == (int32_t)gettid() && id != parent ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the child took its parent's id";
}

TEST_F(ThreadTest, StopWaitsForTheThreadAndPumpsTheCallback) {
  Body body;
  thread_t t;
  ASSERT_TRUE(thread_start(&t, Body::run, &body, strview_make("LOAD")));
  // The body cannot end before release is set, so running must still be true here.
  EXPECT_TRUE(t.running.load());
  // The callback is what lets the body end, so the stop returns only through it.
  thread_stop(&t, release_body, &body, 8000, TIMEUNIT_MILLISECONDS);
  EXPECT_TRUE(body.done.load());
  EXPECT_FALSE(t.running.load());
  EXPECT_EQ(t.handle, nullptr);
  EXPECT_EQ(cap.get().find("Forcing thread termination"), std::string::npos);
}

TEST_F(ThreadTest, ThreadThatWillNotStopIsLoggedAndLetGo) {
  clock_drive_start(1000000000ull, 0);
  // On the heap because this thread outlives its stop and goes on reading the Body.
  auto body = std::make_unique<Body>();
  auto* t = new thread_t;
  ASSERT_TRUE(thread_start(t, Body::run, body.get(), strview_make("STUCK")));
  uint64_t before = time_counter();
  thread_stop(t, nullptr, nullptr, 8000, TIMEUNIT_MILLISECONDS);
  // A time-out expires only past its duration, so the driven counter must have moved by more than
  // 8000 ms, which is 8,000,000,000 ticks.
  EXPECT_GT(time_counter() - before, ticks_from_time(8000, TIMEUNIT_MILLISECONDS));
  EXPECT_NE(cap.get().find("Forcing thread termination: STUCK\n"), std::string::npos);
  EXPECT_FALSE(t->running.load());
  EXPECT_EQ(t->handle, nullptr);
  EXPECT_FALSE(body->done.load());

  // The owner may drop the record at once: the detached thread never touches it.
  delete t;
  // The detached thread still uses the Body, so it is let go and waited for before the unique_ptr
  // frees it.
  body->release = true;
  while (!body->done.load()) time_pause_ms(1);
}

namespace {
// Ends a while (real time) after it is asked to, as a thread that is busy or
// descheduled on a loaded machine does.
struct SlowBody {
  std::atomic<bool> asked{false};
  std::atomic<bool> done{false};
  static void run(void* user) {
    auto* b = static_cast<SlowBody*>(user);
    while (!b->asked.load()) time_pause_ms(1);
    // A pause does not move the driven clock, so the stop cannot count on this delay showing up in
    // its time-out.
    time_pause_ms(150);
    b->done.store(true);
  }
};
void ask_slow(void* user) { static_cast<SlowBody*>(user)->asked.store(true); }
}  // namespace

TEST_F(ThreadTest, SlowThreadOnTheDrivenClockIsJoinedNotDetached) {
  clock_drive_start(1000000000ull, 0);
  SlowBody body;
  thread_t t;
  ASSERT_TRUE(thread_start(&t, SlowBody::run, &body, strview_make("SLOW")));
  // The driven time-out passes within microseconds; the thread needs 150 ms.
  thread_stop(&t, ask_slow, &body, 8000, TIMEUNIT_MILLISECONDS);
  EXPECT_TRUE(body.done.load()) << "stop gave the thread up before it could end";
  EXPECT_EQ(cap.get().find("Forcing thread termination: SLOW"), std::string::npos);
}

TEST_F(ThreadTest, ThreadThatAlreadyEndedIsJoinedByStop) {
  Body body;
  body.release = true;
  thread_t t;
  ASSERT_TRUE(thread_start(&t, Body::run, &body, strview_make("QUICK")));
  while (t.running.load()) time_pause_ms(1);
  // The end of the body clears running but leaves the handle, which stays until a stop or a new
  // start joins the thread.
  EXPECT_NE(t.handle, nullptr);
  thread_stop(&t, nullptr, nullptr, 0, TIMEUNIT_MILLISECONDS);
  EXPECT_EQ(t.handle, nullptr);
  thread_stop(&t, nullptr, nullptr, 0, TIMEUNIT_MILLISECONDS);  // a second stop is harmless
}

TEST_F(ThreadTest, RecordCanBeStartedAgainOnceItsThreadEnded) {
  Body first, second, third;
  thread_t t;
  first.release = true;
  ASSERT_TRUE(thread_start(&t, Body::run, &first, strview_make("AGAIN")));
  while (t.running.load()) time_pause_ms(1);
  ASSERT_TRUE(thread_start(&t, Body::run, &second, strview_make("AGAIN")));  // reaps the first
  // The refused start must leave the record with the second thread, since the stop below still has
  // to reach it. The third body never runs.
  EXPECT_FALSE(thread_start(&t, Body::run, &third, strview_make("AGAIN")));  // the second still runs
  EXPECT_NE(cap.get().find("Thread already running: AGAIN"), std::string::npos);
  thread_stop(&t, release_body, &second, 8000, TIMEUNIT_MILLISECONDS);
  EXPECT_TRUE(second.done.load());
  EXPECT_EQ(t.handle, nullptr);
}

TEST_F(ThreadTest, StartFailsCleanlyWithoutMemory) {
  Body body;
  thread_t t;
  // Makes the allocation in the start fail. The record must then look as if it was never started.
  heap_fail_next(1);
  EXPECT_FALSE(thread_start(&t, Body::run, &body, strview_make("NOMEM")));
  EXPECT_FALSE(t.running.load());
  EXPECT_EQ(t.handle, nullptr);
  EXPECT_NE(cap.get().find("FATAL ERROR failed to allocate"), std::string::npos);
}

TEST(AtomicIncrement, StressManyThreadsLoseNoIncrement) {
  int32_t counter = 0;
  constexpr int kThreads = 4, kEach = 20000;
  std::vector<std::thread> threads;
  // One vector per thread, so the test adds no locking that could hide a lost increment.
  std::vector<std::vector<int32_t>> seen(kThreads);
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&, i] {
      for (int k = 0; k < kEach; ++k) seen[i].push_back(atomic_increment(&counter));
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(__atomic_load_n(&counter, __ATOMIC_SEQ_CST), kThreads * kEach);
  // The returned values run from 1 to 4 * 20000 = 80000, so one extra slot is needed for index
  // 80000.
  std::vector<bool> used(kThreads * kEach + 1, false);
  for (auto& s : seen)
    for (int32_t v : s) {
      ASSERT_GE(v, 1);
      ASSERT_FALSE(used[v]) << "value " << v << " returned twice";
      used[v] = true;
    }
}
