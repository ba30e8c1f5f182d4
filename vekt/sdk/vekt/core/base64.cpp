/*
 * Turns bytes into Base64 text and back, working on groups of three bytes and four characters
 * through a 24-bit integer. Encoding reads the alphabet directly, while decoding goes through a
 * reverse table built from the same alphabet, so the two directions cannot drift apart. Both size
 * their output first and then write into the reserved block by index.
 */
#include "vekt/core/base64.h"

#include <cstring>

namespace vekt {

namespace {

const char k_alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// 6-bit value of every byte; '=' and bytes outside the alphabet give 0.
struct decode_table_t {
  uint8_t value[256];
  decode_table_t() {
    std::memset(value, 0, sizeof value);
    for (int i = 0; i < 64; ++i) value[(unsigned char)k_alphabet[i]] = (uint8_t)i;
  }
};

// A function-local static is built on the first call, and C++ makes that safe when several threads
// decode at once.
const decode_table_t& decode_table() {
  static const decode_table_t table;
  return table;
}

}  // namespace

bool base64_encode(strview_t bytes, string_t* out) {
  string_clear(out);
  if (bytes.length == 0) return false;
  // Rounds up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
  uint64_t size = (bytes.length + 2) / 3 * 4;
  char* text = nullptr;
  if (!string_reserve(out, size, &text) || !text) return false;
  const unsigned char* in = reinterpret_cast<const unsigned char*>(bytes.text);
  uint64_t i = 0, o = 0;
  for (; i + 3 <= bytes.length; i += 3) {
    uint32_t v = (uint32_t)in[i] << 16 | (uint32_t)in[i + 1] << 8 | in[i + 2];
    text[o++] = k_alphabet[v >> 18];
    text[o++] = k_alphabet[(v >> 12) & 63];
    text[o++] = k_alphabet[(v >> 6) & 63];
    text[o++] = k_alphabet[v & 63];
  }
  uint64_t left = bytes.length - i;
  // One byte left fills two characters: "M" (77) gives 19 and 16, so "TQ==". Two bytes fill three:
  // "Ma" gives "TWE=".
  if (left == 1) {
    text[o++] = k_alphabet[in[i] >> 2];
    text[o++] = k_alphabet[(in[i] & 3) << 4];
    text[o++] = '=';
    text[o++] = '=';
  } else if (left == 2) {
    uint32_t v = (uint32_t)in[i] << 8 | in[i + 1];
    text[o++] = k_alphabet[v >> 10];
    text[o++] = k_alphabet[(v >> 4) & 63];
    text[o++] = k_alphabet[(v & 15) << 2];
    text[o++] = '=';
  }
  string_set_length(out, o);
  return true;
}

bool base64_decode(buffer_t* out, strview_t text) {
  out->data = nullptr;
  out->length = 0;
  if (text.length == 0 || text.length % 4 != 0) return false;
  uint64_t size = text.length / 4 * 3;
  void* data = nullptr;
  if (!buffer_reserve(out, size, &data) || !data) return false;
  const uint8_t* table = decode_table().value;
  // Unsigned bytes: text beyond ASCII must not index before the table.
  const unsigned char* in = reinterpret_cast<const unsigned char*>(text.text);
  uint8_t* bytes = static_cast<uint8_t*>(data);
  for (uint64_t i = 0, o = 0; i < text.length; i += 4, o += 3) {
    uint32_t v = (uint32_t)table[in[i]] << 18 | (uint32_t)table[in[i + 1]] << 12 |
                 (uint32_t)table[in[i + 2]] << 6 | table[in[i + 3]];
    bytes[o] = (uint8_t)(v >> 16);
    bytes[o + 1] = (uint8_t)(v >> 8);
    bytes[o + 2] = (uint8_t)v;
  }
  // The loop above wrote three bytes for a padded group too. "TQ==" decodes to 77, 0, 0, and its
  // two pads cut the size from 3 to 1.
  uint64_t pads = 0;
  while (pads < 4 && in[text.length - 1 - pads] == '=') ++pads;
  if (pads == 1 || pads == 2) size -= pads;
  out->length = size;
  bytes[size] = 0;
  return true;
}

}  // namespace vekt
