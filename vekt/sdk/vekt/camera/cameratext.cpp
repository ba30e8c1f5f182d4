#include "vekt/camera/cameratext.h"

namespace vekt {

namespace {

// Appends the stretches of `text` between control characters at once and
// hands each control character to `control`; false as soon as `out` cannot grow.
template <typename Control>
bool append_around_controls(string_t* out, strview_t text, Control control) {
  const char* p = text.text;
  const char* end = p + text.length;
  while (p < end) {
    const char* q = p;
    while (q < end && !camera_text_is_control((unsigned char)*q)) q++;
    if (q > p && !string_append(out, strview_t{p, (uint64_t)(q - p)})) return false;
    if (q == end) break;
    if (!control((unsigned char)*q)) return false;
    p = q + 1;
  }
  return true;
}

}  // namespace

bool camera_text_append_escaped(string_t* out, strview_t text) {
  return append_around_controls(out, text, [out](unsigned char c) {
    static const char hex[] = "0123456789abcdef";
    char escape[5] = {'\\', 'x', hex[c >> 4], hex[c & 15], 0};
    if (c == '\n' || c == '\r' || c == '\t') {
      escape[1] = c == '\n' ? 'n' : c == '\r' ? 'r' : 't';
      escape[2] = 0;
    }
    return string_append_cstr(out, escape) != nullptr;
  });
}

bool camera_text_append_without_controls(string_t* out, strview_t text) {
  return append_around_controls(out, text, [](unsigned char) { return true; });
}

strview_t camera_text_cap(strview_t text, uint64_t max) {
  if (text.length <= max) return text;
  uint64_t n = max;
  // Back off continuation bytes, then the lead byte whose sequence they cut.
  while (n > 0 && ((unsigned char)text.text[n] & 0xc0) == 0x80) --n;
  return strview_t{text.text, n};
}

camera_escaped_t::camera_escaped_t(strview_t text, uint64_t max) {
  string_init(&m_text);
  strview_t shown = camera_text_cap(text, max);
  camera_text_append_escaped(&m_text, shown);
  if (shown.length < text.length) string_append_cstr(&m_text, "...");
}

camera_escaped_t::~camera_escaped_t() { string_free(&m_text); }

}  // namespace vekt
