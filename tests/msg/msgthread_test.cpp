/*
 * Runs servers on their own message threads and checks what clients on other threads see of them.
 * A test adds servers to a msgthread_t, starts it, sends requests through registered clients and
 * pumps its own hub until the replies arrive. It then stops the thread and destroys it, in that
 * order. The servers count their opens, idles, closes and destroys, and those counts together with
 * the captured log show whether each step of the life cycle ran once, or not at all when opening,
 * attaching or stopping fails.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "hub_fixture.h"

using namespace vekt;
using namespace hub_test;

using MsgThread = HubTest;

TEST_F(MsgThread, RequestsReachServersOnTwoThreadsByTheirFixedIds) {
  TestServer image(MSGCLIENT_IMAGE_SERVER), script(MSGCLIENT_TCL_SERVER);
  msgthread_t load, tcl;
  ASSERT_TRUE(msgthread_init(&load, strview_make("LOAD")));
  ASSERT_TRUE(msgthread_init(&tcl, strview_make("TCL")));
  // Servers are added before the start, because starting the thread is what opens them.
  msgthread_add_server(&load, &image.server);
  msgthread_add_server(&tcl, &script.server);
  ASSERT_TRUE(msgthread_start(&load));
  ASSERT_TRUE(msgthread_start(&tcl));
  // Checked straight after the start without waiting: msgthread_start returns only once the thread
  // has attached its hub and tried to open its servers.
  EXPECT_TRUE(log.contains("Started message thread: LOAD"));
  EXPECT_TRUE(log.contains("Server opened: Image"));
  EXPECT_TRUE(log.contains("Server opened: TCL"));

  TestClient to_image(MSGCLIENT_IMAGE_CLIENT, MSGCLIENT_IMAGE_SERVER);
  TestClient to_script(MSGCLIENT_TCL_CLIENT, MSGCLIENT_TCL_SERVER);
  ASSERT_TRUE(msgclient_register(nullptr, &to_image.client));
  ASSERT_TRUE(msgclient_register(nullptr, &to_script.client));
  // A request returns its reference number, counted from 0 for each client, so the second one
  // gives 1 while the first of the other client gives 0 again.
  EXPECT_EQ(to_image.request(REQUEST_DOUBLE, 5), 0);
  EXPECT_EQ(to_image.request(REQUEST_DOUBLE, 6), 1);
  EXPECT_EQ(to_script.request(REQUEST_UNKNOWN, 0), 0);
  // Still 2 even if the server has already answered: replies are taken off the count when this
  // thread processes them, which first happens in the pump below.
  EXPECT_EQ(to_image.client.pending, 2);
  ASSERT_TRUE(pump_until([&] { return to_image.inbox.size() == 2 && to_script.inbox.size() == 1; }));
  EXPECT_EQ(to_image.client.pending, 0);
  EXPECT_EQ(to_script.client.pending, 0);

  // One reply beside what it should hold. REQUEST_DOUBLE turns 5 into 10 and 6 into 12; the
  // unknown request is still answered with a Response, but as an ErrorMsg with value -1.
  struct Expect {
    Received got;
    msgfield_t id;
    uint32_t ref_num;
    int32_t src_id, dst_id, value;
  } expect[] = {
      {to_image.inbox.all()[0], msgfield_t::ImageServerMsg, 0, 4, to_image.client.id, 10},
      {to_image.inbox.all()[1], msgfield_t::ImageServerMsg, 1, 4, to_image.client.id, 12},
      {to_script.inbox.all()[0], msgfield_t::ErrorMsg, 0, 5, to_script.client.id, -1},
  };
  for (const Expect& e : expect) {
    SCOPED_TRACE(e.ref_num);
    EXPECT_EQ(e.got.type, msg_type_t::Response);
    EXPECT_EQ(e.got.id, e.id);
    EXPECT_EQ(e.got.ref_num, e.ref_num);
    EXPECT_EQ(e.got.src_id, e.src_id);
    EXPECT_EQ(e.got.dst_id, e.dst_id);
    EXPECT_EQ(e.got.value, e.value);
  }
  // The requests arrived as sent, stamped by the client.
  auto at_image = image.inbox.all();
  // Must hold before the elements are indexed, so it ends the test instead of only recording a
  // failure.
  ASSERT_EQ(at_image.size(), 2u);
  EXPECT_EQ(at_image[0].type, msg_type_t::Request);
  EXPECT_EQ(at_image[0].src_id, to_image.client.id);
  EXPECT_EQ(at_image[0].dst_id, 4);

  msgclient_terminate(&to_image.client);
  msgclient_terminate(&to_script.client);
  msgthread_stop(&load, nullptr, nullptr);
  msgthread_stop(&tcl, nullptr, nullptr);
  EXPECT_TRUE(log.contains("Server closed: Image"));
  EXPECT_TRUE(log.contains("Stopped message thread: TCL"));
  // Its absence shows that both threads ended by themselves within the time that msgthread_stop
  // waits.
  EXPECT_FALSE(log.contains("Forcing thread termination"));
  for (TestServer* s : {&image, &script}) {
    EXPECT_EQ(s->opens, 1);
    // How often a server idles depends on timing, so only this count has no exact value.
    EXPECT_GT(s->idles, 0);
    EXPECT_EQ(s->closes, 1);
    EXPECT_EQ(s->destroys, 1);
  }
  msgthread_destroy(&load);
  msgthread_destroy(&tcl);
  // The stop had already destroyed the servers; msgthread_destroy must not do it a second time.
  EXPECT_EQ(image.destroys, 1);
}

// One server failing to open does not fail the thread: the start succeeds, the other server
// answers, and only the broken one's id stays unlisted.
TEST_F(MsgThread, ServerThatFailsToOpenIsNotListed) {
  TestServer broken(MSGCLIENT_IMAGE_SERVER), fine(MSGCLIENT_FONT_SERVER);
  broken.fail_open = true;
  msgthread_t load;
  msgthread_init(&load, strview_make("LOAD"));
  msgthread_add_server(&load, &broken.server);
  msgthread_add_server(&load, &fine.server);
  ASSERT_TRUE(msgthread_start(&load));
  EXPECT_TRUE(log.contains("Server failed to open: Image"));
  EXPECT_STREQ(msgdistributor_kind_name(4).text, "Unknown");

  TestClient to_broken(MSGCLIENT_IMAGE_CLIENT, MSGCLIENT_IMAGE_SERVER);
  TestClient to_fine(MSGCLIENT_FONT_CLIENT, MSGCLIENT_FONT_SERVER);
  ASSERT_TRUE(msgclient_register(nullptr, &to_broken.client));
  ASSERT_TRUE(msgclient_register(nullptr, &to_fine.client));
  // With no server listed under id 4 the send fails at once with -1, and no reply is counted as
  // pending.
  EXPECT_EQ(to_broken.request(REQUEST_DOUBLE, 1), -1);
  EXPECT_EQ(to_broken.client.pending, 0);
  EXPECT_TRUE(log.contains("Message destination invalid: 4 - Unknown SERVER"));
  EXPECT_EQ(to_fine.request(REQUEST_DOUBLE, 2), 0);
  ASSERT_TRUE(pump_until([&] { return to_fine.inbox.size() == 1; }));
  EXPECT_EQ(to_fine.inbox.all()[0].value, 4);

  msgclient_terminate(&to_broken.client);
  msgclient_terminate(&to_fine.client);
  msgthread_stop(&load, nullptr, nullptr);
  // The broken server never idled or closed, but was still destroyed.
  EXPECT_EQ(broken.idles, 0);
  EXPECT_EQ(broken.closes, 0);
  EXPECT_EQ(broken.destroys, 1);
  EXPECT_EQ(fine.closes, 1);
  msgthread_destroy(&load);
  EXPECT_EQ(broken.destroys, 1);
}

TEST_F(MsgThread, WithoutAHubTheThreadEndsAndItsServersAreDestroyedOnce) {
  // Starts at 1 because one hub is in use already: these MSGHUB_LIMIT - 1 attaches succeed and
  // take the rest, leaving none for the message thread.
  for (int i = 1; i < MSGHUB_LIMIT; ++i) ASSERT_NE(msghub_attach(strview_make("FILL")), nullptr);
  TestServer server(MSGCLIENT_IMAGE_SERVER);
  msgthread_t load;
  msgthread_init(&load, strview_make("LOAD"));
  msgthread_add_server(&load, &server.server);
  EXPECT_FALSE(msgthread_start(&load));
  EXPECT_TRUE(log.contains("Failed to attach message hub: LOAD"));
  EXPECT_EQ(server.opens, 0);
  // Stopping and destroying are both allowed after a failed start, and between them the server is
  // destroyed exactly once although it never opened.
  msgthread_stop(&load, nullptr, nullptr);
  msgthread_destroy(&load);
  EXPECT_EQ(server.destroys, 1);
}

TEST_F(MsgThread, StopGivesUpAfterEightSecondsOnAThreadThatDoesNotEnd) {
  std::atomic<bool> hold{true};
  TestServer server(MSGCLIENT_IMAGE_SERVER);
  server.hold_idle = &hold;
  msgthread_t load;
  msgthread_init(&load, strview_make("LOAD"));
  msgthread_add_server(&load, &server.server);
  ASSERT_TRUE(msgthread_start(&load));
  while (server.idles == 0) time_pause_ms(1);  // inside its idle step now

  clock_drive_start(1000, 0);
  int waits = 0;
  uint64_t before = time_counter();
  // The callback is called while the stop waits; it captures nothing, so the counter reaches it
  // through the user pointer.
  msgthread_stop(&load, [](void* u) { ++*static_cast<int*>(u); }, &waits);
  uint64_t waited = ticks_to_time(time_counter() - before, TIMEUNIT_MILLISECONDS);
  EXPECT_GE(waited, 8000u);
  EXPECT_LT(waited, 8100u);
  EXPECT_GT(waits, 0);
  EXPECT_TRUE(log.contains("Forcing thread termination: LOAD"));
  // Still inside the server: destroying now must leave the servers to it.
  msgthread_destroy(&load);
  EXPECT_EQ(server.destroys, 0);
  clock_drive_stop();

  hold = false;  // it comes back, finds the loop ended and cleans up itself
  // The thread still uses load and server, which are locals here, so the test must not return
  // before live turns false.
  ASSERT_TRUE(vekt_test::wait_for([&] { return !load.live; }));
  EXPECT_EQ(server.closes, 1);
  EXPECT_EQ(server.destroys, 1);
  EXPECT_TRUE(log.contains("Stopped message thread: LOAD"));
  msgthread_destroy(&load);
  EXPECT_EQ(server.destroys, 1);
}

// Requests from two threads to servers on two message threads, event
// broadcasts, and a thread that keeps attaching and detaching a client, so
// that id lists are rewritten while senders on other threads read them.
TEST_F(MsgThread, CrossThreadTrafficStress) {
  constexpr int kRequests = 300;
  TestServer image(MSGCLIENT_IMAGE_SERVER), script(MSGCLIENT_TCL_SERVER);
  msgthread_t load, tcl;
  msgthread_init(&load, strview_make("LOAD"));
  msgthread_init(&tcl, strview_make("TCL"));
  msgthread_add_server(&load, &image.server);
  msgthread_add_server(&tcl, &script.server);
  ASSERT_TRUE(msgthread_start(&load));
  ASSERT_TRUE(msgthread_start(&tcl));
  log_enable(LOG_LEVEL_ERROR, LOG_CAT_MESSAGE, false);  // sends to an id that comes and goes fail often

  std::atomic<bool> stop{false};
  std::atomic<int> churn_rounds{0}, churn_events{0};
  std::thread churn([&] {
    msghub_t* hub = msghub_attach(strview_make("CHURN"));
    // A failed assertion here leaves only this lambda; the test itself notices because
    // churn_rounds then stays 0.
    ASSERT_NE(hub, nullptr);
    while (!stop) {
      msgclient_t c;
      c.kind = MSGCLIENT_TCL_EVENTS;  // fixed id 2: listed and unlisted over and over
      c.receive = [](void* u, const msg_t*) { ++*static_cast<std::atomic<int>*>(u); };
      c.user = &churn_events;
      msgclient_register(hub, &c);
      msg_process(hub);
      // The client lives for one round only, so it has to be unregistered before it goes out of
      // scope.
      msgclient_terminate(&c);
      ++churn_rounds;
    }
    msg_process(hub);
    msghub_close(hub);
  });

  // Runs on a thread of its own with its own hub. Failures are gathered in ok rather than
  // asserted, so the clean-up at the end is always reached.
  auto requester = [&](int32_t kind, int32_t server, int* answered, bool* ok) {
    msghub_t* hub = msghub_attach(strview_make("REQ"));
    TestClient client(kind, server);
    // Events go out through a second client, so that the reference numbers of the first count
    // requests alone.
    msgclient_t events;
    events.kind = MSGCLIENT_GENERAL;
    msgbuilder_t b;
    *ok = hub && msgclient_register(hub, &client.client) && msgclient_register(hub, &events);
    for (int i = 0; i < kRequests && *ok; ++i) {
      // Request i carries the value i and must get reference number i; a failed send would return
      // -1.
      if (client.request(REQUEST_DOUBLE, i) != i) *ok = false;
      msgbuilder_reset(&b);
      msg_begin(&b, msgfield_t::TestMsg);
      // Odd rounds aim at the id that comes and goes, even rounds at everyone.
      msgclient_send_event(&events, msg_end(&b), i % 2 ? MSGCLIENT_TCL_EVENTS : MSGCLIENT_ID_ALL);
      // Handles incoming messages now and then, in rounds 0, 16, 32 and so on, instead of leaving
      // them all to the end.
      if (i % 16 == 0) msg_process(hub);
    }
    // The client also hears the broadcasts; count the answers only.
    auto answers = [&] {
      int n = 0;
      // Value and reference number were equal when sent, so the answer to request 7 must hold 14;
      // a reply matched to the wrong request is not counted.
      for (const Received& r : client.inbox.all()) n += r.type == msg_type_t::Response && r.value == 2 * (int32_t)r.ref_num;
      return n;
    };
    *ok = *ok && pump_until([&] { return answers() == kRequests; });
    *answered = answers();
    *ok = *ok && client.client.pending == 0;
    msgbuilder_free(&b);
    msgclient_terminate(&client.client);
    msgclient_terminate(&events);
    if (hub) msghub_close(hub);
  };
  // The requests must meet a churning id: on a loaded machine the churn
  // thread may not have run yet.
  EXPECT_TRUE(vekt_test::wait_for([&] { return churn_rounds > 0; }));
  // These need no atomics: each is written by one thread and read only after that thread is
  // joined.
  int answered_a = 0, answered_b = 0;
  bool ok_a = false, ok_b = false;
  std::thread a([&] { requester(MSGCLIENT_IMAGE_CLIENT, MSGCLIENT_IMAGE_SERVER, &answered_a, &ok_a); });
  std::thread b([&] { requester(MSGCLIENT_TCL_CLIENT, MSGCLIENT_TCL_SERVER, &answered_b, &ok_b); });
  a.join();
  b.join();
  // Set only after both requesters are done, so ids keep changing during all of their traffic.
  stop = true;
  churn.join();
  log_enable(LOG_LEVEL_ERROR, LOG_CAT_MESSAGE, true);

  EXPECT_TRUE(ok_a);
  EXPECT_TRUE(ok_b);
  EXPECT_EQ(answered_a, kRequests);
  EXPECT_EQ(answered_b, kRequests);
  EXPECT_GT(churn_rounds, 0);
  msgthread_stop(&load, nullptr, nullptr);
  msgthread_stop(&tcl, nullptr, nullptr);
  msgthread_destroy(&load);
  msgthread_destroy(&tcl);
  EXPECT_FALSE(log.contains("Forcing thread termination"));
}
