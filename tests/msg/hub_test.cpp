#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "hub_fixture.h"

using namespace vekt;
using namespace hub_test;

namespace {

// Builds a TestMsg event carrying `value` in `b` and sends it from `from`.
bool send_event(msgclient_t* from, msgbuilder_t* b, int32_t dst_id, int32_t value) {
  msgbuilder_reset(b);
  msg_begin(b, msgfield_t::TestMsg);
  msg_add_int32(b, msgfield_t::TestInt32, value);
  return msgclient_send_event(from, msg_end(b), dst_id);
}

// Runs `body` on a thread of its own that attaches hub `name` first and
// closes it afterwards.
template <typename Body>
void on_own_hub(const char* name, Body body) {
  std::thread t([&] {
    msghub_t* hub = msghub_attach(strview_make(name));
    ASSERT_NE(hub, nullptr);
    body(hub);
    msghub_close(hub);
  });
  t.join();
}

}  // namespace

using HubRegistry = HubTest;

TEST_F(HubRegistry, IdsFollowKindsAndNewIdsAreNeverReused) {
  struct Case {
    int32_t kind;
    int32_t id;
    const char* name;
  } cases[] = {
      {MSGCLIENT_IMAGE_CLIENT, 9, "Image"}, {MSGCLIENT_IMAGE_CLIENT, 10, "Image"},
      {MSGCLIENT_IMAGE_SERVER, 4, "Image"}, {MSGCLIENT_TCL_EVENTS, 2, "TCL"},
      {-7, -7, "Unknown"},                  {MSGCLIENT_FONT_CLIENT, 11, "Font"},
  };
  std::vector<msgclient_t> clients(std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    clients[i].kind = cases[i].kind;
    ASSERT_TRUE(msgclient_register(nullptr, &clients[i]));
    EXPECT_EQ(clients[i].id, cases[i].id);
    EXPECT_EQ(clients[i].hub, msgdistributor_main_hub());
    EXPECT_STREQ(msgdistributor_kind_name(cases[i].id).text, cases[i].name);
  }
  // A released id returns to "Unknown" and is not handed out again.
  msgclient_terminate(&clients[0]);
  EXPECT_EQ(clients[0].hub, nullptr);
  EXPECT_STREQ(msgdistributor_kind_name(9).text, "Unknown");
  msgclient_t next;
  next.kind = MSGCLIENT_TCL_CLIENT;
  ASSERT_TRUE(msgclient_register(nullptr, &next));
  EXPECT_EQ(next.id, 12);
  for (size_t i = 1; i < clients.size(); ++i) msgclient_terminate(&clients[i]);
  msgclient_terminate(&next);
}

TEST_F(HubRegistry, ThreadWithoutHubRegistersNothingAndOthersGoOn) {
  bool registered = true;
  std::thread t([&] {
    msgclient_t c;
    c.kind = MSGCLIENT_FONT_CLIENT;
    registered = msgclient_register(nullptr, &c);
  });
  t.join();
  EXPECT_FALSE(registered);
  EXPECT_TRUE(log.contains("Failed to register message client: Font"));
  msgclient_t c;
  c.kind = MSGCLIENT_FONT_CLIENT;
  ASSERT_TRUE(msgclient_register(nullptr, &c));
  EXPECT_EQ(c.id, 9);  // the failed attempt took no id
  msgclient_terminate(&c);
}

TEST_F(HubRegistry, TableAdmitsSixteenHubs) {
  // MAIN is the first; the 16th attachment fills the table.
  for (int i = 1; i < MSGHUB_LIMIT; ++i) ASSERT_NE(msghub_attach(strview_make("EXTRA")), nullptr) << i;
  EXPECT_EQ(msghub_attach(strview_make("ONEMORE")), nullptr);
  EXPECT_TRUE(log.contains("Failed to attach message hub: ONEMORE"));
}

using HubSend = HubTest;

