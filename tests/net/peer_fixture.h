#pragma once
// Peers that play other nodes towards this process's node, as far as a
// careless or hostile one goes: Ready peers, peers that hold photos and
// answer (or ignore) chunk requests, and a photo folder of the test's own.
// Waits have a ceiling only a real hang reaches.

#include <filesystem>
#include <fstream>
#include <sstream>

#include "net_fixture.h"
#include "vekt/core/sha1.h"
#include "vekt/weft/wefttransfer.h"

namespace net_test {

inline std::string sha1_of(const std::string& bytes) {
  string_t out;
  string_init(&out);
  sha1_hex(&out, bytes.data(), bytes.size());
  std::string text = text_of(out);
  string_free(&out);
  return text;
}

inline std::string file_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class PeerTest : public NetTest {
 protected:
  void SetUp() override {
    NetTest::SetUp();
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    folder = std::filesystem::path(::testing::TempDir()) /
             ("net_" + std::string(info->name()) + "_" + std::to_string(::getpid()));
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    string_assign_cstr(&weft_options()->photo_path, folder.c_str());
  }
  void TearDown() override {
    NetTest::TearDown();
    std::filesystem::remove_all(folder);
  }

  bool settle(const std::function<bool()>& done) { return pump(done); }

  // A peer at 127.0.0.<last> that wrote to this node and answered its ping:
  // Ready here, with this node's dealer on its router.
  Peer* readyPeer(int last) {
    Peer* p = peer(last);
    p->send(msgfield_t::NetworkPingMsg, msg_type_t::Request,
            [](Wmsg& m) { m.u64(msgfield_t::NetworkTimestamp, 1); });
    std::vector<Received> seen;
    EXPECT_TRUE(p->receiveUntil(msgfield_t::NetworkPingMsg, &seen, [] { network_update(); }))
        << log.get();
    answerPing(p);
    weftnode_t* n = node(p->address());
    EXPECT_TRUE(n && settle([&] { return n->state == WEFT_NODE_Ready; })) << log.get();
    return p;
  }
  static void answerPing(Peer* p) {
    p->send(msgfield_t::NetworkPingMsg, msg_type_t::Response, [](Wmsg& m) {
      m.b(msgfield_t::Result, true).u64(msgfield_t::NetworkTimestamp, (uint64_t)time_wall_us());
    });
  }
  // Whether this node answers a ping `p` sends now, and so took every
  // message `p` sent before it: the answer to this ping, by its reference
  // number, not one to an earlier ping still unread.
  bool tookAllFrom(Peer* p) {
    std::vector<uint8_t> ping = frame_of(msgfield_t::NetworkPingMsg, msg_type_t::Request, p->address(), p->endpoint(),
                                         [](Wmsg& m) { m.u64(msgfield_t::NetworkTimestamp, 7); });
    const uint32_t ref = ++pingRef;
    reinterpret_cast<msg_t*>(ping.data())->ref_num = ref;
    p->send(ping);
    return wait_until(
        [&] {
          for (const Received& r : p->receive())
            if (r.id() == msgfield_t::NetworkPingMsg && r.type() == msg_type_t::Response &&
                msg_header(r.msg()).ref_num == ref)
              return true;
          return false;
        },
        [] { network_update(); });
  }
  uint32_t pingRef = 1000;  // above the reference numbers other pings carry

  // Sends a message after `p`'s others and waits until this node took it:
  // a report of a camera named `marker` that only then exists.
  void flush(Peer* p, const std::string& marker) {
    p->send(msgfield_t::CameraUpdatedMsg, msg_type_t::Event, [&](Wmsg& m) {
      m.str(msgfield_t::CameraSelection, "Single").str(msgfield_t::CameraKey, marker.c_str());
    });
    EXPECT_TRUE(settle([&] { return camera(marker) != nullptr; })) << log.get();
  }

  // The report of a photo `p` holds on its disk: `bytes` under `name`.
  static void holds(Peer* p, const std::string& key, const std::string& name, const std::string& bytes) {
    p->send(msgfield_t::PhotoUpdatedMsg, msg_type_t::Event, [&](Wmsg& m) {
      m.str(msgfield_t::PhotoSelection, "Single").str(msgfield_t::PhotoKey, key.c_str());
      m.str(msgfield_t::PhotoLocation, "Local Disk").str(msgfield_t::PhotoComputedName, name.c_str());
      m.str(msgfield_t::PhotoFormat, "JPEG").u64(msgfield_t::PhotoFilesize, bytes.size());
      m.str(msgfield_t::PhotoSHA1, sha1_of(bytes).c_str());
    });
  }
  // Answers every chunk request `seen` holds for `key` from `bytes`, as a
  // holder does; true when one was answered.
  static bool serve(Peer* p, const std::vector<Received>& seen, const std::string& key, const std::string& bytes) {
    bool served = false;
    for (const Received& r : seen) {
      if (r.id() != msgfield_t::TransferPhotoMsg || r.type() != msg_type_t::Request) continue;
      strview_t asked;
      uint32_t offset = 0, size = 0;
      if (!weft_field_string(r.msg(), msgfield_t::PhotoKey, &asked) || text_of(asked) != key) continue;
      weft_field_uint32(r.msg(), msgfield_t::TransferOffset, &offset);
      weft_field_uint32(r.msg(), msgfield_t::TransferSize, &size);
      size_t at = std::min<size_t>(offset, bytes.size());
      size_t length = std::min<size_t>(size, bytes.size() - at);
      uint32_t ref = msg_header(r.msg()).ref_num;
      std::vector<uint8_t> frame =
          frame_of(msgfield_t::TransferPhotoMsg, msg_type_t::Response, p->address(), p->endpoint(), [&](Wmsg& m) {
            m.b(msgfield_t::Result, true).str(msgfield_t::PhotoSelection, "Single");
            m.str(msgfield_t::PhotoKey, key.c_str()).u32(msgfield_t::TransferOffset, (uint32_t)at);
            m.bytes(msgfield_t::TransferData, bytes.data() + at, (uint32_t)length, 4);
          });
      reinterpret_cast<msg_t*>(frame.data())->ref_num = ref;
      p->send(frame);
      served = true;
    }
    return served;
  }

  weftphoto_t* photo(const std::string& key) {
    stringid_t id = id_of(key);
    weftphoto_t* found = weft_photo_find(id);
    stringid_release(&id);
    return found;
  }

  std::filesystem::path folder;
};

// A PeerTest whose node has the GUI side's camera data surface, fed by a
// processor that plays the camera layer: its cameras are this node's own.
class PeerSurfaceTest : public PeerTest, protected weft_test::CameraLayerRig {
 protected:
  void SetUp() override {
    PeerTest::SetUp();
    ASSERT_TRUE(CameraLayerRig::open());
    weft_set_camera_surface(surface);
    processor.requests.clear();
  }
  void TearDown() override {
    weft_set_camera_surface(nullptr);
    CameraLayerRig::close();
    PeerTest::TearDown();
  }
};

}  // namespace net_test
