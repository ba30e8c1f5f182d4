// The camera and photo tables as other nodes fill them over the network:
// however many Ready nodes fill a table, one that joins later has room for
// as much as any of them, and their floods are told with a count.

#include <algorithm>

#include "peer_fixture.h"

namespace net_test {
namespace {

struct TableCase {
  const char* name;
  bool photos;
};

class RecordShareTest : public PeerTest, public ::testing::WithParamInterface<TableCase> {
 protected:
  static constexpr int kLimit = 40;  // the table's bound
  static constexpr int kShare = 8;   // one node's at most: 5 nodes fill the table

  void SetUp() override {
    PeerTest::SetUp();
    weftlayer_t* w = weft_layer();
    (GetParam().photos ? w->remote_photo_limit : w->remote_camera_limit) = kLimit;
    (GetParam().photos ? w->node_photo_share : w->node_camera_share) = kShare;
    bind();
  }

  const char* kind() const { return GetParam().photos ? "Photo" : "Camera"; }
  int64_t tableCount() const { return GetParam().photos ? weft_photo_count() : weft_camera_count(); }
  int64_t heldBy(Peer* p) {
    weftnode_t* n = node(p->address());
    return n ? (int64_t)(GetParam().photos ? n->photos.count : n->cameras.count) : -1;
  }

  // `count` reports of records of `p`'s, keyed from `from` on, each a record
  // this node has not seen; then waits until this node took them all.
  void report(Peer* p, int from, int count) {
    for (int i = from; i < from + count; ++i) {
      std::string key = p->address() + "-" + std::to_string(i);
      if (GetParam().photos)
        p->send(msgfield_t::PhotoUpdatedMsg, msg_type_t::Event, [&](Wmsg& m) {
          m.str(msgfield_t::PhotoSelection, "Single").str(msgfield_t::PhotoKey, key.c_str());
        });
      else
        p->send(msgfield_t::CameraUpdatedMsg, msg_type_t::Event, [&](Wmsg& m) {
          m.str(msgfield_t::CameraSelection, "Single").str(msgfield_t::CameraKey, ("Cam|" + key).c_str());
        });
    }
    taken(p);
  }
  // This node took every message `p` sent so far.
  void taken(Peer* p) { EXPECT_TRUE(tookAllFrom(p)) << log.get(); }
};

TEST_P(RecordShareTest, ANodeThatJoinsAFullTableHasRoomForAsMuchAsAnyOther) {
  // Five nodes fill the table, each past its share in what it reports.
  std::vector<Peer*> hogs;
  for (int last = 3; last <= 7; ++last) {
    hogs.push_back(readyPeer(last));
    report(hogs.back(), 0, kShare + 4);
  }
  ASSERT_EQ(tableCount(), kLimit) << log.get();
  for (Peer* hog : hogs) EXPECT_EQ(heldBy(hog), kShare) << hog->address();

  // A sixth joins: its share is a sixth of the table, and the others, past
  // theirs now, make way for it, the most past first.
  const int64_t sixth = kLimit / 6;
  Peer* late = readyPeer(8);
  report(late, 0, kShare);
  EXPECT_EQ(heldBy(late), sixth) << log.get();
  EXPECT_EQ(tableCount(), kLimit);
  for (Peer* hog : hogs) {
    EXPECT_GE(heldBy(hog), sixth) << hog->address();
    EXPECT_LE(heldBy(hog), sixth + 1) << hog->address();
  }

  // The others report again and again: the late one keeps its records, the
  // table its bound.
  for (int round = 1; round <= 3; ++round)
    for (Peer* hog : hogs) report(hog, round * 100, kShare);
  EXPECT_EQ(heldBy(late), sixth) << log.get();
  for (int i = 0; i < sixth; ++i) {
    std::string key = late->address() + "-" + std::to_string(i);
    bool there = GetParam().photos ? photo(key) != nullptr : camera("Cam|" + key) != nullptr;
    EXPECT_TRUE(there) << key;
  }
  EXPECT_EQ(tableCount(), kLimit);

  // Every record that made way, and every refusal, was counted: a burst of
  // lines each, never one a report.
  std::string text = log.get();
  std::string kindText = kind();
  EXPECT_EQ(count_of(text, ", past its share, makes way for "), std::min<size_t>(sixth, LOG_OUTSIDE_BURST)) << text;
  EXPECT_LE(count_of(text, kindText + " record refused: node "), (size_t)LOG_OUTSIDE_BURST) << text;
  EXPECT_LE(count_of(text, kindText + " record refused, limit of "), (size_t)LOG_OUTSIDE_BURST) << text;
  EXPECT_GE(count_of(text, kindText + " record refused: node 127.0.0.3 holds its share of 8"), 1u) << text;
}

// A newcomer takes no more than its share: the others make way for it down
// to theirs, and no further.
TEST_P(RecordShareTest, NoNodeMakesWayBelowItsShare) {
  weftlayer_t* w = weft_layer();
  (GetParam().photos ? w->node_photo_share : w->node_camera_share) = kLimit / 4;
  std::vector<Peer*> holders;
  for (int last = 3; last <= 6; ++last) {
    holders.push_back(readyPeer(last));
    report(holders.back(), 0, kLimit / 4);
  }
  ASSERT_EQ(tableCount(), kLimit) << log.get();

  // A fifth node's share is a fifth: each of the four makes way for it
  // down to its own fifth, and no further.
  Peer* late = readyPeer(7);
  report(late, 0, kLimit);
  EXPECT_EQ(heldBy(late), kLimit / 5) << log.get();
  for (Peer* holder : holders) EXPECT_EQ(heldBy(holder), kLimit / 5) << holder->address();
  EXPECT_EQ(tableCount(), kLimit);
}

// A node that writes but has not answered this one takes nothing of the
// Ready nodes' records, however much it reports: refused, in a burst of lines.
TEST_P(RecordShareTest, AWriterThatIsNotReadyTakesNothingOfTheNodesThatAre) {
  for (int last = 3; last <= 7; ++last) report(readyPeer(last), 0, kShare);
  ASSERT_EQ(tableCount(), kLimit) << log.get();
  Peer* writer = peer(9);
  report(writer, 0, 200);
  ASSERT_NE(node("127.0.0.9"), nullptr);
  EXPECT_NE(node("127.0.0.9")->state, WEFT_NODE_Ready);
  EXPECT_EQ(heldBy(writer), 0) << log.get();
  for (int last = 3; last <= 7; ++last) EXPECT_EQ(heldBy(peers[last - 3].get()), kShare);
  std::string text = log.get();
  EXPECT_EQ(count_of(text, "makes way for "), 0u) << text;
  // 200 refusals, a burst of them told.
  EXPECT_EQ(count_of(text, std::string(kind()) + " record refused, limit of 40 reached"), (size_t)LOG_OUTSIDE_BURST)
      << text;
}

INSTANTIATE_TEST_SUITE_P(Tables, RecordShareTest,
                         ::testing::Values(TableCase{"Cameras", false}, TableCase{"Photos", true}),
                         [](const ::testing::TestParamInfo<TableCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace net_test
