/*
 * Checks the transfer buffer's memory handling and the wire form of integers, strings, string
 * lists and dates. The memory tests follow the block's address, length and capacity through
 * resize, grow and failed allocations. The wire tests compare with literal bytes where the layout
 * matters, since a round trip alone would not notice the same mistake in writer and reader.
 * Buffers that a test resizes or grows itself are freed by that test, while those inside a Writer
 * are freed by its destructor.
 */
#include <cstring>
#include <string>

#include "mtp_fixture.h"
#include "vekt/camera/mtp/mtpbuffer.h"
#include "vekt/camera/mtp/mtpvalue.h"
#include "vekt/core/heap.h"

using namespace vekt;
using namespace mtp_test;

namespace {

class MtpBuffer : public MtpTest {};

// Takes the bytes by value because borrow() needs a vector it can modify, and one that lives
// through the read. The text is returned even when the read fails, so callers look at `ok` first.
std::string read_text(Bytes bytes, bool* ok, uint64_t* position) {
  mtpbuffer_t b = borrow(bytes);
  string_t s;
  string_init(&s);
  *position = 0;
  *ok = mtpbuffer_read_string(&b, position, &s);
  // Copied out before string_free releases the characters.
  std::string out = str(s);
  string_free(&s);
  return out;
}

std::string written(const std::string& text) {
  Writer w;
  w.text(text);
  return to_hex(w.buffer);
}

}  // namespace

TEST_F(MtpBuffer, ResizeReusesABlockThatIsLargeEnough) {
  mtpbuffer_t b;
  ASSERT_TRUE(mtpbuffer_resize(&b, 100));
  uint8_t* first = b.data;
  EXPECT_EQ(b.length, 100u);
  EXPECT_EQ(b.capacity, 100u);
  EXPECT_EQ(b.owned, 1);
  // The block has to start on a 16-byte boundary.
  EXPECT_EQ((uintptr_t)first % 16, 0u);
  // Shrinking changes the length only. The capacity stays 100, so going back to 100 below needs no
  // new block.
  ASSERT_TRUE(mtpbuffer_resize(&b, 40));
  EXPECT_EQ(b.data, first);
  EXPECT_EQ(b.length, 40u);
  ASSERT_TRUE(mtpbuffer_resize(&b, 100));
  EXPECT_EQ(b.data, first);
  ASSERT_TRUE(mtpbuffer_resize(&b, 101));
  // Resize allocates exactly what was asked for, unlike grow, which adds room to spare.
  EXPECT_EQ(b.capacity, 101u);
  mtpbuffer_free(&b);
}

TEST_F(MtpBuffer, GrowKeepsTheContentsAndAsksForTwiceTheCapacityPlusTheGrowth) {
  mtpbuffer_t b;
  ASSERT_TRUE(mtpbuffer_resize(&b, 16));
  for (int i = 0; i < 16; ++i) b.data[i] = (uint8_t)(i + 1);
  // Leaves 10 of the 16 bytes in use, so growing by 6 just fits and growing by 10 does not.
  ASSERT_TRUE(mtpbuffer_resize(&b, 10));
  ASSERT_TRUE(mtpbuffer_grow(&b, 6));  // fits: no new block
  EXPECT_EQ(b.capacity, 16u);
  // The grow above raised the length to 16; this sets it back to 10 in the same block, with the
  // contents untouched.
  ASSERT_TRUE(mtpbuffer_resize(&b, 10));
  ASSERT_TRUE(mtpbuffer_grow(&b, 10));
  // 2 * 16 + 10 = 42, from the old capacity and not the old length. The length becomes 10 + 10 =
  // 20.
  EXPECT_EQ(b.capacity, 42u);
  EXPECT_EQ(b.length, 20u);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(b.data[i], i + 1);
  mtpbuffer_free(&b);
}

TEST_F(MtpBuffer, GrowingBorrowedMemoryCopiesItAndLeavesTheOwnerAlone) {
  Bytes outside = from_hex("01 02 03");
  mtpbuffer_t b = borrow(outside);
  ASSERT_TRUE(mtpbuffer_grow(&b, 2));
  EXPECT_NE(b.data, outside.data());
  EXPECT_EQ(b.owned, 1);
  // The two bytes added by the growth are not compared, as only the borrowed three have a known
  // value.
  EXPECT_EQ(to_hex(b.data, 3), "01 02 03");
  EXPECT_EQ(b.length, 5u);
  mtpbuffer_free(&b);
  // Checked after the free as well, which must release the copy and not the vector's memory.
  EXPECT_EQ(to_hex(outside), "01 02 03");
}

