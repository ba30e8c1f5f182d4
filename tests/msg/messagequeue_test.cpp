#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <thread>
#include <set>
#include <string>
#include <vector>

#include "message_fixture.h"
#include "vekt/core/heap.h"
#include "vekt/msg/message.h"
#include "vekt/msg/messagelocation.h"
#include "vekt/msg/messageprocessor.h"
#include "vekt/msg/messagequeue.h"

using namespace vekt;
using message_test::build_int;
using message_test::drain_until;
using message_test::Peer;
using message_test::Recorder;
using message_test::Seen;

namespace {

class MessageQueues : public message_test::QueueTest {};
class MessageLocations : public message_test::LoggedTest {};

// Frames: field 0 numbers them, field 18 carries `bytes` bytes of that
// number. A receiver keeps the number of every frame it got whole.
constexpr uint32_t kFrameBytes = 300 * 1024;

Message build_frame(MessageBuilder* b, int32_t value, uint32_t bytes) {
  EXPECT_TRUE(b->begin());
  EXPECT_TRUE(b->addInt(0, value));
  void* payload = nullptr;
  EXPECT_TRUE(b->addArray(18, MessageFieldType::Data, 1, bytes, &payload));
  if (payload) std::memset(payload, value, bytes);
  return b->finish();
}

class FrameRecorder : public Recorder {
 public:
  explicit FrameRecorder(const char* name) : Recorder(name, false) {}
  std::vector<int32_t> whole() {
    std::lock_guard<std::mutex> g(m_frameLock);
    return m_whole;
  }

 protected:
  void record(Message m) override {
    Recorder::record(m);
    const MessageField* f = nullptr;
    if (!m.findField(18, &f)) return;
    const uint8_t* p = static_cast<const uint8_t*>(f->payload());
    int32_t value = field0(m);
    bool whole = true;
    for (uint64_t i = 0; i < f->payloadBytes() && whole; ++i) whole = p[i] == (uint8_t)value;
    std::lock_guard<std::mutex> g(m_frameLock);
    if (whole) m_whole.push_back(value);
  }

 private:
  std::mutex m_frameLock;
  std::vector<int32_t> m_whole;
};

// The location table lives as long as the process, so a name a test counts
// on being new gets a suffix of its own run: the tests repeat in one process.
std::string run_name(const char* base) {
  static int runs = 0;
  return std::string(base) + "#" + std::to_string(++runs);
}

std::vector<int32_t> values_of(const std::vector<Seen>& seen) {
  std::vector<int32_t> v;
  for (const Seen& s : seen) v.push_back(s.value);
  return v;
}

}  // namespace

// ---- location ids

TEST_F(MessageLocations, SharedNamesKeepTheirIdAndInstanceNamesGetNewOnes) {
  const std::string sharedName = run_name("test::Shared"), instanceName = run_name("test::Instance");
  LocationId shared = getLocationId(strview_make(sharedName.c_str()), true);
  EXPECT_TRUE(log.contains("Location ID for " + sharedName + ": " + std::to_string(shared)));
  log.clear();
  EXPECT_EQ(getLocationId(strview_make(sharedName.c_str()), true), shared);
  EXPECT_EQ(log.get(), "") << "a reused id is not logged";

  LocationId a = getLocationId(strview_make(instanceName.c_str()), false);
  LocationId b = getLocationId(strview_make(instanceName.c_str()), false);
  EXPECT_NE(a, b);
  for (LocationId id : {shared, a, b}) {
    EXPECT_NE(id, LOCATION_ID_BROADCAST);
    EXPECT_NE(id, LOCATION_ID_INVALID);
  }
  EXPECT_STREQ(getLocationName(0).text, "BROADCAST");
  EXPECT_STREQ(getLocationName(b).text, instanceName.c_str());
  EXPECT_EQ(getLocationName(LOCATION_ID_INVALID - 1).length, 0u) << "an id never given out has no name";
  releaseLocationId(a);
  releaseLocationId(b);
}

