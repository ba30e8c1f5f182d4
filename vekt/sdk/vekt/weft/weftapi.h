#pragma once
// The external API: other programs on this machine drive the node and
// follow what happens, in JSON over two ZeroMQ sockets. A REP socket takes
// one request at a time (the JSON form of a WEFT message), dispatches it as
// if the pseudo-node "api" had sent it and answers whether it was acted on;
// a publisher socket (XPUB, so that the node sees and bounds what its
// subscribers subscribe) publishes, as JSON objects, everything the node
// would send to another node and every report that arrives from one. The API has no
// authentication: it binds to 127.0.0.1 unless the endpoint options say
// otherwise, which is logged as a warning. GUI thread only.

#include <cstdint>

#include "vekt/core/string.h"
#include "vekt/core/strview.h"
#include "vekt/msg/msg.h"
#include "vekt/weft/weftnode.h"

namespace vekt {

// Requests served per drain at most; the rest wait for the next one.
constexpr int32_t API_REQUESTS_PER_TICK = 64;
// The longest request taken: a command over a Multiple selection of every
// camera a node may list, with room to spare. A longer one is answered
// with Result false and not parsed, since parsing it would hold up the
// node and every other client.
constexpr uint64_t API_REQUEST_MAX_BYTES = 1ull << 20;
// Clients connected at once to the server, and subscribers to the
// publisher; one past that is closed as it connects, so the API's
// connections never take the descriptors photo files and nodes need.
constexpr int32_t API_CONNECTION_LIMIT = 64;
constexpr int32_t API_SUBSCRIBER_LIMIT = 16;
// What the subscribers that stop reading can hold in the node in all, and
// so each one: as many published texts (the publisher's high-water mark)
// as fit when each is as long as a text may be. Half of them is what a
// subscriber that reads is sure to get of one burst, such as a synchronise
// answer. A longer text is not published but counted and logged; a
// synchronise answer to the API goes out in parts that fit.
constexpr uint64_t API_SUBSCRIBERS_MAX_BYTES = 256ull << 20;
constexpr uint64_t API_SUBSCRIBER_MAX_BYTES = API_SUBSCRIBERS_MAX_BYTES / API_SUBSCRIBER_LIMIT;
constexpr uint64_t API_PUBLISHED_MAX_BYTES = 64ull << 10;
// The longest request read at all, so that one a little too long still gets
// its answer; ZeroMQ disconnects a client that sends more. A subscriber
// sends nothing longer than a subscription: its marker byte and at most
// API_SUBSCRIPTION_MAX_BYTES. A frame half-sent holds no more than that in
// the node, and only until the frame deadline (network_set_listener_options).
constexpr int64_t API_FRAME_MAX_BYTES = 2ll << 20;
constexpr int64_t API_SUBSCRIPTION_MAX_BYTES = 1ll << 10;
// The subscriptions the publisher holds for all its clients: distinct
// texts and their bytes. Past either the publisher is opened anew, which
// disconnects its clients; a client's SUB socket connects again and
// subscribes anew. Subscriptions a client sends wait in the node at most
// API_SUBSCRIPTIONS_WAITING at a time before they are counted.
constexpr int32_t API_SUBSCRIPTIONS_MAX = 256;
constexpr uint64_t API_SUBSCRIPTIONS_MAX_BYTES = 64ull << 10;
constexpr int32_t API_SUBSCRIPTIONS_WAITING = 16;

// Closed, no sockets, empty texts and builder; after network_open, whose
// context the sockets live in.
void api_init();
// Whether a socket bound on `endpoint` is reachable from this machine only:
// a TCP endpoint on a 127.x address, "localhost" or [::1], or any endpoint
// of another transport.
bool api_endpoint_is_loopback(strview_t endpoint);
// On every options change, after the network's: opens or closes the API
// and rebinds a socket whose endpoint changed.
void api_apply_options(bool enable, strview_t server_endpoint, strview_t publisher_endpoint);
void api_open();
void api_close();
void api_open_publisher(strview_t endpoint);
void api_open_server(strview_t endpoint);
// Per tick, after network_update: reads what the publisher's clients
// subscribed and serves the waiting requests.
void api_update();
// Serves the waiting requests: from api_update, and whenever the server's
// descriptor says a request may be waiting.
void api_poll();
// The REP socket's ZMQ_FD, to watch for reading (edge-like, as the node
// network's router); -1 without a server socket.
int api_server_fd();
// Whether a request waits on the REP socket now (ZMQ_EVENTS).
bool api_readable();
// Whether the last api_poll stopped because no request waited, not at its
// bound: then a request that comes raises the descriptor's edge, and the
// socket need not be asked again before its descriptor is waited on.
bool api_drained();
// One request from `socket` without waiting, copied into `text`; `received`
// tells whether one came. False when it cannot be taken: the text cannot
// grow, the request is longer than API_REQUEST_MAX_BYTES, or it has more
// than one frame (the rest is read and dropped, so that the reply can go
// out).
bool api_receive(void* socket, string_t* text, bool* received);
// The reply to one request: its id and reference number (or "Unknown" and
// -1 without a message) and whether it was dispatched and acted on.
void api_reply(void* socket, const msg_t* message, bool handled);
// One frame; false (logged) when it was not sent.
bool api_send_text(void* socket, strview_t text);
// The API node's send callback: publishes the message's JSON text when a
// client has subscribed, which the publisher learns on the tick (api_update)
// and again before each text: a send moves the subscribers' notices on.
void api_publish(weftnode_t* node, msg_t* message);
// Texts not published since the API opened: longer than
// API_PUBLISHED_MAX_BYTES.
uint64_t api_unpublished();
// The publisher's subscriptions: distinct texts and their bytes in all.
int32_t api_subscriptions(uint64_t* bytes);
// Closes the API when open and frees everything; before network_close.
void api_release();

bool api_is_open();
// The pseudo-node once the API has been opened.
weftnode_t* api_node();
// Test seam: the REP socket, or none.
void* api_server_socket();

}  // namespace vekt
