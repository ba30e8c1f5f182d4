/*
 * Checks typed property values from their wire bytes to their use: reading, writing, copying,
 * comparing, searching lists and printing to the log. Most tests build a Value from a hex string,
 * which reads it and checks that all its bytes were used, and then pass the value inside it to the
 * functions under test. The type held in a value decides how its bits are read, so values of
 * different types count as different even when their numbers agree.
 */
#include <cstdint>
#include <string>

#include "mtp_fixture.h"
#include "vekt/camera/mtp/mtppropinfo.h"
#include "vekt/camera/mtp/mtpvalue.h"

using namespace vekt;
using namespace mtp_test;

namespace {

class Values : public MtpTest {};

// A value read from its wire bytes.
struct Value {
  mtpvalue_t v;
  // Leaves an empty value of the type, for tests that fill it by hand or use it as a target.
  explicit Value(uint32_t type) { mtpvalue_init(&v, type); }
  Value(uint32_t type, const char* hex) : Value(type) {
    Bytes bytes = from_hex(hex);
    // The buffer only borrows the bytes, which are gone when the constructor returns, so a value
    // that was read must hold its own copy of texts and lists.
    mtpbuffer_t b = borrow(bytes);
    uint64_t p = 0;
    EXPECT_TRUE(mtpvalue_read(&v, &b, &p)) << hex;
    // The position must stop exactly at the end, so reading too few bytes fails as well.
    EXPECT_EQ(p, bytes.size()) << hex;
  }
  ~Value() { mtpvalue_free(&v); }
};

}  // namespace

TEST_F(Values, ScalarsAndTextsRoundTripThroughTheWire) {
  struct Case {
    uint32_t type;
    // Holds the bits at the type's own width, without sign extension: -1 as INT8 is 0xFF.
    uint64_t bits;
    const char* text;
    const char* hex;
    // Signed types are sign-extended, so INT8 0xFF gives 0xFFFFFFFF; 64-bit values keep their low
    // half, so 0x100000005 gives 5; a text gives 0.
    uint32_t as_u32;
  } cases[] = {
      {MTP_TYPE_INT8, 0xFF, nullptr, "FF", 0xFFFFFFFF},
      {MTP_TYPE_UINT8, 200, nullptr, "C8", 200},
      {MTP_TYPE_INT16, 0xFFFE, nullptr, "FE FF", 0xFFFFFFFE},
      {MTP_TYPE_UINT16, 0x1234, nullptr, "34 12", 0x1234},
      {MTP_TYPE_INT32, 0xFFFFFFFD, nullptr, "FD FF FF FF", 0xFFFFFFFD},
      {MTP_TYPE_UINT32, 0x89ABCDEF, nullptr, "EF CD AB 89", 0x89ABCDEF},
      {MTP_TYPE_INT64, 0xFFFFFFFFFFFFFFFCull, nullptr, "FC FF FF FF FF FF FF FF", 0xFFFFFFFC},
      {MTP_TYPE_UINT64, 0x100000005ull, nullptr, "05 00 00 00 01 00 00 00", 5},
      {MTP_TYPE_STR, 0, "RAW", "04 52 00 41 00 57 00 00 00", 0},
  };
  for (const Case& c : cases) {
    Value v(c.type);
    if (c.text) string_assign(&v.v.text, strview_make(c.text));
    else v.v.integer = c.bits;
    Writer w;
    ASSERT_TRUE(mtpvalue_write(&v.v, &w.buffer, &w.position)) << c.hex;
    EXPECT_EQ(to_hex(w.buffer), c.hex);
    EXPECT_EQ(mtpvalue_size(&v.v), w.buffer.length) << c.hex;
    EXPECT_EQ(mtpvalue_get_u32(&v.v), c.as_u32) << c.hex;
    Value back(c.type, c.hex);
    EXPECT_FALSE(mtpvalue_differs(&v.v, &back.v)) << c.hex;
    // Starts as UINT8, so for the other types the copy must bring the type along with the content.
    Value copy(MTP_TYPE_UINT8);
    ASSERT_TRUE(mtpvalue_copy(&copy.v, &back.v));
    EXPECT_FALSE(mtpvalue_differs(&copy.v, &v.v)) << c.hex;
  }
}

