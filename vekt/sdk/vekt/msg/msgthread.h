#pragma once
// A thread that runs message servers: it attaches its own hub under its
// name, opens its servers there and runs a 34 ms loop (deliver what arrived,
// give every server its idle step, sleep the rest of the period). The
// application runs "LOAD" (image and font servers) and "TCL" (script server).

#include <atomic>

#include "vekt/core/string.h"
#include "vekt/core/thread.h"
#include "vekt/core/vector.h"
#include "vekt/msg/hub.h"

namespace vekt {

constexpr uint32_t MSGTHREAD_STOP_TIMEOUT_MS = 8000;

struct msgthread_t {
  std::atomic<bool> started{false};  // set by the thread once its hub and servers are open
  std::atomic<bool> running{false};  // the loop runs while it is set
  // The body has not returned yet. Unlike thread.running it stays set for a
  // thread that a stop gave up on, which still owns its servers.
  std::atomic<bool> live{false};
  thread_t thread;  // its name points at `name`
  string_t name;
  vector_t<msgserver_t*> servers;  // handed over by msgthread_add_server
};

// Clears the flags, copies the name and makes room for 8 servers; true.
bool msgthread_init(msgthread_t* thread, strview_t name);
// Before the start; a null server is ignored. False when the list cannot grow.
bool msgthread_add_server(msgthread_t* thread, msgserver_t* server);
// Begins the thread and waits (1 ms steps) until its hub and servers are
// open or it has ended; the started flag. On true the caller may send to the
// servers that opened at once.
bool msgthread_start(msgthread_t* thread);
// The thread's body: "Started message thread: %s", hub attached (the body
// ends at once without one), servers opened (one that fails is detached and
// never idles), the loop, servers closed, hub closed, every server's destroy
// callback, "Stopped message thread: %s".
void msgthread_run(msgthread_t* thread);
// Ends the loop and waits up to 8 s (calling `wait` between 1 ms sleeps); a
// thread that does not end is logged and left detached.
void msgthread_stop(msgthread_t* thread, thread_wait_fn wait, void* wait_user);
// Destroys the servers of a thread that never ran and frees the record's
// memory. A body that is still running keeps its servers and name (the
// record itself must then outlive it).
void msgthread_destroy(msgthread_t* thread);

}  // namespace vekt
