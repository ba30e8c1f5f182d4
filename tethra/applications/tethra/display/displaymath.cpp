/*
 * Computes camera grids, column-major transforms, liveview placement and fade levels from the
 * arguments alone, keeping no state between calls. Transforms are built by appending factors on
 * the right, so the last one appended acts first on a point. For the liveview,
 * display_liveview_placement comes first: its result feeds both display_liveview_matrix, which
 * places the image, and display_liveview_zoom_position, which turns a drag into a sensor movement.
 */
#include "tethra/display/displaymath.h"

#include <cmath>
#include <cstring>

namespace vekt {
namespace tethra {

namespace {

// Quarter turns and reflections come out of sin and cos a rounding step
// away from 0 and 1; snapped, the cells' bounds stay exact.
float snap(float v) {
  // In float, cos(pi / 2) comes out near -4e-8, well inside this tolerance.
  if (std::fabs(v) < 1e-6f) return 0.0f;
  if (std::fabs(v - 1.0f) < 1e-6f) return 1.0f;
  if (std::fabs(v + 1.0f) < 1e-6f) return -1.0f;
  return v;
}

void multiply_into(float* m, const float* b) { matrix_multiply_columns(m, m, b); }

}  // namespace

void display_grid_size(int64_t cameras, int32_t* columns, int32_t* rows) {
  const int64_t n = cameras > 0 ? cameras : 1;
  // Five cameras give ceil(2.24) = 3 columns and (5 + 2) / 3 = 2 rows. The loops settle c on the
  // smallest whole number whose square reaches n.
  int64_t c = (int64_t)std::ceil(std::sqrt((double)n));
  // sqrt of a large square may land a hair below the root.
  while (c * c < n) ++c;
  while (c > 1 && (c - 1) * (c - 1) >= n) --c;
  *columns = (int32_t)c;
  *rows = (int32_t)((n + c - 1) / c);
}

void display_cell_centre(int64_t i, int32_t columns, int32_t rows, float w, float h, float* x, float* y) {
  // At least one column, so neither % nor / meets zero. In a 3 x 2 grid cell 4 is column 1, row 1:
  // x = w - w = 0, y = h / 2 - h = -h / 2.
  const int64_t c = columns > 0 ? columns : 1;
  *x = (float)(i % c) * w - (float)(c - 1) * w / 2.0f;
  *y = (float)(rows - 1) * h / 2.0f - (float)(i / c) * h;
}

float display_cell_scale(int32_t padding) {
  const int32_t p = padding < 0 ? 0 : padding > 20 ? 20 : padding;
  return (float)(100 - p) / 100.0f;
}

float display_fit_scale(float cw, float ch, float w, float h, orientation_t o) {
  if (orientation_swaps_axes(o)) {
    const float t = cw;
    cw = ch;
    ch = t;
  }
  // Written as negated tests so that NaN gives 0 too.
  if (!(w > 0) || !(h > 0) || !(cw > 0) || !(ch > 0)) return 0.0f;
  // The tighter side decides: 600 x 300 in a 300 x 200 cell compares 1.5 with 2 and takes 300 /
  // 600 = 0.5, 150 high.
  return cw / ch >= w / h ? ch / h : cw / w;
}

void matrix_identity(float* m) {
  static const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  std::memcpy(m, identity, sizeof identity);
}

void matrix_multiply_columns(float* out, const float* a, const float* b) {
  // multiply_into passes m as both out and a; writing straight to out would overwrite factors
  // still to be read.
  float r[16];
  for (int c = 0; c < 4; ++c)
    for (int row = 0; row < 4; ++row)
      r[4 * c + row] = a[row] * b[4 * c] + a[4 + row] * b[4 * c + 1] + a[8 + row] * b[4 * c + 2] +
                       a[12 + row] * b[4 * c + 3];
  std::memcpy(out, r, sizeof r);
}

void matrix_make_translation(float* m, float x, float y, float z) {
  matrix_identity(m);
  m[12] = x;
  m[13] = y;
  m[14] = z;
}

void matrix_make_scale(float* m, float x, float y, float z) {
  matrix_identity(m);
  m[0] = x;
  m[5] = y;
  m[10] = z;
}

void matrix_make_rotation(float* m, float angle, const float* axis) {
  const float c = std::cos(-angle), s = std::sin(-angle), t = 1.0f - c;
  const float x = axis[0], y = axis[1], z = axis[2];
  // Rodrigues' formula laid out by rows; the loop below stores it by columns.
  const float r[3][3] = {{t * x * x + c, t * x * y - s * z, t * x * z + s * y},
                         {t * x * y + s * z, t * y * y + c, t * y * z - s * x},
                         {t * x * z - s * y, t * y * z + s * x, t * z * z + c}};
  matrix_identity(m);
  for (int row = 0; row < 3; ++row)
    for (int col = 0; col < 3; ++col) m[4 * col + row] = snap(r[row][col]);
}

void matrix_make_reflection(float* m, const float* normal) {
  // The length is divided out, so (1, 1, 0) may be passed as it is, but a zero normal must not be.
  const float len = std::sqrt(normal[0] * normal[0] + normal[1] * normal[1] + normal[2] * normal[2]);
  const float n[3] = {normal[0] / len, normal[1] / len, normal[2] / len};
  matrix_identity(m);
  for (int row = 0; row < 3; ++row)
    for (int col = 0; col < 3; ++col) m[4 * col + row] = snap((row == col ? 1.0f : 0.0f) - 2.0f * n[row] * n[col]);
}

void matrix_apply_orientation(float* m, orientation_t o) {
  static const float z_axis[3] = {0, 0, 1};
  // Indexed by o - ORIENTATION_FLIPY, so the rows must follow the enum's order.
  static const float normals[4][3] = {{0, 1, 0}, {1, 1, 0}, {1, 0, 0}, {1, -1, 0}};
  const float pi = 3.14159265358979323846f;
  float t[16];
  switch (o) {
    case ORIENTATION_ROTATE270: matrix_make_rotation(t, 3.0f * pi / 2.0f, z_axis); break;
    case ORIENTATION_ROTATE180: matrix_make_rotation(t, pi, z_axis); break;
    case ORIENTATION_ROTATE90: matrix_make_rotation(t, pi / 2.0f, z_axis); break;
    case ORIENTATION_FLIPY:
    case ORIENTATION_INVERSE_TRANSPOSE:
    case ORIENTATION_FLIPX:
    case ORIENTATION_TRANSPOSE: matrix_make_reflection(t, normals[o - ORIENTATION_FLIPY]); break;
    default: return;
  }
  multiply_into(m, t);
}

float matrix_screen_scale(const float* m) { return std::sqrt(m[0] * m[0] + m[1] * m[1]); }

void display_liveview_placement(liveview_placement_t* out, const liveview_sensor_t& sensor, float iw, float ih,
                                float cw, float ch, orientation_t o, float ox, float oy) {
  *out = liveview_placement_t{};
  if (!(iw > 0) || !(ih > 0)) return;
  float fw = (float)sensor.width, fh = (float)sensor.height;
  float left = sensor.left, bottom = sensor.bottom, right = sensor.right, top = sensor.top;
  const bool finite = std::isfinite(left) && std::isfinite(bottom) && std::isfinite(right) && std::isfinite(top);
  const bool usable = sensor.width > 0 && sensor.height > 0 && finite && right > left && top > bottom &&
                      left >= 0 && bottom >= 0 && right <= fw && top <= fh;
  // The region becomes the whole image, which also makes wholeSensor true below.
  if (!usable) {
    fw = iw;
    fh = ih;
    left = bottom = 0;
    right = iw;
    top = ih;
    out->fallback = true;
  }
  const float zw = right - left, zh = top - bottom;
  // Cell units per sensor pixel: the whole sensor is fitted, so a partial region covers only its
  // share of the cell.
  const float s = display_fit_scale(cw, ch, fw, fh, o);
  out->sx = zw * s / iw;
  out->sy = zh * s / ih;
  out->wholeSensor = zw == fw && zh == fh;
  if (out->wholeSensor) {
    out->px = ox;
    out->py = oy;
  } else {
    // Sensor 6000 x 4000 in a 600 x 400 cell gives s = 0.1. A region from 3000 to 6000 across,
    // shown 1500 pixels wide, gives sx = 0.2 and tx = 1500 * 1500 / 3000 = 750, so its centre
    // lands 150 cell units right.
    out->tx = (left + zw / 2 - fw / 2) * iw / zw;
    out->ty = (bottom + zh / 2 - fh / 2) * ih / zh;
    out->px = ox * zw / iw;
    out->py = oy * zh / ih;
  }
}

void display_liveview_matrix(float* m, const liveview_placement_t& p, orientation_t o, float ox, float oy) {
  float t[16];
  matrix_make_translation(m, ox, oy, 0);
  matrix_make_scale(t, p.sx, p.sy, 1);
  multiply_into(m, t);
  matrix_apply_orientation(m, o);
  matrix_make_translation(t, p.tx, p.ty, 0);
  multiply_into(m, t);
}

void display_liveview_zoom_position(const liveview_placement_t& p, orientation_t o, float* x, float* y) {
  // With those numbers a drag of 20 has px = 40 and a = 200 sensor pixels, which is 20 / s. An
  // empty image or cell leaves the scale 0, hence the guards.
  const float a = p.sx != 0 ? p.px / p.sx : 0.0f, b = p.sy != 0 ? p.py / p.sy : 0.0f;
  // Each case undoes the drawn orientation and then negates y, since the drag has y up.
  switch (o) {
    case ORIENTATION_ROTATE270: *x = b, *y = a; break;
    case ORIENTATION_ROTATE180: *x = -a, *y = b; break;
    case ORIENTATION_ROTATE90: *x = -b, *y = -a; break;
    case ORIENTATION_FLIPY: *x = a, *y = b; break;
    case ORIENTATION_INVERSE_TRANSPOSE: *x = -b, *y = a; break;
    case ORIENTATION_FLIPX: *x = -a, *y = -b; break;
    case ORIENTATION_TRANSPOSE: *x = b, *y = -a; break;
    default: *x = a, *y = -b; break;
  }
}

float display_fade_alpha(float seconds) { return seconds > 0 ? 1.0f / (1.0f + 4.0f * seconds) : 1.0f; }

// Levels 0.101 and 0.102 both round to 26 / 255.
float display_target_level(float value) { return std::round(display_clamp(value, 0, 1) * 255.0f) / 255.0f; }

float display_clamp(float value, float min, float max) {
  // Negated so that NaN takes this branch.
  if (!(value >= min)) return min;
  return value > max ? (max > min ? max : min) : value;
}

}  // namespace tethra
}  // namespace vekt
