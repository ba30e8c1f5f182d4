// The display's arithmetic without GL: grids, cells, fits, the eight
// orientation matrices, the liveview geometry with its zoom positions, and
// the fade.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "tethra/display/displaymath.h"

using namespace vekt;
using namespace vekt::tethra;

namespace {

struct Point {
  float x, y;
};
Point apply(const float* m, float x, float y) {
  return Point{m[0] * x + m[4] * y + m[12], m[1] * x + m[5] * y + m[13]};
}

TEST(DisplayMath, GridOfCamerasAndCellCentres) {
  struct Case {
    int64_t cameras;
    int32_t columns, rows;
  } cases[] = {{0, 1, 1}, {1, 1, 1}, {2, 2, 1}, {3, 2, 2}, {4, 2, 2}, {5, 3, 2}, {9, 3, 3}, {10, 4, 3},
               {26, 6, 5}, {32, 6, 6}, {36, 6, 6}, {37, 7, 6}, {10000, 100, 100}};
  for (const Case& c : cases) {
    int32_t columns = 0, rows = 0;
    display_grid_size(c.cameras, &columns, &rows);
    EXPECT_EQ(columns, c.columns) << c.cameras;
    EXPECT_EQ(rows, c.rows) << c.cameras;
  }
  // 5 cameras, 3 x 2 cells of 100 x 80: centred on the origin, row 0 on top.
  float x = 0, y = 0;
  display_cell_centre(0, 3, 2, 100, 80, &x, &y);
  EXPECT_FLOAT_EQ(x, -100);
  EXPECT_FLOAT_EQ(y, 40);
  display_cell_centre(4, 3, 2, 100, 80, &x, &y);
  EXPECT_FLOAT_EQ(x, 0);
  EXPECT_FLOAT_EQ(y, -40);

  EXPECT_FLOAT_EQ(display_cell_scale(-5), 1.0f);
  EXPECT_FLOAT_EQ(display_cell_scale(10), 0.9f);
  EXPECT_FLOAT_EQ(display_cell_scale(35), 0.8f);
}

TEST(DisplayMath, FitTakesTheCellAcrossForOrientationsThatSwapTheAxes) {
  // A 6000 x 4000 photo in a 1200 x 1000 cell fits by width; turned a
  // quarter, the cell counts as 1000 x 1200 and it fits by width again.
  EXPECT_FLOAT_EQ(display_fit_scale(1200, 1000, 6000, 4000, ORIENTATION_NONE), 0.2f);
  EXPECT_FLOAT_EQ(display_fit_scale(1200, 1000, 6000, 4000, ORIENTATION_ROTATE90), 1000.0f / 6000.0f);
  EXPECT_FLOAT_EQ(display_fit_scale(1200, 1000, 1000, 2000, ORIENTATION_NONE), 0.5f);
  EXPECT_FLOAT_EQ(display_fit_scale(1200, 1000, 1000, 2000, ORIENTATION_TRANSPOSE), 0.6f);
  EXPECT_FLOAT_EQ(display_fit_scale(1200, 1000, 0, 2000, ORIENTATION_NONE), 0.0f);
}

// Where each code takes the unit vectors x and y (screen, y up).
TEST(DisplayMath, OrientationMatricesOfTheEightCodes) {
  struct Case {
    orientation_t code;
    Point x, y;
  } cases[] = {
      {ORIENTATION_NONE, {1, 0}, {0, 1}},
      {ORIENTATION_ROTATE270, {0, 1}, {-1, 0}},  // a quarter turn counter-clockwise
      {ORIENTATION_ROTATE180, {-1, 0}, {0, -1}},
      {ORIENTATION_ROTATE90, {0, -1}, {1, 0}},  // a quarter turn clockwise
      {ORIENTATION_FLIPY, {1, 0}, {0, -1}},
      {ORIENTATION_INVERSE_TRANSPOSE, {0, -1}, {-1, 0}},
      {ORIENTATION_FLIPX, {-1, 0}, {0, 1}},
      {ORIENTATION_TRANSPOSE, {0, 1}, {1, 0}},
      {ORIENTATION_UNKNOWN, {1, 0}, {0, 1}},
      {(orientation_t)42, {1, 0}, {0, 1}},
  };
  for (const Case& c : cases) {
    float m[16];
    matrix_identity(m);
    matrix_apply_orientation(m, c.code);
    const Point x = apply(m, 1, 0), y = apply(m, 0, 1);
    EXPECT_EQ(x.x, c.x.x) << c.code;
    EXPECT_EQ(x.y, c.x.y) << c.code;
    EXPECT_EQ(y.x, c.y.x) << c.code;
    EXPECT_EQ(y.y, c.y.y) << c.code;
  }
  // The orientation acts before the matrix it is applied to.
  float m[16];
  matrix_make_translation(m, 10, 20, 0);
  matrix_apply_orientation(m, ORIENTATION_ROTATE270);
  const Point p = apply(m, 1, 0);
  EXPECT_FLOAT_EQ(p.x, 10);
  EXPECT_FLOAT_EQ(p.y, 21);
}

TEST(DisplayMath, LiveviewOfTheWholeSensorIsCentredAndDragsInImagePixels) {
  liveview_sensor_t sensor;
  sensor.width = 6000, sensor.height = 4000, sensor.right = 6000, sensor.top = 4000;
  liveview_placement_t p;
  // A 960 x 640 frame of the whole sensor, 1200 x 1000 cell: the sensor fits at 0.2.
  display_liveview_placement(&p, sensor, 960, 640, 1200, 1000, ORIENTATION_NONE, 30, -15);
  EXPECT_TRUE(p.wholeSensor);
  EXPECT_FALSE(p.fallback);
  EXPECT_FLOAT_EQ(p.sx, 6000 * 0.2f / 960);
  EXPECT_FLOAT_EQ(p.sy, 4000 * 0.2f / 640);
  EXPECT_EQ(p.tx, 0);
  EXPECT_EQ(p.ty, 0);
  float x = 0, y = 0;
  display_liveview_zoom_position(p, ORIENTATION_NONE, &x, &y);
  EXPECT_FLOAT_EQ(x, 30 / p.sx);
  EXPECT_FLOAT_EQ(y, 15 / p.sy);

  float m[16];
  display_liveview_matrix(m, p, ORIENTATION_NONE, 30, -15);
  const Point centre = apply(m, 0, 0), corner = apply(m, 480, 320);
  EXPECT_FLOAT_EQ(centre.x, 30);
  EXPECT_FLOAT_EQ(centre.y, -15);
  EXPECT_FLOAT_EQ(corner.x, 30 + 600);
  EXPECT_FLOAT_EQ(corner.y, -15 + 400);
}

TEST(DisplayMath, ZoomedLiveviewRegionSitsWhereItIsOnTheSensor) {
  liveview_sensor_t sensor;
  sensor.width = 6000, sensor.height = 4000;
  sensor.left = 3000, sensor.bottom = 2000, sensor.right = 4000, sensor.top = 3000;  // 1000 x 1000
  liveview_placement_t p;
  display_liveview_placement(&p, sensor, 500, 500, 1200, 1000, ORIENTATION_NONE, 0, 0);
  EXPECT_FALSE(p.wholeSensor);
  // The region's centre (3500, 2500) is (500, 500) sensor pixels off the
  // sensor's, 250 image pixels each way.
  EXPECT_FLOAT_EQ(p.tx, 250);
  EXPECT_FLOAT_EQ(p.ty, 250);
  EXPECT_FLOAT_EQ(p.sx, 1000 * 0.2f / 500);
  float m[16];
  display_liveview_matrix(m, p, ORIENTATION_NONE, 0, 0);
  const Point centre = apply(m, 0, 0);
  EXPECT_FLOAT_EQ(centre.x, 500 * 0.2f);  // drawn where the region lies on the fitted sensor
  EXPECT_FLOAT_EQ(centre.y, 500 * 0.2f);
}

TEST(DisplayMath, ZoomPositionFollowsTheOrientation) {
  liveview_placement_t p;
  p.sx = 2, p.sy = 4, p.px = 6, p.py = 8;  // a = 3, b = 2
  struct Case {
    orientation_t o;
    float x, y;
  } cases[] = {{ORIENTATION_NONE, 3, -2},      {ORIENTATION_ROTATE270, 2, 3},  {ORIENTATION_ROTATE180, -3, 2},
               {ORIENTATION_ROTATE90, -2, -3}, {ORIENTATION_FLIPY, 3, 2},      {ORIENTATION_INVERSE_TRANSPOSE, -2, 3},
               {ORIENTATION_FLIPX, -3, -2},    {ORIENTATION_TRANSPOSE, 2, -3}, {ORIENTATION_UNKNOWN, 3, -2}};
  for (const Case& c : cases) {
    float x = 0, y = 0;
    display_liveview_zoom_position(p, c.o, &x, &y);
    EXPECT_EQ(x, c.x) << c.o;
    EXPECT_EQ(y, c.y) << c.o;
  }
}

// Geometry a camera may report that would divide by nothing or carry NaN:
// every such case falls back to fitting the frame itself.
TEST(DisplayMath, UnusableSensorGeometryFitsTheFrameWithFiniteMatrices) {
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* what;
    liveview_sensor_t sensor;
  } cases[] = {
      {"no sensor", {0, 0, 0, 0, 0, 0}},
      {"no height", {6000, 0, 0, 0, 6000, 0}},
      {"empty region", {6000, 4000, 100, 100, 100, 100}},
      {"NaN region", {6000, 4000, nan, 0, 6000, 4000}},
      {"infinite region", {6000, 4000, 0, 0, inf, 4000}},
      {"outside the sensor", {6000, 4000, 5000, 0, 7000, 4000}},
      {"negative start", {6000, 4000, -10, 0, 6000, 4000}},
      {"upside down", {6000, 4000, 0, 4000, 6000, 0}},
  };
  for (const Case& c : cases) {
    liveview_placement_t p;
    display_liveview_placement(&p, c.sensor, 960, 640, 1200, 1000, ORIENTATION_ROTATE90, 5, 5);
    EXPECT_TRUE(p.fallback) << c.what;
    EXPECT_TRUE(p.wholeSensor) << c.what;
    const float fit = display_fit_scale(1200, 1000, 960, 640, ORIENTATION_ROTATE90);
    EXPECT_FLOAT_EQ(p.sx, fit) << c.what;
    EXPECT_FLOAT_EQ(p.sy, fit) << c.what;
    float m[16];
    display_liveview_matrix(m, p, ORIENTATION_ROTATE90, 5, 5);
    for (float v : m) EXPECT_TRUE(std::isfinite(v)) << c.what;
    float x = 0, y = 0;
    display_liveview_zoom_position(p, ORIENTATION_ROTATE90, &x, &y);
    EXPECT_TRUE(std::isfinite(x) && std::isfinite(y)) << c.what;
  }
}

