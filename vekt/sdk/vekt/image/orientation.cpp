/*
 * Turns the orientation tag of EXIF data into a code from 0 to 7, and composes such codes with
 * further mirrors and quarter turns. Reading goes from libexif's entry through its raw value to a
 * table lookup, and a failure on the way ends as ORIENTATION_UNKNOWN. The algebra works on the
 * code's bits alone, and nothing is kept between calls.
 */
#include "vekt/image/orientation.h"

#include <climits>

#include <libexif/exif-data.h>

namespace vekt {

namespace {

// Indexed by code, so the order must follow the values of orientation_t.
const char* const k_names[8] = {"None",  "Rotate270",        "Rotate180", "Rotate90",
                                "FlipY", "InverseTranspose", "FlipX",     "Transpose"};

bool is_code(orientation_t o) { return o >= 0 && o < 8; }

// The mask wraps turns modulo 4, for negative counts too, and drops a mirror bit carried in from
// the caller's sum: 6 + 2 = 8 gives 0 turns.
orientation_t make(int32_t mirror, int32_t turns) { return (orientation_t)(mirror | (turns & 3)); }

// The entry's first value by its EXIF format; 0 for another format or an
// entry too short to hold one.
int64_t entry_value(const ExifEntry* entry, ExifByteOrder order) {
  const unsigned char* d = entry->data;
  const unsigned int n = entry->size;
  if (!d) return 0;
  switch (entry->format) {
    case EXIF_FORMAT_BYTE: return n >= 1 ? d[0] : 0;
    case EXIF_FORMAT_SBYTE: return n >= 1 ? (int8_t)d[0] : 0;
    case EXIF_FORMAT_SHORT: return n >= 2 ? exif_get_short(d, order) : 0;
    case EXIF_FORMAT_SSHORT: return n >= 2 ? exif_get_sshort(d, order) : 0;
    case EXIF_FORMAT_LONG: return n >= 4 ? exif_get_long(d, order) : 0;
    case EXIF_FORMAT_SLONG: return n >= 4 ? exif_get_slong(d, order) : 0;
    default: return 0;
  }
}

}  // namespace

strview_t orientation_name(int32_t orientation) {
  if (orientation < 0 || orientation >= 8) return strview_make("Unknown");
  return strview_make(k_names[orientation]);
}

orientation_t orientation_from_exif(int64_t value) {
  // Indexed by the EXIF value less one: 6 picks entry 5, ORIENTATION_ROTATE90.
  static const orientation_t k_map[8] = {ORIENTATION_NONE,      ORIENTATION_FLIPX,         ORIENTATION_ROTATE180,
                                         ORIENTATION_FLIPY,     ORIENTATION_TRANSPOSE,     ORIENTATION_ROTATE90,
                                         ORIENTATION_INVERSE_TRANSPOSE, ORIENTATION_ROTATE270};
  if (value < 1 || value > 8) return ORIENTATION_UNKNOWN;
  return k_map[value - 1];
}

orientation_t orientation_flip_x(orientation_t o) {
  if (!is_code(o)) return o;
  // Code 0 becomes 4 | 2 = 6, and 6 becomes 0 again.
  return make((o ^ 4) & 4, o + 2);
}

orientation_t orientation_rotate_left(orientation_t o) {
  if (!is_code(o)) return o;
  return (o & 4) ? make(4, o - 1) : make(0, o + 1);
}

orientation_t orientation_rotate_right(orientation_t o) {
  if (!is_code(o)) return o;
  // Modulo 4, + 3 is one turn fewer and - 3 one more, which undoes orientation_rotate_left: 6 goes
  // left to 5, and 5 right to 4 | 2 = 6.
  return (o & 4) ? make(4, o - 3) : make(0, o + 3);
}

bool orientation_swaps_axes(orientation_t o) { return is_code(o) && (o & 1); }

orientation_t image_read_orientation(strview_t bytes) {
  if (bytes.length == 0) return ORIENTATION_UNKNOWN;
  // libexif takes the size as an unsigned int, so a longer input is clamped instead of wrapping to
  // a small size.
  const unsigned int size = bytes.length > UINT_MAX ? UINT_MAX : (unsigned int)bytes.length;
  ExifData* data = exif_data_new_from_data(reinterpret_cast<const unsigned char*>(bytes.text), size);
  if (!data) return ORIENTATION_UNKNOWN;
  orientation_t result = ORIENTATION_UNKNOWN;
  const ExifByteOrder order = exif_data_get_byte_order(data);
  for (int i = 0; i < EXIF_IFD_COUNT; ++i) {
    ExifEntry* entry = data->ifd[i] ? exif_content_get_entry(data->ifd[i], EXIF_TAG_ORIENTATION) : nullptr;
    if (!entry) continue;
    // The first entry found decides, even when its value is invalid: an unreadable one gives 0,
    // which maps to ORIENTATION_UNKNOWN.
    result = orientation_from_exif(entry_value(entry, order));
    break;
  }
  // The entries belong to data, so their values must be read before this.
  exif_data_unref(data);
  return result;
}

}  // namespace vekt
