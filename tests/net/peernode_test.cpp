// Node records and connections over real sockets, against peers that send
// what a hostile or broken node would: the drain, removal, masters, the
// bounds of the node table and what the log blames.

#include <dirent.h>
#include <sys/resource.h>

#include "peer_fixture.h"
#include "tethra/ui/nodeweftmodel.h"
#include "vekt/weft/weftaction.h"

namespace net_test {
namespace {

// A drain whose frame budget ends right after a message's identity frame
// still reads that message's data: no message is lost at the budget.
TEST_F(PeerTest, TheReceiveBudgetKeepsEachMessageWhole) {
  bind();
  network_set_receive_budget(3, 0);  // one message and a half
  Peer* other = peer(3);
  for (int i = 0; i < 4; ++i) {
    std::string key = "whole|" + std::to_string(i);
    other->send(msgfield_t::CameraUpdatedMsg, msg_type_t::Event, [&](Wmsg& m) {
      m.str(msgfield_t::CameraSelection, "Single").str(msgfield_t::CameraKey, key.c_str());
    });
  }
  EXPECT_TRUE(settle([&] {
    for (int i = 0; i < 4; ++i)
      if (!camera("whole|" + std::to_string(i))) return false;
    return true;
  })) << log.get();
}

// "Remove node" holds for a node that goes on writing and announcing
// itself: nothing connects it again and nothing it sends is taken, until
// the user adds it again.
TEST_F(PeerTest, ARemovedNodeStaysRemovedUntilTheUserAddsItAgain) {
  bind();
  Peer* other = readyPeer(3);
  weftnode_t* n = node("127.0.0.3");
  ASSERT_NE(n, nullptr);
  weft_node_remove(n);
  ASSERT_EQ(n->state, WEFT_NODE_Removed);
  EXPECT_EQ(n->connection, nullptr);
  other->receive(100);  // what this node sent before
  log_enable(LOG_LEVEL_VERBOSE, LOG_CAT_NETWORK, true);
  const std::string dropped = "Network message from removed node 127.0.0.3 dropped";
  for (int round = 0; round < 3; ++round) {
    size_t before = count_of(log.get(), dropped);
    other->send(msgfield_t::NetworkPingMsg, msg_type_t::Request,
                [](Wmsg& m) { m.u64(msgfield_t::NetworkTimestamp, 1); });
    answerPing(other);
    other->send(msgfield_t::CameraUpdatedMsg, msg_type_t::Event, [&](Wmsg& m) {
      m.str(msgfield_t::CameraSelection, "Single").str(msgfield_t::CameraKey, ("removed|" + std::to_string(round)).c_str());
    });
    std::vector<uint8_t> datagram = frame_of(msgfield_t::NetworkDiscoveryMsg, msg_type_t::Event, other->address(),
                                             other->endpoint(), [](Wmsg& m) { m.str(msgfield_t::NetworkVersion, "v3.26"); });
    network_handle_discovery(reinterpret_cast<const msg_t*>(datagram.data()), strview_make("127.0.0.3"));
    ASSERT_TRUE(settle([&] { return count_of(log.get(), dropped) >= before + 3; })) << log.get();
    clock_drive(6, TIMEUNIT_SECONDS);
    weft_update();
    network_update();
    EXPECT_EQ(n->state, WEFT_NODE_Removed);
    EXPECT_EQ(n->connection, nullptr);
    EXPECT_TRUE(other->receive(50).empty()) << "nothing reaches a removed node";
  }
  for (int round = 0; round < 3; ++round) EXPECT_EQ(camera("removed|" + std::to_string(round)), nullptr);

  // Added again by hand, it is connected once its reconnect delay is over.
  network_add_manual_node(strview_make("127.0.0.3"));
  clock_drive(6, TIMEUNIT_SECONDS);
  network_update();
  EXPECT_EQ(n->state, WEFT_NODE_Pending);
  std::vector<Received> seen;
  EXPECT_TRUE(other->receiveUntil(msgfield_t::NetworkPingMsg, &seen, [] { network_update(); }));
  answerPing(other);
  EXPECT_TRUE(settle([&] { return n->state == WEFT_NODE_Ready; })) << log.get();
}

// A node whose frame names another node in its sender fields is blamed by
// the connection it came on, not by the address it claimed.
TEST_F(PeerTest, TheLogBlamesTheConnectionAFrameCameOnNotTheNodeItNames) {
  bind();
  Peer* innocent = readyPeer(3);
  Peer* spoofer = peer(5);
  flush(spoofer, "spoofer|known");
  spoofer->send(frame_of(msgfield_t::CameraUpdatedMsg, msg_type_t::Event, innocent->address(), innocent->endpoint(),
                         [](Wmsg& m) {
                           m.str(msgfield_t::CameraSelection, "Single").str(msgfield_t::CameraKey, "spoofed");
                         }));
  ASSERT_TRUE(settle([&] { return log.contains("Corrupt data detected from node: "); })) << log.get();
  EXPECT_TRUE(log.contains("Corrupt data detected from node: " + spoofer->endpoint())) << log.get();
  EXPECT_FALSE(log.contains("Corrupt data detected from node: " + innocent->endpoint())) << log.get();
  EXPECT_EQ(camera("spoofed"), nullptr);
  EXPECT_EQ(node("127.0.0.3")->state, WEFT_NODE_Ready);
}

}  // namespace
}  // namespace net_test
