// The external API of one process driven by a ZeroMQ REQ client and watched
// by a SUB client: replies, published events, rebinding and closing.

#include "net_fixture.h"
#include "vekt/core/json.h"
#include "vekt/msg/msgframer.h"
#include "vekt/weft/weftapi.h"
#include "vekt/weft/weftreport.h"
#include "vekt/weft/weftsynchronise.h"

namespace net_test {
namespace {

// A JSON text parsed for its members.
class Json {
 public:
  explicit Json(const std::string& text) : m_text(text) {
    json_init(&m_doc);
    m_ok = json_parse(&m_doc, strview_make(m_text.c_str(), m_text.size()));
  }
  ~Json() { json_free(&m_doc); }
  bool ok() const { return m_ok && json_root_object(&m_doc); }
  const jsonnode_t* root() const { return json_root_object(&m_doc); }
  std::string str(const char* key) const {
    strview_t v;
    json_get_string(&v, root(), strview_make(key));
    return text_of(v);
  }
  int64_t num(const char* key) const { return json_get_int(root(), strview_make(key)); }
  bool flag(const char* key) const { return json_get_bool(root(), strview_make(key)); }
  bool has(const char* key) const { return json_has_member(root(), strview_make(key)); }

 private:
  std::string m_text;
  json_t m_doc;
  bool m_ok = false;
};

class ApiTest : public NetTest {
 protected:
  void SetUp() override {
    NetTest::SetUp();
    server = endpoint_of("127.0.0.1", free_port("127.0.0.1"));
    publisher = endpoint_of("127.0.0.1", free_port("127.0.0.1"));
    api_init();
    log_enable(LOG_LEVEL_VERBOSE, LOG_CAT_APP, true);
    api_apply_options(true, strview_make(server.c_str()), strview_make(publisher.c_str()));
    ASSERT_TRUE(api_is_open());
    req = zmq_socket(context, ZMQ_REQ);
    sub = zmq_socket(context, ZMQ_SUB);
    for (void* s : {req, sub}) {
      int linger = 0;
      zmq_setsockopt(s, ZMQ_LINGER, &linger, sizeof linger);
    }
    zmq_setsockopt(sub, ZMQ_SUBSCRIBE, "", 0);
    ASSERT_EQ(zmq_connect(req, server.c_str()), 0);
    ASSERT_EQ(zmq_connect(sub, publisher.c_str()), 0);
    // The subscription reaches the publisher some time after the connect:
    // pings are published until one arrives.
    ASSERT_TRUE(wait_until([&] { return !published(0).empty(); }, [] {
      api_update();
      weft_send_ping();
    }));
  }
  void TearDown() override {
    zmq_close(req);
    zmq_close(sub);
    api_release();
    NetTest::TearDown();
  }

  // The reply to one request text.
  std::string ask(const std::string& text) {
    zmq_send(req, text.data(), text.size(), 0);
    std::string reply;
    wait_until(
        [&] {
          char buffer[65536];
          int n = zmq_recv(req, buffer, sizeof buffer, ZMQ_DONTWAIT);
          if (n >= 0) reply.assign(buffer, (size_t)std::min<int>(n, (int)sizeof buffer));
          return n >= 0;
        },
        [] { api_update(); });
    return reply;
  }
  void reconnect(const std::string& endpoint) {
    zmq_close(req);
    req = zmq_socket(context, ZMQ_REQ);
    int linger = 0;
    zmq_setsockopt(req, ZMQ_LINGER, &linger, sizeof linger);
    zmq_connect(req, endpoint.c_str());
  }
  // Every published text waiting now, or after up to `ms` for the first.
  std::vector<std::string> published(int ms = 200) {
    std::vector<std::string> out;
    zmq_pollitem_t item{sub, 0, ZMQ_POLLIN, 0};
    if (zmq_poll(&item, 1, ms) <= 0) return out;
    zmq_msg_t frame;
    zmq_msg_init(&frame);
    while (zmq_msg_recv(&frame, sub, ZMQ_DONTWAIT) >= 0)
      out.emplace_back(static_cast<const char*>(zmq_msg_data(&frame)), zmq_msg_size(&frame));
    zmq_msg_close(&frame);
    return out;
  }
  // The first published text whose "msg_id" is `id`.
  std::string publishedOf(const std::string& id, const std::function<void()>& step = {}) {
    std::string found;
    wait_until(
        [&] {
          for (const std::string& text : published(0))
            if (found.empty() && Json(text).str("msg_id") == id) found = text;
          return !found.empty();
        },
        step);
    return found;
  }