TEST_F(MtpBuffer, AllocationFailureLogsAndLeavesTheBufferAsItWas) {
  mtpbuffer_t b;
  ASSERT_TRUE(mtpbuffer_resize(&b, 8));
  uint8_t* block = b.data;
  // Makes the next allocation fail, and that one only, so it is set again before each call under
  // test.
  heap_fail_next(1);
  EXPECT_FALSE(mtpbuffer_resize(&b, 1000));
  EXPECT_TRUE(log.contains("FATAL ERROR failed to allocate 1000 bytes"));
  EXPECT_TRUE(log.contains("Failed to allocate MTP transfer buffer (1000 bytes)"));
  heap_fail_next(1);
  EXPECT_FALSE(mtpbuffer_grow(&b, 10));
  // The allocation asked for 2 * 8 + 10 = 26 bytes, while the buffer's own message below gives the
  // requested growth of 10.
  EXPECT_TRUE(log.contains("FATAL ERROR failed to allocate 26 bytes"));
  EXPECT_TRUE(log.contains("Failed to reallocate MTP transfer buffer (10 bytes)"));
  EXPECT_EQ(b.data, block);
  EXPECT_EQ(b.length, 8u);
  EXPECT_EQ(b.capacity, 8u);
  // Position 8 is the end of the full block, so the write has to grow first. When that fails the
  // position must not move.
  uint64_t position = 8;
  heap_fail_next(1);
  EXPECT_FALSE(mtpbuffer_write_u32(&b, &position, 7));
  EXPECT_EQ(position, 8u);
  mtpbuffer_free(&b);
}

TEST_F(MtpBuffer, IntegersAreLittleEndianBothWays) {
  Writer w;
  w.u8(0x12).u16(0x3456).u32(0x789ABCDE).u64(0x0102030405060708ull);
  // Writer has no signed methods, so these calls pass its buffer and position directly and append
  // behind the u64.
  EXPECT_TRUE(mtpbuffer_write_i16(&w.buffer, &w.position, -2));
  EXPECT_TRUE(mtpbuffer_write_i32(&w.buffer, &w.position, -3));
  EXPECT_TRUE(mtpbuffer_write_i64(&w.buffer, &w.position, -4));
  EXPECT_EQ(to_hex(w.buffer),
            "12 56 34 DE BC 9A 78 08 07 06 05 04 03 02 01 FE FF FD FF FF FF FC FF FF FF FF FF FF FF");
  // Skips the u8, which puts the reads at 1, 3 and 7: multi-byte values must be readable at odd
  // positions.
  uint64_t p = 1;
  uint16_t a;
  uint32_t b;
  uint64_t c;
  ASSERT_TRUE(mtpbuffer_read_u16(&w.buffer, &p, &a));
  ASSERT_TRUE(mtpbuffer_read_u32(&w.buffer, &p, &b));
  ASSERT_TRUE(mtpbuffer_read_u64(&w.buffer, &p, &c));
  EXPECT_EQ(a, 0x3456);
  EXPECT_EQ(b, 0x789ABCDEu);
  EXPECT_EQ(c, 0x0102030405060708ull);
  EXPECT_EQ(p, 15u);
}

TEST_F(MtpBuffer, StringsReadKeepOnlyPrintableAscii) {
  struct Case {
    const char* bytes;
    bool ok;
    const char* text;
    // Counts the bytes consumed, not the characters kept: one count byte plus two per unit, so 7
    // for three units even when one is dropped.
    uint64_t position;
  } cases[] = {
      {"03 41 00 42 00 00 00", true, "AB", 7},
      {"00", true, "", 1},
      {"05 41 00 42 00", false, "", 1},             // four bytes where ten are due
      {"03 E9 00 41 00 00 00", true, "A", 7},       // U+00E9 is dropped
      {"03 41 01 42 00 00 00", true, "B", 7},       // U+0141 is dropped, not cut to 'A'
      {"04 3D D8 00 DE 43 00 00 00", true, "C", 9}, // a surrogate pair is dropped
      {"03 41 00 0A 00 00 00", true, "A", 7},       // control characters too
      {"02 41 00 42 00", true, "AB", 5},            // the count decides, not a NUL
  };
  for (const Case& c : cases) {
    bool ok;
    uint64_t position;
    std::string text = read_text(from_hex(c.bytes), &ok, &position);
    EXPECT_EQ(ok, c.ok) << c.bytes;
    // The text is compared only for reads that succeed; the position is checked for failed ones
    // too, where it stays behind the count byte.
    if (c.ok) {
      EXPECT_EQ(text, c.text) << c.bytes;
    }
    EXPECT_EQ(position, c.position) << c.bytes;
  }
}

TEST_F(MtpBuffer, StringsWrittenAsUtf16WithTheirNul) {
  // The count byte includes the NUL: three letters give 4. An empty string is therefore written as
  // count 1 and a NUL, although a lone 00 is also read as empty.
  EXPECT_EQ(written("abc"), "04 61 00 62 00 63 00 00 00");
  EXPECT_EQ(written(""), "01 00 00");
  EXPECT_EQ(written("\xC3\xA9"), "02 E9 00 00 00");              // UTF-8 é is one unit
  EXPECT_EQ(written("\xF0\x9F\x98\x80"), "03 3D D8 00 DE 00 00");  // U+1F600 is a pair
  // The literal is split because a hex escape takes all hex digits that follow, so "\xFFb" would
  // be read as one escape.
  EXPECT_EQ(written("a\xFF" "b"), "03 61 00 62 00 00 00");        // an invalid byte is skipped
}

