#pragma once
// Histogram views: the red, green and blue curves of one histogram_t as
// filled, additively blended strips with outlines on a dark 256 x 100
// panel. The vertices live in six buffers of the view and are rebuilt only
// when the histogram's {id, version} moves, so a frame draws them from
// resident buffers. The display overlay and the liveview slots own views.
// GL thread only for drawing; the shape library must be running.

#include <cstdint>

#include "vekt/colour/histogram.h"
#include "vekt/graphics/resources.h"
#include "vekt/graphics/shape.h"

namespace vekt {

class GraphicsDevice;

static constexpr int32_t HISTOGRAM_VIEW_WIDTH = 256;
static constexpr int32_t HISTOGRAM_VIEW_HEIGHT = 100;

// A curve vertex: x, y and a colour.
struct histogram_vertex_t {
  float x, y;
  uint8_t colour[4];
};
static_assert(sizeof(histogram_vertex_t) == 12, "histogram vertices are 12 bytes");

struct histogram_view_t {
  ResourceStamp stamp;  // {id, version} of the histogram last turned into vertices; {0, 0} at init
  shape_t panel;        // its anchor flags place the view at draw
  VertexBuffer lines[3];  // 256 vertices each, one line strip per channel
  VertexBuffer fills[3];  // 512 vertices each, one triangle strip per channel
  bool curves[3] = {};    // the channel's buffers hold a drawable curve
};

// For views in memory that no constructor ran over (zeroed records): makes
// and unmakes the view's members in place.
void histogram_construct(histogram_view_t* view);
void histogram_destruct(histogram_view_t* view);

// Stamp {0, 0}, the panel (fill and outline, 256 x 100) and the six
// buffers; false when any buffer cannot be had.
bool histogram_init(histogram_view_t* view);
// Rebuilds the curves when the histogram's {id, version} differs from the
// view's: heights on a square-root scale of the largest bin. An empty
// histogram (largest bin 0) leaves no curves.
void histogram_update(histogram_view_t* view, const histogram_t* histogram);
// The panel placed by its anchor flags at (x, y), then the fills and lines
// of the channels that have curves.
void histogram_draw(GraphicsDevice* device, const histogram_view_t* view, float x, float y);
// Frees the six buffers and hands their GL objects to the devices.
void histogram_release(histogram_view_t* view);

// Reference-counted; they neither log nor start the shape library.
bool histogram_library_initialise();
void histogram_library_release();

}  // namespace vekt
