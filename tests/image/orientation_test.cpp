/*
 * Checks the orientation codes in two steps. A table first pins down how each of the eight codes
 * turns, flips, swaps axes and maps from EXIF; the second test then writes EXIF values into JPEGs
 * and reads them back. That second test takes its expected codes from orientation_from_exif, so it
 * relies on the mapping the table has verified.
 */
#include <gtest/gtest.h>

#include "image_fixture.h"
#include "vekt/image/orientation.h"

using namespace vekt;
using namespace image_test;

// Every code with what the algebra makes of it, the EXIF value that names
// it, and its name: one table for the algebra and the EXIF map.
TEST(Orientation, AlgebraAndExifMapTable) {
  // left, right and flip are the codes expected after one quarter turn either way or one
  // horizontal flip; swaps is true where width and height trade places.
  struct Case {
    orientation_t code;
    const char* name;
    int exif;  // EXIF Orientation value mapping to this code
    orientation_t left, right, flip;
    bool swaps;
  };
  // Reading a row: from Rotate90, a left turn gives None, a right turn Rotate180, and a flip
  // InverseTranspose. The rows that swap axes are those with EXIF values 5 to 8.
  const Case cases[] = {
      {ORIENTATION_NONE, "None", 1, ORIENTATION_ROTATE270, ORIENTATION_ROTATE90, ORIENTATION_FLIPX, false},
      {ORIENTATION_ROTATE270, "Rotate270", 8, ORIENTATION_ROTATE180, ORIENTATION_NONE, ORIENTATION_TRANSPOSE, true},
      {ORIENTATION_ROTATE180, "Rotate180", 3, ORIENTATION_ROTATE90, ORIENTATION_ROTATE270, ORIENTATION_FLIPY, false},
      {ORIENTATION_ROTATE90, "Rotate90", 6, ORIENTATION_NONE, ORIENTATION_ROTATE180, ORIENTATION_INVERSE_TRANSPOSE,
       true},
      {ORIENTATION_FLIPY, "FlipY", 4, ORIENTATION_TRANSPOSE, ORIENTATION_INVERSE_TRANSPOSE, ORIENTATION_ROTATE180,
       false},
      {ORIENTATION_INVERSE_TRANSPOSE, "InverseTranspose", 7, ORIENTATION_FLIPY, ORIENTATION_FLIPX,
       ORIENTATION_ROTATE90, true},
      {ORIENTATION_FLIPX, "FlipX", 2, ORIENTATION_INVERSE_TRANSPOSE, ORIENTATION_TRANSPOSE, ORIENTATION_NONE, false},
      {ORIENTATION_TRANSPOSE, "Transpose", 5, ORIENTATION_FLIPX, ORIENTATION_FLIPY, ORIENTATION_ROTATE270, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_STREQ(orientation_name(c.code).text, c.name);
    EXPECT_EQ(orientation_from_exif(c.exif), c.code);
    EXPECT_EQ(orientation_rotate_left(c.code), c.left);
    EXPECT_EQ(orientation_rotate_right(c.code), c.right);
    EXPECT_EQ(orientation_flip_x(c.code), c.flip);
    EXPECT_EQ(orientation_swaps_axes(c.code), c.swaps);
    // Four turns either way, or two flips, come back to the start.
    orientation_t o = c.code;
    // For example, FlipX goes to InverseTranspose, FlipY, Transpose and back to FlipX.
    for (int i = 0; i < 4; ++i) o = orientation_rotate_left(o);
    EXPECT_EQ(o, c.code);
    EXPECT_EQ(orientation_rotate_right(orientation_rotate_left(c.code)), c.code);
    EXPECT_EQ(orientation_flip_x(orientation_flip_x(c.code)), c.code);
  }
  // 0 and 9 sit just outside the valid range of 1 to 8.
  for (int64_t outside : {0, 9, -1, 274}) EXPECT_EQ(orientation_from_exif(outside), ORIENTATION_UNKNOWN) << outside;
  EXPECT_STREQ(orientation_name(ORIENTATION_UNKNOWN).text, "Unknown");
  EXPECT_FALSE(orientation_swaps_axes(ORIENTATION_UNKNOWN));
  // Turning an unknown orientation leaves it unknown.
  EXPECT_EQ(orientation_rotate_left(ORIENTATION_UNKNOWN), ORIENTATION_UNKNOWN);
}

TEST(Orientation, ReadFromExifOfEitherByteOrder) {
  for (int value = 1; value <= 8; ++value) {
    for (bool big : {false, true}) {
      // Byte order matters because a two-byte 6 read the wrong way round is 1536, which would map
      // to no orientation.
      Bytes jpeg = write_jpeg(16, 8, 90, exif_orientation(value, big));
      EXPECT_EQ(image_read_orientation(view_of(jpeg)), orientation_from_exif(value)) << value << (big ? " MM" : " II");
    }
  }
  EXPECT_EQ(image_read_orientation(view_of(write_jpeg(16, 8))), ORIENTATION_UNKNOWN) << "no EXIF";
  // Here the EXIF tag is present but its value is out of range, which reads the same as having
  // none.
  EXPECT_EQ(image_read_orientation(view_of(write_jpeg(16, 8, 90, exif_orientation(9)))), ORIENTATION_UNKNOWN);
  EXPECT_EQ(image_read_orientation(strview_empty), ORIENTATION_UNKNOWN);
  const Bytes png = write_png(4, 4, PngSpec{PNG_COLOR_TYPE_RGB, 8, false});
  EXPECT_EQ(image_read_orientation(view_of(png)), ORIENTATION_UNKNOWN);
}
