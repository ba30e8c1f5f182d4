#pragma once
// The node network: WEFT messages between instances of the system over
// ZeroMQ. Each node binds one ROUTER socket on its chosen IPv4 address and
// the network port and opens one DEALER per remote node, connected from
// that same address, so the address a peer sees is the one this node
// declares. A node sends only through its dealers and receives only on its
// router. File-static state, one per process, GUI thread only.
//
// Who sent a frame is known from its connection (the peer address ZeroMQ
// reports for it), never from what the frame says: a frame whose sender
// fields name anyone else, or this node, is dropped. Endpoints are always
// built here as "tcp://" + a node's IPv4 key + ":" + a port.
//
// Sends never block the GUI thread: a peer that stops reading fills its
// queue, then a liveview frame for it is dropped (and counted) and any other
// message disconnects it; its reconnection synchronises it again.

#include <cstdint>

#include "vekt/core/stringlist.h"
#include "vekt/core/strview.h"
#include "vekt/msg/msg.h"
#include "vekt/msg/msgframer.h"
#include "vekt/weft/weft.h"
#include "vekt/weft/weftkey.h"
#include "vekt/weft/weftnode.h"
#include "vekt/weft/weftphoto.h"
#include "vekt/weft/wefttransfer.h"

namespace vekt {

// Messages, and bytes of messages from NETWORK_SEND_POOLED_BYTES up,
// queued towards one peer before a send reports it stalled: a peer that
// stops reading makes this node hold no more than these bytes and the
// count of smaller ones, however large each message. Room for every chunk
// a receiver asks of one holder at once, and a synchronise answer of many
// photos.
constexpr int32_t NETWORK_SEND_HWM = 1000;
constexpr uint64_t NETWORK_SEND_QUEUE_BYTES = 128ull << 20;
static_assert(NETWORK_SEND_QUEUE_BYTES >= 2 * WEFT_TRANSFER_HOLDER_BYTES, "a receiver's chunks fit a holder's queue");
// Dealers open at once to nodes that never answered and were not added by
// hand (found by discovery, told of by other nodes, or writing to this
// one): a flood of made-up nodes can hold no more connections than this.
// Manual nodes and nodes that answered before are connected first; one
// found by discovery, or one that wrote, takes the place of a node of
// less standing being tried.
constexpr int32_t NETWORK_PENDING_LIMIT = 16;
// Descriptors kept for everything else in the process when the open-file
// limit bounds the dealers, and descriptors one connected node costs.
constexpr uint64_t NETWORK_DESCRIPTOR_RESERVE = 256;
constexpr uint64_t NETWORK_DESCRIPTORS_PER_NODE = 3;
// Connections the router takes: one per node the budget allows and this
// many more (a node reconnecting before its last connection ended), at
// most NETWORK_INBOUND_PER_SOURCE from one address. Any connection that has
// not completed its greeting NETWORK_GREETING_MS after it was accepted is
// closed, on every socket that listens to outside peers.
constexpr uint64_t NETWORK_INBOUND_SLACK = 16;
constexpr int32_t NETWORK_INBOUND_PER_SOURCE = 4;
constexpr int NETWORK_GREETING_MS = 5000;
// Of those, connections from addresses no node that wrote to this one has
// (newcomers, or anybody's) are at most this many, the oldest making way:
// with frames of at most WEFT_MESSAGE_MAX_BYTES they hold no more than
// this many frames' worth in the node. Addresses that wrote leave them as
// many places: whatever their number they hold the rest at most, each
// address as many as the fair share gives it, and a node added by hand or
// found by discovery always gets a place (weftinbound.h).
constexpr int32_t NETWORK_INBOUND_UNPROVEN = 16;
// Every socket that listens to outside peers pings each connection every
// NETWORK_PING_MS; one that completes no frame (its answer to the ping is
// one) within NETWORK_FRAME_DEADLINE_MS of a ping is dropped, and with it
// whatever frame it left unfinished: time for the longest frame at the
// photo transfers' floor rate, and a ping's more.
constexpr int NETWORK_PING_MS = 5000;
constexpr int NETWORK_FRAME_DEADLINE_MS =
    (int)(WEFT_MESSAGE_MAX_BYTES * 1000ull / WEFT_TRANSFER_FLOOR_BYTES_PER_SECOND) + NETWORK_PING_MS;
// What one drain takes off the router at most; the rest waits for the next.
constexpr int32_t NETWORK_RECEIVE_FRAMES_PER_TICK = 4096;
constexpr uint64_t NETWORK_RECEIVE_BYTES_PER_TICK = 128ull << 20;

// Frames from NETWORK_SEND_POOLED_BYTES up to NETWORK_SEND_BLOCK_BYTES are
// sent from blocks of that size that are kept for later frames, as many as
// a photo transfer's window of chunks in flight takes, until network_close.
constexpr uint32_t NETWORK_SEND_POOLED_BYTES = 64u << 10;
constexpr uint32_t NETWORK_SEND_BLOCK_BYTES = 2u << 20;
constexpr int32_t NETWORK_SEND_BLOCKS = WEFT_TRANSFER_WINDOW;

// The host's interface addresses as texts (IPv4 and IPv6 alike), in the
// order the platform lists them. False when they cannot be listed.
using network_addresses_fn = bool (*)(void* user, stringlist_t* addresses);

// At program start: the open-file limit raised to its hard limit, where
// that is higher, and what it is now logged. Each node connected costs
// descriptors, and ZeroMQ must never run out of them.
void network_raise_descriptor_limit();
// The dealers this process may hold at once: what the open-file limit
// leaves after the reserve, the router's slack and the external API's
// connections, at most one per node record the layer allows.
int32_t network_connection_budget();

// Resets the state and makes the ZeroMQ context; without one (logged) every
// later socket operation does nothing.
void network_open();
// Closes the router and every dealer, ends the context, frees the texts.
void network_close();

// On every options change: enables, disables, binds and rebinds the router
// (at most one bind attempt per 10 s). The network key of the weft options
// is applied first: a new key closes the router and every dealer and binds
// again at once, keyed; a key that cannot be used leaves the network closed
// rather than open to anyone (logged).
//
// With a key the router is a CURVE server and every dealer a CURVE client
// of the one key pair the key gives, so only nodes holding the same key
// connect and all node traffic is encrypted; a connection refused for
// another key or none is logged (a few lines at most, however often the
// node tries).
void network_handle_options(bool enable, int32_t port);
// The network key applied, or one not set.
const weftkey_t* network_key();
void network_open_router();
// Disconnects every node reached over the network and closes the router.
void network_close_router();

// The first IPv4 address of the host that is neither 127.0.0.1 nor link-
// local, else a link-local one (with a warning). False when none is found.
bool network_choose_local_address(string_t* address);
// Null restores the platform's list (getifaddrs). Several nodes on one
// machine each give their own 127.0.0.x.
void network_set_address_provider(network_addresses_fn fn, void* user);

// A dealer for the node at "tcp://<its key>:<the endpoint's port>", from the
// local address; the node becomes Pending. False (logged) when the node
// cannot be connected or is already connected there, when it is Removed,
// and when the connection budget or the pending limit is used up: the node
// then stays Disconnected and is connected when a place is free.
bool network_connect_node(weftnode_t* node, strview_t endpoint);
// The send and disconnect callbacks of every network node.
void network_send(weftnode_t* node, msg_t* message);
void network_disconnect_node(weftnode_t* node);

// Drains the router without waiting, within the per-drain budget: on every
// tick, and whenever the router's descriptor says frames may be waiting.
void network_receive();
// The router's ZMQ_FD, to watch for reading; -1 without a router. It is
// edge-like: it signals when the socket's state may have changed, and stays
// quiet until the router has been drained (network_readable false) again.
int network_receive_fd();
// Whether a frame waits on the router now (ZMQ_EVENTS).
bool network_readable();
// The same two for any ZeroMQ socket of the context.
int network_socket_fd(void* socket);
bool network_socket_readable(void* socket);
// One received frame of `size` bytes from the peer at `peer`: identified,
// checked, connected back to and handed to the weft layer.
void network_dispatch_received(const msg_t* message, uint64_t size, strview_t peer);
// Per tick: receive, reconnect nodes that are due, drop unresponsive ones.
void network_update();

// A node by its IPv4 address, connected on the next update.
void network_add_manual_node(strview_t address);

// NetworkDiscoveryMsg in the discovery object's own builder; null when the
// builder cannot grow.
msg_t* network_build_discovery_msg(msgbuilder_t* builder);
// A framed discovery datagram from `source`, the address it came from. A
// datagram that names another address is ignored, unless the rig has a key:
// its digest (network_discovery_verified, checked first) proves it comes
// from a node of the rig, which may send from any of its host's addresses.
void network_handle_discovery(const msg_t* message, strview_t source);
// The trailer a discovery datagram carries after `message` under the
// network key; its size, 0 without a key.
uint64_t network_sign_discovery(const msg_t* message, uint8_t trailer[WEFT_KEY_TRAILER_BYTES]);
// Whether the `size` bytes of a datagram from `source` may be framed and
// handled: always without a key; with one, only when the message at their
// start (as long as its header says, read before anything else is) is
// followed by its digest under the same key. A refusal is logged.
bool network_discovery_verified(const void* datagram, uint64_t size, strview_t source);

// zmq_bind, waiting while the address is still in use for up to
// NETWORK_BIND_WAIT_MS of real time: a socket just closed on it lets its
// port go only once ZeroMQ's I/O thread has seen the close, which on a busy
// machine can take far longer than a few milliseconds. A port that another
// program holds fails after that wait. False (errno set) when it cannot be
// bound.
constexpr int64_t NETWORK_BIND_WAIT_MS = 2000;
bool network_bind(void* socket, const char* endpoint);
// A socket that closes without waiting for unsent messages; a failure is
// logged under `category` (the network's or the external API's).
void network_set_linger(void* socket, int category);
// network_set_linger, nothing larger than `max_frame` bytes (by default the
// longest message between nodes) read into memory, the greeting deadline
// and the frame deadline: for the sockets that listen to outside peers. A
// peer that sends more, greets too late or leaves a frame unfinished is
// disconnected.
void network_set_listener_options(void* socket, int category, int64_t max_frame = WEFT_MESSAGE_MAX_BYTES);

// 0 closed, 1 router bound.
int32_t network_state();
strview_t network_local_address();
strview_t network_endpoint();
uint32_t network_port();
// The ZeroMQ context (the external API's sockets live in it), or none.
void* network_context();
// Network nodes (the local and the API node are not) that are not Removed,
// and how many of them are Pending or Ready.
void network_node_counts(int32_t* connected, int32_t* known);
// Liveview frames dropped for peers that did not keep up.
uint64_t network_liveview_dropped();

// Test seams: the queue bound of dealers made from now on, the bytes any
// dealer may hold queued, and the per-tick receive budget (0 restores a
// default).
void network_set_send_hwm(int32_t messages);
void network_set_send_queue_bytes(uint64_t bytes);
void network_set_receive_budget(int32_t frames, uint64_t bytes);

}  // namespace vekt
