/*
 * Builds messages with the builder, reads them back, and checks their layout, validation, printing
 * and the removal of fields that hold pointers. A message is a 32-byte header followed by a chain
 * of records, each giving the offset of its value and of the next record, and a nested message is
 * itself the value of a record. Messages are closed from the inside out, one msg_end for each
 * msg_begin. Tests that send, shift or damage a message work on a copy of its bytes, as a receiver
 * would hold them. The suites that inspect the log use a fixture that captures it.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "msg_fixture.h"
#include "vekt/core/heap.h"
#include "vekt/core/log.h"
#include "vekt/msg/msg.h"

using namespace vekt;
using msg_test::Builder;
using msg_test::bytes_of;
using msg_test::offset_in;
using msg_test::read_at;
using msg_test::write_at;

namespace {

// GoogleTest allows one fixture class per suite and does not let TEST and TEST_F share a suite
// name. The log tests therefore need suites of their own, such as MsgBuilderLog next to
// MsgBuilder.
class MsgBuilderLog : public msg_test::MsgLogTest {};
class MsgValidation : public msg_test::MsgLogTest {};
class MsgPrint : public msg_test::MsgLogTest {};

// The caller owns the returned list and must release it with stringlist_free.
stringlist_t make_list(std::initializer_list<const char*> items) {
  stringlist_t list;
  stringlist_init(&list);
  for (const char* item : items) stringlist_append(&list, strview_make(item));
  return list;
}

}  // namespace

TEST(MsgHeader, EmptyMessageIsAWholeHeaderInWireOrder) {
  Builder b;
  ASSERT_TRUE(msg_begin(b, msgfield_t::ShootMsg));
  msg_t* msg = msg_end(b);
  ASSERT_NE(msg, nullptr);
  // Reference number and addresses are filled in after the message is closed; the builder does not
  // need them. The three values differ, so two fields swapped in the layout would be noticed.
  msg->ref_num = 7;
  msg->src_id = -2;
  msg->dst_id = 9;
  msg->flags = MSG_FLAG_QUIET;
  msg->type = msg_type_t::Request;

  std::vector<uint8_t> bytes = bytes_of(msg);
  // With no field added the message is the header alone, 32 bytes, and its offset to the first
  // record stays 0.
  ASSERT_EQ(bytes.size(), 32u);
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "vekt");
  EXPECT_EQ(read_at<uint32_t>(bytes, 4), 32u);
  EXPECT_EQ(read_at<int32_t>(bytes, 8), 42);
  EXPECT_EQ(read_at<uint32_t>(bytes, 12), 0u);  // no field
  EXPECT_EQ(read_at<uint32_t>(bytes, 16), 7u);
  EXPECT_EQ(read_at<int32_t>(bytes, 20), -2);
  EXPECT_EQ(read_at<int32_t>(bytes, 24), 9);
  EXPECT_EQ(read_at<uint16_t>(bytes, 28), 1u);
  EXPECT_EQ(bytes[30], 1u);
  EXPECT_EQ(msg_find_field(msg, msgfield_t::CameraKey, nullptr), nullptr);
  EXPECT_TRUE(msg_test::valid(bytes));
}

// Every value type: its record, its width, its alignment from the outermost
// message's start (after a 1-byte bool that leaves the next offset odd) and
// its value read back.
TEST(MsgBuilder, FieldsOfEveryTypeRoundTripWithWidthAndAlignment) {
  static const uint8_t kRaw[5] = {9, 8, 7, 6, 5};
  // Size is the number of bytes the value takes in the message, terminators included. Alignment is
  // what the value's position must be a multiple of.
  struct Case {
    const char* name;
    msgfield_t id;
    std::function<bool(msgbuilder_t*)> add;
    uint32_t size;
    uint32_t alignment;
    std::function<void(const msgvalue_t&)> check;
  };
  const Case cases[] = {
      {"bool", msgfield_t::TestBool, [](msgbuilder_t* b) { return msg_add_bool(b, msgfield_t::TestBool, true); }, 1,
       1, [](const msgvalue_t& v) { EXPECT_TRUE(v.b); }},
      {"int32", msgfield_t::TestInt32, [](msgbuilder_t* b) { return msg_add_int32(b, msgfield_t::TestInt32, -7); },
       4, 4, [](const msgvalue_t& v) { EXPECT_EQ(v.i32, -7); }},
      {"uint32", msgfield_t::TransferSize,
       [](msgbuilder_t* b) { return msg_add_uint32(b, msgfield_t::TransferSize, 4000000000u); }, 4, 4,
       [](const msgvalue_t& v) { EXPECT_EQ(v.u32, 4000000000u); }},
      {"int64", msgfield_t::CameraDateTimeOffset,
       [](msgbuilder_t* b) { return msg_add_int64(b, msgfield_t::CameraDateTimeOffset, -5000000000LL); }, 8, 8,
       [](const msgvalue_t& v) { EXPECT_EQ(v.i64, -5000000000LL); }},
      {"uint64", msgfield_t::NetworkTimestamp,
       [](msgbuilder_t* b) { return msg_add_uint64(b, msgfield_t::NetworkTimestamp, 0xFEDCBA9876543210ull); }, 8, 8,
       [](const msgvalue_t& v) { EXPECT_EQ(v.u64, 0xFEDCBA9876543210ull); }},
      {"float", msgfield_t::TestFloat, [](msgbuilder_t* b) { return msg_add_float(b, msgfield_t::TestFloat, 0.5f); },
       4, 4, [](const msgvalue_t& v) { EXPECT_EQ(v.f, 0.5f); }},
      {"string", msgfield_t::TestString,
       [](msgbuilder_t* b) { return msg_add_string(b, msgfield_t::TestString, strview_make("hello")); }, 6, 1,
       [](const msgvalue_t& v) {
         // The stored size is 6 for five letters and the closing NUL, while the length read back
         // leaves the NUL out.
         EXPECT_EQ(std::string(v.string.text, v.string.length), "hello");
         EXPECT_EQ(v.string.text[5], 0);
       }},
      {"empty string", msgfield_t::TestString,
       [](msgbuilder_t* b) { return msg_add_string(b, msgfield_t::TestString, strview_empty); }, 1, 1,
       [](const msgvalue_t& v) { EXPECT_EQ(v.string.length, 0u); }},
      {"string list", msgfield_t::CameraKeys,
       [](msgbuilder_t* b) {
         // Each item is stored with its own NUL: "a" takes 2 bytes, the empty text 1 and "bc" 3,
         // which makes the size of 6.
         stringlist_t list = make_list({"a", "", "bc"});
         bool ok = msg_add_string_list(b, msgfield_t::CameraKeys, &list);
         // The list is freed before the message is read, so the items must by then be stored in
         // the message itself.
         stringlist_free(&list);
         return ok;
       },
       6, 1,
       [](const msgvalue_t& v) {
         // A failed ASSERT leaves only this lambda, but that is enough to keep the item accesses
         // below from running past the end.
         ASSERT_EQ(v.strings.items.count, 3u);
         EXPECT_EQ(std::string(v.strings.items.data[0].text), "a");
         EXPECT_EQ(v.strings.items.data[1].length, 0u);
         EXPECT_EQ(std::string(v.strings.items.data[2].text), "bc");
       }},
      {"raw", msgfield_t::TestRaw,
       [](msgbuilder_t* b) { return msg_add_raw(b, msgfield_t::TestRaw, kRaw, sizeof kRaw, 4); }, 5, 4,
       [](const msgvalue_t& v) {
         ASSERT_EQ(v.raw_bytes, 5u);
         EXPECT_EQ(std::memcmp(v.raw, kRaw, 5), 0);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Builder b;
    ASSERT_TRUE(msg_begin(b, msgfield_t::TestMsg));
    // One byte of value leaves the write position odd, so the builder has to add padding before
    // the field under test.
    ASSERT_TRUE(msg_add_bool(b, msgfield_t::Result, false));
    ASSERT_TRUE(c.add(b));
    msg_t* msg = msg_end(b);
    ASSERT_NE(msg, nullptr);
    // The message ends exactly where the builder stopped writing.
    EXPECT_EQ((int32_t)msg->num_bytes, b->used);

    const msgdata_t* first = msg_next_field(msg, nullptr);
    // The search begins after the record passed in, so the leading bool is skipped.
    const msgdata_t* data = msg_find_field(msg, c.id, first);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(msg_next_field(msg, first), data);  // chained in the order added
    EXPECT_EQ(msg_next_field(msg, data), nullptr);
    EXPECT_EQ(offset_in(msg, data) % 4, 0u);
    EXPECT_EQ(data->num_bytes, c.size);
    // The value can start no earlier than the end of its own 16-byte record.
    EXPECT_GE(data->base_offset, 16u);
    // Padding between record and value is part of base_offset. The bool's value ends at 49; with
    // the next record at 52, its 16 bytes end at 68, and a uint64 has to move on to 72, giving a
    // base_offset of 20.
    EXPECT_EQ((offset_in(msg, data) + data->base_offset) % c.alignment, 0u);

    msgvalue_t value;
    ASSERT_TRUE(msgdata_get_value(data, &value));
    EXPECT_EQ(value.type, msgfield_type(c.id));
    c.check(value);
    // Reading a string list fills a list that must be freed, so this runs for each case, and only
    // after check has looked at the value.
    msgvalue_free(&value);

    std::vector<uint8_t> bytes = bytes_of(msg);
    EXPECT_TRUE(msg_test::valid(bytes));
  }
}

// A received message may start at any byte (framed streams pack messages
// back to back); validation and reading copy values out.
TEST(MsgReader, MessageAtAnOddAddressValidatesAndReads) {
  Builder b;
  ASSERT_TRUE(msg_begin(b, msgfield_t::TestMsg));
  ASSERT_TRUE(msg_add_uint64(b, msgfield_t::NetworkTimestamp, 123456789012345ull));
  ASSERT_TRUE(msg_begin(b, msgfield_t::TestChild));
  ASSERT_TRUE(msg_add_float(b, msgfield_t::TestFloat, 2.25f));
  ASSERT_NE(msg_end(b), nullptr);
  msg_t* msg = msg_end(b);
  std::vector<uint8_t> copy = bytes_of(msg);
  // Starting three bytes in breaks the 4- and 8-byte alignment the builder gave the values.
  std::vector<uint8_t> odd(copy.size() + 3);
  std::memcpy(odd.data() + 3, copy.data(), copy.size());
  msg_t* shifted = msg_test::as_msg(odd, 3);

  ASSERT_TRUE(msg_test::valid(odd, 3));
  msgvalue_t value;
  ASSERT_TRUE(msgdata_get_value(msg_find_field(shifted, msgfield_t::NetworkTimestamp, nullptr), &value));
  EXPECT_EQ(value.u64, 123456789012345ull);
  ASSERT_TRUE(msgdata_get_value(msg_find_field(shifted, msgfield_t::TestChild, nullptr), &value));
  // The nested message lies inside the shifted bytes as well. Its pointer is kept before value is
  // reused for the next read.
  const msg_t* child = value.msg;
  ASSERT_TRUE(msgdata_get_value(msg_find_field(child, msgfield_t::TestFloat, nullptr), &value));
  EXPECT_EQ(value.f, 2.25f);
}

TEST(MsgBuilder, NestedMessagesAreBuiltInPlaceAndLinkedBack) {
  Builder b;
  ASSERT_TRUE(msg_begin(b, msgfield_t::SynchroniseMsg));
  ASSERT_TRUE(msg_add_int32(b, msgfield_t::TestInt32, 1));
  ASSERT_TRUE(msg_begin(b, msgfield_t::CameraUpdatedMsg));
  ASSERT_TRUE(msg_add_string(b, msgfield_t::CameraKey, strview_make("cam-1")));
  ASSERT_TRUE(msg_begin(b, msgfield_t::PropertyInfoMsg));
  ASSERT_TRUE(msg_add_bool(b, msgfield_t::CameraPropertyIsWriteable, true));
  // The pointer leads into the builder's buffer, which moves when it grows. It can be used further
  // down only because this message stays well below the first allocation, which comes with 1024
  // spare bytes.
  msg_t* grandchild = msg_end(b);
  ASSERT_NE(grandchild, nullptr);
  EXPECT_EQ(grandchild->src_id, 0);
  EXPECT_EQ(grandchild->dst_id, 0);
  msg_t* child = msg_end(b);
  ASSERT_NE(child, nullptr);
  ASSERT_TRUE(msg_add_int32(b, msgfield_t::TestInt32, 2));  // back in the outermost message
  msg_t* msg = msg_end(b);
  // The outermost message begins at the start of the buffer, and closing it leaves no message
  // open.
  ASSERT_EQ((void*)msg, (void*)b->buffer);
  EXPECT_EQ(b->open, 0);

  const msgdata_t* first = msg_find_field(msg, msgfield_t::TestInt32, nullptr);
  const msgdata_t* carrier = msg_find_field(msg, msgfield_t::CameraUpdatedMsg, nullptr);
  // The same id occurs twice in the outermost message, so the first hit is passed in to reach the
  // second.
  const msgdata_t* second = msg_find_field(msg, msgfield_t::TestInt32, first);
  ASSERT_TRUE(first && carrier && second);
  EXPECT_EQ(msg_next_field(msg, first), carrier);
  EXPECT_EQ(msg_next_field(msg, carrier), second);
  // The carrying record's size covers the whole nested message, header included.
  EXPECT_EQ(carrier->num_bytes, child->num_bytes);
  EXPECT_EQ(child->src_id, 0);
  EXPECT_EQ(child->dst_id, 0);

  msgvalue_t value;
  ASSERT_TRUE(msgdata_get_value(carrier, &value));
  // Reading a nested message gives a pointer to it in place, not a copy.
  ASSERT_EQ(value.msg, child);
  const msgdata_t* inner = msg_find_field(child, msgfield_t::PropertyInfoMsg, nullptr);
  ASSERT_NE(inner, nullptr);
  EXPECT_EQ(inner->num_bytes, grandchild->num_bytes);
  ASSERT_TRUE(msgdata_get_value(second, &value));
  EXPECT_EQ(value.i32, 2);

  std::vector<uint8_t> bytes = bytes_of(msg);
  EXPECT_TRUE(msg_test::valid(bytes));
}

TEST_F(MsgBuilderLog, GrowsGeometricallyAndSurvivesAllocationFailure) {
  Builder b;
  EXPECT_EQ(msgbuilder_alloc(b, 10, 1), 0);
  // The new capacity is the bytes asked for, plus twice the old capacity, plus 1024. Here the old
  // capacity is 0, so 10 bytes give 1034.
  EXPECT_EQ(b->capacity, 10 + 1024);
  std::memset(b->buffer, 0xAB, 10);
  // Ten bytes are used, so an alignment of 8 moves the start to 16. The block then ends at 2016,
  // beyond the capacity of 1034, and the buffer has to grow to 5092.
  EXPECT_EQ(msgbuilder_alloc(b, 2000, 8), 16);
  EXPECT_EQ(b->capacity, 2000 + 2 * 1034 + 1024);
  EXPECT_EQ(b->used, 2016);
  EXPECT_EQ(b->buffer[9], 0xAB);  // the old bytes moved along
  EXPECT_EQ(b->buffer[12], 0);    // alignment gaps carry nothing

  heap_fail_next(1);
  // 100,000 more bytes do not fit into 5092, so this call must allocate and meets the failure set
  // up above. It returns -1, and the used count and the earlier bytes stay as they were.
  EXPECT_EQ(msgbuilder_alloc(b, 100000, 4), -1);
  EXPECT_TRUE(log.contains("FATAL ERROR failed to allocate"));
  EXPECT_EQ(b->used, 2016);
  EXPECT_EQ(b->buffer[9], 0xAB);

  msgbuilder_reset(b);
  EXPECT_EQ(b->used, 0);
  EXPECT_NE(b->buffer, nullptr);  // kept for the next message
  EXPECT_EQ(msg_end(b), nullptr);  // nothing begun
  // A field needs an open message; without one the call returns -1, which is not a valid record
  // offset.
  EXPECT_EQ(msg_add_field(b, msgfield_t::TestInt32, 4, 4), -1);
}

TEST(MsgReader, StringListItemsIncludeEmptyTexts) {
  Builder b;
  ASSERT_TRUE(msg_begin(b, msgfield_t::TestMsg));
  int32_t record = msg_add_field(b, msgfield_t::CameraKeys, 5, 1);
  ASSERT_GE(record, 0);
  // Five bytes hold three items: "a", an empty text and "b". They are written by hand through the
  // record's offset, which stays valid when the buffer moves, unlike a pointer.
  std::memcpy(msgbuilder_value(b, record), "a\0\0b\0", 5);
  msg_t* msg = msg_end(b);

  // The list starts with an item of its own. Three items after the read, not four, show that
  // reading replaces the old content.
  stringlist_t list = make_list({"stale"});
  ASSERT_TRUE(msgdata_get_string_list(msg_find_field(msg, msgfield_t::CameraKeys, nullptr), &list));
  ASSERT_EQ(list.items.count, 3u);
  EXPECT_EQ(std::string(list.items.data[0].text), "a");
  EXPECT_EQ(list.items.data[1].length, 0u);
  EXPECT_EQ(std::string(list.items.data[2].text), "b");
  stringlist_free(&list);
}

TEST(MsgFieldTable, NamesAndTypesByIdAndByName) {
  struct Case {
    int32_t id;
    const char* name;
    msgdata_type_t type;
  };
  // Besides ordinary ids the table takes the two gaps at 67 and 151, ids past the end and a
  // negative one. These give the name Unknown and the type Invalid.
  const Case cases[] = {
      {0, "Unknown", msgdata_type_t::Invalid},           {1, "ErrorMsg", msgdata_type_t::Msg},
      {42, "ShootMsg", msgdata_type_t::Msg},             {67, "Unknown", msgdata_type_t::Invalid},
      {84, "CameraKeys", msgdata_type_t::StringList},    {90, "CameraDateTimeOffset", msgdata_type_t::Int64},
      {104, "PhotoFilesize", msgdata_type_t::Uint64},    {149, "TransferSize", msgdata_type_t::Uint32},
      {151, "Unknown", msgdata_type_t::Invalid},         {171, "CameraDownloadRate", msgdata_type_t::Float},
      {172, "Unknown", msgdata_type_t::Invalid},         {200, "Unknown", msgdata_type_t::Invalid},
      {-1, "Unknown", msgdata_type_t::Invalid},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(std::string(msgfield_name((msgfield_t)c.id).text), c.name);
    EXPECT_EQ(msgfield_type((msgfield_t)c.id), c.type);
  }
  // Every listed name finds its own id, so JSON keys map back one to one.
  for (int32_t id = 1; id < MSGFIELD_COUNT; ++id) {
    // The gaps carry the name Unknown, which finds id 0, so they could not find themselves.
    if (id == 67 || id == 151) continue;
    EXPECT_EQ((int32_t)msgfield_find(msgfield_name((msgfield_t)id)), id);
  }
  // The lookup distinguishes upper and lower case.
  EXPECT_EQ(msgfield_find(strview_make("shootmsg")), msgfield_t::Unknown);
  // Names listed more than once find their first id; a near name none.
  EXPECT_EQ((int32_t)msgfield_find(strview_make("Unknown")), 0);
  // The near names are empty, one letter short, one letter long, wrong in the last letter, and a
  // single byte outside ASCII.
  for (const char* near : {"", "ShootMs", "ShootMsgs", "CameraDownloadRatf", "\xff"})
    EXPECT_EQ(msgfield_find(strview_make(near)), msgfield_t::Unknown) << near;
}

// The message every validation case damages: header, an int32, a string, a
// nested message with a bool, and a string list at the end.
struct Damaged {
  std::vector<uint8_t> bytes;
  // Positions counted from the start of the bytes. Most point to a record; child_at points to the
  // nested message's header, which follows its record.
  size_t int32_at, string_at, child_record_at, child_at, child_bool_at, list_at;

  Damaged() {
    Builder b;
    msg_begin(b, msgfield_t::TestMsg);
    msg_add_int32(b, msgfield_t::TestInt32, 5);
    msg_add_string(b, msgfield_t::TestString, strview_make("hi"));
    msg_begin(b, msgfield_t::TestChild);
    msg_add_bool(b, msgfield_t::TestBool, true);
    msg_end(b);
    stringlist_t list = make_list({"a", "b"});
    msg_add_string_list(b, msgfield_t::CameraKeys, &list);
    stringlist_free(&list);
    msg_t* msg = msg_end(b);
    bytes = bytes_of(msg);
    int32_at = offset_in(msg, msg_find_field(msg, msgfield_t::TestInt32, nullptr));
    string_at = offset_in(msg, msg_find_field(msg, msgfield_t::TestString, nullptr));
    const msgdata_t* carrier = msg_find_field(msg, msgfield_t::TestChild, nullptr);
    child_record_at = offset_in(msg, carrier);
    // The nested message starts where its record's value starts, and the word at 12 in its header
    // leads on to its first record.
    child_at = child_record_at + carrier->base_offset;
    child_bool_at = child_at + read_at<uint32_t>(bytes, child_at + 12);
    list_at = offset_in(msg, msg_find_field(msg, msgfield_t::CameraKeys, nullptr));
  }
  uint32_t word(size_t at) const { return read_at<uint32_t>(bytes, at); }
  void set(size_t at, uint32_t value) { write_at(bytes, at, value); }
  // In a record the word at 0 is the value's size, at 8 the distance to the next record and at 12
  // the distance to the value, both counted from the record's own start.
  size_t value_at(size_t record) const { return record + word(record + 12); }
};

// Each failure logs the first failing check, then the bounds involved.
TEST_F(MsgValidation, NamesTheFirstFailingCheck) {
  // The damage may change the bytes or only the limits of the container handed to the validator.
  struct Case {
    const char* check;
    std::function<void(Damaged&, size_t& start, size_t& end)> damage;
  };
  // Each damage is small enough to pass the checks made before the one it names. A record offset 8
  // short of the message's end leaves half a 16-byte record. The string "hi" has its NUL at index
  // 2 of the value, so that byte is overwritten. Setting the string's next link to its value
  // offset makes the next record start on the value, 3 bytes too early.
  const Case cases[] = {
      {"msg_base >= base", [](Damaged&, size_t& start, size_t&) { start = 1; }},
      {"msg_base + sizeof(msg_t) <= end", [](Damaged&, size_t&, size_t& end) { end = 20; }},
      {"msg->marker == VEKT_MSG_MARKER", [](Damaged& d, size_t&, size_t&) { d.bytes[0] = 'V'; }},
      {"msg_end <= end", [](Damaged& d, size_t&, size_t&) { d.set(4, d.word(4) + 1); }},
      {"msg->num_bytes >= sizeof(msg_t)", [](Damaged& d, size_t&, size_t&) { d.set(4, 20); }},
      {"msg->data_offset >= sizeof(msg_t)", [](Damaged& d, size_t&, size_t&) { d.set(12, 16); }},
      {"msg->data_offset + sizeof(msgdata_t) <= msg->num_bytes",
       [](Damaged& d, size_t&, size_t&) { d.set(12, d.word(4) - 8); }},
      {"data_base + sizeof(msgdata_t) <= msg_end",
       [](Damaged& d, size_t&, size_t& end) {
         // Eight more bytes in the message and a last link into them.
         size_t size = d.bytes.size();
         // Resizing may move the bytes, so the caller takes their address only after the damage is
         // done.
         d.bytes.resize(size + 8);
         end = d.bytes.size();
         // The length is raised too, so the new link points inside the message. What fails is the
         // record there: 16 bytes are needed and 8 are left.
         d.set(4, (uint32_t)d.bytes.size());
         d.set(d.list_at + 8, (uint32_t)(size - d.list_at));
       }},
      {"data->base_offset >= sizeof(msgdata_t)", [](Damaged& d, size_t&, size_t&) { d.set(d.int32_at + 12, 8); }},
      {"data_end <= msg_end", [](Damaged& d, size_t&, size_t&) { d.set(d.list_at, 100); }},
      {"data->num_bytes == msgdata_type_width(type)", [](Damaged& d, size_t&, size_t&) { d.set(d.int32_at, 2); }},
      {"data->num_bytes > 0 && value[data->num_bytes - 1] == 0",
       [](Damaged& d, size_t&, size_t&) { d.bytes[d.value_at(d.string_at) + 2] = 'x'; }},
      {"data->num_bytes > 0 && value[data->num_bytes - 1] == 0",
       [](Damaged& d, size_t&, size_t&) { d.set(d.string_at, 0); }},
      {"data->num_bytes == 0 || value[data->num_bytes - 1] == 0",
       [](Damaged& d, size_t&, size_t&) { d.bytes[d.bytes.size() - 1] = 'x'; }},
      {"msgdata_get(data, child)", [](Damaged& d, size_t&, size_t&) { d.bytes[d.child_at] = 'x'; }},
      {"data->num_bytes == child->num_bytes",
       [](Damaged& d, size_t&, size_t&) { d.set(d.child_at + 4, d.word(d.child_at + 4) - 1); }},
      {"msg_validate_container(child, msg_base, msg_end)",
       [](Damaged& d, size_t&, size_t&) { d.set(d.child_bool_at + 12, 4); }},
      {"data->next_offset >= data->base_offset + data->num_bytes",
       [](Damaged& d, size_t&, size_t&) { d.set(d.string_at + 8, d.word(d.string_at + 12)); }},
  };
  {
    // The undamaged message must pass and log nothing; otherwise the cases below would prove
    // little.
    Damaged intact;
    EXPECT_TRUE(msg_test::valid(intact.bytes));
    EXPECT_EQ(log.get(), "");
  }
  // A minute apart: these lines take the outside road, and each case's are
  // to be said, not counted.
  clock_drive_start(1, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.check);
    clock_drive(LOG_REPEAT_SECONDS + 1, TIMEUNIT_SECONDS);
    // A fresh message for each case, so that damage does not add up.
    Damaged d;
    size_t start = 0;
    size_t end = d.bytes.size();
    c.damage(d, start, end);
    log.clear();
    EXPECT_FALSE(msg_validate_container(msg_test::as_msg(d.bytes), d.bytes.data() + start, d.bytes.data() + end));
    std::string text = log.get();
    // The closing line break pins the whole text of the check, so a longer one that begins the
    // same way does not match.
    EXPECT_NE(text.find(std::string("Failed msg validation: ") + c.check + "\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Malformed msg detected: container("), std::string::npos) << text;
    // Offsets into the bytes, never an address of the process.
    EXPECT_EQ(text.find("0x"), std::string::npos) << text;
  }
  clock_drive_stop();
  log.clear();
  Damaged d;
  // The stated length is one more than the bytes present. This fails before a record is looked at,
  // which is why the log gives the data range as none.
  d.set(4, d.word(4) + 1);  // runs one byte past its container
  EXPECT_FALSE(msg_validate_container(msg_test::as_msg(d.bytes), d.bytes.data(), d.bytes.data() + d.bytes.size()));
  EXPECT_NE(log.get().find("Malformed msg detected: container(0 - " + std::to_string(d.bytes.size()) + "), msg(0 - " +
                           std::to_string(d.bytes.size() + 1) + ") data(none - none)\n"),
            std::string::npos)
      << log.get();
}

TEST_F(MsgValidation, CapsTheNestingDepth) {
  // Levels counts the nested messages below the outermost one. The highest allowed number must
  // pass and one more must fail.
  for (int levels : {MSG_MAX_DEPTH, MSG_MAX_DEPTH + 1}) {
    SCOPED_TRACE(levels);
    Builder b;
    ASSERT_TRUE(msg_begin(b, msgfield_t::TestMsg));
    for (int i = 0; i < levels; ++i) ASSERT_TRUE(msg_begin(b, msgfield_t::TestChild));
    // Runs once more than the loop above, because the outermost message has to be closed as well.
    for (int i = 0; i <= levels; ++i) ASSERT_NE(msg_end(b), nullptr);
    // The outermost message starts the buffer, so its address is taken from there once it is
    // closed.
    std::vector<uint8_t> bytes = bytes_of(reinterpret_cast<msg_t*>(b->buffer));
    log.clear();
    EXPECT_EQ(msg_test::valid(bytes), levels <= MSG_MAX_DEPTH);
    EXPECT_EQ(log.contains("Failed msg validation: depth < MSG_MAX_DEPTH"), levels > MSG_MAX_DEPTH);
  }
}

TEST_F(MsgPrint, DumpShowsHeaderFieldsAndNestedMessages) {
  static const uint8_t kRaw[3] = {1, 2, 0x41};
  Builder b;
  ASSERT_TRUE(msg_begin(b, msgfield_t::ShootMsg));
  msg_add_bool(b, msgfield_t::Enable, true);
  msg_add_int32(b, msgfield_t::TestInt32, -3);
  msg_add_uint32(b, msgfield_t::TransferSize, 5);
  msg_add_int64(b, msgfield_t::CameraDateTimeOffset, -9);
  msg_add_uint64(b, msgfield_t::NetworkTimestamp, 10);
  msg_add_float(b, msgfield_t::TestFloat, 0.5f);
  msg_add_string(b, msgfield_t::TestString, strview_make("x"));
  stringlist_t list = make_list({"a", "b"});
  msg_add_string_list(b, msgfield_t::CameraKeys, &list);
  stringlist_free(&list);
  msg_add_raw(b, msgfield_t::TestRaw, kRaw, 3, 4);
  msg_begin(b, msgfield_t::TestChild);
  msg_add_bool(b, msgfield_t::TestBool, false);
  msg_end(b);
  // The builder accepts this number under an id whose type is string. The message is printed
  // without being validated, so the dump has to cope with it and shows unknown.
  msg_add_int32(b, msgfield_t::CameraKey, 0x41414141);  // a string without its NUL cannot be read
  msg_t* msg = msg_end(b);
  msg->ref_num = 7;
  msg->src_id = 4;
  msg->dst_id = -1;
  msg->flags = 1;
  msg->type = msg_type_t::Request;

  std::string text = printed(msg);
  const std::string header = "num_bytes: " + std::to_string(msg->num_bytes) +
                             "\nfield:     ShootMsg\nref_num:   7\nsrc_id:    4 - Unknown SERVER\n"
                             "dst_id:    -1 - Unknown Unknown\nflags:     0x00000001\ntype:      Request\n";
  // Position 0 means that the dump opens with the header.
  EXPECT_EQ(text.find(header), 0u) << text;
  // The nested message has 49 bytes: 32 of header, 16 of record and 1 of bool. Its lines are
  // indented by two blanks, its fields are numbered from 0 again, and its type prints as Unknown
  // because only the outer message was given one.
  const char* lines[] = {
      "field 0: Enable = true\n",
      "field 1: TestInt32 = -3\n",
      "field 2: TransferSize = 5\n",
      "field 3: CameraDateTimeOffset = -9\n",
      "field 4: NetworkTimestamp = 10\n",
      "field 5: TestFloat = 0.500000\n",
      "field 6: TestString = 'x'\n",
      "field 7: CameraKeys = 'a','b',\n",
      "field 8: TestRaw = 3 bytes\n3 bytes\n00000000  01 02 41",
      "field 9: TestChild = \n  num_bytes: 49\n  field:     TestChild\n",
      "  type:      Unknown\n  field 0: TestBool = false\n",
      "field 10: CameraKey = unknown\n",
  };
  for (const char* line : lines) EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;

  // The distributor's lookup names the kinds; roles follow the id alone.
  msg_set_kind_name_lookup([](int32_t id) { return strview_make(id == 4 ? "Image" : "Font"); });
  // No name stands for 12 in particular; the lookup gives Font for whatever is not 4. The ids also
  // show both roles, 12 as client and 4 as server.
  msg->src_id = 12;
  msg->dst_id = 4;
  text = printed(msg);
  // The lookup is shared by later dumps, so it is removed before a check can fail.
  msg_set_kind_name_lookup(nullptr);
  EXPECT_NE(text.find("src_id:    12 - Font CLIENT\ndst_id:    4 - Image SERVER\n"), std::string::npos) << text;

  // Indents are capped at 16 blanks.
  text = printed(msg, 40);
  // A match at position 0 needs exactly 16 blanks before the text. With all 40 printed, the match
  // would start at 24.
  EXPECT_EQ(text.find(std::string(16, ' ') + "num_bytes:"), 0u) << text;
}

TEST(MsgInprocessFields, FoundAndStrippedAtAnyPosition) {
  // The number stands in for a pointer. It is stored as eight bytes and not followed here.
  const uint64_t address = 0x1234;
  auto add_pointer = [&](msgbuilder_t* b, msgfield_t id) { msg_add_raw(b, id, &address, 8, 4); };
  struct Case {
    const char* name;
    std::function<void(msgbuilder_t*)> build;
    // Counts fields removed at every level, whereas kept lists only the ids left in the outermost
    // message, in their order.
    uint32_t stripped;
    std::vector<msgfield_t> kept;
  };
  const Case cases[] = {
      {"none",
       [&](msgbuilder_t* b) { msg_add_int32(b, msgfield_t::TestInt32, 1); },
       0,
       {msgfield_t::TestInt32}},
      {"only", [&](msgbuilder_t* b) { add_pointer(b, msgfield_t::FunctionPtr); }, 1, {}},
      {"first, middle and last",
       [&](msgbuilder_t* b) {
         // Pointers at the front, in the middle and at the end cover the header's link to the
         // first record, a link between two records and the end of the chain.
         add_pointer(b, msgfield_t::FunctionPtr);
         msg_add_int32(b, msgfield_t::TestInt32, 1);
         add_pointer(b, msgfield_t::MemoryPtr);
         msg_add_string(b, msgfield_t::TestString, strview_make("s"));
         add_pointer(b, msgfield_t::MemoryPtr);
       },
       3,
       {msgfield_t::TestInt32, msgfield_t::TestString}},
      {"nested",
       [&](msgbuilder_t* b) {
         msg_begin(b, msgfield_t::TestChild);
         msg_add_int32(b, msgfield_t::TestInt32, 1);
         // This pointer lies one level down. It must be found and removed there while the message
         // that carries it stays.
         add_pointer(b, msgfield_t::FunctionPtr);
         msg_end(b);
         msg_add_bool(b, msgfield_t::TestBool, true);
       },
       1,
       {msgfield_t::TestChild, msgfield_t::TestBool}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Builder b;
    ASSERT_TRUE(msg_begin(b, msgfield_t::TestMsg));
    c.build(b);
    // The message is copied out of the builder, and the fields are stripped from that copy.
    std::vector<uint8_t> bytes = bytes_of(msg_end(b));
    msg_t* msg = msg_test::as_msg(bytes);
    EXPECT_EQ(msg_has_inprocess_fields(msg), c.stripped > 0);
    EXPECT_EQ(msg_strip_inprocess_fields(msg), c.stripped);
    EXPECT_FALSE(msg_has_inprocess_fields(msg));
    // After the removal the message must still pass validation, including the case where no field
    // is left.
    EXPECT_TRUE(msg_test::valid(bytes));
    std::vector<msgfield_t> kept;
    // Walks the outermost chain only, so the int32 inside the nested message does not appear in
    // kept.
    for (const msgdata_t* d = msg_next_field(msg, nullptr); d; d = msg_next_field(msg, d)) kept.push_back(d->id);
    EXPECT_EQ(kept, c.kept);
  }
}
