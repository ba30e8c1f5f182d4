/*
 * Checks how an image's format is told from three kinds of input: its leading bytes, a file
 * extension and a format name. Two tables drive the checks, each row pairing an input with the
 * answer expected, and failures are reported without stopping the loop. Inputs that match nothing
 * must give IMAGE_FORMAT_UNKNOWN, never an error. The tests share no state and may run in any
 * order.
 */
#include <gtest/gtest.h>

#include <string>

#include "vekt/image/format.h"

using namespace vekt;

namespace {
// Passes the size along, so zero bytes inside a signature count as data.
strview_t bytes_of(const std::string& s) { return strview_make(s.data(), s.size()); }
}  // namespace

TEST(ImageFormat, SniffByBytesTable) {
  struct Case {
    // Rows holding zero bytes need their explicit length: built from the bare literal, "II*\0..."
    // would end after three bytes.
    std::string bytes;
    image_format_t expected;
  };
  const Case cases[] = {
      {"", IMAGE_FORMAT_UNKNOWN},
      {"\xFF", IMAGE_FORMAT_UNKNOWN},
      {"\xFF\xD8", IMAGE_FORMAT_JPEG},
      {"\xFF\xD8\xFF", IMAGE_FORMAT_JPEG},
      {std::string("\x89PNG\r\n\x1a\n", 8), IMAGE_FORMAT_PNG},
      {std::string("\x89PNG\r\n\x1a", 7), IMAGE_FORMAT_UNKNOWN},  // cut short
      {std::string("II*\0\x08\0\0\0", 8), IMAGE_FORMAT_TIFF},
      {std::string("MM\0*\0\0\0\x08", 8), IMAGE_FORMAT_TIFF},
      {std::string("II*\0", 4), IMAGE_FORMAT_UNKNOWN},  // a TIFF needs eight bytes
      {std::string("\0\x01\x02\0", 4), IMAGE_FORMAT_TGA},
      {std::string("\0\x01\x09\0", 4), IMAGE_FORMAT_TGA},
      {std::string("\0\x01\x0b\0", 4), IMAGE_FORMAT_TGA},
      {std::string("\0\x01\x04\0", 4), IMAGE_FORMAT_UNKNOWN},
      {std::string("\0\0\x02\0", 4), IMAGE_FORMAT_UNKNOWN},  // TGA without colour map
      {std::string("\0\x01\x02", 3), IMAGE_FORMAT_UNKNOWN},
  };
  for (const Case& c : cases)
    EXPECT_EQ(image_format_sniff(bytes_of(c.bytes)), c.expected) << "case of " << c.bytes.size() << " bytes";
}

TEST(ImageFormat, FromExtensionAndNameTable) {
  struct Case {
    const char* text;
    // Each text goes through both lookups, and no row is known to both: the dot belongs to
    // extensions only.
    image_format_t by_extension;
    image_format_t by_name;
  };
  const Case cases[] = {
      {".jpeg", IMAGE_FORMAT_JPEG, IMAGE_FORMAT_UNKNOWN},
      {".Jpg", IMAGE_FORMAT_JPEG, IMAGE_FORMAT_UNKNOWN},
      {".tiff", IMAGE_FORMAT_TIFF, IMAGE_FORMAT_UNKNOWN},
      {".TIF", IMAGE_FORMAT_TIFF, IMAGE_FORMAT_UNKNOWN},
      {".png", IMAGE_FORMAT_PNG, IMAGE_FORMAT_UNKNOWN},
      {".targa", IMAGE_FORMAT_TGA, IMAGE_FORMAT_UNKNOWN},
      {".cr2", IMAGE_FORMAT_RAW, IMAGE_FORMAT_UNKNOWN},
      {".NEF", IMAGE_FORMAT_RAW, IMAGE_FORMAT_UNKNOWN},
      {".dng", IMAGE_FORMAT_RAW, IMAGE_FORMAT_UNKNOWN},
      {"JPG", IMAGE_FORMAT_UNKNOWN, IMAGE_FORMAT_UNKNOWN},  // no dot
      {".jpg.bak", IMAGE_FORMAT_UNKNOWN, IMAGE_FORMAT_UNKNOWN},
      {"", IMAGE_FORMAT_UNKNOWN, IMAGE_FORMAT_UNKNOWN},
      {"JPEG", IMAGE_FORMAT_UNKNOWN, IMAGE_FORMAT_JPEG},
      {"jpeg", IMAGE_FORMAT_UNKNOWN, IMAGE_FORMAT_UNKNOWN},  // names are case-sensitive
      {"Raw", IMAGE_FORMAT_UNKNOWN, IMAGE_FORMAT_RAW},
      {"TIFF", IMAGE_FORMAT_UNKNOWN, IMAGE_FORMAT_TIFF},
      {"Unknown", IMAGE_FORMAT_UNKNOWN, IMAGE_FORMAT_UNKNOWN},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(image_format_from_extension(strview_make(c.text)), c.by_extension) << c.text;
    EXPECT_EQ(image_format_from_name(strview_make(c.text)), c.by_name) << c.text;
  }
  // All six bytes must count: a comparison stopping at the zero byte would see ".JPG" and answer
  // JPEG.
  EXPECT_EQ(image_format_from_extension(strview_make(".JPG\0x", 6)), IMAGE_FORMAT_UNKNOWN);
  // Relies on IMAGE_FORMAT_UNKNOWN being the last enumerator; a format placed after it would go
  // unchecked.
  for (int f = IMAGE_FORMAT_JPEG; f <= IMAGE_FORMAT_UNKNOWN; ++f)
    EXPECT_EQ(image_format_from_name(image_format_name((image_format_t)f)), f == IMAGE_FORMAT_UNKNOWN ? IMAGE_FORMAT_UNKNOWN : f);
  EXPECT_STREQ(image_format_name((image_format_t)42).text, "Unknown");
}
