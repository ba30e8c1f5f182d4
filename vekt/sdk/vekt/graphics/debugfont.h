#pragma once
// Text without a font file: a fixed-width face of 10 x 14 glyphs for the
// character codes 0 to 255, carried in the program as a 256 x 256
// luminance-alpha bitmap (made from DejaVu Sans Mono at build time), so
// statistics and diagnostics show before, or without, the font server.
// Reference-counted like the shape library it draws through; GL thread only.

#include <cstdint>

#include "vekt/core/strview.h"

namespace vekt {

class GraphicsDevice;
struct font_t;

// The built-in glyph bitmap: 256 x 256 pixels of two bytes, each 0 or 255.
extern const uint8_t debugfont_bitmap[131072];

// The first start starts the shape library and sets up the font ("DebugFont",
// line height 14, advance 10, the bitmap as its texture, whose version moves
// at each start so every device uploads it); the colour becomes white.
bool debugfont_library_initialise();
// The release that reaches zero also stops the shape library and gives the
// font's texture back to the devices for disposal.
void debugfont_library_release();

int32_t debugfont_line_height();
// The font itself, for shapes that want it; valid while the library runs.
const font_t* debugfont_font();
// The colour the next texts are drawn in (r, g, b, a).
void debugfont_set_colour(float r, float g, float b, float a);

// The text with its block above and to the right of (x, y), in window pixels.
void debugfont_draw(GraphicsDevice* device, float x, float y, strview_t text);
void debugfont_printf(GraphicsDevice* device, float x, float y, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

}  // namespace vekt
