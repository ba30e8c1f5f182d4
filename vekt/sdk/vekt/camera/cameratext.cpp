#include "vekt/camera/cameratext.h"

namespace vekt {

// The one escaping of outside text lives with the string type.
bool camera_text_append_escaped(string_t* out, strview_t text) { return string_append_escaped(out, text); }

bool camera_text_append_without_controls(string_t* out, strview_t text) {
  return string_append_without_controls(out, text);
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
