#pragma once
// Non-owning view of UTF-8 text. The text is never null; the empty view
// points at one shared "" so that views of nothing compare alike.

#include <cstdint>
#include <cstring>

namespace vekt {

extern const char strview_empty_text[1];

struct strview_t {
  const char* text = strview_empty_text;  // first byte; never null
  uint64_t length = 0;                    // bytes, without the NUL
};

extern const strview_t strview_empty;

// A view of a NUL-terminated text; null or "" give the empty view.
inline strview_t strview_make(const char* text) {
  if (!text || !*text) return strview_empty;
  return strview_t{text, (uint64_t)std::strlen(text)};
}

inline strview_t strview_make(const char* text, uint64_t length) {
  if (!text || length == 0) return strview_empty;
  return strview_t{text, length};
}

inline bool strview_equal(strview_t a, strview_t b) {
  return a.length == b.length && (a.text == b.text || std::memcmp(a.text, b.text, a.length) == 0);
}

}  // namespace vekt
