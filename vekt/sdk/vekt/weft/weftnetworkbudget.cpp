// How many connections the node network holds: the open-file limit, the
// dealers' budget with its pending limit, the router's inbound bounds.

#include "vekt/weft/weftnetwork.h"

#include <sys/resource.h>

#include <cerrno>
#include <cstring>

#include "vekt/core/log.h"
#include "vekt/core/time.h"
#include "vekt/weft/inline/network_core.h"
#include "vekt/weft/weft.h"
#include "vekt/weft/weftapi.h"

namespace vekt {

namespace {

using detail::is_newcomer;
using detail::is_wanted;

// A newcomer being tried that this node does not want and that has not
// written to it: made from another node's word alone, it may be anybody's
// invention. With `writers`, one that wrote and has had the time a real
// node takes to answer its ping many times over, too.
weftnode_t* newcomer_to_drop(bool writers) {
  for (int pass = 0; pass < (writers ? 2 : 1); ++pass)
    for (int64_t i = 0; i < weft_node_count(); ++i) {
      weftnode_t* node = weft_node_at(i);
      if (!node->connection || node->state != WEFT_NODE_Pending || !is_newcomer(node) || is_wanted(node)) continue;
      if (pass == 0 ? !node->has_written : timeout_expired(&node->reconnect_timer)) return node;
    }
  return nullptr;
}

// A newcomer being tried that `node` takes the place of, or none: for a
// node this node wants, any it does not; for one that wrote, one that did
// not or that did and let its chance to answer pass, so that writers that
// never answer cannot keep a node that does waiting.
weftnode_t* gives_way_to(const weftnode_t* node) {
  if (is_wanted(node)) {
    if (weftnode_t* other = newcomer_to_drop(false)) return other;
    for (int64_t i = 0; i < weft_node_count(); ++i) {
      weftnode_t* other = weft_node_at(i);
      if (other->connection && other->state == WEFT_NODE_Pending && is_newcomer(other) && !is_wanted(other))
        return other;
    }
    return nullptr;
  }
  return node->has_written ? newcomer_to_drop(true) : nullptr;
}

}  // namespace

namespace detail {

// Never answered and not added by hand: connected only within the pending limit.
bool is_newcomer(const weftnode_t* node) { return node->ready_count == 0 && !node->is_manual; }

// Added by hand or found by discovery: this node asked for it, so its
// connections get a place, here and at the router.
bool is_wanted(const weftnode_t* node) { return node->is_manual || node->is_discovered; }

int32_t pending_newcomers() {
  int32_t pending = 0;
  for (int64_t i = 0; i < weft_node_count(); ++i) {
    const weftnode_t* node = weft_node_at(i);
    pending += node->connection && node->state == WEFT_NODE_Pending && is_newcomer(node);
  }
  return pending;
}

namespace {

void drop_for(weftnode_t* gives, strview_t taker) {
  log_print(LOG_LEVEL_VERBOSE | LOG_OUTSIDE, LOG_CAT_NETWORK, "WEFT node %s, which never answered, makes way for node %.*s",
            gives->header.name.text, (int)taker.length, taker.text);
  weft_node_disconnect(gives);
}

}  // namespace

// A node that wrote to this one (at `writer`) is really there: where the
// places are taken, one that may not be makes way for it.
bool make_way_for(strview_t writer) {
  weftnode_t* unproven = newcomer_to_drop(false);
  if (!unproven) return false;
  drop_for(unproven, writer);
  return true;
}

// Whether a dealer may be opened for `node` now.
bool may_open_dealer(const weftnode_t* node) {
  networkstate_t& n = g_net;
  int32_t dealers = 0;
  for (int64_t i = 0; i < weft_node_count(); ++i) dealers += weft_node_at(i)->connection != nullptr;
  int32_t pending = pending_newcomers();
  int32_t budget = network_connection_budget();
  bool crowded = is_newcomer(node) && pending >= NETWORK_PENDING_LIMIT;
  // One that wrote, and one this node wants, take the place of a newcomer
  // of less standing.
  if (dealers >= budget || crowded) {
    if (weftnode_t* gives = gives_way_to(node)) {
      drop_for(gives, node->header.name);
      return true;
    }
  }
  if (dealers >= budget) {
    if (!n.budget_warned)
      log_print(LOG_LEVEL_WARNING, LOG_CAT_NETWORK,
                "WEFT node %s not connected: this node holds %d connections, as many as its open-file limit allows",
                node->header.name.text, dealers);
    n.budget_warned = true;
    return false;
  }
  n.budget_warned = false;
  if (crowded) {
    log_print(LOG_LEVEL_VERBOSE | LOG_OUTSIDE, LOG_CAT_NETWORK,
              "WEFT node %s waits for a connection: %d nodes are being tried", node->header.name.text, pending);
    return false;
  }
  return true;
}

// The router's connections: as many as the nodes the descriptors allow,
// and a few for nodes that reconnect before their last connection ends.
bool guard_router() {
  networkstate_t& n = g_net;
  inboundlimits_t limits;
  limits.total = network_connection_budget() + (int32_t)NETWORK_INBOUND_SLACK;
  limits.per_source = NETWORK_INBOUND_PER_SOURCE;
  limits.unproven = NETWORK_INBOUND_UNPROVEN;
  // Addresses that wrote leave the newcomers their places.
  limits.proven = limits.total > NETWORK_INBOUND_UNPROVEN ? limits.total - NETWORK_INBOUND_UNPROVEN : 1;
  limits.make_way = true;  // a real node gets in past any number of idle connections
  n.inbound = inbound_open(n.context, n.router, limits, "WEFT", LOG_CAT_NETWORK, n.key.set);
  // The nodes that wrote before the router was opened again are still real,
  // and those it wanted still wanted.
  for (int64_t i = 0; n.inbound && i < weft_node_count(); ++i) {
    weftnode_t* node = weft_node_at(i);
    if (node->has_written) inbound_prove(n.inbound, node->header.name);
    if (is_wanted(node)) inbound_favour(n.inbound, node->header.name);
  }
  return n.inbound != nullptr;
}

}  // namespace detail

void network_raise_descriptor_limit() {
  struct rlimit limit;
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) {
    log_print(LOG_LEVEL_WARNING, LOG_CAT_NETWORK, "Open file limit unknown: %s", std::strerror(errno));
    return;
  }
  rlim_t before = limit.rlim_cur;
  if (limit.rlim_max == RLIM_INFINITY || limit.rlim_max > limit.rlim_cur) {
    // An unlimited hard limit is met with a large finite one.
    limit.rlim_cur = limit.rlim_max == RLIM_INFINITY ? (rlim_t)1 << 20 : limit.rlim_max;
    if (limit.rlim_cur > before && ::setrlimit(RLIMIT_NOFILE, &limit) != 0) {
      log_print(LOG_LEVEL_WARNING, LOG_CAT_NETWORK, "Open file limit not raised from %llu: %s",
                (unsigned long long)before, std::strerror(errno));
      return;
    }
  }
  ::getrlimit(RLIMIT_NOFILE, &limit);
  log_print(LOG_LEVEL_INFO, LOG_CAT_NETWORK, "Open file limit: %llu (was %llu); at most %d node connections",
            (unsigned long long)limit.rlim_cur, (unsigned long long)before, network_connection_budget());
}

int32_t network_connection_budget() {
  struct rlimit limit;
  uint64_t most = (uint64_t)weft_layer()->remote_node_limit;
  uint64_t files = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY ? (uint64_t)limit.rlim_cur
                                                                                             : UINT64_MAX;
  // Besides the reserve: the router's connections past one per node, and
  // the external API's.
  uint64_t kept = NETWORK_DESCRIPTOR_RESERVE + NETWORK_INBOUND_SLACK + 2 * (uint64_t)API_CONNECTION_LIMIT;
  uint64_t budget = files > kept ? (files - kept) / NETWORK_DESCRIPTORS_PER_NODE : 1;
  if (budget > most) budget = most;
  if (budget < 1) budget = 1;
  return (int32_t)budget;
}

}  // namespace vekt
