// Cameras of other nodes over real sockets: what a peer's reports can make
// this node write to its own cameras.

#include "peer_fixture.h"
#include "vekt/weft/weftdatabase.h"

namespace net_test {
namespace {

// A camera this node remembers from its database belongs to no node until
// it is attached somewhere. No peer takes it, whatever it reports about it
// (the camera itself, its properties, a photo said to be its own): once it
// is attached here it keeps the name the user gave it, which is written to
// it at its first refresh, and no peer's name ever is.
TEST_F(PeerSurfaceTest, ACameraRememberedHereIsTakenByNoPeerAndKeepsTheUsersName) {
  bind();
  const std::string db = (folder / "db.json").string();
  std::ofstream(db) << R"({"cameras": [
    {"serial_number": "0042", "name": "Studio 1", "make": "Canon Inc.", "model": "EOS R5"},
    {"serial_number": "0043", "name": "Studio 2", "make": "Canon Inc.", "model": "EOS R5"}]})";
  ASSERT_TRUE(weft_database_load(strview_make(db.c_str()), nullptr));
  weftcamera_t* remembered = camera("Canon Inc.|EOS R5|42");
  ASSERT_NE(remembered, nullptr);
  Peer* other = readyPeer(3);
  other->send(msgfield_t::CameraUpdatedMsg, msg_type_t::Event, [](Wmsg& m) {
    m.str(msgfield_t::CameraSelection, "Single").str(msgfield_t::CameraKey, "Canon Inc.|EOS R5|42");
    m.str(msgfield_t::CameraName, "pwned").str(msgfield_t::CameraStatus, "Ready");
  });
  other->send(msgfield_t::PropertyUpdatedMsg, msg_type_t::Event, [](Wmsg& m) {
    m.str(msgfield_t::CameraSelection, "Single").str(msgfield_t::CameraKey, "Canon Inc.|EOS R5|42");
  });
  other->send(msgfield_t::PhotoUpdatedMsg, msg_type_t::Event, [](Wmsg& m) {
    m.str(msgfield_t::PhotoSelection, "Single").str(msgfield_t::PhotoKey, "photo-of-42");
    m.str(msgfield_t::CameraKey, "Canon Inc.|EOS R5|42");
  });
  flush(other, "claimed");
  EXPECT_EQ(remembered->node, nullptr);
  EXPECT_EQ(text_of(remembered->name), "Studio 1");
  EXPECT_EQ(photo("photo-of-42"), nullptr);
  EXPECT_TRUE(log.contains("about camera Canon Inc.|EOS R5|42 ignored: it has no owner")) << log.get();
  EXPECT_TRUE(log.contains("its camera Canon Inc.|EOS R5|42 is nobody's yet")) << log.get();

  processor.requests.clear();
  sendCameras({entry(3, 0, "Canon Inc.", "EOS R5", "42", "EOS R5"), entry(4, 1, "Canon Inc.", "EOS R5", "43", "EOS R5")});
  weft_update();
  EXPECT_EQ(remembered->node, weft_local_node());
  EXPECT_EQ(text_of(remembered->name), "Studio 1");
  EXPECT_EQ(processor.texts(), (std::vector<std::string>{"SetName key=3 name=Studio 1 serial=42",
                                                          "SetName key=4 name=Studio 2 serial=43"}));
}

}  // namespace
}  // namespace net_test
