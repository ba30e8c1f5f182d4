/*
 * Drives node records through connecting, answering, going silent, being removed and sending, and
 * checks the state, counters and timers each step leaves behind. Time moves only when a test calls
 * clock_drive, so limits can be approached from both sides. Remote nodes get index 1 and up in the
 * order of their creation, after the local node at 0, and the tests rely on that order. Messages
 * handed to the send callback are collected in g_sent, which outlives a single test and so must be
 * cleared before use.
 */
#include <cstring>

#include "weft_fixture.h"

using namespace weft_test;

namespace {

// Clock ticks in one second, for stepping past a limit by a single tick.
constexpr uint64_t kSecond = 1000000000ull;

// The id serves the lookup only and is released here, so callers hold just the node pointer and
// have no id to free.
weftnode_t* node_of(const char* key) {
  stringid_t id = id_of(key);
  weftnode_t* node = weft_node_find_or_create(id);
  stringid_release(&id);
  return node;
}

// What the send callbacks were handed.
struct SendCall {
  std::string node;
  uint32_t refNum;
};
std::vector<SendCall> g_sent;
// Name and number are copied during the call, so later sends of the same message, which carry
// other numbers, cannot alter what was recorded.
void record_send(weftnode_t* node, msg_t* message) {
  g_sent.push_back(SendCall{text_of(node->header.name), msg_header(message).ref_num});
}

}  // namespace

TEST_F(WeftTest, LocalNodeIsFirstAndReady) {
  ASSERT_GE(weft_node_count(), 1);
  weftnode_t* local = weft_node_at(0);
  EXPECT_EQ(local, weft_local_node());
  EXPECT_EQ(text_of(local->header.name), "local");
  EXPECT_EQ(local->state, WEFT_NODE_Ready);
  EXPECT_FALSE(local->has_connection);
  EXPECT_EQ(text_of(local->version), text_of(weft_version_text()));
  EXPECT_EQ(weft_version_text().text[0], 'v');
  EXPECT_EQ(text_of(local->endpoint), "local");
  weft_node_disconnect(local);
  EXPECT_EQ(local->state, WEFT_NODE_Ready) << "the local node is never disconnected";
}

TEST_F(WeftTest, NodeBecomesReadyOnlyOnAValidResponse) {
  weftnode_t* node = node_of("10.0.0.2");
  weft_node_connect(node, nullptr, nullptr, this, strview_make("tcp://10.0.0.2:5000"));
  EXPECT_EQ(node->state, WEFT_NODE_Pending);

  Wmsg good(msgfield_t::NetworkPingMsg, msg_type_t::Response);
  good.from("10.0.0.2").b(msgfield_t::Result, true);
  msg_t* response = good.done();
  // A response whose byte count runs past its fields is no message.
  std::vector<uint8_t> damaged((uint8_t*)response, (uint8_t*)response + msg_header(response).num_bytes);
  // Works on a copy, because the undamaged response is still needed below. The stated size ends 3
  // bytes before the data does.
  msg_t* bad = reinterpret_cast<msg_t*>(damaged.data());
  uint32_t wrongSize = msg_header(response).num_bytes - 3;
  std::memcpy(&bad->num_bytes, &wrongSize, 4);

  // The corrupt message comes 20 s after the connect and the check 11 s later. Had it counted as a
  // sign of life, the silence would be 11 s; as it does not, it is 31 s and past the 30 s limit.
  clock_drive(20, TIMEUNIT_SECONDS);
  EXPECT_FALSE(weft_node_receive(node, bad));
  EXPECT_EQ(node->state, WEFT_NODE_Pending);
  EXPECT_EQ(node->bytes_in, 0);
  clock_drive(11, TIMEUNIT_SECONDS);
  EXPECT_TRUE(weft_node_is_unresponsive(node)) << "a corrupt message keeps no node alive";

  EXPECT_TRUE(weft_node_receive(node, response));
  EXPECT_EQ(node->state, WEFT_NODE_Ready);
  EXPECT_EQ(node->ready_count, 1);
  // Equal to the size of one message, since the refused one added nothing.
  EXPECT_EQ(node->bytes_in, (int32_t)msg_header(response).num_bytes);
  EXPECT_FALSE(weft_node_is_unresponsive(node));
  // One tick over 30 s after the valid response is enough, which fixes the limit from above.
  clock_drive(30 * kSecond + 1, TIMEUNIT_TICKS);
  EXPECT_TRUE(weft_node_is_unresponsive(node));
}

