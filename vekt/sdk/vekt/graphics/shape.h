#pragma once
// Shapes: a rectangle anchored at a point, with optional fill, texture grid,
// image, grid lines, border, outline and text, drawn in window pixels (origin
// at the lower left, y up) through two streaming DrawBuffers shared by every
// device of the process. Shapes are plain records owned by their users and
// rebuilt into the buffers at every draw; graphs, histograms, the debug
// font, scene nodes and the display all draw through them.
//
// The library is started by the GL widget once its device runs (and by the
// graph and debug-font libraries for themselves) and used on that one
// thread only, the GUI thread that is every view's GL thread.

#include <cstdint>

#include "vekt/core/strview.h"

namespace vekt {

class GraphicsDevice;
struct Program;
struct Texture;
struct TextureGrid;
struct font_t;

// A rectangle {x0, y0} to {x1, y1}; empty unless x1 > x0 and y1 > y0.
struct rect_t {
  float x0 = 0;
  float y0 = 0;
  float x1 = 0;
  float y1 = 0;
};

// The smallest rectangle holding the two corners (x0, y0) and (x1, y1)
// transformed by the 2D part of a column-major matrix (x' = m0 x + m4 y +
// m12, y' = m1 x + m5 y + m13): exact for scaling, translation, mirroring
// and quarter turns.
void rect_transform(rect_t* out, const rect_t* rect, const float* matrix);
// True when the rectangle overlaps (0, 0, width, height) with positive area.
bool rect_in_view(const rect_t* rect, float width, float height);

enum : uint32_t {
  SHAPE_FILL = 0x01,
  SHAPE_GRID_LINES = 0x02,
  SHAPE_BORDER = 0x04,
  SHAPE_OUTLINE = 0x08,
  SHAPE_IMAGE = 0x10,
  SHAPE_TEXTURE_GRID = 0x20,
  SHAPE_TEXT = 0x40,
};

// Where the anchor point lies on the rectangle: left or right edge (else
// the centre), top or bottom edge (else the middle). Left and top (12) put
// the rectangle right of and above the anchor, y growing upwards.
enum : uint32_t {
  SHAPE_ANCHOR_BOTTOM = 0x02,
  SHAPE_ANCHOR_TOP = 0x04,
  SHAPE_ANCHOR_LEFT = 0x08,
  SHAPE_ANCHOR_RIGHT = 0x10,
};

enum shape_colour_t : int32_t {
  SHAPE_COLOUR_BORDER = 0,
  SHAPE_COLOUR_FILL = 1,
  SHAPE_COLOUR_GRID = 2,
  SHAPE_COLOUR_OUTLINE = 3,
  SHAPE_COLOUR_TINT = 4,  // image and texture grid
  SHAPE_COLOUR_TEXT = 5,
  SHAPE_COLOUR_COUNT = 6,
};

struct shape_t {
  uint32_t primitives = 0;  // SHAPE_FILL ... SHAPE_TEXT
  uint32_t anchor = SHAPE_ANCHOR_LEFT | SHAPE_ANCHOR_TOP;
  int32_t rows = 0;     // horizontal divisions of the grid lines
  int32_t columns = 0;  // vertical divisions
  float width = 0;
  float height = 0;
  float border_width = 0;  // the band drawn outside the rectangle
  float colours[SHAPE_COLOUR_COUNT][4] = {{1, 1, 1, 1}, {1, 1, 1, 1}, {1, 1, 1, 1},
                                          {1, 1, 1, 1}, {1, 1, 1, 1}, {1, 1, 1, 1}};  // r, g, b, a
  Texture* texture = nullptr;   // SHAPE_IMAGE; none draws the quad untextured
  TextureGrid* grid = nullptr;  // SHAPE_TEXTURE_GRID, scaled to width x height
  const font_t* font = nullptr;  // SHAPE_TEXT
  strview_t text;                // UTF-8; code points above 255 draw nothing
  float text_padding = 0;
  float line_spacing = 1.5f;          // lines apart, in line heights
  Program* plain_program = nullptr;     // fill, grid lines, border, outline; none: fixed function
  Program* textured_program = nullptr;  // image, texture grid, text
};

// A vertex of both shape formats: position, texture coordinates (skipped
// by the plain format) and colour.
struct shape_vertex_t {
  float x, y, z;
  float u, v;
  uint8_t colour[4];
};
static_assert(sizeof(shape_vertex_t) == 24, "shape vertices are 24 bytes");

void shape_init(shape_t* shape);
// The rectangle relative to the anchor; with the text flag the size grows
// to the text's extent where that is larger.
rect_t shape_bounds(const shape_t* shape);
// Draws the shape with `transform` (16 floats, column-major) applied, in
// the order fill, texture grid, image, grid lines, border, outline, text.
// A primitive whose geometry does not fit a buffer slot is skipped with
// "DrawBuffer is not big enough"; text is drawn in as many pieces as it
// takes. Needs the library started and a device inside a frame.
void shape_draw(GraphicsDevice* device, const shape_t* shape, const float* transform);
void shape_draw_at(GraphicsDevice* device, const shape_t* shape, float x, float y);

// Reference-counted: the first start builds the formats and buffers, the
// release that reaches zero frees them. Start returns false when the
// buffers cannot be had (the count stays as it was).
bool shape_library_initialise();
void shape_library_release();

// A colour component as a vertex byte: clamped to 0 to 1, then rounded.
uint8_t colour_component_byte(float value);
void colour_to_bytes(const float* rgba, uint8_t* out);

// Fills the device's "gl_ModelViewMatrix" with the translation by (0.375,
// 0.375) applied after `transform`, and "gl_ProjectionMatrix" with the
// window-pixel projection of the current target; each version raised when
// its contents changed.
void shape_set_matrices(GraphicsDevice* device, const float* transform);

// The layout of a shape's text, one glyph quad after the other, so that a
// text of any length is drawn in pieces of the buffer's slot size.
struct shape_textwalk_t {
  const font_t* font = nullptr;
  strview_t text;
  uint64_t at = 0;  // next byte
  float left = 0;   // pen x at each line start
  float pen_x = 0;
  float pen_y = 0;  // baseline of the current line
  float line_step = 0;
  uint8_t colour[4] = {};
};
// Pen at (x0 + padding, y1 - line height - padding) of the bounds.
void shape_textwalk_begin(shape_textwalk_t* walk, const shape_t* shape, const rect_t* bounds);
// Writes the next glyphs, six vertices (two triangles) each, until the text
// ends or `room` vertices are used; returns the vertices written. A line
// feed starts the next line; code points above 255 and glyphs without an
// advance are skipped.
uint64_t shape_textwalk_next(shape_textwalk_t* walk, shape_vertex_t* out, uint64_t room);
inline bool shape_textwalk_done(const shape_textwalk_t* walk) { return walk->at >= walk->text.length; }

}  // namespace vekt
