#include "vekt/core/thread.h"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>
#include <new>

#include "vekt/core/heap.h"
#include "vekt/core/log.h"
#include "vekt/core/string.h"

namespace vekt {

// Shared by the owner and the OS thread. Whoever lets go last frees it: the
// owner after joining, or the thread itself once the owner has detached it.
struct thread_control_t {
  pthread_t os_thread{};
  std::mutex lock;
  bool detached = false;  // the owner gave the thread up; it must not touch the record
  bool finished = false;  // the body returned
};

namespace {

int32_t g_thread_count = 0;

thread_local int32_t t_number = 0;
thread_local string_t t_name;
// The kernel's id of this thread, asked once: every tick and message cycle
// looks its hub up by it, and the call is a system call each time.
thread_local int32_t t_os_id = 0;

// A forked child's thread has an id of its own.
void forget_os_id() { t_os_id = 0; }

void control_free(thread_control_t* control) {
  control->~thread_control_t();
  heap_free(control, VEKT_HEAP_TAG);
}

// Joins a thread whose body has returned and frees what it shared.
void join_and_release(thread_t* thread) {
  thread_control_t* control = thread->handle;
  thread->handle = nullptr;
  pthread_join(control->os_thread, nullptr);
  control_free(control);
}

// The kernel keeps 15 bytes of a thread's name; cut on a character boundary.
void set_os_name(strview_t name) {
  char text[16];
  uint64_t n = name.length < 15 ? name.length : 15;
  if (n < name.length) {
    while (n > 0 && ((unsigned char)name.text[n] & 0xC0) == 0x80) --n;
  }
  std::memcpy(text, name.text, n);
  text[n] = 0;
  pthread_setname_np(pthread_self(), text);
}

}  // namespace

bool thread_begin(thread_t* thread) {
  if (thread_control_t* previous = thread->handle) {
    // A record used again: reap the thread it ran before, unless that one is
    // still going, which would leave two threads on one record.
    bool finished;
    {
      std::lock_guard<std::mutex> guard(previous->lock);
      finished = previous->finished;
    }
    if (!finished) {
      log_print(LOG_LEVEL_ERROR, LOG_CAT_GENERAL, "Thread already running: %.*s", (int)thread->name.length,
                thread->name.text);
      return false;
    }
    join_and_release(thread);
  }
  void* block = heap_alloc(sizeof(thread_control_t), alignof(thread_control_t), VEKT_HEAP_TAG);
  if (!block) {
    thread->running.store(false, std::memory_order_release);
    return false;
  }
  thread_control_t* control = new (block) thread_control_t();
  // Stored before the thread exists, so thread_entry finds it.
  thread->handle = control;
  int error = pthread_create(&control->os_thread, nullptr, thread_entry, thread);
  if (error != 0) {
    log_print(LOG_LEVEL_ERROR, LOG_CAT_GENERAL, "Failed to create thread %.*s: %s", (int)thread->name.length,
              thread->name.text, strerror(error));
    thread->handle = nullptr;
    control_free(control);
    thread->running.store(false, std::memory_order_release);
    return false;
  }
  return true;
}

bool thread_start(thread_t* thread, thread_fn function, void* user, strview_t name) {
  thread->function = function;
  thread->user = user;
  thread->name = name;
  thread->started.store(false, std::memory_order_release);
  thread->running.store(true, std::memory_order_release);
  if (!thread_begin(thread)) return false;
  while (thread->running.load(std::memory_order_acquire) && !thread->started.load(std::memory_order_acquire))
    time_pause_ms(1);
  return true;
}

void* thread_entry(void* record) {
  thread_t* thread = (thread_t*)record;
  thread_control_t* control = thread->handle;
  thread_fn function = thread->function;
  void* user = thread->user;

  t_number = atomic_increment(&g_thread_count);
  string_init(&t_name);
  const char* made = thread->name.length ? string_assign(&t_name, thread->name)
                                         : string_format(&t_name, "THREAD_%d", t_number);
  if (made) set_os_name(t_name);
  log_print(LOG_LEVEL_INFO, LOG_CAT_GENERAL, "Thread running: %d - %.*s", thread_os_id(), (int)t_name.length,
            t_name.text);

  thread->started.store(true, std::memory_order_release);
  if (function) function(user);

  bool release_control = false;
  if (control) {
    std::lock_guard<std::mutex> guard(control->lock);
    control->finished = true;
    if (control->detached)
      release_control = true;
    else
      thread->running.store(false, std::memory_order_release);
  } else {
    thread->running.store(false, std::memory_order_release);
  }
  if (release_control) control_free(control);

  string_free(&t_name);
  t_number = 0;
  return nullptr;
}

void thread_stop(thread_t* thread, thread_wait_fn wait, void* wait_user, uint64_t amount, timeunit_t unit) {
  if (!thread->running.load(std::memory_order_acquire)) {
    // Ended on its own: still join it, or its resources stay held.
    if (thread->handle) join_and_release(thread);
    return;
  }
  uint64_t start = time_counter();
  uint64_t timeout = ticks_from_time(amount, unit);
  // The time-out runs on the project's clock, which tests may drive; but a
  // thread is never given up before some real time has passed too, or a
  // thread that is merely descheduled on a loaded machine would be detached
  // while its owner goes on to free what it uses.
  auto real_start = std::chrono::steady_clock::now();
  auto real_floor = std::chrono::milliseconds(
      std::min<uint64_t>(ticks_to_time(timeout, TIMEUNIT_MILLISECONDS), THREAD_STOP_REAL_FLOOR_MS));
  while (thread->running.load(std::memory_order_acquire)) {
    bool counted_out = time_counter() - start > timeout;
    if (counted_out && std::chrono::steady_clock::now() - real_start >= real_floor) break;
    if (wait) wait(wait_user);
    if (counted_out)
      time_pause_ms(1);  // the driven time-out has passed: wait out the real floor without driving further
    else
      time_sleep_ms(1);
  }
  if (!thread->running.load(std::memory_order_acquire)) {
    if (thread->handle) join_and_release(thread);
    return;
  }
  log_print(LOG_LEVEL_ERROR, LOG_CAT_GENERAL, "Forcing thread termination: %.*s", (int)thread->name.length,
            thread->name.text);
  thread_terminate(thread);
}

void thread_terminate(thread_t* thread) {
  thread_control_t* control = thread->handle;
  if (control) {
    bool finished;
    pthread_t os_thread = control->os_thread;
    {
      std::lock_guard<std::mutex> guard(control->lock);
      finished = control->finished;
      if (!finished) control->detached = true;
    }
    if (finished) {
      join_and_release(thread);
    } else {
      // From here on the thread owns the control block and frees it itself.
      thread->handle = nullptr;
      pthread_detach(os_thread);
    }
  }
  thread->handle = nullptr;
  thread->running.store(false, std::memory_order_release);
}

int32_t thread_current_number() { return t_number; }

strview_t thread_current_name() { return t_number ? (strview_t)t_name : strview_empty; }

int32_t thread_os_id() {
  if (t_os_id == 0) {
    static const int forget_at_fork = pthread_atfork(nullptr, nullptr, forget_os_id);
    (void)forget_at_fork;
    t_os_id = (int32_t)gettid();
  }
  return t_os_id;
}

int32_t atomic_increment(int32_t* value) { return __atomic_add_fetch(value, 1, __ATOMIC_SEQ_CST); }

}  // namespace vekt
