// Measures arbitrary bytes as UTF-8 text in a font of made-up advances:
// nothing past the text is read, and the extent stays within what the
// widest glyph and the line count allow.

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "vekt/graphics/font.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static vekt::font_t* font = [] {
    auto* f = new vekt::font_t();
    for (int i = 0; i < vekt::FONT_GLYPHS; ++i) f->glyphs[i].advance = 1 + i % 9;
    f->line_height = 12;
    return f;
  }();
  // A copy of exactly the input's size, so that a read past the view is a
  // read past the allocation.
  char* text = static_cast<char*>(malloc(size ? size : 1));
  for (size_t i = 0; i < size; ++i) text[i] = (char)data[i];
  vekt::font_extent_t e;
  vekt::font_text_extent(&e, font, vekt::strview_t{text, size}, 3, 1.5f);
  const float most_width = 6 + 9.0f * (float)size, most_height = 6 + 12 + 12 * 1.5f * (float)size;
  if (e.x != 0 || e.y != 0 || e.width < 6 || e.width > most_width || e.height < 6 || e.height > most_height) {
    fprintf(stderr, "broken: extent %g x %g of %zu bytes\n", (double)e.width, (double)e.height, size);
    abort();
  }
  free(text);
  return 0;
}
