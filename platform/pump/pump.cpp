/*
 * Gives each thread that asks for one a queue of calls: holders of the pump append under its lock,
 * and the owner takes calls out one at a time and runs them with the lock released. A reference
 * count decides when the memory goes, so a holder elsewhere can still reach a pump whose thread
 * has ended; its posts then return false.
 */
#include "platform/pump/pump.h"

#include <atomic>
#include <deque>
#include <mutex>
#include <new>

namespace platform {

namespace {

struct call_t {
  pump_fn run;
  pump_fn discard;
  void* user;
};

}  // namespace

struct pump_t {
  std::mutex lock;
  std::deque<call_t> calls;
  bool closed = false;
  std::atomic<int> refs{1};
};

namespace {

void pump_discard_calls(std::deque<call_t>& calls) {
  for (const call_t& call : calls)
    if (call.discard) call.discard(call.user);
  calls.clear();
}

void pump_close(pump_t* pump) {
  std::deque<call_t> dropped;
  {
    std::lock_guard<std::mutex> guard(pump->lock);
    pump->closed = true;
    // Taken under the same lock as the flag: a concurrent post either lands in time to be
    // discarded or sees closed and fails, so no call is stranded.
    dropped.swap(pump->calls);
  }
  // Outside the lock: a discard may post to another pump or release memory.
  pump_discard_calls(dropped);
}

// The owner thread's reference; closing at thread exit keeps holders on other
// threads from posting calls that nobody would ever run.
struct pump_holder_t {
  pump_t* pump = nullptr;
  ~pump_holder_t() {
    if (!pump) return;
    pump_close(pump);
    pump_release(pump);
  }
};

thread_local pump_holder_t current_pump;

}  // namespace

pump_t* pump_current() {
  if (!current_pump.pump) current_pump.pump = new (std::nothrow) pump_t;
  return current_pump.pump;
}

void pump_retain(pump_t* pump) {
  if (pump) pump->refs.fetch_add(1, std::memory_order_relaxed);
}

void pump_release(pump_t* pump) {
  if (!pump) return;
  // fetch_sub gives the count before the subtraction, so 1 means this was the last reference and
  // the queue can be emptied without the lock.
  if (pump->refs.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  pump_discard_calls(pump->calls);
  delete pump;
}

bool pump_post(pump_t* pump, pump_fn run, void* user, pump_fn discard) {
  if (!pump || !run) return false;
  std::lock_guard<std::mutex> guard(pump->lock);
  if (pump->closed) return false;
  try {
    pump->calls.push_back(call_t{run, discard, user});
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

bool pump_one() {
  pump_t* pump = pump_current();
  if (!pump) return false;
  call_t call;
  {
    std::lock_guard<std::mutex> guard(pump->lock);
    if (pump->calls.empty()) return false;
    call = pump->calls.front();
    pump->calls.pop_front();
  }
  call.run(call.user);
  return true;
}

uint32_t pump_pending() {
  pump_t* pump = pump_current();
  if (!pump) return 0;
  // A snapshot: with 3 queued, one of which posts another, the loop stops after 3 and leaves the
  // fourth.
  uint32_t queued = pump_count(pump);
  uint32_t ran = 0;
  while (ran < queued && pump_one()) ++ran;
  return ran;
}

uint32_t pump_count(pump_t* pump) {
  if (!pump) return 0;
  std::lock_guard<std::mutex> guard(pump->lock);
  return (uint32_t)pump->calls.size();
}

}  // namespace platform
