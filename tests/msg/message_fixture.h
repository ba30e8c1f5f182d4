#pragma once
// Shared by the camera-layer message tests: the log captured into a string,
// from any thread.

#include "support/logcapture.h"
#include "support/wait.h"
#include <gtest/gtest.h>

#include <mutex>
#include <string>

#include "vekt/core/log.h"

namespace message_test {

using LogCapture = vekt_test::LogCapture;

class LoggedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(vekt::log_open());
    vekt::log_set_sink(LogCapture::sink, &log);
    log.clear();
  }
  void TearDown() override {
    vekt::log_set_sink(nullptr, nullptr);
    vekt::log_close();
  }
  LogCapture log;
};

}  // namespace message_test

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <thread>
#include <vector>

#include "vekt/msg/messageprocessor.h"
#include "vekt/msg/messagequeue.h"

namespace message_test {

// The queue table opened fresh for each test and released after it.
class QueueTest : public LoggedTest {
 protected:
  void SetUp() override {
    LoggedTest::SetUp();
    vekt::initialiseMessageQueues();
    vekt::enableMessageQueues();
  }
  void TearDown() override {
    vekt::disableMessageQueues();
    vekt::releaseMessageQueues();
    LoggedTest::TearDown();
  }
};

// Polls `done` while draining the calling thread's queues; false at the
// wait ceiling.
inline bool drain_until(const std::function<bool()>& done) {
  return vekt_test::wait_for(done, [] { vekt::processThreadMessages(); }, std::chrono::microseconds(250));
}

struct Seen {
  uint16_t type;
  uint32_t refNum;
  vekt::LocationId src;
  vekt::LocationId dst;
  int32_t value;  // int field 0, or -1
  bool success;   // bool field 2
};

// Records what it receives (from any thread) and optionally answers
// requests with a response carrying the request's field 0 and success.
class Recorder : public vekt::MessageProcessor {
 public:
  Recorder(const char* name, bool reuse, bool answer = false)
      : vekt::MessageProcessor(name, reuse), m_answer(answer) {}

  void handleRequest(vekt::Message m) override {
    record(m);
    if (!m_answer) return vekt::MessageProcessor::handleRequest(m);
    vekt::MessageBuilder* b = builder();
    ASSERT_TRUE(b && b->begin());
    b->addInt(0, field0(m));
    b->addBool(2, true);
    sendResponse(b->finish(), m);
  }
  void handleResponse(vekt::Message m) override { record(m); }
  void handleEvent(vekt::Message m) override { record(m); }

  std::vector<Seen> seen() {
    std::lock_guard<std::mutex> g(m_lock);
    return m_seen;
  }
  size_t count() {
    std::lock_guard<std::mutex> g(m_lock);
    return m_seen.size();
  }

  static int32_t field0(vekt::Message m) {
    const vekt::MessageField* f = nullptr;
    if (!m.findField(0, &f) || f->type != (uint16_t)vekt::MessageFieldType::Int) return -1;
    return *static_cast<const int32_t*>(f->payload());
  }

 protected:
  virtual void record(vekt::Message m) {
    const vekt::MessageField* f = nullptr;
    bool success = m.findField(2, &f) && *static_cast<const int32_t*>(f->payload()) != 0;
    std::lock_guard<std::mutex> g(m_lock);
    m_seen.push_back(Seen{m.header->messageType, m.header->refNum, m.header->srcId, m.header->dstId, field0(m), success});
  }

 private:
  bool m_answer;
  std::mutex m_lock;
  std::vector<Seen> m_seen;
};

// A thread with its own queue that runs tasks on itself and drains its
// queue while draining is on.
class Peer {
 public:
  explicit Peer(const char* name) : m_thread([this, name] { loop(name); }) {
    std::unique_lock<std::mutex> l(m_lock);
    m_cv.wait(l, [this] { return m_ready; });
  }
  ~Peer() {
    run([](vekt::MessageQueue& q) { q.close(); });
    {
      std::lock_guard<std::mutex> g(m_lock);
      m_quit = true;
    }
    m_cv.notify_all();
    m_thread.join();
  }
  // Runs `task` on the peer thread and returns when it is done.
  void run(std::function<void(vekt::MessageQueue&)> task) {
    std::unique_lock<std::mutex> l(m_lock);
    m_tasks.push_back(std::move(task));
    m_cv.notify_all();
    m_cv.wait(l, [this] { return m_tasks.empty() && !m_busy; });
  }
  void setDraining(bool on) { m_draining.store(on); }
  bool opened() const { return m_opened; }

 private:
  void loop(const char* name) {
    m_queue.setName(vekt::strview_make(name));
    m_opened = m_queue.open();
    {
      std::lock_guard<std::mutex> g(m_lock);
      m_ready = true;
    }
    m_cv.notify_all();
    for (;;) {
      std::function<void(vekt::MessageQueue&)> task;
      {
        std::unique_lock<std::mutex> l(m_lock);
        m_cv.wait_for(l, std::chrono::microseconds(200), [this] { return m_quit || !m_tasks.empty(); });
        if (m_quit && m_tasks.empty()) break;
        if (!m_tasks.empty()) {
          task = std::move(m_tasks.front());
          m_tasks.erase(m_tasks.begin());
          m_busy = true;
        }
      }
      if (task) {
        task(m_queue);
        std::lock_guard<std::mutex> g(m_lock);
        m_busy = false;
        m_cv.notify_all();
      } else if (m_draining.load()) {
        m_queue.processMessages();
      }
    }
  }

  vekt::MessageQueue m_queue;
  std::mutex m_lock;
  std::condition_variable m_cv;
  std::vector<std::function<void(vekt::MessageQueue&)>> m_tasks;
  bool m_ready = false, m_quit = false, m_busy = false, m_opened = false;
  std::atomic<bool> m_draining{true};
  std::thread m_thread;  // last: starts once everything above exists
};

// An event whose field 0 carries `value`.
inline vekt::Message build_int(vekt::MessageBuilder* b, int32_t value) {
  EXPECT_TRUE(b->begin());
  EXPECT_TRUE(b->addInt(0, value));
  return b->finish();
}

}  // namespace message_test