TEST_F(Values, ListsReadCompareAndGiveTheirElements) {
  // A list is a 4-byte little-endian count followed by its elements, here FF and 01, which makes 4
  // + 2 = 6 bytes. Index 2 is past the end and reads as 0, the same as a stored 0 would.
  Value signed8(MTP_TYPE_AINT8, "02 00 00 00 FF 01");
  EXPECT_EQ(mtpvalue_count(&signed8.v), 2u);
  EXPECT_EQ(mtpvalue_item_u32(&signed8.v, 0), 0xFFFFFFFFu);
  EXPECT_EQ(mtpvalue_item_u32(&signed8.v, 1), 1u);
  EXPECT_EQ(mtpvalue_item_u32(&signed8.v, 2), 0u);
  EXPECT_EQ(mtpvalue_size(&signed8.v), 6u);

  Value a(MTP_TYPE_AUINT16, "03 00 00 00 01 00 02 00 03 00");
  Value b(MTP_TYPE_AUINT16);
  ASSERT_TRUE(mtpvalue_copy(&b.v, &a.v));
  EXPECT_FALSE(mtpvalue_differs(&a.v, &b.v));
  // Changes the copy only. If both values shared one array, they would still compare equal.
  b.v.items16.data[2] = 4;
  EXPECT_TRUE(mtpvalue_differs(&a.v, &b.v));
  Value wider(MTP_TYPE_AUINT32, "03 00 00 00 01 00 00 00 02 00 00 00 03 00 00 00");
  EXPECT_TRUE(mtpvalue_differs(&a.v, &wider.v));  // types differ
  EXPECT_EQ(mtpvalue_size(&wider.v), 16u);

  Value texts(MTP_TYPE_ASTR, "02 00 00 00 05 4A 00 50 00 45 00 47 00 00 00 04 52 00 41 00 57 00 00 00");
  EXPECT_EQ(mtpvalue_count(&texts.v), 2u);
  // A text is a count byte and 16-bit characters, with the closing zero counted: "JPEG" takes 1 +
  // 5 * 2 = 11 bytes and "RAW" 1 + 4 * 2 = 9, after the 4 bytes of the list count.
  EXPECT_EQ(mtpvalue_size(&texts.v), 4u + 11u + 9u);
  Value one(MTP_TYPE_STR);
  ASSERT_TRUE(mtpvalue_item(&one.v, &texts.v, 1));
  EXPECT_EQ(one.v.type, (uint32_t)MTP_TYPE_STR);
  EXPECT_EQ(str(one.v.text), "RAW");
  // Unlike mtpvalue_item_u32, this one reports an index past the end.
  EXPECT_FALSE(mtpvalue_item(&one.v, &texts.v, 2));

  Writer w;
  EXPECT_FALSE(mtpvalue_write(&a.v, &w.buffer, &w.position));  // only scalars and texts are written
  EXPECT_FALSE(mtpvalue_write(&texts.v, &w.buffer, &w.position));
  // A refused write leaves nothing behind, not even the element count.
  EXPECT_EQ(w.buffer.length, 0u);
}

TEST_F(Values, FindMatchesOnlyTheListTypeOfTheValue) {
  Value codes(MTP_TYPE_AUINT16, "03 00 00 00 01 00 02 00 03 00");
  Value wide(MTP_TYPE_AUINT32, "01 00 00 00 03 00 00 00");
  Value texts(MTP_TYPE_ASTR, "02 00 00 00 05 4A 00 50 00 45 00 47 00 00 00 04 52 00 41 00 57 00 00 00");
  Value three(MTP_TYPE_UINT16, "03 00");
  Value nine(MTP_TYPE_UINT16, "09 00");
  Value raw(MTP_TYPE_STR, "04 52 00 41 00 57 00 00 00");
  EXPECT_EQ(mtpvalue_find(&codes.v, &three.v), 2);
  EXPECT_EQ(mtpvalue_find(&codes.v, &nine.v), -1);
  // The list does hold a 3, but as 32-bit elements, and a UINT16 is looked up only in a list of
  // UINT16.
  EXPECT_EQ(mtpvalue_find(&wide.v, &three.v), -1);
  EXPECT_EQ(mtpvalue_find(&texts.v, &raw.v), 1);
  EXPECT_EQ(mtpvalue_find(&three.v, &three.v), -1);  // not a list
}

