// How many connections the node network holds: the open-file limit, the
// dealers' budget with its pending limit, the router's inbound bounds.

#include "vekt/weft/weftnetwork.h"

#include <sys/resource.h>

#include <cerrno>
#include <cstring>

#include "vekt/core/log.h"
#include "vekt/weft/inline/network_core.h"
#include "vekt/weft/weft.h"
#include "vekt/weft/weftapi.h"

namespace vekt {

namespace {

using detail::is_newcomer;

// A newcomer being tried that has not written to this node: made from a
// datagram or another node's word alone, it may be anybody's invention.
weftnode_t* unproven_newcomer() {
  for (int64_t i = 0; i < weft_node_count(); ++i) {
    weftnode_t* node = weft_node_at(i);
    if (node->connection && node->state == WEFT_NODE_Pending && is_newcomer(node) && !node->has_written) return node;
  }
  return nullptr;
}

}  // namespace

namespace detail {

// Never answered and not added by hand: connected only within the pending limit.
bool is_newcomer(const weftnode_t* node) { return node->ready_count == 0 && !node->is_manual; }

int32_t pending_newcomers() {
  int32_t pending = 0;
  for (int64_t i = 0; i < weft_node_count(); ++i) {
    const weftnode_t* node = weft_node_at(i);
    pending += node->connection && node->state == WEFT_NODE_Pending && is_newcomer(node);
  }
  return pending;
}

// A node that wrote to this one (at `writer`) is really there: where the
// places are taken, one that may not be makes way for it.
bool make_way_for(strview_t writer) {
  weftnode_t* unproven = unproven_newcomer();
  if (!unproven) return false;
  log_print(LOG_LEVEL_VERBOSE | LOG_OUTSIDE, LOG_CAT_NETWORK,
            "WEFT node %s, which never answered, makes way for node %.*s", unproven->header.name.text,
            (int)writer.length, writer.text);
  weft_node_disconnect(unproven);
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
  if ((dealers >= budget || crowded) && node->has_written && make_way_for(node->header.name)) return true;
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
  limits.make_way = true;  // a real node gets in past any number of idle connections
  n.inbound = inbound_open(n.context, n.router, limits, "WEFT", LOG_CAT_NETWORK, n.key.set);
  // The nodes that wrote before the router was opened again are still real.
  for (int64_t i = 0; n.inbound && i < weft_node_count(); ++i)
    if (weft_node_at(i)->has_written) inbound_prove(n.inbound, weft_node_at(i)->header.name);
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
