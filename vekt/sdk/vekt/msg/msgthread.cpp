/*
 * Runs message servers on a thread of their own, with one hub attached under the thread's name.
 * Servers are handed over before the start; the start sets the flags, begins the thread and blocks
 * until the body reports its servers open or the thread has ended. The body then delivers
 * messages, idles the servers and sleeps, round after round, until `running` is cleared. The
 * `live` flag settles ownership: while the body has not returned, the servers and the name belong
 * to it, and destroy leaves them alone.
 */
#include "vekt/msg/msgthread.h"

#include "vekt/core/log.h"
#include "vekt/core/time.h"
#include "vekt/msg/messagethread.h"

namespace vekt {

namespace {

constexpr uint32_t SERVER_LIST_CAPACITY = 8;

void msgthread_entry(void* user) {
  msgthread_t* thread = static_cast<msgthread_t*>(user);
  msgthread_run(thread);
  thread->live.store(false, std::memory_order_release);  // the owner may free the record from here on
}

}  // namespace

bool msgthread_init(msgthread_t* thread, strview_t name) {
  thread->started.store(false);
  thread->running.store(false);
  thread->live.store(false);
  string_init(&thread->name);
  string_assign(&thread->name, name);
  thread->thread.function = msgthread_entry;
  thread->thread.user = thread;
  thread->thread.name = thread->name;
  thread->thread.handle = nullptr;
  // On failure the list starts empty and grows on the first server.
  detail::vector_init(&thread->servers, SERVER_LIST_CAPACITY, false);
  return true;
}

bool msgthread_add_server(msgthread_t* thread, msgserver_t* server) {
  if (!server) return true;
  return detail::vector_push(&thread->servers, server);
}

bool msgthread_start(msgthread_t* thread) {
  thread->started.store(false);
  thread->running.store(true);
  thread->live.store(true);
  // Set before the thread begins, because the wait below gives up as soon as it reads false; set
  // later, the wait could end before the new thread had run at all.
  thread->thread.running.store(true);
  if (!thread_begin(&thread->thread)) {
    thread->live.store(false);
    return false;
  }
  // Progress of another thread, not time logic: a real-time poll.
  while (thread->thread.running.load(std::memory_order_acquire) && !thread->started.load(std::memory_order_acquire))
    time_pause_ms(1);
  return thread->started.load(std::memory_order_acquire);
}

void msgthread_run(msgthread_t* thread) {
  const char* name = thread->name.text;
  log_print(LOG_LEVEL_INFO, LOG_CAT_MESSAGE, "Started message thread: %s", name);
  msghub_t* hub = msghub_attach(thread->name);
  if (!hub) return;
  vector_t<msgserver_t*>& servers = thread->servers;
  for (uint64_t i = 0; i < servers.count; ++i) msgserver_open(servers.data[i], hub);
  // Pairs with the acquire loads in msgthread_start, so a caller that sees the flag also sees the
  // servers as opened.
  thread->started.store(true, std::memory_order_release);

  while (thread->running.load(std::memory_order_acquire)) {
    uint64_t begin = time_counter();
    msghub_process(hub);
    for (uint64_t i = 0; i < servers.count; ++i) {
      msgserver_t* server = servers.data[i];
      if (server->opened && server->idle) server->idle(server->client.user);
    }
    // Passes the time this round has used, so a busy round gets its pause worked out from that.
    time_sleep_ms(MessageThread::cycleSleepMs(time_counter() - begin));
  }

  for (uint64_t i = 0; i < servers.count; ++i)
    if (servers.data[i]->opened) msgserver_close(servers.data[i]);
  // Servers close while their hub still exists; their destroy callbacks run only after the hub is
  // closed.
  msghub_close(hub);
  for (uint64_t i = 0; i < servers.count; ++i)
    if (servers.data[i]->destroy) servers.data[i]->destroy(servers.data[i]->client.user);
  vector_free(&servers);
  log_print(LOG_LEVEL_INFO, LOG_CAT_MESSAGE, "Stopped message thread: %s", name);
}

void msgthread_stop(msgthread_t* thread, thread_wait_fn wait, void* wait_user) {
  thread->running.store(false, std::memory_order_release);
  thread_stop(&thread->thread, wait, wait_user, MSGTHREAD_STOP_TIMEOUT_MS, TIMEUNIT_MILLISECONDS);
}

void msgthread_destroy(msgthread_t* thread) {
  thread->running.store(false, std::memory_order_release);
  // Joins a thread that ended; one still running is let go, and from then on
  // never touches the thread record.
  if (thread->thread.handle) thread_terminate(&thread->thread);
  // A body still running reads the server list and the name, so neither may be freed here.
  if (thread->live.load(std::memory_order_acquire)) return;
  for (uint64_t i = 0; i < thread->servers.count; ++i) {
    msgserver_t* server = thread->servers.data[i];
    if (server->destroy) server->destroy(server->client.user);
  }
  vector_free(&thread->servers);
  string_free(&thread->name);
}

}  // namespace vekt
