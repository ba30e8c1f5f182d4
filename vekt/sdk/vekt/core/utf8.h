#pragma once
// UTF-8 walking and the character callbacks the string walkers take.

#include <cstdint>

namespace vekt {

struct utf8iter_t {
  int32_t codepoint = 0;     // current code point
  int64_t position = 0;      // byte position of the current code point
  int64_t length = 0;        // its byte length
  const char* text = nullptr;
};

inline utf8iter_t utf8iter_make(const char* text) {
  utf8iter_t it;
  it.text = text;
  return it;
}

// Moves to the next code point; false at the end of the text, at a lead byte
// that cannot start a sequence, or at a sequence cut short by the NUL.
bool utf8_next(utf8iter_t* it);
int utf8_length(int32_t codepoint);
// Writes the code point's UTF-8 bytes (utf8_length of them, at most 4) to
// `out` and returns their count.
int utf8_encode(int32_t codepoint, char* out);

using char_predicate_fn = bool (*)(int32_t codepoint);
using char_map_fn = int32_t (*)(int32_t codepoint);

bool char_is_space(int32_t c);
bool char_is_zero(int32_t c);
bool char_is_dot(int32_t c);
int32_t char_space_colon_to_underscore(int32_t c);
int32_t char_to_lower(int32_t c);
int32_t char_to_upper(int32_t c);

}  // namespace vekt
