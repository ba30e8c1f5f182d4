// The node network of one process against raw ZeroMQ peers: binding,
// connecting back, the sender rules, frames of every size, sending to a
// peer that stops reading, the receive budget, reconnection and manual and
// discovered nodes.

#include <atomic>
#include <cerrno>

#include "net_fixture.h"
#include "sizedmessage.h"
#include "vekt/msg/msgframer.h"

namespace net_test {
namespace {

struct AddressCase {
  const char* name;
  std::vector<const char*> listed;
  const char* chosen;  // "" for none
  bool warned;
};

// A port that is let go a moment after the bind begins, as one of our own
// sockets lets its port go once ZeroMQ's thread has seen it closed (late on
// a busy machine), is bound; one held throughout fails with EADDRINUSE.
TEST(NetworkBind, AnAddressStillInUseIsBoundOnceItIsLetGoAndOneHeldFails) {
  void* context = zmq_ctx_new();
  ASSERT_NE(context, nullptr);
  auto hold = [](int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons((uint16_t)port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 1) != 0) {
      if (fd >= 0) ::close(fd);
      return -1;
    }
    return fd;
  };
  for (bool letGo : {true, false}) {
    SCOPED_TRACE(letGo ? "let go" : "held");
    const int port = free_port("127.0.0.1");
    const int held = hold(port);
    ASSERT_GE(held, 0);
    std::atomic<bool> binding{false};
    std::thread release;
    if (letGo)
      release = std::thread([&] {
        while (!binding) std::this_thread::yield();
        // Well past what a bind used to wait, well inside what it waits now.
        std::this_thread::sleep_for(std::chrono::milliseconds(NETWORK_BIND_WAIT_MS / 10));
        ::close(held);
      });
    void* socket = zmq_socket(context, ZMQ_ROUTER);
    const std::string endpoint = "tcp://127.0.0.1:" + std::to_string(port);
    binding = true;
    const bool bound = network_bind(socket, endpoint.c_str());
    const int error = errno;
    if (release.joinable()) release.join();
    if (!letGo) ::close(held);
    EXPECT_EQ(bound, letGo);
    if (!letGo) EXPECT_EQ(error, EADDRINUSE);
    zmq_close(socket);
  }
  zmq_ctx_term(context);
}

TEST_F(NetTest, LocalAddressIsTheFirstRoutableIPv4AddressOrALinkLocalOneWithAWarning) {
  const AddressCase cases[] = {
      {"loopback and link-local", {"127.0.0.1", "169.254.10.20"}, "169.254.10.20", true},
      {"link-local first", {"169.254.10.20", "192.168.1.5"}, "192.168.1.5", false},
      {"IPv6 skipped", {"::1", "fe80::1", "10.0.0.7", "10.0.0.8"}, "10.0.0.7", false},
      {"loopback only", {"127.0.0.1", "::1"}, "", false},
      {"nothing", {}, "", false},
  };
  for (const AddressCase& c : cases) {
    SCOPED_TRACE(c.name);
    log.clear();
    std::vector<const char*> listed = c.listed;
    network_set_address_provider(
        [](void* user, stringlist_t* out) {
          for (const char* a : *static_cast<std::vector<const char*>*>(user)) stringlist_append(out, strview_make(a));
          return true;
        },
        &listed);
    string_t chosen;
    string_init(&chosen);
    EXPECT_EQ(network_choose_local_address(&chosen), *c.chosen != 0);
    EXPECT_EQ(text_of(chosen), c.chosen);
    EXPECT_EQ(log.contains("Local IP address indicates possible problem with network connectivity: 169.254.10.20"),
              c.warned);
    string_free(&chosen);
  }
}

TEST_F(NetTest, BindsOnTheChosenAddressAndClosesWhenDisabled) {
  bind();
  EXPECT_TRUE(log.contains("Waiting for WEFT client connection on: " + ourEndpoint()));
  EXPECT_EQ(text_of(network_local_address()), kAddress);
  EXPECT_EQ(network_port(), (uint32_t)port);
  // What this node writes now says where it is.
  EXPECT_EQ(text_of(weft_layer()->local_address), kAddress);
  EXPECT_EQ(text_of(weft_local_node()->endpoint), ourEndpoint());

  network_handle_options(false, port);
  EXPECT_EQ(network_state(), 0);
  EXPECT_TRUE(log.contains("Closed endpoint for WEFT client connections"));
  EXPECT_EQ(text_of(weft_layer()->local_address), "");
  EXPECT_EQ(text_of(weft_local_node()->endpoint), "local");
}

TEST_F(NetTest, WithoutAnAddressNothingBindsAndTheNextChangeTriesAtOnce) {
  static const char* listed = "127.0.0.1";
  network_set_address_provider(one_address, const_cast<char*>(listed));
  network_handle_options(true, port);
  EXPECT_EQ(network_state(), 0);
  network_set_address_provider(one_address, const_cast<char*>(kAddress));
  network_handle_options(true, port);  // no 10 s wait: no attempt was made
  EXPECT_EQ(network_state(), 1);
}

TEST_F(NetTest, APortChangeRebindsAtMostOnceInTenSeconds) {
  bind();
  int second = free_port(kAddress), third = free_port(kAddress);
  clock_drive(11, TIMEUNIT_SECONDS);
  network_handle_options(true, second);
  EXPECT_EQ(network_port(), (uint32_t)second);
  clock_drive(3, TIMEUNIT_SECONDS);
  network_handle_options(true, third);
  EXPECT_EQ(network_port(), (uint32_t)second);
  clock_drive(8, TIMEUNIT_SECONDS);
  network_handle_options(true, third);
  EXPECT_EQ(network_port(), (uint32_t)third);
  EXPECT_EQ(network_state(), 1);
}

TEST_F(NetTest, ABindThatFailsLeavesTheNetworkClosed) {
  void* squatter = zmq_socket(context, ZMQ_ROUTER);
  ASSERT_EQ(zmq_bind(squatter, ourEndpoint().c_str()), 0);
  network_handle_options(true, port);
  EXPECT_EQ(network_state(), 0);
  EXPECT_TRUE(log.contains("Failed to bind network router socket: " + ourEndpoint()));
  zmq_close(squatter);
}

TEST_F(NetTest, ANodeThatWritesIsConnectedBackFromThisNodesOwnAddressAndAnswered) {
  bind();
  Peer* other = peer(3);
  other->send(msgfield_t::NetworkPingMsg, msg_type_t::Request,
              [](Wmsg& m) { m.u64(msgfield_t::NetworkTimestamp, 1234); });
  std::vector<Received> seen;
  ASSERT_TRUE(other->receiveUntil(msgfield_t::NetworkPingMsg, &seen, [] { network_update(); })) << log.get();
  weftnode_t* n = node("127.0.0.3");
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(text_of(n->endpoint), other->endpoint());
  EXPECT_EQ(n->state, WEFT_NODE_Pending);
  for (const Received& r : seen) {
    EXPECT_EQ(r.peer, kAddress);  // the dealer connects from the address the node declares
    strview_t address;
    EXPECT_TRUE(weft_field_string(r.msg(), msgfield_t::NetworkAddress, &address));
    EXPECT_EQ(text_of(address), kAddress);
  }
  // Its answer to our ping makes it Ready.
  other->send(msgfield_t::NetworkPingMsg, msg_type_t::Response, [](Wmsg& m) {
    m.b(msgfield_t::Result, true).u64(msgfield_t::NetworkTimestamp, (uint64_t)time_wall_us());
  });
  EXPECT_TRUE(pump([&] { return n->state == WEFT_NODE_Ready; }));
  EXPECT_GT(n->bytes_out, 0);
}

// Each row is a CameraUpdatedMsg about its own camera: the camera record
// shows whether the frame was taken.
struct ForgedCase {
  const char* name;
  std::function<std::vector<uint8_t>(const std::string& peer, const std::string& endpoint)> frame;
  bool taken;
  const char* logged;  // a line the refusal leaves, or nullptr
  bool anywhere = false;  // sent from whatever address the system picks
};

std::vector<uint8_t> report(const std::string& address, const std::string& endpoint, const std::string& key,
                            const std::function<void(Wmsg&)>& extra = {}) {
  return frame_of(msgfield_t::CameraUpdatedMsg, msg_type_t::Event, address, endpoint, [&](Wmsg& m) {
    m.str(msgfield_t::CameraSelection, "Single").str(msgfield_t::CameraKey, key.c_str());
    m.str(msgfield_t::CameraName, "Forged");
    if (extra) extra(m);
  });
}

TEST_F(NetTest, FramesAreTakenOnlyFromTheirOwnSender) {
  bind();
  Peer* other = peer(3);
  const std::string us = ourEndpoint();
  int row = 0;
  auto key = [&row] { return "Canon|R5|" + std::to_string(row); };
  const ForgedCase cases[] = {
      {"a node's first frame, its own fields", [&](auto p, auto e) { return report(p, e, key()); }, true, nullptr},
      {"another host's address",
       [&](auto, auto) { return report("127.0.0.4", "tcp://127.0.0.4:5000", key()); }, false,
       "its sender fields name 127.0.0.4"},
      {"this node's address", [&](auto, auto) { return report(kAddress, us, key()); }, false,
       "claims to come from this node"},
      {"an endpoint at another host", [&](auto p, auto) { return report(p, "tcp://127.0.0.4:5000", key()); }, false,
       "at tcp://127.0.0.4:5000"},
      {"an endpoint without a port", [&](auto p, auto) { return report(p, "tcp://" + p, key()); }, false,
       "dropped: its sender fields"},
      {"no sender fields", [&](auto, auto) { return report("", "", key()); }, false, nullptr},
      {"in-process fields",
       [&](auto p, auto e) {
         uint64_t where = 0x1234;
         return report(p, e, key(), [&](Wmsg& m) { m.bytes(msgfield_t::FunctionPtr, &where, sizeof where, 8); });
       },
       false, "in-process fields"},
      {"a byte count past the frame",
       [&](auto p, auto e) {
         std::vector<uint8_t> f = report(p, e, key());
         uint32_t n = (uint32_t)f.size() + 8;
         std::memcpy(f.data() + 4, &n, 4);
         return f;
       },
       false, nullptr},
      {"records that leave the message",
       [&](auto p, auto e) {
         std::vector<uint8_t> f = report(p, e, key());
         uint32_t first = (uint32_t)f.size() + 64;
         std::memcpy(f.data() + 12, &first, 4);
         return f;
       },
       false, "Corrupt data detected from node"},
      {"shorter than a header",
       [&](auto p, auto e) {
         std::vector<uint8_t> f = report(p, e, key());
         f.resize(20);
         return f;
       },
       false, nullptr},
      {"no marker",
       [&](auto p, auto e) {
         std::vector<uint8_t> f = report(p, e, key());
         f[0] = 'x';
         return f;
       },
       false, nullptr},
      {"from another address than it names", [&](auto p, auto e) { return report(p, e, key()); }, false,
       "from 127.0.0.1 dropped: its sender fields name 127.0.0.3", true},
      {"its own fields again", [&](auto p, auto e) { return report(p, e, key()); }, true, nullptr},
  };
  Peer stray(context, "127.0.0.3", free_port("127.0.0.3"));
  stray.connectTo(us, true);
  for (const ForgedCase& c : cases) {
    ++row;
    SCOPED_TRACE(c.name);
    log.clear();
    if (c.anywhere) {
      // Another connection: nothing orders it with the marker, so its line is waited for.
      stray.send(c.frame(other->address(), other->endpoint()));
      ASSERT_TRUE(pump([&] { return log.contains(c.logged); })) << log.get();
    } else {
      other->send(c.frame(other->address(), other->endpoint()));
    }
    // A frame that is taken makes the record; one that is not leaves none.
    // The marker frame behind it shows the forged one has been read.
    other->send(report(other->address(), other->endpoint(), "marker|" + std::to_string(row)));
    ASSERT_TRUE(pump([&] { return camera("marker|" + std::to_string(row)) != nullptr; })) << log.get();
    EXPECT_EQ(camera(key()) != nullptr, c.taken) << log.get();
    if (c.logged) {
      EXPECT_TRUE(log.contains(c.logged)) << log.get();
    } else if (!c.taken) {
      EXPECT_FALSE(log.contains("dropped")) << log.get();
    }
    if (weftcamera_t* taken = camera(key())) {
      EXPECT_EQ(text_of(taken->node->header.name), "127.0.0.3");
    }
  }
}

// The router reads no frame longer than a message between nodes may be:
// ZeroMQ drops the connection that sends one on its size alone, so none
// reaches the message layer, while a frame of the cap itself is read and
// dispatched.
TEST_F(NetTest, AFrameOverTheMessageCapIsRefusedByZeroMQAndOneAtTheCapIsTaken) {
  bind();
  socket_ptr dealer = raw_socket(context, ZMQ_DEALER);
  std::string from = "tcp://127.0.0.3:0;" + ourEndpoint().substr(6);
  int peerPort = free_port("127.0.0.3");
  const std::string endpoint = endpoint_of("127.0.0.3", peerPort);
  // A report padded to `size` bytes: the message is whole at its front.
  auto padded = [&](const std::string& key, size_t size) {
    std::vector<uint8_t> frame = report("127.0.0.3", endpoint, key);
    frame.resize(size, 0);
    return frame;
  };
  {
    SocketEvents events(context, dealer.get());
    ASSERT_EQ(zmq_connect(dealer.get(), from.c_str()), 0);
    ASSERT_TRUE(wait_until([&] { return events.opened() == 1; }));

    std::vector<uint8_t> over = padded("over-cap", (size_t)WEFT_MESSAGE_MAX_BYTES + 1);
    ASSERT_EQ(zmq_send(dealer.get(), over.data(), over.size(), 0), (int)over.size());
    over = {};
    ASSERT_TRUE(wait_until([&] { return events.dropped() == 1; }, [] { network_update(); })) << log.get();

    // ZeroMQ connects again by itself; the frame at the cap comes through.
    std::vector<uint8_t> at = padded("at-cap", WEFT_MESSAGE_MAX_BYTES);
    ASSERT_EQ(zmq_send(dealer.get(), at.data(), at.size(), 0), (int)at.size());
    ASSERT_TRUE(pump([&] { return camera("at-cap") != nullptr; })) << log.get();
    EXPECT_EQ(camera("over-cap"), nullptr);
    EXPECT_EQ(events.dropped(), 1);
    EXPECT_FALSE(log.contains("Corrupt data detected")) << log.get();
  }
}

TEST_F(NetTest, ARemovalOfTheSenderInTheMiddleOfADrainIsSurvived) {
  bind();
  Peer* other = peer(3);
  other->send(report(other->address(), other->endpoint(), "first"));
  ASSERT_TRUE(pump([&] { return camera("first") != nullptr; }));
  other->send(msgfield_t::RemoveNodeMsg, msg_type_t::Request, [&](Wmsg& m) {
    m.str(msgfield_t::NodeKey, "127.0.0.3").str(msgfield_t::NodeEndpoint, other->endpoint().c_str());
  });
  log_enable(LOG_LEVEL_VERBOSE, LOG_CAT_NETWORK, true);
  other->send(report(other->address(), other->endpoint(), "after"));
  ASSERT_TRUE(pump([&] { return log.contains("Network message from removed node 127.0.0.3 dropped"); }))
      << log.get();
  EXPECT_TRUE(log.contains("Removal of node 127.0.0.3 requested by node: 127.0.0.3"));
  // Removed, it stays removed: what it writes afterwards is dropped.
  EXPECT_EQ(camera("after"), nullptr);
  EXPECT_EQ(node("127.0.0.3")->state, WEFT_NODE_Removed);
}

TEST_F(NetTest, ADrainReadsPastEmptyFramesAndStopsAtItsBudget) {
  network_set_receive_budget(6, 0);  // three messages of two frames each
  // The peer's dealer queues everything until our router is bound; ZeroMQ
  // then writes the queue in one go, so the first pass that finds anything
  // finds it all, however slowly this machine runs.
  Peer* other = peer(3);
  for (int i = 0; i < 5; ++i) {
    other->send(report(other->address(), other->endpoint(), "cam" + std::to_string(i)));
    if (i == 1) other->send(std::vector<uint8_t>{});
  }
  bind();
  ASSERT_TRUE(wait_until([&] { return camera("cam0") != nullptr; }, [] { network_receive(); }));
  int taken = 0;
  for (int i = 0; i < 5; ++i) taken += camera("cam" + std::to_string(i)) != nullptr;
  EXPECT_EQ(taken, 2);  // the empty frame is the third message
  // The next passes take the rest; the empty frame stopped nothing.
  EXPECT_TRUE(pump([&] { return camera("cam4") != nullptr; }));
  for (int i = 0; i < 5; ++i) EXPECT_NE(camera("cam" + std::to_string(i)), nullptr);
}

TEST_F(NetTest, APeerThatStopsReadingLosesLiveviewFramesAndIsDisconnectedForAnythingElse) {
  bind();
  network_set_send_hwm(2);
  Peer* other = peer(3, 1);
  other->send(report(other->address(), other->endpoint(), "cam"));
  ASSERT_TRUE(pump([&] { return node("127.0.0.3") && node("127.0.0.3")->connection; }));
  weftnode_t* n = node("127.0.0.3");
  // The peer reads nothing from now on.
  std::vector<uint8_t> frame(1 << 20, 0x5a);
  auto build = [&](msgfield_t id) {
    msgbuilder_t b;
    msgbuilder_init(&b);
    msg_begin(&b, id);
    msg_add_raw(&b, msgfield_t::CameraLiveviewImage, frame.data(), (uint32_t)frame.size(), 4);
    msg_t* m = msg_end(&b);
    std::vector<uint8_t> out(reinterpret_cast<uint8_t*>(m), reinterpret_cast<uint8_t*>(m) + msg_header(m).num_bytes);
    msgbuilder_free(&b);
    return out;
  };
  std::vector<uint8_t> liveview = build(msgfield_t::LiveviewUpdatedMsg);
  int32_t before = n->bytes_out;
  int sent = 0;
  for (; sent < 4096 && network_liveview_dropped() == 0; ++sent) {
    network_send(n, reinterpret_cast<msg_t*>(liveview.data()));
    if (network_liveview_dropped() == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  ASSERT_GT(network_liveview_dropped(), 0u) << "sent " << sent;
  EXPECT_NE(n->connection, nullptr);  // frames are dropped, the node stays
  // Only what went out was counted.
  EXPECT_EQ((int64_t)n->bytes_out - before, (int64_t)(sent - 1) * (int64_t)liveview.size());
  // Anything else is queued while there is room (counted as sent), and the
  // first that finds none disconnects the node: none is lost unnoticed.
  std::vector<uint8_t> report_frame = build(msgfield_t::CameraUpdatedMsg);
  int queued = 0;
  for (; queued < 100 && n->connection; ++queued) {
    int32_t out = n->bytes_out;
    network_send(n, reinterpret_cast<msg_t*>(report_frame.data()));
    if (n->connection) {
      EXPECT_EQ(n->bytes_out - out, (int32_t)report_frame.size());
    }
  }
  EXPECT_EQ(n->connection, nullptr);
  EXPECT_EQ(n->state, WEFT_NODE_Disconnected);
  EXPECT_TRUE(log.contains("Disconnecting WEFT node that does not keep up: " + other->endpoint()));
  // Its reconnection comes 5 s later and brings a fresh synchronisation.
  clock_drive(6, TIMEUNIT_SECONDS);
  network_update();
  EXPECT_EQ(n->state, WEFT_NODE_Pending);
  EXPECT_EQ(n->sync_version_seen, 0);
}

// Frames sent one after another without waiting arrive whole and in order,
// whatever their size: small ones in ZeroMQ's own blocks, large ones in the
// blocks kept for later frames (more of them in flight at once than are
// kept, and each block used again), and the largest in blocks of their own.
TEST_F(NetTest, FramesOfEverySizeArriveWholeAndInOrder) {
  bind();
  Peer* other = peer(3);
  other->send(report(other->address(), other->endpoint(), "cam"));
  ASSERT_TRUE(pump([&] { return node("127.0.0.3") && node("127.0.0.3")->connection; }));
  weftnode_t* n = node("127.0.0.3");
  const uint32_t sizes[] = {200,     NETWORK_SEND_POOLED_BYTES - 1, NETWORK_SEND_POOLED_BYTES, 1u << 20,
                            1u << 20, NETWORK_SEND_BLOCK_BYTES,      NETWORK_SEND_BLOCK_BYTES + 1};
  std::vector<std::vector<uint8_t>> sent;
  for (int round = 0; round < 3; ++round)
    for (uint32_t size : sizes) {
      sent.push_back(sized_message(msgfield_t::CameraUpdatedMsg, size, (uint8_t)(sent.size() + 1)));
      ASSERT_EQ(sent.back().size(), size);
    }
  ASSERT_GT(sent.size(), (size_t)NETWORK_SEND_BLOCKS * 2);
  for (std::vector<uint8_t>& f : sent) network_send(n, reinterpret_cast<msg_t*>(f.data()));
  // Only ours: the node writes to the peer of its own accord too.
  std::vector<Received> seen;
  ASSERT_TRUE(wait_until([&] {
    for (Received& r : other->receive()) {
      const void* bytes = nullptr;
      uint32_t length = 0;
      if (r.id() == msgfield_t::CameraUpdatedMsg &&
          weft_field_raw(r.msg(), msgfield_t::CameraLiveviewImage, &bytes, &length))
        seen.push_back(std::move(r));
    }
    return seen.size() >= sent.size();
  })) << "received " << seen.size() << " of " << sent.size();
  ASSERT_EQ(seen.size(), sent.size());
  for (size_t i = 0; i < sent.size(); ++i) EXPECT_TRUE(seen[i].bytes == sent[i]) << "frame " << i;
  EXPECT_NE(n->connection, nullptr);
}

TEST_F(NetTest, ANodeThatNeverAnswersIsDroppedAfterThirtySecondsAndTriedAgainFiveLater) {
  bind();
  network_add_manual_node(strview_make("127.0.0.3"));
  network_update();
  weftnode_t* n = node("127.0.0.3");
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(n->state, WEFT_NODE_Pending);
  EXPECT_EQ(text_of(n->endpoint), endpoint_of("127.0.0.3", port));
  clock_drive(29, TIMEUNIT_SECONDS);
  network_update();
  EXPECT_EQ(n->state, WEFT_NODE_Pending);
  clock_drive(2, TIMEUNIT_SECONDS);
  network_update();
  EXPECT_EQ(n->state, WEFT_NODE_Disconnected);
  EXPECT_TRUE(log.contains("Disconnecting unresponsive node: " + endpoint_of("127.0.0.3", port)));
  clock_drive(6, TIMEUNIT_SECONDS);
  network_update();
  EXPECT_EQ(n->state, WEFT_NODE_Pending);
  EXPECT_TRUE(log.contains("Reconnecting node: " + endpoint_of("127.0.0.3", port)));
}

// A raw router where this node's dealers for 127.0.0.3 arrive, counting the
// connections they make and close.
struct Listener {
  Listener(void* context, int port)
      : endpoint(endpoint_of("127.0.0.3", port)),
        router(raw_socket(context, ZMQ_ROUTER)),
        events(std::make_unique<SocketEvents>(context, router.get())),
        bound(zmq_bind(router.get(), endpoint.c_str()) == 0) {}
  std::string endpoint;
  socket_ptr router;
  std::unique_ptr<SocketEvents> events;  // after the router: it goes first
  bool bound = false;
};

struct DealerStep {
  const char* name;
  std::function<void()> act;
  int openedA, openedB;  // connections ever made to each port so far
  bool newDealer;        // false: the record keeps the dealer it had
};

// However often a node is told of or reconnected, its record has one dealer:
// one told of again where it is connected makes none, and one that moves or
// comes back closes the old dealer before the new one opens.
TEST_F(NetTest, EachNodeRecordHasOneDealerWhateverItIsToldOf) {
  bind();
  Listener a(context, free_port("127.0.0.3")), b(context, free_port("127.0.0.3"));
  ASSERT_TRUE(a.bound && b.bound);
  auto discovered = [&](const Listener& at) {
    std::vector<uint8_t> bytes = frame_of(msgfield_t::NetworkDiscoveryMsg, msg_type_t::Event, "127.0.0.3", at.endpoint,
                                          [](Wmsg& m) { m.str(msgfield_t::NetworkVersion, "v3.26"); });
    network_handle_discovery(reinterpret_cast<const msg_t*>(bytes.data()), strview_make("127.0.0.3"));
  };
  socket_ptr writer = raw_socket(context, ZMQ_DEALER);
  ASSERT_EQ(zmq_connect(writer.get(), ("tcp://127.0.0.3:0;" + ourEndpoint().substr(6)).c_str()), 0);
  int written = 0;
  // The node writes, naming `at` as its endpoint: it is connected back there.
  auto writes = [&](const Listener& at) {
    std::string key = "written|" + std::to_string(++written);
    std::vector<uint8_t> frame = report("127.0.0.3", at.endpoint, key);
    zmq_send(writer.get(), frame.data(), frame.size(), 0);
    ASSERT_TRUE(pump([&] { return camera(key) != nullptr; })) << log.get();
  };
  const DealerStep steps[] = {
      {"discovered at A", [&] { discovered(a); }, 1, 0, true},
      {"discovered at A again", [&] { discovered(a); }, 1, 0, false},
      {"discovered at B", [&] { discovered(b); }, 1, 1, true},
      {"writes naming A", [&] { writes(a); }, 2, 1, true},
      {"writes naming A again", [&] { writes(a); }, 2, 1, false},
      {"connected where it is",
       [&] { EXPECT_FALSE(network_connect_node(node("127.0.0.3"), strview_make(a.endpoint.c_str()))); }, 2, 1,
       false},
      {"reconnected when due",
       [&] {
         weft_node_disconnect(node("127.0.0.3"));
         clock_drive(6, TIMEUNIT_SECONDS);
         network_update();
       },
       3, 1, true},
  };
  void* dealer = nullptr;
  int64_t records = -1;
  for (const DealerStep& step : steps) {
    SCOPED_TRACE(step.name);
    step.act();
    weftnode_t* n = node("127.0.0.3");
    ASSERT_NE(n, nullptr);
    ASSERT_NE(n->connection, nullptr);
    // A new socket may reuse a closed one's memory: the counts below tell a
    // new dealer, the pointer only that none was made.
    if (!step.newDealer) {
      EXPECT_EQ(n->connection, dealer);
    }
    dealer = n->connection;
    if (records < 0) records = weft_node_count();
    EXPECT_EQ(weft_node_count(), records);  // the same record throughout
    // Exactly one connection is open, to the endpoint the record names.
    const bool atA = text_of(n->endpoint) == a.endpoint;
    EXPECT_TRUE(atA || text_of(n->endpoint) == b.endpoint) << text_of(n->endpoint);
    EXPECT_TRUE(wait_until([&] {
      network_update();
      return a.events->opened() == step.openedA && b.events->opened() == step.openedB &&
             a.events->live() == (atA ? 1 : 0) && b.events->live() == (atA ? 0 : 1);
    })) << "A opened " << a.events->opened() << " live " << a.events->live() << ", B opened "
        << b.events->opened() << " live " << b.events->live();
  }
  EXPECT_EQ(count_of(log.get(), "Removing stale WEFT node endpoint: "), 2u) << log.get();
  EXPECT_TRUE(log.contains("Removing stale WEFT node endpoint: " + a.endpoint));
  EXPECT_TRUE(log.contains("Removing stale WEFT node endpoint: " + b.endpoint));
  // Nothing more opens later.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(a.events->opened(), 3);
  EXPECT_EQ(b.events->opened(), 1);
}

TEST_F(NetTest, ManualNodesAreIPv4AddressesOtherThanThisNodes) {
  bind();
  int64_t before = weft_node_count();
  network_add_manual_node(strview_make(kAddress));
  EXPECT_TRUE(log.contains("Manually added WEFT node clashes with local address: 127.0.0.2"));
  network_add_manual_node(strview_make("tcp://10.0.0.9:1;127.0.0.3:1"));
  network_add_manual_node(strview_make("node.example"));
  EXPECT_TRUE(log.contains("Manually added WEFT node is not an IPv4 address: node.example"));
  EXPECT_EQ(weft_node_count(), before);

  network_add_manual_node(strview_make("127.0.0.3"));
  weftnode_t* n = node("127.0.0.3");
  ASSERT_NE(n, nullptr);
  EXPECT_TRUE(n->is_manual);
  EXPECT_TRUE(log.contains("Manually added WEFT node: 127.0.0.3"));
  weft_node_set_removed(n);
  network_add_manual_node(strview_make("127.0.0.3"));
  EXPECT_EQ(n->state, WEFT_NODE_Disconnected);  // no longer Removed: it is connected when due
  clock_drive(6, TIMEUNIT_SECONDS);
  network_update();
  EXPECT_EQ(n->state, WEFT_NODE_Pending);
}

TEST_F(NetTest, CountsAreOfNetworkNodesThatAreNotRemoved) {
  bind();
  for (const char* a : {"127.0.0.3", "127.0.0.4", "127.0.0.5"}) network_add_manual_node(strview_make(a));
  network_update();
  weft_node_set_removed(node("127.0.0.5"));
  weft_node_disconnect(node("127.0.0.4"));
  int32_t connected = -1, known = -1;
  network_node_counts(&connected, &known);
  EXPECT_EQ(connected, 1);
  EXPECT_EQ(known, 2);
}

TEST_F(NetTest, TheDiscoveryMessageSaysWhereThisNodeIs) {
  bind();
  msgbuilder_t b;
  msgbuilder_init(&b);
  msg_t* m = network_build_discovery_msg(&b);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->id, msgfield_t::NetworkDiscoveryMsg);
  EXPECT_EQ(m->type, msg_type_t::Event);
  EXPECT_EQ(m->flags & MSG_FLAG_QUIET, MSG_FLAG_QUIET);
  strview_t text;
  ASSERT_TRUE(weft_field_string(m, msgfield_t::NetworkAddress, &text));
  EXPECT_EQ(text_of(text), kAddress);
  ASSERT_TRUE(weft_field_string(m, msgfield_t::NetworkEndpoint, &text));
  EXPECT_EQ(text_of(text), ourEndpoint());
  ASSERT_TRUE(weft_field_string(m, msgfield_t::NetworkVersion, &text));
  EXPECT_EQ(text_of(text), "v3.26");
  uint64_t stamp = 0;
  ASSERT_TRUE(weft_field_uint64(m, msgfield_t::NetworkTimestamp, &stamp));
  EXPECT_EQ(stamp, (uint64_t)time_wall_us());
  msgbuilder_free(&b);
}

struct DiscoveryCase {
  const char* name;
  const char* source;
  const char* address;
  const char* endpoint;
  const char* version;  // nullptr: no NetworkVersion
  bool connects;
  std::vector<const char*> logged;
};

TEST_F(NetTest, DiscoveryConnectsTheNodeTheDatagramCameFrom) {
  bind();
  const DiscoveryCase cases[] = {
      {"same version", "127.0.0.3", "127.0.0.3", "tcp://127.0.0.3:6001", "v3.26", true,
       {"Discovered Tethra WEFT node at: tcp://127.0.0.3:6001 (version v3.26)"}},
      {"already connected there", "127.0.0.3", "127.0.0.3", "tcp://127.0.0.3:6001", "v3.26", false, {}},
      {"older version", "127.0.0.4", "127.0.0.4", "tcp://127.0.0.4:6001", "v3.25", true,
       {"WEFT node version mismatch for: tcp://127.0.0.4:6001 - v3.25 (expected v3.26)"}},
      {"version with a suffix", "127.0.0.5", "127.0.0.5", "tcp://127.0.0.5:6001", "v3.26-beta", true,
       {"version mismatch for: tcp://127.0.0.5:6001 - v3.26-beta"}},
      {"no version", "127.0.0.6", "127.0.0.6", "tcp://127.0.0.6:6001", nullptr, true,
       {"(version unknown)", "tcp://127.0.0.6:6001 - unknown (expected v3.26)"}},
      {"speaks for another address", "127.0.0.7", "127.0.0.8", "tcp://127.0.0.8:6001", "v3.26", false,
       {"Discovery message from 127.0.0.7 ignored: it names 127.0.0.8"}},
      {"an endpoint elsewhere", "127.0.0.9", "127.0.0.9", "tcp://10.1.1.1:6001", "v3.26", false,
       {"Discovery message from 127.0.0.9 ignored"}},
      {"this node's own", kAddress, kAddress, "", "v3.26", false, {}},
  };
  for (const DiscoveryCase& c : cases) {
    SCOPED_TRACE(c.name);
    log.clear();
    // A minute apart, so that each case's line is said, not counted.
    clock_drive(LOG_REPEAT_SECONDS + 1, TIMEUNIT_SECONDS);
    std::string endpoint = *c.endpoint ? c.endpoint : ourEndpoint();
    std::vector<uint8_t> bytes = frame_of(msgfield_t::NetworkDiscoveryMsg, msg_type_t::Event, "", "", [&](Wmsg& m) {
      m.u64(msgfield_t::NetworkTimestamp, 1).str(msgfield_t::NetworkAddress, c.address);
      m.str(msgfield_t::NetworkEndpoint, endpoint.c_str());
      if (c.version) m.str(msgfield_t::NetworkVersion, c.version);
    });
    int64_t nodes = weft_node_count();
    network_handle_discovery(reinterpret_cast<const msg_t*>(bytes.data()), strview_make(c.source));
    weftnode_t* n = node(c.address);
    if (c.connects) {
      ASSERT_NE(n, nullptr);
      EXPECT_EQ(n->state, WEFT_NODE_Pending);
      EXPECT_EQ(text_of(n->endpoint), endpoint);
    } else if (std::string(c.name) != "already connected there") {
      EXPECT_EQ(weft_node_count(), nodes);
    }
    for (const char* line : c.logged) EXPECT_TRUE(log.contains(line)) << log.get();
    if (c.logged.empty()) {
      EXPECT_FALSE(log.contains("Discover")) << log.get();
    }
  }
}

}  // namespace
}  // namespace net_test