TEST(DisplayMath, FadeAndClamp) {
  EXPECT_FLOAT_EQ(display_fade_alpha(0), 1.0f);
  EXPECT_FLOAT_EQ(display_fade_alpha(0.25f), 0.5f);
  EXPECT_FLOAT_EQ(display_fade_alpha(1.0f), 0.2f);
  EXPECT_FLOAT_EQ(display_fade_alpha(-3), 1.0f);
  // The fade's tint in the target's 8-bit steps.
  EXPECT_FLOAT_EQ(display_target_level(0.5f), 128.0f / 255);
  EXPECT_FLOAT_EQ(display_target_level(0.2f), 51.0f / 255);
  EXPECT_FLOAT_EQ(display_target_level(1.0f / 600), 0.0f);
  EXPECT_FLOAT_EQ(display_target_level(1.5f), 1.0f);
  EXPECT_FLOAT_EQ(display_target_level(std::numeric_limits<float>::quiet_NaN()), 0.0f);
  EXPECT_FLOAT_EQ(display_clamp(0.1f, 0.2f, 40), 0.2f);
  EXPECT_FLOAT_EQ(display_clamp(50, 0.2f, 40), 40);
  EXPECT_FLOAT_EQ(display_clamp(std::numeric_limits<float>::quiet_NaN(), 0.2f, 40), 0.2f);
  EXPECT_FLOAT_EQ(display_clamp(-1.5f, 0.2f, 40), 0.2f);
}

}  // namespace