TEST_F(HubSend, BroadcastReachesEveryClientOfEveryHubOnce) {
  TestClient a(MSGCLIENT_GENERAL, 0), b(MSGCLIENT_IMAGE_CLIENT, 0);
  ASSERT_TRUE(msgclient_register(nullptr, &a.client));
  ASSERT_TRUE(msgclient_register(nullptr, &b.client));
  std::atomic<bool> ready{false}, sent{false};
  int remote_count = -1;
  std::thread other([&] {
    msghub_t* hub = msghub_attach(strview_make("OTHER"));
    TestClient c(MSGCLIENT_FONT_CLIENT, 0);
    ASSERT_TRUE(msgclient_register(hub, &c.client));
    ready = true;
    while (!sent) time_pause_ms(1);
    for (int i = 0; i < 50; ++i) {  // more rounds than needed: a second copy would show
      msg_process(hub);
      time_pause_ms(1);
    }
    remote_count = (int)c.inbox.size();
    msgclient_terminate(&c.client);
    msghub_close(hub);
  });
  while (!ready) time_pause_ms(1);

  msgbuilder_t builder;
  ASSERT_TRUE(send_event(&a.client, &builder, MSGCLIENT_ID_ALL, 7));
  // The sender's own hub delivered in place, the sender itself included.
  EXPECT_EQ(a.inbox.size(), 1u);
  ASSERT_EQ(b.inbox.size(), 1u);
  EXPECT_EQ(b.inbox.all()[0].value, 7);
  EXPECT_EQ(b.inbox.all()[0].type, msg_type_t::Event);
  EXPECT_EQ(b.inbox.all()[0].src_id, 1);
  sent = true;
  other.join();
  EXPECT_EQ(remote_count, 1);
  msg_process(nullptr);
  EXPECT_EQ(a.inbox.size(), 1u);
  msgbuilder_free(&builder);
  msgclient_terminate(&a.client);
  msgclient_terminate(&b.client);
}

TEST_F(HubSend, RequestNobodyServesFailsAndLeavesNothingPending) {
  TestClient client(MSGCLIENT_IMAGE_CLIENT, MSGCLIENT_IMAGE_SERVER);
  ASSERT_TRUE(msgclient_register(nullptr, &client.client));
  EXPECT_EQ(client.request(REQUEST_DOUBLE, 1), -1);
  EXPECT_EQ(client.client.pending, 0);
  EXPECT_TRUE(log.contains("Message destination invalid: 4 - Unknown SERVER"));
  EXPECT_TRUE(log.contains("Failed to send message:\n"));
  // Nothing is waited for at termination.
  log.clear();
  msgclient_terminate(&client.client);
  EXPECT_FALSE(log.contains("Forcing client termination"));
}

TEST_F(HubSend, SameThreadServerAnswersInsideTheSend) {
  TestServer server(MSGCLIENT_IMAGE_SERVER);
  ASSERT_TRUE(msgserver_open(&server.server, nullptr));
  TestClient client(MSGCLIENT_IMAGE_CLIENT, MSGCLIENT_IMAGE_SERVER);
  ASSERT_TRUE(msgclient_register(nullptr, &client.client));
  EXPECT_EQ(client.request(REQUEST_DOUBLE, 21), 0);
  EXPECT_EQ(client.request(REQUEST_UNKNOWN, 0), 1);
  // Both answered before the sends returned; the pending count went up and down.
  EXPECT_EQ(client.client.pending, 0);
  auto got = client.inbox.all();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].id, msgfield_t::ImageServerMsg);
  EXPECT_EQ(got[0].value, 42);
  EXPECT_EQ(got[1].id, msgfield_t::ErrorMsg);
  EXPECT_EQ(got[1].ref_num, 1u);
  EXPECT_FALSE(got[1].result);
  msgclient_terminate(&client.client);
  msgserver_close(&server.server);
  EXPECT_STREQ(msgdistributor_kind_name(4).text, "Unknown");
}

TEST_F(HubSend, GenericAnswerNeedsTheRequestType) {
  TestServer server(MSGCLIENT_IMAGE_SERVER);
  ASSERT_TRUE(msgserver_open(&server.server, nullptr));
  TestClient client(MSGCLIENT_IMAGE_CLIENT, MSGCLIENT_IMAGE_SERVER);
  ASSERT_TRUE(msgclient_register(nullptr, &client.client));
  msgbuilder_t b;
  msg_begin(&b, msgfield_t::ImageClientMsg);
  msg_t* bare = msg_end(&b);
  bare->src_id = client.client.id;
  bare->type = msg_type_t::Event;
  EXPECT_TRUE(msgserver_respond(&server.server, bare, nullptr));  // nothing to answer
  bare->type = msg_type_t::Request;
  EXPECT_FALSE(msgserver_respond(&server.server, bare, nullptr));
  EXPECT_TRUE(log.contains("Failed to handle request msg:\n"));
  EXPECT_EQ(client.inbox.size(), 0u);
  msgbuilder_free(&b);
  msgclient_terminate(&client.client);
  msgserver_close(&server.server);
}