  std::string server, publisher;
  void* req = nullptr;
  void* sub = nullptr;
};

struct ReplyCase {
  const char* name;
  std::string request;
  const char* id;
  int64_t ref;
  bool result;
};

TEST_F(ApiTest, EveryRequestIsAnsweredWithWhetherItWasActedOn) {
  const ReplyCase cases[] = {
      {"not JSON", "{\"msg_id\": ", "Unknown", -1, false},
      {"an array", "[{\"msg_id\": \"ShootMsg\"}]", "Unknown", -1, false},
      {"no message id", R"({"msg_type": "Request", "msg_ref_num": 5})", "Unknown", 5, false},
      {"a command that is not a Request", R"({"msg_type": "Event", "msg_id": "ShootMsg", "msg_ref_num": 7,
        "CameraSelection": "All"})", "ShootMsg", 7, false},
      {"a command without its selection", R"({"msg_type": "Request", "msg_id": "ShootMsg", "msg_ref_num": 8})",
       "ShootMsg", 8, false},
      {"a ping without its timestamp", R"({"msg_type": "Request", "msg_id": "NetworkPingMsg", "msg_ref_num": 9})",
       "NetworkPingMsg", 9, false},
      {"a shoot of every camera", R"({"msg_type": "Request", "msg_id": "ShootMsg", "msg_ref_num": 12,
        "CameraSelection": "All"})", "ShootMsg", 12, true},
      {"a ping", R"({"msg_type": "Request", "msg_id": "NetworkPingMsg", "msg_ref_num": 13,
        "NetworkTimestamp": 42})", "NetworkPingMsg", 13, true},
      // Neither a shot nor a ping: readers differ on which of equal keys holds.
      {"a message id twice", R"({"msg_type": "Request", "msg_id": "ShootMsg", "msg_id": "NetworkPingMsg",
        "msg_ref_num": 14, "CameraSelection": "All", "NetworkTimestamp": 42})", "Unknown", -1, false},
      {"a number past 32 bits", R"({"msg_type": "Request", "msg_id": "NetworkPingMsg", "msg_ref_num": 4294967297,
        "NetworkTimestamp": 42})", "Unknown", -1, false},
  };
  for (const ReplyCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text = ask(c.request);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text[0], '{');  // plain JSON: no byte-order mark
    Json reply(text);
    ASSERT_TRUE(reply.ok()) << text;
    EXPECT_EQ(reply.str("msg_type"), "Response");
    EXPECT_EQ(reply.str("msg_id"), c.id);
    EXPECT_EQ(reply.num("msg_ref_num"), c.ref);
    EXPECT_EQ(reply.flag("Result"), c.result) << text;
    size_t type = text.find("\"msg_type\""), id = text.find("\"msg_id\""), ref = text.find("\"msg_ref_num\""),
           result = text.find("\"Result\"");
    EXPECT_TRUE(type < id && id < ref && ref < result) << text;
  }
  // Requests go to the log at Verbose, not Info.
  EXPECT_TRUE(log.contains("Verbose] Received API request:"));
  EXPECT_FALSE(log.contains("Info] Received API request:"));
}

// A client that sends a refused request, or any request, again and again
// has each one answered and leaves a burst of lines of each kind in the
// log, not a line or two for every request.
TEST_F(ApiTest, RequestsAClientRepeatsAreToldInABurstOfLinesWhateverTheirNumber) {
  struct Kind {
    const char* name;
    std::string request;
    const char* line;  // this kind's own, or null
    bool result;
  };
  const Kind kinds[] = {
      {"not JSON", "{\"msg_id\": ", "JSON parse failed at character", false},
      {"a member twice", R"({"msg_type": "Request", "msg_id": "ShootMsg", "msg_id": "NetworkPingMsg"})",
       "it stands more than once", false},
      {"a member of the wrong kind", R"({"msg_type": "Request", "msg_id": "NetworkPingMsg", "NetworkTimestamp": "x"})",
       "Refused JSON member \"NetworkTimestamp\"", false},
      {"a ping", R"({"msg_type": "Request", "msg_id": "NetworkPingMsg", "NetworkTimestamp": 1})", nullptr, true},
  };
  const int kEach = 200;
  log.clear();
  for (const Kind& k : kinds) {
    SCOPED_TRACE(k.name);
    int answered = 0;
    for (int i = 0; i < kEach; ++i) {
      Json reply(ask(k.request));
      answered += reply.ok() && reply.flag("Result") == k.result;
    }
    EXPECT_EQ(answered, kEach);
    if (k.line) {
      EXPECT_EQ(count_of(log.get(), k.line), (size_t)LOG_OUTSIDE_BURST) << log.get();
    }
  }
  // 800 requests, each logged when received and answered: a burst of each.
  const std::string text = log.get();
  EXPECT_EQ(count_of(text, "Received API request:"), (size_t)LOG_OUTSIDE_BURST);
  EXPECT_EQ(count_of(text, "Sending API response:"), (size_t)LOG_OUTSIDE_BURST);
  EXPECT_LT(std::count(text.begin(), text.end(), '\n'), 300) << text;
}

