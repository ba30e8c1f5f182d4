/*
 * Keeps the record of each node known here, this one included, and decides what a message may do
 * to it. weft_node_connect puts a networked record in Pending, a Response reaching
 * weft_node_receive makes it Ready, and weft_node_disconnect takes it back and starts the wait
 * before the next try. Received messages are checked first, then dispatched, and changes end in
 * weft_node_updated, which tells listeners and marks the totals for weft_update_nodes. The shared
 * state lies in the layer: the node list, the master, the bounds on records and the flag for
 * changed data.
 */
#include "vekt/weft/weftnode.h"

#include <cstdint>

#include "vekt/camera/cameratext.h"
#include "vekt/core/log.h"
#include "vekt/core/stringid.h"
#include "vekt/weft/weft.h"
#include "vekt/weft/weftfields.h"
#include "vekt/weft/weftliveview.h"
#include "vekt/weft/weftmsg.h"
#include "vekt/weft/weftnames.h"
#include "vekt/weft/weftrecord.h"
#include "vekt/weft/weftreport.h"
#include "vekt/weft/weftsynchronise.h"
#include "vekt/weft/wefttransfer.h"

#ifndef VEKT_WEFT_VERSION
#error "the build defines VEKT_WEFT_VERSION, the version text nodes compare"
#endif

