#include "vekt/msg/hub.h"

#include <cstring>
#include <mutex>
#include <thread>
#include <utility>

#include "vekt/core/heap.h"
#include "vekt/core/log.h"
#include "vekt/core/thread.h"
#include "vekt/core/time.h"

namespace vekt {

namespace {

constexpr uint64_t REGISTRY_START_CAPACITY = 1033;
constexpr uint32_t HUB_LIST_CAPACITY = 16;
constexpr uint32_t TERMINATE_WAIT_SECONDS = 5;
constexpr uint32_t TERMINATE_ROUND_MS = 16;
// How long closing the distributor waits for readers that have not let go.
constexpr uint32_t CLOSE_WAIT_MS = 1000;

struct distributor_t {
  // Table growth, registration, detaching, server and hub closing. Recursive
  // because hub functions that take it are also called with it held.
  std::recursive_mutex lock;
  // A leaf lock of the kind registry alone: printing a message inside a log
  // entry reads the registry, and nothing logs while this lock is held.
  std::mutex registry_lock;
  vector_t<int32_t> kinds;  // kind by client id
  int32_t next_id = MSGCLIENT_FIRST_NEW_ID;
  bool running = false;
  msghub_t hubs[MSGHUB_LIMIT];
  std::atomic<int32_t> count{0};  // raised only once a hub's channels exist
  std::atomic<msghub_t*> main{nullptr};
};

distributor_t& dist() {
  static distributor_t d;
  return d;
}

const char* const kKindNames[] = {"Unknown", "General", "TCL", "Font", "Image", "TCL", "Font", "Image", "TCL"};

void wait_for_readers(const std::atomic<int32_t>& readers) {
  while (readers.load() != 0) std::this_thread::yield();
}

// On the hub's thread, around everything that reads its channels or its
// client list outside the lock: false (and nothing entered) once the hub is
// closed. A close that did not come from the hub's thread waits for `busy`
// to drop before it frees what these sections read.
bool hub_enter(msghub_t* hub) {
  hub->busy.fetch_add(1);
  if (hub->open.load()) return true;
  hub->busy.fetch_sub(1);
  return false;
}

void hub_leave(msghub_t* hub) { hub->busy.fetch_sub(1); }

void hub_free_lists(msghub_t* hub) {
  for (uint64_t i = 0; i < hub->clients.count; ++i)
    if (hub->clients.data[i]) hub->clients.data[i]->hub = nullptr;
  vector_free(&hub->clients);
  vector_free(&hub->ids[0]);
  vector_free(&hub->ids[1]);
}

// Frees the hub's inbound channels and lists once nothing reads them: the
// hub is closed and its thread is in none of its sections. Its readers are
// let go here, since a closed hub never reads again. False, with everything
// kept, while its thread is still inside.
bool hub_release_slot(msghub_t* hub) {
  if (hub->open.load() || hub->busy.load()) return false;
  for (ringbuffer_t& ring : hub->channels) {
    if (!ring.block_start) continue;
    ringbuffer_release_reader(&ring);
    ringbuffer_free(&ring);
  }
  hub_free_lists(hub);
  return true;
}

// Caller holds the distributor lock, so no other writer runs. The block is
// allocated before the registry lock is taken, so a failure is logged
// without it.
bool registry_set(int32_t id, int32_t kind) {
  distributor_t& d = dist();
  uint64_t need = (uint64_t)id + 1;
  if (need > d.kinds.capacity) {
    uint64_t capacity = d.kinds.capacity;
    while (capacity < need) capacity = 2 * capacity + 2;
    vector_t<int32_t> bigger;
    if (!detail::vector_init(&bigger, capacity, false, VEKT_HEAP_TAG)) return false;
    {
      std::lock_guard<std::mutex> guard(d.registry_lock);
      if (d.kinds.count) std::memcpy(bigger.data, d.kinds.data, d.kinds.count * sizeof(int32_t));
      bigger.count = d.kinds.count;
      std::swap(bigger, d.kinds);
    }
    vector_free(&bigger);
  }
  std::lock_guard<std::mutex> guard(d.registry_lock);
  while (d.kinds.count < need) d.kinds.data[d.kinds.count++] = MSGCLIENT_UNKNOWN;
  d.kinds.data[id] = kind;
  return true;
}

void registry_release(int32_t id) {
  distributor_t& d = dist();
  std::lock_guard<std::mutex> guard(d.registry_lock);
  if (id >= 0 && (uint64_t)id < d.kinds.count) d.kinds.data[id] = MSGCLIENT_UNKNOWN;
}

// Whether a sender may deliver `dst_id` to the hub: it is open and, unless
// the message is for everyone, its published list holds the id. The list is
// counted as read while it is scanned, so the hub never rewrites it then.
bool hub_accepts(msghub_t* hub, int32_t dst_id) {
  for (;;) {
    int32_t list = hub->current.load();
    hub->readers[list].fetch_add(1);
    if (hub->current.load() != list) {
      hub->readers[list].fetch_sub(1);
      continue;
    }
    bool accepted = hub->open.load();
    if (accepted && dst_id != MSGCLIENT_ID_ALL) {
      accepted = false;
      const vector_t<int32_t>& ids = hub->ids[list];
      for (uint64_t i = 0; i < ids.count && !accepted; ++i) accepted = ids.data[i] == dst_id;
    }
    hub->readers[list].fetch_sub(1);
    return accepted;
  }
}

// The list that is not published, once no sender reads it any more.
vector_t<int32_t>* hub_unpublished(msghub_t* hub, int32_t* list) {
  *list = 1 - hub->current.load();
  wait_for_readers(hub->readers[*list]);
  return &hub->ids[*list];
}

void hub_send(msghub_t* hub, const msg_t* message, int* sent, int* failed) {
  distributor_t& d = dist();
  *sent = 0;
  *failed = 0;
  int32_t count = d.count.load(std::memory_order_acquire);
  for (int32_t i = 0; i < count; ++i) {
    msghub_t* to = &d.hubs[i];
    if (!hub_accepts(to, message->dst_id)) continue;
    if (to != hub) {
      if (ringbuffer_push(&to->channels[hub->index], message, message->num_bytes))
        ++*sent;
      else
        ++*failed;
      continue;
    }
    if (!hub_enter(hub)) continue;  // closed meanwhile
    // The sender's builder may be reused by any callback this delivery runs.
    void* copy = heap_alloc(message->num_bytes, 16, VEKT_HEAP_TAG);
    if (!copy) {
      hub_leave(hub);
      ++*failed;
      continue;
    }
    std::memcpy(copy, message, message->num_bytes);
    msghub_dispatch(hub, static_cast<const msg_t*>(copy));
    heap_free(copy, VEKT_HEAP_TAG);
    hub_leave(hub);
    ++*sent;
  }
}

// msghub_send, with the number of hubs that took the message.
bool send_logged(msghub_t* hub, const msg_t* message, int* sent) {
  *sent = 0;
  if (!hub->open.load()) return false;  // closed, or never attached: it owns no channel
  int failed;
  hub_send(hub, message, sent, &failed);
  if (failed) {
    log_print(LOG_LEVEL_ERROR, LOG_CAT_MESSAGE, "Message send not complete: %d sent, %d failed", *sent, failed);
    return false;
  }
  if (*sent) {
    log_print(LOG_LEVEL_VERBOSE, LOG_CAT_MESSAGE, "Message send complete: %d sent", *sent);
    return true;
  }
  log_print(LOG_LEVEL_ERROR, LOG_CAT_MESSAGE, "Message destination invalid: %d - %s %s", message->dst_id,
            msgdistributor_kind_name(message->dst_id).text, msgclient_role_name(message->dst_id).text);
  return false;
}

void log_message(int level, const char* title, const msg_t* message) {
  if (!log_begin(level, LOG_CAT_MESSAGE)) return;
  log_write(title);
  msg_print_indented(message, 0);
  log_end();
}

// msg_send with the number of hubs that took the message.
bool send_counted(msghub_t* hub, const msg_t* message, int* sent) {
  *sent = 0;
  if (!hub) hub = msghub_current();
  if (log_enabled(LOG_LEVEL_VERBOSE, LOG_CAT_MESSAGE)) log_message(LOG_LEVEL_VERBOSE, "Sending message:\n", message);
  bool ok = hub && send_logged(hub, message, sent);
  if (!ok) log_message(LOG_LEVEL_ERROR, "Failed to send message:\n", message);
  return ok;
}

void stamp(msg_t* message, uint32_t ref_num, int32_t src_id, int32_t dst_id, msg_type_t type) {
  message->ref_num = ref_num;
  message->src_id = src_id;
  message->dst_id = dst_id;
  message->type = type;
}

}  // namespace

strview_t msgclient_kind_name(int32_t kind) {
  if (kind < 0 || kind > MSGCLIENT_TCL_CLIENT) return strview_make(kKindNames[0]);
  return strview_make(kKindNames[kind]);
}

// Distributor

bool msgdistributor_init() {
  distributor_t& d = dist();
  bool ok = false;
  {
    std::lock_guard<std::recursive_mutex> guard(d.lock);
    if (!d.running) {
      // What an earlier close had to leave to a thread inside a callback.
      for (msghub_t& hub : d.hubs) hub_release_slot(&hub);
      vector_t<int32_t> kinds;
      if (detail::vector_init(&kinds, REGISTRY_START_CAPACITY, false, VEKT_HEAP_TAG)) {
        // Ids 0 to 8 are reserved from the start.
        for (int32_t id = 0; id < MSGCLIENT_FIRST_NEW_ID; ++id) kinds.data[kinds.count++] = MSGCLIENT_UNKNOWN;
        {
          std::lock_guard<std::mutex> registry(d.registry_lock);
          d.kinds = kinds;
        }
        d.next_id = MSGCLIENT_FIRST_NEW_ID;
        d.count.store(0);
        d.running = true;
        ok = true;
      }
    }
  }
  msghub_t* main = ok ? msghub_attach(strview_make("MAIN")) : nullptr;
  if (!main) {
    if (ok) {
      std::lock_guard<std::recursive_mutex> guard(d.lock);
      std::lock_guard<std::mutex> registry(d.registry_lock);
      vector_free(&d.kinds);
      d.running = false;
    }
    log_print(LOG_LEVEL_ERROR, LOG_CAT_MESSAGE, "Failed to initialise message distributor");
    return false;
  }
  d.main.store(main);
  msg_set_kind_name_lookup(msgdistributor_kind_name);
  log_print(LOG_LEVEL_INFO, LOG_CAT_MESSAGE, "Initialised message distributor");
  return true;
}

void msgdistributor_close() {
  distributor_t& d = dist();
  msghub_t* main = d.main.load();
  if (!main) return;
  int32_t count;
  {
    std::lock_guard<std::recursive_mutex> guard(d.lock);
    msghub_close(main);
    count = d.count.load();
    for (int32_t k = 0; k < count; ++k) {
      // A hub left open (its thread did not stop) is closed here: it takes
      // no more messages, and its thread reads nothing more once it leaves
      // the section it may be in.
      msghub_t* hub = &d.hubs[k];
      if (hub->open.load()) {
        hub->open.store(false);
        wait_for_readers(hub->readers[0]);
        wait_for_readers(hub->readers[1]);
      }
      for (int32_t j = 0; j < count; ++j)
        if (hub->channels[j].block_start) hub->channels[j].open.store(false);
    }
  }
  // Waited out without the lock, which a callback still running may need.
  // A hub whose thread stays inside a callback keeps its channels and lists
  // (freed by the next start once it has left); everything else is freed,
  // so closing and starting again in one process leaks nothing.
  uint64_t start = time_counter();
  uint64_t limit = ticks_from_time(CLOSE_WAIT_MS, TIMEUNIT_MILLISECONDS);
  for (int32_t k = 0; k < count; ++k) {
    msghub_t* hub = &d.hubs[k];
    while (hub->busy.load() && time_counter() - start <= limit) time_sleep_ms(1);
    if (!hub_release_slot(hub))
      log_print(LOG_LEVEL_ERROR, LOG_CAT_MESSAGE, "Message hub still in use at close: %.*s", (int)hub->name.length,
                hub->name.text);
  }
  {
    std::lock_guard<std::recursive_mutex> guard(d.lock);
    d.count.store(0);
    d.main.store(nullptr);
    d.running = false;
    std::lock_guard<std::mutex> registry(d.registry_lock);
    vector_free(&d.kinds);
  }
  log_print(LOG_LEVEL_INFO, LOG_CAT_MESSAGE, "Closed message distributor");
}

msghub_t* msgdistributor_main_hub() { return dist().main.load(); }

strview_t msgdistributor_kind_name(int32_t client_id) {
  distributor_t& d = dist();
  int32_t kind = MSGCLIENT_UNKNOWN;
  {
    std::lock_guard<std::mutex> guard(d.registry_lock);
    if (client_id >= 0 && (uint64_t)client_id < d.kinds.count) kind = d.kinds.data[client_id];
  }
  return msgclient_kind_name(kind);
}

// Hubs

msghub_t* msghub_attach(strview_t name) {
  distributor_t& d = dist();
  msghub_t* hub = nullptr;
  {
    std::lock_guard<std::recursive_mutex> guard(d.lock);
    int32_t index = d.count.load();
    if (d.running && index < MSGHUB_LIMIT && msghub_init(&d.hubs[index], index, name)) {
      hub = &d.hubs[index];
      hub->open.store(true);
      d.count.store(index + 1, std::memory_order_release);
    }
  }
  if (!hub) {
    log_print(LOG_LEVEL_ERROR, LOG_CAT_MESSAGE, "Failed to attach message hub: %.*s", (int)name.length, name.text);
    return nullptr;
  }
  log_print(LOG_LEVEL_INFO, LOG_CAT_MESSAGE, "Attached message hub: %.*s", (int)name.length, name.text);
  return hub;
}

msghub_t* msghub_current() {
  distributor_t& d = dist();
  uint32_t thread = (uint32_t)thread_os_id();
  int32_t count = d.count.load(std::memory_order_acquire);
  for (int32_t i = 0; i < count; ++i)
    if (d.hubs[i].thread == thread && d.hubs[i].open.load()) return &d.hubs[i];
  return nullptr;
}

bool msghub_init(msghub_t* hub, int32_t index, strview_t name) {
  distributor_t& d = dist();
  hub->index = index;
  uint64_t length = name.length < sizeof hub->name_text - 1 ? name.length : sizeof hub->name_text - 1;
  std::memcpy(hub->name_text, name.text, length);
  hub->name_text[length] = 0;
  hub->name = strview_make(hub->name_text, length);
  hub->thread = (uint32_t)thread_os_id();
  hub->current.store(0);
  hub->readers[0].store(0);
  hub->readers[1].store(0);
  hub->processing = 0;
  hub->dispatching = 0;
  if (!detail::vector_init(&hub->ids[0], HUB_LIST_CAPACITY, false) ||
      !detail::vector_init(&hub->ids[1], HUB_LIST_CAPACITY, false) ||
      !detail::vector_init(&hub->clients, HUB_LIST_CAPACITY, false)) {
    vector_free(&hub->ids[0]);
    vector_free(&hub->ids[1]);
    vector_free(&hub->clients);
    return false;
  }
  // A channel that cannot be allocated takes no messages; the hub still works.
  for (int32_t j = 0; j <= index; ++j) ringbuffer_init(&hub->channels[j]);
  for (int32_t k = 0; k < index; ++k) ringbuffer_init(&d.hubs[k].channels[index]);
  return true;
}

void msghub_close(msghub_t* hub) {
  distributor_t& d = dist();
  std::lock_guard<std::recursive_mutex> guard(d.lock);
  if (!hub->open.load()) return;
  hub->open.store(false);
  wait_for_readers(hub->readers[0]);
  wait_for_readers(hub->readers[1]);
  int32_t count = d.count.load();
  for (int32_t j = 0; j < count; ++j) {
    // Inbound: never read again, so a sender stuck on a full channel gives up.
    ringbuffer_release_reader(&hub->channels[j]);
    hub->channels[j].open.store(false);
    d.hubs[j].channels[hub->index].open.store(false);
  }
  hub_free_lists(hub);
}

bool msghub_add_client(msghub_t* hub, msgclient_t* client) {
  std::lock_guard<std::recursive_mutex> guard(dist().lock);
  if (!hub->open.load()) return false;
  int32_t list;
  vector_t<int32_t>* ids = hub_unpublished(hub, &list);
  if (!detail::vector_assign(ids, &hub->ids[1 - list]) || !detail::vector_push(ids, client->id)) return false;
  if (!detail::vector_push(&hub->clients, client)) return false;
  client->hub = hub;
  hub->current.store(list);
  return true;
}

void msghub_remove_client(msghub_t* hub, msgclient_t* client) {
  std::lock_guard<std::recursive_mutex> guard(dist().lock);
  client->hub = nullptr;
  if (!hub->open.load()) return;
  // Null, not removed: a dispatch running further up the stack indexes the list.
  for (uint64_t i = 0; i < hub->clients.count; ++i)
    if (hub->clients.data[i] == client) hub->clients.data[i] = nullptr;
  int32_t list;
  vector_t<int32_t>* ids = hub_unpublished(hub, &list);
  const vector_t<int32_t>* published = &hub->ids[1 - list];
  if (!detail::vector_reserve(ids, published->count)) return;
  // One entry per attached client: another client holding the same fixed id
  // stays reachable.
  ids->count = 0;
  bool dropped = false;
  for (uint64_t i = 0; i < published->count; ++i) {
    if (!dropped && published->data[i] == client->id) {
      dropped = true;
      continue;
    }
    ids->data[ids->count++] = published->data[i];
  }
  hub->current.store(list);
}

void msghub_process(msghub_t* hub) {
  if (!hub || hub->processing || !hub_enter(hub)) return;
  hub->processing = 1;
  int32_t count = dist().count.load(std::memory_order_acquire);
  for (int32_t j = 0; j < count; ++j) {
    ringbuffer_t* ring = &hub->channels[j];
    const uint8_t* data;
    uint64_t size;
    // A callback may close the hub; a closed hub must not peek again.
    while (hub->open.load() && ringbuffer_peek(ring, &data, &size)) {
      msg_t header;
      if (size >= sizeof(msg_t)) {
        std::memcpy(&header, data, sizeof header);
        if (header.marker == VEKT_MSG_MARKER && header.num_bytes >= sizeof(msg_t) && size >= header.num_bytes)
          msghub_dispatch(hub, reinterpret_cast<const msg_t*>(data));
      }
      ringbuffer_pop(ring);
    }
  }
  hub->processing = 0;
  hub_leave(hub);
}

void msghub_dispatch(msghub_t* hub, const msg_t* message) {
  ++hub->dispatching;
  // The length is read again each round: a callback may attach clients.
  for (uint64_t i = 0; i < hub->clients.count; ++i) {
    msgclient_t* client = hub->clients.data[i];
    if (!client) continue;
    if (message->dst_id != MSGCLIENT_ID_ALL && client->id != message->dst_id) continue;
    if (message->type == msg_type_t::Response) --client->pending;
    if (client->receive) client->receive(client->user, message);
  }
  // Detached entries are dropped only by the outermost dispatch, so a nested
  // one never moves entries under the loop above it.
  if (--hub->dispatching == 0) vector_remove_ptr(&hub->clients, nullptr);
}

bool msghub_send(msghub_t* hub, const msg_t* message) {
  int sent;
  return send_logged(hub, message, &sent);
}

bool msg_send(msghub_t* hub, const msg_t* message) {
  int sent;
  return send_counted(hub, message, &sent);
}

void msg_process(msghub_t* hub) { msghub_process(hub ? hub : msghub_current()); }

bool msg_send_external(msghub_t* hub, const void* bytes, uint64_t size) {
  const uint8_t* start = static_cast<const uint8_t*>(bytes);
  if (!bytes || !msg_validate_container(static_cast<const msg_t*>(bytes), start, start + size)) return false;
  // Received bytes may lie at any address; the hub reads an aligned copy.
  msg_t header;
  std::memcpy(&header, bytes, sizeof header);
  msg_t* message = static_cast<msg_t*>(heap_alloc(header.num_bytes, 16, VEKT_HEAP_TAG));
  if (!message) return false;
  std::memcpy(message, bytes, header.num_bytes);
  bool ok = false;
  if (msg_has_inprocess_fields(message))
    log_print(LOG_LEVEL_WARNING | LOG_OUTSIDE, LOG_CAT_MESSAGE, "Dropped outside message with in-process fields: %s",
              msgfield_name(message->id).text);
  else
    ok = msg_send(hub, message);
  heap_free(message, VEKT_HEAP_TAG);
  return ok;
}

// Clients

bool msgclient_register(msghub_t* hub, msgclient_t* client) {
  distributor_t& d = dist();
  bool ok = false;
  {
    std::lock_guard<std::recursive_mutex> guard(d.lock);
    if (!hub) hub = msghub_current();
    if (d.running && hub && hub->open.load()) {
      int32_t id;
      if (client->kind < 0)
        id = client->kind;
      else if (client->kind >= MSGCLIENT_GENERAL && client->kind <= MSGCLIENT_TCL_SERVER)
        id = client->kind;
      else
        id = d.next_id++;
      if (id < 0 || registry_set(id, client->kind)) {
        client->id = id;
        ok = msghub_add_client(hub, client);
        if (!ok) registry_release(id);
      }
    }
  }
  if (!ok)
    log_print(LOG_LEVEL_ERROR, LOG_CAT_MESSAGE, "Failed to register message client: %s",
              msgclient_kind_name(client->kind).text);
  return ok;
}

bool msgclients_await(msgclient_t* const* clients, uint64_t count) {
  auto waiting = [clients, count] {
    for (uint64_t i = 0; i < count; ++i)
      if (clients[i]->pending > 0) return true;
    return false;
  };
  uint64_t start = time_counter();
  uint64_t limit = ticks_from_time(TERMINATE_WAIT_SECONDS, TIMEUNIT_SECONDS);
  while (waiting() && time_counter() - start <= limit) {
    msg_process(nullptr);
    if (waiting()) time_sleep_ms(TERMINATE_ROUND_MS);
  }
  return !waiting();
}

void msgclient_terminate(msgclient_t* client) {
  if (client->pending > 0 && !msgclients_await(&client, 1))
    log_print(LOG_LEVEL_ERROR, LOG_CAT_MESSAGE, "Forcing client termination: %s",
              msgclient_kind_name(client->kind).text);
  msgbuilder_free(&client->builder);
  if (msghub_t* hub = client->hub) {
    std::lock_guard<std::recursive_mutex> guard(dist().lock);
    registry_release(client->id);
    msghub_remove_client(hub, client);
  }
}

bool msgclient_request_begin(msgclient_t* client, msgfield_t message_id, int32_t request_type) {
  msgbuilder_reset(&client->builder);
  return msg_begin(&client->builder, message_id) &&
         msg_add_int32(&client->builder, msgfield_t::RequestType, request_type);
}

int64_t msgclient_request_send(msgclient_t* client) {
  msg_t* request = msg_end(&client->builder);
  if (!request) return -1;
  uint32_t ref_num = client->request_counter++;
  stamp(request, ref_num, client->id, client->server_id, msg_type_t::Request);
  // Raised before sending: a server on this thread answers inside the send.
  ++client->pending;
  // Counted as sent once any hub took it: an answer may then come even when
  // another hub's channel refused its copy.
  int sent;
  send_counted(client->hub, request, &sent);
  if (sent == 0) {
    --client->pending;
    return -1;
  }
  return ref_num;
}

bool msgclient_send_event(msgclient_t* client, msg_t* message, int32_t dst_id) {
  stamp(message, message->ref_num, client->id, dst_id, msg_type_t::Event);
  return msg_send(client->hub, message);
}

// Servers

bool msgserver_open(msgserver_t* server, msghub_t* hub) {
  strview_t name = msgclient_kind_name(server->client.kind);
  server->opened = false;
  msgbuilder_reset(&server->reply);
  bool ok = msgclient_register(hub, &server->client) && (!server->open || server->open(server->client.user));
  if (!ok) {
    if (msghub_t* attached = server->client.hub) {
      std::lock_guard<std::recursive_mutex> guard(dist().lock);
      registry_release(server->client.id);
      msghub_remove_client(attached, &server->client);
    }
    log_print(LOG_LEVEL_ERROR, LOG_CAT_MESSAGE, "Server failed to open: %s", name.text);
    return false;
  }
  server->opened = true;
  log_print(LOG_LEVEL_INFO, LOG_CAT_MESSAGE, "Server opened: %s", name.text);
  return true;
}

void msgserver_close(msgserver_t* server) {
  if (server->close) server->close(server->client.user);
  log_print(LOG_LEVEL_INFO, LOG_CAT_MESSAGE, "Server closed: %s", msgclient_kind_name(server->client.kind).text);
  msgbuilder_free(&server->reply);
  server->opened = false;
  std::lock_guard<std::recursive_mutex> guard(dist().lock);
  if (msghub_t* hub = server->client.hub) {
    registry_release(server->client.id);
    msghub_remove_client(hub, &server->client);
  }
}

bool msgserver_respond(msgserver_t* server, const msg_t* request, msg_t* response) {
  if (!response) {
    if (request->type != msg_type_t::Request) return true;
    msgvalue_t value;
    msgvalue_init(&value);
    const msgdata_t* field = msg_find_field(request, msgfield_t::RequestType, nullptr);
    bool usable = field && msgdata_get_value(field, &value) && value.type == msgdata_type_t::Int32;
    msgbuilder_reset(&server->reply);
    if (usable && msg_begin(&server->reply, msgfield_t::ErrorMsg) &&
        msg_add_int32(&server->reply, msgfield_t::RequestType, value.i32) &&
        msg_add_bool(&server->reply, msgfield_t::Result, false))
      response = msg_end(&server->reply);
    msgvalue_free(&value);
    if (!response) {
      log_message(LOG_LEVEL_ERROR, "Failed to handle request msg:\n", request);
      return false;
    }
  }
  stamp(response, request->ref_num, server->client.id, request->src_id, msg_type_t::Response);
  return msg_send(server->client.hub, response);
}

}  // namespace vekt