TEST_F(MessageLocations, NameIsCopiedNotKeptByReference) {
  const std::string copied = run_name("test::Copied");
  char name[32];
  ASSERT_LT(copied.size(), sizeof name);
  std::strcpy(name, copied.c_str());
  LocationId id = getLocationId(strview_make(name), true);
  std::strcpy(name, "overwritten!");
  EXPECT_STREQ(getLocationName(id).text, copied.c_str());
  EXPECT_EQ(getLocationId(strview_make(copied.c_str()), true), id);
}

// Running out of ids: new ones are never 0 nor alive, the registry says so
// when all are alive, and a released id is the next one given.
TEST_F(MessageLocations, RunningOutNeverWrapsIntoBroadcastOrALiveId) {
  const std::string exhaustName = run_name("test::Exhaust"), otherName = run_name("test::Other");
  const strview_t exhaust = strview_make(exhaustName.c_str()), other = strview_make(otherName.c_str());
  LocationId first = getLocationId(exhaust, false);
  location_set_id_limit_for_test(first + 4);
  std::vector<LocationId> held{first};
  std::set<LocationId> distinct{first};
  for (;;) {
    LocationId id = getLocationId(exhaust, false);
    if (id == LOCATION_ID_INVALID) break;
    ASSERT_NE(id, LOCATION_ID_BROADCAST);
    ASSERT_LE(id, first + 4);
    ASSERT_TRUE(distinct.insert(id).second) << "id " << id << " is alive already";
    held.push_back(id);
    // Ids released by earlier tests below `first` are handed out again too.
    ASSERT_LE(held.size(), (size_t)first + 4) << "the limit is not honoured";
  }
  EXPECT_TRUE(log.contains("No free location ID for " + exhaustName));
  EXPECT_EQ(getLocationId(exhaust, true), *distinct.begin()) << "reuse finds the live name with the lowest id";

  LocationId freed = held[held.size() / 2];
  releaseLocationId(freed);
  EXPECT_EQ(getLocationName(freed).length, 0u);
  EXPECT_EQ(getLocationId(other, false), freed);
  EXPECT_STREQ(getLocationName(freed).text, otherName.c_str());
  EXPECT_EQ(getLocationId(exhaust, false), LOCATION_ID_INVALID);

  location_set_id_limit_for_test(LOCATION_ID_INVALID - 1);
  releaseLocationId(freed);
  for (LocationId id : held) releaseLocationId(id);
}

// ---- queues

TEST_F(MessageQueues, DeliveryAcrossThreadsInOrderWithBroadcastAndOwnThread) {
  Recorder camera("test::Camera", true);
  Recorder ui("test::ui", false);
  Recorder uiSecond("test::ui2", false);
  MessageQueue gui;
  gui.setName(strview_make("GUI"));
  ASSERT_TRUE(gui.open());
  gui.registerProcessor(&ui);
  gui.registerProcessor(&uiSecond);
  Peer peer("CAMERA");
  ASSERT_TRUE(peer.opened());
  peer.run([&](MessageQueue& q) { q.registerProcessor(&camera); });

  for (int32_t v = 1; v <= 5; ++v) EXPECT_TRUE(ui.sendEvent(build_int(&gui.builder(), v), camera.location()));
  ASSERT_TRUE(drain_until([&] { return camera.count() == 5; }));
  EXPECT_EQ(values_of(camera.seen()), (std::vector<int32_t>{1, 2, 3, 4, 5})) << "sending order is kept";
  EXPECT_EQ(ui.count(), 0u);

  // Own thread: served inside the send.
  EXPECT_TRUE(ui.sendEvent(build_int(&gui.builder(), 6), uiSecond.location()));
  ASSERT_EQ(uiSecond.count(), 1u);
  EXPECT_EQ(uiSecond.seen()[0].src, ui.location());

  // Broadcast: every processor of every queue, the sender's own included.
  EXPECT_TRUE(ui.sendEvent(build_int(&gui.builder(), 7), LOCATION_ID_BROADCAST));
  EXPECT_EQ(ui.count(), 1u);
  EXPECT_EQ(uiSecond.count(), 2u);
  ASSERT_TRUE(drain_until([&] { return camera.count() == 6; }));

  // And back: the peer's event reaches the GUI queue when it drains.
  peer.run([&](MessageQueue&) { EXPECT_TRUE(camera.sendEvent(build_int(camera.builder(), 8), ui.location())); });
  EXPECT_EQ(ui.count(), 1u) << "nothing before the GUI thread drains";
  gui.processMessages();
  ASSERT_EQ(ui.count(), 2u);
  EXPECT_EQ(ui.seen()[1].value, 8);
  EXPECT_EQ(ui.seen()[1].src, camera.location());
}