// A connect that ends in a disconnect without a response is one failed attempt. Attempts 1 and 2
// leave verbose on, the third turns it off, and only an answer resets both the flag and the count.
TEST_F(WeftTest, FailedAttemptsSilenceANodeUntilItAnswers) {
  weftnode_t* node = node_of("10.0.0.2");
  for (int attempt = 1; attempt <= 3; ++attempt) {
    weft_node_connect(node, nullptr, nullptr, this, strview_make("tcp://10.0.0.2:5000"));
    weft_node_disconnect(node);
    EXPECT_EQ(node->failed_attempts, attempt);
    EXPECT_EQ(node->verbose, attempt < 3);
  }
  EXPECT_EQ(node->state, WEFT_NODE_Disconnected);
  // At exactly 5 s the node is not yet due; 1 ms later it is.
  clock_drive(5, TIMEUNIT_SECONDS);
  EXPECT_FALSE(weft_node_reconnect_due(node)) << "due only after more than 5 s";
  clock_drive(1, TIMEUNIT_MILLISECONDS);
  EXPECT_TRUE(weft_node_reconnect_due(node));

  weft_node_connect(node, nullptr, nullptr, this, strview_make("tcp://10.0.0.2:5000"));
  Wmsg response(msgfield_t::NetworkPingMsg, msg_type_t::Response);
  // This response has no Result field, unlike the one in the test above, and still counts as an
  // answer.
  response.from("10.0.0.2");
  EXPECT_TRUE(weft_node_receive(node, response.done()));
  EXPECT_TRUE(node->verbose);
  EXPECT_EQ(node->failed_attempts, 0);
}

// Removed is a state that neither a disconnect nor the passing of the retry delay ends; it takes
// an explicit reconnect.
TEST_F(WeftTest, RemovedNodeStaysRemovedUntilReconnected) {
  weftnode_t* node = readyNode("10.0.0.2");
  weft_node_set_removed(node);
  EXPECT_EQ(node->state, WEFT_NODE_Removed);
  weft_node_disconnect(node);
  EXPECT_EQ(node->state, WEFT_NODE_Removed);
  clock_drive(6, TIMEUNIT_SECONDS);
  EXPECT_FALSE(weft_node_reconnect_due(node));
  weft_node_reconnect(node);
  EXPECT_EQ(node->state, WEFT_NODE_Disconnected);
  // The 6 s spent as Removed do not count. The reconnect starts a new wait, so the node is due
  // only after the next 6 s.
  EXPECT_FALSE(weft_node_reconnect_due(node));
  clock_drive(6, TIMEUNIT_SECONDS);
  EXPECT_TRUE(weft_node_reconnect_due(node));
}

TEST_F(WeftTest, NodeCountsTakeOnlyPendingAndReadyAsConnected) {
  readyNode("10.0.0.2");
  weft_node_connect(node_of("10.0.0.3"), nullptr, nullptr, this, strview_make("tcp://10.0.0.3:5000"));  // Pending
  weft_node_set_removed(readyNode("10.0.0.4"));
  node_of("10.0.0.5");  // Disconnected
  weftcamera_t* cam = camera("Nikon|Z6|1");
  weft_camera_set_node(weft_node_at(1), cam);
  cam->status = WEFT_CAMERA_Busy;
  weft_update();
  int32_t connected = 0;
  weft_network_stats(&connected, nullptr, nullptr);
  EXPECT_EQ(connected, 3) << "local, Ready and Pending; not Removed, not Disconnected";
  // Counts every remote record whatever its state: .2 Ready, .3 Pending, .4 Removed and .5
  // Disconnected.
  EXPECT_EQ(weft_layer()->remote_nodes, 4);
  EXPECT_EQ(weft_node_at(1)->num_cameras_connected, 1);

  ear.clear();
  weft_update_nodes();
  EXPECT_TRUE(ear.heard.empty()) << "nothing changed, nothing done";
}

