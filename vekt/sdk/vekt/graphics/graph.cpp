/*
 * Turns a ring of samples into a clamped line strip and draws it over the graph's shape. One
 * shared, counted state holds the vertex format, the stream buffer and the thread of the first
 * start, and drawing does nothing until that state is up. Each draw puts down the shape, reserves
 * room in the buffer, has graph_vertices write straight into it and sends the strip.
 */
#include "vekt/graphics/graph.h"

#include <cassert>
#include <cstring>
#include <thread>

#include "vekt/core/log.h"
#include "vekt/graphics/graphicsdevice.h"

namespace vekt {

namespace {

constexpr uint64_t k_slot_bytes = 16384;  // 1024 vertices
constexpr uint64_t k_slots = 4;

struct library_t {
  int32_t count = 0;
  VertexFormat format;
  DrawBuffer buffer;
  std::thread::id thread;
};

library_t& library() {
  static library_t* state = new library_t();  // never destroyed, like the shape library's
  return *state;
}

}  // namespace

bool graph_library_initialise() {
  library_t& lib = library();
  // Later starts only count up, and the thread stays that of the first.
  if (lib.count > 0) {
    ++lib.count;
    return true;
  }
  if (!shape_library_initialise()) return false;
  lib.format.reset();
  // Must match graph_vertex_t: 3 floats and 4 colour bytes, 12 + 4 = 16 bytes.
  lib.format.addElement(strview_make("gl_Vertex"), 3, gl::FLOAT, VERTEX_ELEMENT_Position);
  lib.format.addElement(strview_make("gl_Color"), 4, gl::UNSIGNED_BYTE, VERTEX_ELEMENT_Colour);
  // A failure here undoes the steps before it and leaves the count at 0, so a later call tries
  // again from the start.
  if (!lib.buffer.create(k_slot_bytes, k_slots)) {
    lib.format.reset();
    shape_library_release();
    return false;
  }
  lib.thread = std::this_thread::get_id();
  lib.count = 1;
  log_text(LOG_LEVEL_INFO, LOG_CAT_GENERAL, "graph library initialised");
  return true;
}

void graph_library_release() {
  library_t& lib = library();
  if (lib.count <= 0) return;
  if (--lib.count > 0) return;
  shape_library_release();
  lib.buffer.release();
  lib.format.reset();
  log_text(LOG_LEVEL_INFO, LOG_CAT_GENERAL, "graph library released");
}

uint64_t graph_vertices(const graph_t* g, const rect_t* b, graph_vertex_t* out, uint64_t room) {
  const uint64_t n = g->shown < g->capacity ? g->shown : g->capacity;
  // One sample makes no line, and a scale of nothing has no height to plot by.
  if (n < 2 || n > room || !g->samples || !(g->full_scale > 0)) return 0;
  uint8_t colour[4];
  colour_to_bytes(g->colour, colour);
  const float width = g->shape.width, height = g->shape.height;
  // The newest n, oldest first: newest - n + 1 ... newest.
  const uint64_t first = (g->newest % g->capacity + g->capacity - n + 1) % g->capacity;
  // With capacity 8, newest 10 and n 3, first is (2 + 8 - 3 + 1) % 8 = 0, so slots 0, 1 and 2 are
  // read. The capacity is added before n is taken off because the numbers are unsigned.
  for (uint64_t i = 0; i < n; ++i) {
    float value = g->samples[(first + i) % g->capacity];
    // A sample of 0 becomes infinity here, which the clamp below brings to the top of the graph.
    if (g->reciprocal) value = 1.0f / value;
    // Written as a negated test so that a NaN also ends up as 0.
    if (!(value > 0)) value = 0;
    if (value > g->full_scale) value = g->full_scale;
    graph_vertex_t& v = out[i];
    // Dividing by n - 1 puts the first sample on the left edge and the last on the right: 5
    // samples over a width of 100 stand 25 apart.
    v.x = b->x0 + (float)i * width / (float)(n - 1);
    v.y = b->y0 + value * height / g->full_scale;
    v.z = 0;
    std::memcpy(v.colour, colour, 4);
  }
  return n;
}

void graph_draw(GraphicsDevice* device, const graph_t* g, float x, float y) {
  library_t& lib = library();
  if (lib.count <= 0) return;
  assert(std::this_thread::get_id() == lib.thread && "graphs are drawn on the thread that started them");
  // Also sets the matrices the line is drawn with.
  shape_draw_at(device, &g->shape, x, y);
  const rect_t bounds = shape_bounds(&g->shape);
  const uint64_t n = g->shown < g->capacity ? g->shown : g->capacity;
  if (n < 2 || !g->samples) return;
  VertexSpan span;
  // Asks for n vertices of 16 bytes; one slot holds 16384 / 16 = 1024.
  if (!lib.buffer.reserve16(n, &span)) return;
  const uint64_t written = graph_vertices(g, &bounds, static_cast<graph_vertex_t*>(span.data), n);
  // Reached when the full scale is not above 0; the reserved room is then left undrawn.
  if (written == 0) return;
  device->program = g->shape.plain_program;
  lib.buffer.draw(device, &lib.format, gl::LINE_STRIP, written);
}

}  // namespace vekt