namespace vekt {

namespace {

// Looked up by state value, so the order has to follow the state constants. The lengths are
// written by hand and must change with the text.
const strview_t kStateNames[WEFT_NODE_STATE_COUNT] = {{"Disconnected", 12}, {"Pending", 7}, {"Ready", 5},
                                                      {"Busy", 4},          {"Error", 5},   {"Removed", 7}};

// Pending counts as connected because a connection is already open then; Busy and Error do not
// count.
bool is_connected_state(int32_t state) { return state == WEFT_NODE_Pending || state == WEFT_NODE_Ready; }

// A key that names this node in whatever form another node may use.
bool names_local_node(strview_t key) {
  weftlayer_t* w = weft_layer();
  if (strview_equal(key, strview_make("local"))) return true;
  // The length checks keep an empty key from matching an address or endpoint that is not set yet.
  if (w->local_address.length && strview_equal(key, w->local_address)) return true;
  weftnode_t* local = w->local_node;
  return local && local->endpoint.length && strview_equal(key, local->endpoint);
}

// What a node record holds beside its references.
void free_contents(weftnode_t* node) {
  // Frees the lists but not the references in them: weft_node_release gives those up first, and
  // recycle only gets here with records whose lists are empty.
  vector_free(&node->cameras);
  vector_free(&node->photos);
  string_free(&node->name);
  string_free(&node->version);
  string_free(&node->endpoint);
}

// The defaults of a new record, behind its header.
void init_contents(weftnode_t* node) {
  vector_reserve_ptr_tagged(&node->cameras, 64, VEKT_HEAP_TAG);
  vector_reserve_ptr_tagged(&node->photos, 64, VEKT_HEAP_TAG);
}

}  // namespace

strview_t weft_node_state_name(int32_t state) { return weft_name_of(kStateNames, WEFT_NODE_STATE_COUNT, state); }

strview_t weft_version_text() { return strview_make(VEKT_WEFT_VERSION); }

// The record is created with weft_node_release as its release function, so whatever init_contents
// sets up has to be undone there. Null when no record could be made.
weftnode_t* weft_node_create(stringid_t key) {
  weftnode_t* node = weft_record_create<weftnode_t>(key, weft_node_release);
  if (!node) return nullptr;
  init_contents(node);
  return node;
}

weftnode_t* weft_node_find(stringid_t key) { return weft_record_find<weftnode_t>(&weft_layer()->nodes, key); }

weftnode_t* weft_node_find_or_create(stringid_t key) {
  weftlayer_t* w = weft_layer();
  // This node's address leads to its existing record, whatever name that record is filed under;
  // otherwise a second record could stand for the same node.
  if (key.length && w->local_node && w->local_address.length && strview_equal(key, w->local_address))
    return w->local_node;
  return weft_record_find_or_create(&w->nodes, key, weft_node_create, weft_notify_node_added);
}

namespace {

// A record nobody needs any more: another node's that was tried and never
// answered, owns nothing and was not added by hand.
bool is_expired(const weftnode_t* node) {
  // failed_attempts rises only when a Pending node is disconnected and returns to 0 at the first
  // answer, so one failed try is enough here, provided ready_count shows that no earlier try
  // succeeded.
  return !node->is_local && !node->is_internal && !node->is_api && !node->is_manual && node->has_connection &&
         node->ready_count == 0 && node->failed_attempts > 0 && node->state == WEFT_NODE_Disconnected &&
         node->cameras.count == 0 && node->photos.count == 0 && node != weft_layer()->master;
}

// The expired record tried most often (the earliest of those), or none.
weftnode_t* expired_record() {
  weftnode_t* best = nullptr;
  for (int64_t i = 0; i < weft_node_count(); ++i) {
    weftnode_t* node = weft_node_at(i);
    // The strict comparison keeps the earlier record on a tie: with attempts of 2, 5 and 5 the
    // second one is chosen.
    if (is_expired(node) && (!best || node->failed_attempts > best->failed_attempts)) best = node;
  }
  return best;
}

// An expired record becomes the record of `key`: nodes are never taken off
// the list (views and actions hold them), so the place is reused, with the
// defaults of a new record and its list index kept.
weftnode_t* recycle(weftnode_t* node, stringid_t key) {
  weftlayer_t* w = weft_layer();
  log_print(LOG_LEVEL_INFO | LOG_OUTSIDE, LOG_CAT_NETWORK, "Node record %s expired (it never answered); it is now %s",
            node->header.name.text, key.text);
  if (!weft_record_renew<weftnode_t>(&w->nodes, node, key, free_contents, init_contents)) return nullptr;
  weft_node_updated(node, false);
  return node;
}

}  // namespace

// Null means that the key may not have a record: it is empty, it names this node, or the table is
// full and nothing in it has expired.
weftnode_t* weft_node_find_or_create_remote(stringid_t key) {
  if (key.length == 0) return nullptr;
  weftlayer_t* w = weft_layer();
  // Another node never speaks for this one: its records change only here.
  if (names_local_node(key)) return nullptr;
  // Looked up before the bound is checked, so a node already known is still found when the table
  // is full.
  if (weftnode_t* found = weft_node_find(key)) return found->is_local ? nullptr : found;
  // At the bound, a record that never answered makes room: made-up nodes
  // cannot fill the table for good.
  if ((int64_t)w->nodes.objects.count >= w->remote_node_limit)
    if (weftnode_t* expired = expired_record()) return recycle(expired, key);
  if (weft_remote_limit_reached(&w->nodes, w->remote_node_limit, 0, key)) return nullptr;
  return weft_node_find_or_create(key);
}

// With has_connection false, the timeout, reconnect and removal functions below pass this record
// over.
void weft_node_make_local(weftnode_t* node) {
  if (!node) return;
  node->is_local = true;
  node->has_connection = false;
  string_assign(&node->name, weft_layer()->options.node_name);
  string_assign(&node->version, weft_version_text());
}

// Starts a fresh connection on the record: counters, timers and synchronise state of the last one
// are cleared, while ready_count, failed_attempts and the master flag stay. Without a connection
// pointer the node is Ready at once; with one it is Pending until its first Response.
void weft_node_connect(weftnode_t* node, weftnode_send_fn send, weftnode_disconnect_fn disconnect, void* connection,
                       strview_t endpoint) {
  if (!node) return;
  node->state = WEFT_NODE_Ready;
  node->sync_pending = false;
  timeout_stop(&node->sync_timer);
  // Wraps from INT32_MAX to 1 instead of overflowing, and so passes over 0, the value
  // sync_version_seen is reset to below.
  node->sync_version = node->sync_version == INT32_MAX ? 1 : node->sync_version + 1;
  node->has_connection = connection != nullptr;
  node->sync_version_seen = 0;
  node->mbytes_in = node->mbytes_out = 0.0f;
  node->bytes_in = node->bytes_out = 0;
  node->latency_ms = 0;
  node->num_cameras_connected = 0;
  string_assign(&node->endpoint, endpoint);
  timeout_stop(&node->reconnect_timer);
  timeout_stop(&node->response_timer);
  node->send = send;
  node->disconnect = disconnect;
  node->connection = connection;
  if (connection) {
    node->state = WEFT_NODE_Pending;
    timeout_start(&node->reconnect_timer, 5, TIMEUNIT_SECONDS);
    // weft_node_is_unresponsive reads this timer. Each Response starts the 30 seconds again, so a
    // peer that never answers is noticed after the first 30.
    timeout_start(&node->response_timer, 30, TIMEUNIT_SECONDS);
  }
  weft_node_updated(node, false);
  weft_send_ping();
}

namespace {

// The master lost, by its own word or by a removal that holds: the next
// declaration after this one takes its place.
void lose_master(weftnode_t* node, const char* why) {
  weftlayer_t* w = weft_layer();
  if (!node || w->master != node) return;
  w->master = nullptr;
  log_print(LOG_LEVEL_INFO | LOG_OUTSIDE, LOG_CAT_NETWORK, "Node %s is no longer the master node: %s",
            node->header.name.text, why);
}

}  // namespace

// A claim is taken only from a connected, Ready node and only while the place is free; the first
// holder keeps it until it gives it up or is removed. Repeating a claim already granted changes
// nothing.
void weft_node_declare_master(weftnode_t* node, bool master) {
  weftlayer_t* w = weft_layer();
  if (!node || node->is_local || node->is_internal) return;
  if (!master) {
    lose_master(node, "it says so");
    return;
  }
  // Declared while still Pending: it counts once the node answers.
  if (!node->has_connection || node->state != WEFT_NODE_Ready || w->master == node) return;
  // When this node is the master, that shows only in its own is_master flag and not in the layer's
  // master pointer, so both have to be looked at.
  weftnode_t* local = w->local_node;
  if (w->master || (local && local->is_master)) {
    weftnode_t* current = w->master ? w->master : local;
    log_print(LOG_LEVEL_WARNING, LOG_CAT_NETWORK, "Node %s claims to be the master node; node %s is", node->header.name.text,
              current == local ? "this" : current->header.name.text);
    return;
  }
  w->master = node;
  log_print(LOG_LEVEL_INFO | LOG_OUTSIDE, LOG_CAT_NETWORK, "Node %s is the master node", node->header.name.text);
  weft_node_updated(node, false);
}

// A node that has never answered counts as gone even while Pending. One that answered before
// (ready_count 1 or more) and is Pending again does not, and neither does the master, however long
// it is disconnected.
bool weft_node_is_gone(const weftnode_t* node) {
  if (!node || node->is_local || node->is_internal || !node->has_connection || node == weft_master_node()) return false;
  return node->state == WEFT_NODE_Disconnected || node->state == WEFT_NODE_Removed || node->ready_count == 0;
}

namespace {

uint64_t held_by(const weftnode_t* node, bool photos) {
  return node ? (photos ? node->photos.count : node->cameras.count) : 0;
}

// Another node's record holder that is there now: Ready over the network.
bool shares_lists(const weftnode_t* node) {
  return node && !node->is_local && !node->is_internal && node->has_connection && node->state == WEFT_NODE_Ready;
}

// What one other node may hold of a list at most, and what the list has
// for other nodes' records: its bound less this node's own.
struct table_t {
  int64_t most;
  int64_t room;
};
table_t table_of(bool photos) {
  weftlayer_t* w = weft_layer();
  int64_t limit = photos ? w->remote_photo_limit : w->remote_camera_limit;
  // The room can be zero or negative when this node's own records reach the bound; weft_node_share
  // turns that into a share of 0.
  return {photos ? w->node_photo_share : w->node_camera_share, limit - (int64_t)held_by(w->local_node, photos)};
}

}  // namespace

// Splits the room evenly among the nodes that are Ready, up to the most one node may hold. With a
// limit of 1000 and 100 records of this node's own, the room is 900: three sharers get 300 each,
// or 250 if that is the most.
int64_t weft_node_share(const weftnode_t* owner, bool photos) {
  table_t table = table_of(photos);
  // An owner that is not Ready yet is counted here, as if it were already sharing. A Ready one is
  // counted by the loop, and adding it here too would count it twice.
  int64_t sharers = owner && !owner->is_local && !shares_lists(owner) ? 1 : 0;
  for (int64_t i = 0; i < weft_node_count(); ++i) sharers += shares_lists(weft_node_at(i));
  // With no owner given and no node Ready there are no sharers, hence the divisor of at least 1.
  int64_t share = table.room > 0 ? table.room / (sharers > 0 ? sharers : 1) : 0;
  return share < table.most ? share : table.most;
}

// Finds the node furthest above the share, or null when none is above it. With a share of 300 and
// nodes holding 350 and 420, the second is returned; on a tie the earlier one is.
weftnode_t* weft_node_over_share(const weftnode_t* owner, bool photos) {
  // One not Ready yet takes room that is free, or a gone node's: a node
  // that only writes takes nothing of the nodes that are there.
  if (!shares_lists(owner)) return nullptr;
  int64_t share = weft_node_share(owner, photos);
  weftnode_t* most = nullptr;
  int64_t over = 0;
  for (int64_t i = 0; i < weft_node_count(); ++i) {
    weftnode_t* node = weft_node_at(i);
    if (node == owner || node->is_local) continue;
    int64_t past = (int64_t)held_by(node, photos) - share;
    if (past > over) {
      over = past;
      most = node;
    }
  }
  return most;
}

// Answers whether a record may be added for this owner: none when its share is used up, add while
// the whole list is below its bound, reclaim when another record has to make way first. A null
// owner or this node itself skips the share and meets only the bound.
weftroom_t weft_node_room(const weftnode_t* owner, bool photos, stringid_t key) {
  weftlayer_t* w = weft_layer();
  if (owner && !owner->is_local) {
    // Below a share among every node there is, a report (one of a whole
    // session, often) needs no walk of the nodes.
    int64_t held = (int64_t)held_by(owner, photos);
    table_t table = table_of(photos);
    // At most every listed node and the owner share, so the true share is never below room /
    // (count + 1), unless the most one node may hold is smaller. With room 900 and 8 nodes, an
    // owner holding 99 is below 100 and passes without the walk.
    bool under = held < table.most && held < table.room / (weft_node_count() + 1);
    int64_t share = under ? table.most : weft_node_share(owner, photos);
    if (held >= share) {
      // A format each, so that the one kind's refusals are counted apart from the other's.
      log_print(LOG_LEVEL_WARNING | LOG_OUTSIDE, LOG_CAT_NETWORK,
                photos ? "Photo record refused: node %s holds its share of %lld: %s"
                       : "Camera record refused: node %s holds its share of %lld: %s",
                owner->header.name.text, (long long)share, camera_escaped_t(key).text());
      return weftroom_t::none;
    }
  }
  const registry_t* list = photos ? &w->photos : &w->cameras;
  int64_t limit = photos ? w->remote_photo_limit : w->remote_camera_limit;
  return (int64_t)list->objects.count < limit ? weftroom_t::add : weftroom_t::reclaim;
}

// This node's own flag goes before the recorded master, so a remote master recorded earlier does
// not count while this node is one.
weftnode_t* weft_master_node() {
  weftlayer_t* w = weft_layer();
  weftnode_t* local = w->local_node;
  if (local && local->is_master) return local;
  return w->master;
}

void weft_node_disconnect(weftnode_t* node) {
  if (!node || node->is_local) return;
  // Its records may make way for another node's now.
  weft_layer()->none_to_reclaim[0] = weft_layer()->none_to_reclaim[1] = false;
  // A master that is only disconnected stays the master: it comes back as
  // one, and a node that claims the place meanwhile does not get it.
  if (node->state == WEFT_NODE_Removed) lose_master(node, "it was removed");
  // Called while connection and send are still set, because the hook gets nothing but the node to
  // find its connection by; they are cleared only afterwards.
  if (node->disconnect) node->disconnect(node);
  // Must come before the state changes, since only a try that was never answered counts as failed.
  // The first and second failures leave verbose alone; the third in a row turns it off.
  if (node->state == WEFT_NODE_Pending && ++node->failed_attempts > 2) node->verbose = false;
  // Removed has to survive a disconnect: network_dispatch_received drops messages by that state,
  // and weft_node_reconnect_due passes over it.
  if (node->state != WEFT_NODE_Removed) node->state = WEFT_NODE_Disconnected;
  node->mbytes_in = node->mbytes_out = 0.0f;
  node->bytes_in = node->bytes_out = 0;
  node->latency_ms = 0;
  node->num_cameras_connected = 0;
  node->send = nullptr;
  node->disconnect = nullptr;
  node->connection = nullptr;
  if (node->has_connection) timeout_start(&node->reconnect_timer, 5, TIMEUNIT_SECONDS);
  // Comes after send is cleared, so weft_node_send passes nothing more to this node while its
  // transfers are interrupted.
  weft_transfer_interrupt_node(node);
  weft_node_updated(node, false);
}

namespace {

// Whether `message` is a whole message within its own byte count.
bool is_whole(const msg_t* message) {
  // The end is taken from the message's own num_bytes, so a caller must already know that this
  // many bytes are readable, as network_receive does by comparing it with the frame's size.
  msg_t header = msg_header(message);
  return msg_validate_container(message, message, reinterpret_cast<const uint8_t*>(message) + header.num_bytes);
}

}  // namespace

// False means that the data was not a whole message from this node, and network_dispatch_received
// then disconnects it. What the dispatch returns is left out on purpose of that answer: a message
// its handler turns down does not cost the node its connection.
bool weft_node_receive(weftnode_t* node, const msg_t* message) {
  if (!node || !message) return false;
  // Nothing about the node changes for data that is not a whole message
  // from it, not even its liveness.
  if (!is_whole(message) || !weft_msg_sender_agrees(node, message)) return false;
  msg_t header = msg_header(message);
  // Only a Response shows that the node hears this one. A peer that merely writes stays Pending
  // and runs into the response timeout.
  if (node->has_connection && header.type == msg_type_t::Response) {
    if (node->state == WEFT_NODE_Pending) {
      ++node->ready_count;
      node->state = WEFT_NODE_Ready;
      node->verbose = true;
      node->failed_attempts = 0;
      // A claim made while Pending was stored in is_master but not granted. It is put forward
      // again here, after the state is Ready, because weft_node_declare_master turns down any
      // other state.
      if (node->is_master) weft_node_declare_master(node, true);
    }
    timeout_start(&node->response_timer, 30, TIMEUNIT_SECONDS);
  }
  // Added in 64 bits and capped at INT32_MAX, so a busy interval cannot wrap the counter to a
  // negative number.
  int64_t bytes = (int64_t)node->bytes_in + header.num_bytes;
  node->bytes_in = bytes > INT32_MAX ? INT32_MAX : (int32_t)bytes;
  weft_node_dispatch(node, message);
  weft_node_updated(node, false);
  return true;
}

// Unlike weft_node_receive, this neither compares the sender with the node nor touches its state,
// timers or byte counts, and it returns what the dispatch returns.
bool weft_node_handle_message(weftnode_t* node, const msg_t* message) {
  if (!node || !message || !is_whole(message)) return false;
  if (msg_has_inprocess_fields(message)) {
    log_print(LOG_LEVEL_WARNING, LOG_CAT_NETWORK, "%s for node %s dropped: it carries in-process fields",
              msgfield_name(msg_header(message).id).text, node->header.name.text);
    return false;
  }
  return weft_node_dispatch(node, message);
}

void weft_node_request_synchronise(weftnode_t* node) {
  if (!node || !node->send || !weft_msg_begin(msgfield_t::SynchroniseMsg)) return;
  msg_add_bool(weft_msg_builder(), msgfield_t::NodeSyncLocal, true);
  msg_t* message = weft_msg_finish();
  if (!message) return;
  message->type = msg_type_t::Request;
  node->sync_pending = true;
  // weft_node_send stamps next_ref_num on the request and then advances it, so the number is noted
  // before the send: if it is 41 here, the request leaves as 41. Nothing else may be sent to this
  // node in between.
  node->sync_ref_num = (uint32_t)node->next_ref_num;
  timeout_start(&node->sync_timer, WEFT_SYNC_TIMEOUT_SECONDS, TIMEUNIT_SECONDS);
  weft_node_send(node, message);
}

bool weft_node_key_is_local(strview_t key) { return names_local_node(key); }

bool weft_node_is_local(const weftnode_t* node) { return node && node == weft_layer()->local_node; }

bool weft_node_is_unresponsive(const weftnode_t* node) {
  return node && node->has_connection && node->state != WEFT_NODE_Disconnected &&
         node->state != WEFT_NODE_Removed && timeout_expired(&node->response_timer);
}

bool weft_node_reconnect_due(const weftnode_t* node) {
  return node && node->has_connection && node->state == WEFT_NODE_Disconnected &&
         timeout_expired(&node->reconnect_timer);
}

// Opens no connection itself. It closes the present one and starts the 5 second timer, after which
// weft_node_reconnect_due is true. Removed is lifted first because weft_node_disconnect would keep
// it.
void weft_node_reconnect(weftnode_t* node) {
  if (!node || !node->has_connection) return;
  if (node->state == WEFT_NODE_Removed) node->state = WEFT_NODE_Disconnected;
  weft_node_disconnect(node);
}

void weft_node_set_removed(weftnode_t* node) {
  if (!node || !node->has_connection) return;
  // Set before the disconnect, which by this state takes the master's place away from the node and
  // leaves the state as it is.
  node->state = WEFT_NODE_Removed;
  weft_node_disconnect(node);
}

// Keeps the record from expiring, so it is not reused for another node when the table is full.
void weft_node_set_manual(weftnode_t* node) {
  if (node) node->is_manual = true;
}

void weft_node_set_internal(weftnode_t* node) {
  if (node) node->is_internal = true;
}

// There is one event sink: a later call replaces the node set before.
void weft_node_set_api(weftnode_t* node) {
  if (!node) return;
  node->is_api = true;
  weft_layer()->event_sink = node;
}

// A node may report only on records it owns. A message without a node key passes the first test,
// but the owner still has to be the sender; the first reason that applies is the one logged.
bool weft_node_may_report(const weftnode_t* owner, const weftnode_t* sender, const msg_t* message, const char* what,
                          strview_t key) {
  if (!sender) return false;
  strview_t node_key;
  const char* why = nullptr;
  if (weft_field_string(message, msgfield_t::NodeKey, &node_key) && !strview_equal(node_key, sender->header.name))
    why = "it names another node";
  else if (!owner)
    why = "it has no owner, and only this node's own refresh takes such a record";
  else if (owner != sender)
    why = weft_node_is_local(owner) ? "it is this node's" : "it is another node's";
  if (!why) return true;
  log_print(LOG_LEVEL_WARNING, LOG_CAT_NETWORK, "Report from node %s about %s %s ignored: %s", sender->header.name.text,
            what, camera_escaped_t(key).text(), why);
  return false;
}

bool weft_node_apply_message(weftnode_t* node, weftnode_t* sender, const msg_t* message) {
  if (!node || !message) return false;
  // A missing sender counts as not local, so this node's record changes only through its own
  // messages.
  if (weft_node_is_local(node) && !weft_node_is_local(sender)) {
    log_print(LOG_LEVEL_WARNING, LOG_CAT_NETWORK, "Node report from %s about this node ignored",
              sender ? sender->header.name.text : "nobody");
    return false;
  }
  bool changed = false, endpoint_changed = false, local_name_changed = false;
  strview_t text;
  if (weft_field_string(message, msgfield_t::NodeName, &text)) {
    string_t clean;
    string_init(&clean);
    weft_clean_name(&clean, text);
    // The cleaned name is what gets compared, so a name that differs only in what cleaning removes
    // is no change.
    if (weft_string_update(&node->name, clean)) {
      changed = true;
      if (weft_node_is_local(node)) {
        string_assign(&weft_layer()->options.node_name, node->name);
        local_name_changed = true;
      }
    }
    string_free(&clean);
  }
  if (weft_field_string(message, msgfield_t::NodeEndpoint, &text)) endpoint_changed = weft_string_update(&node->endpoint, text);
  if (weft_field_string(message, msgfield_t::NodeVersion, &text)) changed |= weft_string_update(&node->version, text);
  bool flag, declared = false, master = false;
  if (weft_field_bool(message, msgfield_t::NodeIsMaster, &flag)) {
    // Stored even when the claim is not granted below, so that weft_node_receive can put it
    // forward once the node answers.
    changed |= weft_value_update(&node->is_master, flag);
    declared = true;
    master = flag;
  }
  if (weft_field_bool(message, msgfield_t::NodeIsLiveviewConsumer, &flag))
    changed |= weft_value_update(&node->is_liveview_consumer, flag);
  if (weft_field_string(message, msgfield_t::NodeTransferMode, &text))
    changed |= weft_value_update(&node->transfer_mode, weft_transfer_mode_parse(text));
  // The connection belongs to the old endpoint, so it is dropped. This leaves the node
  // Disconnected, and a claim in the same message then waits for the next answer.
  if (endpoint_changed) weft_node_disconnect(node);
  // Every report of the node declares anew: a node that was master before
  // this node had none takes the place once it is free.
  if (declared) weft_node_declare_master(node, master);
  if (endpoint_changed || changed) weft_node_updated(node, true);
  if (local_name_changed) weft_notify_options_updated();
  return true;
}

bool weft_node_rename_local(weftnode_t* sender, strview_t name) {
  weftlayer_t* w = weft_layer();
  weftnode_t* local = w->local_node;
  // A rename is taken from an API node or from a connected node that is Ready; one still Pending
  // has not answered yet and is ignored.
  bool genuine = sender && !sender->is_local && (sender->is_api || (sender->has_connection && sender->state == WEFT_NODE_Ready));
  if (!local || !genuine) {
    log_print(LOG_LEVEL_WARNING, LOG_CAT_NETWORK, "Rename of this node by %s ignored",
              sender ? sender->header.name.text : "nobody");
    return false;
  }
  string_t clean;
  string_init(&clean);
  weft_clean_name(&clean, name);
  bool ok = clean.length > 0;
  // An unchanged name still succeeds, but applies and announces nothing. A name that cleaning
  // leaves empty is refused.
  if (ok && !strview_equal(clean, w->options.node_name)) {
    string_assign(&w->options.node_name, clean);
    weft_apply_options();
    weft_notify_options_updated();
  }
  string_free(&clean);
  return ok;
}

// relay also passes the change to weft_report_node. Callers set it for fields a node reports about
// itself, and leave it off for connection state and traffic, which are this node's own view.
void weft_node_updated(weftnode_t* node, bool relay) {
  if (!node) return;
  ++node->update_count;
  weft_layer()->node_data_changed = true;
  weft_notify_node_updated(node);
  if (relay) weft_report_node(node);
}

void weft_node_send(weftnode_t* node, msg_t* message) {
  if (!node || node->is_local || !node->send || !message) return;
  // Numbers run separately for each node. A Response keeps the ref_num it came with, which the
  // caller must have set.
  if (message->type != msg_type_t::Response) message->ref_num = (uint32_t)node->next_ref_num++;
  node->send(node, message);
}

// One message serves all nodes. Unless it is a Response, its ref_num is rewritten for each, and
// afterwards holds the number of the last node it was sent to.
void weft_send_to_all_nodes(msg_t* message) {
  for (int64_t i = 0; i < weft_node_count(); ++i) weft_node_send(weft_node_at(i), message);
}

void weft_update_nodes() {
  weftlayer_t* w = weft_layer();
  if (!w->node_data_changed) return;
  // Cleared first: a listener that changes node data meanwhile is seen next tick.
  w->node_data_changed = false;
  int32_t connected = 0, remote = 0;
  int64_t count = weft_node_count();
  for (int64_t i = 0; i < count; ++i) {
    const weftnode_t* node = weft_node_at(i);
    connected += is_connected_state(node->state);
    remote += !node->is_local;
  }
  w->connected_nodes = connected;
  w->remote_nodes = remote;
  // The count is read again on each pass because the listeners called in this loop may add nodes;
  // the loop above calls none.
  for (int64_t i = 0; i < weft_node_count(); ++i) {
    weftnode_t* node = weft_node_at(i);
    int32_t cameras = 0;
    if (is_connected_state(node->state))
      for (uint64_t c = 0; c < node->cameras.count; ++c) cameras += weft_camera_is_connected(node->cameras.data[c]);
    if (cameras == node->num_cameras_connected) continue;
    // Done by hand instead of through weft_node_updated, which would raise node_data_changed again
    // and cause another count next tick.
    ++node->update_count;
    node->num_cameras_connected = cameras;
    weft_notify_node_updated(node);
  }
}

void weft_update_node_stats() {
  weftlayer_t* w = weft_layer();
  w->total_in_rate = w->total_out_rate = 0.0f;
  int64_t count = weft_node_count();
  if (count == 0) return;
  uint64_t start = w->stats_timer.start;
  uint64_t now = time_counter();
  // Zero when the timer was never started or no time has passed. The timer is only read here, not
  // restarted.
  uint64_t elapsed_us = start && now > start ? ticks_to_time(now - start, TIMEUNIT_MICROSECONDS) : 0;
  int64_t total_in = 0, total_out = 0;
  for (int64_t i = 0; i < weft_node_count(); ++i) {
    weftnode_t* node = weft_node_at(i);
    total_in += node->bytes_in;
    total_out += node->bytes_out;
    // Bytes per microsecond are megabytes per second; no interval, no rate.
    node->mbytes_in = elapsed_us ? (float)node->bytes_in / (float)elapsed_us : 0.0f;
    node->mbytes_out = elapsed_us ? (float)node->bytes_out / (float)elapsed_us : 0.0f;
    // Cleared even without an interval, so bytes counted before the first measurement never show
    // up in a rate. For example, 3000000 bytes over 1000000 microseconds give 3.0.
    node->bytes_in = node->bytes_out = 0;
    ++node->update_count;
    w->node_data_changed = true;
    weft_notify_node_updated(node);
  }
  if (elapsed_us) {
    w->total_in_rate = (float)total_in / (float)elapsed_us;
    w->total_out_rate = (float)total_out / (float)elapsed_us;
  }
}

weftnode_t* weft_node_at(int64_t index) { return weft_record_at<weftnode_t>(&weft_layer()->nodes, index); }

int64_t weft_node_count() { return (int64_t)weft_layer()->nodes.objects.count; }

void weft_node_release(object_t* object) {
  weftnode_t* node = reinterpret_cast<weftnode_t*>(object);
  // The references are given up while the lists still exist; free_contents then frees the lists
  // themselves.
  for (uint64_t i = 0; i < node->cameras.count; ++i) object_release(weft_object(node->cameras.data[i]));
  for (uint64_t i = 0; i < node->photos.count; ++i) object_release(weft_object(node->photos.data[i]));
  free_contents(node);
  weftlayer_t* w = weft_layer();
  // The layer holds these as plain pointers without a reference of their own, so each one naming
  // this node is cleared before the record goes.
  if (w->event_sink == node) w->event_sink = nullptr;
  if (w->local_node == node) w->local_node = nullptr;
  if (w->master == node) w->master = nullptr;
  weft_liveview_forget_node(node);
  object_release_name(object);
}

}  // namespace vekt
