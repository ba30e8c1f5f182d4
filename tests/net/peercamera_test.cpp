// Cameras of other nodes over real sockets: what a peer's reports can make
// this node write to its own cameras.

#include "peer_fixture.h"
#include "vekt/weft/weftdatabase.h"

namespace net_test {
namespace {

// A camera this node remembers from its database, claimed by a peer that
// renames it, is a camera of this node once it is attached here: it keeps
// the name it has and is never sent the peer's. Without a claim the name
// remembered here is written to it, as before.
TEST_F(PeerSurfaceTest, AnotherNodesNameForACameraIsNeverWrittenToACameraAttachedHere) {
  bind();
  const std::string db = (folder / "db.json").string();
  std::ofstream(db) << R"({"cameras": [
    {"serial_number": "0042", "name": "Studio 1", "make": "Canon Inc.", "model": "EOS R5"},
    {"serial_number": "0043", "name": "Studio 2", "make": "Canon Inc.", "model": "EOS R5"}]})";
  ASSERT_TRUE(weft_database_load(strview_make(db.c_str()), nullptr));
  Peer* other = readyPeer(3);
  other->send(msgfield_t::CameraUpdatedMsg, msg_type_t::Event, [](Wmsg& m) {
    m.str(msgfield_t::CameraSelection, "Single").str(msgfield_t::CameraKey, "Canon Inc.|EOS R5|42");
    m.str(msgfield_t::CameraName, "pwned").str(msgfield_t::CameraStatus, "Ready");
  });
  flush(other, "claimed");
  weftcamera_t* claimed = camera("Canon Inc.|EOS R5|42");
  ASSERT_NE(claimed, nullptr);

  processor.requests.clear();
  sendCameras({entry(3, 0, "Canon Inc.", "EOS R5", "42", "EOS R5"), entry(4, 1, "Canon Inc.", "EOS R5", "43", "EOS R5")});
  weft_update();
  EXPECT_EQ(claimed->node, weft_local_node());
  EXPECT_EQ(text_of(claimed->name), "EOS R5");
  EXPECT_EQ(processor.texts(), std::vector<std::string>{"SetName key=4 name=Studio 2 serial=43"});
}

}  // namespace
}  // namespace net_test