// The sender's builder is the only copy the caller has; a callback that
// builds its own message there must not change what later clients receive.
TEST_F(HubSend, CallbackReusingTheSendersBuilderCannotCorruptDelivery) {
  struct Ctx {
    msgclient_t* sender;
    msgbuilder_t* builder;
  };
  TestClient sender(MSGCLIENT_GENERAL, 0);
  TestClient later(MSGCLIENT_IMAGE_CLIENT, 0);
  msgclient_t reuser;
  msgbuilder_t builder;
  Ctx ctx{&sender.client, &builder};
  reuser.kind = MSGCLIENT_FONT_CLIENT;
  reuser.user = &ctx;
  reuser.receive = [](void* u, const msg_t* m) {
    auto* c = static_cast<Ctx*>(u);
    if (m->id != msgfield_t::TestMsg) return;
    // Rebuilt in place, grown well past the old block so it moves.
    msgbuilder_reset(c->builder);
    msg_begin(c->builder, msgfield_t::TestChild);
    std::string big(100000, 'x');
    msg_add_string(c->builder, msgfield_t::TestString, strview_make(big.c_str()));
    msg_add_int32(c->builder, msgfield_t::TestInt32, -5);
    msg_end(c->builder);
  };
  ASSERT_TRUE(msgclient_register(nullptr, &reuser));  // registered first, so it runs first
  ASSERT_TRUE(msgclient_register(nullptr, &sender.client));
  ASSERT_TRUE(msgclient_register(nullptr, &later.client));
  ASSERT_TRUE(send_event(&sender.client, &builder, MSGCLIENT_ID_ALL, 123));
  auto got = later.inbox.all();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].id, msgfield_t::TestMsg);
  EXPECT_EQ(got[0].value, 123);
  msgbuilder_free(&builder);
  msgclient_terminate(&reuser);
  msgclient_terminate(&sender.client);
  msgclient_terminate(&later.client);
}

// Callbacks that detach clients and send again while a delivery is running.
TEST_F(HubSend, DetachingAndSendingInsideACallbackSkipsNobody) {
  struct Ctx {
    msgclient_t* self;
    TestClient* target;
    msgbuilder_t builder;
    int calls = 0;
  };
  Ctx ctx;
  msgclient_t leaver;
  TestClient middle(MSGCLIENT_IMAGE_CLIENT, 0), last(MSGCLIENT_IMAGE_CLIENT, 0);
  ctx.self = &leaver;
  ctx.target = &last;
  leaver.kind = MSGCLIENT_FONT_CLIENT;
  leaver.user = &ctx;
  leaver.receive = [](void* u, const msg_t* m) {
    auto* c = static_cast<Ctx*>(u);
    if (c->calls++) return;
    msgclient_terminate(c->self);  // leaves a hole before the clients still to be served
    TestClient* t = c->target;
    msgclient_t from;
    from.id = 1;
    from.hub = msgdistributor_main_hub();
    send_event(&from, &c->builder, t->client.id, 2);  // a nested delivery on the same hub
  };
  TestClient sender(MSGCLIENT_GENERAL, 0);
  ASSERT_TRUE(msgclient_register(nullptr, &leaver));
  ASSERT_TRUE(msgclient_register(nullptr, &middle.client));
  ASSERT_TRUE(msgclient_register(nullptr, &last.client));
  msgbuilder_t builder;
  ASSERT_TRUE(send_event(&sender.client, &builder, MSGCLIENT_ID_ALL, 1));
  EXPECT_EQ(ctx.calls, 1);
  EXPECT_EQ(middle.inbox.size(), 1u);
  auto got = last.inbox.all();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].value, 2);  // the nested one came first
  EXPECT_EQ(got[1].value, 1);
  msgbuilder_free(&builder);
  msgbuilder_free(&ctx.builder);
  msgclient_terminate(&middle.client);
  msgclient_terminate(&last.client);
}

