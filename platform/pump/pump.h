#pragma once
// Per-thread queue of posted calls: the Linux stand-in for the message pump of
// a Windows thread. Any thread may post to a pump; only the thread that owns it
// runs the calls, one per pump_one, so a posted call never runs inside the
// function that posted it.

#include <cstdint>

namespace platform {

struct pump_t;  // opaque; reference-counted

using pump_fn = void (*)(void* user);

// The calling thread's pump, made on first use. The thread holds one reference
// until it exits; then the pump closes: queued calls are discarded and later
// posts fail. Null only when the pump cannot be allocated.
pump_t* pump_current();

// References for holders on other threads (a handler registration, say).
void pump_retain(pump_t* pump);
void pump_release(pump_t* pump);

// Queues run(user) for the owner thread; any thread. `discard`, when given, is
// called with `user` instead of `run` if the call is thrown away unrun (the
// pump closed first). False, with nothing queued and `user` still the
// caller's, when the pump is null or closed or the call cannot be queued.
bool pump_post(pump_t* pump, pump_fn run, void* user, pump_fn discard = nullptr);

// Runs the oldest queued call of the calling thread's pump, at most one;
// true when one ran. Calls are run in the order they were posted, with no
// lock held, so a call may post again (that call waits for a later pump).
bool pump_one();

// Runs the calls queued on the calling thread's pump when it is called, not
// those they post in turn, so it always ends; returns how many ran. For
// shutdown paths that must not leave handlers undelivered.
uint32_t pump_pending();

// Number of calls queued on a pump and not yet run.
uint32_t pump_count(pump_t* pump);

}  // namespace platform
