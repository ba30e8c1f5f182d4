#pragma once
// An external API client of one node, for the tests that run nodes in
// processes of their own, and what they read of the node's files.

#include <zmq.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "net_fixture.h"
#include "vekt/core/json.h"

namespace net_test {

inline std::string read_all(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// An external API client of one node: a REQ socket for requests, a SUB
// socket for what it publishes.
class ApiClient {
 public:
  ApiClient(void* context, const std::string& server, const std::string& publisher) {
    m_req = zmq_socket(context, ZMQ_REQ);
    m_sub = zmq_socket(context, ZMQ_SUB);
    int linger = 0;
    for (void* s : {m_req, m_sub}) zmq_setsockopt(s, ZMQ_LINGER, &linger, sizeof linger);
    zmq_setsockopt(m_sub, ZMQ_SUBSCRIBE, "", 0);
    zmq_connect(m_req, server.c_str());
    zmq_connect(m_sub, publisher.c_str());
  }
  ~ApiClient() {
    zmq_close(m_req);
    zmq_close(m_sub);
  }
  // The reply's "Result", false when none came.
  bool request(const std::string& json, long ms = vekt_test::kWaitCeiling.count()) {
    zmq_send(m_req, json.data(), json.size(), 0);
    zmq_pollitem_t item{m_req, 0, ZMQ_POLLIN, 0};
    if (zmq_poll(&item, 1, ms) <= 0) return false;
    std::string reply = receive(m_req);
    json_t doc;
    json_init(&doc);
    bool result = json_parse(&doc, strview_make(reply.c_str(), reply.size())) &&
                  json_get_bool(json_root_object(&doc), strview_make("Result"));
    json_free(&doc);
    return result;
  }
  // Published texts until `done` accepts one, within `ms`.
  bool watch(const std::function<bool(const jsonnode_t* root)>& done, int ms) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < deadline) {
      zmq_pollitem_t item{m_sub, 0, ZMQ_POLLIN, 0};
      if (zmq_poll(&item, 1, 100) <= 0) continue;
      std::string text = receive(m_sub);
      json_t doc;
      json_init(&doc);
      bool found = json_parse(&doc, strview_make(text.c_str(), text.size())) && done(json_root_object(&doc));
      json_free(&doc);
      if (found) return true;
    }
    return false;
  }

 private:
  static std::string receive(void* socket) {
    zmq_msg_t frame;
    zmq_msg_init(&frame);
    std::string text;
    if (zmq_msg_recv(&frame, socket, 0) >= 0)
      text.assign(static_cast<const char*>(zmq_msg_data(&frame)), zmq_msg_size(&frame));
    zmq_msg_close(&frame);
    return text;
  }
  void* m_req;
  void* m_sub;
};

inline std::string text_member(const jsonnode_t* object, const char* key) {
  strview_t v;
  json_get_string(&v, object, strview_make(key));
  return text_of(v);
}

}  // namespace net_test