// "Result" says whether the node took the action: a rename out of the photo
// folder, a refused option and a selection of nothing known are refused,
// and the same requests made sound are taken.
TEST_F(ApiTest, ResultIsTrueOnlyForAnActionTaken) {
  stringid_t key = id_of("photo-here");
  weftphoto_t* here = weft_photo_find_or_create(key);
  stringid_release(&key);
  weft_photo_set_node(weft_local_node(), here);
  string_assign_cstr(&here->computed_name, "ORB_0001.jpg");
  key = id_of("Canon|EOS R5|1");
  weft_camera_set_node(weft_local_node(), weft_camera_find_or_create(key));
  stringid_release(&key);
  const ReplyCase cases[] = {
      {"a photo renamed out of its folder", R"({"msg_type": "Event", "msg_id": "RenamePhotoMsg", "msg_ref_num": 1,
        "PhotoSelection": "Single", "PhotoKey": "photo-here", "PhotoComputedName": "../../outside.jpg"})",
       "RenamePhotoMsg", 1, false},
      {"a photo renamed in its folder", R"({"msg_type": "Event", "msg_id": "RenamePhotoMsg", "msg_ref_num": 2,
        "PhotoSelection": "Single", "PhotoKey": "photo-here", "PhotoComputedName": "ORB_0002.jpg"})",
       "RenamePhotoMsg", 2, true},
      {"an expression naming files outside the folder", R"({"msg_type": "Request", "msg_id": "SetOptionsMsg",
        "msg_ref_num": 3, "WeftFilenameExpression": "../[S]"})", "SetOptionsMsg", 3, false},
      {"an expression inside the folder", R"({"msg_type": "Request", "msg_id": "SetOptionsMsg",
        "msg_ref_num": 4, "WeftFilenameExpression": "G1_[S]"})", "SetOptionsMsg", 4, true},
      {"a shoot of unknown cameras only", R"({"msg_type": "Request", "msg_id": "ShootMsg", "msg_ref_num": 5,
        "CameraSelection": "Multiple", "CameraKeys": ["Nikon|Z6|1", "Nikon|Z6|2"]})", "ShootMsg", 5, false},
      {"a shoot of a known camera among unknown ones", R"({"msg_type": "Request", "msg_id": "ShootMsg",
        "msg_ref_num": 6, "CameraSelection": "Multiple", "CameraKeys": ["Nikon|Z6|1", "Canon|EOS R5|1"]})",
       "ShootMsg", 6, true},
      {"a removal of a node never heard of", R"({"msg_type": "Request", "msg_id": "RemoveNodeMsg",
        "msg_ref_num": 7, "NodeKey": "made up"})", "RemoveNodeMsg", 7, false},
      {"a camera name past its bound", R"({"msg_type": "Event", "msg_id": "RenameCameraMsg", "msg_ref_num": 8,
        "CameraSelection": "Single", "CameraKey": "Canon|EOS R5|1", "CameraName": ")" + std::string(256, 'n') + R"("})",
       "RenameCameraMsg", 8, false},
  };
  for (const ReplyCase& c : cases) {
    SCOPED_TRACE(c.name);
    Json reply(ask(c.request));
    ASSERT_TRUE(reply.ok());
    EXPECT_EQ(reply.str("msg_id"), c.id);
    EXPECT_EQ(reply.num("msg_ref_num"), c.ref);
    EXPECT_EQ(reply.flag("Result"), c.result) << log.get();
  }
  EXPECT_EQ(text_of(here->computed_name), "ORB_0002.jpg");
  EXPECT_EQ(text_of(weft_options()->filename_expression), "G1_[S]");
  EXPECT_EQ(weft_node_count(), 2);  // the local and the API node: the removal made none
}

// One client that sends requests of several frames disturbs nobody: each is
// answered with a refusal on the same REP socket, and the other clients'
// requests are all answered.
TEST_F(ApiTest, ARequestOfSeveralFramesIsRefusedWithoutDisturbingOtherClients) {
  const std::string ping = R"({"msg_type": "Request", "msg_id": "NetworkPingMsg", "msg_ref_num": 3,
    "NetworkTimestamp": 1})";
  socket_ptr careless = raw_socket(context, ZMQ_REQ);
  ASSERT_EQ(zmq_connect(careless.get(), server.c_str()), 0);
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    zmq_send(careless.get(), ping.data(), ping.size(), ZMQ_SNDMORE);
    zmq_send(careless.get(), ping.data(), ping.size(), 0);
    zmq_send(req, ping.data(), ping.size(), 0);
    std::string refusal, answer;
    ASSERT_TRUE(wait_until(
        [&] {
          char buffer[4096];
          int n = zmq_recv(careless.get(), buffer, sizeof buffer, ZMQ_DONTWAIT);
          if (n >= 0) refusal.assign(buffer, (size_t)std::min<int>(n, (int)sizeof buffer));
          n = zmq_recv(req, buffer, sizeof buffer, ZMQ_DONTWAIT);
          if (n >= 0) answer.assign(buffer, (size_t)std::min<int>(n, (int)sizeof buffer));
          return !refusal.empty() && !answer.empty();
        },
        [] { api_update(); }))
        << log.get();
    EXPECT_FALSE(Json(refusal).flag("Result"));
    EXPECT_EQ(Json(refusal).str("msg_id"), "Unknown");
    EXPECT_TRUE(Json(answer).flag("Result"));
  }
  EXPECT_TRUE(log.contains("External API request of 2 frames refused")) << log.get();
  EXPECT_EQ(count_of(log.get(), "Opened External API req/rep server on:"), 1u) << log.get();
}