TEST_F(Values, UnreadableTypesNeverReadWriteOrCompareEqual) {
  for (uint32_t type : {(uint32_t)MTP_TYPE_UNDEFINED, (uint32_t)MTP_TYPE_INT128, (uint32_t)MTP_TYPE_UINT128,
                        (uint32_t)MTP_TYPE_AINT128, 0x1234u}) {
    Value v(type);
    // 32 bytes are enough even for a 128-bit number, so the reads fail because of the type and not
    // for lack of data.
    Bytes bytes(32, 0);
    mtpbuffer_t b = borrow(bytes);
    uint64_t p = 0;
    EXPECT_FALSE(mtpvalue_read(&v.v, &b, &p)) << type;
    EXPECT_FALSE(mtpvalue_read_items(&v.v, &b, &p, 1)) << type;
    EXPECT_EQ(p, 0u);
    Writer w;
    EXPECT_FALSE(mtpvalue_write(&v.v, &w.buffer, &w.position)) << type;
    // Such a value differs even from itself, so a comparison can never report it as unchanged.
    EXPECT_TRUE(mtpvalue_differs(&v.v, &v.v)) << type;
    EXPECT_EQ(mtpvalue_size(&v.v), 0u);
  }
}

TEST_F(Values, PrintedIntoTheOpenLogEntry) {
  Value minus(MTP_TYPE_INT8, "FF");
  Value big(MTP_TYPE_UINT64, "FF FF FF FF FF FF FF FF");
  Value negative(MTP_TYPE_INT64, "FE FF FF FF FF FF FF FF");
  Value list(MTP_TYPE_AINT16, "02 00 00 00 FF FF 02 00");
  Value texts(MTP_TYPE_ASTR, "02 00 00 00 02 41 00 00 00 02 42 00 00 00");
  Value text(MTP_TYPE_STR, "02 41 00 00 00");
  // The values are printed into an entry that is already open, so they must stand between
  // log_begin and log_end.
  ASSERT_TRUE(log_begin(LOG_LEVEL_INFO, LOG_CAT_CAMERA));
  for (const Value* v : {&minus, &big, &negative, &list, &texts, &text}) {
    log_write("|");
    mtpvalue_print(&v->v);
  }
  log_end();
  // Each list element is followed by ", ", the last one too, which is why a list ends in ", |".
  // The same FF bytes print as -1 or as the largest unsigned number, depending on the type.
  EXPECT_TRUE(log.contains("|-1|18446744073709551615|-2|-1, 2, |A, B, |A\n")) << log.get();
}

// The codes 11, 0x400B and 8 lie just past the end of their ranges and must give "unknown".
TEST(MtpNames, DataTypesAndForms) {
  struct Case {
    uint32_t code;
    const char* name;
  } types[] = {{0, "Undefined"}, {1, "INT8"},    {6, "UINT32"},   {10, "UINT128"}, {11, "unknown"},
               {0x4001, "AINT8"}, {0x400A, "AUINT128"}, {0x400B, "unknown"}, {0x4FFF, "ASTR"}, {0xFFFF, "STR"}},
    forms[] = {{0, "None"},      {1, "Range"},      {2, "Enumeration"}, {3, "DateTime"},
               {4, "FixedLengthArray"}, {5, "RegularExpression"}, {6, "ByteArray"}, {7, "LongString"},
               {8, "unknown"}};
  for (const Case& c : types) EXPECT_STREQ(mtp_datatype_name(c.code), c.name) << c.code;
  for (const Case& c : forms) EXPECT_STREQ(mtp_form_name(c.code), c.name) << c.code;
  EXPECT_EQ(mtp_datatype_array(MTP_TYPE_UINT16), (uint32_t)MTP_TYPE_AUINT16);
  // The list type of a text cannot come from setting the 0x4000 bit as for the numbers: 0xFFFF
  // already has it, and the list is 0x4FFF.
  EXPECT_EQ(mtp_datatype_array(MTP_TYPE_STR), (uint32_t)MTP_TYPE_ASTR);
  EXPECT_EQ(mtp_datatype_array(MTP_TYPE_UNDEFINED), (uint32_t)MTP_TYPE_UNDEFINED);
}