TEST_F(HubSend, NestedProcessingDeliversEachRecordOnce) {
  struct Ctx {
    std::vector<int32_t> values;
  } ctx;
  msgclient_t c;
  c.kind = MSGCLIENT_IMAGE_CLIENT;
  c.user = &ctx;
  c.receive = [](void* u, const msg_t* m) {
    static_cast<Ctx*>(u)->values.push_back(keep(m).value);
    msg_process(nullptr);  // e.g. a client terminated from inside a callback
  };
  ASSERT_TRUE(msgclient_register(nullptr, &c));
  int32_t dst = c.id;
  on_own_hub("OTHER", [&](msghub_t* hub) {
    msgclient_t from;
    from.hub = hub;
    msgbuilder_t b;
    for (int32_t v = 1; v <= 3; ++v) EXPECT_TRUE(send_event(&from, &b, dst, v));
    msgbuilder_free(&b);
  });
  msg_process(nullptr);
  EXPECT_EQ(ctx.values, (std::vector<int32_t>{1, 2, 3}));
  msgclient_terminate(&c);
}

TEST_F(HubSend, OutsideBytesMustValidateAndCarryNoAddresses) {
  TestClient sink(MSGCLIENT_GENERAL, 0);
  ASSERT_TRUE(msgclient_register(nullptr, &sink.client));
  auto build = [](msgbuilder_t* b, bool with_pointer) {
    msgbuilder_reset(b);
    msg_begin(b, msgfield_t::TestMsg);
    msg_add_int32(b, msgfield_t::TestInt32, 5);
    if (with_pointer) {
      void* address = b;
      msg_add_raw(b, msgfield_t::MemoryPtr, &address, sizeof address, 4);
    }
    msg_t* m = msg_end(b);
    m->dst_id = 1;
    m->type = msg_type_t::Event;
    return std::string(reinterpret_cast<const char*>(m), m->num_bytes);
  };
  msgbuilder_t b;
  // Socket data lies at any address: one byte in.
  std::string plain = " " + build(&b, false);
  std::string pointer = " " + build(&b, true);
  std::string cut = plain.substr(0, plain.size() - 3);
  EXPECT_FALSE(msg_send_external(nullptr, pointer.data() + 1, pointer.size() - 1));
  EXPECT_TRUE(log.contains("Dropped outside message with in-process fields: TestMsg"));
  EXPECT_FALSE(msg_send_external(nullptr, cut.data() + 1, cut.size() - 1));
  EXPECT_TRUE(log.contains("Failed msg validation"));
  EXPECT_EQ(sink.inbox.size(), 0u);
  EXPECT_TRUE(msg_send_external(nullptr, plain.data() + 1, plain.size() - 1));
  ASSERT_EQ(sink.inbox.size(), 1u);
  EXPECT_EQ(sink.inbox.all()[0].value, 5);
  msgbuilder_free(&b);
  msgclient_terminate(&sink.client);
}

using HubClient = HubTest;

TEST_F(HubClient, TerminationWaitsFiveSecondsForAnAnswerThatNeverComes) {
  // A server on this hub that keeps every request and answers none.
  msgserver_t mute;
  mute.client.kind = MSGCLIENT_IMAGE_SERVER;
  ASSERT_TRUE(msgserver_open(&mute, nullptr));
  TestClient client(MSGCLIENT_IMAGE_CLIENT, MSGCLIENT_IMAGE_SERVER);
  ASSERT_TRUE(msgclient_register(nullptr, &client.client));
  ASSERT_EQ(client.request(REQUEST_DOUBLE, 1), 0);
  ASSERT_EQ(client.client.pending, 1);
  clock_drive_start(1000, 0);
  uint64_t before = time_counter();
  msgclient_terminate(&client.client);
  uint64_t waited = ticks_to_time(time_counter() - before, TIMEUNIT_MILLISECONDS);
  EXPECT_GE(waited, 5000u);
  EXPECT_LT(waited, 5100u);
  EXPECT_TRUE(log.contains("Forcing client termination: Image"));
  EXPECT_EQ(client.client.hub, nullptr);
  EXPECT_STREQ(msgdistributor_kind_name(client.client.id).text, "Unknown");
  msgserver_close(&mute);
}