// The count is one byte and includes the NUL, which leaves 254 units for text. In the last case
// 253 units plus a pair make 255, so the whole pair goes rather than half of it, and the count is
// 253 + 1 = 254.
TEST_F(MtpBuffer, LongStringsAreCutTo254CharactersAndStayWellFormed) {
  struct Case {
    std::string text;
    uint8_t count;
    std::string read_back;
  } cases[] = {
      {std::string(254, 'x'), 255, std::string(254, 'x')},
      {std::string(300, 'y'), 255, std::string(254, 'y')},
      {std::string(253, 'z') + "\xF0\x9F\x98\x80", 254, std::string(253, 'z')},  // the pair would not fit
  };
  for (const Case& c : cases) {
    Writer w;
    w.text(c.text);
    ASSERT_EQ(w.buffer.length, 1u + 2u * c.count) << c.text.size();
    EXPECT_EQ(w.buffer.data[0], c.count);
    EXPECT_EQ(w.buffer.data[w.buffer.length - 1], 0);
    EXPECT_EQ(w.buffer.data[w.buffer.length - 2], 0);
    mtpvalue_t v;
    mtpvalue_init(&v, MTP_TYPE_STR);
    string_assign(&v.text, view(c.text));
    // The size computed in advance has to apply the same cut as the writer, or it would not match
    // the bytes written.
    EXPECT_EQ(mtpvalue_size(&v), w.buffer.length);
    mtpvalue_free(&v);
    bool ok;
    uint64_t position;
    EXPECT_EQ(read_text(w.bytes(), &ok, &position), c.read_back);
    EXPECT_TRUE(ok);
  }
}

TEST_F(MtpBuffer, StringListsReadOneByOne) {
  Writer w;
  w.u32(2).text("JPEG").text("RAW");
  stringlist_t list;
  stringlist_init(&list);
  uint64_t p = 0;
  ASSERT_TRUE(mtpbuffer_read_strings(&w.buffer, &p, &list));
  ASSERT_EQ(list.items.count, 2u);
  EXPECT_EQ(str(list.items.data[0]), "JPEG");
  EXPECT_EQ(str(list.items.data[1]), "RAW");
  // Four bytes of count, 11 for "JPEG" and 9 for "RAW", NULs included, make 24: the read ends
  // exactly at the end.
  EXPECT_EQ(p, w.buffer.length);
  stringlist_free(&list);
}

TEST_F(MtpBuffer, DatesParseAsLocalTimeAndCheckEveryField) {
  struct Case {
    const char* text;
    bool ok;
  } cases[] = {
      {"20240131T235959.5", true}, {"20240131T235959Z", true}, {"20240131T235959", true},
      {"2024-01-31", false},       {"20241331T000000", false}, {"20240001T000000", false},
      {"20240100T000000", false},  {"20240132T000000", false}, {"20240131T240000", false},
      {"20240131T236000", false},  {"20240131T235960", false}, {"2024013xT000000", false},
      {"20240131 235959", false},  {"20240131T2359", false},   {"", false},
  };
  date_t expected;
  // All accepted texts must give this one time, so the fraction ".5" is dropped and a trailing "Z"
  // does not shift it.
  date_set(&expected, 2024, 1, 31, 23, 59, 59, 0);
  for (const Case& c : cases) {
    Writer w;
    w.text(c.text);
    date_t date;
    // A stale value, so the check for 0 below proves that a failed parse clears the date.
    date.year = 1999;
    uint64_t p = 0;
    EXPECT_EQ(mtpbuffer_read_date(&w.buffer, &p, &date), c.ok) << c.text;
    // The position passes the whole string even when its text is no date, because the string
    // itself was read completely.
    EXPECT_EQ(p, w.buffer.length) << c.text;
    if (c.ok) {
      EXPECT_EQ(date.timestamp, expected.timestamp) << c.text;
      EXPECT_EQ(date.day, 31);
      EXPECT_EQ(date.second, 59);
      EXPECT_EQ(date.microsecond, 0);
    } else {
      EXPECT_EQ(date.year, 0) << c.text;  // none
      EXPECT_EQ(date.timestamp, 0) << c.text;
    }
  }
  // A numeric value holds no date text, so asking it for a date has to fail.
  mtpvalue_t number;
  mtpvalue_init(&number, MTP_TYPE_UINT16);
  date_t date;
  EXPECT_FALSE(mtpvalue_get_date(&number, &date));
}
