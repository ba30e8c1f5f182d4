// Liveview frames between nodes: a local camera's newest frame goes to the
// nodes that consume liveview, once per tick; a frame from another node is
// kept but goes no further, and is held to the same size limits as a local
// one.

#include "net_fixture.h"
#include "platform/edsdk/testcard.h"
#include "vekt/weft/weftliveview.h"

namespace net_test {
namespace {

std::vector<uint8_t> card(uint32_t count) {
  testcard_t t;
  t.width = 160;
  t.height = 120;
  t.count = count;
  t.liveview = true;
  std::vector<uint8_t> jpeg;
  testcard_jpeg(t, 80, &jpeg);
  return jpeg;
}

// The same frame claiming a size no image may have.
std::vector<uint8_t> oversized(std::vector<uint8_t> jpeg) {
  for (size_t i = 0; i + 8 < jpeg.size(); ++i)
    if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) {
      // 60000 by 60000: a size libjpeg reads and no pixel buffer may take.
      for (size_t at : {i + 5, i + 7}) {
        jpeg[at] = 0xEA;
        jpeg[at + 1] = 0x60;
      }
      break;
    }
  return jpeg;
}

class LiveviewTest : public NetTest {
 protected:
  void SetUp() override {
    NetTest::SetUp();
    bind();
  }

  // A peer that has written to this node, telling whether it consumes liveview.
  Peer* node_peer(int last, bool consumer) {
    Peer* p = peer(last);
    p->send(msgfield_t::NodeUpdatedMsg, msg_type_t::Event,
            [consumer](Wmsg& m) { m.b(msgfield_t::NodeIsLiveviewConsumer, consumer); });
    std::string key = p->address();
    EXPECT_TRUE(pump([&] { return node(key) && node(key)->send; }));
    EXPECT_EQ(node(key)->is_liveview_consumer, consumer);
    return p;
  }
  // A camera of the peer's, as its report makes it.
  weftcamera_t* peer_camera(Peer* p, const std::string& key) {
    p->send(msgfield_t::CameraUpdatedMsg, msg_type_t::Event, [&](Wmsg& m) {
      m.str(msgfield_t::CameraSelection, "Single").str(msgfield_t::CameraKey, key.c_str());
    });
    EXPECT_TRUE(pump([&] { return camera(key) != nullptr; }));
    return camera(key);
  }
  void send_frame(Peer* p, const std::string& key, const std::vector<uint8_t>& jpeg) {
    p->send(msgfield_t::LiveviewUpdatedMsg, msg_type_t::Event, [&](Wmsg& m) {
      m.str(msgfield_t::CameraSelection, "Single").str(msgfield_t::CameraKey, key.c_str());
      m.bytes(msgfield_t::CameraLiveviewImage, jpeg.data(), (uint32_t)jpeg.size(), 4);
    });
  }
  static std::vector<uint8_t> frame_bytes(const Received& r) {
    const void* bytes = nullptr;
    uint32_t size = 0;
    weft_field_raw(r.msg(), msgfield_t::CameraLiveviewImage, &bytes, &size);
    const uint8_t* at = static_cast<const uint8_t*>(bytes);
    return std::vector<uint8_t>(at, at + size);
  }
  static int count(const std::vector<Received>& seen, msgfield_t id) {
    int n = 0;
    for (const Received& r : seen) n += r.id() == id;
    return n;
  }
};

TEST_F(LiveviewTest, ALocalCamerasNewestFrameGoesToTheConsumersOncePerTick) {
  Peer* consumer = node_peer(3, true);
  Peer* other = node_peer(4, false);
  stringid_t key = id_of("Canon|R5|1");
  weftcamera_t* local = weft_camera_find_or_create(key);
  stringid_release(&key);
  weft_camera_set_node(weft_local_node(), local);
  std::vector<uint8_t> older = card(1), newer = card(2);
  weft_camera_set_liveview_frame(local, older.data(), older.size());
  weft_camera_set_liveview_frame(local, newer.data(), newer.size());
  weft_liveview_tick();
  weft_liveview_tick();  // nothing new: nothing sent
  std::vector<Received> seen;
  ASSERT_TRUE(consumer->receiveUntil(msgfield_t::LiveviewUpdatedMsg, &seen, [] {}));
  for (const Received& r : consumer->receive(100)) seen.push_back(r);
  EXPECT_EQ(count(seen, msgfield_t::LiveviewUpdatedMsg), 1);
  for (const Received& r : seen) {
    if (r.id() != msgfield_t::LiveviewUpdatedMsg) continue;
    EXPECT_EQ(frame_bytes(r), newer);
    strview_t text;
    EXPECT_TRUE(weft_field_string(r.msg(), msgfield_t::CameraKey, &text));
    EXPECT_EQ(text_of(text), "Canon|R5|1");
  }
  EXPECT_EQ(count(other->receive(100), msgfield_t::LiveviewUpdatedMsg), 0);
}

TEST_F(LiveviewTest, AFrameFromAnotherNodeIsKeptAndGoesNoFurther) {
  Peer* source = node_peer(3, true);
  Peer* consumer = node_peer(4, true);
  weftcamera_t* theirs = peer_camera(source, "Nikon|Z6|3");
  std::vector<uint8_t> jpeg = card(5);
  send_frame(source, "Nikon|Z6|3", jpeg);
  ASSERT_TRUE(pump([&] {
    weft_liveview_tick();
    return theirs->liveview_frame.length > 0;
  })) << log.get();
  EXPECT_EQ(std::vector<uint8_t>((uint8_t*)theirs->liveview_frame.data,
                                 (uint8_t*)theirs->liveview_frame.data + theirs->liveview_frame.length),
            jpeg);
  EXPECT_NE(weft_liveview_prepare(theirs), nullptr);
  EXPECT_TRUE(weft_liveview_decode(theirs));
  EXPECT_EQ(count(consumer->receive(200), msgfield_t::LiveviewUpdatedMsg), 0);
  EXPECT_EQ(count(source->receive(0), msgfield_t::LiveviewUpdatedMsg), 0);
}

TEST_F(LiveviewTest, AFrameOfACameraTheSenderDoesNotOwnIsRefused) {
  Peer* owner = node_peer(3, false);
  Peer* intruder = node_peer(4, false);
  weftcamera_t* theirs = peer_camera(owner, "Nikon|Z6|3");
  send_frame(intruder, "Nikon|Z6|3", card(1));
  ASSERT_TRUE(pump([&] { return log.contains("Report from node 127.0.0.4 about camera Nikon|Z6|3 ignored"); }))
      << log.get();
  weft_liveview_tick();
  EXPECT_EQ(theirs->liveview_frame.length, 0u);
}

// Held to the liveview bounds before it is even kept, which are tighter than
// the limits every image has.
TEST_F(LiveviewTest, AReceivedFrameIsHeldToTheSizeLimitsOfALiveview) {
  Peer* source = node_peer(3, false);
  weftcamera_t* theirs = peer_camera(source, "Nikon|Z6|3");
  send_frame(source, "Nikon|Z6|3", oversized(card(1)));
  ASSERT_TRUE(pump([&] {
    weft_liveview_tick();
    return log.contains("Liveview frames of camera Nikon|Z6|3 from node 127.0.0.3 refused: its size is beyond any "
                        "liveview");
  })) << log.get();
  EXPECT_EQ(theirs->liveview_frame.length, 0u);
  EXPECT_EQ(weft_liveview_prepare(theirs), nullptr);
}

}  // namespace
}  // namespace net_test
