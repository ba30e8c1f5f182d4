#pragma once
// Shared by the hub and message-thread tests: a running distributor with the
// log captured, a test server that answers requests, and a requesting client
// that keeps what it received.

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "message_fixture.h"
#include "support/wait.h"
#include "vekt/core/time.h"
#include "vekt/msg/hub.h"
#include "vekt/msg/msgthread.h"

namespace hub_test {

using namespace vekt;

// Request types the test server knows: Double answers TestInt32 x 2; any
// other type gets the generic error answer.
constexpr int32_t REQUEST_DOUBLE = 1;
constexpr int32_t REQUEST_UNKNOWN = 99;

// What a receiver keeps of a message (the message itself is gone after the call).
struct Received {
  msgfield_t id;
  msg_type_t type;
  uint32_t ref_num;
  int32_t src_id;
  int32_t dst_id;
  int32_t value;  // TestInt32, or -1
  bool result;    // Result, or false
};

inline Received keep(const msg_t* m) {
  Received r{m->id, m->type, m->ref_num, m->src_id, m->dst_id, -1, false};
  msgvalue_t v;
  msgvalue_init(&v);
  if (const msgdata_t* f = msg_find_field(m, msgfield_t::TestInt32, nullptr))
    if (msgdata_get_value(f, &v)) r.value = v.i32;
  if (const msgdata_t* f = msg_find_field(m, msgfield_t::Result, nullptr))
    if (msgdata_get_value(f, &v)) r.result = v.b;
  msgvalue_free(&v);
  return r;
}

struct Inbox {
  std::mutex lock;
  std::vector<Received> items;
  void add(const msg_t* m) {
    std::lock_guard<std::mutex> g(lock);
    items.push_back(keep(m));
  }
  size_t size() {
    std::lock_guard<std::mutex> g(lock);
    return items.size();
  }
  std::vector<Received> all() {
    std::lock_guard<std::mutex> g(lock);
    return items;
  }
};

// A server of a given kind; counts its callbacks, answers requests.
struct TestServer {
  msgserver_t server;
  bool fail_open = false;
  std::atomic<bool>* hold_idle = nullptr;  // idle blocks while this is set
  std::atomic<int> opens{0}, idles{0}, closes{0}, destroys{0};
  Inbox inbox;

  explicit TestServer(int32_t kind) {
    server.client.kind = kind;
    server.client.user = this;
    server.client.receive = receive;
    server.open = open;
    server.close = close;
    server.destroy = destroy;
    server.idle = idle;
  }
  static bool open(void* u) {
    auto* s = static_cast<TestServer*>(u);
    ++s->opens;
    return !s->fail_open;
  }
  static void close(void* u) { ++static_cast<TestServer*>(u)->closes; }
  static void destroy(void* u) { ++static_cast<TestServer*>(u)->destroys; }
  static void idle(void* u) {
    auto* s = static_cast<TestServer*>(u);
    ++s->idles;
    while (s->hold_idle && s->hold_idle->load()) time_pause_ms(1);
  }
  static void receive(void* u, const msg_t* m) {
    auto* s = static_cast<TestServer*>(u);
    s->inbox.add(m);
    if (m->type != msg_type_t::Request) return;
    Received r = keep(m);
    msgvalue_t v;
    msgvalue_init(&v);
    const msgdata_t* f = msg_find_field(m, msgfield_t::RequestType, nullptr);
    int32_t type = f && msgdata_get_value(f, &v) ? v.i32 : -1;
    msgvalue_free(&v);
    if (type != REQUEST_DOUBLE) {
      msgserver_respond(&s->server, m, nullptr);
      return;
    }
    msgbuilder_t* b = &s->server.reply;
    msgbuilder_reset(b);
    msg_begin(b, msgfield_t::ImageServerMsg);
    msg_add_int32(b, msgfield_t::TestInt32, r.value * 2);
    msg_add_bool(b, msgfield_t::Result, true);
    msgserver_respond(&s->server, m, msg_end(b));
  }
};

// A client that sends requests to `server_id` and keeps what reaches it.
struct TestClient {
  msgclient_t client;
  Inbox inbox;
  TestClient(int32_t kind, int32_t server_id) {
    client.kind = kind;
    client.server_id = server_id;
    client.user = this;
    client.receive = [](void* u, const msg_t* m) { static_cast<TestClient*>(u)->inbox.add(m); };
  }
  int64_t request(int32_t type, int32_t value) {
    if (!msgclient_request_begin(&client, msgfield_t::ImageClientMsg, type)) return -1;
    msg_add_int32(&client.builder, msgfield_t::TestInt32, value);
    return msgclient_request_send(&client);
  }
};

// Processes the calling thread's hub until `done`; false at the wait ceiling.
template <typename Done>
bool pump_until(Done done) {
  return vekt_test::wait_for(done, [] { msg_process(nullptr); });
}

class HubTest : public message_test::LoggedTest {
 protected:
  void SetUp() override {
    LoggedTest::SetUp();
    ASSERT_TRUE(msgdistributor_init());
  }
  void TearDown() override {
    msgdistributor_close();
    if (clock_is_driven()) clock_drive_stop();
    LoggedTest::TearDown();
  }
};

}  // namespace hub_test
