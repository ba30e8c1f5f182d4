// The network key on the router: a CURVE server whose ZAP handler admits
// only clients of the rig's key pair.

#include "vekt/weft/weftnetwork.h"

#include <zmq.h>

#include <cerrno>
#include <cstring>

#include "vekt/core/log.h"
#include "vekt/weft/inline/network_core.h"
#include "vekt/weft/weft.h"

namespace vekt {

namespace {

using detail::g_net;
using detail::networkstate_t;

constexpr const char* kZapEndpoint = "inproc://zeromq.zap.01";

// However often a node without the key tries. One format for each reason:
// a node retrying with another key must not use up the lines that would say
// a keyless node is knocking too.
void refused(bool keyless) {
  if (keyless)
    log_print(LOG_LEVEL_WARNING | LOG_OUTSIDE, LOG_CAT_NETWORK,
              "WEFT connection refused on %s: the node has no network key", g_net.endpoint.text);
  else
    log_print(LOG_LEVEL_WARNING | LOG_OUTSIDE, LOG_CAT_NETWORK,
              "WEFT connection refused on %s: the node holds another network key", g_net.endpoint.text);
}

// One frame of a request, kept whole when short (longer ones are no ZAP
// field this node reads).
struct zapfield_t {
  char bytes[256];
  size_t size = 0;
  bool is(const char* text) const { return size == std::strlen(text) && std::memcmp(bytes, text, size) == 0; }
};

}  // namespace

namespace detail {

// Takes the weft options' network key when it changed; true then. Neither
// the key nor anything made of it is ever logged.
bool apply_key() {
  networkstate_t& n = g_net;
  strview_t text = weft_options()->network_key;
  if (strview_equal(text, n.key_text) && !n.key_unusable) return false;
  bool had = n.key.set || n.key_unusable;
  string_assign(&n.key_text, text);
  weftkey_t next;
  n.key_unusable = !weft_key_derive(text, &next);
  n.key = next;
  weft_key_clear(&next);
  if (n.key_unusable)
    log_print(LOG_LEVEL_ERROR, LOG_CAT_NETWORK, "Node network closed: the network key cannot be used (%s)",
              zmq_has("curve") ? "it could not be derived" : "this ZeroMQ has no CURVE security");
  else if (n.key.set)
    log_text(LOG_LEVEL_INFO, LOG_CAT_NETWORK, "Node network key set: only nodes holding the same key connect");
  else if (had)
    log_text(LOG_LEVEL_INFO, LOG_CAT_NETWORK, "Node network key removed: any node that reaches the port connects");
  return true;
}

// The router as a CURVE server of the rig's key pair, with the handler that
// admits only clients of that pair.
bool secure_router() {
  networkstate_t& n = g_net;
  int server = 1;
  const char domain[] = "weft";
  bool ok = zmq_setsockopt(n.router, ZMQ_CURVE_SERVER, &server, sizeof server) == 0 &&
            zmq_setsockopt(n.router, ZMQ_CURVE_SECRETKEY, n.key.curve_secret, WEFT_KEY_BYTES) == 0 &&
            zmq_setsockopt(n.router, ZMQ_ZAP_DOMAIN, domain, sizeof domain - 1) == 0;
  n.zap = ok ? zmq_socket(n.context, ZMQ_REP) : nullptr;
  ok = n.zap && network_bind(n.zap, kZapEndpoint);
  if (ok) network_set_linger(n.zap, LOG_CAT_NETWORK);
  if (!ok) {
    log_print(LOG_LEVEL_ERROR, LOG_CAT_NETWORK, "Failed to secure network router socket: %s - %s", n.endpoint.text,
              error_text(errno));
    close_guards();
  }
  return ok;
}

// ZeroMQ asks whether each client that got through the CURVE handshake may
// connect: only one with the rig's public key, which only a node holding
// the network key can prove it owns.
void serve_zap() {
  networkstate_t& n = g_net;
  if (!n.zap) return;
  zmq_msg_t frame;
  zmq_msg_init(&frame);
  for (int served = 0; served < 256 && zmq_msg_recv(&frame, n.zap, ZMQ_DONTWAIT) >= 0; ++served) {
    // version, request id, domain, address, identity, mechanism, credentials
    zapfield_t fields[7];
    for (int i = 0;; ++i) {
      if (i < 7) {
        size_t size = zmq_msg_size(&frame);
        fields[i].size = size < sizeof fields[i].bytes ? size : sizeof fields[i].bytes - 1;
        std::memcpy(fields[i].bytes, zmq_msg_data(&frame), fields[i].size);
        fields[i].bytes[fields[i].size] = 0;
      }
      if (!zmq_msg_more(&frame) || zmq_msg_recv(&frame, n.zap, ZMQ_DONTWAIT) < 0) break;
    }
    bool admitted = fields[5].is("CURVE") && fields[6].size == WEFT_KEY_BYTES &&
                    std::memcmp(fields[6].bytes, n.key.curve_public, WEFT_KEY_BYTES) == 0;
    if (!admitted)
      // As often as a client cares to try: a burst of lines, then counted.
      log_print(LOG_LEVEL_WARNING | LOG_OUTSIDE, LOG_CAT_NETWORK,
                "WEFT connection from %s refused: it holds another network key", fields[3].bytes);
    const strview_t reply[6] = {strview_make("1.0"), {fields[1].bytes, fields[1].size},
                                strview_make(admitted ? "200" : "400"), strview_make(admitted ? "OK" : "Not this rig"),
                                strview_empty, strview_empty};
    for (int i = 0; i < 6; ++i) zmq_send(n.zap, reply[i].text, reply[i].length, i < 5 ? ZMQ_SNDMORE : 0);
  }
  zmq_msg_close(&frame);
}

// The router's refused handshakes: a node without the key, or with another
// (the handler logs a refused key with its address).
void note_refusals() {
  uint64_t keyless = 0, other = 0;
  inbound_take_refusals(g_net.inbound, &keyless, &other);
  for (; keyless > 0; --keyless) refused(true);
  for (; other > 0; --other) refused(false);
}

}  // namespace detail

const weftkey_t* network_key() { return &g_net.key; }

}  // namespace vekt