// A client's text reaches the log only escaped: neither the request line nor
// the parse failure's excerpt can start a line of its own.
TEST_F(ApiTest, AClientsTextReachesTheLogEscaped) {
  const std::string forged = "{\"msg_id\": x\n2024-01-01 00:00:00.000 [Error] forged\x1b[2J";
  log.clear();
  Json reply(ask(forged));
  ASSERT_TRUE(reply.ok());
  EXPECT_FALSE(reply.flag("Result"));
  std::string text = log.get();
  EXPECT_TRUE(log.contains("JSON parse failed at character 11:\nx\\n2024-01-01")) << text;
  EXPECT_TRUE(log.contains("Received API request:\n{\"msg_id\": x\\n2024-01-01")) << text;
  EXPECT_EQ(text.find("\n2024-01-01"), std::string::npos) << text;
  EXPECT_EQ(text.find('\x1b'), std::string::npos) << text;
  EXPECT_TRUE(log.contains("forged\\x1b[2J")) << text;
}

TEST_F(ApiTest, WhatTheNodeSendsOnIsPublishedAsJson) {
  ask(R"({"msg_type": "Request", "msg_id": "ShootMsg", "msg_ref_num": 12, "CameraSelection": "All"})");
  std::string shoot = publishedOf("ShootMsg");
  ASSERT_FALSE(shoot.empty());
  EXPECT_EQ(shoot[0], '{');
  Json sent(shoot);
  EXPECT_EQ(sent.str("msg_type"), "Request");
  EXPECT_EQ(sent.str("CameraSelection"), "All");

  ask(R"({"msg_type": "Request", "msg_id": "NetworkPingMsg", "msg_ref_num": 20, "NetworkTimestamp": 42})");
  std::string pong;
  wait_until([&] {
    for (const std::string& text : published(10)) {
      Json j(text);
      if (j.str("msg_id") == "NetworkPingMsg" && j.str("msg_type") == "Response") pong = text;
    }
    return !pong.empty();
  });
  ASSERT_FALSE(pong.empty());
  Json answer(pong);
  EXPECT_EQ(answer.num("msg_ref_num"), 20);
  EXPECT_EQ(answer.num("NetworkTimestamp"), 42);
  EXPECT_TRUE(answer.has("NodeSyncVersion"));
}

TEST_F(ApiTest, ReportsFromNetworkNodesArePublished) {
  bind();
  Peer* other = peer(3);
  other->send(msgfield_t::CameraUpdatedMsg, msg_type_t::Event, [](Wmsg& m) {
    m.str(msgfield_t::CameraSelection, "Single").str(msgfield_t::CameraKey, "Nikon|Z6|7");
    m.str(msgfield_t::CameraName, "Seven");
  });
  std::string report = publishedOf("CameraUpdatedMsg", [] { network_update(); });
  ASSERT_FALSE(report.empty()) << log.get();
  Json j(report);
  EXPECT_EQ(j.str("CameraKey"), "Nikon|Z6|7");
  EXPECT_EQ(j.str("NetworkAddress"), "127.0.0.3");
}

// A report that repeats a field, or splits its nested messages around other
// fields, is published with each key once: the first record of a field, and
// one array for all nested messages of one id.
TEST_F(ApiTest, PublishedJsonHasEachKeyOnce) {
  bind();
  Peer* other = peer(3);
  other->send(msgfield_t::PropertyUpdatedMsg, msg_type_t::Event, [](Wmsg& m) {
    m.str(msgfield_t::CameraSelection, "Single").str(msgfield_t::CameraKey, "Nikon|Z6|7");
    m.str(msgfield_t::CameraKey, "Nikon|Z6|8");
    m.begin(msgfield_t::PropertyInfoMsg).str(msgfield_t::CameraPropertyType, "ISO");
    m.str(msgfield_t::CameraPropertyValue, "100").end();
    m.str(msgfield_t::CameraSelection, "All");
    m.begin(msgfield_t::PropertyInfoMsg).str(msgfield_t::CameraPropertyType, "Aperture");
    m.str(msgfield_t::CameraPropertyValue, "f/8").end();
  });
  std::string report = publishedOf("PropertyUpdatedMsg", [] { network_update(); });
  ASSERT_FALSE(report.empty()) << log.get();
  for (const char* key : {"\"CameraKey\":", "\"CameraSelection\":", "\"PropertyInfoMsg\":"})
    EXPECT_EQ(count_of(report, key), 1u) << key << "\n" << report;
  Json j(report);
  EXPECT_EQ(j.str("CameraKey"), "Nikon|Z6|7");
  EXPECT_EQ(j.str("CameraSelection"), "Single");
  const jsonnode_t* infos = json_get_array(j.root(), strview_make("PropertyInfoMsg"));
  ASSERT_NE(infos, nullptr);
  int count = 0;
  for (const jsonnode_t* item = json_child(infos); item; item = json_next(item)) ++count;
  EXPECT_EQ(count, 2) << report;
}