TEST_F(WeftTest, StatisticsMeasureTheDrivenSecond) {
  weftnode_t* node = readyNode("10.0.0.2");
  weft_update();  // first measurement: no interval yet, no rate
  EXPECT_EQ(node->mbytes_in, 0.0f);
  // Set by hand, replacing whatever the handshake counted, so that the expected rates are known.
  node->bytes_in = 2000000;
  node->bytes_out = 500000;
  clock_drive(500, TIMEUNIT_MILLISECONDS);
  weft_update();
  EXPECT_EQ(node->bytes_in, 2000000) << "measured once a second";
  // Brings the interval to 1001 ms: 2000000 bytes over 1.001 s are 1.998 MB/s, within the
  // tolerance of 2.0. Had the update at 500 ms started a new interval, only 501 ms would have
  // passed here and nothing would be measured.
  clock_drive(501, TIMEUNIT_MILLISECONDS);
  weft_update();
  EXPECT_NEAR(node->mbytes_in, 2.0f, 0.01f);
  EXPECT_NEAR(node->mbytes_out, 0.5f, 0.01f);
  // A measurement takes the counted bytes away, so the next interval starts from zero.
  EXPECT_EQ(node->bytes_in, 0);
  float in = 0, out = 0;
  weft_network_stats(nullptr, &in, &out);
  EXPECT_NEAR(in, 2.0f, 0.01f);
  EXPECT_NEAR(out, 0.5f, 0.01f);
}

TEST_F(WeftTest, PingTimerRunsEveryFiveSecondsWithoutRemoteNodes) {
  weft_update();
  uint64_t first = weft_layer()->ping_timer.start;
  // The first update already starts the timer. After 4 s it is left alone, after 6 s it has been
  // started anew.
  EXPECT_NE(first, 0u);
  clock_drive(4, TIMEUNIT_SECONDS);
  weft_update();
  EXPECT_EQ(weft_layer()->ping_timer.start, first);
  clock_drive(2, TIMEUNIT_SECONDS);
  weft_update();
  EXPECT_GT(weft_layer()->ping_timer.start, first);
}

TEST_F(WeftTest, SendingStampsEachNodesOwnReferenceNumbers) {
  g_sent.clear();
  weftnode_t* a = node_of("10.0.0.2");
  weftnode_t* b = node_of("10.0.0.3");
  node_of("10.0.0.4");  // no send callback
  weft_node_connect(a, record_send, nullptr, this, strview_make("a"));
  weft_node_connect(b, record_send, nullptr, this, strview_make("b"));
  // With a callback in place, a send to the local node would show up as an extra entry and break
  // the size checks below.
  weft_layer()->local_node->send = record_send;  // never used for the local node
  // Each connection pinged every node: a twice, b once.
  ASSERT_EQ(g_sent.size(), 3u);
  // Entry 1 is the second ping to a, caused by connecting b; entry 2 is the first ping to b. Each
  // node counts for itself, so b starts at 1.
  EXPECT_EQ(g_sent[1].refNum, 2u);
  EXPECT_EQ(g_sent[2].refNum, 1u);
  g_sent.clear();

  Wmsg event(msgfield_t::NodeUpdatedMsg);
  msg_t* m = event.done();
  weft_send_to_all_nodes(m);
  weft_send_to_all_nodes(m);
  weft_node_send(b, m);
  // Two rounds to a and b plus one direct send to b. The numbers go on from the pings: a gets 3
  // and 4, b gets 2, 3 and 4.
  ASSERT_EQ(g_sent.size(), 5u);
  EXPECT_EQ(g_sent[0].node, "10.0.0.2");
  EXPECT_EQ(g_sent[0].refNum, 3u);
  EXPECT_EQ(g_sent[1].node, "10.0.0.3");
  EXPECT_EQ(g_sent[1].refNum, 2u);
  EXPECT_EQ(g_sent[2].refNum, 4u);
  EXPECT_EQ(g_sent[3].refNum, 3u);
  EXPECT_EQ(g_sent[4].refNum, 4u);

  m->type = msg_type_t::Response;
  m->ref_num = 77;
  weft_send_to_all_nodes(m);
  EXPECT_EQ(g_sent.back().refNum, 77u) << "a response keeps its request's number";
  weft_layer()->local_node->send = nullptr;
}
