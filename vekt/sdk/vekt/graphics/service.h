#pragma once
// What the image, font and script servers and their clients share: every
// request names its action in a "RequestType" int32 and every reply carries
// it back with a "Result" bool; in-process addresses travel as 8-byte raw
// fields ("MemoryPtr", "FunctionPtr").

#include <cstdint>
#include <new>

#include "vekt/core/hashtable.h"
#include "vekt/core/heap.h"
#include "vekt/msg/hub.h"
#include "vekt/msg/msg.h"

namespace vekt {

// Registers a client of that kind, addressing `server_id`, on the calling
// thread's hub and logs "Registered new msg client: %d - %s"; false when it
// cannot be registered. Its user and receive callback are set before.
bool service_client_register(msgclient_t* client, int32_t kind, int32_t server_id);
// Waits for the client's pending replies (msgclient_terminate), then
// detaches it.
inline void service_client_release(msgclient_t* client) { msgclient_terminate(client); }

// The first "RequestType" of a message, or -1 when it has none.
int32_t service_request_type(const msg_t* message);
// The first field `id` of the message as an address, or null when it is
// missing or not exactly one address wide.
void* service_address(const msg_t* message, msgfield_t id);

// A successful reply {RequestType, "Result" true, and "MemoryPtr" when the
// address is not null} built in the server's reply builder; null when it
// cannot be built.
msg_t* service_reply(msgserver_t* server, msgfield_t message_id, int32_t request_type, const void* address);

// Sends a request carrying one address field; its ref_num, or -1 for a null
// address or when it could not be built or sent.
int32_t service_request_address(msgclient_t* client, msgfield_t message_id, int32_t request_type, msgfield_t field,
                                const void* address);
// A request's ref_num as the clients return it: -1 when it was not sent.
inline int32_t service_ref(int64_t ref_num) { return ref_num < 0 ? -1 : (int32_t)ref_num; }

// A reply as a client reads it: a Response from the client's own server
// with both "RequestType" and "Result"; false for anything else, which the
// client ignores. `address` is the "MemoryPtr" of a true result, else null.
struct service_reply_t {
  int32_t request_type = -1;
  bool result = false;
  void* address = nullptr;
};
bool service_read_reply(const msgclient_t* client, const msg_t* message, service_reply_t* reply);

// Request types every loading server shares.
enum servicerequest_t : int32_t { SERVICE_REQUEST_LOAD = 0, SERVICE_REQUEST_UNLOAD = 1 };

// A client of a server that loads records of type T: its callbacks run on
// the client's thread when its hub is pumped.
template <typename T>
struct service_client_t : msgclient_t {
  using loaded_fn = void (*)(void* receiver, int32_t ref_num, T* record);  // null record: the load failed
  using unloaded_fn = void (*)(void* receiver, int32_t ref_num, bool result);
  void* receiver = nullptr;
  loaded_fn loaded = nullptr;
  unloaded_fn unloaded = nullptr;
};

// Hands a reply the client read to its callback: a load's to `loaded`, an
// unload's to `unloaded`; any other kind calls nothing.
template <typename T>
void service_client_deliver(service_client_t<T>* client, const msg_t* message, const service_reply_t& reply) {
  if (reply.request_type == SERVICE_REQUEST_LOAD && client->loaded)
    client->loaded(client->receiver, (int32_t)message->ref_num, static_cast<T*>(reply.address));
  else if (reply.request_type == SERVICE_REQUEST_UNLOAD && client->unloaded)
    client->unloaded(client->receiver, (int32_t)message->ref_num, reply.result);
}

template <typename T>
void service_client_receive(void* user, const msg_t* message) {
  service_client_t<T>* client = static_cast<service_client_t<T>*>(user);
  service_reply_t reply;
  if (service_read_reply(client, message, &reply)) service_client_deliver(client, message, reply);
}

// `receive` reads the replies (the client is its user): by default each
// goes to its callback by service_client_deliver.
template <typename T>
bool service_client_init(service_client_t<T>* client, int32_t kind, int32_t server_id, void* receiver,
                         typename service_client_t<T>::loaded_fn loaded,
                         typename service_client_t<T>::unloaded_fn unloaded,
                         msgclient_receive_fn receive = service_client_receive<T>) {
  client->user = client;
  client->receive = receive;
  client->receiver = receiver;
  client->loaded = loaded;
  client->unloaded = unloaded;
  return service_client_register(client, kind, server_id);
}

// Server descriptors: a record S whose first member `server` is the
// msgserver_t, in one heap block, freed by its destroy callback.
template <typename S>
void service_server_free(void* user) {
  S* state = static_cast<S*>(user);
  state->~S();
  heap_free(state, VEKT_HEAP_TAG);
}

template <typename S>
S* service_server_new(int32_t kind, msgclient_receive_fn receive, msgserver_open_fn open, msgserver_fn close) {
  void* block = heap_alloc(sizeof(S), alignof(S), VEKT_HEAP_TAG);
  if (!block) return nullptr;
  S* state = new (block) S();
  state->server.client.kind = kind;
  state->server.client.user = state;
  state->server.client.receive = receive;
  state->server.open = open;
  state->server.close = close;
  state->server.destroy = service_server_free<S>;
  return state;
}

// The entry of a cache (entries E that hold their record in `member`) that
// holds `record`, found by comparing addresses only: an address from a
// request is never read through before it is known to be live. Null when
// none does.
template <typename E, typename T>
E* service_cache_find(hashtable_t* cache, const T* record, T* E::*member) {
  if (!record) return nullptr;
  for (uint64_t b = 0; b < cache->buckets.count; ++b) {
    vector_t<E>* bucket = detail::hashtable_bucket<E>(cache, b);
    for (uint64_t i = 0; i < bucket->count; ++i)
      if (bucket->data[i].*member == record) return &bucket->data[i];
  }
  return nullptr;
}

}  // namespace vekt
