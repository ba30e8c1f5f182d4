/*
 * Runs message threads against a queue that the test's own thread drains, and checks cycle timing,
 * request and response traffic, and shutdown. The usual path is to open a queue, register a
 * recorder on it, hand heap-allocated processors to a thread, start it, send requests and drain
 * until the answers are in. A thread object owns its processors, so the tests read them only while
 * that object exists. State shared with a running thread is atomic or locked, while plain members
 * are read once the thread has stopped. Timing tests take over the clock before they start their
 * thread.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "message_fixture.h"
#include "vekt/core/time.h"
#include "vekt/msg/messagethread.h"

using namespace vekt;
using message_test::build_int;
using message_test::drain_until;
using message_test::Recorder;
using message_test::Seen;

namespace {

class MessageThreads : public message_test::QueueTest {
 protected:
  // An assertion that ends a test early can leave the clock driven. It is stopped here, ahead of
  // the base class's own teardown, so that tests need not stop it on each way out.
  void TearDown() override {
    if (clock_is_driven()) clock_drive_stop();
    message_test::QueueTest::TearDown();
  }
};

// Counts its lifecycle calls; may refuse to initialise.
class Probe : public Recorder {
 public:
  // The deaths counter is optional and is written from the destructor, so it must outlive the
  // thread that owns the probe.
  Probe(const char* name, bool reuse, bool answer = false, bool initOk = true, std::atomic<int>* deaths = nullptr)
      : Recorder(name, reuse, answer), m_initOk(initOk), m_deaths(deaths) {}
  ~Probe() override {
    if (m_deaths) ++*m_deaths;
  }
  // The call is counted before the answer is given, so a probe that refuses still shows that it
  // was asked.
  bool initialise() override {
    ++inits;
    return m_initOk;
  }
  void release() override { ++releases; }
  void update() override { ++updates; }

  // Atomic because the message thread raises them while the test's thread polls them.
  std::atomic<int> inits{0}, releases{0}, updates{0};

 private:
  bool m_initOk;
  std::atomic<int>* m_deaths;
};

// Waits with an empty step between polls, so no message is pumped on this thread. It fits
// conditions that another thread brings about alone; waiting for an answer on the test's own queue
// needs drain_until.
bool wait_real(const std::function<bool()>& done) {
  return vekt_test::wait_for(done, [] {}, std::chrono::microseconds(250));
}

}  // namespace

TEST(MessageThreadCycle, SleepIsTheRestOfThePeriodInWholeMilliseconds) {
  struct Case {
    uint64_t workUs;
    uint32_t sleepMs;
  };
  // The table puts the period at 34 ms. Work of 1 us leaves 33.999 ms, which is cut to 33, and
  // 33,500 us leaves half a millisecond, which becomes 0. Once the work fills or exceeds the
  // period the sleep is 1 ms, so an overrunning cycle still sleeps.
  const Case cases[] = {{0, 34}, {1, 33}, {999, 33}, {1000, 33}, {33000, 1}, {33500, 0},
                        {33999, 0}, {34000, 1}, {40000, 1}, {5000000, 1}};
  for (const Case& c : cases)
    EXPECT_EQ(MessageThread::cycleSleepMs(ticks_from_time(c.workUs, TIMEUNIT_MICROSECONDS)), c.sleepMs)
        << c.workUs << " us of work";
}

// One cycle measured on the driven clock: the update moves the clock by the
// work's duration, and the gap to the next update is that work plus the
// sleep the thread chose.
TEST_F(MessageThreads, CycleSleepsTheRestOfThePeriodOnTheDrivenClock) {
  struct Worker : MessageProcessor {
    explicit Worker(uint64_t ns) : MessageProcessor("test::Worker", false), workNs(ns) {}
    void update() override {
      uint64_t now = time_counter();
      // Only this thread changes the vector, so its size can be read before taking the lock; the
      // lock guards the push against the copy made in taken(). Stopping at six keeps the test's
      // wait for exactly six from being overshot.
      if (stamps.size() < 6) {
        std::lock_guard<std::mutex> g(lock);
        stamps.push_back(now);
      }
      // Moving the clock after the stamp places the work between this stamp and the next one.
      clock_drive_ns(workNs);
    }
    std::vector<uint64_t> taken() {
      std::lock_guard<std::mutex> g(lock);
      return stamps;
    }
    uint64_t workNs;
    std::mutex lock;
    std::vector<uint64_t> stamps;
  };
  struct Case {
    uint64_t workNs;
    uint64_t cycleNs;
  };
  // Work of 33.5 ms leaves less than a whole millisecond, so the cycle is the work alone. 40 ms
  // overruns the period and gains the 1 ms sleep, making 41. 10 ms is filled up with 24 ms of
  // sleep to 34.
  const Case cases[] = {{33500000, 33500000}, {40000000, 41000000}, {10000000, 34000000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.workNs);
    // The clock is driven before the thread exists, so even the first stamp is taken on it.
    clock_drive_start(1000, 0);
    auto* worker = new Worker(c.workNs);
    MessageThread thread;
    thread.addProcessor(worker);
    ASSERT_TRUE(thread.start("CYCLE", nullptr, nullptr));
    ASSERT_TRUE(wait_real([&] { return worker->taken().size() == 6; }));
    std::vector<uint64_t> stamps = worker->taken();
    // Six stamps give five gaps. Comparing gaps rather than the stamps themselves keeps the
    // start-up time out of the result.
    for (size_t i = 1; i < stamps.size(); ++i) EXPECT_EQ(stamps[i] - stamps[i - 1], c.cycleNs) << "cycle " << i;
    // The thread is stopped first because its cycle reads and moves the driven clock until it
    // ends.
    thread.stop(nullptr, nullptr);
    clock_drive_stop();
  }
}

TEST_F(MessageThreads, RequestsGetResponsesAndPendingCountsFollow) {
  MessageQueue gui;
  gui.setName(strview_make("GUI"));
  ASSERT_TRUE(gui.open());
  Recorder ui("test::ui", false);
  gui.registerProcessor(&ui);

  // The camera answers what it receives; the silent processor below is built with answer set to
  // false, which is what leads to the rejection later on.
  auto* camera = new Probe("test::CameraProcessor", true, true);
  auto* silent = new Probe("test::Silent", false, false);
  MessageThread thread;
  EXPECT_EQ(thread.addProcessor(camera), camera->location());
  thread.addProcessor(silent);
  ASSERT_TRUE(thread.start("CAMERA", nullptr, nullptr));
  // The GUI queue was opened first, so the thread's queue is expected to be linked as number 1.
  EXPECT_TRUE(log.contains("Linking message queue 1: CAMERA"));

  ASSERT_TRUE(ui.sendRequest(build_int(&gui.builder(), 1), camera->location()));
  ASSERT_TRUE(ui.sendRequest(build_int(&gui.builder(), 4), camera->location()));
  // Both requests still count here, even if the camera has already answered, because the count
  // falls only when this thread drains the responses.
  EXPECT_EQ(ui.pendingRequests(camera->location()), 2);
  ASSERT_TRUE(drain_until([&] { return ui.count() == 2; }));
  EXPECT_EQ(ui.pendingRequests(camera->location()), 0);
  std::vector<Seen> seen = ui.seen();
  EXPECT_EQ(seen[0].type, (uint16_t)MessageType::Response);
  // Reference numbers start at 1 and rise with each request of the sender, so the second answer
  // carries 2.
  EXPECT_EQ(seen[0].refNum, 1u);
  EXPECT_EQ(seen[0].value, 1);
  EXPECT_EQ(seen[1].refNum, 2u);
  EXPECT_EQ(seen[1].value, 4);
  EXPECT_TRUE(seen[1].success);
  EXPECT_EQ(seen[1].src, camera->location());

  // Nobody handles this one: the answer is a rejection, not silence.
  ASSERT_TRUE(ui.sendRequest(build_int(&gui.builder(), 9), silent->location()));
  ASSERT_TRUE(drain_until([&] { return ui.count() == 3; }));
  EXPECT_FALSE(ui.seen()[2].success);
  EXPECT_EQ(ui.pendingRequests(silent->location()), 0);

  thread.stop(nullptr, nullptr);
  EXPECT_TRUE(thread.hasEnded());
  // The processors can still be read after the stop, since they are deleted with the thread object
  // and not when its loop ends.
  EXPECT_EQ(camera->releases.load(), 1);
  EXPECT_GT(camera->updates.load(), 0);
  EXPECT_EQ(thread.queue().index(), -1) << "the thread closed its queue";
}

// A thread that stops handles no more requests, and says so: one queued
// when its loop ended is answered with a rejection, one sent while its
// processors are released fails at once. Neither leaves its requester
// waiting for an answer that cannot come.
TEST_F(MessageThreads, AStoppingThreadRefusesRequestsAtOnce) {
  // Holds the thread in its cycle, then in its release, until let go.
  struct Held : Probe {
    Held() : Probe("test::CameraProcessor", true, true) {}
    void update() override {
      // The flag tells the test that a cycle is under way. Once leaveUpdate is set it stays set,
      // so a later cycle would pass straight through.
      inUpdate = true;
      while (!leaveUpdate) std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    void release() override {
      inRelease = true;
      while (!leaveRelease) std::this_thread::sleep_for(std::chrono::microseconds(100));
      Probe::release();
    }
    std::atomic<bool> inUpdate{false}, leaveUpdate{false}, inRelease{false}, leaveRelease{false};
  };
  MessageQueue gui;
  gui.setName(strview_make("GUI"));
  ASSERT_TRUE(gui.open());
  Recorder ui("test::ui", false);
  gui.registerProcessor(&ui);
  auto* camera = new Held();
  MessageThread thread;
  thread.addProcessor(camera);
  ASSERT_TRUE(thread.start("CAMERA", nullptr, nullptr));
  ASSERT_TRUE(wait_real([&] { return camera->inUpdate.load(); }));

  // The thread is held inside update(), so it cannot take this request from its queue before the
  // stop has been asked for.
  ASSERT_TRUE(ui.sendRequest(build_int(&gui.builder(), 1), camera->location())) << "queued while the cycle runs";
  // stop() waits for the thread to end, and that thread is held until the test lets it go. Calling
  // stop() from here would block the very code that releases it.
  std::thread stopper([&] { thread.stop(nullptr, nullptr); });
  struct Joined {  // also when an assertion below ends the test
    Held* held;
    std::thread* stopper;
    ~Joined() {
      // Both flags are set because the thread may be held in either place. This guard is declared
      // last and so destroyed first: the thread is let go and the stopper joined before either
      // object is destroyed. Destroying a std::thread that is still joinable would end the whole
      // program.
      held->leaveUpdate = held->leaveRelease = true;
      if (stopper->joinable()) stopper->join();
    }
  } joined{camera, &stopper};
  // Only after the stop is registered may the update return. Let go earlier, the thread could run
  // on and serve the queued request as usual.
  ASSERT_TRUE(wait_real([&] { return !thread.isRunning(); })) << "the loop ends after this cycle";
  camera->leaveUpdate = true;
  ASSERT_TRUE(wait_real([&] { return camera->inRelease.load(); }));
  // The rejection has to arrive while release() is still held, which shows that it does not wait
  // for the processors to finish.
  ASSERT_TRUE(drain_until([&] { return ui.count() == 1; })) << log.get();
  EXPECT_EQ(ui.seen()[0].type, (uint16_t)MessageType::Response);
  EXPECT_EQ(ui.seen()[0].refNum, 1u);
  EXPECT_FALSE(ui.seen()[0].success);
  EXPECT_EQ(ui.pendingRequests(camera->location()), 0);
  EXPECT_TRUE(log.contains("Request refused (its receiver is stopping): Request 1 from")) << log.get();

  EXPECT_FALSE(ui.sendRequest(build_int(&gui.builder(), 2), camera->location())) << "sent while it releases";
  // A request that fails to be sent must not raise the count, for no answer would ever lower it
  // again.
  EXPECT_EQ(ui.pendingRequests(camera->location()), 0);
  camera->leaveRelease = true;
  stopper.join();
  EXPECT_TRUE(thread.hasEnded());
  EXPECT_EQ(camera->releases.load(), 1);
  EXPECT_EQ(camera->count(), 0u) << "no request reached the processor";
}

// A request that arrives while the thread sleeps between cycles is served at
// once: one after another, many are answered within fewer cycles than
// there are requests (waiting for the next cycle, each costs one), and the
// cycle still updates its processors.
TEST_F(MessageThreads, RequestsArrivingBetweenCyclesAreServedWithoutWaitingForTheNext) {
  struct Counting : Probe {
    Counting() : Probe("test::CameraProcessor", true, true) {}
    void handleRequest(Message m) override {
      // Notes how many updates had run when the request came in, before the base class answers it.
      updatesAtRequest.push_back(updates.load());
      Probe::handleRequest(m);
    }
    std::vector<int> updatesAtRequest;  // the thread's own, read after it stopped
  };
  MessageQueue gui;
  gui.setName(strview_make("GUI"));
  ASSERT_TRUE(gui.open());
  Recorder ui("test::ui", false);
  gui.registerProcessor(&ui);
  auto* camera = new Counting();
  MessageThread thread;
  thread.addProcessor(camera);
  ASSERT_TRUE(thread.start("CAMERA", nullptr, nullptr));

  constexpr int kRequests = 60;
  for (int i = 0; i < kRequests; ++i) {
    ASSERT_TRUE(ui.sendRequest(build_int(&gui.builder(), i), camera->location()));
    // Each request is sent only after the previous answer has arrived, so requests cannot pile up
    // and be served together in one cycle.
    ASSERT_TRUE(drain_until([&] { return ui.count() == (size_t)i + 1; })) << "request " << i;
  }
  // All the requests may be answered before the first update, so the test waits for one before it
  // stops the thread.
  ASSERT_TRUE(wait_real([&] { return camera->updates.load() > 0; }));
  thread.stop(nullptr, nullptr);
  ASSERT_TRUE(thread.hasEnded());
  // The size is checked before front() and back() are used, which need a vector that is not empty.
  ASSERT_EQ(camera->updatesAtRequest.size(), (size_t)kRequests);
  int cycles = camera->updatesAtRequest.back() - camera->updatesAtRequest.front();
  // If each request had to wait for the next cycle, the 60 requests would lie 59 updates apart
  // from first to last. Fewer than 59 means that some were served between cycles.
  EXPECT_LT(cycles, kRequests - 1) << "every request waited for a cycle of its own";
  for (int i = 0; i < kRequests; ++i) EXPECT_EQ(ui.seen()[i].value, i);
}

TEST_F(MessageThreads, ResponseFromAnUnknownSourceCountsBelowZero) {
  MessageQueue q;
  ASSERT_TRUE(q.open());
  Recorder a("test::A", false), b("test::B", false);
  q.registerProcessor(&a);
  q.registerProcessor(&b);
  MessageBuilder request;
  ASSERT_TRUE(request.begin());
  Message fake = request.finish();
  // The request is made up: b never sent anything to a, but the header names b as its source, so
  // the response goes there.
  fake.header->srcId = b.location();
  fake.header->refNum = 5;
  EXPECT_TRUE(a.sendResponse(build_int(&q.builder(), 0), fake));
  // The count starts at 0 and is lowered without a matching request, so it ends at -1 and is not
  // held at 0.
  EXPECT_EQ(b.pendingRequests(a.location()), -1);
  EXPECT_EQ(b.seen().at(0).refNum, 5u);
}

// Requests given up on stop counting at once; their late answers are still
// handled but lower nothing, while newer requests count as before.
TEST_F(MessageThreads, ForgottenRequestsStopCountingAndTheirLateAnswersLowerNothing) {
  // Takes requests and answers none of them until told.
  struct Holder : Recorder {
    Holder() : Recorder("test::Holder", false) {}
    // Recording without answering leaves the requests pending, so the test alone decides when an
    // answer is sent and to which number.
    void handleRequest(Message m) override { record(m); }
  };
  MessageQueue q;
  ASSERT_TRUE(q.open());
  Recorder ui("test::ui", false);
  Holder camera;
  q.registerProcessor(&ui);
  q.registerProcessor(&camera);
  // Answers a chosen reference number by building a request header that looks like the one from
  // ui. The ASSERT inside leaves only this lambda, not the test.
  auto answer = [&](uint32_t refNum) {
    MessageBuilder request;
    ASSERT_TRUE(request.begin());
    Message fake = request.finish();
    fake.header->srcId = ui.location();
    fake.header->refNum = refNum;
    EXPECT_TRUE(camera.sendResponse(build_int(&q.builder(), (int32_t)refNum), fake));
  };
  for (int32_t i = 1; i <= 3; ++i) ASSERT_TRUE(ui.sendRequest(build_int(&q.builder(), i), camera.location()));
  ASSERT_EQ(camera.count(), 3u);
  EXPECT_EQ(ui.pendingRequests(camera.location()), 3);

  ui.forgetPendingRequests(camera.location());
  EXPECT_EQ(ui.pendingRequests(camera.location()), 0);
  // Numbers 1 to 3 were given up, so the answer to 2 is delivered but the count stays at 0 and
  // does not fall to -1.
  answer(2);
  EXPECT_EQ(ui.pendingRequests(camera.location()), 0);
  ASSERT_EQ(ui.count(), 1u);
  EXPECT_EQ(ui.seen()[0].refNum, 2u) << "the late answer is still handled";

  ASSERT_TRUE(ui.sendRequest(build_int(&q.builder(), 4), camera.location()));
  EXPECT_EQ(ui.pendingRequests(camera.location()), 1);
  // Request 4 was sent after the others were forgotten, so its answer lowers the count from 1 to
  // 0.
  answer(4);
  EXPECT_EQ(ui.pendingRequests(camera.location()), 0);
  ui.forgetPendingRequests(camera.location());  // nothing outstanding: nothing changes
  // Number 5 was never sent. Had the forget above also covered numbers to come, this answer would
  // lower nothing and the count would stay at 0.
  answer(5);
  EXPECT_EQ(ui.pendingRequests(camera.location()), -1) << "an answer to no request still shows";
}

TEST_F(MessageThreads, FailedProcessorMakesStartFailAndEverythingIsReleased) {
  // Declared outside the block because the probes raise it as the thread object is destroyed at
  // the block's end. After that the three pointers must not be used.
  std::atomic<int> deaths{0};
  auto* good = new Probe("test::Good", false, false, true, &deaths);
  auto* bad = new Probe("test::Bad", false, false, false, &deaths);
  auto* later = new Probe("test::Later", false, false, true, &deaths);
  {
    MessageThread thread;
    thread.addProcessor(good);
    thread.addProcessor(bad);
    thread.addProcessor(later);
    EXPECT_FALSE(thread.start("FAILING", nullptr, nullptr));
    EXPECT_FALSE(thread.isStarted());
    EXPECT_EQ(later->inits.load(), 1) << "the rest are still initialised";
    for (Probe* p : {good, bad, later}) {
      // Release is called once on each probe, including the one whose initialise() refused.
      EXPECT_EQ(p->releases.load(), 1);
      EXPECT_EQ(p->updates.load(), 0) << "no cycle ran";
    }
    EXPECT_EQ(bad->queue(), nullptr) << "a processor that failed is not registered";
    EXPECT_EQ(thread.queue().index(), -1);
  }
  EXPECT_EQ(deaths.load(), 3) << "the thread deletes the processors it owns";
}

TEST_F(MessageThreads, QueueThatCannotBeLinkedMakesStartFail) {
  // Each queue goes out of scope at the end of its pass, yet the start below finds the limit
  // reached, so the test relies on places not being given back.
  for (int i = 0; i < MESSAGE_QUEUE_LIMIT; ++i) {
    MessageQueue q;
    ASSERT_TRUE(q.open());
  }
  auto* p = new Probe("test::Unlinked", false);
  MessageThread thread;
  thread.addProcessor(p);
  EXPECT_FALSE(thread.start("UNLINKED", nullptr, nullptr));
  EXPECT_TRUE(log.contains("Failed to link message queue (limit exceeded): UNLINKED"));
  EXPECT_EQ(p->inits.load(), 0);
  EXPECT_EQ(p->updates.load(), 0);
  // Release runs although initialise() never did, so a processor's release() must cope with having
  // nothing to undo.
  EXPECT_EQ(p->releases.load(), 1);
}

// Long work in a processor's update asks whether its thread is to stop and
// ends its pass when it is: the stop is honoured at once, not after the
// work. The question is false outside a message thread.
TEST_F(MessageThreads, LongWorkEndsItsPassWhenItsThreadIsToStop) {
  // These are declared before the thread, so they outlive the worker that writes to them.
  std::atomic<bool> working{false}, sawStop{false};
  struct Worker : MessageProcessor {
    Worker(std::atomic<bool>* w, std::atomic<bool>* s) : MessageProcessor("test::Worker", false), busy(w), seen(s) {}
    void update() override {
      busy->store(true);
      // The ceiling ends the loop after two minutes if the stop never reaches it, so a failure
      // shows as a failed check and not as a hang.
      auto ceiling = std::chrono::steady_clock::now() + std::chrono::minutes(2);
      while (!threadStopRequested() && std::chrono::steady_clock::now() < ceiling)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      seen->store(threadStopRequested() && threadShouldYield());
    }
    std::atomic<bool>* busy;
    std::atomic<bool>* seen;
  };
  EXPECT_FALSE(threadStopRequested());
  EXPECT_FALSE(threadShouldYield());
  MessageThread thread;
  thread.addProcessor(new Worker(&working, &sawStop));
  ASSERT_TRUE(thread.start("WORKER", nullptr, nullptr));
  ASSERT_TRUE(wait_real([&] { return working.load(); }));
  thread.stop(nullptr, nullptr);
  EXPECT_TRUE(thread.hasEnded());
  EXPECT_TRUE(sawStop.load());
  // This line is logged when a stop runs out of time, so its absence shows that the worker left
  // its loop because it was asked to.
  EXPECT_FALSE(log.contains("Forcing thread termination: WORKER"));
}

// There is no forced end of a thread: the stop gives up after its time,
// says so, and leaves the thread running detached. Its processors stay
// alive until it has really left them.
TEST_F(MessageThreads, ThreadThatDoesNotStopIsLoggedAndLeftDetached) {
  std::atomic<bool> stuck{false}, letGo{false};
  struct Stuck : MessageProcessor {
    Stuck(std::atomic<bool>* s, std::atomic<bool>* g) : MessageProcessor("test::Stuck", false), isStuck(s), go(g) {}
    void update() override {
      isStuck->store(true);
      while (!go->load()) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    std::atomic<bool>* isStuck;
    std::atomic<bool>* go;
  };
  clock_drive_start(1000, 0);  // the 8 s of the stop pass on the driven clock
  // Kept on the heap so that the test chooses when it is destroyed: the detached thread goes on
  // using the object after stop() has returned.
  auto* thread = new MessageThread;
  thread->addProcessor(new Stuck(&stuck, &letGo));
  ASSERT_TRUE(thread->start("STUCK", nullptr, nullptr));
  ASSERT_TRUE(wait_real([&] { return stuck.load(); }));
  const uint64_t before = time_counter();
  int waits = 0;
  // The second argument is handed to the callback, which counts its calls in waits.
  thread->stop([](void* n) { ++*static_cast<int*>(n); }, &waits);
  EXPECT_GE(time_counter() - before, ticks_from_time(MESSAGE_THREAD_STOP_TIMEOUT_MS, TIMEUNIT_MILLISECONDS));
  EXPECT_GT(waits, 0) << "the waiting side keeps pumping";
  EXPECT_TRUE(log.contains("Forcing thread termination: STUCK"));
  EXPECT_FALSE(thread->hasEnded());

  letGo.store(true);
  ASSERT_TRUE(wait_real([&] { return thread->hasEnded(); })) << "the loop ends once it is let go";
  // Deleting is allowed only now that the loop has ended, since it also deletes the processor the
  // loop was running. The clock is still driven and is stopped by TearDown.
  delete thread;
}

// A Synchronise-sized event: 20,000 photo-sized records in one data field.
TEST_F(MessageThreads, LargeEventCrossesThreadsIntact) {
  // 8 bytes of index and 248 of fill make 256 bytes a record, so the event carries 5,120,000 bytes
  // of records.
  struct PhotoRecord {
    int64_t index;
    uint8_t fill[248];
  };
  constexpr int32_t kPhotos = 20000;
  struct Broadcaster : MessageProcessor {
    Broadcaster() : MessageProcessor("test::LargeSender", true) {}
    void handleRequest(Message request) override {
      LocationId events = getLocationId(strview_make("BROADCAST::TestCameraEvent"), true);
      MessageBuilder* b = builder();
      void* payload = nullptr;
      ASSERT_TRUE(b->begin());
      ASSERT_TRUE(b->addInt(1, 0));
      // The call hands back where the array's bytes lie, and the records are written there in
      // place, before the message is finished.
      ASSERT_TRUE(b->addArray(6, MessageFieldType::Data, sizeof(PhotoRecord), kPhotos, &payload));
      auto* photos = static_cast<PhotoRecord*>(payload);
      for (int32_t i = 0; i < kPhotos; ++i) {
        photos[i].index = i;
        // The fill is the low byte of seven times the index: record 40 gives 280, stored as 24.
        // Neighbouring records therefore differ, and a shifted copy would be noticed.
        std::memset(photos[i].fill, (uint8_t)(i * 7), sizeof photos[i].fill);
      }
      EXPECT_TRUE(sendEvent(b->finish(), events));
      // The same builder is used again at once, so the large event must stay whole even though its
      // builder has moved on to another message.
      EXPECT_TRUE(sendEvent(build_int(b, 2), events));  // a small one after it
      (void)request;
    }
  };
  struct Checker : MessageProcessor {
    Checker() : MessageProcessor("test::Checker", false) {}
    void handleEvent(Message m) override {
      const MessageField* f = nullptr;
      // Only the large event has a field 6. The order list therefore receives 1 for the large
      // event and 2 for the small one.
      if (!m.findField(6, &f)) {
        order.push_back(2);
        return;
      }
      order.push_back(1);
      count = f->count;
      elementSize = f->elementSize;
      const auto* photos = static_cast<const PhotoRecord*>(f->payload());
      for (uint32_t i = 0; i < f->count; ++i) {
        // The index and both ends of the fill are compared, which covers the start and the last
        // byte of each record.
        if (photos[i].index != i || photos[i].fill[0] != (uint8_t)(i * 7) || photos[i].fill[247] != (uint8_t)(i * 7))
          ++damaged;
      }
    }
    std::vector<int> order;
    uint32_t count = 0, elementSize = 0, damaged = 0;
  };

  MessageQueue gui;
  ASSERT_TRUE(gui.open());
  Checker ui;
  gui.registerProcessor(&ui);
  // Subscribed before the request is sent, because the request is what sets off the broadcast.
  ASSERT_TRUE(ui.subscribe("BROADCAST::TestCameraEvent"));
  auto* sender = new Broadcaster;
  MessageThread thread;
  thread.addProcessor(sender);
  ASSERT_TRUE(thread.start("CAMERA", nullptr, nullptr));

  ASSERT_TRUE(ui.sendRequest(build_int(&gui.builder(), 0), sender->location()));
  ASSERT_TRUE(drain_until([&] { return ui.order.size() == 2; }));
  EXPECT_EQ(ui.order, (std::vector<int>{1, 2}));
  EXPECT_EQ(ui.count, (uint32_t)kPhotos);
  EXPECT_EQ(ui.elementSize, sizeof(PhotoRecord));
  EXPECT_EQ(ui.damaged, 0u);
  thread.stop(nullptr, nullptr);
}

// Requests and responses both ways between two message threads while the
// GUI thread broadcasts: everything arrives once, in order, and every
// pending count returns to 0.
TEST_F(MessageThreads, StressRequestsBothWaysWithBroadcasts) {
  constexpr int kRequests = 1500;
  struct Talker : MessageProcessor {
    Talker(const char* name) : MessageProcessor(name, true) {}
    void update() override {
      LocationId to = peer.load();
      // Until the test has set the peer there is nobody to send to, and the cycle passes without
      // work.
      if (!to) return;
      // At most 100 requests go out in one update, so the 1500 take at least 15 cycles and mix
      // with the traffic coming the other way.
      for (int i = 0; i < 100 && sent < kRequests; ++i, ++sent) {
        MessageBuilder* b = builder();
        ASSERT_TRUE(b->begin());
        b->addInt(0, sent);
        ASSERT_TRUE(sendRequest(b->finish(), to));
      }
      // The count is read on the processor's own thread, and only once everything is sent and
      // answered. The test sees it through the atomic.
      if (sent == kRequests && responses == kRequests) finalPending.store(pendingRequests(to));
    }
    void handleRequest(Message m) override {
      const MessageField* f = nullptr;
      ASSERT_TRUE(m.findField(0, &f));
      int32_t value = *static_cast<const int32_t*>(f->payload());
      if (value != nextRequest) ++disorder;
      // Expecting the value after the one received counts a gap once: if 5 is due and 7 comes,
      // disorder rises by one and 8 is due next.
      nextRequest = value + 1;
      MessageBuilder* b = builder();
      ASSERT_TRUE(b->begin());
      b->addInt(0, value);
      sendResponse(b->finish(), m);
    }
    void handleResponse(Message m) override {
      // Reference numbers start at 1, so the first response, when responses is still 0, must carry
      // 1.
      if (m.header->refNum != (uint32_t)responses + 1) ++disorder;
      if (++responses == kRequests) done.store(true);
    }
    void handleEvent(Message) override { ++events; }
    std::atomic<LocationId> peer{0};  // set once both threads run
    // Plain integers will do, because the processor's own thread is their only user until the test
    // has stopped it.
    int sent = 0, responses = 0, nextRequest = 0, disorder = 0;
    std::atomic<int> events{0};
    std::atomic<bool> done{false};
    // The starting value cannot be taken for the 0 the test waits for.
    std::atomic<int> finalPending{-99};
  };

  auto* left = new Talker("test::Left");
  auto* right = new Talker("test::Right");
  MessageQueue gui;
  ASSERT_TRUE(gui.open());
  Recorder ui("test::ui", false);
  gui.registerProcessor(&ui);
  MessageThread a, b;
  a.addProcessor(left);
  b.addProcessor(right);
  ASSERT_TRUE(a.start("LEFT", nullptr, nullptr));
  ASSERT_TRUE(b.start("RIGHT", nullptr, nullptr));
  left->peer.store(right->location());
  right->peer.store(left->location());

  int broadcasts = 0;
  ASSERT_TRUE(drain_until([&] {
    // Sends one broadcast per poll until 50 are out, so they fall among the requests instead of
    // going out in one burst.
    if (broadcasts < 50) ui.sendEvent(build_int(&gui.builder(), broadcasts++), LOCATION_ID_BROADCAST);
    return broadcasts == 50 && left->events.load() == 50 && right->events.load() == 50 && left->done.load() &&
           right->done.load() && left->finalPending.load() == 0 && right->finalPending.load() == 0;
  }));
  // Both threads are stopped before the plain members below are read.
  a.stop(nullptr, nullptr);
  b.stop(nullptr, nullptr);
  for (Talker* t : {left, right}) {
    EXPECT_EQ(t->disorder, 0);
    EXPECT_EQ(t->nextRequest, kRequests);
    EXPECT_EQ(t->events.load(), broadcasts);
    EXPECT_EQ(t->pendingRequests(t->peer), 0);
  }
}
