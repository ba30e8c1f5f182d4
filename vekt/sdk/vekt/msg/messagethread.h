#pragma once
// A thread that owns camera-layer message processors, opens its own message
// queue and runs them in a fixed 34 ms cycle: deliver what arrived, update
// every processor, sleep the rest of the period. A message that arrives
// during the sleep is delivered at once, so a request never waits for the
// next cycle. The application runs the camera layer on one of them,
// "CAMERA".

#include <atomic>
#include <cstdint>

#include "vekt/core/string.h"
#include "vekt/core/thread.h"
#include "vekt/core/vector.h"
#include "vekt/msg/messageprocessor.h"
#include "vekt/msg/messagequeue.h"

namespace vekt {

constexpr uint32_t MESSAGE_THREAD_PERIOD_MS = 34;
constexpr uint32_t MESSAGE_THREAD_STOP_TIMEOUT_MS = 8000;

class MessageThread {
 public:
  MessageThread();
  // Stops the thread (joined, or left detached when it does not end), then
  // deletes the processors it owns; processors of a thread that could not
  // be stopped are left to it, since it may still be inside one of them.
  virtual ~MessageThread();
  MessageThread(const MessageThread&) = delete;
  MessageThread& operator=(const MessageThread&) = delete;

  // Takes ownership; before start. Returns the processor's location id, or
  // LOCATION_ID_INVALID when the list cannot grow or the thread has been
  // started (the processor is then not taken and stays the caller's).
  LocationId addProcessor(MessageProcessor* processor);

  // Begins the thread under `name` (copied) and waits, calling `wait` with
  // `waitData` between 1 ms sleeps, until its processors are initialised and
  // registered or the thread has ended. False when the thread could not
  // begin or its initialisation failed; the caller may send at once on true.
  bool start(const char* name, thread_wait_fn wait, void* waitData);
  // Ends the loop after the current cycle and waits up to 8000 ms (calling
  // `wait`) for the thread to finish; a thread that does not is logged
  // ("Forcing thread termination: %s") and left detached.
  void stop(thread_wait_fn wait, void* waitData);

  // The thread's own steps, in the order run calls them.
  virtual bool initialise();
  virtual void release();
  virtual void processMessages();
  virtual void updateProcessors();
  virtual void run();

  static void threadEntry(void* self);

  // Sleeps `sleepMs` after a cycle's work; messages from other threads that
  // arrive meanwhile are delivered as they come, without an update.
  void waitForCycle(uint32_t sleepMs);

  // Milliseconds to sleep after work that took `workTicks`: the rest of the
  // period rounded down, or 1 when the work took the whole period or more.
  static uint32_t cycleSleepMs(uint64_t workTicks);

  bool isStarted() const { return m_started.load(std::memory_order_acquire); }
  bool isRunning() const { return m_running.load(std::memory_order_acquire); }
  // The thread has left its loop and released its processors; false for a
  // thread that was left detached inside a processor.
  bool hasEnded() const { return m_exited.load(std::memory_order_acquire); }
  MessageQueue& queue() { return m_queue; }

 private:
  std::atomic<bool> m_started{false};  // set by the thread once its processors are initialised
  std::atomic<bool> m_running{false};  // the loop runs while it is set
  // Set by the thread as its very last step; a thread that never sets it
  // is still inside one of the processors.
  std::atomic<bool> m_exited{false};
  // The queue's table entry, for stop to wake the thread: the queue's own
  // index is the thread's to change.
  std::atomic<int32_t> m_linkIndex{-1};
  bool m_begun = false;
  thread_t m_thread;
  string_t m_name;  // the thread record's name points here
  MessageQueue m_queue;
  vector_t<MessageProcessor*> m_processors;  // owned
};

// On a message thread: its stop was asked. Long work there ends its pass so
// that the stop is honoured. False on any other thread.
bool threadStopRequested();
// On a message thread: a message waits for it or its stop was asked, and
// long work there (a camera's queued events, a round of polls) gives way.
bool threadShouldYield();

}  // namespace vekt
