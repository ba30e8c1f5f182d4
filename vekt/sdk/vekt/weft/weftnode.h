#pragma once
// Weft node records: the local node (always the first record), every other
// instance of the node network this node has heard of, and the external
// API's pseudo-node. The node network connects and disconnects them and
// hands every received message to weft_node_receive; messages reach a node
// through the send callback in its record. Nodes are never removed.

#include <cstdint>

#include "vekt/core/object.h"
#include "vekt/core/string.h"
#include "vekt/core/time.h"
#include "vekt/core/vector.h"
#include "vekt/msg/msg.h"
#include "vekt/weft/weftoptions.h"

namespace vekt {

struct weftcamera_t;
struct weftphoto_t;
struct weftnode_t;

// Busy and Error exist as names only.
enum weftnode_state_t : int32_t {
  WEFT_NODE_Disconnected = 0,
  WEFT_NODE_Pending = 1,
  WEFT_NODE_Ready = 2,
  WEFT_NODE_Busy = 3,
  WEFT_NODE_Error = 4,
  WEFT_NODE_Removed = 5,
};
constexpr int32_t WEFT_NODE_STATE_COUNT = 6;

using weftnode_send_fn = void (*)(weftnode_t* node, msg_t* message);
using weftnode_disconnect_fn = void (*)(weftnode_t* node);

// The key (header name) is the node's network address for network nodes,
// "local" for this instance and "api" for the API pseudo-node.
struct weftnode_t {
  object_t header;
  weftnode_state_t state = WEFT_NODE_Disconnected;
  bool is_local = false;
  bool is_master = false;            // its options are shared with all nodes
  bool has_connection = true;        // reached over the node network (false: local and API node)
  bool is_internal = false;          // never described to other nodes, no version check (API node)
  bool is_api = false;               // the external API's pseudo-node and the layer's event sink
  bool is_manual = false;            // added by hand; kept in the camera database
  bool is_discovered = false;        // found by a discovery datagram it sent: wanted, as a manual one is
  bool has_written = false;          // wrote to this node over a connection of its own, so it is really there
  bool is_liveview_consumer = false; // receives other nodes' liveview frames
  bool verbose = true;               // connection attempts are logged; off after three failures in a row
  bool sync_pending = false;         // a synchronise request awaits its response
  uint32_t sync_ref_num = 0;         // reference number of that request; its response carries it
  int32_t next_ref_num = 1;          // reference number of the next request or event sent to it
  int32_t sync_version_seen = 0;     // the last sync version seen from the node
  int32_t sync_version = 0;          // the sync version this node serves to it
  float mbytes_in = 0.0f;            // 10^6 bytes per second over the last measuring interval
  float mbytes_out = 0.0f;
  int32_t bytes_in = 0;              // since the last measurement
  int32_t bytes_out = 0;             // since the last measurement; counted by the send callback
  int32_t latency_ms = 0;            // round trip of the last answered ping
  int32_t num_cameras_connected = 0; // its cameras that are Ready, Busy or Error
  int32_t update_count = 0;          // raised on every reported update; views compare it
  int32_t ready_count = 0;           // times it answered while Pending
  int32_t failed_attempts = 0;       // connection attempts in a row that ended while Pending
  uint64_t liveview_bytes = 0;       // of its cameras' liveview frames this node holds
  int32_t copies_running = 0;        // the transfer scheduler's count, this tick: its photos being copied
  int32_t copies_waiting = 0;        // and its queued photos that could start
  uint32_t copies_pass = 0;          // the scheduler's pass that last counted it
  wefttransfer_mode_t transfer_mode = WEFT_TRANSFER_None;
  string_t name;
  string_t version;
  string_t endpoint;
  vector_t<weftcamera_t*> cameras;  // owned by the node; one counted reference each
  vector_t<weftphoto_t*> photos;    // held by the node; one counted reference each
  timeout_t reconnect_timer;        // 5 s after a disconnection or a connection start
  timeout_t response_timer;         // 30 s, restarted by every response
  timeout_t sync_timer;             // 30 s for the pending synchronise request's response
  weftnode_send_fn send = nullptr;
  weftnode_disconnect_fn disconnect = nullptr;
  void* connection = nullptr;       // the node network's connection object
};

// "Disconnected" .. "Removed"; the empty text for any other value.
strview_t weft_node_state_name(int32_t state);
// The program version this node reports ("v" and the build's version).
strview_t weft_version_text();

weftnode_t* weft_node_create(stringid_t key);
// None for an empty key; the local node for the local address; otherwise the
// listed node or a new one, added and announced to the listeners (none, and
// nothing announced, when it cannot be made or listed).
weftnode_t* weft_node_find_or_create(stringid_t key);
// The same for a key that came from another node. Such a key never names
// the local node: the local address, the local endpoint and "local" give
// none. At the layer's remote limit a record that expired (another node's,
// tried and never answered, owning nothing, not added by hand) is reused
// for the new key, in its place in the list; without one none (logged).
weftnode_t* weft_node_find_or_create_remote(stringid_t key);
weftnode_t* weft_node_find(stringid_t key);
// is_local, no connection, the weft options' node name, the build's version.
void weft_node_make_local(weftnode_t* node);
// Ready without a connection, Pending (with both timers started) with one;
// then every node is pinged, under the relay rule.
void weft_node_connect(weftnode_t* node, weftnode_send_fn send, weftnode_disconnect_fn disconnect, void* connection,
                       strview_t endpoint);
// Nothing for none or the local node. Disconnected unless Removed; its
// running photo transfers go back to the queue.
void weft_node_disconnect(weftnode_t* node);
// A message that arrived on the node's connection over the node network;
// the caller has checked that its num_bytes bytes are there. False for no
// node, a message that fails msg_validate_container against its own byte
// count, or one that weft_msg_sender_agrees refuses (the local node, in-
// process fields, sender fields that name this node or another one);
// nothing of the node changes then, and the caller drops the node. A
// response from a connected node makes a Pending node Ready and restarts
// its response timer; then the message is dispatched and counted.
bool weft_node_receive(weftnode_t* node, const msg_t* message);
// A message from inside the process (the external API's requests), for the
// node it speaks for: validated, refused with in-process fields or texts
// past their bounds, then dispatched without the counting of
// weft_node_receive. True only when a handler took it and acted on it.
bool weft_node_handle_message(weftnode_t* node, const msg_t* message);
// A SynchroniseMsg request for the node's own cameras and photos, when the
// node has a send callback; marks a synchronise pending and notes the
// request's reference number, which its response must carry.
void weft_node_request_synchronise(weftnode_t* node);
bool weft_node_is_local(const weftnode_t* node);
// Whether the records of `node` may make way for another node's: a node of
// the network, not the master, that is gone (disconnected or removed) or
// never answered.
bool weft_node_is_gone(const weftnode_t* node);
// What another node's message may do about one more camera (`photos`
// false) or photo record for `owner`: nothing (logged, a line a kind) for
// a node that holds its share already, take the place of another record
// when the list is at its bound (weft_record_for_remote finds which), or
// add one.
enum class weftroom_t { none, reclaim, add };
weftroom_t weft_node_room(const weftnode_t* owner, bool photos, stringid_t key);
// The records of a list (cameras, or photos) one other node may hold: the
// list's bound, less what this node's own take, shared among the nodes
// that are Ready (and `owner`, when it is not), at most the layer's share
// of one node. So every Ready node has room for as much as any other.
int64_t weft_node_share(const weftnode_t* owner, bool photos);
// The node, other than `owner`, that holds the most records of a list past
// its share; none when no node holds more than its share, or when `owner`
// is not Ready itself.
weftnode_t* weft_node_over_share(const weftnode_t* owner, bool photos);
// Whether a key names this node in any form another node may use: "local",
// its address or its endpoint.
bool weft_node_key_is_local(strview_t key);
// With a connection, neither Disconnected nor Removed, and an expired
// response timer.
bool weft_node_is_unresponsive(const weftnode_t* node);
bool weft_node_reconnect_due(const weftnode_t* node);
// For a node with a connection: Removed becomes Disconnected, then
// disconnected; the node network reconnects it when it is due.
void weft_node_reconnect(weftnode_t* node);
void weft_node_set_removed(weftnode_t* node);
void weft_node_set_manual(weftnode_t* node);
void weft_node_set_internal(weftnode_t* node);
// Also makes the node the layer's event sink.
void weft_node_set_api(weftnode_t* node);
// A NodeUpdatedMsg or NodeEndpointMsg about `node`, from `sender`. The local
// node is never changed by another node's message (false, logged); a node
// name is cleaned like every name from another node.
bool weft_node_apply_message(weftnode_t* node, weftnode_t* sender, const msg_t* message);
// A node's report says whether it is the master node. Shared options are
// taken from one master at a time: the first Ready node that declared
// itself master since there was none. Any other node that claims it is
// logged at Warning; the master that stops claiming it, is disconnected or
// removed leaves this node without one until the next declaration.
void weft_node_declare_master(weftnode_t* node, bool master);
// The node whose shared options this node takes (none when this node is the
// master itself, or no other node is); the local node when it is master.
weftnode_t* weft_master_node();

// Whether `sender` may report a record now owned by `owner`: a node reports
// only its own records, never one of this node and never one that no node
// owns (a camera remembered from the database is taken only by this node's
// own refresh, once it is attached here), and a NodeKey in the message must
// name the sender. A record made for the report is the sender's from the
// start. A refusal is logged with `what` and `key` naming the record.
bool weft_node_may_report(const weftnode_t* owner, const weftnode_t* sender, const msg_t* message, const char* what,
                          strview_t key);
// The local node renamed by a rename command from another node. Taken only
// from a genuine node (the API node, or a network node that is connected
// and Ready); the name is cleaned. The weft options take the name, are
// applied, and the options listeners hear of it. False when refused.
bool weft_node_rename_local(weftnode_t* sender, strview_t name);
// Update count, node data changed, the node-updated listeners; with
// `relay`, then NodeUpdatedMsg about the node to every node, under the relay
// rule and never about an internal node.
void weft_node_updated(weftnode_t* node, bool relay);
// Nothing for none, the local node or a node without a send callback. A
// message that is not a response takes the node's next reference number.
void weft_node_send(weftnode_t* node, msg_t* message);
// weft_node_send to every node in list order, each stamped for its node.
void weft_send_to_all_nodes(msg_t* message);
// Counts connected and remote nodes and each node's connected cameras;
// only when node data changed.
void weft_update_nodes();
// Rates over the interval since the stats timer last started.
void weft_update_node_stats();

weftnode_t* weft_node_at(int64_t index);
int64_t weft_node_count();
void weft_node_release(object_t* object);

}  // namespace vekt
