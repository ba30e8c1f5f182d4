// Outside texts shown in status texts and log lines, and kept in records.

#include "support/text.h"
#include "vekt/camera/cameratext.h"

#include <gtest/gtest.h>

#include <string>

using namespace vekt;

namespace {

using vekt_test::str;
using vekt_test::view;

}  // namespace

TEST(CameraText, ControlCharactersAreShownEscaped) {
  struct Case {
    std::string text;
    const char* shown;
  } cases[] = {
      {"EOS R", "EOS R"},
      {"Cam\nERROR: forged", "Cam\\nERROR: forged"},
      {"a\r\tb", "a\\r\\tb"},
      {std::string("n\0ul", 4), "n\\x00ul"},
      {"\x01\x1f\x7f", "\\x01\\x1f\\x7f"},
      {"caf\xc3\xa9 \\ ok", "caf\xc3\xa9 \\ ok"},  // UTF-8 and backslashes are left alone
      {"", ""},
      // Code points that break a line, turn text round or hide in it.
      {"a\xc2\x85" "b\xc2\x9f", "a\\u0085b\\u009f"},                    // C1 controls
      {"line\xe2\x80\xa8par\xe2\x80\xa9", "line\\u2028par\\u2029"},      // separators
      {"\xe2\x80\xae" "gpj.exe", "\\u202egpj.exe"},                      // right-to-left override
      {"\xe2\x80\xaa\xe2\x80\xac\xe2\x81\xa6\xe2\x81\xa9", "\\u202a\\u202c\\u2066\\u2069"},  // embeddings, isolates
      {"\xe2\x80\x8e\xe2\x80\x8f\xd8\x9c", "\\u200e\\u200f\\u061c"},  // bidi marks
      {"z\xe2\x80\x8bw\xe2\x80\x8d\xe2\x81\xa0j", "z\\u200bw\\u200d\\u2060j"},  // zero-width
      {"\xef\xbb\xbf" "BOM", "\\ufeffBOM"},
      // Invisible by their Unicode category, whichever block they are in.
      {"soft\xc2\xadhy\xcd\x8fphen", "soft\\u00adhy\\u034fphen"},               // U+00AD, U+034F
      {"mongol\xe1\xa0\x8e", "mongol\\u180e"},                                   // U+180E
      {"f\xe2\x81\xa1\xe2\x81\xa4x", "f\\u2061\\u2064x"},                    // invisible operators
      {"\xe2\x81\xaa\xe2\x81\xaf", "\\u206a\\u206f"},                          // deprecated format
      {"\xef\xbf\xb9note\xef\xbf\xbb", "\\ufff9note\\ufffb"},                 // interlinear annotation
      {"\xe1\x85\x9f\xe1\x85\xa0\xe3\x85\xa4", "\\u115f\\u1160\\u3164"},  // Hangul fillers
      {"v\xef\xb8\x80s\xef\xb8\x8f", "v\\ufe00s\\ufe0f"},                     // variation selectors
      {"tag\xf3\xa0\x80\x81\xf3\xa0\x81\xbf", "tag\\U000e0001\\U000e007f"},   // tag characters
      {"\xd8\x80" "1", "\\u06001"},                                                  // Arabic number sign
      // Their neighbours are text, and broken sequences stay as they are.
      {"\xc2\xa0\xc2\xa9\xe2\x80\x94\xe2\x80\xaf\xef\xbb\xbe",
       "\xc2\xa0\xc2\xa9\xe2\x80\x94\xe2\x80\xaf\xef\xbb\xbe"},
      // Letters, marks and symbols of every plane stay: a combining accent,
      // CJK, Arabic, Hangul, an emoji, a private-use character.
      {"e\xcc\x81 \xe6\x97\xa5 \xd8\xa8 \xea\xb0\x80 \xf0\x9f\x93\xb7 \xee\x80\x80",
       "e\xcc\x81 \xe6\x97\xa5 \xd8\xa8 \xea\xb0\x80 \xf0\x9f\x93\xb7 \xee\x80\x80"},
      // An over-long or surrogate encoding is no character: it stays.
      {"\xc0\x8a\xed\xa0\x80", "\xc0\x8a\xed\xa0\x80"},
      {"cut \xe2\x80", "cut \xe2\x80"},
      {"\xc2", "\xc2"},
  };
  for (const Case& c : cases) {
    string_t out;
    string_init(&out);
    ASSERT_TRUE(camera_text_append_escaped(&out, view(c.text)));
    EXPECT_EQ(str(out), c.shown) << c.text;
    string_free(&out);
    EXPECT_STREQ(camera_escaped_t(view(c.text)).text(), c.shown);
  }
}

TEST(CameraText, CapsEndOnACharacterBoundary) {
  struct Case {
    std::string text;
    uint64_t max;
    const char* kept;
  } cases[] = {
      {"abcdef", 3, "abc"},
      {"abc", 3, "abc"},
      {"ab\xc3\xa9", 3, "ab"},            // two-byte character cut after its lead byte
      {"a\xe2\x82\xac", 3, "a"},          // three-byte character cut inside
      {"a\xe2\x82\xac" "b", 4, "a\xe2\x82\xac"},
      {"\xf0\x9f\x93\xb7", 2, ""},
      {"abc", 0, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(str(camera_text_cap(view(c.text), c.max)), c.kept) << c.text << " " << c.max;
  EXPECT_STREQ(camera_escaped_t(strview_make("abcdef\n"), 4).text(), "abcd...");
  EXPECT_STREQ(camera_escaped_t(strview_make("ab\ncd"), 5).text(), "ab\\ncd") << "no cut, no dots";
}

TEST(CameraText, ControlCharactersCanBeDropped) {
  struct Case {
    std::string text;
    const char* kept;
  } cases[] = {
      {"IMG\n_\x01" "0001\x7f.JPG", "IMG_0001.JPG"},
      {"\xe2\x80\xae" "gpj.exe_12", "gpj.exe_12"},
      {"a\xc2\x85\xe2\x80\xa8\xe2\x81\xa7\xe2\x80\x8b\xef\xbb\xbf" "b", "ab"},
      {"I\xc2\xadM\xef\xb8\x8fG\xf3\xa0\x80\x81_\xe3\x85\xa4" "1\xef\xbf\xb9", "IMG_1"},
      {"caf\xc3\xa9\xe2\x80\x94", "caf\xc3\xa9\xe2\x80\x94"},
      {"cut \xe2\x80", "cut \xe2\x80"},
  };
  for (const Case& c : cases) {
    string_t out;
    string_init(&out);
    ASSERT_TRUE(camera_text_append_without_controls(&out, view(c.text)));
    EXPECT_EQ(str(out), c.kept) << c.text;
    string_free(&out);
  }
}
