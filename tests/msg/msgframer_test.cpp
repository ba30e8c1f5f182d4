/*
 * Drives the message framer the way a byte stream would: bytes go in through prepare, a copy and
 * commit, and messages come out of msgframer_next until it returns null. The test messages carry a
 * number in TestInt32, so the list of numbers read back shows which messages were framed and in
 * what order. The tests split, corrupt, interleave and clear that stream, and compare the captured
 * log where a case should or should not leave an entry.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "msg_fixture.h"
#include "vekt/core/log.h"
#include "vekt/msg/msgframer.h"

using namespace vekt;
using msg_test::Builder;
using msg_test::bytes_of;
using msg_test::write_at;

namespace {

std::vector<uint8_t> message(int32_t n, uint16_t flags = 0) {
  Builder b;
  msg_begin(b, msgfield_t::NetworkPingMsg);
  msg_add_int32(b, msgfield_t::TestInt32, n);
  msg_add_string(b, msgfield_t::TestString, strview_make("odd"));  // leaves num_bytes unaligned
  msg_t* msg = msg_end(b);
  msg->flags = flags;
  return bytes_of(msg);
}

class MsgFramer : public msg_test::MsgLogTest {
 protected:
  void SetUp() override {
    msg_test::MsgLogTest::SetUp();
    msgframer_init(&framer);
  }
  void TearDown() override {
    msgframer_free(&framer);
    msg_test::MsgLogTest::TearDown();
  }
  // Committing is a separate step because prepare only hands out room to write. A failed ASSERT in
  // here leaves feed alone, and the calling test runs on. The empty check keeps memcpy from
  // getting a null source.
  void feed(const std::vector<uint8_t>& bytes) {
    void* at = nullptr;
    ASSERT_TRUE(msgframer_prepare(&framer, bytes.size(), &at));
    if (!bytes.empty()) std::memcpy(at, bytes.data(), bytes.size());
    msgframer_commit(&framer, bytes.size());
  }
  // The TestInt32 of every message framed now, in order.
  std::vector<int32_t> drain() {
    std::vector<int32_t> seen;
    while (msg_t* msg = msgframer_next(&framer)) {
      msgvalue_t value;
      const msgdata_t* data = msg_find_field(msg, msgfield_t::TestInt32, nullptr);
      // A message without a readable TestInt32 shows up as -1 instead of vanishing, so a wrongly
      // framed message still fails the comparison.
      seen.push_back(data && msgdata_get_value(data, &value) ? value.i32 : -1);
    }
    return seen;
  }
  msgframer_t framer;
};

std::vector<uint8_t> operator+(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

std::vector<uint8_t> text(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

}  // namespace

TEST_F(MsgFramer, PartialMessageWaitsForItsLastBytes) {
  std::vector<uint8_t> whole = message(1);
  std::vector<uint8_t> head(whole.begin(), whole.begin() + 40);
  std::vector<uint8_t> rest(whole.begin() + 40, whole.end());
  feed(head);
  EXPECT_EQ(msgframer_next(&framer), nullptr);
  // Asked twice, since a null result must leave the held bytes in place for the rest to complete.
  EXPECT_EQ(msgframer_next(&framer), nullptr);
  feed(rest);
  EXPECT_EQ(drain(), std::vector<int32_t>{1});
  EXPECT_EQ(msgframer_next(&framer), nullptr);
}

// Whatever precedes or lies between messages, the framer moves on to the
// next valid one and never returns anything else.
TEST_F(MsgFramer, RecoversOnTheNextValidMessage) {
  // The marker and 28 zero bytes make 32 bytes, while the size written at offset 4 claims only 8.
  std::vector<uint8_t> undersized = text("vekt") + std::vector<uint8_t>(28, 0);
  write_at<uint32_t>(undersized, 4, 8);
  // One byte over the limit. A framer that waited for that many bytes would hold back messages 1
  // and 2 as well.
  std::vector<uint8_t> oversized = message(9);
  write_at<uint32_t>(oversized, 4, MSGFRAMER_MAX_FRAME_BYTES + 1);
  std::vector<uint8_t> corrupt = message(8);
  write_at<uint32_t>(corrupt, 12, 4);  // data_offset inside the header
  std::vector<uint8_t> inprocess;
  {
    Builder b;
    msg_begin(b, msgfield_t::ImageClientMsg);
    const uint64_t address = 0xDEADBEEF;
    msg_add_raw(b, msgfield_t::FunctionPtr, &address, 8, 4);
    inprocess = bytes_of(msg_end(b));
  }
  struct Case {
    const char* name;
    std::vector<uint8_t> before;
    const char* logged;  // null: nothing logged
  };
  const Case cases[] = {
      {"garbage", text("GET / HTTP/1.1\r\n\r\n"), nullptr},
      {"a cut marker in garbage", text("xxvekvexv"), nullptr},
      {"an undersized header", undersized, nullptr},
      {"a header claiming too much", oversized, nullptr},
      {"a message that fails validation", corrupt, "Failed msg validation: msg->data_offset >= sizeof(msg_t)"},
      {"a message with in-process fields", inprocess, "Dropped framed message with in-process fields: ImageClientMsg"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Bytes or log lines left by one case would otherwise count in the next.
    msgframer_clear(&framer);
    log.clear();
    feed(c.before + message(1) + message(2));
    EXPECT_EQ(drain(), (std::vector<int32_t>{1, 2}));
    if (c.logged)
      EXPECT_TRUE(log.contains(c.logged)) << log.get();
    else
      EXPECT_EQ(log.get(), "");
  }
}

// Byte by byte, the way a slow stream delivers: every message comes out
// whole, also those that start at an odd offset of the buffer.
TEST_F(MsgFramer, ByteByByteDeliveryFramesEveryMessage) {
  std::vector<uint8_t> stream = message(1) + text("zz") + message(2) + message(3);
  std::vector<int32_t> seen;
  for (uint8_t byte : stream) {
    feed({byte});
    std::vector<int32_t> now = drain();
    seen.insert(seen.end(), now.begin(), now.end());
  }
  EXPECT_EQ(seen, (std::vector<int32_t>{1, 2, 3}));
  // Consumed bytes are dropped at the next prepare.
  void* at = nullptr;
  ASSERT_TRUE(msgframer_prepare(&framer, 16, &at));
  // All three messages were consumed, so nothing is carried over, and the 16 bytes asked for do
  // not count towards length before a commit.
  EXPECT_EQ(framer.buffer.length, 0u);
  EXPECT_EQ(at, framer.buffer.data);
}

TEST_F(MsgFramer, QuietMessagesAreFramedWithoutALogEntry) {
  // With the entry enabled, its absence can only come from the quiet flag.
  log_enable(LOG_LEVEL_VERBOSE, LOG_CAT_MESSAGE, true);
  feed(message(1, MSG_FLAG_QUIET));
  EXPECT_EQ(drain(), std::vector<int32_t>{1});
  EXPECT_FALSE(log.contains("New message framed:"));
  feed(message(2));
  EXPECT_EQ(drain(), std::vector<int32_t>{2});
  EXPECT_TRUE(log.contains("New message framed:\nnum_bytes: ")) << log.get();
  EXPECT_TRUE(log.contains("field:     NetworkPingMsg\n"));
  log_enable(LOG_LEVEL_VERBOSE, LOG_CAT_MESSAGE, false);
}

TEST_F(MsgFramer, ClearForgetsHeldBytes) {
  std::vector<uint8_t> whole = message(1);
  feed(std::vector<uint8_t>(whole.begin(), whole.begin() + 20));
  msgframer_clear(&framer);
  // Joined to the first 20 bytes these would give message 1; alone they have no start, and must
  // not block message 2 either.
  feed(std::vector<uint8_t>(whole.begin() + 20, whole.end()));
  EXPECT_TRUE(drain().empty());
  feed(message(2));
  EXPECT_EQ(drain(), std::vector<int32_t>{2});
}
