/*
 * Draws flat shapes, texture grids and text by streaming vertices through two shared buffers. A
 * draw first works out the bounds from size, anchor and text, sets the matrices once, then issues
 * the requested primitives back to front, each with its program, colour and vertex format. The
 * buffers and formats live in one reference-counted library that must be initialised before
 * anything appears and is tied to the thread that started it. Text goes through a resumable walk
 * that turns code points into glyph quads, so a long string can be split over several buffer
 * slots.
 */
#include "vekt/graphics/shape.h"

#include <cassert>
#include <cstring>
#include <thread>

#include "vekt/core/log.h"
#include "vekt/graphics/font.h"
#include "vekt/graphics/graphicsdevice.h"
#include "vekt/graphics/texturegrid.h"

namespace vekt {

namespace {

// A vertex takes 24 bytes: five floats and four colour bytes. Both slot sizes are whole multiples
// of that.
constexpr uint64_t k_shape_slot_bytes = 2400;  // 100 vertices
constexpr uint64_t k_shape_slots = 1024;
// Of the 1024 vertices a slot holds, 1020 are used, which is 170 whole glyphs; a glyph is not
// split between two slots.
constexpr uint64_t k_text_slot_bytes = 24576;  // 1024 vertices
constexpr uint64_t k_text_slots = 64;
// Whole glyphs of six vertices that fit a text slot.
constexpr uint64_t k_text_piece = k_text_slot_bytes / sizeof(shape_vertex_t) / 6 * 6;

// Holds one count per successful initialise; the buffers and formats are usable while it is above
// 0.
struct library_t {
  int32_t count = 0;
  VertexFormat plain;
  VertexFormat textured;
  DrawBuffer shapes;
  DrawBuffer text;
  std::thread::id thread;  // the one thread that draws with the buffers
};

library_t& library() {
  static library_t* state = new library_t();  // never destroyed: static shapes may draw during exit
  return *state;
}

// An assert, so builds with NDEBUG do not check the thread.
void check_thread() {
  assert(std::this_thread::get_id() == library().thread && "shapes are drawn on the thread that started them");
}

void write_matrix(ScopeParameter* p, const float* m) {
  if (!p || !p->data || p->size < 16 * sizeof(float)) return;
  // Unchanged contents keep their version: the device loads a matrix only
  // when the version moves, so shapes drawn one after the other with the
  // same matrix cost no GL calls for it.
  if (std::memcmp(p->data, m, 16 * sizeof(float)) == 0) return;
  std::memcpy(p->data, m, 16 * sizeof(float));
  scopeparameter_touch(p);
}

// The sampler parameter stores the pointer itself, so the pointer's bytes are copied, not the
// texture. Unlike a matrix, it is touched on each call, even for the same texture.
void set_texture(GraphicsDevice* device, Texture* texture) {
  device->unitTextures[0] = texture;
  ScopeParameter* p = device->textureParameters[0];
  if (p && p->data && p->size >= sizeof texture) {
    std::memcpy(p->data, &texture, sizeof texture);
    scopeparameter_touch(p);
  }
}

// The second texture coordinate is named `t` here because `v` is already the vertex.
inline void vertex(shape_vertex_t* v, float x, float y, float u, float t, const uint8_t* colour) {
  v->x = x;
  v->y = y;
  v->z = 0;
  v->u = u;
  v->v = t;
  std::memcpy(v->colour, colour, 4);
}

// Reserves, fills and draws `n` vertices of the shape buffer; nothing when
// they do not fit (the reserve logs it).
template <typename Fill>
void stream(GraphicsDevice* device, VertexFormat* format, uint32_t mode, uint64_t n, Fill fill) {
  // `fill` has to write all `n` vertices, since the draw sends `n` regardless. The draw must
  // follow its own reserve, before another reserve on the same buffer.
  library_t& lib = library();
  VertexSpan span;
  if (!lib.shapes.reserve24(n, &span)) return;
  fill(static_cast<shape_vertex_t*>(span.data));
  lib.shapes.draw(device, format, mode, n);
}

// The corners go in strip order, lower left, lower right, upper left, upper right, so the two
// triangles share a diagonal. Texture coordinates u0, v0 belong to the corner at x0, y0.
void draw_quad(GraphicsDevice* device, VertexFormat* format, const rect_t& r, float u0, float v0, float u1,
               float v1, const uint8_t* colour) {
  stream(device, format, gl::TRIANGLE_STRIP, 4, [&](shape_vertex_t* v) {
    vertex(&v[0], r.x0, r.y0, u0, v0, colour);
    vertex(&v[1], r.x1, r.y0, u1, v0, colour);
    vertex(&v[2], r.x0, r.y1, u0, v1, colour);
    vertex(&v[3], r.x1, r.y1, u1, v1, colour);
  });
}

void draw_texture_grid(GraphicsDevice* device, const shape_t* s, const rect_t& b, const float* transform,
                       const uint8_t* colour) {
  const TextureGrid* grid = s->grid;
  // An empty grid has no scale to draw by.
  if (!grid || grid->view.width <= 0 || grid->view.height <= 0) return;
  // Tiles are placed in view units and scaled to the shape. A view 2000 wide in a shape 1000 wide
  // gives 0.5, so a tile at 512 of width 512 covers 256 to 512 from the left edge.
  const float sx = s->width / (float)grid->view.width, sy = s->height / (float)grid->view.height;
  const float W = (float)device->targetWidth, H = (float)device->targetHeight;
  library_t& lib = library();
  for (uint64_t i = 0; i < grid->tiles.count; ++i) {
    const TextureGridTile& t = grid->tiles.data[i];
    rect_t quad{b.x0 + t.x * sx, b.y0 + t.y * sy, b.x0 + (t.x + t.width) * sx, b.y0 + (t.y + t.height) * sy};
    rect_t seen;
    // Tiles are culled one by one after the transform, so a zoomed-in grid binds and draws only
    // the textures that reach the target.
    rect_transform(&seen, &quad, transform);
    if (!rect_in_view(&seen, W, H)) continue;
    set_texture(device, t.texture);
    // Row 0 of a cell is the top of its part of the image.
    draw_quad(device, &lib.textured, quad, 0, t.v, t.u, 0, colour);
  }
}

void draw_grid_lines(GraphicsDevice* device, const shape_t* s, const rect_t& b, const uint8_t* colour) {
  // No divisions give no spacing to draw lines at.
  if (s->rows <= 0 || s->columns <= 0) return;
  // Columns + 1 vertical lines, then rows + 1 horizontal ones, streamed in
  // pieces of whole lines that fit a slot: a grid as dense as the display
  // allows is more than one slot holds.
  const uint64_t lines = (uint64_t)s->columns + 1 + (uint64_t)s->rows + 1;
  // Two vertices a line make 50 lines a slot. With 100 columns and 60 rows there are 101 + 61 =
  // 162 lines, sent as 50, 50, 50 and 12.
  const uint64_t piece = k_shape_slot_bytes / sizeof(shape_vertex_t) / 2;
  for (uint64_t first = 0; first < lines; first += piece) {
    const uint64_t n = lines - first < piece ? lines - first : piece;
    stream(device, &library().plain, gl::LINES, 2 * n, [&](shape_vertex_t* v) {
      for (uint64_t l = first; l < first + n; ++l, v += 2) {
        // One index runs over both directions, so a piece may hold the last vertical and the first
        // horizontal lines. With 4 columns, 0 to 4 are vertical and 5 is the horizontal line of
        // row 0.
        if (l <= (uint64_t)s->columns) {
          const float x = b.x0 + (float)l * s->width / (float)s->columns;
          vertex(&v[0], x, b.y0, 0, 0, colour);
          vertex(&v[1], x, b.y1, 0, 0, colour);
        } else {
          const float y = b.y0 + (float)(l - (uint64_t)s->columns - 1) * s->height / (float)s->rows;
          vertex(&v[0], b.x0, y, 0, 0, colour);
          vertex(&v[1], b.x1, y, 0, 0, colour);
        }
      }
    });
  }
}

// The strip alternates inner and outer corners around the box and repeats the first pair to close
// the ring. It grows outward by border_width, beyond what shape_bounds reports.
void draw_border(GraphicsDevice* device, const shape_t* s, const rect_t& b, const uint8_t* colour) {
  const float w = s->border_width;
  stream(device, &library().plain, gl::TRIANGLE_STRIP, 10, [&](shape_vertex_t* v) {
    vertex(&v[0], b.x0, b.y0, 0, 0, colour);
    vertex(&v[1], b.x0 - w, b.y0 - w, 0, 0, colour);
    vertex(&v[2], b.x1, b.y0, 0, 0, colour);
    vertex(&v[3], b.x1 + w, b.y0 - w, 0, 0, colour);
    vertex(&v[4], b.x1, b.y1, 0, 0, colour);
    vertex(&v[5], b.x1 + w, b.y1 + w, 0, 0, colour);
    vertex(&v[6], b.x0, b.y1, 0, 0, colour);
    vertex(&v[7], b.x0 - w, b.y1 + w, 0, 0, colour);
    vertex(&v[8], b.x0, b.y0, 0, 0, colour);
    vertex(&v[9], b.x0 - w, b.y0 - w, 0, 0, colour);
  });
}

void draw_outline(GraphicsDevice* device, const rect_t& b, const uint8_t* colour) {
  // The fifth vertex repeats the first, because a line strip does not close itself.
  stream(device, &library().plain, gl::LINE_STRIP, 5, [&](shape_vertex_t* v) {
    vertex(&v[0], b.x0, b.y0, 0, 0, colour);
    vertex(&v[1], b.x1, b.y0, 0, 0, colour);
    vertex(&v[2], b.x1, b.y1, 0, 0, colour);
    vertex(&v[3], b.x0, b.y1, 0, 0, colour);
    vertex(&v[4], b.x0, b.y0, 0, 0, colour);
  });
}

void draw_text(GraphicsDevice* device, const shape_t* s, const rect_t& b) {
  if (!s->font || s->text.length == 0) return;
  library_t& lib = library();
  // The device's texture slot takes a non-const pointer, hence the cast.
  set_texture(device, const_cast<Texture*>(&s->font->texture));
  shape_textwalk_t walk;
  shape_textwalk_begin(&walk, s, &b);
  // A text longer than one slot goes out in slot-sized pieces, each piece
  // reserved for the bytes still to come (a glyph takes at least one).
  while (!shape_textwalk_done(&walk)) {
    // Six vertices per remaining byte is an upper bound. For 200 one-byte glyphs the first piece
    // asks for 1200, is cut to 1020 and writes 170 glyphs; the second asks for the 180 vertices
    // left.
    uint64_t room = 6 * (walk.text.length - walk.at);
    if (room > k_text_piece) room = k_text_piece;
    VertexSpan span;
    if (!lib.text.reserve24(room, &span)) return;
    const uint64_t written = shape_textwalk_next(&walk, static_cast<shape_vertex_t*>(span.data), room);
    // A piece can come back without a glyph, for instance when only newlines remained; the
    // reserved room is then left undrawn.
    if (written == 0) break;
    lib.text.draw(device, &lib.textured, gl::TRIANGLES, written);
  }
}

}  // namespace

// Transforms two opposite corners and sorts the results, so a flip still gives x0 <= x1. The box
// is exact for scaling, translation and quarter turns; other rotations or shears would need all
// four corners. `out` may be `r`, as the inputs are read before anything is written.
void rect_transform(rect_t* out, const rect_t* r, const float* m) {
  const float ax = m[0] * r->x0 + m[4] * r->y0 + m[12], ay = m[1] * r->x0 + m[5] * r->y0 + m[13];
  const float bx = m[0] * r->x1 + m[4] * r->y1 + m[12], by = m[1] * r->x1 + m[5] * r->y1 + m[13];
  out->x0 = ax < bx ? ax : bx;
  out->x1 = ax < bx ? bx : ax;
  out->y0 = ay < by ? ay : by;
  out->y1 = ay < by ? by : ay;
}

// Clips to the target and asks whether area is left. With a width of 800, a box from 790 to 900
// keeps 10 pixels, while one from 800 to 900 only touches the edge and is out.
bool rect_in_view(const rect_t* r, float width, float height) {
  const float left = r->x0 > 0 ? r->x0 : 0, right = r->x1 < width ? r->x1 : width;
  const float bottom = r->y0 > 0 ? r->y0 : 0, top = r->y1 < height ? r->y1 : height;
  return right > left && top > bottom;
}

uint8_t colour_component_byte(float value) {
  // NaN fails both tests and stays 0.
  if (!(value > 0)) return 0;
  if (value >= 1) return 255;
  // Adding a half rounds to nearest: 0.5 gives 127.5 + 0.5 = 128. Values just under 1 stay below
  // 256, so the cast cannot overflow.
  return (uint8_t)(value * 255.0f + 0.5f);
}

void colour_to_bytes(const float* rgba, uint8_t* out) {
  for (int i = 0; i < 4; ++i) out[i] = colour_component_byte(rgba[i]);
}

void shape_init(shape_t* shape) { *shape = shape_t{}; }

// The local origin is the anchor point. A width of 200 spans 0 to 200 with the left flag, -200 to
// 0 with the right one and -100 to 100 with neither; left wins if both are set. The top flag puts
// the box from 0 upwards in y, the bottom flag from -height to 0.
rect_t shape_bounds(const shape_t* s) {
  float width = s->width, height = s->height;
  // Text can enlarge the box but not shrink it, so a fill or outline drawn with the same bounds
  // encloses the text.
  if ((s->primitives & SHAPE_TEXT) && s->font) {
    font_extent_t extent;
    font_text_extent(&extent, s->font, s->text, s->text_padding, s->line_spacing);
    if (extent.width > width) width = extent.width;
    if (extent.height > height) height = extent.height;
  }
  rect_t r;
  if (s->anchor & SHAPE_ANCHOR_LEFT)
    r.x0 = 0;
  else if (s->anchor & SHAPE_ANCHOR_RIGHT)
    r.x0 = -width;
  else
    r.x0 = -width / 2;
  if (s->anchor & SHAPE_ANCHOR_TOP)
    r.y0 = 0;
  else if (s->anchor & SHAPE_ANCHOR_BOTTOM)
    r.y0 = -height;
  else
    r.y0 = -height / 2;
  r.x1 = r.x0 + width;
  r.y1 = r.y0 + height;
  return r;
}

void shape_set_matrices(GraphicsDevice* device, const float* m) {
  // The offset puts lines and edges on pixel centres; in column-vector terms
  // it is applied after the transform, so it adds 0.375 x row 3 to rows 0
  // and 1.
  float model[16];
  std::memcpy(model, m, sizeof model);
  // `c` runs over columns and 4 * c + 3 is that column's row 3 element. For an affine matrix only
  // the last is non-zero, so a translation of 10 becomes 10.375 and the scale is untouched.
  for (int c = 0; c < 4; ++c) {
    model[4 * c + 0] += 0.375f * m[4 * c + 3];
    model[4 * c + 1] += 0.375f * m[4 * c + 3];
  }
  write_matrix(device->modelViewParameter, model);
  // A target without size counts as 1 pixel, which avoids dividing by zero.
  const float W = device->targetWidth > 0 ? (float)device->targetWidth : 1;
  const float H = device->targetHeight > 0 ? (float)device->targetHeight : 1;
  // Maps x from 0..W and y from 0..H to -1..1, with y pointing up, so world units are target
  // pixels. That is what lets rect_in_view compare world boxes with the target size directly.
  const float projection[16] = {2 / W, 0, 0, 0, 0, 2 / H, 0, 0, 0, 0, -2, 0, -1, -1, -1, 1};
  write_matrix(device->projectionParameter, projection);
}

// The order of the blocks is the paint order: fill at the back, then grid and image, lines,
// border, outline, and text on top. The program has to match the vertex format, so each block sets
// it again before drawing.
void shape_draw(GraphicsDevice* device, const shape_t* s, const float* transform) {
  library_t& lib = library();
  // Drawing before the library starts or after its last release is silently ignored, and is tested
  // before the buffers are touched.
  if (lib.count <= 0) return;
  check_thread();
  const rect_t b = shape_bounds(s);
  shape_set_matrices(device, transform);
  // Only the colours of the primitives drawn are converted.
  uint8_t colour[4];
  const uint32_t p = s->primitives;
  if (p & SHAPE_FILL) {
    device->program = s->plain_program;
    colour_to_bytes(s->colours[SHAPE_COLOUR_FILL], colour);
    draw_quad(device, &lib.plain, b, 0, 0, 0, 0, colour);
  }
  if (p & (SHAPE_TEXTURE_GRID | SHAPE_IMAGE)) colour_to_bytes(s->colours[SHAPE_COLOUR_TINT], colour);
  if (p & SHAPE_TEXTURE_GRID) {
    device->program = s->textured_program;
    draw_texture_grid(device, s, b, transform, colour);
  }
  if (p & SHAPE_IMAGE) {
    device->program = s->textured_program;
    set_texture(device, s->texture);
    // Here v = 0 lies at the bottom edge, the reverse of the grid's tiles.
    draw_quad(device, &lib.textured, b, 0, 0, 1, 1, colour);
  }
  if (p & SHAPE_GRID_LINES) {
    device->program = s->plain_program;
    colour_to_bytes(s->colours[SHAPE_COLOUR_GRID], colour);
    draw_grid_lines(device, s, b, colour);
  }
  if (p & SHAPE_BORDER) {
    device->program = s->plain_program;
    colour_to_bytes(s->colours[SHAPE_COLOUR_BORDER], colour);
    draw_border(device, s, b, colour);
  }
  if (p & SHAPE_OUTLINE) {
    device->program = s->plain_program;
    colour_to_bytes(s->colours[SHAPE_COLOUR_OUTLINE], colour);
    draw_outline(device, b, colour);
  }
  if (p & SHAPE_TEXT) {
    device->program = s->textured_program;
    draw_text(device, s, b);
  }
}

void shape_draw_at(GraphicsDevice* device, const shape_t* shape, float x, float y) {
  const float translation[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, x, y, 0, 1};
  shape_draw(device, shape, translation);
}

// Places the pen on the first baseline, one line and the padding below the top edge. With a top of
// 100, a line height of 20, padding 5 and spacing 1.5, the first baseline is at 75 and the next at
// 45.
void shape_textwalk_begin(shape_textwalk_t* w, const shape_t* s, const rect_t* b) {
  *w = shape_textwalk_t{};
  w->font = s->font;
  w->text = s->text;
  w->left = b->x0 + s->text_padding;
  w->pen_x = w->left;
  const float line = s->font ? (float)s->font->line_height : 0;
  w->pen_y = b->y1 - line - s->text_padding;
  w->line_step = line * s->line_spacing;
  colour_to_bytes(s->colours[SHAPE_COLOUR_TEXT], w->colour);
}

// Continues from the position and pen left by the previous call and returns the vertices written,
// a multiple of 6. It stops when another glyph would not fit or the text ends.
uint64_t shape_textwalk_next(shape_textwalk_t* w, shape_vertex_t* out, uint64_t room) {
  if (!w->font) {
    // Marking the text as consumed lets a caller that loops until the walk is done finish without
    // a font.
    w->at = w->text.length;
    return 0;
  }
  uint64_t n = 0;
  while (n + 6 <= room) {
    int32_t c = 0;
    if (!font_next_codepoint(w->text, &w->at, &c)) {
      // An invalid byte ends the text, as it ends its extent.
      w->at = w->text.length;
      break;
    }
    // A newline returns the pen to the left and down one step, and uses no vertices.
    if (c == 10) {
      w->pen_x = w->left;
      w->pen_y -= w->line_step;
      continue;
    }
    // Code points outside the glyph table, and glyphs without an advance, are dropped without
    // moving the pen.
    if (c < 0 || c >= FONT_GLYPHS) continue;
    const font_glyph_t& g = w->font->glyphs[c];
    if (g.advance <= 0) continue;
    const float x0 = w->pen_x + g.left, y0 = w->pen_y + g.bottom;
    const float x1 = w->pen_x + g.right, y1 = w->pen_y + g.top;
    shape_vertex_t* v = out + n;
    // Six vertices form two separate triangles that share the diagonal from lower left to upper
    // right, so many unconnected glyphs can go out in one draw.
    vertex(&v[0], x0, y0, g.texture_left, g.texture_bottom, w->colour);
    vertex(&v[1], x1, y1, g.texture_right, g.texture_top, w->colour);
    vertex(&v[2], x0, y1, g.texture_left, g.texture_top, w->colour);
    vertex(&v[3], x1, y1, g.texture_right, g.texture_top, w->colour);
    vertex(&v[4], x0, y0, g.texture_left, g.texture_bottom, w->colour);
    vertex(&v[5], x1, y0, g.texture_right, g.texture_bottom, w->colour);
    w->pen_x += (float)g.advance;
    n += 6;
  }
  return n;
}

// The first call builds everything and later calls only raise the count, so each success needs its
// own release. A failed call leaves the count at 0, and a later call tries again.
bool shape_library_initialise() {
  library_t& lib = library();
  if (lib.count > 0) {
    ++lib.count;
    return true;
  }
  lib.plain.reset();
  lib.plain.addElement(strview_make("gl_Vertex"), 3, gl::FLOAT, VERTEX_ELEMENT_Position);
  // The plain format skips the two texture floats instead of omitting them, which keeps the stride
  // at 24 and the colour at byte 20, so both formats read the same vertex struct.
  lib.plain.addElement(strview_make("invalid"), 2, gl::FLOAT, VERTEX_ELEMENT_Skipped);
  lib.plain.addElement(strview_make("gl_Color"), 4, gl::UNSIGNED_BYTE, VERTEX_ELEMENT_Colour);
  lib.textured.reset();
  lib.textured.addElement(strview_make("gl_Vertex"), 3, gl::FLOAT, VERTEX_ELEMENT_Position);
  lib.textured.addElement(strview_make("gl_MultiTexCoord0"), 2, gl::FLOAT, VERTEX_ELEMENT_TexCoord0);
  lib.textured.addElement(strview_make("gl_Color"), 4, gl::UNSIGNED_BYTE, VERTEX_ELEMENT_Colour);
  // Either buffer may be the one that failed, so both are released and the formats emptied before
  // returning.
  if (!lib.shapes.create(k_shape_slot_bytes, k_shape_slots) || !lib.text.create(k_text_slot_bytes, k_text_slots)) {
    lib.shapes.release();
    lib.text.release();
    lib.plain.reset();
    lib.textured.reset();
    return false;
  }
  // Recorded by the call that builds the buffers; later calls from another thread do not change
  // it.
  lib.thread = std::this_thread::get_id();
  lib.count = 1;
  log_text(LOG_LEVEL_INFO, LOG_CAT_GENERAL, "shape library initialised");
  return true;
}

// Calls beyond the number of initialises do nothing, and the buffers go when the last holder lets
// go.
void shape_library_release() {
  library_t& lib = library();
  if (lib.count <= 0) return;
  if (--lib.count > 0) return;
  lib.shapes.release();
  lib.text.release();
  lib.plain.reset();
  lib.textured.reset();
  log_text(LOG_LEVEL_INFO, LOG_CAT_GENERAL, "shape library released");
}

}  // namespace vekt