TEST_F(MessageQueues, ProcessorsUnderOneIdReceiveInRegistrationOrder) {
  MessageQueue q;
  ASSERT_TRUE(q.open());
  std::vector<std::string> order;
  struct Named : Recorder {
    Named(std::vector<std::string>* o, const char* n) : Recorder("test::Same", true), out(o), name(n) {}
    void record(Message) override { out->push_back(name); }
    std::vector<std::string>* out;
    std::string name;
  };
  Named first(&order, "first"), second(&order, "second");
  Recorder sender("test::Sender", false);
  q.registerProcessor(&first);
  q.registerProcessor(&sender);
  q.registerProcessor(&second);
  ASSERT_EQ(first.location(), second.location());
  EXPECT_TRUE(sender.sendEvent(build_int(&q.builder(), 1), first.location()));
  EXPECT_EQ(order, (std::vector<std::string>{"first", "second"}));
}

TEST_F(MessageQueues, BroadcastReachesAProcessorOnceEvenWhenSubscribed) {
  MessageQueue q;
  ASSERT_TRUE(q.open());
  Recorder surface("test::Surface", false), sender("test::Sender", false);
  q.registerProcessor(&surface);
  q.registerProcessor(&sender);
  ASSERT_TRUE(surface.subscribe("BROADCAST::TestEvent"));
  ASSERT_TRUE(surface.subscribe("BROADCAST::TestEvent"));  // twice: still one pair

  EXPECT_TRUE(sender.sendEvent(build_int(&q.builder(), 1), LOCATION_ID_BROADCAST));
  EXPECT_EQ(surface.count(), 1u);
  EXPECT_TRUE(sender.sendEvent(build_int(&q.builder(), 2), getLocationId(strview_make("BROADCAST::TestEvent"), true)));
  EXPECT_EQ(surface.count(), 2u);
}

// Handlers change the map while it is being walked: a processor added now
// waits for the next message, one removed is not served again, and nobody
// is skipped or served twice.
TEST_F(MessageQueues, HandlersMayRegisterAndUnregisterDuringDelivery) {
  MessageQueue q;
  ASSERT_TRUE(q.open());
  Recorder late("test::Group", true), sender("test::Sender", false);
  struct Changer : Recorder {
    Changer(MessageQueue* q, Recorder* add) : Recorder("test::Group", true), target(q), added(add) {}
    void record(Message m) override {
      Recorder::record(m);
      if (added) target->registerProcessor(added);
      added = nullptr;
      target->unregisterProcessor(this);
    }
    MessageQueue* target;
    Recorder* added;
  };
  Changer changer(&q, &late);
  Recorder after("test::Group", true);
  q.registerProcessor(&changer);
  q.registerProcessor(&after);
  q.registerProcessor(&sender);

  EXPECT_TRUE(sender.sendEvent(build_int(&q.builder(), 1), changer.location()));
  EXPECT_EQ(changer.count(), 1u);
  EXPECT_EQ(after.count(), 1u);
  EXPECT_EQ(late.count(), 0u);
  EXPECT_EQ(changer.queue(), nullptr);

  EXPECT_TRUE(sender.sendEvent(build_int(&q.builder(), 2), changer.location()));
  EXPECT_EQ(changer.count(), 1u);
  EXPECT_EQ(after.count(), 2u);
  EXPECT_EQ(late.count(), 1u);
}

TEST_F(MessageQueues, UnknownDestinationIsReportedAndLeavesNoPendingRequest) {
  MessageQueue q;
  q.setName(strview_make("GUI"));
  ASSERT_TRUE(q.open());
  Recorder ui("test::ui", false);
  q.registerProcessor(&ui);
  LocationId nobody = getLocationId(strview_make("test::Nobody"), true);

  EXPECT_FALSE(ui.sendRequest(build_int(&q.builder(), 4), nobody));
  EXPECT_EQ(ui.pendingRequests(nobody), 0);
  EXPECT_EQ(ui.lastRefNum(nobody), 1u);
  EXPECT_EQ(q.undeliveredCount(), 1u);
  EXPECT_TRUE(log.contains("Message not delivered (no receiver): Request 1 from " + std::to_string(ui.location()) +
                           " to " + std::to_string(nobody) + " - test::Nobody, from queue GUI"))
      << log.get();
}

