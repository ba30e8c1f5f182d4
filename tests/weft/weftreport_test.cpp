// Reports, node maintenance, shared options, ping and synchronisation, with
// the other nodes played by the test through the recording send callbacks.

#include <climits>

#include "vekt/msg/msgframer.h"
#include "vekt/weft/weftfields.h"
#include "vekt/weft/weftmsg.h"
#include "vekt/weft/weftreport.h"
#include "vekt/weft/weftsynchronise.h"
#include "weft_fixture.h"

using namespace weft_test;

namespace {

using Texts = std::vector<std::string>;

// The messages sent to one node, by name.
Texts sent_to(const std::string& node) {
  // The order of sending is kept, so a test can compare the whole list; an empty list means that
  // nothing went to this node.
  Texts out;
  for (const Sent& s : wire())
    if (s.node == node) out.push_back(msgfield_name(s.id()).text);
  return out;
}

// Searches from the newest message back and returns null when none matches. The pointer leads into
// wire(), so it must be read before wire() is cleared and looked up again afterwards.
const Sent* last_sent(msgfield_t id, const std::string& node = "10.0.0.2") {
  // The index is compared before it is lowered: two messages give 1, then 0, and an empty list
  // ends without entering the body.
  for (size_t i = wire().size(); i-- > 0;)
    if (wire()[i].id() == id && wire()[i].node == node) return &wire()[i];
  return nullptr;
}

// Every nested message of a message, as "Id key" ("CameraUpdatedMsg Canon|R5|1").
Texts nested_of(const msg_t* m) {
  Texts out;
  // Passing null asks for the first field; after that each field leads to the next one.
  for (const msgdata_t* f = msg_next_field(m, nullptr); f; f = msg_next_field(m, f)) {
    const msg_t* n = weft_field_nested(f);
    // Plain fields, such as a NodeSyncVersion beside the reports, have no nested message and are
    // left out of the list.
    if (!n) continue;
    std::string key;
    // The first key found wins, so the order matters: a photo's report also carries a CameraKey,
    // and it should be listed by its PhotoKey.
    for (msgfield_t id : {msgfield_t::PhotoKey, msgfield_t::CameraKey, msgfield_t::NodeKey}) {
      strview_t v;
      if (weft_field_string(n, id, &v)) {
        key = " " + text_of(v);
        break;
      }
    }
    // A message without one of these keys is listed by its name alone, as "NodeUpdatedMsg".
    out.push_back(std::string(msgfield_name(msg_header(n).id).text) + key);
  }
  return out;
}

int count_of(const Texts& texts, const std::string& what) {
  int n = 0;
  // The comparison adds 1 or 0. The text must match in full, key included.
  for (const std::string& t : texts) n += t == what;
  return n;
}

}  // namespace

class ReportTest : public WeftTest {
 protected:
  void SetUp() override {
    WeftTest::SetUp();
    start();
  }
  void start() {
    weft_set_local_address(strview_make("10.0.0.1"), strview_make("tcp://10.0.0.1:5000"));
    peer = connectedNode("10.0.0.2");
    other = connectedNode("10.0.0.3");
    // Connecting the peers can send messages of its own; they are dropped so that a test sees just
    // the traffic it causes.
    wire().clear();
  }
  // The layer from scratch, with the two peers again.
  void again() {
    // After this, start() assigns peer and other anew. Node, camera and photo pointers taken
    // before the call belong to the old layer and must not be used after it.
    restart();
    start();
  }
  // `node` says it is the master node, as its report would.
  static void declareMaster(weftnode_t* node) {
    node->is_master = true;
    weft_node_declare_master(node, true);
  }
  // Hands a message to the layer as arriving from `from`'s connection.
  void arrive(weftnode_t* from, Wmsg& m, uint32_t ref = 0) {
    // The sender named in the message is taken from the connection's own record, so the two agree.
    m.from(from->header.name.text);
    msg_t* done = m.done();
    // The reference number belongs to the finished message and is therefore set after done().
    // Answers are matched by it; 0 serves for messages where it plays no part.
    done->ref_num = ref;
    EXPECT_TRUE(weft_node_receive(from, done));
  }
  // What a ping answer from `from` carries: this node's stamp and, when
  // given, `from`'s sync version for this node.
  void pingAnswer(weftnode_t* from, uint64_t stamp, int32_t version = -1) {
    Wmsg m(msgfield_t::NetworkPingMsg, msg_type_t::Response);
    m.b(msgfield_t::Result, true).u64(msgfield_t::NetworkTimestamp, stamp);
    // -1 leaves the field out altogether, as in a plain ping answer; 0 would be sent as a version.
    if (version >= 0) m.i32(msgfield_t::NodeSyncVersion, version);
    arrive(from, m);
  }

  weftnode_t* peer = nullptr;
  weftnode_t* other = nullptr;
};

// ---- reports from other nodes ---------------------------------------------------

