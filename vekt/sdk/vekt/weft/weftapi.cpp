#include "vekt/weft/weftapi.h"

#include <zmq.h>

#include <cerrno>
#include <cstring>
#include <initializer_list>

#include "vekt/core/json.h"
#include "vekt/core/jsonwriter.h"
#include "vekt/core/log.h"
#include "vekt/core/stringid.h"
#include "vekt/core/stringlist.h"
#include "vekt/msg/msgjson.h"
#include "vekt/weft/weft.h"
#include "vekt/weft/weftaction.h"
#include "vekt/weft/weftinbound.h"
#include "vekt/weft/weftmsg.h"
#include "vekt/weft/weftnetwork.h"

namespace vekt {

namespace {

struct apistate_t {
  bool enabled = false;
  bool open = false;
  string_t server_endpoint;
  string_t publisher_endpoint;
  string_t text;
  weftnode_t* node = nullptr;
  void* server = nullptr;
  void* publisher = nullptr;
  inbound_t* server_guard = nullptr;  // their connections, held to bounds
  inbound_t* publisher_guard = nullptr;
  int32_t last_read_error = 0;
  bool drained = false;  // the last poll found no request waiting
  uint64_t unpublished = 0;  // texts too long to publish, since the API opened
  stringlist_t subscriptions;  // the publisher's, each once
  uint64_t subscription_bytes = 0;
  msgbuilder_t builder;
  json_t request;
  jsonwriter_t writer;  // the replies', kept so that its scratch text is too
};

apistate_t g_api;

const char* error_text(int error) { return zmq_strerror(error); }

void close_socket(void** socket, inbound_t** guard) {
  inbound_close(*guard, *socket);
  *guard = nullptr;
  if (*socket) zmq_close(*socket);
  *socket = nullptr;
}

// Binds a socket of `type` on `endpoint` into `socket`; `what` names it in
// the log lines. A socket whose bind failed stays open and unbound.
bool bind_socket(void** socket, inbound_t** guard, int type, strview_t endpoint, const char* what) {
  void* context = network_context();
  if (!context) return false;
  close_socket(socket, guard);
  *socket = zmq_socket(context, type);
  if (!*socket) {
    log_print(LOG_LEVEL_ERROR, LOG_CAT_APP, "Failed to open External API %s socket: %s", what, error_text(errno));
    return false;
  }
  network_set_listener_options(*socket, LOG_CAT_APP,
                               type == ZMQ_REP ? API_FRAME_MAX_BYTES : API_SUBSCRIPTION_MAX_BYTES + 1);
  if (type == ZMQ_XPUB) {
    // Texts are at most API_PUBLISHED_MAX_BYTES: this many hold a
    // subscriber that does not read to its share.
    int hwm = (int)(API_SUBSCRIBER_MAX_BYTES / API_PUBLISHED_MAX_BYTES);
    zmq_setsockopt(*socket, ZMQ_SNDHWM, &hwm, sizeof hwm);
    // What a client subscribes waits here, at most this much, until the
    // node reads it (take_subscriptions).
    int waiting = API_SUBSCRIPTIONS_WAITING;
    zmq_setsockopt(*socket, ZMQ_RCVHWM, &waiting, sizeof waiting);
  }
  inboundlimits_t limits;
  limits.total = type == ZMQ_REP ? API_CONNECTION_LIMIT : API_SUBSCRIBER_LIMIT;
  *guard = inbound_open(context, *socket, limits, type == ZMQ_REP ? "External API server" : "External API publisher",
                        LOG_CAT_APP, false);
  if (!*guard) return false;
  string_t address;
  string_init(&address);
  string_assign(&address, endpoint);
  if (!api_endpoint_is_loopback(endpoint))
    log_print(LOG_LEVEL_WARNING, LOG_CAT_APP,
              "External API %s socket on %s is reachable from other machines: the API has no authentication", what,
              address.text);
  bool bound = network_bind(*socket, address.text);
  if (!bound)
    log_print(LOG_LEVEL_ERROR, LOG_CAT_APP, "Failed to bind External API %s socket: %s", what, error_text(errno));
  string_free(&address);
  return bound;
}

void write_reply(string_t* text, const msg_t* message, bool handled) {
  jsonwriter_t& writer = g_api.writer;
  // Clients read the reply as it is: no byte-order mark in front.
  json_writer_open_string_nobom(&writer, text);
  jsonscope_t root;
  json_write_begin_object(&writer, nullptr, &root, strview_empty, true);
  msg_t header = message ? msg_header(message) : msg_t{};
  json_write_string(&root, strview_make("msg_type"), msg_type_name(msg_type_t::Response));
  json_write_string(&root, strview_make("msg_id"), message ? msgfield_name(header.id) : strview_make("Unknown"));
  json_write_int64(&root, strview_make("msg_ref_num"), message ? (int64_t)header.ref_num : -1);
  json_write_bool(&root, strview_make("Result"), message && handled);
  json_write_end(&root);
  json_writer_close(&writer);
}

void forget_subscriptions() {
  stringlist_clear(&g_api.subscriptions);
  g_api.subscription_bytes = 0;
}

int64_t find_subscription(strview_t text) {
  const vector_t<strview_t>& items = g_api.subscriptions.items;
  for (uint64_t i = 0; i < items.count; ++i)
    if (strview_equal(items.data[i], text)) return (int64_t)i;
  return -1;
}

void remove_subscription(uint64_t at) {
  apistate_t& a = g_api;
  stringlist_t kept;
  stringlist_init(&kept);
  for (uint64_t i = 0; i < a.subscriptions.items.count; ++i)
    if (i != at) stringlist_append(&kept, a.subscriptions.items.data[i]);
  a.subscription_bytes -= a.subscriptions.items.data[at].length;
  stringlist_free(&a.subscriptions);
  a.subscriptions = kept;
}

// Reads what the publisher's clients sent: the publisher tells of each
// subscription no client held before ("\1" and its text) and of each that
// no client holds any longer ("\0" and its text); anything else a client
// sends is dropped, as a publisher does. Subscriptions past their bounds
// in all reopen the publisher, which lets go of them with its clients.
void take_subscriptions() {
  apistate_t& a = g_api;
  zmq_msg_t notice;
  if (!a.publisher || zmq_msg_init(&notice) != 0) return;
  while (a.publisher && zmq_msg_recv(&notice, a.publisher, ZMQ_DONTWAIT) >= 0) {
    const char* data = static_cast<const char*>(zmq_msg_data(&notice));
    uint64_t size = zmq_msg_size(&notice);
    if (size == 0 || (data[0] != 0 && data[0] != 1)) continue;
    strview_t text{data + 1, size - 1};
    int64_t at = find_subscription(text);
    if (data[0] == 0) {
      if (at >= 0) remove_subscription((uint64_t)at);
      continue;
    }
    if (at >= 0) continue;
    bool kept = stringlist_append(&a.subscriptions, text);
    a.subscription_bytes += text.length;
    if (kept && (int64_t)a.subscriptions.items.count <= API_SUBSCRIPTIONS_MAX &&
        a.subscription_bytes <= API_SUBSCRIPTIONS_MAX_BYTES)
      continue;
    log_print(LOG_LEVEL_WARNING | LOG_OUTSIDE, LOG_CAT_APP,
              "External API subscriptions past their bound (%llu subscriptions of %llu bytes; at most %d of %llu bytes): the "
              "publisher's clients are disconnected",
              (unsigned long long)a.subscriptions.items.count, (unsigned long long)a.subscription_bytes,
              API_SUBSCRIPTIONS_MAX, (unsigned long long)API_SUBSCRIPTIONS_MAX_BYTES);
    api_open_publisher(a.publisher_endpoint);
  }
  zmq_msg_close(&notice);
}

}  // namespace

bool api_endpoint_is_loopback(strview_t endpoint) {
  static const strview_t tcp = strview_make("tcp://");
  if (endpoint.length < tcp.length || std::memcmp(endpoint.text, tcp.text, tcp.length) != 0) return true;
  strview_t host{endpoint.text + tcp.length, endpoint.length - tcp.length};
  for (const char* local : {"127.", "localhost:", "[::1]:"}) {
    strview_t prefix = strview_make(local);
    if (host.length >= prefix.length && std::memcmp(host.text, prefix.text, prefix.length) == 0) return true;
  }
  return false;
}

void api_init() {
  apistate_t& a = g_api;
  a.enabled = false;
  a.open = false;
  a.node = nullptr;
  a.server = nullptr;
  a.publisher = nullptr;
  a.server_guard = nullptr;
  a.publisher_guard = nullptr;
  a.last_read_error = 0;
  a.unpublished = 0;
  stringlist_init(&a.subscriptions);
  a.subscription_bytes = 0;
  string_clear(&a.server_endpoint);
  string_clear(&a.publisher_endpoint);
  string_clear(&a.text);
  msgbuilder_init(&a.builder);
  json_init(&a.request);
  json_writer_init(&a.writer);
}

void api_apply_options(bool enable, strview_t server_endpoint, strview_t publisher_endpoint) {
  apistate_t& a = g_api;
  if (enable != a.enabled) {
    a.enabled = enable;
    if (enable)
      api_open();
    else
      api_close();
  }
  if (!a.open) return;
  if (!strview_equal(publisher_endpoint, a.publisher_endpoint)) {
    string_assign(&a.publisher_endpoint, publisher_endpoint);
    api_open_publisher(a.publisher_endpoint);
  }
  if (!strview_equal(server_endpoint, a.server_endpoint)) {
    string_assign(&a.server_endpoint, server_endpoint);
    api_open_server(a.server_endpoint);
  }
}

void api_open() {
  apistate_t& a = g_api;
  if (!network_context()) {
    log_text(LOG_LEVEL_ERROR, LOG_CAT_APP, "Failed to open External API");
    return;
  }
  a.open = true;
  if (!a.node) {
    stringid_t key;
    stringid_create(&key, strview_make("api"));
    a.node = weft_node_find_or_create(key);
    stringid_release(&key);
  }
  if (!a.node) return;
  weft_node_connect(a.node, api_publish, nullptr, nullptr, a.node->header.name);
  weft_node_set_internal(a.node);
  weft_node_set_api(a.node);
  weft_node_rename(a.node, strview_make("API"));
}

void api_close() {
  apistate_t& a = g_api;
  close_socket(&a.server, &a.server_guard);
  close_socket(&a.publisher, &a.publisher_guard);
  forget_subscriptions();
  if (a.open) log_text(LOG_LEVEL_INFO, LOG_CAT_APP, "Closed External API");
  weft_node_disconnect(a.node);
  a.open = false;
  string_clear(&a.server_endpoint);
  string_clear(&a.publisher_endpoint);
  a.node = nullptr;
}

void api_open_publisher(strview_t endpoint) {
  forget_subscriptions();
  if (bind_socket(&g_api.publisher, &g_api.publisher_guard, ZMQ_XPUB, endpoint, "publisher"))
    log_print(LOG_LEVEL_INFO, LOG_CAT_APP, "Opened External API event publisher on: %.*s", (int)endpoint.length,
              endpoint.text);
}

void api_open_server(strview_t endpoint) {
  if (!bind_socket(&g_api.server, &g_api.server_guard, ZMQ_REP, endpoint, "server")) return;
  g_api.last_read_error = 0;
  log_print(LOG_LEVEL_INFO, LOG_CAT_APP, "Opened External API req/rep server on:  %.*s", (int)endpoint.length,
            endpoint.text);
}

void api_update() {
  if (!g_api.open) return;
  take_subscriptions();
  api_poll();
}

void api_poll() {
  apistate_t& a = g_api;
  a.drained = false;
  for (int32_t served = 0; a.server && served < API_REQUESTS_PER_TICK; ++served) {
    log_outside_scope_t outside;  // a client can send the same request again and again
    bool received = false;
    bool taken = api_receive(a.server, &a.text, &received);
    if (!received) {
      a.drained = true;
      return;
    }
    msg_t* message = nullptr;
    bool handled = false;
    if (taken) {
      if (log_enabled(LOG_LEVEL_VERBOSE, LOG_CAT_APP)) {
        // A client's text, escaped: it cannot start a line of its own.
        string_t shown;
        string_init(&shown);
        string_append_escaped(&shown, a.text);
        log_print(LOG_LEVEL_VERBOSE | LOG_OUTSIDE, LOG_CAT_APP, "Received API request:\n%s", shown.text);
        string_free(&shown);
      }
      if (json_parse(&a.request, a.text) && json_root_object(&a.request)) {
        msgbuilder_reset(&a.builder);
        message = msg_from_json(&a.builder, json_root_object(&a.request));
      }
      // The one entry for messages from inside the process: validated,
      // bounded and refused with in-process fields, then dispatched.
      if (message) handled = weft_node_handle_message(a.node, message);
    }
    // Every request is answered, a malformed one too: the REP socket then
    // takes the next client's request as ever.
    api_reply(a.server, message, handled);
  }
}

bool api_receive(void* socket, string_t* text, bool* received) {
  apistate_t& a = g_api;
  *received = false;
  zmq_msg_t frame;
  if (!socket || zmq_msg_init(&frame) != 0) return true;
  int size = zmq_msg_recv(&frame, socket, ZMQ_DONTWAIT);
  if (size < 0) {
    int error = errno;
    if (error != 0 && error != EBADF && error != EAGAIN && error != a.last_read_error)
      log_print(LOG_LEVEL_WARNING, LOG_CAT_GENERAL, "Network read error: %s", error_text(error));
    a.last_read_error = error;
    zmq_msg_close(&frame);
    return true;
  }
  a.last_read_error = 0;
  *received = true;
  bool taken = false;
  if ((uint64_t)size > API_REQUEST_MAX_BYTES) {
    log_print(LOG_LEVEL_WARNING | LOG_OUTSIDE, LOG_CAT_APP,
              "External API request of %d bytes refused: a request is at most %llu bytes", size,
              (unsigned long long)API_REQUEST_MAX_BYTES);
    string_clear(text);
  } else {
    taken = string_assign(text, strview_make(static_cast<const char*>(zmq_msg_data(&frame)), (uint64_t)size)) &&
            text->length == (uint64_t)size;
  }
  // A request is one frame. The rest of a longer one is read here, so the
  // REP socket stands ready to answer it.
  int32_t frames = 1;
  while (zmq_msg_more(&frame) && zmq_msg_recv(&frame, socket, ZMQ_DONTWAIT) >= 0) ++frames;
  if (frames > 1) {
    log_print(LOG_LEVEL_WARNING | LOG_OUTSIDE, LOG_CAT_APP,
              "External API request of %d frames refused: a request is one frame", frames);
    taken = false;
  }
  zmq_msg_close(&frame);
  return taken;
}

void api_reply(void* socket, const msg_t* message, bool handled) {
  apistate_t& a = g_api;
  write_reply(&a.text, message, handled);
  log_print(LOG_LEVEL_INFO | LOG_OUTSIDE, LOG_CAT_APP, "Sending API response:\n%s", a.text.text);
  if (api_send_text(socket, a.text)) return;
  // A REP socket that did not send its reply takes no further request.
  if (socket == a.server && a.server_endpoint.length) api_open_server(a.server_endpoint);
}

bool api_send_text(void* socket, strview_t text) {
  if (!socket) return false;
  zmq_msg_t frame;
  if (zmq_msg_init_size(&frame, text.length) != 0) {
    log_print(LOG_LEVEL_WARNING | LOG_OUTSIDE, LOG_CAT_GENERAL, "Failed to create External API message: %s",
              error_text(errno));
    return false;
  }
  if (zmq_msg_size(&frame) < text.length) {
    log_print(LOG_LEVEL_WARNING | LOG_OUTSIDE, LOG_CAT_GENERAL, "Failed to allocate External API message: %s",
              error_text(errno));
    zmq_msg_close(&frame);
    return false;
  }
  if (text.length) std::memcpy(zmq_msg_data(&frame), text.text, text.length);
  if (zmq_msg_send(&frame, socket, ZMQ_DONTWAIT) < 0) {
    log_print(LOG_LEVEL_WARNING | LOG_OUTSIDE, LOG_CAT_GENERAL, "Failed to send External API message: %s",
              error_text(errno));
    zmq_msg_close(&frame);
    return false;
  }
  return true;
}

void api_publish(weftnode_t* node, msg_t* message) {
  apistate_t& a = g_api;
  // Nobody subscribed: no text to write, nor a call on the socket, which
  // leaves what clients send in its queues until the tick reads it.
  if (!a.publisher || !message || !a.subscriptions.items.count) return;
  // Before each text: what a call on the socket takes in is read at once.
  take_subscriptions();
  if (!a.publisher || !a.subscriptions.items.count) return;
  if (!msg_to_json_text(message, &a.text)) return;
  if (a.text.length > API_PUBLISHED_MAX_BYTES) {
    ++a.unpublished;
    log_print(LOG_LEVEL_WARNING | LOG_OUTSIDE, LOG_CAT_APP,
              "External API message %s of %llu bytes not published: a published message is at most %llu bytes "
              "(%llu not published since the API opened)",
              msgfield_name(msg_header(message).id).text, (unsigned long long)a.text.length,
              (unsigned long long)API_PUBLISHED_MAX_BYTES, (unsigned long long)a.unpublished);
    return;
  }
  if (node) {
    int64_t bytes = (int64_t)node->bytes_out + (int64_t)a.text.length;
    node->bytes_out = bytes > INT32_MAX ? INT32_MAX : (int32_t)bytes;
  }
  if (!(msg_header(message).flags & MSG_FLAG_QUIET))  // a report from another node may sit at any address
    log_print(LOG_LEVEL_TRACE, LOG_CAT_APP, "Sending API message:\n%s", a.text.text);
  api_send_text(a.publisher, a.text);
}

uint64_t api_unpublished() { return g_api.unpublished; }

int32_t api_subscriptions(uint64_t* bytes) {
  if (bytes) *bytes = g_api.subscription_bytes;
  return (int32_t)g_api.subscriptions.items.count;
}

void api_release() {
  apistate_t& a = g_api;
  if (a.open) api_close();
  close_socket(&a.server, &a.server_guard);
  close_socket(&a.publisher, &a.publisher_guard);
  a.enabled = false;
  a.node = nullptr;
  string_free(&a.server_endpoint);
  string_free(&a.publisher_endpoint);
  string_free(&a.text);
  stringlist_free(&a.subscriptions);
  a.subscription_bytes = 0;
  msgbuilder_free(&a.builder);
  json_free(&a.request);
  json_writer_free(&a.writer);
}

bool api_is_open() { return g_api.open; }
weftnode_t* api_node() { return g_api.node; }
void* api_server_socket() { return g_api.server; }
int api_server_fd() { return g_api.open ? network_socket_fd(g_api.server) : -1; }
bool api_readable() { return g_api.open && network_socket_readable(g_api.server); }
bool api_drained() { return g_api.drained; }

}  // namespace vekt
