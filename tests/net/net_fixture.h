#pragma once
// The node network of this test process on 127.0.0.2, and raw ZeroMQ peers
// that play other nodes from their own 127.0.0.x addresses. Ports are free
// ones; the weft layer's timers run on the driven clock, the sockets in real
// time, so waits poll with a real-time limit.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zmq.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/logcapture.h"
#include "support/wait.h"
#include "vekt/core/log.h"
#include "vekt/core/stringid.h"
#include "vekt/core/time.h"
#include "vekt/msg/msg.h"
#include "vekt/weft/weft.h"
#include "vekt/weft/weftfields.h"
#include "vekt/weft/weftmsg.h"
#include "vekt/weft/weftnetwork.h"
#include "nodeprocess.h"
#include "weft/weft_fixture.h"

namespace net_test {

using namespace vekt;
using weft_test::id_of;
using weft_test::text_of;
using weft_test::Wmsg;

// Polls `done` until it holds, running `step` before each look; false at
// the wait ceiling.
inline bool wait_until(const std::function<bool()>& done, const std::function<void()>& step = {}) {
  return vekt_test::wait_for(done, [&] {
    if (step) step();
  });
}

inline size_t count_of(const std::string& text, const std::string& needle) {
  size_t n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) ++n;
  return n;
}

// The most the kernel buffers on a TCP connection's sending side: bytes
// that left a node's queue without reaching the peer. A send buffer grows
// to the system's most, 4 MiB unless set otherwise.
inline uint64_t kernel_send_buffer() {
  uint64_t most_seen = 4u << 20;
  if (FILE* f = std::fopen("/proc/sys/net/ipv4/tcp_wmem", "r")) {
    unsigned long long low = 0, standard = 0, most = 0;
    if (std::fscanf(f, "%llu %llu %llu", &low, &standard, &most) == 3 && most > most_seen) most_seen = most;
    std::fclose(f);
  }
  return most_seen;
}

inline std::string endpoint_of(const std::string& address, int port) {
  return "tcp://" + address + ":" + std::to_string(port);
}

// A message another node writes: its sender fields, then whatever `fill` adds.
inline std::vector<uint8_t> frame_of(msgfield_t id, msg_type_t type, const std::string& address,
                                     const std::string& endpoint, const std::function<void(Wmsg&)>& fill = {}) {
  Wmsg m(id, type);
  if (!address.empty()) m.str(msgfield_t::NetworkAddress, address.c_str());
  if (!endpoint.empty()) m.str(msgfield_t::NetworkEndpoint, endpoint.c_str());
  if (fill) fill(m);
  const msg_t* done = m.done();
  const uint8_t* at = reinterpret_cast<const uint8_t*>(done);
  return std::vector<uint8_t>(at, at + msg_header(done).num_bytes);
}

// One data frame a peer's router received, with where it came from.
struct Received {
  std::string peer;
  std::vector<uint8_t> bytes;
  const msg_t* msg() const { return reinterpret_cast<const msg_t*>(bytes.data()); }
  msgfield_t id() const { return msg_header(msg()).id; }
  msg_type_t type() const { return msg_header(msg()).type; }
};

// Another node as raw sockets: a router on its own address (what this node's
// dealer reaches) and a dealer from that address to this node's router.
class Peer {
 public:
  Peer(void* context, std::string address, int port, int receive_hwm = 0)
      : m_context(context), m_address(std::move(address)), m_port(port) {
    m_router = zmq_socket(context, ZMQ_ROUTER);
    int linger = 0;
    zmq_setsockopt(m_router, ZMQ_LINGER, &linger, sizeof linger);
    if (receive_hwm > 0) {
      zmq_setsockopt(m_router, ZMQ_RCVHWM, &receive_hwm, sizeof receive_hwm);
      int buffer = 16 << 10;
      zmq_setsockopt(m_router, ZMQ_RCVBUF, &buffer, sizeof buffer);
    }
    m_bound = zmq_bind(m_router, endpoint().c_str()) == 0;
  }
  ~Peer() {
    if (m_dealer) zmq_close(m_dealer);
    zmq_close(m_router);
  }
  bool bound() const { return m_bound; }
  const std::string& address() const { return m_address; }
  std::string endpoint() const { return endpoint_of(m_address, m_port); }

