#pragma once
// Shared by the msg_t tests: an owning builder, message copies and the
// captured log.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "message_fixture.h"
#include "vekt/core/log.h"
#include "vekt/msg/msg.h"

namespace msg_test {

struct Builder {
  vekt::msgbuilder_t b;
  Builder() { vekt::msgbuilder_init(&b); }
  ~Builder() { vekt::msgbuilder_free(&b); }
  vekt::msgbuilder_t* operator->() { return &b; }
  operator vekt::msgbuilder_t*() { return &b; }
};

// The message's bytes, as a peer would receive them.
inline std::vector<uint8_t> bytes_of(const vekt::msg_t* msg) {
  const uint8_t* p = reinterpret_cast<const uint8_t*>(msg);
  return std::vector<uint8_t>(p, p + msg->num_bytes);
}

inline vekt::msg_t* as_msg(std::vector<uint8_t>& bytes, size_t offset = 0) {
  return reinterpret_cast<vekt::msg_t*>(bytes.data() + offset);
}

inline bool valid(std::vector<uint8_t>& bytes, size_t offset = 0) {
  return vekt::msg_validate_container(as_msg(bytes, offset), bytes.data(), bytes.data() + bytes.size());
}

template <typename T>
T read_at(const std::vector<uint8_t>& bytes, size_t offset) {
  T value;
  std::memcpy(&value, bytes.data() + offset, sizeof value);
  return value;
}

template <typename T>
void write_at(std::vector<uint8_t>& bytes, size_t offset, T value) {
  std::memcpy(bytes.data() + offset, &value, sizeof value);
}

// Offset of a record inside its outermost message.
inline size_t offset_in(const vekt::msg_t* msg, const vekt::msgdata_t* data) {
  return (size_t)(reinterpret_cast<const uint8_t*>(data) - reinterpret_cast<const uint8_t*>(msg));
}

// The log captured for the test; `printed` gives a message's dump.
class MsgLogTest : public message_test::LoggedTest {
 protected:
  std::string printed(const vekt::msg_t* msg, int indent = 0) {
    log.clear();
    if (vekt::log_begin(vekt::LOG_LEVEL_INFO, vekt::LOG_CAT_TEST)) {
      vekt::msg_print_indented(msg, indent);
      vekt::log_end();
    }
    std::string text = log.get();
    size_t start = text.find("] ");  // after the entry's prefix
    return start == std::string::npos ? text : text.substr(start + 2);
  }
};

}  // namespace msg_test