TEST_F(ReportTest, EachReportUpdatesItsRecordAndIsPassedOnToNobody) {
  // A case gives the message type, a function that fills the body, and a function that looks at
  // the resulting record. The checks run after the message has been handled and read peer through
  // the fixture, since the peer is replaced for each case.
  struct Case {
    const char* what;
    std::function<void(Wmsg&)> build;
    msgfield_t id;
    std::function<void()> check;
  };
  // The key's id is needed just for the lookup and is released before returning. The result is
  // null when there is no such camera.
  auto cameraOf = [&](const char* key) {
    stringid_t id = id_of(key);
    weftcamera_t* c = weft_camera_find(id);
    stringid_release(&id);
    return c;
  };
  const Case cases[] = {
      {"a camera",
       [](Wmsg& m) {
         // The status is written in lower case on purpose and must still be read as Ready.
         m.str(msgfield_t::CameraSelection, "Single").str(msgfield_t::CameraKey, "Nikon|Z6|1");
         // The name loses its path parts: "Top/../1" without the slashes and the two dots is
         // "Top1".
         m.str(msgfield_t::CameraStatus, "ready").str(msgfield_t::CameraName, "Top/../1");
         m.i32(msgfield_t::CameraLiveviewFPS, 25).i32(msgfield_t::CameraBatterylevel, 40);
         m.str(msgfield_t::CameraPowersource, "Battery");
       },
       msgfield_t::CameraUpdatedMsg,
       [&] {
         weftcamera_t* c = cameraOf("Nikon|Z6|1");
         ASSERT_NE(c, nullptr);
         EXPECT_EQ(c->status, WEFT_CAMERA_Ready);
         EXPECT_EQ(text_of(c->name), "Top1");
         EXPECT_EQ(c->liveview_fps, 25);
         // The text is put together from two fields, the power source Battery and the level 40.
         EXPECT_EQ(text_of(c->power_text), "40 %");
         // The message names no node; the camera belongs to the node whose connection brought it.
         EXPECT_EQ(c->node, peer);
         EXPECT_EQ(ear.count("camera_updated Nikon|Z6|1"), 1);
       }},
      {"a photo",
       [](Wmsg& m) {
         m.str(msgfield_t::PhotoSelection, "Single").str(msgfield_t::PhotoKey, "p1");
         m.str(msgfield_t::PhotoLocation, "Camera").str(msgfield_t::PhotoComputedName, "a.jpg");
         m.u64(msgfield_t::PhotoFilesize, 123).str(msgfield_t::CameraKey, "Nikon|Z6|1");
         m.str(msgfield_t::PhotoFormat, "Raw").str(msgfield_t::PhotoSHA1, "ab12");
       },
       msgfield_t::PhotoUpdatedMsg,
       [&] {
         stringid_t id = id_of("p1");
         weftphoto_t* p = weft_photo_find(id);
         stringid_release(&id);
         ASSERT_NE(p, nullptr);
         EXPECT_EQ(text_of(p->computed_name), "a.jpg");
         EXPECT_EQ(p->file_size, 123u);
         EXPECT_EQ(p->format, IMAGE_FORMAT_RAW);
         EXPECT_EQ(text_of(p->holder_sha1), "ab12");
         EXPECT_EQ(p->node, peer);
         EXPECT_EQ(p->camera, cameraOf("Nikon|Z6|1"));
         EXPECT_EQ(ear.count("photo_updated p1"), 1);
       }},
      {"properties",
       [](Wmsg& m) {
         m.str(msgfield_t::CameraSelection, "Single").str(msgfield_t::CameraKey, "Nikon|Z6|1");
         m.begin(msgfield_t::PropertyInfoMsg).str(msgfield_t::CameraPropertyType, "iso");
         // The value stands ahead of the range, the other way round from most entries in these
         // tests. It must still be placed, so the lookup cannot depend on the order of the fields.
         m.str(msgfield_t::CameraPropertyValue, "200").list(msgfield_t::CameraPropertyRange, {"100", "200"});
         m.b(msgfield_t::CameraPropertyIsWriteable, true).end();
       },
       msgfield_t::PropertyUpdatedMsg,
       [&] {
         weftcamera_t* c = cameraOf("Nikon|Z6|1");
         // The fresh layer had no such camera, so the property report alone is enough to make its
         // record.
         ASSERT_NE(c, nullptr);
         EXPECT_EQ(text_of(c->properties[WEFT_PROPERTY_ISO].value), "200");
         ASSERT_EQ(ear.propertyBits.size(), 1u);
         EXPECT_EQ(ear.propertyBits[0], weft_property_value_bit(2) | weft_property_range_bit(2));
       }},
      {"the sender's node",
       [](Wmsg& m) {
         // Without a NodeKey the report is about the sender itself.
         m.str(msgfield_t::NodeName, "Row 2").str(msgfield_t::NodeVersion, "v9");
         m.b(msgfield_t::NodeIsMaster, true).str(msgfield_t::NodeTransferMode, "jpeg");
       },
       msgfield_t::NodeUpdatedMsg,
       [&] {
         EXPECT_EQ(text_of(peer->name), "Row 2");
         EXPECT_EQ(text_of(peer->version), "v9");
         EXPECT_TRUE(peer->is_master);
         EXPECT_EQ(peer->transfer_mode, WEFT_TRANSFER_JPEG);
         EXPECT_EQ(peer->state, WEFT_NODE_Ready) << "its endpoint did not change";
       }},
      {"a node it knows of",
       [](Wmsg& m) { m.str(msgfield_t::NodeKey, "10.0.0.9").str(msgfield_t::NodeEndpoint, "tcp://10.6.6.6:6000"); },
       msgfield_t::NodeEndpointMsg,
       [&] {
         stringid_t id = id_of("10.0.0.9");
         weftnode_t* n = weft_node_find(id);
         stringid_release(&id);
         ASSERT_NE(n, nullptr);
         EXPECT_EQ(text_of(n->endpoint), "tcp://10.0.0.9:6000") << "built from the address it is keyed by";
         EXPECT_TRUE(n->has_connection);
         EXPECT_TRUE(weft_node_reconnect_due(n)) << "the node network connects it";
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    again();
    // Restarting and connecting may have raised events; the checks count exact numbers, so these
    // have to go first.
    ear.clear();
    Wmsg m(c.id);
    c.build(m);
    arrive(peer, m);
    c.check();
    // The other peer is connected and would have received the message if the layer relayed it.
    EXPECT_EQ(sent_to("10.0.0.3"), Texts{});
  }

  // Only Single selections are reports.
  again();
  // "All" names no single camera, so the report is taken without making a record.
  Wmsg several(msgfield_t::CameraUpdatedMsg);
  several.str(msgfield_t::CameraSelection, "All").str(msgfield_t::CameraStatus, "Ready");
  arrive(peer, several);
  EXPECT_EQ(weft_camera_count(), 0);
}

TEST_F(ReportTest, ThisNodesOwnChangesAreReportedToEveryNode) {
  camera_t cam = entry(1, 0, "Canon", "EOS R5", "0001", "Left");
  sendCameras({cam});
  // The camera entry is only queued until this update, which makes the record and sends the
  // report.
  weft_update();
  const Sent* report = last_sent(msgfield_t::CameraUpdatedMsg);
  ASSERT_NE(report, nullptr);
  EXPECT_NE(last_sent(msgfield_t::CameraUpdatedMsg, "10.0.0.3"), nullptr);
  EXPECT_EQ(report->type(), msg_type_t::Event);
  EXPECT_EQ(field_text(report->msg(), msgfield_t::CameraKey), "Canon|EOS R5|0001");
  EXPECT_EQ(field_text(report->msg(), msgfield_t::CameraStatus), "Ready");
  EXPECT_EQ(field_text(report->msg(), msgfield_t::CameraName), "Left");
  EXPECT_EQ(field_text(report->msg(), msgfield_t::CameraPowersource), "Battery");
  EXPECT_EQ(field_text(report->msg(), msgfield_t::NodeKey), "<none>") << "this node's camera: no NodeKey";

  // Clearing drops the message that `report` points to, so the pointer is looked up again after
  // each step. It also makes sure that an older message cannot satisfy the next check.
  wire().clear();
  camerasetting_t iso;
  iso.valueIndex = 1;
  // Both serials are raised, so the report has to carry the value and the range.
  iso.valueChangeCount = iso.rangeChangeCount = 1;
  sendProperty(cam, CAMERA_PROPERTY_Iso, iso, {"100", "200"});
  weft_update();
  report = last_sent(msgfield_t::PropertyUpdatedMsg);
  ASSERT_NE(report, nullptr);
  // One nested entry: the report holds the property that changed, not the camera's other slots.
  EXPECT_EQ(nested_of(report->msg()), Texts{"PropertyInfoMsg"});
  const msg_t* info = weft_field_nested(msg_find_field(report->msg(), msgfield_t::PropertyInfoMsg, nullptr));
  EXPECT_EQ(field_text(info, msgfield_t::CameraPropertyType), "ISO");
  EXPECT_EQ(field_text(info, msgfield_t::CameraPropertyValue), "200");
  EXPECT_NE(msg_find_field(info, msgfield_t::CameraPropertyRange, nullptr), nullptr);

  wire().clear();
  photo_t p = photoEntry(0, "photo-1", cam);
  sendPhoto(p);
  weft_update();
  report = last_sent(msgfield_t::PhotoUpdatedMsg);
  ASSERT_NE(report, nullptr);
  EXPECT_EQ(field_text(report->msg(), msgfield_t::PhotoKey), "photo-1");
  EXPECT_EQ(field_text(report->msg(), msgfield_t::CameraKey), "Canon|EOS R5|0001");
  EXPECT_EQ(field_text(report->msg(), msgfield_t::PhotoSHA1), "<none>") << "sent only when known";

  // Unplugged: the Lost status is reported too.
  wire().clear();
  sendCameras({});
  weft_update();
  report = last_sent(msgfield_t::CameraUpdatedMsg);
  ASSERT_NE(report, nullptr);
  EXPECT_EQ(field_text(report->msg(), msgfield_t::CameraStatus), "Lost");

  // Records of other nodes are theirs to report.
  wire().clear();
  weftcamera_t* remote = camera("Nikon|Z6|9");
  // The owner is set before the update is announced. That ownership is what keeps the two calls
  // below from sending anything.
  weft_camera_set_node(peer, remote);
  weft_camera_updated(remote);
  weftphoto_t* remotePhoto = photo("remote-photo");
  weft_photo_set_node(peer, remotePhoto);
  weft_photo_updated(remotePhoto);
  EXPECT_EQ(wire_texts(), Texts{});
}

TEST_F(ReportTest, ANodeWithoutCamerasFollowsTheNumberingOfThePhotosItSees) {
  struct Case {
    const char* what;
    // The layer fields are the counters before the report and the photo fields the numbers it
    // carries. sequence and batch are the counters expected afterwards, and requests lists what
    // the processor must be asked, in order.
    int32_t layerSequence, layerBatch, photoSequence, photoBatch;
    bool connectedCamera;
    int32_t sequence, batch;
    Texts requests;
  };
  // The node continues after the photo: 7 and 2 give 8 and 3. With a counter at 10, the 8 is
  // behind and is ignored, so just the batch is set. INT32_MAX stays as it is because adding one
  // would overflow, while batch 0 beside it still becomes 1.
  const Case cases[] = {
      {"both raised", 0, 0, 7, 2, false, 8, 3, {"SetSequenceNum seq=8", "SetBatchNum batch=3"}},
      {"only what is behind", 10, 0, 7, 2, false, 10, 3, {"SetBatchNum batch=3"}},
      {"the largest number does not wrap", 0, 0, INT32_MAX, 0, false, INT32_MAX, 1,
       {"SetSequenceNum seq=2147483647", "SetBatchNum batch=1"}},
      {"a node with a connected camera keeps its own", 0, 0, 7, 2, true, 0, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    again();
    // The camera is connected before the counters are set and the requests cleared, so what
    // connecting does cannot disturb the expected numbers.
    if (c.connectedCamera) {
      sendCameras({entry(1, 0, "Canon", "EOS R5", "0001", "Left")});
      weft_update();
    }
    weft_layer()->sequence_num = c.layerSequence;
    weft_layer()->batch_num = c.layerBatch;
    processor.requests.clear();
    Wmsg m(msgfield_t::PhotoUpdatedMsg);
    m.str(msgfield_t::PhotoSelection, "Single").str(msgfield_t::PhotoKey, "p1");
    m.i32(msgfield_t::WeftSequenceNum, c.photoSequence).i32(msgfield_t::WeftBatchNum, c.photoBatch);
    arrive(peer, m);
    EXPECT_EQ(weft_layer()->sequence_num, c.sequence);
    EXPECT_EQ(weft_layer()->batch_num, c.batch);
    EXPECT_EQ(processor.texts(), c.requests);
    EXPECT_EQ(command_texts(), Texts{}) << "followed here, never relayed";

    // Only a photo's first report counts.
    processor.requests.clear();
    // p1 is on record by now. If this report were followed, the 99 would move the sequence number
    // to 100.
    Wmsg later(msgfield_t::PhotoUpdatedMsg);
    later.str(msgfield_t::PhotoSelection, "Single").str(msgfield_t::PhotoKey, "p1").i32(msgfield_t::WeftSequenceNum, 99);
    arrive(peer, later);
    EXPECT_EQ(weft_layer()->sequence_num, c.sequence);
  }
}

// ---- ping -----------------------------------------------------------------------

TEST_F(ReportTest, PingsMeasureTheRoundTripOnTheDrivenClock) {
  // The first update pings at once; the interval applies from the second ping on.
  weft_update();
  const Sent* ping = last_sent(msgfield_t::NetworkPingMsg);
  ASSERT_NE(ping, nullptr);
  EXPECT_EQ(ping->type(), msg_type_t::Request);
  // The mask leaves the other flags out of the comparison.
  EXPECT_EQ(msg_header(ping->msg()).flags & MSG_FLAG_QUIET, MSG_FLAG_QUIET);
  uint64_t stamp = 0;
  ASSERT_TRUE(weft_field_uint64(ping->msg(), msgfield_t::NetworkTimestamp, &stamp));
  // The clock moves only when the test drives it, so the stamp can be compared exactly instead of
  // within a tolerance.
  EXPECT_EQ(stamp, (uint64_t)time_wall_us());
  EXPECT_NE(last_sent(msgfield_t::NetworkPingMsg, "10.0.0.3"), nullptr);

  struct Case {
    const char* what;
    int64_t age_us;  // how long before now the echoed stamp lies (negative: in the future)
    int32_t latency;
  };
  // The latency is the age of the stamp in whole milliseconds, kept within limits: 37000 us give
  // 37, a stamp 5 s ahead would give a negative number and becomes 0, and one hour, 3600000 ms, is
  // cut to WEFT_LATENCY_MAX_MS.
  const Case cases[] = {{"a round trip of 37 ms", 37000, 37},
                        {"a stamp from the future", -5000000, 0},
                        {"a stamp older than any answer", 3600ll * 1000000, (int32_t)WEFT_LATENCY_MAX_MS}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Subtracting a negative age puts the stamp ahead of the present.
    pingAnswer(peer, (uint64_t)(time_wall_us() - c.age_us));
    EXPECT_EQ(peer->latency_ms, c.latency);
  }

  // Every 5 s, not before.
  wire().clear();
  // Four seconds after the first ping nothing is due; two more make six, past the limit of five.
  clock_drive(4, TIMEUNIT_SECONDS);
  weft_update();
  EXPECT_EQ(last_sent(msgfield_t::NetworkPingMsg), nullptr);
  clock_drive(2, TIMEUNIT_SECONDS);
  weft_update();
  EXPECT_NE(last_sent(msgfield_t::NetworkPingMsg), nullptr);

  // A ping from another node is answered with its stamp and this node's
  // sync version for it.
  wire().clear();
  Wmsg request(msgfield_t::NetworkPingMsg, msg_type_t::Request);
  request.u64(msgfield_t::NetworkTimestamp, 123456789);
  // The 17 has to come back in the answer, where the asking node uses it to recognise its own
  // request.
  arrive(peer, request, 17);
  const Sent* answer = last_sent(msgfield_t::NetworkPingMsg);
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(answer->type(), msg_type_t::Response);
  EXPECT_EQ(answer->ref(), 17u);
  EXPECT_EQ(msg_header(answer->msg()).flags & MSG_FLAG_QUIET, MSG_FLAG_QUIET);
  ASSERT_TRUE(weft_field_uint64(answer->msg(), msgfield_t::NetworkTimestamp, &stamp));
  // The stamp is returned unchanged. It belongs to the asking node's clock and is not compared
  // with the one here.
  EXPECT_EQ(stamp, 123456789u);
  int32_t version = 0;
  EXPECT_TRUE(weft_field_int32(answer->msg(), msgfield_t::NodeSyncVersion, &version));
  EXPECT_EQ(version, peer->sync_version);

  Wmsg bare(msgfield_t::NetworkPingMsg, msg_type_t::Request);
  // Without a stamp there is nothing to send back. The message still counts as handled, since
  // arrive() expects true, and the log tells what was missing.
  arrive(peer, bare);
  EXPECT_TRUE(log.contains("Ping does not contain timestamp"));
}

// ---- synchronisation ------------------------------------------------------------

TEST_F(ReportTest, SynchroniseCycleFollowsTheVersionsAndRetriesALostResponse) {
  uint64_t now = (uint64_t)time_wall_us();
  // Version 3 is one this node has not yet seen from the peer, which is what sets off the request.
  pingAnswer(peer, now, 3);
  const Sent* request = last_sent(msgfield_t::SynchroniseMsg);
  ASSERT_NE(request, nullptr);
  EXPECT_EQ(request->type(), msg_type_t::Request);
  bool local = false;
  // The first half checks that the field is there, the second that it is true: a node asks its
  // peer just for the peer's own records.
  EXPECT_TRUE(weft_field_bool(request->msg(), msgfield_t::NodeSyncLocal, &local) && local);
  EXPECT_TRUE(peer->sync_pending);
  EXPECT_TRUE(log.contains("Synchronising node: 10.0.0.2"));
  // The number is copied because clearing wire() below takes the request away.
  uint32_t ref = request->ref();

  wire().clear();
  pingAnswer(peer, now, 3);
  EXPECT_EQ(sent_to("10.0.0.2"), Texts{}) << "one request at a time";

  // Answers that were not asked for are not taken.
  Wmsg stray(msgfield_t::SynchroniseMsg, msg_type_t::Response);
  stray.b(msgfield_t::Result, true).i32(msgfield_t::NodeSyncVersion, 3);
  stray.begin(msgfield_t::NodeUpdatedMsg).str(msgfield_t::NodeName, "Stray").end();
  // Right node, wrong reference number: the name "Stray" must not reach the record and the request
  // stays open.
  arrive(peer, stray, ref + 1);
  EXPECT_TRUE(peer->sync_pending);
  EXPECT_EQ(peer->name.length, 0u);
  Wmsg wrongNode(msgfield_t::SynchroniseMsg, msg_type_t::Response);
  wrongNode.b(msgfield_t::Result, true).i32(msgfield_t::NodeSyncVersion, 3);
  // The right number from the wrong node is refused as well; an answer has to match in both.
  arrive(other, wrongNode, ref);
  EXPECT_TRUE(peer->sync_pending);

  // The answer: its reports are applied as if each had come alone; nothing
  // else in it is run.
  Wmsg answer(msgfield_t::SynchroniseMsg, msg_type_t::Response);
  // The version marks the exchange as complete and is kept as the last one seen, so that a later
  // ping can be compared with it.
  answer.b(msgfield_t::Result, true).i32(msgfield_t::NodeSyncVersion, 3);
  answer.begin(msgfield_t::NodeUpdatedMsg).str(msgfield_t::NodeName, "Row 2").end();
  answer.begin(msgfield_t::CameraUpdatedMsg)
      .str(msgfield_t::CameraSelection, "Single")
      .str(msgfield_t::CameraKey, "Nikon|Z6|1")
      .str(msgfield_t::CameraStatus, "Ready")
      .end();
  answer.begin(msgfield_t::ShootMsg).str(msgfield_t::CameraSelection, "All").end();
  // Cleared so that a TakePhoto found below can only stem from the ShootMsg in the answer.
  processor.requests.clear();
  arrive(peer, answer, ref);
  EXPECT_FALSE(peer->sync_pending);
  EXPECT_EQ(peer->sync_version_seen, 3);
  EXPECT_EQ(text_of(peer->name), "Row 2");
  ASSERT_EQ(weft_camera_count(), 1);
  EXPECT_EQ(weft_camera_at(0)->node, peer);
  EXPECT_EQ(processor.count(CAMERA_REQUEST_TakePhoto), 0) << "a command nested in an answer is not run";

  // The same version again asks nothing; a new one asks again.
  wire().clear();
  // The version seen is 3 and the peer reports 3, so there is nothing to fetch.
  pingAnswer(peer, now, 3);
  EXPECT_EQ(last_sent(msgfield_t::SynchroniseMsg), nullptr);
  pingAnswer(peer, now, 4);
  ASSERT_NE(last_sent(msgfield_t::SynchroniseMsg), nullptr);

  // That answer is lost: after the time-out the next ping asks again.
  wire().clear();
  // The clock has stood still since the request for version 4, so this is 29 s after it, inside
  // the 30 s. Two more make 31, and the same ping answer now leads to a new request.
  clock_drive(29, TIMEUNIT_SECONDS);
  pingAnswer(peer, now, 4);
  EXPECT_EQ(last_sent(msgfield_t::SynchroniseMsg), nullptr);
  clock_drive(2, TIMEUNIT_SECONDS);
  pingAnswer(peer, now, 4);
  EXPECT_NE(last_sent(msgfield_t::SynchroniseMsg), nullptr);
  EXPECT_TRUE(log.contains("Synchronise request to node 10.0.0.2 unanswered after 30 s"));

  // A reconnection forgets what was seen, so the next answer brings everything.
  weft_node_connect(peer, wire_send, nullptr, this, strview_make("tcp://10.0.0.2:5000"));
  // The open request belonged to the old connection. If it stayed pending, it would hold back the
  // first request on the new one.
  EXPECT_FALSE(peer->sync_pending);
  EXPECT_EQ(peer->sync_version_seen, 0);
}

TEST_F(ReportTest, SynchroniseRequestsAreAnsweredWithEverythingTheyAskFor) {
  camera_t cam = entry(1, 0, "Canon", "EOS R5", "0001", "Left");
  sendCameras({cam});
  sendPhoto(photoEntry(0, "own-photo", cam));
  weft_update();
  weftcamera_t* remote = camera("Nikon|Z6|9");
  // The peer's camera and photo are there to be left out of the first answer and to appear in the
  // second.
  weft_camera_set_node(peer, remote);
  // An Absent camera is left out of the answers, so this one needs a status that makes it count.
  remote->status = WEFT_CAMERA_Ready;
  weftphoto_t* remotePhoto = photo("peer-photo");
  weft_photo_set_node(peer, remotePhoto);
  camera("Sony|A7|1");  // Absent: remembered only
  weftnode_t* removed = connectedNode("10.0.0.4");
  weft_node_set_removed(removed);
  weftnode_t* api = apiNode(wire_send);
  // With this node as master, the answer below also carries its shared options as a SetOptionsMsg.
  weft_options()->is_master = true;
  weft_apply_options();
  int32_t before = peer->sync_version;
  // Cleared after the options are applied, because a master may send them to the other nodes at
  // that moment.
  wire().clear();

  Wmsg request(msgfield_t::SynchroniseMsg, msg_type_t::Request);
  request.b(msgfield_t::NodeSyncLocal, true);
  arrive(peer, request, 9);
  const Sent* answer = last_sent(msgfield_t::SynchroniseMsg);
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(answer->type(), msg_type_t::Response);
  EXPECT_EQ(answer->ref(), 9u);
  int32_t version = 0;
  EXPECT_TRUE(weft_field_int32(answer->msg(), msgfield_t::NodeSyncVersion, &version));
  EXPECT_EQ(version, before + 1);
  // Answering raises the version kept for the asking node by one, and the answer carries the new
  // number, not the old one.
  EXPECT_EQ(peer->sync_version, before + 1);
  EXPECT_EQ(nested_of(answer->msg()),
            (Texts{"NodeEndpointMsg 10.0.0.1", "NodeEndpointMsg 10.0.0.2", "NodeEndpointMsg 10.0.0.3",
                   "NodeUpdatedMsg", "SetOptionsMsg", "CameraUpdatedMsg Canon|EOS R5|0001",
                   "PhotoUpdatedMsg own-photo", "PropertyUpdatedMsg Canon|EOS R5|0001"}))
      << "neither the API's node nor a removed one, and only this node's records";

  // The API asks for the whole network's records.
  wire().clear();
  Wmsg all(msgfield_t::SynchroniseMsg, msg_type_t::Request);
  // False widens the request from this node's records to those of its peers.
  all.b(msgfield_t::NodeSyncLocal, false);
  msg_t* m = all.done();
  // The API's message is handed straight to the handler, not through arrive(), so the reference
  // number is set here.
  m->ref_num = 3;
  EXPECT_TRUE(weft_node_handle_message(api, m));
  answer = last_sent(msgfield_t::SynchroniseMsg, "api");
  ASSERT_NE(answer, nullptr);
  // Only the entries that set this answer apart from the first one are counted; the order is left
  // open.
  Texts nested = nested_of(answer->msg());
  EXPECT_EQ(count_of(nested, "CameraUpdatedMsg Nikon|Z6|9"), 1);
  EXPECT_EQ(count_of(nested, "CameraUpdatedMsg Sony|A7|1"), 0) << "an Absent camera";
  EXPECT_EQ(count_of(nested, "PhotoUpdatedMsg peer-photo"), 1);
  EXPECT_EQ(count_of(nested, "NodeEndpointMsg api"), 0);
}

TEST_F(ReportTest, LargeSynchroniseAnswersGoInPartsThatTheAskingNodeTakesWhilePending) {
  weftnode_t* local = weft_local_node();
  for (int i = 0; i < 300; ++i) weft_photo_set_node(local, photo(("photo-" + std::to_string(i)).c_str()));
  // The limit is lowered to 16384 bytes so that 300 photos are enough to fill several parts.
  weft_layer()->sync_part_bytes = 16 << 10;
  Wmsg request(msgfield_t::SynchroniseMsg, msg_type_t::Request);
  request.b(msgfield_t::NodeSyncLocal, true);
  arrive(peer, request, 5);
  std::vector<const Sent*> parts;
  for (const Sent& s : wire())
    if (s.id() == msgfield_t::SynchroniseMsg) parts.push_back(&s);
  // At least three parts, so there is a first, a middle and a last one to check.
  ASSERT_GT(parts.size(), 2u);
  int photos = 0;
  for (size_t i = 0; i < parts.size(); ++i) {
    const msg_t* part = parts[i]->msg();
    EXPECT_EQ(parts[i]->ref(), 5u);
    // The check allows 4096 bytes above the limit, 20480 in all: the limit tells when to begin a
    // new part and is not an exact ceiling.
    EXPECT_LE(msg_header(part).num_bytes, (16u << 10) + 4096);
    int32_t version;
    // Just the presence of the field counts. It must be missing from the earlier parts, because
    // the asking node closes its request when it sees a version.
    EXPECT_EQ(weft_field_int32(part, msgfield_t::NodeSyncVersion, &version), i + 1 == parts.size())
        << "only the last part ends the exchange";
    // rfind from position 0 matches only at the start of the text. The sum over the parts must be
    // 300, so a photo lost between two parts shows up as a lower number.
    for (const std::string& n : nested_of(part)) photos += n.rfind("PhotoUpdatedMsg", 0) == 0;
  }
  EXPECT_EQ(photos, 300);
  EXPECT_TRUE(log.contains("sent in " + std::to_string(parts.size()) + " parts"));

  // The asking side takes every part while its request is pending.
  weft_node_request_synchronise(other);
  uint32_t ref = last_sent(msgfield_t::SynchroniseMsg, "10.0.0.3")->ref();
  // With no version in it, this part is applied but leaves the request pending, which lets the
  // next part in under the same reference number.
  Wmsg first(msgfield_t::SynchroniseMsg, msg_type_t::Response);
  first.b(msgfield_t::Result, true);
  first.begin(msgfield_t::NodeUpdatedMsg).str(msgfield_t::NodeName, "Three").end();
  arrive(other, first, ref);
  EXPECT_TRUE(other->sync_pending);
  Wmsg last(msgfield_t::SynchroniseMsg, msg_type_t::Response);
  last.b(msgfield_t::Result, true);
  last.begin(msgfield_t::NodeUpdatedMsg).str(msgfield_t::NodeVersion, "v9").end();
  // Here the version follows the nested report, while other answers have it in front; its place in
  // the message does not matter.
  last.i32(msgfield_t::NodeSyncVersion, 2);
  arrive(other, last, ref);
  EXPECT_FALSE(other->sync_pending);
  // The second part brought no name, and the one from the first part is still there: parts add to
  // the record instead of replacing it.
  EXPECT_EQ(text_of(other->name), "Three");
  EXPECT_EQ(text_of(other->version), "v9");
}

// ---- shared options and node maintenance -------------------------------------------

TEST_F(ReportTest, SharedOptionsComeOnlyFromTheMasterOrTheApi) {
  // The senders differ in who they are and in what this node is; the message is the same for each,
  // so the sender alone decides the outcome.
  enum class From { Api, Master, NotMaster, MasterWhileThisIsMaster, PendingMaster };
  struct Case {
    const char* what;
    From from;
    bool applied;
  };
  const Case cases[] = {{"the API", From::Api, true},
                        {"the master node", From::Master, true},
                        {"a node that is not the master", From::NotMaster, false},
                        {"a master while this node is the master", From::MasterWhileThisIsMaster, false},
                        {"a master that has not answered yet", From::PendingMaster, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    again();
    weftnode_t* sender = peer;
    if (c.from == From::Api) sender = apiNode();
    if (c.from == From::MasterWhileThisIsMaster) weft_local_node()->is_master = true;
    if (c.from == From::Master || c.from == From::MasterWhileThisIsMaster) declareMaster(peer);
    if (c.from == From::PendingMaster) {
      // Connecting again puts the peer back to waiting for its first answer. Its claim to be
      // master is made in that state and does not count yet.
      weft_node_connect(peer, wire_send, nullptr, this, strview_make("tcp://10.0.0.2:5000"));
      declareMaster(peer);
    }
    ear.clear();
    processor.requests.clear();
    Wmsg m(msgfield_t::SetOptionsMsg, msg_type_t::Request);
    m.str(msgfield_t::WeftFilenameExpression, "[A]_[S4]").b(msgfield_t::WeftAutoConnect, true);
    m.i32(msgfield_t::WeftLiveviewDatalimit, 3);
    // The API's messages go directly to the handler; those of other nodes pass through the
    // receiving step, which needs the sender's name in the message.
    if (sender->is_api) {
      EXPECT_TRUE(weft_node_handle_message(sender, m.done()));
    } else {
      m.from("10.0.0.2");
      // True means that the message was dealt with, also when its options are refused. The refusal
      // shows in the log and in the unchanged options.
      EXPECT_TRUE(weft_node_receive(sender, m.done()));
    }
    EXPECT_EQ(text_of(weft_options()->filename_expression), c.applied ? "[A]_[S4]" : "");
    EXPECT_EQ(weft_options()->auto_connect, c.applied);
    // 10 is the value a fresh layer starts with, so a refused message leaves it in place of the 3.
    EXPECT_EQ(weft_options()->liveview_data_limit, c.applied ? 3 : 10);
    EXPECT_EQ(ear.optionsUpdated, c.applied ? 1 : 0);
    // Accepted options are also handed on to the processor; refused ones must not get that far.
    EXPECT_EQ(processor.count(CAMERA_REQUEST_SetOptions), c.applied ? 1 : 0);
    EXPECT_EQ(log.contains("Shared options from node " + text_of(sender->header.name) +
                           " refused: it is not the master node"),
              !c.applied);
  }

  // From the master, each value passes the checks local options pass.
  again();
  declareMaster(peer);
  ear.clear();
  Wmsg m(msgfield_t::SetOptionsMsg, msg_type_t::Request);
  // The first two fields are refused as a whole: one contains a path step, the other an unclosed
  // pattern. The next two are cleaned and kept: "a/../b" becomes "ab" and "..\x" becomes "x".
  m.str(msgfield_t::WeftFilenameExpression, "../[S]").str(msgfield_t::WeftFilenameValidation, "([a-z");
  m.str(msgfield_t::WeftUniqueTag, "a/../b").str(msgfield_t::WeftBarcode, "..\\x");
  arrive(peer, m);
  EXPECT_EQ(weft_options()->filename_expression.length, 0u);
  EXPECT_EQ(weft_options()->filename_validation.length, 0u);
  EXPECT_TRUE(log.contains("WeftFilenameExpression from node 10.0.0.2 refused"));
  EXPECT_TRUE(log.contains("WeftFilenameValidation from node 10.0.0.2 refused: the pattern does not compile"));
  EXPECT_EQ(text_of(weft_options()->unique_tag), "ab");
  EXPECT_EQ(text_of(weft_options()->barcode), "x");
  // Two of the four values were taken, and they lead to one report together.
  EXPECT_EQ(ear.optionsUpdated, 1);
  ear.clear();
  // The same message again: once cleaned, its values equal the stored ones. The comparison has to
  // be made after the cleaning, since "a/../b" itself differs from "ab".
  arrive(peer, m);
  EXPECT_EQ(ear.optionsUpdated, 0) << "nothing differed";

  // The API sets the options of a master node: the other nodes follow.
  again();
  weft_options()->is_master = true;
  weft_apply_options();
  // Applying the options as master can already send them, so they are cleared; the message found
  // below then comes from the API's change.
  wire().clear();
  Wmsg fromApi(msgfield_t::SetOptionsMsg, msg_type_t::Request);
  fromApi.str(msgfield_t::WeftUniqueTag, "Session 4");
  EXPECT_TRUE(weft_node_handle_message(apiNode(), fromApi.done()));
  const Sent* relayed = last_sent(msgfield_t::SetOptionsMsg);
  ASSERT_NE(relayed, nullptr);
  EXPECT_EQ(field_text(relayed->msg(), msgfield_t::WeftUniqueTag), "Session 4");
}

TEST_F(ReportTest, OtherNodesChangeOnlyWhatIsTheirsToChange) {
  stringid_t id = id_of("10.0.0.9");
  // The record is made before the cases run, since each of them checks that the number of nodes
  // stays the same.
  weftnode_t* third = weft_node_find_or_create(id);
  stringid_release(&id);
  string_assign_cstr(&third->endpoint, "tcp://10.0.0.9:5000");
  weftnode_t* local = weft_local_node();
  string_assign_cstr(&weft_options()->node_name, "Row 1");
  weft_apply_options();
  wire().clear();
  struct Case {
    const char* what;
    msgfield_t id;
    std::function<void(Wmsg&)> build;
    std::function<void()> check;
  };
  // The layer is not restarted between these cases, so their order matters: the one with another
  // address expects the peer still at port 5000 and without a name, and the one after it moves the
  // peer to 6000 and leaves it Disconnected.
  const Case cases[] = {
      {"this node: only renamed", msgfield_t::NodeUpdatedMsg,
       [](Wmsg& m) {
         m.str(msgfield_t::NodeKey, "10.0.0.1").str(msgfield_t::NodeName, "Row/../A");
         m.str(msgfield_t::NodeEndpoint, "tcp://10.6.6.6:1").b(msgfield_t::NodeIsMaster, true);
         m.str(msgfield_t::NodeTransferMode, "All");
       },
       [&] {
         // The new name is taken with its path parts removed, "Row/../A" giving "RowA". The
         // endpoint, the master flag and the transfer mode in the same message are left aside.
         EXPECT_EQ(text_of(local->name), "RowA");
         EXPECT_EQ(text_of(local->endpoint), "tcp://10.0.0.1:5000");
         EXPECT_FALSE(local->is_master);
         EXPECT_EQ(local->transfer_mode, WEFT_TRANSFER_None);
       }},
      {"a third node: only renamed", msgfield_t::NodeUpdatedMsg,
       [](Wmsg& m) {
         m.str(msgfield_t::NodeKey, "10.0.0.9").str(msgfield_t::NodeName, "Nine");
         m.str(msgfield_t::NodeEndpoint, "tcp://10.6.6.6:1").b(msgfield_t::NodeIsMaster, true);
       },
       [&] {
         // The sender may rename a node that is neither itself nor this one, but the rest of that
         // node's record stays as it was.
         EXPECT_EQ(text_of(third->name), "Nine");
         EXPECT_EQ(text_of(third->endpoint), "tcp://10.0.0.9:5000");
         EXPECT_FALSE(third->is_master);
       }},
      {"the sender's endpoint at another address", msgfield_t::NodeUpdatedMsg,
       [](Wmsg& m) { m.str(msgfield_t::NodeEndpoint, "tcp://10.6.6.6:5000").str(msgfield_t::NodeName, "Moved"); },
       [&] {
         // An endpoint at another address rejects the whole report, so even the name "Moved" is
         // not taken.
         EXPECT_EQ(text_of(peer->endpoint), "tcp://10.0.0.2:5000");
         EXPECT_EQ(peer->name.length, 0u);
         EXPECT_TRUE(log.contains("Node report from 10.0.0.2 ignored: its endpoint tcp://10.6.6.6:5000 is not at its "
                                  "address"));
       }},
      {"the sender's new port", msgfield_t::NodeUpdatedMsg,
       [](Wmsg& m) { m.str(msgfield_t::NodeEndpoint, "tcp://10.0.0.2:6000"); },
       [&] {
         // The address is unchanged and only the port differs, so the sender may move itself. The
         // old connection is given up, as it leads to the former port.
         EXPECT_EQ(text_of(peer->endpoint), "tcp://10.0.0.2:6000");
         EXPECT_EQ(peer->state, WEFT_NODE_Disconnected) << "reconnected at the new endpoint";
       }},
      {"a known node's endpoint", msgfield_t::NodeEndpointMsg,
       [](Wmsg& m) { m.str(msgfield_t::NodeKey, "10.0.0.9").str(msgfield_t::NodeEndpoint, "tcp://10.6.6.6:1"); },
       [&] { EXPECT_EQ(text_of(third->endpoint), "tcp://10.0.0.9:5000"); }},
      {"an endpoint for a name that is no address", msgfield_t::NodeEndpointMsg,
       [](Wmsg& m) { m.str(msgfield_t::NodeKey, "evil.example").str(msgfield_t::NodeEndpoint, "tcp://10.6.6.6:1"); },
       [&] {
         // The key must be an address, because the endpoint is built from it; no record is made
         // for a host name.
         stringid_t key = id_of("evil.example");
         EXPECT_EQ(weft_node_find(key), nullptr);
         stringid_release(&key);
       }},
      {"this node's endpoint", msgfield_t::NodeEndpointMsg,
       [](Wmsg& m) { m.str(msgfield_t::NodeKey, "10.0.0.1").str(msgfield_t::NodeEndpoint, "tcp://10.6.6.6:1"); },
       [&] { EXPECT_EQ(text_of(local->endpoint), "tcp://10.0.0.1:5000"); }},
      {"removing this node", msgfield_t::RemoveNodeMsg,
       [](Wmsg& m) { m.str(msgfield_t::NodeKey, "10.0.0.1").str(msgfield_t::NodeEndpoint, "tcp://10.0.0.1:5000"); },
       [&] { EXPECT_EQ(local->state, WEFT_NODE_Ready); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Counted anew for each case, so a record made by one would be noticed right there.
    int64_t nodes = weft_node_count();
    Wmsg m(c.id);
    c.build(m);
    arrive(peer, m);
    c.check();
    EXPECT_EQ(weft_node_count(), nodes) << "no record made";
    EXPECT_EQ(sent_to("10.0.0.3"), Texts{});
  }
}
