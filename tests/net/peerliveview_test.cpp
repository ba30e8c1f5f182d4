// Liveview frames of other nodes' cameras over real sockets: what a peer's
// frames can make this node keep and decode, and for how long.

#include "peer_fixture.h"
#include "vekt/graphics/texturegrid.h"
#include "vekt/weft/weftliveview.h"
#include "weft/liveview_frames.h"

namespace net_test {
namespace {

using liveview_test::Bytes;
using liveview_test::frame;
using liveview_test::with_size;

class PeerLiveviewTest : public PeerTest {
 protected:
  // A frame of `key`, a camera of `p`, as its node sends it; taken here at
  // the next tick.
  void sendFrame(Peer* p, const std::string& key, const Bytes& jpeg) {
    p->send(msgfield_t::LiveviewUpdatedMsg, msg_type_t::Event, [&](Wmsg& m) {
      m.str(msgfield_t::CameraSelection, "Single").str(msgfield_t::CameraKey, key.c_str());
      m.bytes(msgfield_t::CameraLiveviewImage, jpeg.data(), (uint32_t)jpeg.size(), 4);
    });
  }
  void claim(Peer* p, const std::string& key) {
    p->send(msgfield_t::CameraUpdatedMsg, msg_type_t::Event, [&](Wmsg& m) {
      m.str(msgfield_t::CameraSelection, "Single").str(msgfield_t::CameraKey, key.c_str());
    });
    EXPECT_TRUE(settle([&] { return camera(key) != nullptr; }));
  }
};

// Frames from another node are checked before anything is sized or decoded
// for them: a header that claims 16384 x 16384, a side past the largest
// liveview, a frame far too small for the size it claims and one larger
// than any liveview frame are dropped,
// and the camera's frames that follow are shown again.
TEST_F(PeerLiveviewTest, AFrameThatClaimsMoreThanALiveviewIsNeverSizedOrDecoded) {
  bind();
  Peer* other = readyPeer(3);
  claim(other, "Nikon|Z6|1");
  weftcamera_t* cam = camera("Nikon|Z6|1");
  const Bytes good = frame(320, 240);
  Bytes padded = good;
  padded.resize(WEFT_LIVEVIEW_MAX_FRAME_BYTES + 1, 0);  // bytes after the end of the image
  struct Case {
    const char* name;
    Bytes frame;
    const char* why;
  } const cases[] = {
      {"a header of 16384 x 16384", with_size(good, 16384, 16384), "its header does not read"},
      {"a side past the largest liveview", with_size(good, WEFT_LIVEVIEW_MAX_SIDE + 4, 16),
       "its size is beyond any liveview"},
      {"1800 x 1800 in a few kilobytes", with_size(good, 1800, 1800), "it is too small for the size it claims"},
      {"more bytes than any liveview frame", padded, "it is larger than any liveview frame"},
      {"no JPEG", Bytes(4096, 0x55), "its header does not read"},
  };
  int row = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log.clear();
    const weftframe_id_t before = cam->liveview_frame_id;
    sendFrame(other, "Nikon|Z6|1", c.frame);
    ASSERT_TRUE(settle([&] { return log.contains("Liveview frames of camera Nikon|Z6|1 from node 127.0.0.3 refused"); }))
        << log.get();
    EXPECT_TRUE(log.contains(c.why)) << log.get();
    weft_update();
    EXPECT_TRUE(weft_frame_id_equal(cam->liveview_frame_id, before)) << "nothing of it is kept";
    // Nothing is sized for it: what shows is the last sound frame, if any.
    TextureGrid* image = weft_liveview_prepare(cam);
    if (row == 0) {
      EXPECT_EQ(image, nullptr);
    }
    if (image) {
      EXPECT_EQ(image->view.width, 320 + 16 * (row - 1));
    }
    // A sound frame after it is shown.
    const int width = 320 + 16 * row;
    sendFrame(other, "Nikon|Z6|1", frame(width, 240));
    ASSERT_TRUE(settle([&] {
      weft_update();
      TextureGrid* shown = weft_liveview_prepare(cam);
      return shown && weft_liveview_decode(cam) && shown->view.width == width;
    })) << log.get();
    ++row;
  }
}

// A peer's frame is decoded within the frame budget: one that needs far
// longer (the largest liveview there is) is stopped there and not shown,
// and the same frame from a camera of this node is decoded whole.
TEST_F(PeerLiveviewTest, APeersFrameIsDecodedWithinTheFrameBudget) {
  bind();
  Peer* other = readyPeer(3);
  claim(other, "Nikon|Z6|1");
  weftcamera_t* theirs = camera("Nikon|Z6|1");
  // 16.7 million pixels: no decoder writes them in 20 ms.
  const Bytes large = frame(WEFT_LIVEVIEW_MAX_SIDE, WEFT_LIVEVIEW_MAX_SIDE);
  ASSERT_LE(large.size(), WEFT_LIVEVIEW_MAX_FRAME_BYTES);
  sendFrame(other, "Nikon|Z6|1", large);
  ASSERT_TRUE(settle([&] {
    weft_update();
    return theirs->liveview_frame.length > 0;
  })) << log.get();
  ASSERT_NE(weft_liveview_prepare(theirs), nullptr);
  EXPECT_FALSE(weft_liveview_decode(theirs));
  EXPECT_TRUE(log.contains("JPEG decode stopped at its budget of 20000 us")) << log.get();
  EXPECT_TRUE(log.contains("Failed to decode liveview frame")) << log.get();
  EXPECT_EQ(weft_liveview_prepare(theirs), nullptr) << "not tried again";

  stringid_t key = id_of("Canon|R5|9");
  weftcamera_t* ours = weft_camera_find_or_create(key);
  stringid_release(&key);
  weft_camera_set_node(weft_local_node(), ours);
  weft_camera_set_liveview_frame(ours, large.data(), large.size());
  weft_update();
  TextureGrid* image = weft_liveview_prepare(ours);
  ASSERT_NE(image, nullptr);
  EXPECT_TRUE(weft_liveview_decode(ours)) << log.get();
  EXPECT_EQ(image->view.width, WEFT_LIVEVIEW_MAX_SIDE);
}

// A camera on screen has its next frame decoded ahead on a worker as the
// tick hands it on; a peer's frame gets the same frame budget there, and
// this node's own camera the same frame decoded whole.
TEST_F(PeerLiveviewTest, APeersFrameDecodedAheadOnAWorkerKeepsTheFrameBudget) {
  bind();
  Peer* other = readyPeer(3);
  claim(other, "Nikon|Z6|1");
  weftcamera_t* theirs = camera("Nikon|Z6|1");
  stringid_t key = id_of("Canon|R5|9");
  weftcamera_t* ours = weft_camera_find_or_create(key);
  stringid_release(&key);
  weft_camera_set_node(weft_local_node(), ours);
  const Bytes large = frame(WEFT_LIVEVIEW_MAX_SIDE, WEFT_LIVEVIEW_MAX_SIDE);
  ASSERT_LE(large.size(), WEFT_LIVEVIEW_MAX_FRAME_BYTES);

  // Both on screen with a small frame, then the large one arrives; each
  // tick the displays ask again, as they do, so the cameras stay wanted.
  sendFrame(other, "Nikon|Z6|1", frame(320, 240));
  weft_camera_set_liveview_frame(ours, frame(320, 240).data(), frame(320, 240).size());
  ASSERT_TRUE(settle([&] {
    weft_update();
    // Each camera asked every time: a prepared frame is decoded at once.
    const bool their_shown = weft_liveview_prepare(theirs) && weft_liveview_decode(theirs);
    const bool our_shown = weft_liveview_prepare(ours) && weft_liveview_decode(ours);
    return their_shown && our_shown;
  })) << log.get();
  const weftframe_id_t shown = theirs->liveview_frame_id;
  log.clear();
  sendFrame(other, "Nikon|Z6|1", large);
  weft_camera_set_liveview_frame(ours, large.data(), large.size());
  TextureGrid* their_image = nullptr;
  TextureGrid* our_image = nullptr;
  ASSERT_TRUE(settle([&] {
    weft_update();
    their_image = weft_liveview_prepare(theirs);
    if (TextureGrid* image = weft_liveview_prepare(ours)) our_image = image;
    return !weft_frame_id_equal(theirs->liveview_frame_id, shown);
  })) << log.get();
  // The worker stops the peer's decode at the budget before the display
  // collects it; the display's decode then only reports it.
  EXPECT_TRUE(settle([&] { return log.contains("JPEG decode stopped at its budget of 20000 us"); })) << log.get();
  ASSERT_NE(their_image, nullptr);
  EXPECT_EQ(their_image->view.width, WEFT_LIVEVIEW_MAX_SIDE) << "set up ahead";
  EXPECT_FALSE(weft_liveview_decode(theirs));
  EXPECT_TRUE(log.contains("Failed to decode liveview frame")) << log.get();
  EXPECT_EQ(weft_liveview_prepare(theirs), nullptr) << "not tried again";

  ASSERT_NE(our_image, nullptr);
  EXPECT_TRUE(weft_liveview_decode(ours)) << log.get();
  EXPECT_EQ(our_image->view.width, WEFT_LIVEVIEW_MAX_SIDE);
  const std::string text = log.get();
  const char* stopped = "JPEG decode stopped at its budget";
  EXPECT_EQ(text.find(stopped), text.rfind(stopped)) << "once, for the peer's frame only: " << text;
}

// One node's cameras make this node hold a bounded amount of liveview
// frames: past it, further frames of that node are dropped, while another
// node's are taken.
TEST_F(PeerLiveviewTest, TheLiveviewBytesOneNodeMakesThisNodeHoldAreBounded) {
  bind();
  Peer* flooding = readyPeer(3);
  Peer* calm = readyPeer(4);
  Bytes big = frame(320, 240);
  const uint64_t size = WEFT_LIVEVIEW_MAX_FRAME_BYTES - 4096;
  big.resize(size, 0);
  const int cameras = (int)(WEFT_LIVEVIEW_NODE_BYTES / size) + 2;
  for (int i = 0; i < cameras; ++i) {
    std::string key = "Nikon|Z6|" + std::to_string(i);
    claim(flooding, key);
    sendFrame(flooding, key, big);
  }
  claim(calm, "Canon|R5|1");
  sendFrame(calm, "Canon|R5|1", big);
  flush(flooding, "flooded");
  flush(calm, "calm");
  weft_update();
  int kept = 0;
  for (int i = 0; i < cameras; ++i) kept += camera("Nikon|Z6|" + std::to_string(i))->liveview_frame.length > 0;
  EXPECT_LT(kept, cameras);
  EXPECT_LE(node("127.0.0.3")->liveview_bytes, WEFT_LIVEVIEW_NODE_BYTES);
  EXPECT_TRUE(log.contains("the node's frames would take more than their share of memory")) << log.get();
  EXPECT_GT(camera("Canon|R5|1")->liveview_frame.length, 0u);
}

}  // namespace
}  // namespace net_test