  // A dealer to `endpoint` from this peer's address (or, with `anywhere`,
  // from whatever address the system picks).
  void connectTo(const std::string& endpoint, bool anywhere = false) {
    if (m_dealer) zmq_close(m_dealer);
    m_dealer = zmq_socket(m_context, ZMQ_DEALER);
    int linger = 0;
    zmq_setsockopt(m_dealer, ZMQ_LINGER, &linger, sizeof linger);
    std::string target = anywhere ? endpoint : "tcp://" + m_address + ":0;" + endpoint.substr(6);
    zmq_connect(m_dealer, target.c_str());
  }
  void send(const std::vector<uint8_t>& bytes, int flags = 0) { zmq_send(m_dealer, bytes.data(), bytes.size(), flags); }
  // A message this peer writes, with its own sender fields.
  void send(msgfield_t id, msg_type_t type, const std::function<void(Wmsg&)>& fill = {}) {
    send(frame_of(id, type, m_address, endpoint(), fill));
  }

  // Every data frame waiting now, or after up to `ms` for the first.
  std::vector<Received> receive(int ms = 0) {
    std::vector<Received> out;
    zmq_pollitem_t item{m_router, 0, ZMQ_POLLIN, 0};
    if (zmq_poll(&item, 1, ms) <= 0) return out;
    zmq_msg_t frame;
    zmq_msg_init(&frame);
    int part = 0;
    while (zmq_msg_recv(&frame, m_router, ZMQ_DONTWAIT) >= 0) {
      bool more = zmq_msg_more(&frame);
      if (part == 1 && !more) {
        const char* peer = zmq_msg_gets(&frame, "Peer-Address");
        const uint8_t* at = static_cast<const uint8_t*>(zmq_msg_data(&frame));
        out.push_back(Received{peer ? peer : "", std::vector<uint8_t>(at, at + zmq_msg_size(&frame))});
      }
      part = more ? part + 1 : 0;
    }
    zmq_msg_close(&frame);
    return out;
  }
  // Frames until one with `id` arrives (kept in `seen`).
  bool receiveUntil(msgfield_t id, std::vector<Received>* seen, const std::function<void()>& step) {
    return wait_until(
        [&] {
          for (Received& r : receive()) seen->push_back(std::move(r));
          for (const Received& r : *seen)
            if (r.id() == id) return true;
          return false;
        },
        step);
  }

 private:
  void* m_context;
  std::string m_address;
  int m_port;
  void* m_router = nullptr;
  void* m_dealer = nullptr;
  bool m_bound = false;
};

// The connections a raw socket gains and loses, as ZeroMQ's monitor reports
// them: what shows a dealer closed or a connection dropped by ZeroMQ itself.
// It goes before the socket it watches.
class SocketEvents {
 public:
  SocketEvents(void* context, void* socket) {
    static int serial = 0;
    std::string address = "inproc://socket-events-" + std::to_string(++serial);
    zmq_socket_monitor(socket, address.c_str(),
                       ZMQ_EVENT_CONNECTED | ZMQ_EVENT_ACCEPTED | ZMQ_EVENT_DISCONNECTED);
    m_pair = zmq_socket(context, ZMQ_PAIR);
    int linger = 0;
    zmq_setsockopt(m_pair, ZMQ_LINGER, &linger, sizeof linger);
    zmq_connect(m_pair, address.c_str());
    m_socket = socket;
  }
  ~SocketEvents() {
    zmq_socket_monitor(m_socket, nullptr, 0);
    zmq_close(m_pair);
  }
  // Reads the events waiting now.
  void poll() {
    zmq_msg_t frame;
    zmq_msg_init(&frame);
    for (;;) {
      if (zmq_msg_recv(&frame, m_pair, ZMQ_DONTWAIT) < 0) break;
      uint16_t event = 0;
      if (zmq_msg_size(&frame) >= sizeof event) std::memcpy(&event, zmq_msg_data(&frame), sizeof event);
      // The second frame names the endpoint; only the count matters here.
      if (zmq_msg_more(&frame)) zmq_msg_recv(&frame, m_pair, 0);
      if (event == ZMQ_EVENT_CONNECTED || event == ZMQ_EVENT_ACCEPTED) ++m_opened;
      if (event == ZMQ_EVENT_DISCONNECTED) ++m_dropped;
    }
    zmq_msg_close(&frame);
  }
  int opened() { return poll(), m_opened; }
  int dropped() { return poll(), m_dropped; }
  int live() { return poll(), m_opened - m_dropped; }

