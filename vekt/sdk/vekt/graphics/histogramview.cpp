/*
 * Turns the three channels of a histogram into coloured vertex strips and draws them over a panel.
 * Init asks for the buffers, update refills them on the CPU and marks them dirty when the
 * histogram's stamp moves, and draw passes them to the device as streams. Views share one
 * reference-counted vertex format, so the library has to be initialised before a draw shows
 * anything. A view has to be initialised before it is updated or drawn.
 */
#include "vekt/graphics/histogramview.h"

#include <cmath>
#include <cstring>
#include <new>

#include "vekt/graphics/graphicsdevice.h"

namespace vekt {

namespace {

// One line vertex per bin and two fill vertices per bin: the second count must stay twice the
// first, as update writes fill vertices 2k and 2k + 1.
constexpr uint64_t k_line_vertices = 256;
constexpr uint64_t k_fill_vertices = 512;
constexpr float k_offset = 0.625f;

const uint8_t k_fill_colours[3][4] = {{153, 25, 25, 255}, {25, 153, 25, 255}, {25, 25, 153, 255}};
const uint8_t k_line_colours[3][4] = {{255, 25, 25, 255}, {25, 255, 25, 255}, {25, 25, 255, 255}};

struct library_t {
  int32_t count = 0;
  VertexFormat format;
};

library_t& library() {
  static library_t* state = new library_t();  // never destroyed, like the shape library's
  return *state;
}

void set_vertex(histogram_vertex_t* v, float x, float y, const uint8_t* colour) {
  v->x = x;
  v->y = y;
  std::memcpy(v->colour, colour, 4);
}

// The device drops its streams after each draw, so every strip adds its own and is always the
// first stream.
void draw_strip(GraphicsDevice* device, VertexBuffer* buffer, VertexFormat* format, uint32_t mode, uint64_t n) {
  device->addStream(buffer, format);
  DrawCall call;
  call.mode = mode;
  call.count = n;
  device->draw(call);
}

}  // namespace

void histogram_construct(histogram_view_t* view) { new (view) histogram_view_t(); }

void histogram_destruct(histogram_view_t* view) { view->~histogram_view_t(); }

// After a failure the buffers that could be had stay allocated until release; update leaves out a
// channel whose data is missing.
bool histogram_init(histogram_view_t* view) {
  view->stamp = ResourceStamp{0, 0};
  shape_init(&view->panel);
  view->panel.primitives = SHAPE_FILL | SHAPE_OUTLINE;
  view->panel.width = (float)HISTOGRAM_VIEW_WIDTH;
  view->panel.height = (float)HISTOGRAM_VIEW_HEIGHT;
  const float fill[4] = {0.1f, 0.1f, 0.1f, 0.85f}, outline[4] = {0.4f, 0.4f, 0.4f, 0.7f};
  std::memcpy(view->panel.colours[SHAPE_COLOUR_FILL], fill, sizeof fill);
  std::memcpy(view->panel.colours[SHAPE_COLOUR_OUTLINE], outline, sizeof outline);
  bool all = true;
  for (int j = 0; j < 3; ++j) {
    view->curves[j] = false;
    // Every buffer is asked for, so that a later failure does not hide an
    // earlier one and the view reports any.
    all = view->fills[j].allocate(k_fill_vertices * sizeof(histogram_vertex_t)) && all;
    all = view->lines[j].allocate(k_line_vertices * sizeof(histogram_vertex_t)) && all;
  }
  return all;
}

void histogram_update(histogram_view_t* view, const histogram_t* h) {
  const ResourceStamp now{h->id, h->version};
  if (stamp_equal(now, view->stamp)) return;
  view->stamp = now;
  // One scale for all three channels, so their heights can be compared.
  const float s = std::sqrt(h->max);
  for (int j = 0; j < 3; ++j) {
    VertexBuffer& fill = view->fills[j];
    VertexBuffer& line = view->lines[j];
    // Nothing to scale by in an empty histogram: no curve rather than a
    // division by zero.
    view->curves[j] = false;
    // Written as a negation so that a NaN scale, from a negative maximum, is refused along with
    // zero.
    if (!(s > 0) || !fill.data || !line.data) continue;
    histogram_vertex_t* lv = reinterpret_cast<histogram_vertex_t*>(line.data);
    histogram_vertex_t* fv = reinterpret_cast<histogram_vertex_t*>(fill.data);
    const float* bins = h->channels[j].bins;
    for (uint64_t k = 0; k < k_line_vertices; ++k) {
      const float x = (float)k + k_offset;
      // With a largest bin of 400, s is 20, and a bin of 100 gives 100 / 20 x 10 = 50 before the
      // offset; the largest bin reaches the full 100. Negative bins count as 0.
      const float y = (float)HISTOGRAM_VIEW_HEIGHT / s * std::sqrt(bins[k] > 0 ? bins[k] : 0) + k_offset;
      set_vertex(&lv[k], x, y, k_line_colours[j]);
      // Curve point and base point alternate, so the triangle strip fills the area between them.
      set_vertex(&fv[2 * k], x, y, k_fill_colours[j]);
      set_vertex(&fv[2 * k + 1], x, k_offset, k_fill_colours[j]);
    }
    fill.dirtyOffset = 0;
    fill.dirtySize = fill.size;
    line.dirtyOffset = 0;
    line.dirtySize = line.size;
    fill.header.touch();
    line.header.touch();
    view->curves[j] = true;
  }
}

void histogram_draw(GraphicsDevice* device, const histogram_view_t* view, float x, float y) {
  library_t& lib = library();
  if (lib.count <= 0) return;
  const uint32_t anchor = view->panel.anchor;
  // Without a flag the view is centred: x = 300 becomes 172, or 44 when anchored right. These
  // literals must follow the view's width and height.
  if (!(anchor & SHAPE_ANCHOR_LEFT)) x -= (anchor & SHAPE_ANCHOR_RIGHT) ? 256.0f : 128.0f;
  if (!(anchor & SHAPE_ANCHOR_TOP)) y -= (anchor & SHAPE_ANCHOR_BOTTOM) ? 100.0f : 50.0f;
  // The panel from its lower left corner; this also sets the matrices and
  // the program the curves are drawn with.
  shape_t panel = view->panel;
  // The position is already the corner, so the copy's anchor is replaced to keep the offset from
  // being applied twice.
  panel.anchor = SHAPE_ANCHOR_LEFT | SHAPE_ANCHOR_TOP;
  shape_draw_at(device, &panel, x, y);
  if (!view->curves[0] && !view->curves[1] && !view->curves[2]) return;
  // Additive blending lets overlapping curves mix: red fill over green fill adds (178, 178, 50) to
  // the panel instead of hiding one.
  device->gl.glBlendFunc(gl::SRC_ALPHA, gl::ONE);
  for (int j = 0; j < 3; ++j)
    if (view->curves[j])
      draw_strip(device, const_cast<VertexBuffer*>(&view->fills[j]), &lib.format, gl::TRIANGLE_STRIP,
                 k_fill_vertices);
  for (int j = 0; j < 3; ++j)
    if (view->curves[j])
      draw_strip(device, const_cast<VertexBuffer*>(&view->lines[j]), &lib.format, gl::LINE_STRIP, k_line_vertices);
  // Puts back the blending that bindRenderTarget set for the frame, which later draws rely on.
  device->gl.glBlendFunc(gl::SRC_ALPHA, gl::ONE_MINUS_SRC_ALPHA);
}

void histogram_release(histogram_view_t* view) {
  for (int j = 0; j < 3; ++j) {
    view->fills[j].release();
    view->lines[j].release();
    view->curves[j] = false;
  }
  view->stamp = ResourceStamp{0, 0};
}

bool histogram_library_initialise() {
  library_t& lib = library();
  if (lib.count++ > 0) return true;
  // The elements follow the field order of histogram_vertex_t: two floats, then four colour bytes,
  // 12 bytes together.
  lib.format.reset();
  lib.format.addElement(strview_make("gl_Vertex"), 2, gl::FLOAT, VERTEX_ELEMENT_Position);
  lib.format.addElement(strview_make("gl_Color"), 4, gl::UNSIGNED_BYTE, VERTEX_ELEMENT_Colour);
  return true;
}

void histogram_library_release() {
  library_t& lib = library();
  // A surplus release is ignored, so the count cannot turn negative and spoil the next initialise.
  if (lib.count <= 0) return;
  if (--lib.count > 0) return;
  lib.format.reset();
}

}  // namespace vekt
