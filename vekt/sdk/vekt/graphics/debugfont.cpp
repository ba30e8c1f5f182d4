/*
 * Draws text with a built-in fixed-width bitmap font by handing text shapes to the shape library.
 * A process-wide, reference-counted state holds the font, the current colour and the printf
 * buffer. The first initialise brings up the shape library and fills the glyph table, and the last
 * release undoes this; draws outside that span do nothing. The state has no lock, so calls must
 * not overlap between threads.
 */
#include "vekt/graphics/debugfont.h"

#include <cstdarg>

#include "vekt/core/log.h"
#include "vekt/core/string.h"
#include "vekt/graphics/font.h"
#include "vekt/graphics/gl.h"
#include "vekt/graphics/shape.h"

namespace vekt {

namespace {

constexpr int32_t k_side = 256;
constexpr int32_t k_cell = 16;
constexpr int32_t k_advance = 10;
constexpr int32_t k_line_height = 14;

struct library_t {
  int32_t count = 0;
  font_t font;
  float colour[4] = {1, 1, 1, 1};
  string_t text;  // the printf buffer, kept from call to call
  library_t() { string_init(&text); }
};

library_t& library() {
  static library_t* state = new library_t();  // never destroyed: devices may dispose the texture during exit
  return *state;
}

void set_up_font(font_t* f) {
  stringid_create(&f->name, strview_make("DebugFont"));
  stringid_clear(&f->key);
  f->size = 0;
  f->descent = 0;
  f->line_height = k_line_height;
  pixelbuffer_t& p = f->texture.pixels;
  p.format = PIXELFORMAT_LA8;
  p.width = k_side;
  p.height = k_side;
  p.stride = k_side;
  // GL only reads it: the texture views the bitmap and never writes it.
  p.data = const_cast<uint8_t*>(debugfont_bitmap);
  p.size = sizeof debugfont_bitmap;
  p.capacity = sizeof debugfont_bitmap;
  // The bitmap is static data, so the pixel buffer must not be marked as its owner.
  p.owns = false;
  f->texture.minFilter = (int32_t)gl::NEAREST;
  f->texture.magFilter = (int32_t)gl::NEAREST;
  f->texture.header.touch();
  f->texture.header.touch();
  // The bitmap is a grid of 16 by 16 cells, indexed by glyph number. Glyph 65 sits in column 1,
  // row 4, so it spans texels 19 to 29 across and 65 to 79 down. That 10 by 14 area matches the
  // advance and line height, giving one texel per unit.
  for (int32_t k = 0; k < FONT_GLYPHS; ++k) {
    const int32_t m = k % 16, n = k / 16;
    font_glyph_t& g = f->glyphs[k];
    g.advance = k_advance;
    g.left = 0;
    g.bottom = 0;
    g.right = (float)k_advance;
    g.top = (float)k_line_height;
    g.texture_left = (float)(k_cell * m + 3) / (float)k_side;
    g.texture_right = (float)(k_cell * m + 13) / (float)k_side;
    g.texture_bottom = (float)(k_cell * n + 15) / (float)k_side;
    g.texture_top = (float)(k_cell * n + 1) / (float)k_side;
  }
}

}  // namespace

bool debugfont_library_initialise() {
  library_t& lib = library();
  if (lib.count > 0) {
    ++lib.count;
    return true;
  }
  // count is still 0 here, so after a failure a later call tries again from the start.
  if (!shape_library_initialise()) return false;
  for (font_glyph_t& g : lib.font.glyphs) g = font_glyph_t{};
  set_up_font(&lib.font);
  // A colour set before the first initialise is replaced by white.
  debugfont_set_colour(1, 1, 1, 1);
  lib.count = 1;
  log_text(LOG_LEVEL_INFO, LOG_CAT_GENERAL, "debugfont library initialised");
  return true;
}

void debugfont_library_release() {
  library_t& lib = library();
  // Surplus releases are ignored, so count never goes below 0.
  if (lib.count <= 0) return;
  if (--lib.count > 0) return;
  shape_library_release();
  stringid_clear(&lib.font.name);
  stringid_clear(&lib.font.key);
  // Not owned: release only disposes the GL instances and empties the view.
  lib.font.texture.release();
  string_free(&lib.text);
  log_text(LOG_LEVEL_INFO, LOG_CAT_GENERAL, "debugfont_library_released");
}

int32_t debugfont_line_height() { return k_line_height; }

const font_t* debugfont_font() { return &library().font; }

void debugfont_set_colour(float r, float g, float b, float a) {
  float* c = library().colour;
  c[0] = r;
  c[1] = g;
  c[2] = b;
  c[3] = a;
}

void debugfont_draw(GraphicsDevice* device, float x, float y, strview_t text) {
  library_t& lib = library();
  if (lib.count <= 0) return;
  shape_t shape;
  shape_init(&shape);
  shape.primitives = SHAPE_TEXT;
  shape.font = &lib.font;
  shape.text = text;
  // The colour is copied at draw time, so a later debugfont_set_colour affects only later draws.
  for (int i = 0; i < 4; ++i) shape.colours[SHAPE_COLOUR_TEXT][i] = lib.colour[i];
  shape_draw_at(device, &shape, x, y);
}

void debugfont_printf(GraphicsDevice* device, float x, float y, const char* format, ...) {
  library_t& lib = library();
  if (lib.count <= 0) return;
  va_list args;
  va_start(args, format);
  // Each call overwrites the shared buffer, so an argument must not point into the text of an
  // earlier call.
  string_vformat(&lib.text, format, args);
  va_end(args);
  debugfont_draw(device, x, y, lib.text);
}

}  // namespace vekt
