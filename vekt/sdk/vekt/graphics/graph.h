#pragma once
// Line graphs of a ring of float samples (the frame statistics draw three),
// streamed every frame through a four-slot DrawBuffer of 1024 vertices a
// slot. Reference-counted; the first start also starts the shape library.
// GL thread only.

#include <cstdint>

#include "vekt/graphics/shape.h"

namespace vekt {

class GraphicsDevice;

struct graph_t {
  shape_t shape;          // position, size and optional background
  uint64_t newest = 0;    // index of the ring's newest sample
  uint64_t shown = 0;     // how many samples to draw, the newest last
  const float* samples = nullptr;  // the ring
  uint64_t capacity = 0;  // ring size
  bool reciprocal = false;  // plot 1 / sample
  float full_scale = 1;     // value drawn at the top of the shape
  float colour[4] = {1, 1, 1, 1};  // line colour
};

// A vertex of the graph format: position and colour.
struct graph_vertex_t {
  float x, y, z;
  uint8_t colour[4];
};
static_assert(sizeof(graph_vertex_t) == 16, "graph vertices are 16 bytes");

bool graph_library_initialise();
void graph_library_release();

// The samples newest - n + 1 to newest (n = min(shown, capacity)) as a line
// strip over the shape's width, each value clamped to 0 to the full scale.
// Draws the shape first, translated to (x, y). Fewer than two samples draw
// no line; more than a slot holds draw none ("DrawBuffer is not big enough").
void graph_draw(GraphicsDevice* device, const graph_t* graph, float x, float y);

// The strip's vertices for a shape with these bounds; returns how many
// were written (0, or n of at most `room`).
uint64_t graph_vertices(const graph_t* graph, const rect_t* bounds, graph_vertex_t* out, uint64_t room);

}  // namespace vekt
