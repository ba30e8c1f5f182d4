// What a peer that stops reading can make this node hold: the queue towards
// it is bounded in bytes, not only in messages, whatever the size of each.

#include <map>

#include "peer_fixture.h"
#include "sizedmessage.h"
#include "vekt/weft/inline/network_core.h"

namespace net_test {
namespace {

class SendQueueTest : public NetTest {
 protected:
  void TearDown() override {
    network_set_send_queue_bytes(0);
    NetTest::TearDown();
  }
};

// Messages of 128 KiB to a peer that reads nothing: with a bound of 1 MiB
// the node takes on no more than that and what the kernel buffers before
// it drops liveview frames, then disconnects the peer for a report, where
// its bound of 200 messages alone took 25 MiB.
TEST_F(SendQueueTest, APeerThatStopsReadingIsHeldToTheQueuesBytes) {
  const uint64_t bound = 1ull << 20;
  const uint64_t held_most = bound + kernel_send_buffer() + (2ull << 20);
  network_set_send_queue_bytes(bound);
  // A count alone would let more than that wait, however large the
  // kernel's buffers: the bytes are what holds it.
  network_set_send_hwm(std::max(200, (int)(2 * held_most / (128 << 10)) + 1));
  bind();
  Peer* other = peer(3, 1);
  other->send(msgfield_t::CameraUpdatedMsg, msg_type_t::Event,
              [](Wmsg& m) { m.str(msgfield_t::CameraSelection, "Single").str(msgfield_t::CameraKey, "cam"); });
  ASSERT_TRUE(pump([&] { return node("127.0.0.3") && node("127.0.0.3")->connection; })) << log.get();
  weftnode_t* n = node("127.0.0.3");

  // The bytes the node took on for the peer: what each send counted.
  uint64_t taken = 0;
  auto send = [&](std::vector<uint8_t>& m) {
    int32_t out = n->bytes_out;
    network_send(n, reinterpret_cast<msg_t*>(m.data()));
    if (n->connection) taken += (uint64_t)(n->bytes_out - out);
  };
  std::vector<uint8_t> liveview = sized_message(msgfield_t::LiveviewUpdatedMsg, 128 << 10);
  int sent = 0;
  // Until the queue is full: no frame is dropped while the kernel takes them.
  for (; sent < 2000 && network_liveview_dropped() == 0; ++sent) {
    send(liveview);
    if (network_liveview_dropped() == 0) std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  ASSERT_GT(network_liveview_dropped(), 0u) << "sent " << sent;
  EXPECT_NE(n->connection, nullptr) << "a dropped frame keeps the peer";
  EXPECT_LE(taken, held_most) << sent << " frames sent";

  std::vector<uint8_t> report = sized_message(msgfield_t::CameraUpdatedMsg, 128 << 10);
  for (int i = 0; i < 2000 && n->connection; ++i) send(report);
  EXPECT_EQ(n->connection, nullptr);
  EXPECT_LE(taken, held_most);
  EXPECT_EQ(count_of(log.get(), "Disconnecting WEFT node that does not keep up: " + other->endpoint()), 1u)
      << log.get();
  EXPECT_EQ(count_of(log.get(), "Failed to send network message to: " + other->endpoint()), 1u);
}

// A queue that drains takes as much as is sent: the bound is on what waits,
// not on what passes, and one message larger than the bound still goes.
TEST_F(SendQueueTest, APeerThatReadsReceivesEveryMessagePastTheBound) {
  const uint64_t bound = 256ull << 10;
  network_set_send_queue_bytes(bound);
  bind();
  Peer* other = peer(3);
  other->send(msgfield_t::CameraUpdatedMsg, msg_type_t::Event,
              [](Wmsg& m) { m.str(msgfield_t::CameraSelection, "Single").str(msgfield_t::CameraKey, "cam"); });
  ASSERT_TRUE(pump([&] { return node("127.0.0.3") && node("127.0.0.3")->connection; })) << log.get();
  weftnode_t* n = node("127.0.0.3");
  std::vector<uint8_t> large = sized_message(msgfield_t::CameraUpdatedMsg, 1 << 20);
  std::vector<uint8_t> small = sized_message(msgfield_t::CameraUpdatedMsg, 32 << 10);
  int received = 0;
  auto read = [&] {
    for (const Received& r : other->receive())
      if (r.id() == msgfield_t::CameraUpdatedMsg && r.bytes.size() >= (16u << 10)) ++received;
  };
  int sent = 0;
  // ZeroMQ lets go of a frame on its I/O thread only after the peer may
  // already have read it: the room is there once the node holds nothing.
  std::function<bool()> drained = [&] {
    return received == sent && n->connection &&
           detail::dealer_queued(static_cast<detail::dealer_t*>(n->connection)) == 0;
  };
  for (int round = 0; round < 40; ++round) {
    // Each waits for room: the peer reads as it goes.
    const std::vector<uint8_t>& m = round % 4 == 0 ? large : small;
    ASSERT_TRUE(wait_until(drained, read)) << received << " of " << sent;
    network_send(n, reinterpret_cast<msg_t*>(const_cast<uint8_t*>(m.data())));
    ASSERT_NE(n->connection, nullptr) << "round " << round;
    ++sent;
  }
  EXPECT_TRUE(wait_until([&] { return received == sent; }, read)) << received << " of " << sent;
  EXPECT_EQ(count_of(log.get(), "does not keep up"), 0u) << log.get();
}

// Many copies from one holder: what they ask of it at once stays within
// what the holder queues for this node, and each copy has a chunk in
// flight, where every copy's full window asked for twice as much.
TEST_F(PeerTest, CopiesFromOneHolderAskNoMoreOfItAtOnceThanItQueues) {
  bind();
  weft_options()->transfer_mode = WEFT_TRANSFER_All;
  weft_options()->max_transfers = 16;
  Peer* holder = readyPeer(3);
  const uint64_t chunk = (uint64_t)weft_options()->transfer_chunk_size;
  const int photos = 16;
  for (int i = 0; i < photos; ++i) {
    std::string key = "large-" + std::to_string(i);
    holder->send(msgfield_t::PhotoUpdatedMsg, msg_type_t::Event, [&](Wmsg& m) {
      m.str(msgfield_t::PhotoSelection, "Single").str(msgfield_t::PhotoKey, key.c_str());
      m.str(msgfield_t::PhotoLocation, "Local Disk").str(msgfield_t::PhotoComputedName, (key + ".jpg").c_str());
      m.u64(msgfield_t::PhotoFilesize, 16 * chunk);
    });
  }
  flush(holder, "reported|large");
  weft_update();
  std::map<std::string, int> asked;
  int requests = 0;
  auto take = [&] {
    for (const Received& r : holder->receive()) {
      strview_t key;
      if (r.id() != msgfield_t::TransferPhotoMsg || r.type() != msg_type_t::Request ||
          !weft_field_string(r.msg(), msgfield_t::PhotoKey, &key))
        continue;
      ++asked[text_of(key)];
      ++requests;
    }
  };
  const int most = (int)(WEFT_TRANSFER_HOLDER_BYTES / chunk);
  ASSERT_TRUE(wait_until([&] { return (int)asked.size() == photos && requests >= most; },
                         [&] {
                           weft_update();
                           take();
                         }))
      << asked.size() << " copies asked, " << requests << " chunks\n" << log.get();
  // Nothing more comes while nothing is answered.
  for (int i = 0; i < 20; ++i) {
    weft_update();
    take();
  }
  EXPECT_LE(requests, most + photos);
}

}  // namespace
}  // namespace net_test