// Only what this node took from a network node is published: a forged
// report it refused reaches no client and leaves no record behind.
TEST_F(ApiTest, RefusedReportsAreNotPublished) {
  bind();
  stringid_t own = id_of("Canon|EOS R5|1");
  weft_camera_set_node(weft_local_node(), weft_camera_find_or_create(own));
  stringid_release(&own);
  Peer* other = peer(3);
  auto photo_report = [&](const char* key, const char* name, const std::function<void(Wmsg&)>& extra) {
    other->send(msgfield_t::PhotoUpdatedMsg, msg_type_t::Event, [&](Wmsg& m) {
      m.str(msgfield_t::PhotoSelection, "Single").str(msgfield_t::PhotoKey, key);
      m.str(msgfield_t::PhotoComputedName, name).str(msgfield_t::PhotoSHA1, "deadbeefdeadbeefdeadbeefdeadbeefdeadbeef");
      extra(m);
    });
  };
  photo_report("forged-1", "FAKE.jpg", [](Wmsg& m) { m.str(msgfield_t::NodeKey, "127.0.0.9"); });
  photo_report("forged-2", "FAKE2.jpg", [](Wmsg& m) { m.str(msgfield_t::CameraKey, "Canon|EOS R5|1"); });
  photo_report("genuine", "REAL.jpg", [](Wmsg&) {});
  std::vector<std::string> texts;
  ASSERT_TRUE(wait_until(
      [&] {
        for (std::string& t : published(0)) texts.push_back(std::move(t));
        for (const std::string& t : texts)
          if (Json(t).str("PhotoKey") == "genuine") return true;
        return false;
      },
      [] { network_update(); }))
      << log.get();
  for (const std::string& t : texts) EXPECT_EQ(t.find("FAKE"), std::string::npos) << t;
  for (const char* key : {"forged-1", "forged-2"}) {
    stringid_t id;
    EXPECT_FALSE(stringid_find(&id, strview_make(key)) && weft_photo_find(id)) << key;
    stringid_release(&id);
  }
  EXPECT_TRUE(log.contains("about photo forged-1 ignored: it names another node")) << log.get();
  EXPECT_TRUE(log.contains("about photo forged-2 ignored: its camera Canon|EOS R5|1 is this node's")) << log.get();
}

TEST_F(ApiTest, AChangedEndpointIsBoundAndTheOldOneLetGo) {
  std::string moved = endpoint_of("127.0.0.1", free_port("127.0.0.1"));
  api_apply_options(true, strview_make(moved.c_str()), strview_make(publisher.c_str()));
  EXPECT_TRUE(log.contains("Opened External API req/rep server on:  " + moved));
  void* probe = zmq_socket(context, ZMQ_REP);
  EXPECT_TRUE(network_bind(probe, server.c_str()));  // free again
  zmq_close(probe);
  reconnect(moved);
  EXPECT_TRUE(Json(ask(R"({"msg_type": "Request", "msg_id": "NetworkPingMsg", "NetworkTimestamp": 1})"))
                  .flag("Result"));
}

TEST_F(ApiTest, TurningItOffClosesBothSocketsAndLeavesThePseudoNodeListed) {
  weftnode_t* pseudo = api_node();
  ASSERT_NE(pseudo, nullptr);
  EXPECT_EQ(text_of(pseudo->name), "API");
  EXPECT_EQ(pseudo->state, WEFT_NODE_Ready);
  api_apply_options(false, strview_make(server.c_str()), strview_make(publisher.c_str()));
  EXPECT_FALSE(api_is_open());
  EXPECT_TRUE(log.contains("Closed External API"));
  EXPECT_EQ(pseudo->state, WEFT_NODE_Disconnected);
  EXPECT_EQ(pseudo->send, nullptr);
  EXPECT_EQ(node("api"), pseudo);
  for (const std::string& endpoint : {server, publisher}) {
    void* probe = zmq_socket(context, ZMQ_PUB);
    EXPECT_TRUE(network_bind(probe, endpoint.c_str())) << endpoint;
    zmq_close(probe);
  }
  // Opened again, it is the same record.
  api_apply_options(true, strview_make(server.c_str()), strview_make(publisher.c_str()));
  EXPECT_EQ(api_node(), pseudo);
  EXPECT_EQ(pseudo->state, WEFT_NODE_Ready);
}

