#pragma once
// SDK threads: the record every SDK thread runs from, its entry (numbering,
// naming, logging), the timed stop, and an atomic increment.
//
// Linux has no safe forced end of a thread: thread_terminate detaches it and
// lets it run on. A detached thread never touches its record again, so the
// owner may free the record, but the body's own data stays the owner's care.

#include <atomic>
#include <cstdint>

#include "vekt/core/strview.h"
#include "vekt/core/time.h"

namespace vekt {

// thread_stop never gives a thread up before this much real time (or its
// whole time-out, when shorter) has passed, even on a driven clock.
static constexpr uint64_t THREAD_STOP_REAL_FLOOR_MS = 1000;

using thread_fn = void (*)(void* user);
// Called while thread_stop waits, so the waiting thread can pump its messages.
using thread_wait_fn = void (*)(void* user);

struct thread_control_t;  // shared with the running OS thread

struct thread_t {
  thread_fn function = nullptr;
  void* user = nullptr;
  // Set by the starter before the thread is created; cleared by thread_entry
  // when the body returns and by thread_terminate.
  std::atomic<bool> running{false};
  // Set by thread_entry just before the body runs.
  std::atomic<bool> started{false};
  strview_t name;  // given by the starter; may be empty; read again by thread_stop's log line
  thread_control_t* handle = nullptr;  // the OS thread; null when none
};

// Begins the OS thread on thread_entry (the stand-in for _beginthreadex):
// the owner has filled function, user and name and set running. On failure
// running is cleared and the result is false. A record may be begun again
// once its previous thread has ended; while that one still runs, false.
bool thread_begin(thread_t* thread);

// Fills the record, sets running, begins the OS thread and waits in 1 ms
// steps until the body has been entered or the thread has already ended.
// False when the thread could not be created.
bool thread_start(thread_t* thread, thread_fn function, void* user, strview_t name);

// The OS thread's entry, with the record as argument: numbers the thread, names it (the given name, or
// "THREAD_%d" with its number), logs "Thread running: %d - %s", runs the body
// and clears running when the body returns.
void* thread_entry(void* record);

// Waits up to the timeout for the thread to end, calling `wait` (when given)
// between 1 ms sleeps. A thread that ends in time is joined; otherwise
// "Forcing thread termination: %s" is logged and the thread is terminated.
void thread_stop(thread_t* thread, thread_wait_fn wait, void* wait_user, uint64_t amount, timeunit_t unit);

// Detaches a thread that is still running (see the top of this file), drops
// the handle and clears running. A thread that already ended is joined.
void thread_terminate(thread_t* thread);

// The calling SDK thread's number (1 for the first) and name; 0 and the empty
// text on a thread that did not come through thread_entry.
int32_t thread_current_number();
strview_t thread_current_name();

// The kernel's id of the calling thread.
int32_t thread_os_id();

// A locked increment that returns the new value.
int32_t atomic_increment(int32_t* value);

}  // namespace vekt
