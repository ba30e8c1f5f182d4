/*
 * Decodes UTF-8 one code point at a time through a caller-held iterator, encodes single code
 * points, and supplies the small character tests and mappings. The decoder masks continuation
 * bytes without checking their top bits, so it accepts some malformed text.
 */
#include "vekt/core/utf8.h"

namespace vekt {

bool utf8_next(utf8iter_t* it) {
  // A new iterator has position and length 0, so the first call reads byte 0. The iterator is
  // written only on success; after a failure it stays on the last code point.
  int64_t pos = it->position + it->length;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(it->text) + pos;
  unsigned lead = p[0];
  if (lead == 0) return false;
  int len;
  int32_t cp;
  if (lead < 0x80) {
    len = 1;
    cp = (int32_t)lead;
  } else if (lead < 0xE0) {
    // A stray continuation byte is read as a two-byte lead, as the walkers expect.
    len = 2;
    cp = (int32_t)(lead & 0x1F);
  } else if (lead < 0xF0) {
    len = 3;
    cp = (int32_t)(lead & 0x0F);
  } else if (lead < 0xF8) {
    len = 4;
    cp = (int32_t)(lead & 0x07);
  } else {
    return false;
  }
  // Testing each byte before going on keeps the read from passing the NUL. For C3 A9 the lead
  // leaves 3, and 3 << 6 | 0x29 gives 0xE9.
  for (int i = 1; i < len; ++i) {
    if (p[i] == 0) return false;
    cp = (cp << 6) | (int32_t)(p[i] & 0x3F);
  }
  it->codepoint = cp;
  it->position = pos;
  it->length = len;
  return true;
}

int utf8_length(int32_t codepoint) {
  if (codepoint < 0x80) return 1;
  if (codepoint < 0x800) return 2;
  if (codepoint < 0x10000) return 3;
  return 4;
}

int utf8_encode(int32_t cp, char* out) {
  if (cp < 0x80) {
    out[0] = (char)cp;
    return 1;
  }
  if (cp < 0x800) {
    out[0] = (char)(0xC0 | (cp >> 6));
    out[1] = (char)(0x80 | (cp & 0x3F));
    return 2;
  }
  // For example 0x20AC becomes E2 82 AC. No terminating NUL is written.
  if (cp < 0x10000) {
    out[0] = (char)(0xE0 | (cp >> 12));
    out[1] = (char)(0x80 | ((cp >> 6) & 0x3F));
    out[2] = (char)(0x80 | (cp & 0x3F));
    return 3;
  }
  out[0] = (char)(0xF0 | (cp >> 18));
  out[1] = (char)(0x80 | ((cp >> 12) & 0x3F));
  out[2] = (char)(0x80 | ((cp >> 6) & 0x3F));
  out[3] = (char)(0x80 | (cp & 0x3F));
  return 4;
}

bool char_is_space(int32_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool char_is_zero(int32_t c) { return c == '0'; }
bool char_is_dot(int32_t c) { return c == '.'; }
int32_t char_space_colon_to_underscore(int32_t c) { return (c == ' ' || c == ':') ? '_' : c; }
// ASCII only, by hand: the runtime's tolower/toupper follow the process locale,
// which Qt sets from the environment.
int32_t char_to_lower(int32_t c) { return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c; }
int32_t char_to_upper(int32_t c) { return (c >= 'a' && c <= 'z') ? c - ('a' - 'A') : c; }

}  // namespace vekt