TEST_F(ApiTest, AnEndpointReachableFromOtherMachinesIsWarnedOf) {
  std::string elsewhere = "tcp://192.0.2.1:" + std::to_string(free_port("127.0.0.1"));
  log.clear();
  api_apply_options(true, strview_make(server.c_str()), strview_make(elsewhere.c_str()));
  EXPECT_TRUE(log.contains("reachable from other machines: the API has no authentication")) << log.get();
  log.clear();
  std::string local = endpoint_of("127.0.0.1", free_port("127.0.0.1"));
  api_apply_options(true, strview_make(server.c_str()), strview_make(local.c_str()));
  EXPECT_FALSE(log.contains("no authentication"));
}

// The server reads no request larger than the framer's cap: ZeroMQ drops the
// client that sends one, so it is never parsed nor answered; a request of
// the cap itself is.
// A request is bounded: one longer than the bound is answered with Result
// false and not parsed, one longer than what is read at all is refused by
// ZeroMQ, and neither keeps the next client from its answer.
TEST_F(ApiTest, ARequestOverItsBoundIsRefusedWithAnAnswerAndTheNextOneIsServed) {
  log_enable(LOG_LEVEL_VERBOSE, LOG_CAT_APP, false);  // no request text of megabytes in the log
  const std::string ping = R"({"msg_type": "Request", "msg_id": "NetworkPingMsg", "msg_ref_num": 31,
    "NetworkTimestamp": 1})";
  auto padded = [&](size_t size) {
    std::string text = ping;
    text.resize(size, ' ');
    return text;
  };
  struct Case {
    const char* name;
    size_t size;
    bool taken;
  };
  const Case cases[] = {
      {"at the bound", (size_t)API_REQUEST_MAX_BYTES, true},
      {"one byte over", (size_t)API_REQUEST_MAX_BYTES + 1, false},
      {"at what is read at all", (size_t)API_FRAME_MAX_BYTES, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log.clear();
    Json reply(ask(padded(c.size)));
    ASSERT_TRUE(reply.ok());
    EXPECT_EQ(reply.flag("Result"), c.taken);
    EXPECT_EQ(reply.num("msg_ref_num"), c.taken ? 31 : -1);
    EXPECT_EQ(log.contains("External API request of " + std::to_string(c.size) + " bytes refused: a request is at most " +
                           std::to_string(API_REQUEST_MAX_BYTES) + " bytes"),
              !c.taken)
        << log.get();
  }
  log.clear();
  socket_ptr client = raw_socket(context, ZMQ_REQ);
  {
    SocketEvents events(context, client.get());
    ASSERT_EQ(zmq_connect(client.get(), server.c_str()), 0);
    ASSERT_TRUE(wait_until([&] { return events.opened() == 1; }));
    std::string over = padded((size_t)API_FRAME_MAX_BYTES + 1);
    ASSERT_EQ(zmq_send(client.get(), over.data(), over.size(), 0), (int)over.size());
    over = {};
    ASSERT_TRUE(wait_until([&] { return events.dropped() == 1; }, [] { api_update(); }));
    for (int i = 0; i < 20; ++i) api_update();
    EXPECT_FALSE(log.contains("Sending API response")) << log.get();
  }
  // That client waits for a reply that never comes; the next one is served.
  client.reset();
  Json reply(ask(ping));
  ASSERT_TRUE(reply.ok());
  EXPECT_EQ(reply.num("msg_ref_num"), 31);
  EXPECT_TRUE(reply.flag("Result"));
}

// Whether a published text is a message of `id`, from its first lines.
bool is_published(const std::string& text, const std::string& id) {
  return text.substr(0, 256).find("\"msg_id\": \"" + id + "\"") != std::string::npos;
}

