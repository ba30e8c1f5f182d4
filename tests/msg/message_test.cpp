/*
 * Checks the byte layout that MessageBuilder writes and that Message later walks, reads and
 * prints. A message is a 16-byte header followed by a chain of records, each a 16-byte record
 * header plus a payload padded to a multiple of 16; `next` holds the offset of the following
 * record from the start of the message, or 0. The tests call begin(), add fields and then call
 * finish(), whose Message looks into the builder's own buffer, so changes made through `b.buffer`
 * are seen by it. Several tests use that to damage a link or a count and check that readers stop
 * or stay in bounds.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "message_fixture.h"
#include "vekt/core/heap.h"
#include "vekt/core/string.h"
#include "vekt/msg/message.h"
#include "vekt/msg/messagelocation.h"

using namespace vekt;

namespace {

// Brings in the `log` that the failed-growth test searches; the other tests here use no fixture.
class MessageLogged : public message_test::LoggedTest {};

// The named padding leaves no gap before the 8-byte index, so all 16 bytes (4 + 4 + 8) have a set
// value and the struct can be compared with memcmp.
struct CameraKey {
  int32_t number;
  int32_t padding;
  int64_t index;
};

struct PhotoRecord {  // the size of a real photo record, with a text id inside
  int64_t words[30];
  strview_t name;
};

// Gives a record's distance in bytes from the message header, the same unit as `next`, so the two
// can be compared directly. The field must lie in the message `m` points at.
uint32_t offset_of(const Message& m, const MessageField* f) {
  return (uint32_t)(reinterpret_cast<const uint8_t*>(f) - reinterpret_cast<const uint8_t*>(m.header));
}

// Copies the text out by length before string_free releases it, so the caller gets a string that
// owns its bytes.
std::string printed(const Message& m, int indent) {
  string_t s;
  string_init(&s);
  m.print(&s, indent);
  std::string out(s.text, s.length);
  string_free(&s);
  return out;
}

}  // namespace

// Every field writer: its record header, its footprint in the chain and its
// payload read back in place.
TEST(MessageBuilder, FieldsRoundTripWithTheirRecordSizes) {
  static const char kText[] = "ERROR: Failed to take photo";
  static const uint8_t kBytes[20] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20};
  const CameraKey key{3, 0, 7};
  PhotoRecord photo{};
  // Nonzero words at both ends of the array, with zeros between, make a shifted or shortened copy
  // show up in the byte comparison.
  photo.words[0] = 42;
  photo.words[29] = -1;

  // `recordBytes` is the whole footprint, record header and padding included, while `payload`
  // holds only the bytes the field claims. For 20 data bytes that is 16 + 32 = 48 against a
  // payload of 20.
  struct Case {
    const char* name;
    std::function<bool(MessageBuilder&)> add;
    MessageFieldType type;
    uint16_t elementSize;
    uint32_t count;
    uint32_t recordBytes;
    std::vector<uint8_t> payload;
  };
  auto bytes_of = [](const void* p, size_t n) {
    const uint8_t* b = static_cast<const uint8_t*>(p);
    return std::vector<uint8_t>(b, b + n);
  };
  // The expected values need addresses so that bytes_of can take their bytes; a bool is expected
  // as a 4-byte 1 or 0.
  int32_t minus5 = -5, one = 1, zero = 0, index9 = 9;
  float half = 0.5f;
  // String counts include the NUL: the empty string has count 1 and "n 12" has 5. kText is 28
  // bytes with its NUL, padded to 32, which makes a 48-byte record. Empty data adds no payload, so
  // its record is the bare 16-byte header.
  const Case cases[] = {
      {"int", [&](MessageBuilder& b) { return b.addInt(1, -5); }, MessageFieldType::Int, 4, 1, 32, bytes_of(&minus5, 4)},
      {"bool true", [&](MessageBuilder& b) { return b.addBool(2, true); }, MessageFieldType::Bool, 4, 1, 32, bytes_of(&one, 4)},
      {"bool false", [&](MessageBuilder& b) { return b.addBool(2, false); }, MessageFieldType::Bool, 4, 1, 32, bytes_of(&zero, 4)},
      {"float", [&](MessageBuilder& b) { return b.addFloat(3, 0.5f); }, MessageFieldType::Float, 4, 1, 32, bytes_of(&half, 4)},
      {"empty string", [&](MessageBuilder& b) { return b.addString(4, ""); }, MessageFieldType::String, 1, 1, 32, {0}},
      {"string", [&](MessageBuilder& b) { return b.addString(4, kText); }, MessageFieldType::String, 1, sizeof kText, 48, bytes_of(kText, sizeof kText)},
      {"stringf", [&](MessageBuilder& b) { return b.addStringf(4, "%s %d", "n", 12); }, MessageFieldType::String, 1, 5, 32, bytes_of("n 12", 5)},
      {"data 20 bytes", [&](MessageBuilder& b) { return b.addData(18, kBytes, 20); }, MessageFieldType::Data, 1, 20, 48, bytes_of(kBytes, 20)},
      {"empty data", [&](MessageBuilder& b) { return b.addData(18, nullptr, 0); }, MessageFieldType::Data, 1, 0, 16, {}},
      {"photo index", [&](MessageBuilder& b) { return b.addPhotoIndex(7, 9); }, MessageFieldType::Data, 4, 1, 32, bytes_of(&index9, 4)},
      {"camera key", [&](MessageBuilder& b) { return b.addCameraKey(5, key); }, MessageFieldType::Data, 16, 1, 32, bytes_of(&key, 16)},
      {"record", [&](MessageBuilder& b) { return b.addRecord(6, photo); }, MessageFieldType::Data, sizeof(PhotoRecord), 1, 16 + ((sizeof(PhotoRecord) + 15) / 16) * 16, bytes_of(&photo, sizeof photo)},
  };

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MessageBuilder b;
    ASSERT_TRUE(b.begin());
    ASSERT_TRUE(b.addInt(100, 1));  // a field before, so the link is exercised
    ASSERT_TRUE(c.add(b));
    ASSERT_TRUE(b.addInt(101, 2));  // and one after, to see where the record ended
    Message m = b.finish();
    // Message header, the int before, the record under test and the int after: for the 48-byte
    // string record this is 16 + 32 + 48 + 32 = 128.
    EXPECT_EQ(m.header->numBytes, 16u + 32u + c.recordBytes + 32u);

    const MessageField* before = nullptr;
    const MessageField* f = nullptr;
    const MessageField* after = nullptr;
    ASSERT_TRUE(m.findField(100, &before));
    ASSERT_EQ(before->next, 48u);
    // The record is reached through the link of the one before it, not by key, which also proves
    // that the link points at it.
    f = reinterpret_cast<const MessageField*>(reinterpret_cast<const uint8_t*>(m.header) + before->next);
    ASSERT_TRUE(m.findField(101, &after));
    EXPECT_EQ(f->next, offset_of(m, after));
    EXPECT_EQ(offset_of(m, after) - offset_of(m, f), c.recordBytes);
    EXPECT_EQ(f->type, (uint16_t)c.type);
    EXPECT_EQ(f->elementSize, c.elementSize);
    EXPECT_EQ(f->count, c.count);
    ASSERT_EQ(f->payloadBytes(), c.payload.size());
    // An empty vector may return a null data(), which memcmp must not be given even for zero
    // bytes.
    if (!c.payload.empty()) EXPECT_EQ(0, std::memcmp(f->payload(), c.payload.data(), c.payload.size()));
  }
}

TEST(MessageBuilder, AFieldThatDoesNotFitGrowsTheBufferAndKeepsTheMessage) {
  MessageBuilder b;
  // Header and int take 48 of the 64 bytes, so the first add fits and the string is the one that
  // has to grow the buffer.
  ASSERT_TRUE(b.allocate(64));
  ASSERT_TRUE(b.begin());
  ASSERT_TRUE(b.addInt(1, 11));
  ASSERT_TRUE(b.addString(2, "ab"));  // 16 + 32 + 32 = 80 > 64: first growth
  // The new capacity is the size of the record being added plus twice the old capacity: 32 + 128 =
  // 160.
  EXPECT_EQ(b.capacity, 32u + 2 * 64u);
  std::vector<uint8_t> before(b.buffer, b.buffer + b.numBytes);
  // `next` sits 12 bytes into a record, after the id (4), type (2), element size (2) and count
  // (4). The string record starts at 48, so its link is at 60 and must become 80, where the new
  // record will start.
  const uint32_t old = b.capacity, linkAt = b.lastField + 12, newField = b.numBytes;
  std::memcpy(&before[linkAt], &newField, 4);  // the only change: the link to the new record

  std::vector<uint8_t> big(1000, 0xAB);
  ASSERT_TRUE(b.addData(3, big.data(), (uint32_t)big.size()));
  // The payload of 1000 bytes is padded to 1008, so the capacity becomes 16 + 1008 + 2 * 160 =
  // 1344.
  EXPECT_EQ(b.capacity, 16u + 1008u + 2 * old);
  EXPECT_EQ(0, std::memcmp(b.buffer, before.data(), before.size()));

  Message m = b.finish();
  const MessageField* f = nullptr;
  ASSERT_TRUE(m.findField(1, &f));
  EXPECT_EQ(*static_cast<const int32_t*>(f->payload()), 11);
  ASSERT_TRUE(m.findField(3, &f));
  EXPECT_EQ(0, std::memcmp(f->payload(), big.data(), big.size()));
}

TEST_F(MessageLogged, AFailedGrowthAddsNothingAndKeepsTheBuilder) {
  MessageBuilder b;
  // The header (16) and one int (32) fill the 48 bytes exactly, so whatever is added next must
  // allocate.
  ASSERT_TRUE(b.allocate(48));
  ASSERT_TRUE(b.begin());
  ASSERT_TRUE(b.addInt(1, 1));
  uint8_t* buffer = b.buffer;
  const uint32_t used = b.numBytes, last = b.lastField, capacity = b.capacity;

  // Armed only now, after the setup has done its own allocating, so that the failure hits the
  // growth and nothing earlier.
  heap_fail_next(1);
  EXPECT_FALSE(b.addString(2, "does not fit"));
  EXPECT_TRUE(log.contains("FATAL ERROR failed to allocate"));
  EXPECT_EQ(b.buffer, buffer);
  EXPECT_EQ(b.numBytes, used);
  // If `lastField` moved although nothing was written, the next add would put its link in the
  // wrong place.
  EXPECT_EQ(b.lastField, last);
  EXPECT_EQ(b.capacity, capacity);
  Message m = b.finish();
  // A null second argument asks only whether the key is present.
  EXPECT_FALSE(m.findField(2, nullptr));
  EXPECT_EQ(m.header->numBytes, 48u);
}

// The chain seen as the receiving side sees it: each record on a 16-byte
// boundary, links that only move forward, the last one 0, and the total
// equal to numBytes.
TEST(Message, FieldChainWalksToItsEnd) {
  MessageBuilder b;
  ASSERT_TRUE(b.begin());
  ASSERT_TRUE(b.addInt(0, 1));
  ASSERT_TRUE(b.addString(44, "ui"));
  ASSERT_TRUE(b.addInt(0, 99));  // a second field with key 0
  uint8_t bytes[40] = {};
  ASSERT_TRUE(b.addData(18, bytes, sizeof bytes));
  ASSERT_TRUE(b.addBool(2, true));
  Message m = b.finish();

  std::vector<int32_t> keys;
  // The records are expected at 16, 48, 80, 112 and 176. The 40 data bytes pad to 48, so that
  // record takes 64 bytes, and the last one ends at 208.
  uint32_t offset = 16, end = 16;
  const uint8_t* base = reinterpret_cast<const uint8_t*>(m.header);
  while (offset) {
    ASSERT_EQ(offset % 16, 0u);
    // Both checks must abort the test before the cast below, or a bad link would be read as a
    // record.
    ASSERT_LT(offset, m.header->numBytes);
    const MessageField* f = reinterpret_cast<const MessageField*>(base + offset);
    keys.push_back(f->id);
    end = offset + 16 + (uint32_t)((f->payloadBytes() + 15) / 16 * 16);
    // Records lie back to back: a link is either 0 or exactly where this record ends. As `end` is
    // beyond `offset`, the loop moves forward each time and must finish.
    ASSERT_TRUE(f->next == 0 || f->next == end);
    offset = f->next;
  }
  EXPECT_EQ(keys, (std::vector<int32_t>{0, 44, 0, 18, 2}));
  EXPECT_EQ(end, m.header->numBytes);

  const MessageField* f = nullptr;
  ASSERT_TRUE(m.findField(0, &f));
  EXPECT_EQ(*static_cast<const int32_t*>(f->payload()), 1) << "the first of equal keys is found";
  // A missing key makes the search go through the whole chain and end at the 0 link.
  EXPECT_FALSE(m.findField(3, &f));
}

TEST(Message, EmptyMessageHasNoFieldsAndADamagedChainEndsTheWalk) {
  MessageBuilder b;
  ASSERT_TRUE(b.begin());
  Message empty = b.finish();
  EXPECT_EQ(empty.header->numBytes, 16u);
  for (int32_t key : {0, 1, -1}) EXPECT_FALSE(empty.findField(key, nullptr));

  // begin() starts the same builder over, so the new message again has its first record at offset
  // 16.
  ASSERT_TRUE(b.begin());
  ASSERT_TRUE(b.addInt(1, 1));
  ASSERT_TRUE(b.addInt(2, 2));
  Message m = b.finish();
  MessageField* first = reinterpret_cast<MessageField*>(b.buffer + 16);
  first->next = 16;  // points back at itself
  // Field 2 is still in the buffer but can no longer be reached. A walk that accepted links which
  // do not move forward would go round this record for ever.
  EXPECT_FALSE(m.findField(2, nullptr));
  first->next = 4096;  // beyond the message
  EXPECT_FALSE(m.findField(2, nullptr));
}

// A `next` that is not on a record boundary ends the walk, even where the
// bytes it points at look like a record.
TEST(Message, MisalignedLinkEndsTheWalk) {
  // The offsets are 8-byte aligned, 4-byte aligned and odd. All three point forward and inside the
  // 112-byte message, so only the 16-byte boundary rule can reject them.
  for (uint32_t next : {40u, 36u, 49u}) {
    SCOPED_TRACE(next);
    MessageBuilder b;
    ASSERT_TRUE(b.begin());
    // The data payload starts at offset 32; a well-formed record {key 77,
    // int, 4, 1, next 0} and its value are put where `next` points.
    uint8_t payload[80] = {};
    MessageField fake{77, (uint16_t)MessageFieldType::Int, 4, 1, 0};
    int32_t value = 5;
    // Offset 40 becomes payload + 8, 36 becomes + 4 and 49 becomes + 17. Even the last leaves room
    // for the 20 bytes of record and value within the 80.
    std::memcpy(payload + (next - 32), &fake, sizeof fake);
    std::memcpy(payload + (next - 32) + sizeof fake, &value, sizeof value);
    ASSERT_TRUE(b.addData(1, payload, sizeof payload));
    Message m = b.finish();
    MessageField* first = reinterpret_cast<MessageField*>(b.buffer + 16);
    first->next = next;
    EXPECT_FALSE(m.findField(77, nullptr));
    std::string text = printed(m, 0);
    // The last printed line must be that of field 1, so printing stops at the bad link just as the
    // search does.
    EXPECT_EQ(text.substr(text.rfind('\n')), "\n1: 80 bytes data") << text;
  }
}

// Printing reads nothing outside the record, whatever its header claims;
// each message is copied into a block of exactly its size first.
TEST(Message, PrintingStaysInsideTheRecord) {
  struct Case {
    const char* name;
    std::function<void(MessageBuilder*)> build;  // adds the fields
    std::function<void(uint8_t*)> damage;        // on the finished block
    std::string lines;                           // the printed field lines
  };
  auto field_at = [](uint8_t* block, uint32_t offset) { return reinterpret_cast<MessageField*>(block + offset); };
  const Case cases[] = {
      {"int without elements", [](MessageBuilder* b) { b->addArray(5, MessageFieldType::Int, 4, 0, nullptr); },
       nullptr, "\n5: (no value)"},
      {"bool of two bytes", [](MessageBuilder* b) {
         // addArray hands back the address of the payload, which the caller fills in.
         void* p;
         b->addArray(6, MessageFieldType::Bool, 2, 1, &p);
         std::memset(p, 1, 2);
       }, nullptr, "\n6: (no value)"},
      {"float without elements", [](MessageBuilder* b) { b->addArray(7, MessageFieldType::Float, 4, 0, nullptr); },
       nullptr, "\n7: (no value)"},
      {"int that is fine", [](MessageBuilder* b) { b->addInt(8, 42); }, nullptr, "\n8: 42"},
      {"string counting past the block",
       [](MessageBuilder* b) {
         // Sixteen characters fill the payload exactly, leaving neither a NUL nor padding to stop
         // a reader that ignores the record's end.
         void* p;
         b->addArray(9, MessageFieldType::String, 1, 16, &p);
         std::memcpy(p, "abcdefghijklmnop", 16);  // no NUL
       },
       [&](uint8_t* block) { field_at(block, 16)->count = 100000; }, "\n9: abcdefghijklmnop"},
      {"string counting into the next record",
       [](MessageBuilder* b) {
         // A count of 40 stays inside the 80-byte block but claims 24 bytes of the following int's
         // record. The text must still end at its own 16 bytes, and the int must print as usual.
         void* p;
         b->addArray(9, MessageFieldType::String, 1, 16, &p);
         std::memcpy(p, "abcdefghijklmnop", 16);
         b->addInt(10, 3);
       },
       [&](uint8_t* block) { field_at(block, 16)->count = 40; }, "\n9: abcdefghijklmnop\n10: 3"},
      {"string that is fine", [](MessageBuilder* b) { b->addString(11, "ok"); }, nullptr, "\n11: ok"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MessageBuilder b;
    ASSERT_TRUE(b.begin());
    c.build(&b);
    Message built = b.finish();
    // With a block of exactly numBytes, a read past the message leaves the allocation, where a
    // memory checker can see it. `m` only points into the block, so the block has to outlive it.
    std::vector<uint8_t> block(built.header->numBytes);
    std::memcpy(block.data(), built.header, block.size());
    if (c.damage) c.damage(block.data());
    Message m{reinterpret_cast<MessageHeader*>(block.data())};
    std::string text = printed(m, 0);
    // Comes first because the subtraction below is unsigned and would wrap if the text were
    // shorter than expected.
    ASSERT_GE(text.size(), c.lines.size()) << text;
    EXPECT_EQ(text.substr(text.size() - c.lines.size()), c.lines);
    // A record from elsewhere is not this message's to print.
    string_t out;
    string_init(&out);
    // The builder still holds a record at the same offset as the copied one, so only its address,
    // outside the block, tells them apart.
    m.printField(&out, reinterpret_cast<const MessageField*>(b.buffer + 16), 0);
    EXPECT_EQ(out.length, 0u);
    string_free(&out);
  }
}

TEST(Message, RecordsAreReadOnlyAtTheirExactSize) {
  MessageBuilder b;
  ASSERT_TRUE(b.begin());
  PhotoRecord photo{};
  photo.words[3] = 77;
  ASSERT_TRUE(b.addRecord(4, photo));
  ASSERT_TRUE(b.addInt(9, 5));
  Message m = b.finish();

  PhotoRecord out{};
  ASSERT_TRUE(m.getRecord(4, &out));
  EXPECT_EQ(out.words[3], 77);

  // Recognisable starting values show at the end that none of the three refused reads wrote to the
  // output.
  CameraKey untouched{-1, 0, 123};
  EXPECT_FALSE(m.getRecord(4, &untouched)) << "a photo-sized field is not a camera key";
  EXPECT_FALSE(m.getRecord(9, &untouched)) << "an int field is not a record";
  EXPECT_FALSE(m.getRecord(8, &untouched)) << "no such field";
  EXPECT_EQ(untouched.number, -1);
  EXPECT_EQ(untouched.index, 123);
}

TEST(Message, PrintsHeaderLinesThenOneLinePerField) {
  // The id depends on which names were registered before in this process, so the expected text is
  // built from the returned value.
  LocationId camera = getLocationId(strview_make("print::CameraProcessor"), true);
  MessageBuilder b;
  ASSERT_TRUE(b.begin());
  Message m = b.finish();
  m.header->srcId = camera;
  m.header->dstId = 0;
  m.header->refNum = 7;
  m.header->messageType = (uint16_t)MessageType::Response;
  m.header->flags = 0x1f;
  // There is no newline at the end: each field line brings its own in front, so a message without
  // fields ends with its flags.
  const std::string expected_header = "  numBytes:    16\n  refNum:      7\n  srcId:       " + std::to_string(camera) +
                                      " - print::CameraProcessor\n  dstId:       0 - BROADCAST\n"
                                      "  messageType: Response\n  flags:       0x1f";
  EXPECT_EQ(printed(m, 2), expected_header);

  ASSERT_TRUE(b.begin());
  ASSERT_TRUE(b.addInt(0, 26));
  ASSERT_TRUE(b.addBool(2, false));
  ASSERT_TRUE(b.addFloat(28, 1.5f));
  ASSERT_TRUE(b.addString(44, "script"));
  ASSERT_TRUE(b.addPhotoIndex(7, 3));
  m = b.finish();
  m.header->dstId = 60000;  // never given out: the name is empty
  m.header->messageType = 9;
  std::string text = printed(m, 20);
  // An indent of 20 is asked for but 16 spaces are expected, as the indentation is capped there.
  const std::string pad(16, ' ');
  EXPECT_NE(text.find("\n" + pad + "dstId:       60000 - \n"), std::string::npos) << text;
  EXPECT_NE(text.find("messageType: Unknown"), std::string::npos);
  const std::string fields = "\n" + pad + "0: 26\n" + pad + "2: false\n" + pad + "28: 1.500000\n" + pad +
                             "44: script\n" + pad + "7: 4 bytes data";
  ASSERT_GE(text.size(), fields.size());
  EXPECT_EQ(text.substr(text.size() - fields.size()), fields);
}

TEST(MessageBuilder, FormattedStringIsCutWithoutSplittingACharacter) {
  // The text is 2046 + 2 = 2048 bytes. Cutting at 2047 would keep the first byte of the two-byte
  // character alone, so the whole character is dropped and 2046 bytes remain.
  std::string longText(2046, 'a');
  longText += "\xC3\xA9";  // 'é' would straddle the 2047-byte cut
  MessageBuilder b;
  ASSERT_TRUE(b.begin());
  ASSERT_TRUE(b.addStringf(44, "%s", longText.c_str()));
  // One-byte characters can be cut anywhere, so this text uses the full 2047 bytes. The temporary
  // string lives until the call has returned, which keeps its c_str() valid.
  ASSERT_TRUE(b.addStringf(45, "%s", std::string(3000, 'x').c_str()));
  Message m = b.finish();
  const MessageField* f = nullptr;
  ASSERT_TRUE(m.findField(44, &f));
  EXPECT_EQ(f->count, 2047u) << "2046 bytes and the NUL";
  ASSERT_TRUE(m.findField(45, &f));
  EXPECT_EQ(f->count, 2048u) << "2047 bytes and the NUL";
}
