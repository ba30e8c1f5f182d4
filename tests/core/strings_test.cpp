/*
 * Checks the text types: growing and editing a string, decoding UTF-8 and converting from UTF-16,
 * interned ids with reference counts, string lists, and two small parsers. Most tests run a table
 * of inputs through one call and compare the whole result, malformed input included. The id tests
 * share one dictionary that has to be open before new texts can be interned, so a fixture opens
 * and closes it around them. Where misuse is only reported in the log, the test captures the log
 * and searches it.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "support/text.h"
#include "vekt/core/log.h"
#include "vekt/core/string.h"
#include "vekt/core/stringid.h"
#include "vekt/core/stringlist.h"

using namespace vekt;

namespace {
using LogCapture = vekt_test::ScopedLogCapture;

using vekt_test::str;
}  // namespace

// There are two ways to empty a string: string_clear keeps the allocation for the next write,
// while assigning an empty view gives it back. In both states, and right after init, text can be
// read as "".
TEST(String, EmptyAssignFreesAndClearKeeps) {
  string_t s;
  string_init(&s);
  EXPECT_STREQ(s.text, "");
  EXPECT_EQ(s.buffer.allocation, nullptr);
  string_assign_cstr(&s, "hello");
  EXPECT_EQ(str(s), "hello");
  string_clear(&s);
  EXPECT_STREQ(s.text, "");
  EXPECT_NE(s.buffer.allocation, nullptr);
  void* kept = s.buffer.allocation;
  string_assign_cstr(&s, "hi");
  EXPECT_EQ(s.buffer.allocation, kept) << "the next write reuses the allocation";
  // Null is the expected result here and not a sign of failure: it goes with the released
  // allocation.
  EXPECT_EQ(string_assign(&s, strview_empty), nullptr);
  EXPECT_EQ(s.buffer.allocation, nullptr);
  EXPECT_STREQ(s.text, "");
  string_free(&s);
}

TEST(String, FormatGrowsThroughCutPasses) {
  struct Case {
    size_t chars;
    // Each size is twice the previous one plus one: 2 x (200 + 1) = 402 and 2 x (402 + 1) = 806.
    // So 150 characters fit at the first try, 300 are cut once and 500 are cut twice.
    uint64_t capacity;  // 200, 402, 806: a cut counts as the size tried
  } cases[] = {{150, 200}, {300, 402}, {500, 806}};
  for (const Case& c : cases) {
    string_t s;
    string_init(&s);
    std::string want(c.chars, 'x');
    ASSERT_NE(string_format(&s, "%s", want.c_str()), nullptr);
    EXPECT_EQ(str(s), want);
    EXPECT_EQ(s.buffer.capacity, c.capacity) << c.chars;
    string_free(&s);
  }
  string_t s;
  string_init(&s);
  string_format(&s, "%s", "");
  EXPECT_STREQ(s.text, "");
  EXPECT_EQ(s.length, 0u);
  string_assign_cstr(&s, "0123456789");
  string_append_format(&s, "%d", 42);
  // 1010 is the 10 characters already present plus 1000. The append must count what is there, or
  // the new text would have less room than a fresh format gets.
  EXPECT_GE(s.buffer.capacity, 1010u);
  EXPECT_EQ(str(s), "012345678942");
  std::string big(3000, 'y');
  string_append_format(&s, "%s", big.c_str());
  EXPECT_EQ(s.length, 12u + 3000u);
  string_free(&s);
}

TEST(String, WalkersTable) {
  struct Case {
    const char* input;
    // The trims and string_remove_if share this signature, so one table can drive them all. The
    // predicate decides which characters go.
    const char* (*op)(string_t*, char_predicate_fn);
    char_predicate_fn fn;
    const char* expected;
  } cases[] = {
      {" \ta b\r\n", string_trim, char_is_space, "a b"},
      {"    ", string_trim, char_is_space, ""},
      {"  x ", string_trim_left, char_is_space, "x "},
      {"  x ", string_trim_right, char_is_space, "  x"},
      {"1.2.3", string_remove_if, char_is_dot, "123"},
      {"000120", string_trim_left, char_is_zero, "120"},
      {"..\xC3\xA9..", string_trim, char_is_dot, "\xC3\xA9"},
      // 0xFF ends every walk: the bytes from it on stay as they are.
      {".a.\xFF.b.", string_remove_if, char_is_dot, "a\xFF.b."},
      {"..\xFF..", string_trim_left, char_is_dot, "\xFF.."},
  };
  for (const Case& c : cases) {
    string_t s;
    string_init(&s);
    string_assign_cstr(&s, c.input);
    c.op(&s, c.fn);
    EXPECT_EQ(str(s), c.expected) << "input '" << c.input << "'";
    // Catches an edit that moves the terminator without updating the length, or the other way
    // round.
    EXPECT_EQ(s.length, std::strlen(s.text));
    string_free(&s);
  }
  string_t s;
  string_init(&s);
  string_assign_cstr(&s, "a\xC3\xA9 1:x");
  // The two bytes of the accented letter must pass through both maps untouched. The second map
  // works on the result of the first, so the upper-case letters stay.
  string_map(&s, char_to_upper);
  EXPECT_EQ(str(s), "A\xC3\xA9 1:X");
  string_map(&s, char_space_colon_to_underscore);
  EXPECT_EQ(str(s), "A\xC3\xA9_1_X");
  string_free(&s);
}

TEST(Utf8, WalkStopsOnMalformedInput) {
  // A malformed sequence ends the walk, and what was decoded before it is kept. The stray 0x80
  // case yields 0x21 because the lead adds no bits and 'a' (0x61) gives its low six, 0x21. The
  // literals "ab\xFF" "cd" are split since a hex escape would otherwise swallow the c and d as
  // digits.
  struct Case {
    const char* text;
    std::vector<int32_t> codepoints;
  } cases[] = {
      {"a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", {'a', 0xE9, 0x20AC, 0x1F600}},
      {"ab\xFF" "cd", {'a', 'b'}},             // cannot start a sequence
      {"a\xE2\x82", {'a'}},                     // cut short by the NUL
      {"\x80" "a", {0x21}},                     // stray continuation read as a two-byte lead
      {"", {}},
  };
  for (const Case& c : cases) {
    utf8iter_t it = utf8iter_make(c.text);
    std::vector<int32_t> got;
    while (utf8_next(&it)) got.push_back(it.codepoint);
    EXPECT_EQ(got, c.codepoints) << "text of " << std::strlen(c.text) << " bytes";
  }
  // These are the edges of the encoding: the last code points that take one, two and three bytes,
  // and the first that takes four.
  EXPECT_EQ(utf8_length(0x7F), 1);
  EXPECT_EQ(utf8_length(0x7FF), 2);
  EXPECT_EQ(utf8_length(0xFFFF), 3);
  EXPECT_EQ(utf8_length(0x10000), 4);
}

// A surrogate without its other half stands for itself alone (U+FFFD): the
// unit after it is read as its own character, never swallowed with it.
TEST(String, WideTextGivesALoneSurrogateItsOwnReplacement) {
  // In the pair case 0xD83D 0xDCF7 gives 0x10000 + (0x3D << 10) + 0xF7 = 0x1F4F7, four bytes in
  // UTF-8. With 0xD800 in front of that pair, the first unit must become a replacement without
  // breaking up the pair behind it.
  const struct {
    const char* name;
    std::u16string wide;
    std::string utf8;
  } cases[] = {
      {"plain and accented", u"EOS\u00e9", "EOS\xC3\xA9"},
      {"a pair", u"a\U0001F4F7b", "a\xF0\x9F\x93\xB7" "b"},
      {"a lone high surrogate before a letter", {u'I', 0xD800, u'M', u'X'}, "I\xEF\xBF\xBDMX"},
      {"a lone high surrogate first", {0xD800, u'H', u'o', u's', u't'}, "\xEF\xBF\xBDHost"},
      {"a lone high surrogate last", {u'e', u'n', u'd', 0xDBFF}, "end\xEF\xBF\xBD"},
      {"a lone low surrogate", {u'a', 0xDC00, u'b'}, "a\xEF\xBF\xBD" "b"},
      {"two high surrogates, then a low one", {0xD800, 0xD83D, 0xDCF7}, "\xEF\xBF\xBD\xF0\x9F\x93\xB7"},
      {"the largest of each length", {0x7F, 0x7FF, 0xFFFF}, "\x7F\xDF\xBF\xEF\xBF\xBF"},
  };
  // One string serves all the cases, so each assignment must also replace the previous result
  // completely, even when the new text is shorter.
  string_t s;
  string_init(&s);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    string_assign_wstring(&s, c.wide.c_str());
    EXPECT_EQ(str(s), c.utf8);
  }
  // Names keep none of the replacements and all else.
  string_assign_wstring(&s, std::u16string({0xD800, u'H', u'o', 0xDC00, u's', u't', 0x00E9}).c_str());
  string_drop_replacements(&s);
  EXPECT_EQ(str(s), "Host\xC3\xA9");
  string_free(&s);
}

TEST(String, SnprintfCutsAndReportsSize) {
  char buf[4];
  // On a cut the result is the buffer size, 4, where the standard snprintf would return 5, the
  // length wanted. A result equal to the size therefore means the text was cut; three characters
  // and the zero are in the buffer.
  EXPECT_EQ(string_snprintf(buf, sizeof buf, "%s", "hello"), 4);
  EXPECT_STREQ(buf, "hel");
  EXPECT_EQ(string_snprintf(buf, sizeof buf, "%d", 7), 1);
}

// Each test here runs between one open and one close of the dictionary. Counts read in these tests
// include one reference held by the dictionary itself, so a text with a single id has a count of
// 2.
class StringIdTest : public ::testing::Test {
 protected:
  void SetUp() override { stringid_open(); }
  void TearDown() override { stringid_close(); }
};

TEST_F(StringIdTest, InternedTextsShareOnePointerAndCount) {
  LogCapture log;
  stringid_t a, b;
  stringid_create(&a, strview_make("abc-count"));
  // A second buffer with the same characters at another address: the ids can only share a pointer
  // if the dictionary compares contents.
  std::string other = "abc-count";
  stringid_create(&b, strview_make(other.c_str()));
  EXPECT_EQ(a.text, b.text);
  EXPECT_EQ(stringid_refcount(a), 3);
  stringid_release(&a);
  stringid_release(&b);
  // Releasing leaves the id's text pointer in place, which is why the count can still be read
  // through a. The 1 left is the dictionary's own reference.
  EXPECT_EQ(stringid_refcount(a), 1);
  EXPECT_EQ(log.text.find("released too many"), std::string::npos);
  // One release more than there were ids. It has to be reported and must not free the entry, whose
  // text is read once more below.
  stringid_release(&a);
  EXPECT_NE(log.text.find("string id released too many times: abc-count"), std::string::npos) << log.text;
  EXPECT_STREQ(a.text, "abc-count") << "the text stays readable";
}

// keep holds "first-value" throughout, so its count shows exactly how many references id takes and
// gives back: 3 with both ids, 2 once id has moved on.
TEST_F(StringIdTest, CreateReleasesPreviousValueOnce) {
  stringid_t keep, id;
  stringid_create(&keep, strview_make("first-value"));
  stringid_create(&id, strview_make("first-value"));
  EXPECT_EQ(stringid_refcount(keep), 3);
  stringid_create(&id, strview_make("second-value"));  // replaces: releases "first-value" once
  EXPECT_EQ(stringid_refcount(keep), 2);
  stringid_create(&id, strview_make("second-value"));  // same text again: net unchanged
  EXPECT_EQ(stringid_refcount(id), 2);
  // If the old value were released before the new one was taken, a self-assignment could drop the
  // last reference to the text it is about to keep.
  stringid_assign(&id, id);                            // self-assignment keeps the count
  EXPECT_EQ(stringid_refcount(id), 2);
  stringid_t empty;
  stringid_release(&empty);  // the empty id is never counted
  stringid_t blank;
  stringid_create(&blank, strview_make(""));
  EXPECT_NE(blank.text, strview_empty_text) << "\"\" is a counted entry, not the empty id";
  EXPECT_EQ(blank.length, 0u);
  stringid_release(&blank);
  stringid_release(&id);
  stringid_release(&keep);
}

// A lookup finds an interned text with a reference of its own and never
// interns one that is not there.
TEST_F(StringIdTest, FindNeverInternsAnUnknownText) {
  stringid_t known, found, missing;
  stringid_create(&known, strview_make("find-known"));
  // The view covers just the first 10 characters, "find-known", and no zero follows them, so the
  // lookup has to go by the view's length.
  EXPECT_TRUE(stringid_find(&found, strview_make("find-known-and-more", 10)));
  EXPECT_EQ(found.text, known.text);
  // known, found and the dictionary make 3. The failed lookup below gives back found's share,
  // which brings the count to 2.
  EXPECT_EQ(stringid_refcount(known), 3);
  EXPECT_FALSE(stringid_find(&found, strview_make("find-never-interned")));
  EXPECT_EQ(found.text, strview_empty_text) << "the previous value is released and the id left empty";
  EXPECT_EQ(stringid_refcount(known), 2);
  EXPECT_FALSE(stringid_find(&missing, strview_make("find-never-interned")));
  stringid_t later;
  stringid_create(&later, strview_make("find-never-interned"));
  // later and the dictionary make 2. A lookup that had interned the text or kept a reference would
  // show up as a higher count.
  EXPECT_EQ(stringid_refcount(later), 2) << "the lookups left nothing behind";
  stringid_release(&later);
  stringid_release(&known);
}

// Uses no fixture because it closes the dictionary midway. An id made before the close can still
// be copied and counted afterwards; only interning a new text is refused, with an empty id and a
// log line.
TEST(StringIdClosed, CreateOnClosedDictionaryGivesEmptyId) {
  LogCapture log;
  stringid_open();
  stringid_t held;
  stringid_create(&held, strview_make("held-before-close"));
  stringid_close();
  stringid_t id;
  stringid_assign(&id, held);
  EXPECT_EQ(stringid_refcount(held), 3);
  stringid_create(&id, strview_make("after-close"));
  EXPECT_EQ(id.text, strview_empty_text);
  EXPECT_EQ(stringid_refcount(held), 2) << "the previous value is still released";
  EXPECT_NE(log.text.find("string id dictionary is closed"), std::string::npos);
}

// Eight threads take and drop references to one text while also interning names of their own, so
// counting and insertion overlap. Any lost or doubled update would leave the final count different
// from 2.
TEST_F(StringIdTest, CountsStayExactUnderThreadStress) {
  stringid_t base;
  stringid_create(&base, strview_make("shared-across-threads"));
  const int kThreads = 8, kRounds = 20000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      stringid_t mine;
      for (int i = 0; i < kRounds; ++i) {
        // Odd rounds reach the shared entry by its text and even rounds by copying base. Either
        // way mine gives up its previous reference, so a thread holds at most one between rounds.
        if (i % 2)
          stringid_create(&mine, strview_make("shared-across-threads"));
        else
          stringid_assign(&mine, base);
        stringid_t own;
        // i % 50 brings each name back every 50 rounds, so a thread both adds new entries and
        // finds ones it has released before.
        std::string name = "thread-" + std::to_string(t) + "-" + std::to_string(i % 50);
        stringid_create(&own, strview_make(name.c_str()));
        stringid_release(&own);
      }
      stringid_release(&mine);
    });
  }
  for (auto& th : threads) th.join();
  // With the threads joined and each mine released, base and the dictionary are the two holders
  // left.
  EXPECT_EQ(stringid_refcount(base), 2);
  stringid_release(&base);
}

// Twenty entries of 9 characters leave far more storage than "x" and "yz" need, so the pointer
// must not change after the clear.
TEST(StringList, ClearedListKeepsStorageAndTakesNewItems) {
  stringlist_t list;
  stringlist_init(&list);
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(stringlist_append(&list, strview_make("old-entry")));
  char* storage = list.storage;
  stringlist_clear(&list);
  EXPECT_EQ(list.items.count, 0u);
  EXPECT_EQ(list.length, 0u);
  ASSERT_TRUE(stringlist_append(&list, strview_make("x")));
  ASSERT_TRUE(stringlist_append(&list, strview_make("yz")));
  EXPECT_EQ(list.storage, storage);
  ASSERT_EQ(list.items.count, 2u);
  EXPECT_EQ(str(list.items.data[0]), "x");
  EXPECT_EQ(str(list.items.data[1]), "yz");
  // The length counts a terminating zero per item: "x" takes 2 and "yz" takes 3, which makes 5.
  EXPECT_EQ(list.length, 5u);
  stringlist_free(&list);
}

TEST(StringList, SplitThenAppendKeepsItems) {
  stringlist_t list;
  stringlist_init(&list);
  // Empty pieces are dropped, whether at the ends or between two separators, so ",a,,b," gives two
  // items and not five.
  ASSERT_TRUE(stringlist_split(&list, strview_make(",a,,b,"), ","));
  ASSERT_EQ(list.items.count, 2u);
  EXPECT_EQ(str(list.items.data[0]), "a");
  EXPECT_EQ(str(list.items.data[1]), "b");
  // Appends after a split grow the storage; the split items must survive the move.
  for (int i = 0; i < 40; ++i) ASSERT_TRUE(stringlist_append(&list, strview_make("more-text")));
  EXPECT_EQ(str(list.items.data[0]), "a");
  EXPECT_EQ(str(list.items.data[1]), "b");
  // Two items from the split and 40 appended make 42, so 41 is the last index.
  EXPECT_EQ(str(list.items.data[41]), "more-text");

  stringlist_t copy;
  stringlist_init(&copy);
  stringlist_copy(&copy, &list);
  ASSERT_EQ(copy.items.count, 42u);
  EXPECT_EQ(str(copy.items.data[1]), "b");
  stringlist_free(&copy);
  stringlist_free(&list);

  stringlist_t fresh;
  stringlist_init(&fresh);
  ASSERT_TRUE(stringlist_append(&fresh, strview_make("xy")));
  // Twice what the first item needs: 2 characters and a zero are 3, doubled is 6.
  EXPECT_EQ(fresh.capacity, 6u);
  stringlist_free(&fresh);
}

// White space at the ends goes, and so do leading zeros, but a text of zeros only keeps one:
// "0000" gives "0". Zeros in front of a punctuation mark stay, so "0.1" and "00-7" are left whole
// while "00AB12" becomes "AB12".
TEST(String, SerialNumberNormalForm) {
  struct Case {
    const char* input;
    const char* expected;
  } cases[] = {
      {" 000123\t", "123"}, {"0000", "0"}, {"  0 ", "0"}, {"A0001", "A0001"}, {"", ""}, {" \r\n", ""}, {"0102", "102"},
      {"0.1", "0.1"},        {" 00-7 ", "00-7"}, {"00AB12", "AB12"},
  };
  for (const Case& c : cases) {
    string_t s;
    string_init(&s);
    string_assign_cstr(&s, c.input);
    string_strip_leading_zeros(&s);
    EXPECT_EQ(str(s), c.expected) << "input '" << c.input << "'";
    string_free(&s);
  }
}

TEST(String, CountFromEnvironmentText) {
  struct Case {
    const char* text;
    bool ok;
    int count;
  } cases[] = {
      {nullptr, false, 0}, {"", false, 0}, {"0", true, 0}, {"12", true, 12}, {"99999999999", true, 64},
      {"3x", false, 0},    {"-1", false, 0}, {" 2", false, 0},
  };
  for (const Case& c : cases) {
    // Starting from -1 shows that a refused text still writes 0 to the result. A sign, a leading
    // space or a trailing letter is refused, whereas a number above the limit is accepted and cut
    // to it: 99999999999, too large for a 32-bit int, gives 64.
    int n = -1;
    EXPECT_EQ(c.ok, vekt::string_parse_count(c.text, 64, &n)) << (c.text ? c.text : "(null)");
    EXPECT_EQ(c.count, n) << (c.text ? c.text : "(null)");
  }
}
