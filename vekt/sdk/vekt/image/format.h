#pragma once
// Image format codes and the pure functions that tell a format from data,
// from a file extension or from its name. No state, no lock.

#include "vekt/core/strview.h"

namespace vekt {

enum image_format_t : int {
  IMAGE_FORMAT_JPEG = 0,
  IMAGE_FORMAT_PNG = 1,
  IMAGE_FORMAT_RAW = 2,
  IMAGE_FORMAT_TGA = 3,
  IMAGE_FORMAT_TIFF = 4,
  IMAGE_FORMAT_UNKNOWN = 5,
};

// From the first bytes: JPEG, PNG, TIFF signatures, then a TGA header guess.
image_format_t image_format_sniff(strview_t bytes);
// The extension with its dot, compared whole and case-blind (".Jpg", ".CR2").
image_format_t image_format_from_extension(strview_t extension);
// Exact, case-sensitive match with a format name.
image_format_t image_format_from_name(strview_t name);
// "JPEG", "PNG", "Raw", "TGA", "TIFF"; "Unknown" for anything else.
strview_t image_format_name(image_format_t format);

}  // namespace vekt
