// Who may change what, over real sockets: which records a peer's reports
// may take, what reaches the log from them, and who may remove a node or
// change the master.

#include <set>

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

void declareMaster(Peer* p, const char* name, bool master) {
  p->send(msgfield_t::NodeUpdatedMsg, msg_type_t::Event,
          [&](Wmsg& m) { m.str(msgfield_t::NodeName, name).b(msgfield_t::NodeIsMaster, master); });
}

void askRemoval(Peer* p, const char* key) {
  p->send(msgfield_t::RemoveNodeMsg, msg_type_t::Request, [&](Wmsg& m) { m.str(msgfield_t::NodeKey, key); });
}

// A message that frames as one and fails validation: its data_offset
// points into its own header.
std::vector<uint8_t> corrupted(std::vector<uint8_t> bytes) {
  uint32_t offset = 16;
  std::memcpy(bytes.data() + 12, &offset, sizeof offset);
  return bytes;
}

// Whatever a peer sends again and again that this node refuses, however
// often, each kind of line is a burst, then a count, and the node goes on
// answering: the log does not grow with the messages.
TEST_F(PeerTest, RefusedMessagesAreToldInABurstOfLinesWhateverTheirNumber) {
  bind();
  Peer* master = readyPeer(5);
  declareMaster(master, "Master", true);
  flush(master, "declared");
  Peer* a = readyPeer(3);
  Peer* b = readyPeer(4);
  b->send(msgfield_t::CameraUpdatedMsg, msg_type_t::Event,
          [](Wmsg& m) { m.str(msgfield_t::CameraSelection, "Single").str(msgfield_t::CameraKey, "B|Cam|1"); });
  flush(b, "b's own");
  Peer* corrupt = readyPeer(6);  // corrupt data makes the node reconnect to it
  Peer* stranger = peer(9);      // a host that never wrote a valid message
  Peer* impostor = peer(10);
  const int kEach = 1000;
  struct Kind {
    const char* name;
    Peer* from;
    std::function<std::vector<uint8_t>(int)> make;
    std::string line;  // this kind's own
  };
  const Kind kinds[] = {
      {"corrupt data from a node", corrupt,
       [&](int) {
         return corrupted(
             frame_of(msgfield_t::NetworkPingMsg, msg_type_t::Event, corrupt->address(), corrupt->endpoint()));
       },
       "Corrupt data detected from node: tcp://127.0.0.6:"},
      {"corrupt data from a host that never wrote", stranger,
       [&](int) {
         return corrupted(
             frame_of(msgfield_t::NetworkPingMsg, msg_type_t::Event, stranger->address(), stranger->endpoint()));
       },
       "Failed msg validation: msg->data_offset >= sizeof(msg_t)"},
      {"a claim to be the master", a,
       [&](int i) {
         return frame_of(msgfield_t::NodeUpdatedMsg, msg_type_t::Event, a->address(), a->endpoint(),
                         [&](Wmsg& m) { m.b(msgfield_t::NodeIsMaster, i % 2 == 0); });
       },
       "Node 127.0.0.3 claims to be the master node; node 127.0.0.5 is"},
      {"a report about another node's camera", a,
       [&](int i) {
         return frame_of(msgfield_t::CameraUpdatedMsg, msg_type_t::Event, a->address(), a->endpoint(), [&](Wmsg& m) {
           m.str(msgfield_t::CameraSelection, "Single").str(msgfield_t::CameraKey, "B|Cam|1");
           m.str(msgfield_t::CameraName, ("taken " + std::to_string(i)).c_str());
         });
       },
       "Report from node 127.0.0.3 about camera B|Cam|1 ignored"},
      {"a synchronise response nobody asked for", a,
       [&](int i) {
         return frame_of(msgfield_t::SynchroniseMsg, msg_type_t::Response, a->address(), a->endpoint(),
                         [&](Wmsg& m) { m.b(msgfield_t::Result, true).i32(msgfield_t::NodeSyncVersion, i + 1); });
       },
       "from node 127.0.0.3 ignored: nothing asked"},
      {"a removal of another node", a,
       [&](int) {
         return frame_of(msgfield_t::RemoveNodeMsg, msg_type_t::Request, a->address(), a->endpoint(),
                         [](Wmsg& m) { m.str(msgfield_t::NodeKey, "127.0.0.4"); });
       },
       "Removal of node 127.0.0.4 by node 127.0.0.3 refused"},
      {"sender fields that name another host", impostor,
       [&](int) {
         return frame_of(msgfield_t::NetworkPingMsg, msg_type_t::Request, "127.0.0.11", "tcp://127.0.0.11:7001",
                         [](Wmsg& m) { m.u64(msgfield_t::NetworkTimestamp, 1); });
       },
       "from 127.0.0.10 dropped: its sender fields name 127.0.0.11"},
  };
  for (const Kind& k : kinds) {
    SCOPED_TRACE(k.name);
    for (int sent = 0; sent < kEach;) {
      // In runs the sockets hold, each taken before the next is sent.
      for (int i = 0; i < 200 && sent < kEach; ++i, ++sent) k.from->send(k.make(sent));
      // The node answers a ping sent after them: it took them all.
      ASSERT_TRUE(tookAllFrom(k.from)) << sent << "\n" << log.get();
    }
    EXPECT_EQ(count_of(log.get(), k.line), LOG_OUTSIDE_BURST) << log.get();
  }
  // Some 7,000 refused messages, and the log holds a few lines of each kind.
  const std::string text = log.get();
  EXPECT_LT(std::count(text.begin(), text.end(), '\n'), 300) << text;
  EXPECT_EQ(text.find("0x"), std::string::npos);
}