// Subscribers that stop reading one after another, or scripts that pause,
// hold the node each to its share in bytes however much is published
// (synchronise answers asked again and again included), and so all of them
// to their bound in all; a client that reads gets every answer whole, in
// parts of what a published text may be.
TEST_F(ApiTest, SubscribersThatStopReadingOneAfterAnotherHoldTheNodeToTheirShares) {
  log_enable(LOG_LEVEL_VERBOSE, LOG_CAT_APP, false);
  log_enable(LOG_LEVEL_INFO, LOG_CAT_APP, false);
  for (int i = 0; i < 3000; ++i) {
    stringid_t id = id_of("Canon Inc.|EOS R5|" + std::to_string(100000 + i) + "|IMG_" + std::to_string(i) + ".CR3");
    weft_photo_find_or_create(id);
    stringid_release(&id);
  }
  auto drain = [](void* socket, const std::function<void(const std::string&)>& each) {
    zmq_msg_t frame;
    zmq_msg_init(&frame);
    while (zmq_msg_recv(&frame, socket, ZMQ_DONTWAIT) >= 0)
      each(std::string(static_cast<const char*>(zmq_msg_data(&frame)), zmq_msg_size(&frame)));
    zmq_msg_close(&frame);
  };
  // What the kernel's socket buffers hold beside the node's share.
  const uint64_t kKernel = kernel_send_buffer();
  const std::string request = R"({"msg_type": "Request", "msg_id": "SynchroniseMsg", "msg_ref_num": 5})";
  uint64_t answer = 0, sent = 0;
  size_t longest = 0;
  int asked = 0;
  std::vector<socket_ptr> idle;
  for (int stage = 0; stage < 3; ++stage) {
    SCOPED_TRACE(stage);
    idle.push_back(raw_socket(context, ZMQ_SUB));
    void* stopped = idle.back().get();
    int one = 1, small = 4096;
    zmq_setsockopt(stopped, ZMQ_RCVHWM, &one, sizeof one);
    zmq_setsockopt(stopped, ZMQ_RCVBUF, &small, sizeof small);
    zmq_setsockopt(stopped, ZMQ_SUBSCRIBE, "", 0);
    ASSERT_EQ(zmq_connect(stopped, publisher.c_str()), 0);
    // Subscribed once a ping reaches it; from then on it reads nothing.
    bool pinged = false;
    ASSERT_TRUE(wait_until([&] {
      drain(stopped, [&](const std::string& text) { pinged |= is_published(text, "NetworkPingMsg"); });
      return pinged;
    }, [] {
      api_update();
      weft_send_ping();
    }));
    published(0);
    // More than its share and the kernel's buffers after it stopped.
    for (uint64_t since = 0; since < API_SUBSCRIBER_MAX_BYTES + kKernel + (4u << 20);) {
      ASSERT_TRUE(Json(ask(request)).flag("Result"));
      ++asked;
      // The client that reads gets the answer whole: its last part carries
      // the sync version.
      uint64_t bytes = 0;
      bool whole = false;
      ASSERT_TRUE(wait_until([&] {
        drain(sub, [&](const std::string& text) {
          if (!is_published(text, "SynchroniseMsg")) return;
          bytes += text.size();
          longest = std::max(longest, text.size());
          whole |= text.find("\"NodeSyncVersion\"") != std::string::npos;
        });
        return whole;
      })) << asked;
      if (!answer) answer = bytes;
      EXPECT_NEAR((double)bytes, (double)answer, 16) << "answer " << asked << " came whole";
      since += bytes;
      sent += bytes;
    }
  }
  EXPECT_LE(longest, API_PUBLISHED_MAX_BYTES);
  EXPECT_EQ(api_unpublished(), 0u);
  EXPECT_GT(answer, 4 * API_PUBLISHED_MAX_BYTES) << "an answer of several parts";

  // What each that stopped gets once it reads: no more than its share, and
  // the kernel's socket buffers. The end is marked by the answer to a ping
  // of its own.
  uint64_t all = 0;
  const std::string marker = R"({"msg_type": "Request", "msg_id": "NetworkPingMsg", "NetworkTimestamp": 777})";
  for (size_t i = 0; i < idle.size(); ++i) {
    SCOPED_TRACE(i);
    uint64_t held = 0;
    bool marked = false;
    ASSERT_TRUE(wait_until([&] {
      drain(idle[i].get(), [&](const std::string& text) {
        if (is_published(text, "SynchroniseMsg")) held += text.size();
        marked |= text.find("\"NetworkTimestamp\": 777") != std::string::npos;
      });
      return marked;
    }, [&] { EXPECT_TRUE(Json(ask(marker)).flag("Result")); }));
    EXPECT_GT(held, 0u);
    // Its share of the bound in all, which the publisher's subscribers share.
    EXPECT_LE(held, API_SUBSCRIBERS_MAX_BYTES / API_SUBSCRIBER_LIMIT + kKernel) << sent << " bytes published";
    all += held;
  }
  EXPECT_LE(all, idle.size() * (API_SUBSCRIBERS_MAX_BYTES / API_SUBSCRIBER_LIMIT + kKernel));
  // The node still answers and publishes to whoever reads.
  EXPECT_FALSE(publishedOf("NetworkPingMsg").empty());
}