// A receiver whose channels were closed (delivery disabled at shutdown)
// makes no sender wait: the send is reported, the request is not left
// pending, and what was queued before still arrives.
TEST_F(MessageQueues, ClosedChannelIsReportedAndQueuedMessagesStillArrive) {
  Recorder camera("test::Camera", true);
  MessageQueue gui;
  ASSERT_TRUE(gui.open());
  Recorder ui("test::ui", false);
  gui.registerProcessor(&ui);
  Peer peer("CAMERA");
  peer.setDraining(false);
  peer.run([&](MessageQueue& q) { q.registerProcessor(&camera); });

  std::vector<uint8_t> frame(300 * 1024, 0x5A);  // a liveview frame; three fit in a 1 MiB channel
  auto send_frame = [&](int32_t i) {
    MessageBuilder* b = &gui.builder();
    EXPECT_TRUE(b->begin());
    b->addInt(0, i);
    b->addData(18, frame.data(), (uint32_t)frame.size());
    return ui.sendRequest(b->finish(), camera.location());
  };
  for (int32_t i = 0; i < 3; ++i) ASSERT_TRUE(send_frame(i));
  disableMessageQueues();
  EXPECT_FALSE(send_frame(3));
  EXPECT_EQ(ui.pendingRequests(camera.location()), 3) << "the refused request is not pending";
  EXPECT_EQ(gui.undeliveredCount(), 1u);
  EXPECT_TRUE(log.contains("Message not delivered (channel closed or full): Request 4 from")) << log.get();
  EXPECT_TRUE(log.contains("to queue CAMERA"));

  peer.run([](MessageQueue& q) { q.processMessages(); });
  EXPECT_EQ(values_of(camera.seen()), (std::vector<int32_t>{0, 1, 2}));
}

// A message too large for the channel grows it; when that growth cannot be
// had the send is reported, and the channel goes on carrying the rest.
TEST_F(MessageQueues, ChannelThatCannotGrowReportsTheSend) {
  Recorder camera("test::Camera", true);
  MessageQueue gui;
  gui.setName(strview_make("GUI"));
  ASSERT_TRUE(gui.open());
  Recorder ui("test::ui", false);
  gui.registerProcessor(&ui);
  Peer peer("CAMERA");
  peer.run([&](MessageQueue& q) { q.registerProcessor(&camera); });
  peer.setDraining(false);

  EXPECT_TRUE(ui.sendRequest(build_int(&gui.builder(), 0), camera.location()));
  std::vector<uint8_t> big(800 * 1024, 1);
  MessageBuilder* b = &gui.builder();
  ASSERT_TRUE(b->begin());
  b->addInt(0, 1);
  b->addData(18, big.data(), (uint32_t)big.size());
  heap_fail_next(1);  // the channel's larger block
  EXPECT_FALSE(ui.sendRequest(b->finish(), camera.location()));
  EXPECT_TRUE(log.contains("FATAL ERROR failed to allocate"));
  EXPECT_TRUE(log.contains("Message not delivered (channel closed or full): Request 2")) << log.get();
  EXPECT_EQ(ui.pendingRequests(camera.location()), 1);
  EXPECT_EQ(gui.undeliveredCount(), 1u);

  EXPECT_TRUE(ui.sendRequest(build_int(&gui.builder(), 2), camera.location()));
  peer.run([](MessageQueue& q) { q.processMessages(); });
  EXPECT_EQ(values_of(camera.seen()), (std::vector<int32_t>{0, 2}));
}