// A removal holds on every node until the user adds the node again, so it
// is taken only from the user, the node itself or the master.
TEST_F(PeerTest, ARemovalIsTakenFromTheUserTheNodeItselfOrTheMasterOnly) {
  bind();
  Peer* master = readyPeer(3);
  declareMaster(master, "Alpha", true);
  flush(master, "declared");
  ASSERT_EQ(weft_master_node(), node("127.0.0.3"));
  Peer* a = readyPeer(4);
  Peer* b = readyPeer(5);
  Peer* c = readyPeer(6);
  (void)a;
  struct Case {
    const char* name;
    Peer* sender;
    const char* removed;
    bool taken;
  };
  // In order: each case leaves the nodes as the next one expects.
  const Case cases[] = {
      {"another node removes a node", b, "127.0.0.4", false},
      {"another node removes the master", b, "127.0.0.3", false},
      {"the master removes a node", master, "127.0.0.4", true},
      {"a node removes itself", b, "127.0.0.5", true},
      {"a node removed by the master removes another", c, "127.0.0.3", false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    log.clear();
    askRemoval(k.sender, k.removed);
    weftnode_t* target = node(k.removed);
    ASSERT_NE(target, nullptr);
    if (k.taken) {
      EXPECT_TRUE(settle([&] { return target->state == WEFT_NODE_Removed; })) << log.get();
    } else {
      EXPECT_TRUE(settle([&] { return log.contains("Removal of node " + std::string(k.removed) + " by node " +
                                                   k.sender->address() + " refused"); }))
          << log.get();
      flush(k.sender, std::string("after|") + k.name);
      EXPECT_NE(target->state, WEFT_NODE_Removed);
    }
  }
  EXPECT_EQ(weft_master_node(), node("127.0.0.3"));
  // The user's own removal needs nobody's leave.
  weft_node_remove(node("127.0.0.6"));
  EXPECT_EQ(node("127.0.0.6")->state, WEFT_NODE_Removed);
}

// The master changes only as the user sets it or by the master's own word:
// a peer can neither remove it nor take its place, not even while it is
// disconnected, and so cannot impose its own photo names.
TEST_F(PeerTest, TheMasterChangesOnlyByTheUserOrItsOwnWord) {
  bind();
  string_assign_cstr(&weft_options()->filename_expression, "ORB_[S]");
  Peer* master = readyPeer(3);
  Peer* other = readyPeer(4);
  declareMaster(master, "Alpha", true);
  flush(master, "declared");
  weftnode_t* alpha = node("127.0.0.3");
  ASSERT_EQ(weft_master_node(), alpha);
  auto takeOver = [&](const std::string& marker) {
    askRemoval(other, "127.0.0.3");
    declareMaster(other, "Mallory", true);
    other->send(msgfield_t::SetOptionsMsg, msg_type_t::Request,
                [](Wmsg& m) { m.str(msgfield_t::WeftFilenameExpression, "pwned2_[S]"); });
    flush(other, marker);
  };
  takeOver("connected");
  EXPECT_EQ(weft_master_node(), alpha);
  EXPECT_NE(alpha->state, WEFT_NODE_Removed);
  EXPECT_EQ(text_of(weft_options()->filename_expression), "ORB_[S]");
  EXPECT_TRUE(log.contains("Node 127.0.0.4 claims to be the master node; node 127.0.0.3 is")) << log.get();

  // Silent for a while, as its disconnection tells: still the master.
  weft_node_disconnect(alpha);
  takeOver("disconnected");
  EXPECT_EQ(weft_master_node(), alpha);
  EXPECT_EQ(text_of(weft_options()->filename_expression), "ORB_[S]");

  // The user removes it: the next declaration takes the place.
  weft_node_remove(alpha);
  EXPECT_EQ(weft_master_node(), nullptr);
  declareMaster(other, "Beta", true);
  flush(other, "declared|b");
  EXPECT_EQ(weft_master_node(), node("127.0.0.4"));
}

// Nodes made up by a peer's word are neither listed to others nor learnt
// from a node that never answered, and where they take every place a node
// that really writes to this one is admitted at once.
TEST_F(PeerTest, MadeUpNodesAreNotSpreadAndGiveWayToRealOnes) {
  bind();
  Peer* liar = readyPeer(3);
  const int made_up = 40;
  for (int i = 1; i <= made_up; ++i) {
    std::string key = "127.0.8." + std::to_string(i);
    liar->send(msgfield_t::NodeEndpointMsg, msg_type_t::Event, [&](Wmsg& m) {
      m.str(msgfield_t::NodeKey, key.c_str()).str(msgfield_t::NodeEndpoint, endpoint_of(key, 7001).c_str());
    });
  }
  flush(liar, "told");
  ASSERT_NE(node("127.0.8.1"), nullptr) << "a node that answered is believed";
  for (int i = 0; i < 5; ++i) network_update();
  int pending = 0;
  for (int64_t i = 0; i < weft_node_count(); ++i)
    pending += weft_node_at(i)->state == WEFT_NODE_Pending && weft_node_at(i)->ready_count == 0;
  EXPECT_EQ(pending, NETWORK_PENDING_LIMIT) << "every place for nodes being tried is taken";

  // Listed to others: only nodes that answered.
  Peer* asker = readyPeer(4);
  asker->send(msgfield_t::SynchroniseMsg, msg_type_t::Request);
  std::vector<Received> seen;
  std::set<std::string> listed;
  bool whole = false;
  ASSERT_TRUE(wait_until([&] {
    for (const Received& r : asker->receive(0)) {
      if (r.id() != msgfield_t::SynchroniseMsg) continue;
      int32_t version = 0;
      whole |= weft_field_int32(r.msg(), msgfield_t::NodeSyncVersion, &version);
      for (const msgdata_t* f = msg_next_field(r.msg(), nullptr); f; f = msg_next_field(r.msg(), f)) {
        const msg_t* nested = weft_field_nested(f);
        strview_t key;
        if (nested && msg_header(nested).id == msgfield_t::NodeEndpointMsg &&
            weft_field_string(nested, msgfield_t::NodeKey, &key))
          listed.insert(text_of(key));
      }
    }
    return whole;
  }, [] { network_update(); })) << log.get();
  EXPECT_TRUE(listed.count("127.0.0.3")) << "a node that answered";
  for (const std::string& key : listed) EXPECT_EQ(key.rfind("127.0.8.", 0), std::string::npos) << key;

  // Learnt: not from a node that has not answered, and no record from a
  // report about a node nobody listed.
  Peer* stranger = peer(5);
  stranger->send(msgfield_t::NodeEndpointMsg, msg_type_t::Event, [&](Wmsg& m) {
    m.str(msgfield_t::NodeKey, "127.0.9.1").str(msgfield_t::NodeEndpoint, "tcp://127.0.9.1:7001");
  });
  liar->send(msgfield_t::NodeUpdatedMsg, msg_type_t::Event,
             [&](Wmsg& m) { m.str(msgfield_t::NodeKey, "127.0.9.2").str(msgfield_t::NodeName, "Ghost"); });
  flush(liar, "reported");
  ASSERT_TRUE(settle([&] { return node("127.0.0.5") != nullptr; }));
  EXPECT_EQ(node("127.0.9.1"), nullptr);
  EXPECT_EQ(node("127.0.9.2"), nullptr);

  // A real node joins at once, the clock standing still: one being tried
  // that never wrote makes way, for its place and, with the table full,
  // for its record.
  readyPeer(6);
  EXPECT_EQ(node("127.0.0.6")->state, WEFT_NODE_Ready);
  weft_layer()->remote_node_limit = weft_node_count();
  readyPeer(7);
  ASSERT_NE(node("127.0.0.7"), nullptr) << log.get();
  EXPECT_EQ(node("127.0.0.7")->state, WEFT_NODE_Ready);
  EXPECT_LE(weft_node_count(), weft_layer()->remote_node_limit);
  weft_layer()->remote_node_limit = WEFT_REMOTE_NODE_LIMIT;
}

// Each node holds its share of the camera and photo tables at most, and at
// a table's bound the records of a node past its share, or of one that is
// gone, make way for a node that joins later.
TEST_F(PeerTest, ANodeHoldsItsShareOfTheTablesAndAGoneNodesRecordsMakeWay) {
  bind();
  weft_layer()->node_photo_share = 100;  // the photo share works as the camera one, on fewer reports
  Peer* hog = readyPeer(3);
  auto cameraReport = [](Peer* p, const std::string& key) {
    p->send(msgfield_t::CameraUpdatedMsg, msg_type_t::Event,
            [&](Wmsg& m) { m.str(msgfield_t::CameraSelection, "Single").str(msgfield_t::CameraKey, key.c_str()); });
  };
  auto photoReport = [](Peer* p, const std::string& key) {
    p->send(msgfield_t::PhotoUpdatedMsg, msg_type_t::Event,
            [&](Wmsg& m) { m.str(msgfield_t::PhotoSelection, "Single").str(msgfield_t::PhotoKey, key.c_str()); });
  };
  for (int i = 0; i < WEFT_NODE_CAMERA_SHARE + 100; ++i) cameraReport(hog, "Hog|Cam|" + std::to_string(i));
  for (int i = 0; i < 150; ++i) photoReport(hog, "hog-photo-" + std::to_string(i));
  ASSERT_TRUE(settle([&] { return log.contains("Photo record refused: node 127.0.0.3 holds its share of 100"); }))
      << log.get();
  weftnode_t* h = node("127.0.0.3");
  EXPECT_EQ((int64_t)h->cameras.count, WEFT_NODE_CAMERA_SHARE);
  EXPECT_EQ(h->photos.count, 100u);
  EXPECT_EQ(count_of(log.get(), "Camera record refused: node 127.0.0.3 holds its share of 512"), LOG_OUTSIDE_BURST)
      << "a burst of lines, then counted";

  // The tables are full. A node that joins has room for its share: the
  // hog, past its share now, makes way.
  weft_layer()->remote_camera_limit = weft_camera_count();
  weft_layer()->remote_photo_limit = weft_photo_count();
  Peer* late = readyPeer(4);
  cameraReport(late, "Late|Cam|1");
  photoReport(late, "late-photo-1");
  ASSERT_TRUE(settle([&] { return camera("Late|Cam|1") && photo("late-photo-1"); })) << log.get();
  EXPECT_EQ(camera("Late|Cam|1")->node, node("127.0.0.4"));
  EXPECT_EQ((int64_t)h->cameras.count, WEFT_NODE_CAMERA_SHARE - 1);
  EXPECT_TRUE(log.contains("of node 127.0.0.3, past its share, makes way for Late|Cam|1")) << log.get();

  // Gone, its records make way, in their places in the lists.
  int64_t cameras = weft_camera_count(), photos = weft_photo_count();
  weft_node_disconnect(h);
  for (int i = 1; i <= 3; ++i) {
    cameraReport(late, "Late|Cam|" + std::to_string(i));
    photoReport(late, "late-photo-" + std::to_string(i));
  }
  flush(late, "Late|Cam|flush");
  for (int i = 1; i <= 3; ++i) {
    weftcamera_t* c = camera("Late|Cam|" + std::to_string(i));
    ASSERT_NE(c, nullptr) << log.get();
    EXPECT_EQ(c->node, node("127.0.0.4"));
    weftphoto_t* p = photo("late-photo-" + std::to_string(i));
    ASSERT_NE(p, nullptr) << log.get();
    EXPECT_EQ(p->node, node("127.0.0.4"));
  }
  EXPECT_EQ(weft_camera_count(), cameras);
  EXPECT_EQ(weft_photo_count(), photos);
  EXPECT_EQ((int64_t)h->cameras.count, WEFT_NODE_CAMERA_SHARE - 4);
  EXPECT_TRUE(log.contains("Camera record Hog|Cam|")) << log.get();
  EXPECT_TRUE(log.contains("of gone node 127.0.0.3 makes way for Late|Cam|2")) << log.get();
}

}  // namespace
}  // namespace net_test
