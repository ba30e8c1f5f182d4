/*
 * Compares the first three bytes and narrows the view, copying no text.
 */
#include "common/src/utf8mark.h"

#include <cstring>

namespace vekt {

strview_t utf8_skip_mark(strview_t text) {
  if (text.length >= 3 && std::memcmp(text.text, "\xEF\xBB\xBF", 3) == 0) {
    text.text += 3;
    text.length -= 3;
  }
  return text;
}

}  // namespace vekt
