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
  string_t out;
  string_init(&out);
  ASSERT_TRUE(camera_text_append_without_controls(&out, strview_make("IMG\n_\x01" "0001\x7f.JPG")));
  EXPECT_EQ(str(out), "IMG_0001.JPG");
  string_free(&out);
}