TEST_F(HubClient, ResponseLowersPendingEvenWithoutReceiveCallback) {
  TestServer server(MSGCLIENT_FONT_SERVER);
  ASSERT_TRUE(msgserver_open(&server.server, nullptr));
  msgclient_t client;
  client.kind = MSGCLIENT_FONT_CLIENT;
  client.server_id = MSGCLIENT_FONT_SERVER;
  ASSERT_TRUE(msgclient_register(nullptr, &client));
  ASSERT_TRUE(msgclient_request_begin(&client, msgfield_t::FontClientMsg, REQUEST_DOUBLE));
  EXPECT_EQ(msgclient_request_send(&client), 0);
  EXPECT_EQ(client.pending, 0);
  EXPECT_EQ(client.request_counter, 1u);
  msgclient_terminate(&client);
  msgserver_close(&server.server);
}

namespace {

// Nothing of the hub is left: no channel block and no list.
bool hub_released(const msghub_t* hub) {
  for (const ringbuffer_t& ring : hub->channels)
    if (ring.block_start) return false;
  return !hub->clients.data && !hub->ids[0].data && !hub->ids[1].data;
}

}  // namespace

// A thread that never closed its hub (a message thread that could not be
// stopped): the close frees the hub's channels and lists, and its client
// is detached, so closing and starting again leaks nothing.
TEST_F(HubClient, DistributorCloseFreesAHubItsThreadLeftOpen) {
  std::atomic<msghub_t*> hub{nullptr};
  std::atomic<bool> closed{false};
  msgclient_t client;
  client.kind = -40;
  std::thread idle([&] {
    msghub_t* h = msghub_attach(strview_make("IDLE"));
    ASSERT_NE(h, nullptr);
    ASSERT_TRUE(msgclient_register(h, &client));
    msg_process(h);  // now a reader of its channels
    hub = h;
    while (!closed) time_pause_ms(1);
    msg_process(h);  // a closed hub reads nothing
    msghub_close(h);
  });
  while (!hub) time_pause_ms(1);
  msgdistributor_close();
  EXPECT_FALSE(log.contains("still in use")) << log.get();
  EXPECT_TRUE(log.contains("Closed message distributor"));
  EXPECT_TRUE(hub_released(hub));
  EXPECT_EQ(client.hub, nullptr);
  closed = true;
  idle.join();
  ASSERT_TRUE(msgdistributor_init());  // for the fixture's close
}

// A thread that stays inside a callback past the bounded wait keeps what it
// reads; the next start frees it once the thread has left.
TEST_F(HubClient, DistributorCloseLeavesAHubWhoseThreadStaysInACallback) {
  std::atomic<msghub_t*> hub{nullptr};
  std::atomic<bool> inside{false}, release{false};
  struct Stuck {
    std::atomic<bool>* inside;
    std::atomic<bool>* release;
  } stuck_state{&inside, &release};
  msgclient_t receiver;
  receiver.kind = -41;
  receiver.user = &stuck_state;
  receiver.receive = [](void* user, const msg_t*) {
    auto* st = static_cast<Stuck*>(user);
    *st->inside = true;
    while (!*st->release) time_pause_ms(1);
  };
  std::thread stuck([&] {
    msghub_t* h = msghub_attach(strview_make("STUCK"));
    ASSERT_NE(h, nullptr);
    ASSERT_TRUE(msgclient_register(h, &receiver));
    hub = h;
    while (!inside) {
      msg_process(h);
      time_pause_ms(1);
    }
  });
  while (!hub) time_pause_ms(1);
  msgclient_t sender;
  sender.kind = -42;
  ASSERT_TRUE(msgclient_register(nullptr, &sender));
  msgbuilder_t b;
  msgbuilder_init(&b);
  ASSERT_TRUE(send_event(&sender, &b, -41, 1));
  while (!inside) time_pause_ms(1);
  clock_drive_start(1000, 0);
  msgdistributor_close();
  EXPECT_TRUE(log.contains("Message hub still in use at close: STUCK"));
  EXPECT_TRUE(log.contains("Closed message distributor"));
  EXPECT_FALSE(hub_released(hub));
  release = true;
  stuck.join();
  clock_drive_stop();
  ASSERT_TRUE(msgdistributor_init());
  EXPECT_TRUE(hub_released(hub));
  msgbuilder_free(&b);
}

