#pragma once
// Orientation codes of images and the algebra the display rotates and
// mirrors them with: bits 0 and 1 count quarter turns counter-clockwise,
// bit 2 mirrors the image vertically, 8 means not known.

#include <cstdint>

#include "vekt/core/strview.h"

namespace vekt {

enum orientation_t : int32_t {
  ORIENTATION_NONE = 0,
  ORIENTATION_ROTATE270 = 1,
  ORIENTATION_ROTATE180 = 2,
  ORIENTATION_ROTATE90 = 3,
  ORIENTATION_FLIPY = 4,
  ORIENTATION_INVERSE_TRANSPOSE = 5,
  ORIENTATION_FLIPX = 6,
  ORIENTATION_TRANSPOSE = 7,
  ORIENTATION_UNKNOWN = 8,
};

// "None", "Rotate270", "Rotate180", "Rotate90", "FlipY", "InverseTranspose",
// "FlipX", "Transpose"; "Unknown" for any other value.
strview_t orientation_name(int32_t orientation);

// The EXIF Orientation value 1 to 8 as a code (0, 6, 2, 4, 7, 3, 5, 1);
// ORIENTATION_UNKNOWN for anything else.
orientation_t orientation_from_exif(int64_t value);

// The algebra, for codes 0 to 7; any other value comes back unchanged.
// Mirror bit toggled and two quarter turns added.
orientation_t orientation_flip_x(orientation_t o);
// One quarter turn more, or one fewer when mirrored; the mirror bit kept.
orientation_t orientation_rotate_left(orientation_t o);
orientation_t orientation_rotate_right(orientation_t o);
// An odd number of quarter turns: width and height exchange. False for 8.
bool orientation_swaps_axes(orientation_t o);

// The Orientation tag (274) of the EXIF data libexif finds in the bytes,
// from the first of IFDs 0 to 4 that holds it, read in the data's byte order
// by its EXIF format; ORIENTATION_UNKNOWN for no data, no tag or a value
// outside 1 to 8.
orientation_t image_read_orientation(strview_t bytes);

}  // namespace vekt