TEST_F(MessageQueues, ClosedQueueIsDeadForSendersAndForItsThread) {
  Recorder ui("test::ui", false);
  Recorder old("test::Old", false);
  MessageQueue gui, closed;
  ASSERT_TRUE(gui.open());
  ASSERT_TRUE(closed.open());
  gui.registerProcessor(&ui);
  closed.registerProcessor(&old);
  EXPECT_EQ(currentMessageQueue(), &gui);
  const int32_t closedIndex = closed.index();
  closed.close();
  EXPECT_TRUE(log.contains("Unlinking message queue " + std::to_string(closedIndex)));
  EXPECT_EQ(closed.index(), -1);

  EXPECT_FALSE(ui.sendEvent(build_int(&gui.builder(), 1), old.location())) << "nobody there any more";
  EXPECT_EQ(old.count(), 0u);

  gui.close();
  EXPECT_EQ(currentMessageQueue(), nullptr) << "the same thread id does not revive closed entries";
  MessageQueue again;
  ASSERT_TRUE(again.open());
  EXPECT_GT(again.index(), closedIndex) << "a new opening takes a new entry";
  EXPECT_EQ(currentMessageQueue(), &again);
  processThreadMessages();  // drains only the live entry
}

// A liveview-sized broadcast to several queues, the sender's own among
// them, travels as one shared copy: every queue gets every frame whole and
// in order with the small messages around it.
TEST_F(MessageQueues, LargeBroadcastReachesEveryQueueWholeAndInOrder) {
  const char* kFrames = "BROADCAST::TestFrames";
  MessageQueue gui;
  ASSERT_TRUE(gui.open());
  Recorder camera("test::Camera", false);
  FrameRecorder own("test::OwnFrames");
  gui.registerProcessor(&camera);
  gui.registerProcessor(&own);
  ASSERT_TRUE(own.subscribe(kFrames));
  Peer a("A"), b("B"), c("C");
  FrameRecorder ra("test::A"), rb("test::B"), rc("test::C");
  std::vector<std::pair<Peer*, FrameRecorder*>> peers{{&a, &ra}, {&b, &rb}, {&c, &rc}};
  for (auto& [peer, recorder] : peers) {
    FrameRecorder* r = recorder;
    peer->run([r, kFrames](MessageQueue& q) {
      q.registerProcessor(r);
      EXPECT_TRUE(r->subscribe(kFrames));
    });
  }
  const LocationId frames = getLocationId(strview_make(kFrames), true);
  // Large ones between small ones, and one just under the sharing size.
  const std::vector<std::pair<int32_t, uint32_t>> sent{{1, 8}, {2, kFrameBytes}, {3, 8}, {4, kFrameBytes},
                                                       {5, 64 * 1024 - 64}, {6, 2 * kFrameBytes}, {7, 8}};
  for (auto [value, bytes] : sent) EXPECT_TRUE(camera.sendEvent(build_frame(&gui.builder(), value, bytes), frames));
  const std::vector<int32_t> all{1, 2, 3, 4, 5, 6, 7};
  EXPECT_EQ(own.whole(), all) << "the own queue is served inside the send";
  for (auto& [peer, recorder] : peers) {
    FrameRecorder* r = recorder;
    ASSERT_TRUE(drain_until([r] { return r->count() == 7; }));
    EXPECT_EQ(values_of(r->seen()), all);
    EXPECT_EQ(r->whole(), all);
  }
  EXPECT_EQ(gui.undeliveredCount(), 0u);
}

// A queue that closes with shared frames it never delivered gives up its
// share and nothing more: the other queues still read every frame whole.
TEST_F(MessageQueues, QueueClosingWithUndeliveredLargeBroadcastsLeavesTheOthersTheirs) {
  const char* kFrames = "BROADCAST::TestFrames";
  MessageQueue gui;
  ASSERT_TRUE(gui.open());
  Recorder camera("test::Camera", false);
  gui.registerProcessor(&camera);
  FrameRecorder ra("test::A"), rb("test::B");
  auto a = std::make_unique<Peer>("A");
  Peer b("B");
  for (auto [peer, r] : {std::make_pair(a.get(), &ra), std::make_pair(&b, &rb)}) {
    peer->setDraining(false);
    peer->run([r = r, kFrames](MessageQueue& q) {
      q.registerProcessor(r);
      EXPECT_TRUE(r->subscribe(kFrames));
    });
  }
  const LocationId frames = getLocationId(strview_make(kFrames), true);
  for (int32_t v = 1; v <= 3; ++v) EXPECT_TRUE(camera.sendEvent(build_frame(&gui.builder(), v, kFrameBytes), frames));
  a->run([](MessageQueue& q) { q.close(); });  // before reading any of them
  a.reset();
  EXPECT_TRUE(camera.sendEvent(build_frame(&gui.builder(), 4, kFrameBytes), frames));
  b.run([](MessageQueue& q) { q.processMessages(); });
  EXPECT_EQ(ra.count(), 0u);
  EXPECT_EQ(rb.whole(), (std::vector<int32_t>{1, 2, 3, 4}));
}