 private:
  void* m_socket = nullptr;
  void* m_pair = nullptr;
  int m_opened = 0;
  int m_dropped = 0;
};

// A raw socket of `type` with no linger, closed however the test ends: one
// left open would hold the context's end for ever.
using socket_ptr = std::unique_ptr<void, int (*)(void*)>;
inline socket_ptr raw_socket(void* context, int type) {
  void* socket = zmq_socket(context, type);
  int linger = 0;
  zmq_setsockopt(socket, ZMQ_LINGER, &linger, sizeof linger);
  return socket_ptr(socket, zmq_close);
}

inline bool one_address(void* user, stringlist_t* addresses) {
  stringlist_append(addresses, strview_make(static_cast<const char*>(user)));
  return true;
}

// This process's node on 127.0.0.2, network open and not yet bound.
class NetTest : public ::testing::Test {
 protected:
  static constexpr const char* kAddress = "127.0.0.2";

  void SetUp() override {
    ASSERT_TRUE(log_open());
    log_set_sink(vekt_test::LogCapture::sink, &log);
    stringid_open();
    clock_drive_start(1, 1700000000ll * 1000000);
    weft_init();
    network_set_address_provider(one_address, const_cast<char*>(kAddress));
    network_open();
    port = free_port(kAddress);
    context = zmq_ctx_new();
  }
  void TearDown() override {
    network_close();
    network_set_address_provider(nullptr, nullptr);
    network_set_send_hwm(0);
    network_set_receive_budget(0, 0);
    peers.clear();
    zmq_ctx_term(context);
    weft_shutdown();
    clock_drive_stop();
    stringid_close();
    log_set_sink(nullptr, nullptr);
    log_close();
  }

  void bind() {
    network_handle_options(true, port);
    ASSERT_EQ(network_state(), 1) << log.get();
  }
  std::string ourEndpoint() const { return endpoint_of(kAddress, port); }

  // A peer at 127.0.0.<last> on a port of its own, its dealer on our router.
  Peer* peer(int last, int receive_hwm = 0) {
    std::string address = "127.0.0." + std::to_string(last);
    peers.emplace_back(new Peer(context, address, free_port(address.c_str()), receive_hwm));
    Peer* p = peers.back().get();
    EXPECT_TRUE(p->bound());
    p->connectTo(ourEndpoint());
    return p;
  }

  weftnode_t* node(const std::string& key) {
    stringid_t id = id_of(key);
    weftnode_t* found = weft_node_find(id);
    stringid_release(&id);
    return found;
  }
  weftcamera_t* camera(const std::string& key) {
    stringid_t id = id_of(key);
    weftcamera_t* found = weft_camera_find(id);
    stringid_release(&id);
    return found;
  }

  // Receives until `done`.
  bool pump(const std::function<bool()>& done) {
    return wait_until(done, [] { network_update(); });
  }

  vekt_test::LogCapture log;
  void* context = nullptr;
  int port = 0;
  std::vector<std::unique_ptr<Peer>> peers;
};

}  // namespace net_test
