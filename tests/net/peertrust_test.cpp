// Who may change what, over real sockets: which records a peer's reports
// may take, what reaches the log from them, and who may remove a node or
// change the master.

#include "peer_fixture.h"
#include "vekt/weft/weftdatabase.h"

namespace net_test {
namespace {

// A key that would forge a log line of its own and send a terminal escape.
const char kForgedKey[] = "Canon Inc.|EOS R5|1\n[12:00:00.000  Network  Warning] forged\x1b[31m";
const char kForgedShown[] = "Canon Inc.|EOS R5|1\\n[12:00:00.000  Network  Warning] forged\\x1b[31m";

void expectEscaped(const std::string& text) {
  EXPECT_NE(text.find(kForgedShown), std::string::npos) << text;
  EXPECT_EQ(text.find("\nforged"), std::string::npos);
  EXPECT_EQ(text.find("] forged\x1b"), std::string::npos);
}

// Every log line that shows a key a peer sent shows it escaped: refused as
// another node's, as the camera of a refused photo, and past the limit.
TEST_F(PeerTest, APeersKeysReachTheLogEscaped) {
  bind();
  Peer* owner = readyPeer(3);
  Peer* other = readyPeer(4);
  owner->send(msgfield_t::CameraUpdatedMsg, msg_type_t::Event, [](Wmsg& m) {
    m.str(msgfield_t::CameraSelection, "Single").str(msgfield_t::CameraKey, kForgedKey);
  });
  flush(owner, "owned");
  ASSERT_NE(camera(kForgedKey), nullptr);

  struct Case {
    const char* name;
    std::function<void()> send;
  };
  const Case cases[] = {
      {"a camera of another node",
       [&] {
         other->send(msgfield_t::CameraUpdatedMsg, msg_type_t::Event, [](Wmsg& m) {
           m.str(msgfield_t::CameraSelection, "Single").str(msgfield_t::CameraKey, kForgedKey);
         });
       }},
      {"a photo of another node's camera",
       [&] {
         other->send(msgfield_t::PhotoUpdatedMsg, msg_type_t::Event, [](Wmsg& m) {
           m.str(msgfield_t::PhotoSelection, "Single").str(msgfield_t::PhotoKey, kForgedKey);
           m.str(msgfield_t::CameraKey, kForgedKey);
         });
       }},
      {"a camera past the limit",
       [&] {
         weft_layer()->remote_camera_limit = weft_camera_count();
         other->send(msgfield_t::CameraUpdatedMsg, msg_type_t::Event, [](Wmsg& m) {
           m.str(msgfield_t::CameraSelection, "Single")
               .str(msgfield_t::CameraKey, (std::string(kForgedKey) + "2").c_str());
         });
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log.clear();
    c.send();
    ASSERT_TRUE(settle([&] { return log.contains(kForgedShown); })) << log.get();
    weft_layer()->remote_camera_limit = WEFT_REMOTE_CAMERA_LIMIT;
    expectEscaped(log.get());
  }
}

}  // namespace
}  // namespace net_test
