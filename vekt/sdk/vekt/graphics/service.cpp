/*
 * Carries the request and reply conventions between loading servers and their clients on top of
 * the message builder and field lookup. A client registers, sends a request that names its action,
 * and later matches the reply by type, sender and fields. Addresses cross as the pointer's own
 * bytes, so they mean something only within one process.
 */
#include "vekt/graphics/service.h"

#include <cstring>

#include "vekt/core/log.h"

namespace vekt {

bool service_client_register(msgclient_t* client, int32_t kind, int32_t server_id) {
  client->kind = kind;
  client->server_id = server_id;
  if (!msgclient_register(nullptr, client)) return false;
  log_print(LOG_LEVEL_INFO, LOG_CAT_MESSAGE, "Registered new msg client: %d - %s", (int)client->id,
            msgclient_kind_name(client->kind).text);
  return true;
}

// The fallback of -1 equals neither shared request type, so a dispatcher can treat it as unknown.
int32_t service_request_type(const msg_t* message) {
  msgvalue_t value;
  msgvalue_init(&value);
  const msgdata_t* field = msg_find_field(message, msgfield_t::RequestType, nullptr);
  const int32_t type = msgdata_get_typed_value(field, msgdata_type_t::Int32, &value) ? value.i32 : -1;
  msgvalue_free(&value);
  return type;
}

void* service_address(const msg_t* message, msgfield_t id) {
  msgvalue_t value;
  msgvalue_init(&value);
  void* address = nullptr;
  const msgdata_t* field = msg_find_field(message, id, nullptr);
  // The size must match exactly before the bytes are copied; the copy goes through memcpy, which
  // needs no alignment, and happens before the value is freed.
  if (msgdata_get_typed_value(field, msgdata_type_t::Raw, &value) && value.raw && value.raw_bytes == sizeof address)
    std::memcpy(&address, value.raw, sizeof address);
  msgvalue_free(&value);
  return address;
}

// Each call resets the server's single reply builder, so one reply has to be finished with before
// the next is built.
msg_t* service_reply(msgserver_t* server, msgfield_t message_id, int32_t request_type, const void* address) {
  msgbuilder_t* b = &server->reply;
  msgbuilder_reset(b);
  if (!msg_begin(b, message_id) || !msg_add_int32(b, msgfield_t::RequestType, request_type) ||
      !msg_add_bool(b, msgfield_t::Result, true))
    return nullptr;
  if (address && !msg_add_raw(b, msgfield_t::MemoryPtr, &address, sizeof address, alignof(void*))) return nullptr;
  return msg_end(b);
}

int32_t service_request_address(msgclient_t* client, msgfield_t message_id, int32_t request_type, msgfield_t field,
                                const void* address) {
  // Refused before the client's builder is touched.
  if (!address) return -1;
  if (!msgclient_request_begin(client, message_id, request_type) ||
      !msg_add_raw(&client->builder, field, &address, sizeof address, alignof(void*)))
    return -1;
  return service_ref(msgclient_request_send(client));
}

bool service_read_reply(const msgclient_t* client, const msg_t* message, service_reply_t* reply) {
  *reply = service_reply_t{};
  // Only the client's own server answers its requests.
  if (message->type != msg_type_t::Response || message->src_id != client->server_id) return false;
  msgvalue_t value;
  msgvalue_init(&value);
  bool usable = false;
  if (msg_find_value(message, msgfield_t::RequestType, msgdata_type_t::Int32, &value)) {
    reply->request_type = value.i32;
    if (msg_find_value(message, msgfield_t::Result, msgdata_type_t::Bool, &value)) {
      reply->result = value.b;
      usable = true;
    }
  }
  msgvalue_free(&value);
  // A failed load therefore reaches the callback as a null record, even if the message carries an
  // address.
  if (usable && reply->result) reply->address = service_address(message, msgfield_t::MemoryPtr);
  return usable;
}

}  // namespace vekt
