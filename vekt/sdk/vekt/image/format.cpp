/*
 * Tells image formats apart by leading bytes, by extension or by name, each way on its own, so the
 * answers for one file may differ. Whatever matches nothing comes out as IMAGE_FORMAT_UNKNOWN.
 * Codes and names are converted through one table indexed by the enum value.
 */
#include "vekt/image/format.h"

#include <cstring>

namespace vekt {

namespace {

// Indexed by image_format_t, so the order must follow the enum, with the name for unknown last.
const char* const k_names[] = {"JPEG", "PNG", "Raw", "TGA", "TIFF", "Unknown"};

bool starts_with(strview_t bytes, const unsigned char* signature, uint64_t n) {
  // The length is compared first, so memcmp does not read past short input.
  return bytes.length >= n && std::memcmp(bytes.text, signature, n) == 0;
}

}  // namespace

image_format_t image_format_sniff(strview_t bytes) {
  static const unsigned char jpeg[] = {0xFF, 0xD8};
  static const unsigned char png[] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
  static const unsigned char tiff_le[] = {0x49, 0x49, 0x2A, 0x00};
  static const unsigned char tiff_be[] = {0x4D, 0x4D, 0x00, 0x2A};
  if (bytes.length == 0) return IMAGE_FORMAT_UNKNOWN;
  if (starts_with(bytes, jpeg, 2)) return IMAGE_FORMAT_JPEG;
  // PNG and TIFF are looked for only in at least 8 bytes, though a TIFF signature takes 4.
  // IMAGE_FORMAT_RAW is never an answer of this function.
  if (bytes.length >= 8) {
    if (starts_with(bytes, png, 8)) return IMAGE_FORMAT_PNG;
    if (starts_with(bytes, tiff_le, 4) || starts_with(bytes, tiff_be, 4)) return IMAGE_FORMAT_TIFF;
  }
  // TGA has no signature: a colour-mapped or plain image type is the guess.
  const unsigned char* b = reinterpret_cast<const unsigned char*>(bytes.text);
  if (bytes.length >= 4 && b[1] == 1 && ((b[2] >= 1 && b[2] <= 3) || (b[2] >= 9 && b[2] <= 11)))
    return IMAGE_FORMAT_TGA;
  return IMAGE_FORMAT_UNKNOWN;
}

image_format_t image_format_from_extension(strview_t extension) {
  struct entry_t {
    const char* text;
    image_format_t format;
  };
  static const entry_t k_extensions[] = {
      {".NEF", IMAGE_FORMAT_RAW}, {".CR2", IMAGE_FORMAT_RAW},   {".CR1", IMAGE_FORMAT_RAW},
      {".CRW", IMAGE_FORMAT_RAW}, {".RAW", IMAGE_FORMAT_RAW},   {".DNG", IMAGE_FORMAT_RAW},
      {".JPG", IMAGE_FORMAT_JPEG}, {".JPEG", IMAGE_FORMAT_JPEG}, {".PNG", IMAGE_FORMAT_PNG},
      {".TIF", IMAGE_FORMAT_TIFF}, {".TIFF", IMAGE_FORMAT_TIFF}, {".TGA", IMAGE_FORMAT_TGA},
      {".TARGA", IMAGE_FORMAT_TGA},
  };
  char upper[8];
  // Leaves room for the terminator: at most 7 characters pass, and the longest entry, ".TARGA",
  // has 6.
  if (extension.length == 0 || extension.length >= sizeof upper) return IMAGE_FORMAT_UNKNOWN;
  // ASCII only, so the process locale plays no part.
  for (uint64_t i = 0; i < extension.length; ++i) {
    char c = extension.text[i];
    // strcmp would stop at an embedded zero and take ".PNG" followed by one for a match.
    if (c == 0) return IMAGE_FORMAT_UNKNOWN;
    upper[i] = (c >= 'a' && c <= 'z') ? (char)(c - 'a' + 'A') : c;
  }
  upper[extension.length] = 0;
  for (const entry_t& e : k_extensions)
    if (std::strcmp(upper, e.text) == 0) return e.format;
  return IMAGE_FORMAT_UNKNOWN;
}

image_format_t image_format_from_name(strview_t name) {
  for (int i = 0; i < IMAGE_FORMAT_UNKNOWN; ++i)
    if (strview_equal(name, strview_make(k_names[i]))) return (image_format_t)i;
  return IMAGE_FORMAT_UNKNOWN;
}

strview_t image_format_name(image_format_t format) {
  // Out-of-range codes are folded into unknown before they index the table.
  if (format < IMAGE_FORMAT_JPEG || format > IMAGE_FORMAT_UNKNOWN) format = IMAGE_FORMAT_UNKNOWN;
  return strview_make(k_names[format]);
}

}  // namespace vekt
