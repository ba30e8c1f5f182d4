#pragma once
// The node network's own state, shared by the files that implement
// weftnetwork.h (weftnetwork*.cpp). GUI thread only, as they are.

#include <zmq.h>

#include <atomic>
#include <cstdint>

#include "vekt/core/log.h"
#include "vekt/core/string.h"
#include "vekt/core/time.h"
#include "vekt/weft/weftinbound.h"
#include "vekt/weft/weftkey.h"
#include "vekt/weft/weftnetwork.h"

namespace vekt {
namespace detail {

struct networkstate_t {
  int32_t state = 0;
  bool enabled = false;
  int32_t last_read_error = 0;
  void* context = nullptr;
  void* router = nullptr;
  uint32_t bound_port = 0;
  string_t local_address;
  string_t endpoint;
  timeout_t rebind_timer;
  network_addresses_fn provider = nullptr;
  void* provider_user = nullptr;
  int32_t send_hwm = NETWORK_SEND_HWM;
  uint64_t send_queue_bytes = NETWORK_SEND_QUEUE_BYTES;
  int32_t frame_budget = NETWORK_RECEIVE_FRAMES_PER_TICK;
  uint64_t byte_budget = NETWORK_RECEIVE_BYTES_PER_TICK;
  uint64_t liveview_dropped = 0;
  bool budget_warned = false;  // the connection budget was met; said once until it is not
  weftkey_t key;               // the network key applied; not set without one
  string_t key_text;           // its stored form, to see a change
  bool key_unusable = false;   // a key is set that gave no keys: the network stays closed
  void* zap = nullptr;         // with a key: the handler that admits clients of the rig's key pair
  inbound_t* inbound = nullptr;  // the router's connections, held to bounds
};

extern networkstate_t g_net;

// A node's connection: its DEALER socket and the bytes of the large frames
// sent on it that ZeroMQ still holds. Each of them holds a reference, so
// the count outlives the socket until ZeroMQ has let go of every one.
struct dealer_t {
  void* socket = nullptr;               // GUI thread only
  std::atomic<uint64_t> queued{0};      // bytes of large frames not yet written out
  std::atomic<int64_t> references{1};   // the node's, and one per frame held
};

inline const char* error_text(int error) { return zmq_strerror(error); }

inline void set_int_option(void* socket, int option, int value) {
  zmq_setsockopt(socket, option, &value, sizeof value);
}

// "tcp://<key>:<port>" for a node keyed by its IPv4 address.
inline void node_endpoint(string_t* out, strview_t key, uint32_t port) {
  string_format(out, "tcp://%.*s:%u", (int)key.length, key.text, port);
}

// weftnetwork.cpp
void close_guards();
// weftnetworkbudget.cpp
bool is_newcomer(const weftnode_t* node);
bool is_wanted(const weftnode_t* node);
int32_t pending_newcomers();
bool make_way_for(strview_t writer);
bool may_open_dealer(const weftnode_t* node);
bool guard_router();
// weftnetworkkey.cpp
bool apply_key();
bool secure_router();
void serve_zap();
void note_refusals();
// weftnetworksendpool.cpp
// Null (logged) when memory runs out; the socket is then the caller's.
dealer_t* dealer_open(void* socket);
// Closes the socket; the record goes once ZeroMQ holds no frame of it.
void dealer_close(dealer_t* dealer);
uint64_t dealer_queued(const dealer_t* dealer);
// A frame of `size` bytes for `dealer` to fill; one of at least
// NETWORK_SEND_POOLED_BYTES is counted in its queue until ZeroMQ lets go
// of it. False (logged) when none can be had.
bool frame_init(zmq_msg_t* frame, uint32_t size, dealer_t* dealer);
void send_pool_release();
// weftnetworkreceive.cpp
weftnode_t* find_or_create_node(strview_t key);

}  // namespace detail
}  // namespace vekt
