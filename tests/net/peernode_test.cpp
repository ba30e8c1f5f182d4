// Node records and connections over real sockets, against peers that send
// what a hostile or broken node would: the drain, removal, masters, the
// bounds of the node table and what the log blames.

#include <dirent.h>
#include <sys/resource.h>

#include "peer_fixture.h"
#include "tethra/models/nodeweftmodel.h"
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

// Shared options come from one master: the first Ready node that declared
// itself master. Another node that claims it is logged and its options are
// refused; once the master steps down or is removed, the next declaration
// takes its place.
// The node table names the master.
TEST_F(PeerTest, SharedOptionsComeFromTheOneMasterThisNodeTook) {
  bind();
  string_assign_cstr(&weft_options()->filename_expression, "ORB_[S]");
  NodeWeftModel model(nullptr);
  auto name_cell = [&](weftnode_t* n) {
    return model.data(model.index((int)n->header.index, 1)).toString().toStdString();
  };
  Peer* first = readyPeer(3);
  Peer* second = readyPeer(4);
  weftnode_t* a = node("127.0.0.3");
  weftnode_t* b = node("127.0.0.4");
  auto declare = [&](Peer* p, const char* name, bool master) {
    p->send(msgfield_t::NodeUpdatedMsg, msg_type_t::Event, [&](Wmsg& m) {
      m.str(msgfield_t::NodeName, name).b(msgfield_t::NodeIsMaster, master);
    });
  };
  auto impose = [&](Peer* p, const char* expression, const std::string& marker) {
    p->send(msgfield_t::SetOptionsMsg, msg_type_t::Request,
            [&](Wmsg& m) { m.str(msgfield_t::WeftFilenameExpression, expression); });
    flush(p, marker);
  };
  declare(first, "Alpha", true);
  flush(first, "declared|a");
  EXPECT_EQ(weft_master_node(), a);
  EXPECT_EQ(name_cell(a), "Alpha (master)");
  impose(first, "Alpha_[S]", "imposed|a");
  EXPECT_EQ(text_of(weft_options()->filename_expression), "Alpha_[S]");

  log.clear();
  declare(second, "Beta", true);
  flush(second, "declared|b");
  EXPECT_TRUE(log.contains("Warning] Node 127.0.0.4 claims to be the master node; node 127.0.0.3 is")) << log.get();
  EXPECT_EQ(weft_master_node(), a);
  EXPECT_EQ(name_cell(b), "Beta");
  impose(second, "pwned2_[S]", "imposed|b");
  EXPECT_EQ(text_of(weft_options()->filename_expression), "Alpha_[S]");
  EXPECT_TRUE(log.contains("Shared options from node 127.0.0.4 refused: it is not the master node")) << log.get();

  // The master steps down; the next declaration makes the other one master.
  declare(first, "Alpha", false);
  flush(first, "stepped|a");
  EXPECT_EQ(weft_master_node(), nullptr);
  EXPECT_EQ(name_cell(a), "Alpha");
  impose(second, "Beta1_[S]", "imposed|b1");
  EXPECT_EQ(text_of(weft_options()->filename_expression), "Alpha_[S]");
  declare(second, "Beta", true);
  flush(second, "declared|b2");
  EXPECT_EQ(weft_master_node(), b);
  impose(second, "Beta_[S]", "imposed|b2");
  EXPECT_EQ(text_of(weft_options()->filename_expression), "Beta_[S]");
  // A master that is only disconnected stays the master; the user's
  // removal ends it.
  weft_node_disconnect(b);
  EXPECT_EQ(weft_master_node(), b);
  weft_node_remove(b);
  EXPECT_EQ(weft_master_node(), nullptr);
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

// A peer that names a thousand nodes costs this node a bounded number of
// records and connections, far below its open-file limit: it never runs
// out of descriptors, and the nodes it really talks to are served.
TEST_F(PeerTest, APeerNamingAThousandNodesCannotExhaustTheDescriptors) {
  struct rlimit saved;
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  struct rlimit low = saved;
  low.rlim_cur = 512;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  bind();
  Peer* other = readyPeer(3);
  for (int i = 0; i < 1000; ++i) {
    std::string address = "127.1." + std::to_string(i / 250) + "." + std::to_string(1 + i % 250);
    other->send(msgfield_t::NodeEndpointMsg, msg_type_t::Event, [&](Wmsg& m) {
      m.str(msgfield_t::NodeKey, address.c_str()).str(msgfield_t::NodeEndpoint, endpoint_of(address, 9).c_str());
    });
  }
  flush(other, "named");
  EXPECT_GT(weft_node_count(), 100) << "the peer named many nodes";
  auto open_descriptors = [] {
    int count = 0;
    if (DIR* dir = ::opendir("/proc/self/fd")) {
      while (::readdir(dir)) ++count;
      ::closedir(dir);
    }
    return count - 3;  // ".", ".." and the listing's own
  };
  int most = 0;
  auto watch = [&] {
    network_update();
    most = std::max(most, open_descriptors());
    int32_t pending = 0, dealers = 0;
    for (int64_t i = 0; i < weft_node_count(); ++i) {
      const weftnode_t* n = weft_node_at(i);
      dealers += n->connection != nullptr;
      pending += n->connection && n->state == WEFT_NODE_Pending && n->ready_count == 0 && !n->is_manual;
    }
    EXPECT_LE(pending, NETWORK_PENDING_LIMIT);
    EXPECT_LE(dealers, network_connection_budget());
  };
  // Nodes tried and found silent give way to others, round after round.
  for (int round = 0; round < 6; ++round) {
    // Answered first: the node that talks to this one stays alive.
    answerPing(other);
    flush(other, "round|" + std::to_string(round));
    for (int i = 0; i < 20; ++i) watch();
    clock_drive(29, TIMEUNIT_SECONDS);
    weft_update();
  }
  answerPing(other);
  flush(other, "rounds done");
  EXPECT_LE(weft_node_count(), WEFT_REMOTE_NODE_LIMIT);
  EXPECT_LT(most, 512 - (int)NETWORK_DESCRIPTOR_RESERVE / 2) << "descriptors open at most";
  EXPECT_FALSE(log.contains("Too many open files")) << log.get();
  EXPECT_EQ(node("127.0.0.3")->state, WEFT_NODE_Ready);
  // A command about a node nobody knows makes no record.
  int64_t records = weft_node_count();
  for (int i = 0; i < 50; ++i)
    other->send(msgfield_t::RemoveNodeMsg, msg_type_t::Request,
                [&](Wmsg& m) { m.str(msgfield_t::NodeKey, ("made up " + std::to_string(i)).c_str()); });
  flush(other, "removals");
  EXPECT_EQ(weft_node_count(), records);
  network_close();
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
}

// At start the open-file limit goes up to what the hard limit allows, and
// the log says where it is.
TEST_F(PeerTest, TheOpenFileLimitIsRaisedToTheHardLimitAndLogged) {
  struct rlimit saved;
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  if (saved.rlim_max != RLIM_INFINITY && saved.rlim_max <= 256) GTEST_SKIP() << "the hard limit leaves no room";
  struct rlimit low = saved;
  low.rlim_cur = 256;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  network_raise_descriptor_limit();
  struct rlimit now;
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &now), 0);
  EXPECT_GT(now.rlim_cur, 256u);
  if (saved.rlim_max != RLIM_INFINITY) {
    EXPECT_EQ(now.rlim_cur, saved.rlim_max);
  }
  EXPECT_TRUE(log.contains("Open file limit: " + std::to_string((unsigned long long)now.rlim_cur) + " (was 256)"))
      << log.get();
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
}

