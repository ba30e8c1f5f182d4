/*
 * Tests the conversion between JSON text and binary messages in both directions. Text is parsed
 * and built into a message whose bytes are copied out, so tests can walk its fields after the
 * document and builder are gone; the other way, a built message is written to text and compared or
 * searched. Refusals are checked through the result together with the captured log, because an
 * empty result alone does not tell why it is empty. The last test joins both directions and
 * compares the field bytes.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "msg_fixture.h"
#include "vekt/core/json.h"
#include "vekt/msg/msgjson.h"

using namespace vekt;
using msg_test::Builder;
using msg_test::bytes_of;

namespace {

// Parses `text` and converts its root; the message's bytes, or empty.
std::vector<uint8_t> from_json(const std::string& text) {
  json_t doc;
  json_init(&doc);
  std::vector<uint8_t> bytes;
  if (json_parse(&doc, strview_t{text.data(), text.size()})) {
    Builder b;
    msg_t* msg = msg_from_json(b, json_root_object(&doc));
    if (msg) bytes = bytes_of(msg);
  }
  json_free(&doc);
  return bytes;
}

// The text is returned even when the conversion reports failure, so a test can look at what was
// written up to that point. Callers that pass no ok do not learn of a failure here.
std::string to_json(const msg_t* msg, bool* ok = nullptr) {
  string_t text;
  string_init(&text);
  bool written = msg_to_json_text(msg, &text);
  if (ok) *ok = written;
  std::string out(text.text, text.length);
  string_free(&text);
  return out;
}

// Passing null starts the chain and passing a field gives the one after it. The pointers lead into
// the message itself, so its bytes must outlive the returned list.
std::vector<const msgdata_t*> fields_of(const msg_t* msg) {
  std::vector<const msgdata_t*> fields;
  for (const msgdata_t* d = msg_next_field(msg, nullptr); d; d = msg_next_field(msg, d)) fields.push_back(d);
  return fields;
}

// The search resumes one character after each hit, so overlapping hits count too: "aa" is found
// twice in "aaa", at 0 and at 1.
size_t count_of(const std::string& text, const std::string& needle) {
  size_t n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

class MsgFromJson : public msg_test::MsgLogTest {};
class MsgToJson : public msg_test::MsgLogTest {};

}  // namespace

TEST_F(MsgFromJson, RequestWithStringFieldsInDocumentOrder) {
  std::vector<uint8_t> bytes = from_json(
      R"({"msg_type": "Request", "msg_id": "ShootMsg", "msg_ref_num": 7,
          "CameraSelection": "Single", "CameraKey": "cam-3"})");
  ASSERT_FALSE(bytes.empty());
  msg_t* msg = msg_test::as_msg(bytes);
  EXPECT_TRUE(msg_test::valid(bytes));
  EXPECT_EQ(msg->type, msg_type_t::Request);
  EXPECT_EQ(msg->id, msgfield_t::ShootMsg);
  EXPECT_EQ(msg->ref_num, 7u);
  // The JSON has no members for these, so they must come out as zero.
  EXPECT_EQ(msg->src_id, 0);
  EXPECT_EQ(msg->dst_id, 0);
  EXPECT_EQ(msg->flags, 0);
  std::vector<const msgdata_t*> fields = fields_of(msg);
  ASSERT_EQ(fields.size(), 2u);
  msgvalue_t value;
  ASSERT_TRUE(msgdata_get_value(fields[0], &value));
  EXPECT_EQ(fields[0]->id, msgfield_t::CameraSelection);
  EXPECT_EQ(std::string(value.string.text), "Single");
  ASSERT_TRUE(msgdata_get_value(fields[1], &value));
  EXPECT_EQ(fields[1]->id, msgfield_t::CameraKey);
  EXPECT_EQ(std::string(value.string.text), "cam-3");
}

TEST_F(MsgFromJson, HeaderMembersAreReadStrictly) {
  struct Case {
    const char* members;
    msg_type_t type;
    msgfield_t id;
    uint32_t ref_num;
  };
  // Names match by exact case, so "request" and "shootmsg" give Unknown. A header member of the
  // wrong kind falls back to its default and the message is still built: the string "7" leaves
  // ref_num at 0. 4294967295 is the largest uint32 and must pass unchanged.
  const Case cases[] = {
      {R"("msg_type": "Response", "msg_id": "NetworkPingMsg", "msg_ref_num": 12)", msg_type_t::Response,
       msgfield_t::NetworkPingMsg, 12},
      {R"("msg_type": "Event", "msg_id": "CameraUpdatedMsg")", msg_type_t::Event, msgfield_t::CameraUpdatedMsg, 0},
      {R"("msg_type": "request", "msg_id": "shootmsg", "msg_ref_num": "7")", msg_type_t::Unknown,
       msgfield_t::Unknown, 0},
      {R"("msg_type": 1, "msg_id": 42, "msg_ref_num": 4294967295)", msg_type_t::Unknown, msgfield_t::Unknown,
       4294967295u},
      {R"("CameraKey": "k")", msg_type_t::Unknown, msgfield_t::Unknown, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.members);
    std::vector<uint8_t> bytes = from_json(std::string("{") + c.members + "}");
    ASSERT_FALSE(bytes.empty());
    msg_t* msg = msg_test::as_msg(bytes);
    EXPECT_EQ(msg->type, c.type);
    EXPECT_EQ(msg->id, c.id);
    EXPECT_EQ(msg->ref_num, c.ref_num);
    EXPECT_TRUE(msg_test::valid(bytes));
  }
}

// A message whose readers could disagree on what it is, or that would be
// answered under another number, is refused whole, with a line.
TEST_F(MsgFromJson, ARepeatedKeyOrARefNumberPast32BitsRefusesTheMessage) {
  struct Case {
    const char* members;
    const char* line;  // empty: the message is built
  };
  // Cutting these numbers to 32 bits would yield a valid but different number: 4294967297 would
  // become 1, -1 would become 4294967295, and 2.5 would become 2. 1e400 is past the range of a
  // double. Unlike a reference number given as a string, which reads as 0, a number that does not
  // fit refuses the message.
  const Case cases[] = {
      {R"("msg_id": "ShootMsg", "msg_id": "NetworkPingMsg")", "\"msg_id\": it stands more than once"},
      {R"("msg_type": "Request", "msg_id": "ShootMsg", "msg_type": "Event")", "\"msg_type\": it stands more"},
      {R"("msg_id": "ShootMsg", "msg_ref_num": 1, "msg_ref_num": 2)", "\"msg_ref_num\": it stands more"},
      {R"("msg_id": "ShootMsg", "CameraSelection": "Single", "CameraSelection": "All")",
       "\"CameraSelection\": it stands more than once"},
      {R"("msg_id": "ShootMsg", "msg_ref_num": 4294967297)", "\"msg_ref_num\": not a uint32 value"},
      {R"("msg_id": "ShootMsg", "msg_ref_num": -1)", "\"msg_ref_num\": not a uint32 value"},
      {R"("msg_id": "ShootMsg", "msg_ref_num": 2.5)", "\"msg_ref_num\": not a uint32 value"},
      {R"("msg_id": "ShootMsg", "msg_ref_num": 1e400)", "\"msg_ref_num\": not a uint32 value"},
      // Keys the message does not read may repeat; so may a field's text.
      {R"("msg_id": "ShootMsg", "note": 1, "note": 2, "CameraKey": "msg_id", "msg_ref_num": 4294967295)", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.members);
    log.clear();
    std::vector<uint8_t> bytes = from_json(std::string("{") + c.members + "}");
    // The accepted case is compared with a fixed reference number, so a new row with an empty line
    // must also carry 4294967295.
    if (!*c.line) {
      ASSERT_FALSE(bytes.empty());
      EXPECT_EQ(msg_test::as_msg(bytes)->ref_num, 4294967295u);
      EXPECT_EQ(log.get(), "");
      continue;
    }
    // The empty result could also come from text that does not parse; the log line proves which
    // member was refused and why.
    EXPECT_TRUE(bytes.empty());
    EXPECT_TRUE(log.contains(std::string("Refused JSON member ") + c.line)) << log.get();
  }
}

// Each member becomes a field of its id's type, or is refused with a line;
// the message is built either way and stays valid.
TEST_F(MsgFromJson, MembersConvertToTheirFieldTypeOrAreRefused) {
  struct Case {
    const char* member;
    msgfield_t id;        // Unknown: nothing is added
    // The expected num_bytes of the field. Strings count their terminator: cam "1" has 7
    // characters and takes 8 bytes, and the list "a", "", "b" takes 2 + 1 + 2 = 5. An empty list
    // takes 0.
    uint32_t size;
    std::function<void(const msgvalue_t&)> check;
  };
  // Fills the check of refused rows, which the loop leaves before any check is called.
  auto none = [](const msgvalue_t&) {};
  // The values sit at the edges of their types. 1.2e1 is accepted for an integer because its value
  // is whole, while 1.5 is not. 1700000000123456789 is too long for a double to hold exactly, so
  // it fails if the number takes that path. 1e39 fits a double but exceeds the largest float,
  // about 3.4e38. Negative zero equals zero, so its sign is tested separately. The largest uint64,
  // 18446744073709551615, is expected to be refused.
  const Case cases[] = {
      {R"("Enable": true)", msgfield_t::Enable, 1, [](const msgvalue_t& v) { EXPECT_TRUE(v.b); }},
      {R"("Enable": false)", msgfield_t::Enable, 1, [](const msgvalue_t& v) { EXPECT_FALSE(v.b); }},
      {R"("CameraLiveviewPositionX": 12)", msgfield_t::CameraLiveviewPositionX, 4,
       [](const msgvalue_t& v) { EXPECT_EQ(v.i32, 12); }},
      {R"("CameraLiveviewPositionX": -2147483648)", msgfield_t::CameraLiveviewPositionX, 4,
       [](const msgvalue_t& v) { EXPECT_EQ(v.i32, INT32_MIN); }},
      {R"("CameraLiveviewPositionX": 1.2e1)", msgfield_t::CameraLiveviewPositionX, 4,
       [](const msgvalue_t& v) { EXPECT_EQ(v.i32, 12); }},
      {R"("CameraLiveviewScaleX": 0.5)", msgfield_t::CameraLiveviewScaleX, 4,
       [](const msgvalue_t& v) { EXPECT_EQ(v.f, 0.5f); }},
      {R"("CameraLiveviewScaleX": 2)", msgfield_t::CameraLiveviewScaleX, 4,
       [](const msgvalue_t& v) { EXPECT_EQ(v.f, 2.0f); }},
      {R"("CameraLiveviewScaleX": -0.0)", msgfield_t::CameraLiveviewScaleX, 4,
       [](const msgvalue_t& v) { EXPECT_TRUE(v.f == 0.0f && std::signbit(v.f)); }},
      {R"("TransferOffset": 4000000000)", msgfield_t::TransferOffset, 4,
       [](const msgvalue_t& v) { EXPECT_EQ(v.u32, 4000000000u); }},
      {R"("CameraDateTimeOffset": -5000000000)", msgfield_t::CameraDateTimeOffset, 8,
       [](const msgvalue_t& v) { EXPECT_EQ(v.i64, -5000000000LL); }},
      {R"("NetworkTimestamp": 1700000000123456789)", msgfield_t::NetworkTimestamp, 8,
       [](const msgvalue_t& v) { EXPECT_EQ(v.u64, 1700000000123456789ull); }},
      {R"("CameraKey": "cam \"1\"")", msgfield_t::CameraKey, 8,
       [](const msgvalue_t& v) { EXPECT_EQ(std::string(v.string.text), "cam \"1\""); }},
      {R"("CameraKeys": ["a", "", "b"])", msgfield_t::CameraKeys, 5,
       [](const msgvalue_t& v) { EXPECT_EQ(v.strings.items.count, 3u); }},
      {R"("CameraKeys": [])", msgfield_t::CameraKeys, 0,
       [](const msgvalue_t& v) { EXPECT_EQ(v.strings.items.count, 0u); }},
      // Refused: wrong kind, fraction, range, no JSON form, in-process.
      {R"("Enable": 1)", msgfield_t::Unknown, 0, none},
      {R"("Enable": null)", msgfield_t::Unknown, 0, none},
      {R"("CameraLiveviewPositionX": 1.5)", msgfield_t::Unknown, 0, none},
      {R"("CameraLiveviewPositionX": 3000000000)", msgfield_t::Unknown, 0, none},
      {R"("CameraLiveviewPositionX": "12")", msgfield_t::Unknown, 0, none},
      {R"("TransferOffset": -1)", msgfield_t::Unknown, 0, none},
      {R"("NetworkTimestamp": 18446744073709551615)", msgfield_t::Unknown, 0, none},
      {R"("CameraLiveviewScaleX": 1e39)", msgfield_t::Unknown, 0, none},
      {R"("CameraKey": 5)", msgfield_t::Unknown, 0, none},
      {R"("CameraKeys": ["a", 1])", msgfield_t::Unknown, 0, none},
      {R"("CameraKeys": "a")", msgfield_t::Unknown, 0, none},
      {R"("TestRaw": "AAAA")", msgfield_t::Unknown, 0, none},
      {R"("ShootMsg": [{"CameraKey": "k"}])", msgfield_t::Unknown, 0, none},
      {R"("FunctionPtr": 4660)", msgfield_t::Unknown, 0, none},
      {R"("MemoryPtr": "0x1234")", msgfield_t::Unknown, 0, none},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.member);
    log.clear();
    // The id comes first in every case, so the member under test is the only thing that can add a
    // field or a log line.
    std::vector<uint8_t> bytes = from_json(std::string(R"({"msg_id": "TestMsg", )") + c.member + "}");
    ASSERT_FALSE(bytes.empty());
    EXPECT_TRUE(msg_test::valid(bytes));
    msg_t* msg = msg_test::as_msg(bytes);
    std::vector<const msgdata_t*> fields = fields_of(msg);
    // A refused member costs only itself: the message exists and is valid, but has no fields.
    if (c.id == msgfield_t::Unknown) {
      EXPECT_TRUE(fields.empty());
      EXPECT_TRUE(log.contains("Refused JSON member \"")) << log.get();
      continue;
    }
    EXPECT_EQ(log.get(), "");
    // Stops the test here, because the lines below index the first field.
    ASSERT_EQ(fields.size(), 1u);
    EXPECT_EQ(fields[0]->id, c.id);
    EXPECT_EQ(fields[0]->num_bytes, c.size);
    msgvalue_t value;
    ASSERT_TRUE(msgdata_get_value(fields[0], &value));
    c.check(value);
    // Freed only after the check, which reads strings and lists through the value.
    msgvalue_free(&value);
  }
}

TEST_F(MsgFromJson, UnknownMembersAreIgnoredWithoutALine) {
  // "Unknown" is also the name of the enumerator that stands for no field, and msg_flags looks
  // like a header member; both must be passed over like any other foreign key, without the refusal
  // line a known field of the wrong kind gets.
  std::vector<uint8_t> bytes = from_json(R"({"msg_id": "TestMsg", "NotAField": 1, "Unknown": "x", "msg_flags": 3})");
  ASSERT_FALSE(bytes.empty());
  EXPECT_TRUE(fields_of(msg_test::as_msg(bytes)).empty());
  EXPECT_EQ(log.get(), "");
}

TEST_F(MsgToJson, MembersInChainOrderWithoutByteOrderMark) {
  static const uint8_t kRaw[4] = {1, 2, 3, 4};
  Builder b;
  ASSERT_TRUE(msg_begin(b, msgfield_t::ShootMsg));
  msg_add_string(b, msgfield_t::CameraSelection, strview_make("All"));
  msg_add_raw(b, msgfield_t::TransferData, kRaw, 4, 4);  // raw fields have no JSON form
  msg_add_float(b, msgfield_t::TestFloat, 0.5f);
  msg_t* msg = msg_end(b);
  // The header is filled in directly on the finished message. src_id, dst_id and flags get values
  // other than zero so that their absence from the expected text means they are not written,
  // rather than skipped for being zero.
  msg->ref_num = 7;
  msg->src_id = 3;
  msg->dst_id = 9;
  msg->flags = MSG_FLAG_QUIET;
  msg->type = msg_type_t::Request;

  // Starts as the opposite of the expected result, so the check fails if the call never sets it.
  bool ok = false;
  // The raw field is left out without counting as a failure, which is why ok is true below. Floats
  // are written with six decimals.
  EXPECT_EQ(to_json(msg, &ok),
            "{\n"
            "  \"msg_type\": \"Request\",\n"
            "  \"msg_id\": \"ShootMsg\",\n"
            "  \"msg_ref_num\": 7,\n"
            "  \"CameraSelection\": \"All\",\n"
            "  \"TestFloat\": 0.500000\n"
            "}");
  EXPECT_TRUE(ok);
}

// Every nested message of one id is in one array, consecutive or not: an
// object has each key once.
TEST_F(MsgToJson, NestedMessagesOfOneIdShareOneArray) {
  // Meant to be called while an outer message is open in the same builder: the inner begin and end
  // then make a nested message instead of a separate one.
  auto child = [](msgbuilder_t* b, int32_t n) {
    msg_begin(b, msgfield_t::PropertyInfoMsg);
    msg_add_int32(b, msgfield_t::TestInt32, n);
    msg_end(b);
  };
  struct Case {
    const char* name;
    bool separated;
    size_t arrays;
  };
  for (const Case& c : {Case{"consecutive", false, 1}, Case{"separated", true, 1}}) {
    SCOPED_TRACE(c.name);
    Builder b;
    ASSERT_TRUE(msg_begin(b, msgfield_t::PropertyUpdatedMsg));
    child(b, 1);
    // Puts a different field between the two nested messages, so a writer that only groups
    // neighbours would open a second array under the same key.
    if (c.separated) msg_add_bool(b, msgfield_t::TestBool, true);
    child(b, 2);
    std::string text = to_json(msg_end(b));
    // The opening bracket in the pattern makes this count arrays, while the next check counts the
    // nested messages themselves. Together they catch both a split array and a lost message.
    EXPECT_EQ(count_of(text, "\"PropertyInfoMsg\": ["), c.arrays) << text;
    EXPECT_EQ(count_of(text, "\"msg_id\": \"PropertyInfoMsg\""), 2u) << text;
    EXPECT_NE(text.find("\"TestInt32\": 1"), std::string::npos);
    EXPECT_NE(text.find("\"TestInt32\": 2"), std::string::npos);
  }
}

// A field given twice (as a message from outside may) is written once, with
// its first value, as msg_find_field reads it.
TEST_F(MsgToJson, ARepeatedFieldIsWrittenOnceWithItsFirstValue) {
  Builder b;
  ASSERT_TRUE(msg_begin(b, msgfield_t::CameraUpdatedMsg));
  msg_add_string(b, msgfield_t::CameraName, strview_make("first"));
  // Keeps the two names apart, so comparing a field only with the one before it would not find the
  // repeat.
  msg_add_int32(b, msgfield_t::TestInt32, 1);
  msg_add_string(b, msgfield_t::CameraName, strview_make("second"));
  std::string text = to_json(msg_end(b));
  // Writing the key twice would also give text that cannot be read back, since msg_from_json
  // refuses a message with a repeated field key.
  EXPECT_EQ(count_of(text, "\"CameraName\":"), 1u) << text;
  EXPECT_NE(text.find("\"CameraName\": \"first\""), std::string::npos) << text;
}

TEST_F(MsgToJson, UnreadableNestedMessageGivesAnEmptyObjectAndFalse) {
  Builder b;
  ASSERT_TRUE(msg_begin(b, msgfield_t::SynchroniseMsg));
  msg_begin(b, msgfield_t::CameraUpdatedMsg);
  msg_add_string(b, msgfield_t::CameraKey, strview_make("k"));
  msg_t* child = msg_end(b);
  msg_add_int32(b, msgfield_t::TestInt32, 5);
  msg_t* msg = msg_end(b);
  // Broken only after the outer message is complete, so the outer message stays readable and the
  // failure arises at the nested one.
  child->marker = 0;

  bool ok = true;
  std::string text = to_json(msg, &ok);
  EXPECT_FALSE(ok);
  EXPECT_EQ(text.find("CameraKey"), std::string::npos) << text;
  // TestInt32 was added after the nested message, so its absence shows that nothing beyond the
  // failure was written.
  EXPECT_EQ(text.find("TestInt32"), std::string::npos) << text;  // conversion stopped
  // The text that was written is still whole JSON: the array was closed.
  json_t doc;
  json_init(&doc);
  ASSERT_TRUE(json_parse(&doc, strview_t{text.data(), text.size()})) << text;
  const jsonnode_t* array = json_get_array(json_root_object(&doc), strview_make("CameraUpdatedMsg"));
  ASSERT_NE(array, nullptr);
  // The array must hold an object at index 0, and that object must have no members: the nested
  // message was opened and closed without any of its content.
  const jsonnode_t* object = json_get_object_at(array, 0);
  ASSERT_NE(object, nullptr);
  EXPECT_EQ(json_child(object), nullptr);
  json_free(&doc);
}

// JSON out and back in gives the same fields with the same bytes.
TEST_F(MsgToJson, ScalarFieldsRoundTripThroughJson) {
  Builder b;
  ASSERT_TRUE(msg_begin(b, msgfield_t::CameraUpdatedMsg));
  // The values stress their types: 3000000000 does not fit a signed 32-bit integer, -123456789012
  // needs 64 bits, and -1234.25 is exact in binary and survives six decimals. The name mixes a
  // quote, a newline, a tab, a backslash and a two-byte UTF-8 character, so both escaping and
  // plain passing of bytes are covered.
  msg_add_bool(b, msgfield_t::CameraIsFocused, true);
  msg_add_int32(b, msgfield_t::CameraBatterylevel, -80);
  msg_add_uint32(b, msgfield_t::TransferSize, 3000000000u);
  msg_add_int64(b, msgfield_t::CameraDateTimeOffset, -123456789012LL);
  msg_add_uint64(b, msgfield_t::PhotoFilesize, 9000000000000000000ull);
  msg_add_float(b, msgfield_t::CameraDownloadRate, -1234.25f);
  msg_add_float(b, msgfield_t::CameraLiveviewScaleX, -0.0f);
  msg_add_string(b, msgfield_t::CameraName, strview_make("Studio \"A\"\n\t\\ \xC3\xA9"));
  stringlist_t list;
  stringlist_init(&list);
  stringlist_append(&list, strview_make("k1"));
  // An empty entry must survive as an entry of its own, or the list would come back shorter.
  stringlist_append(&list, strview_empty);
  msg_add_string_list(b, msgfield_t::CameraKeys, &list);
  // Freed before the message is ended, so the test relies on the message holding its own copy of
  // the strings.
  stringlist_free(&list);
  msg_t* msg = msg_end(b);
  msg->type = msg_type_t::Event;
  msg->ref_num = 99;

  std::string text = to_json(msg);
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text[0], '{');  // no byte-order mark on the wire
  std::vector<uint8_t> back = from_json(text);
  ASSERT_FALSE(back.empty()) << text;
  // A refused member would leave a line here, which explains a missing field before the counts are
  // compared.
  EXPECT_EQ(log.get(), "");
  msg_t* copy = msg_test::as_msg(back);
  EXPECT_EQ(copy->type, msg_type_t::Event);
  EXPECT_EQ(copy->id, msgfield_t::CameraUpdatedMsg);
  EXPECT_EQ(copy->ref_num, 99u);

  std::vector<const msgdata_t*> original = fields_of(msg);
  std::vector<const msgdata_t*> converted = fields_of(copy);
  // Must stop the test on a mismatch, because the loop uses one index for both lists.
  ASSERT_EQ(converted.size(), original.size()) << text;
  for (size_t i = 0; i < original.size(); ++i) {
    SCOPED_TRACE(msgfield_name(original[i]->id).text);
    EXPECT_EQ(converted[i]->id, original[i]->id);
    // Equal sizes are a precondition for the memcmp below, which reads the original's length from
    // both fields.
    ASSERT_EQ(converted[i]->num_bytes, original[i]->num_bytes);
    // base_offset counts from the start of the field's own record, not from the start of the
    // message, so the two sides can be compared wherever their fields lie.
    const uint8_t* a = reinterpret_cast<const uint8_t*>(original[i]) + original[i]->base_offset;
    const uint8_t* c = reinterpret_cast<const uint8_t*>(converted[i]) + converted[i]->base_offset;
    // Comparing bytes instead of values catches a lost sign on -0.0, which would still compare
    // equal to 0.0 as a float.
    EXPECT_EQ(std::memcmp(a, c, original[i]->num_bytes), 0);
  }
}