TEST_F(MessageQueues, SixteenOpeningsPerTableThenLinkingFails) {
  for (int i = 0; i < MESSAGE_QUEUE_LIMIT; ++i) {
    MessageQueue q;
    ASSERT_TRUE(q.open()) << i;
    EXPECT_EQ(q.index(), i);
  }
  MessageQueue extra;
  extra.setName(strview_make("SEVENTEENTH"));
  EXPECT_FALSE(extra.open());
  EXPECT_EQ(extra.index(), -1);
  EXPECT_TRUE(log.contains("Failed to link message queue (limit exceeded): SEVENTEENTH"));
}

TEST_F(MessageQueues, UnhandledRequestGetsARejectingResponse) {
  MessageQueue q;
  ASSERT_TRUE(q.open());
  Recorder ui("test::ui", false);
  MessageProcessor plain("test::Plain", false);
  q.registerProcessor(&ui);
  q.registerProcessor(&plain);

  EXPECT_TRUE(ui.sendRequest(build_int(&q.builder(), 24), plain.location()));
  EXPECT_TRUE(log.contains("Request not handled:\n  numBytes:"));
  ASSERT_EQ(ui.count(), 1u);
  Seen response = ui.seen()[0];
  EXPECT_EQ(response.type, (uint16_t)MessageType::Response);
  EXPECT_EQ(response.refNum, 1u);
  EXPECT_EQ(response.value, 24) << "the request type is answered";
  EXPECT_FALSE(response.success);
  EXPECT_EQ(ui.pendingRequests(plain.location()), 0);
}

namespace {

// A thread with no queue of its own (a worker) hands a message to the
// queue of its receiver, whose sleep between cycles it ends; the receiver's
// thread delivers it with its channels' messages, in posting order. A post
// nobody takes is refused without a word, and a queue closed meanwhile
// drops what it was given.
TEST_F(MessageQueues, AThreadWithoutAQueuePostsToAReceiverAndWakesIt) {
  Recorder camera("test::CameraPost", false);
  MessageQueue q;
  q.setName(strview_make("CAMERA"));
  ASSERT_TRUE(q.open());
  q.registerProcessor(&camera);
  MessageQueueLink* link = messageQueueLink(q.index());
  ASSERT_NE(link, nullptr);
  while (link->waitForWake(0)) {
  }

  std::thread worker([&] {
    for (int32_t v = 1; v <= 3; ++v) {
      MessageBuilder b;
      ASSERT_TRUE(b.allocate(256));
      Message m = build_int(&b, v);
      m.header->dstId = camera.location();
      m.header->messageType = (uint16_t)MessageType::Event;
      EXPECT_TRUE(postMessage(m));
    }
    MessageBuilder b;
    ASSERT_TRUE(b.allocate(256));
    Message lost = build_int(&b, 9);
    lost.header->dstId = LOCATION_ID_INVALID - 1;
    EXPECT_FALSE(postMessage(lost)) << "nobody receives it";
  });
  worker.join();
  EXPECT_TRUE(link->waitForWake(1000000000ull)) << "the receiver's thread was woken";
  EXPECT_EQ(camera.count(), 0u) << "delivered by the receiver's thread only";
  q.processMessages();
  EXPECT_EQ(values_of(camera.seen()), (std::vector<int32_t>{1, 2, 3}));
  EXPECT_FALSE(log.contains("no receiver"));

  MessageBuilder b;
  ASSERT_TRUE(b.allocate(256));
  Message late = build_int(&b, 4);
  late.header->dstId = camera.location();
  EXPECT_TRUE(postMessage(late));
  q.close();  // the posted copy goes with the queue
  EXPECT_EQ(camera.count(), 3u);
}

}  // namespace
