#include "vekt/msg/messagethread.h"

#include "vekt/core/log.h"
#include "vekt/core/time.h"

namespace vekt {

namespace {

// The running flag of the message thread that runs on this OS thread.
thread_local const std::atomic<bool>* t_running = nullptr;

}  // namespace

bool threadStopRequested() { return t_running && !t_running->load(std::memory_order_acquire); }

bool threadShouldYield() { return threadStopRequested() || threadMessagesWaiting(); }

MessageThread::MessageThread() {
  string_init(&m_name);
  detail::vector_init(&m_processors, 4, false);  // logged, capacity 0, when it fails
}

MessageThread::~MessageThread() {
  stop(nullptr, nullptr);
  if (m_begun && !m_exited.load(std::memory_order_acquire)) {
    log_print(LOG_LEVEL_ERROR, LOG_CAT_MESSAGE, "Message thread %s did not stop; its %llu processors are left to it",
              m_name.text, (unsigned long long)m_processors.count);
  } else {
    for (uint64_t i = 0; i < m_processors.count; ++i) delete m_processors.data[i];
  }
  vector_free(&m_processors);
  string_free(&m_name);
}

LocationId MessageThread::addProcessor(MessageProcessor* processor) {
  if (m_begun) {
    // The running thread walks the list; growing it now would pull it away.
    log_print(LOG_LEVEL_ERROR, LOG_CAT_MESSAGE, "Processor %d added to message thread %s after its start",
              processor ? (int)processor->location() : -1, m_name.text);
    return LOCATION_ID_INVALID;
  }
  if (!processor || !detail::vector_push(&m_processors, processor)) return LOCATION_ID_INVALID;
  return processor->location();
}

bool MessageThread::start(const char* name, thread_wait_fn wait, void* waitData) {
  if (m_begun) {
    log_print(LOG_LEVEL_ERROR, LOG_CAT_MESSAGE, "Message thread %s is started already", m_name.text);
    return false;
  }
  m_started.store(false);
  m_running.store(true);
  m_exited.store(false);
  string_assign_cstr(&m_name, name ? name : "");
  m_queue.setName(m_name);
  m_thread.function = &MessageThread::threadEntry;
  m_thread.user = this;
  m_thread.name = m_name;
  m_thread.running.store(true);
  if (!thread_begin(&m_thread)) {
    m_running.store(false);
    return false;
  }
  m_begun = true;
  while (m_thread.running.load(std::memory_order_acquire) && !m_started.load(std::memory_order_acquire)) {
    if (wait) wait(waitData);
    time_pause_ms(1);  // waits on the thread's progress, not on time
  }
  return m_started.load(std::memory_order_acquire);
}

void MessageThread::stop(thread_wait_fn wait, void* waitData) {
  m_running.store(false, std::memory_order_release);
  // The loop ends now, not after its sleep. Table entries live for the
  // process, so one the thread has closed meanwhile only wakes no one.
  if (MessageQueueLink* link = messageQueueLink(m_linkIndex.load(std::memory_order_acquire))) link->wake();
  // Also for a thread that ended on its own: it is joined.
  if (m_thread.handle) thread_stop(&m_thread, wait, waitData, MESSAGE_THREAD_STOP_TIMEOUT_MS, TIMEUNIT_MILLISECONDS);
}

void MessageThread::threadEntry(void* self) {
  MessageThread* thread = static_cast<MessageThread*>(self);
  t_running = &thread->m_running;
  thread->run();
  t_running = nullptr;
  thread->m_exited.store(true, std::memory_order_release);  // the owner may free the object from here on
}

uint32_t MessageThread::cycleSleepMs(uint64_t workTicks) {
  const uint64_t period = ticks_from_time(MESSAGE_THREAD_PERIOD_MS, TIMEUNIT_MILLISECONDS);
  if (workTicks >= period) return 1;
  return (uint32_t)ticks_to_time(period - workTicks, TIMEUNIT_MILLISECONDS);
}

void MessageThread::run() {
  if (initialise()) {
    m_started.store(true, std::memory_order_release);
    while (m_running.load(std::memory_order_acquire)) {
      const uint64_t begin = time_counter();
      processMessages();
      updateProcessors();
      waitForCycle(cycleSleepMs(time_counter() - begin));
    }
  }
  release();
}

void MessageThread::waitForCycle(uint32_t sleepMs) {
  // A message that arrives meanwhile is delivered at once (a shot must not
  // wait for the cycle); the processors' updates keep the cycle's pace.
  const uint64_t end = time_counter() + ticks_from_time(sleepMs, TIMEUNIT_MILLISECONDS);
  uint32_t rest = sleepMs;
  while (m_queue.waitForMessages(rest) && m_running.load(std::memory_order_acquire)) {
    processMessages();
    const uint64_t now = time_counter();
    if (now >= end) return;
    rest = (uint32_t)ticks_to_time(end - now, TIMEUNIT_MILLISECONDS);
  }
}

bool MessageThread::initialise() {
  if (!m_queue.open()) return false;
  m_linkIndex.store(m_queue.index(), std::memory_order_release);
  bool ok = true;
  for (uint64_t i = 0; i < m_processors.count; ++i) {
    MessageProcessor* p = m_processors.data[i];
    if (p->initialise())
      m_queue.registerProcessor(p);
    else
      ok = false;
  }
  return ok;
}

void MessageThread::release() {
  // Nothing more is handled: a request sent from now on fails at once, and
  // one already queued is answered, rather than waiting unread until the
  // queue closes.
  m_queue.refuseRequests();
  for (uint64_t i = 0; i < m_processors.count; ++i) m_processors.data[i]->release();
  m_queue.close();
}

void MessageThread::processMessages() { m_queue.processMessages(); }

void MessageThread::updateProcessors() {
  for (uint64_t i = 0; i < m_processors.count; ++i) m_processors.data[i]->update();
}

}  // namespace vekt