// A client that subscribes without end, or sends one subscription longer
// than a subscription may be, is cut off: the publisher holds at most its
// bound of subscriptions in number and bytes, lets go of them with the
// client, and the clients that subscribe as they should connect again and
// are served.
TEST_F(ApiTest, SubscriptionsAreHeldToABoundInNumberAndBytes) {
  struct Case {
    const char* name;
    int count;
    size_t size;
    bool counted;  // the node counts them; else ZeroMQ drops the client
  };
  const Case cases[] = {
      {"many short ones", 4 * API_SUBSCRIPTIONS_MAX, 8, true},
      {"fewer long ones", (int)(4 * API_SUBSCRIPTIONS_MAX_BYTES / 1000), 1000, true},
      {"one longer than a subscription may be", 1, (size_t)API_SUBSCRIPTION_MAX_BYTES + 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log.clear();
    int32_t most = 0;
    uint64_t most_bytes = 0;
    auto update = [&] {
      api_update();
      uint64_t bytes = 0;
      most = std::max(most, api_subscriptions(&bytes));
      most_bytes = std::max(most_bytes, bytes);
    };
    {
      socket_ptr greedy = raw_socket(context, ZMQ_SUB);
      SocketEvents events(context, greedy.get());
      ASSERT_EQ(zmq_connect(greedy.get(), publisher.c_str()), 0);
      ASSERT_TRUE(wait_until([&] { return events.opened() == 1; }));
      for (int i = 0; i < c.count && events.dropped() == 0; ++i) {
        std::string topic = std::to_string(i) + "|";
        topic.resize(c.size, 'x');
        zmq_setsockopt(greedy.get(), ZMQ_SUBSCRIBE, topic.data(), topic.size());
        if (i % 8 == 0) update();
      }
      ASSERT_TRUE(wait_until([&] { return events.dropped() >= 1; }, update)) << log.get();
    }
    EXPECT_LE(most, API_SUBSCRIPTIONS_MAX);
    EXPECT_LE(most_bytes, API_SUBSCRIPTIONS_MAX_BYTES);
    EXPECT_EQ(log.contains("External API subscriptions past their bound"), c.counted) << log.get();
    // Its subscriptions went with it; the client that subscribes to
    // everything (subscribed anew where it was disconnected) is served.
    // The client's SUB socket subscribes anew as its thread reads.
    ASSERT_TRUE(wait_until([&] { return api_subscriptions(nullptr) == 1; }, [&] {
      update();
      published(0);
    }));
    uint64_t bytes = 1;
    EXPECT_EQ(api_subscriptions(&bytes), 1);
    EXPECT_EQ(bytes, 0u);
    published(0);
    EXPECT_FALSE(publishedOf("NetworkPingMsg", [] {
                   api_update();
                   weft_send_ping();
                 }).empty());
  }
}

// A text longer than a subscriber's share allows for one is not published,
// but counted and said.
TEST_F(ApiTest, ATextLongerThanAPublishedOneMayBeIsCountedAndLoggedNotPublished) {
  std::string keys;
  for (int i = 0; i < 4000; ++i) {
    std::string key = "Canon Inc.|EOS R5|" + std::to_string(100000 + i);
    stringid_t id = id_of(key);
    weft_camera_find_or_create(id);
    stringid_release(&id);
    keys += (i ? ", \"" : "\"") + key + "\"";
  }
  const std::string identify = R"({"msg_type": "Request", "msg_id": "IdentifyMsg", "CameraSelection": "Multiple",
    "CameraKeys": [)" + keys + "]}";
  ASSERT_LE(identify.size(), API_REQUEST_MAX_BYTES);
  for (int round = 0; round < 3; ++round) ASSERT_TRUE(Json(ask(identify)).flag("Result"));
  EXPECT_EQ(api_unpublished(), 3u);
  EXPECT_EQ(count_of(log.get(), "External API message IdentifyMsg of "), 3u) << log.get();
  EXPECT_TRUE(log.contains(" bytes not published: a published message is at most " +
                           std::to_string(API_PUBLISHED_MAX_BYTES) + " bytes (1 not published since the API opened)"))
      << log.get();
  EXPECT_TRUE(log.contains("(3 not published since the API opened)")) << log.get();
  // Shorter texts are published as ever.
  EXPECT_TRUE(Json(ask(R"({"msg_type": "Request", "msg_id": "NetworkPingMsg", "NetworkTimestamp": 1})")).flag("Result"));
  EXPECT_FALSE(publishedOf("NetworkPingMsg").empty());
}

TEST_F(ApiTest, AReplyThatCannotBeSentLeavesAServerThatStillAnswers) {
  // No request is waiting: the REP socket refuses to send.
  api_reply(api_server_socket(), nullptr, false);
  EXPECT_TRUE(log.contains("Failed to send External API message"));
  EXPECT_GE(count_of(log.get(), "Opened External API req/rep server on:  " + server), 2u);
  // A request sent before the client saw its connection go would be lost
  // with it: a client that gets no reply connects again, as this one does.
  reconnect(server);
  EXPECT_TRUE(Json(ask(R"({"msg_type": "Request", "msg_id": "NetworkPingMsg", "NetworkTimestamp": 1})"))
                  .flag("Result"));
}

}  // namespace
}  // namespace net_test
