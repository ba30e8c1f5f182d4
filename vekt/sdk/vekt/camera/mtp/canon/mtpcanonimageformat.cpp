/*
 * Converts Canon image-format values between the wire records, one packed 64-bit number and
 * display text. The reader folds up to two entries of kind, size and quality into the number, the
 * writer turns the number back into entries, and the text function names them for the user. All
 * three depend on the same layout: the entry count in bits 0-7, kinds from bit 8, sizes from bit
 * 24 and qualities from bit 40, one byte per entry.
 */
#include "vekt/camera/mtp/canon/mtpcanon.h"

namespace vekt {

using namespace canon_detail;

namespace canon_detail {

bool is_image_format(uint32_t code) { return code >= PROP_IMAGE_FORMAT && code <= PROP_IMAGE_FORMAT_EXT_HD; }

}  // namespace canon_detail

// Works on a local position, so a failed read leaves both the caller's position and packed
// untouched. One entry of kind 1, size 0 and quality 3 packs to 0x30000000101.
bool mtp_canon_read_image_format(const mtpbuffer_t* buffer, uint64_t* position, uint64_t* packed) {
  uint64_t p = *position;
  uint32_t count;
  if (!mtpbuffer_read_u32(buffer, &p, &count)) return false;
  uint8_t kind[2] = {0, 0}, size[2] = {0, 0}, quality[2] = {0, 0};
  uint32_t kept = 0;
  for (uint32_t i = 0; i < count; ++i) {
    uint64_t start = p;
    uint32_t entry;
    if (!mtpbuffer_read_u32(buffer, &p, &entry)) return false;
    // Every entry is skipped by its own size, so one the reader does not
    // keep cannot shift the values after it.
    if (entry < 4 || entry > mtpbuffer_remaining(buffer, start)) return false;
    if (i < 2) {
      uint32_t k, s, q;
      // An entry's length counts its own length word, so 16 bytes are the least that hold three
      // more words.
      if (entry < 16 || !mtpbuffer_read_u32(buffer, &p, &k) || !mtpbuffer_read_u32(buffer, &p, &s) ||
          !mtpbuffer_read_u32(buffer, &p, &q))
        return false;
      kind[i] = (uint8_t)k;
      size[i] = (uint8_t)s;
      quality[i] = (uint8_t)q;
      ++kept;
    }
    p = start + entry;
  }
  *packed = (uint64_t)kept | (uint64_t)kind[0] << 8 | (uint64_t)kind[1] << 16 | (uint64_t)size[0] << 24 |
            (uint64_t)size[1] << 32 | (uint64_t)quality[0] << 40 | (uint64_t)quality[1] << 48;
  *position = p;
  return true;
}

// Expects packed in the reader's layout. A failed write ends the loop, but position may already
// have moved past the words written before it.
bool mtp_canon_write_image_format(mtpbuffer_t* buffer, uint64_t* position, uint64_t packed) {
  uint32_t n = mtp_canon_image_format_count(packed);
  if (n > 2) n = 2;
  bool ok = mtpbuffer_write_u32(buffer, position, n);
  for (uint32_t i = 0; i < n && ok; ++i) {
    // For the second entry, i = 1, the shifts are 16, 32 and 48.
    ok = mtpbuffer_write_u32(buffer, position, 16) &&
         mtpbuffer_write_u32(buffer, position, (uint32_t)(packed >> (8 + 8 * i)) & 0xFF) &&
         mtpbuffer_write_u32(buffer, position, (uint32_t)(packed >> (24 + 8 * i)) & 0xFF) &&
         mtpbuffer_write_u32(buffer, position, (uint32_t)(packed >> (40 + 8 * i)) & 0xFF);
  }
  return ok;
}

namespace {

// The leading space lets the result be joined straight onto the kind and quality; an unlisted size
// adds nothing.
const char* size_text(uint32_t size) {
  switch (size) {
    case 0: return " Large";
    case 1: return " Medium";
    case 2: return " Small";
    case 5: return " Medium1";
    case 6: return " Medium2";
    case 14: return " Small1";
    case 15: return " Small2";
    case 16: return " Small3";
    default: return "";
  }
}

}  // namespace

void mtp_canon_quality_text(string_t* out, const mtpvalue_t* value) {
  string_clear(out);
  if (value->type != MTP_TYPE_UINT64) {
    string_assign_cstr(out, "unknown");
    return;
  }
  uint64_t packed = value->integer;
  uint32_t n = mtp_canon_image_format_count(packed);
  if (n > 2) n = 2;
  for (uint32_t i = 0; i < n; ++i) {
    uint32_t kind = (packed >> (8 + 8 * i)) & 0xFF, size = (packed >> (24 + 8 * i)) & 0xFF,
             quality = (packed >> (40 + 8 * i)) & 0xFF;
    const char* k = "unknown";
    const char* q = "";
    const char* s = "";
    if (kind == 1) {
      k = "JPEG";
      q = quality == 1   ? " Basic"
          : quality == 2 ? " Normal"
          : quality == 3 ? " Fine"
          : quality == 5 ? " Superfine"
                         : "";
      s = size_text(size);
    } else if (kind == 6) {
      // Canon's smaller raw files are M-RAW and S-RAW: each size its own
      // name, so no two choices read the same.
      k = size == 1 ? "MRAW" : size == 2 ? "SRAW" : "RAW";
      // Sizes 1 and 2 are already told by the name, so only larger ones add a word: size 5 gives
      // "RAW Medium1".
      if (size > 2) s = size_text(size);
    }
    if (i) string_append_cstr(out, " + ");
    string_append_format(out, "%s%s%s", k, q, s);
  }
}

}  // namespace vekt
