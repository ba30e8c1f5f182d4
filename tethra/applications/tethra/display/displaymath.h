#pragma once
// The arithmetic of a display view, free of GL and Qt: the camera grid, the
// cells' places, fitting and orienting an image in a cell, the liveview
// zoom geometry and the fades. Matrices are column-major float[16], as the
// scene nodes hold them; `a x b` applies b first.

#include <cstdint>

#include "vekt/image/orientation.h"

namespace vekt {
namespace tethra {

// Columns ceil(sqrt(n)) and rows ceil(n / columns) of a grid of n cameras
// (1 x 1 for none).
void display_grid_size(int64_t cameras, int32_t* columns, int32_t* rows);
// The centre of cell i in scene units, cells view-sized (w x h), the grid
// centred on the origin, row 0 at the top.
void display_cell_centre(int64_t i, int32_t columns, int32_t rows, float w, float h, float* x, float* y);
// (100 - p) / 100 with the padding p held to 0..20 percent.
float display_cell_scale(int32_t padding);

// The uniform scale that fits an image of w x h pixels, drawn with
// orientation o, into a cell of cw x ch; an orientation that swaps the axes
// takes the cell as ch x cw. 0 for an empty image or cell.
float display_fit_scale(float cw, float ch, float w, float h, orientation_t o);

void matrix_identity(float* m);
// out = a x b; out may be a or b.
void matrix_multiply_columns(float* out, const float* a, const float* b);
void matrix_make_translation(float* m, float x, float y, float z);
void matrix_make_scale(float* m, float x, float y, float z);
// The rotation by minus `angle` radians about the unit axis.
void matrix_make_rotation(float* m, float angle, const float* axis);
// I - 2 n n^T for the unit normal n.
void matrix_make_reflection(float* m, const float* normal);
// m = m x the transform of o, so that o acts before the matrix: code 1 a
// quarter turn counter-clockwise on the screen (y up), 2 a half turn, 3 a
// quarter turn clockwise, 4 y negated, 5 (x, y) to (-y, -x), 6 x negated,
// 7 (x, y) to (y, x). Code 0 and codes above 7 leave the matrix alone.
void matrix_apply_orientation(float* m, orientation_t o);
// How far one unit along x of the matrix's input reaches on the screen.
float matrix_screen_scale(const float* m);

// The sensor geometry a camera reports for its liveview, read as the
// display uses it.
struct liveview_sensor_t {
  int32_t width = 0;  // whole sensor
  int32_t height = 0;
  float left = 0;  // the region the liveview image shows
  float bottom = 0;
  float right = 0;
  float top = 0;
};

// Where a liveview image of iw x ih pixels goes in a cell of cw x ch.
struct liveview_placement_t {
  float tx = 0, ty = 0;  // the region's centre from the sensor's, in image pixels
  float sx = 0, sy = 0;  // cell units per image pixel
  float px = 0, py = 0;  // the drag offset in the units the zoom position is made of
  bool wholeSensor = true;
  bool fallback = false;  // the sensor geometry was unusable: a whole-frame fit
};

// A sensor of no size, one with a NaN or infinite region, or a region that
// is empty or reaches outside the sensor gives a whole-frame fit of the
// image itself (no inf or NaN in any matrix made from it).
void display_liveview_placement(liveview_placement_t* out, const liveview_sensor_t& sensor, float iw, float ih,
                                float cw, float ch, orientation_t o, float ox, float oy);
// The liveview node's local matrix: translation t, then the orientation,
// then the scale, then the drag offset (ox, oy).
void display_liveview_matrix(float* m, const liveview_placement_t& p, orientation_t o, float ox, float oy);
// The sensor movement a drag asks for, by the orientation it was drawn with.
void display_liveview_zoom_position(const liveview_placement_t& p, orientation_t o, float* x, float* y);

// 1 / (1 + 4t) after t seconds of a pending load; 1 before it.
float display_fade_alpha(float seconds);
// A level of 0..1 in the 255 steps an 8-bit target holds: a fade that has
// slowed below one step a frame draws the same tint, so the same frame.
float display_target_level(float value);
// The value held to min..max; min wins when they cross, and NaN gives min.
float display_clamp(float value, float min, float max);

}  // namespace tethra
}  // namespace vekt