// Every text a message carries is held to its bound: a message with one
// past it is refused whole, before any record is made or changed for it.
TEST_F(PeerTest, TextsPastTheirBoundsAreRefusedWhole) {
  bind();
  Peer* other = readyPeer(3);
  struct Case {
    const char* name;
    msgfield_t id;
    std::function<void(Wmsg&)> fill;
    const char* why;
  };
  const std::string longName(256, 'n'), longKey(129, 'k'), megabyte(1 << 20, 'm');
  const Case cases[] = {
      {"a camera name of 256 bytes", msgfield_t::CameraUpdatedMsg,
       [&](Wmsg& m) { m.str(msgfield_t::CameraKey, "bound|1").str(msgfield_t::CameraName, longName.c_str()); },
       "CameraName holds 256 bytes, more than 255"},
      {"a camera key of a mebibyte", msgfield_t::CameraUpdatedMsg,
       [&](Wmsg& m) { m.str(msgfield_t::CameraKey, megabyte.c_str()); }, "CameraKey holds 1048576 bytes, more than 128"},
      {"a photo UUID of 129 bytes", msgfield_t::PhotoUpdatedMsg,
       [&](Wmsg& m) { m.str(msgfield_t::PhotoKey, "bound|2").str(msgfield_t::PhotoUUID, longKey.c_str()); },
       "PhotoUUID holds 129 bytes, more than 128"},
      {"a SHA1 of 41 digits", msgfield_t::PhotoUpdatedMsg,
       [&](Wmsg& m) { m.str(msgfield_t::PhotoKey, "bound|3").str(msgfield_t::PhotoSHA1, std::string(41, 'a').c_str()); },
       "PhotoSHA1 holds 41 bytes, more than 40"},
      {"a SHA1 that is no number", msgfield_t::PhotoUpdatedMsg,
       [&](Wmsg& m) { m.str(msgfield_t::PhotoKey, "bound|4").str(msgfield_t::PhotoSHA1, "not hex at all"); },
       "PhotoSHA1 is not hexadecimal"},
      {"a node name of 256 bytes", msgfield_t::NodeUpdatedMsg,
       [&](Wmsg& m) { m.str(msgfield_t::NodeName, longName.c_str()); }, "NodeName holds 256 bytes, more than 255"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log.clear();
    const bool photos = c.id == msgfield_t::PhotoUpdatedMsg;
    other->send(c.id, msg_type_t::Event, [&](Wmsg& m) {
      if (c.id != msgfield_t::NodeUpdatedMsg) m.str(photos ? msgfield_t::PhotoSelection : msgfield_t::CameraSelection, "Single");
      c.fill(m);
    });
    flush(other, std::string("after ") + c.name);
    EXPECT_TRUE(log.contains(std::string("from node 127.0.0.3 refused: ") + c.why)) << log.get();
  }
  EXPECT_EQ(camera("bound|1"), nullptr);
  for (const char* key : {"bound|2", "bound|3", "bound|4"}) EXPECT_EQ(photo(key), nullptr) << key;
  EXPECT_EQ(node("127.0.0.3")->name.length, 0u);
  EXPECT_EQ(node("127.0.0.3")->state, WEFT_NODE_Ready) << "refused, not disconnected";
}

}  // namespace
}  // namespace net_test
