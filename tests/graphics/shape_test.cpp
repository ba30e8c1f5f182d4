// Shapes: bounds and anchors, colours, the geometry of each primitive, the
// text layout and its pieces, and the culling of texture-grid tiles.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "graphics/drawing_fixture.h"
#include "vekt/graphics/font.h"
#include "vekt/graphics/graphicsdevice.h"
#include "vekt/graphics/texturegrid.h"

using namespace vekt;
using namespace graphics_test;

namespace {

// Glyphs of advance 8 in a box (1, -2) to (7, 9), line height 12.
struct TestFont {
  font_t font;
  // Gives every glyph the same box so that the tests can work positions out by hand. Only glyph 0
  // has no advance.
  TestFont() {
    pixelbuffer_allocate(&font.texture.pixels, PIXELFORMAT_LA8, 16, 16, 16);
    std::memset(font.texture.pixels.data, 255, font.texture.pixels.size);
    font.texture.minFilter = font.texture.magFilter = (int32_t)gl::NEAREST;
    font.line_height = 12;
    for (int k = 0; k < FONT_GLYPHS; ++k) {
      font_glyph_t& g = font.glyphs[k];
      g.advance = k == 0 ? 0 : 8;
      g.left = 1;
      g.bottom = -2;
      g.right = 7;
      g.top = 9;
      // Each glyph has its own strip of the texture, 1/256 wide, so a u coordinate tells which
      // glyph was used: 'a' is 97 and starts at 97/256.
      g.texture_left = (float)k / 256;
      g.texture_right = (float)(k + 1) / 256;
      // Bottom is larger than top, so the v coordinate falls as the glyph rises. Unequal values
      // also let the tests notice swapped corners.
      g.texture_bottom = 0.5f;
      g.texture_top = 0.25f;
    }
  }
  // The shapes just point at this font. As a local of the test body it is released before the
  // fixture's TearDown runs.
  ~TestFont() { font.texture.release(); }
};

}  // namespace

// With no anchor the rectangle is centred on the origin. In the last row the text raises the width
// from 10 to 64 and leaves the height of 30 alone, as one line is just 12 high, so x runs from -32
// to 32 and y from -15 to 15.
TEST(ShapeBounds, AnchorsAndTextExtentTable) {
  TestFont f;
  const std::string one_line = "abcdefgh";  // 64 pixels of advance
  struct Case {
    float width, height;
    uint32_t anchor;
    bool text;
    rect_t expected;
  } cases[] = {
      {100, 50, 0, false, {-50, -25, 50, 25}},
      {100, 50, SHAPE_ANCHOR_RIGHT | SHAPE_ANCHOR_BOTTOM, false, {-100, -50, 0, 0}},
      {100, 50, SHAPE_ANCHOR_LEFT | SHAPE_ANCHOR_TOP, false, {0, 0, 100, 50}},
      {100, 50, SHAPE_ANCHOR_LEFT | SHAPE_ANCHOR_BOTTOM, false, {0, -50, 100, 0}},
      {100, 50, SHAPE_ANCHOR_RIGHT | SHAPE_ANCHOR_TOP, false, {-100, 0, 0, 50}},
      // Left wins over right, top over bottom.
      {100, 50, SHAPE_ANCHOR_LEFT | SHAPE_ANCHOR_RIGHT | SHAPE_ANCHOR_TOP | SHAPE_ANCHOR_BOTTOM, false, {0, 0, 100, 50}},
      // The text's extent raises a smaller size, and only a smaller one.
      {10, 5, SHAPE_ANCHOR_LEFT | SHAPE_ANCHOR_TOP, true, {0, 0, 64, 12}},
      {200, 5, SHAPE_ANCHOR_LEFT | SHAPE_ANCHOR_TOP, true, {0, 0, 200, 12}},
      {10, 30, 0, true, {-32, -15, 32, 15}},
  };
  for (const Case& c : cases) {
    shape_t s;
    shape_init(&s);
    s.width = c.width;
    s.height = c.height;
    s.anchor = c.anchor;
    if (c.text) {
      s.primitives = SHAPE_TEXT;
      s.font = &f.font;
      // The shape gets a view of the string, so the string is declared outside the loop and
      // outlives every shape.
      s.text = view_of(one_line);
    }
    rect_t b = shape_bounds(&s);
    SCOPED_TRACE(testing::Message() << c.width << " x " << c.height << " anchor " << c.anchor << " text " << c.text);
    EXPECT_FLOAT_EQ(b.x0, c.expected.x0);
    EXPECT_FLOAT_EQ(b.y0, c.expected.y0);
    EXPECT_FLOAT_EQ(b.x1, c.expected.x1);
    EXPECT_FLOAT_EQ(b.y1, c.expected.y1);
  }
}

TEST(ShapeRect, TransformAndViewTable) {
  // Scale by 2, mirror in x, translate by (10, 20); a quarter turn.
  const float scale[16] = {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1, 0, 10, 20, 0, 1};
  // Mirroring sends x = 100 to -100, so the corners change places. The result must be sorted again
  // for x0 to stay the smaller one.
  const float mirror[16] = {-1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  // Sends (x, y) to (-y, x): the 100 by 50 rectangle becomes 50 wide and 100 high, with x from -50
  // to 0.
  const float turn[16] = {0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  const rect_t r{0, 0, 100, 50};
  struct Case {
    const float* m;
    rect_t expected;
  } cases[] = {{scale, {10, 20, 210, 120}}, {mirror, {-100, 0, 0, 50}}, {turn, {-50, 0, 0, 100}}};
  for (const Case& c : cases) {
    rect_t out;
    rect_transform(&out, &r, c.m);
    EXPECT_FLOAT_EQ(out.x0, c.expected.x0);
    EXPECT_FLOAT_EQ(out.y0, c.expected.y0);
    EXPECT_FLOAT_EQ(out.x1, c.expected.x1);
    EXPECT_FLOAT_EQ(out.y1, c.expected.y1);
  }
  // A rectangle is in view when it overlaps the 640 by 480 window by some area. Ending at x = 0 or
  // starting at x = 640 is outside, half a pixel over the edge is inside, and a rectangle without
  // width is outside wherever it lies.
  struct View {
    rect_t r;
    bool in;
  } views[] = {
      {{10, 10, 20, 20}, true},    {{-20, 10, -1, 20}, false}, {{-20, 10, 0, 20}, false},  // touching the edge only
      {{-20, 10, 0.5f, 20}, true}, {{640, 0, 700, 10}, false}, {{0, 480, 10, 490}, false},
      {{-10, -10, 700, 500}, true}, {{5, 5, 5, 10}, false},  // no width
  };
  for (const View& v : views) EXPECT_EQ(rect_in_view(&v.r, 640, 480), v.in) << v.r.x0 << "," << v.r.y0 << "," << v.r.x1;
}

// The value is scaled by 255 and rounded to the nearest: 0.1 gives 25.5 and so 26. Clamping has to
// come first, because 1.004 would give 256, which does not fit in a byte.
TEST(ShapeColour, ComponentsAreClampedThenRounded) {
  struct Case {
    float value;
    int byte;
  } cases[] = {{0, 0}, {1, 255}, {1.004f, 255}, {2.5f, 255}, {-0.2f, 0}, {0.5f, 128}, {0.1f, 26}, {0.85f, 217},
               {0.999f, 255}, {0.002f, 1}};
  for (const Case& c : cases) EXPECT_EQ(colour_component_byte(c.value), c.byte) << c.value;
  // Every ordered comparison with a NaN is false, so a clamp can let one slip by, and converting
  // it to an integer is undefined in C++. It must come out as 0.
  EXPECT_EQ(colour_component_byte(std::nanf("")), 0);
}

TEST(ShapeText, LineFeedsStartTheNextLineAndWideCodePointsTakeNoRoom) {
  TestFont f;
  shape_t s;
  shape_init(&s);
  s.primitives = SHAPE_TEXT;
  s.font = &f.font;
  s.text_padding = 3;
  s.line_spacing = 1.5f;
  // The literal is split before the c because a hex escape takes every hex digit that follows, and
  // "\xACc" would be read as one escape.
  const std::string text = "ab\n\xE2\x82\xAC" "c";  // a, b, line feed, U+20AC, c
  s.text = view_of(text);
  rect_t b{100, 200, 300, 260};
  shape_textwalk_t walk;
  shape_textwalk_begin(&walk, &s, &b);
  shape_vertex_t v[64];
  // Three glyphs of six vertices each. The line feed and the euro sign give none, though five
  // characters were read.
  ASSERT_EQ(shape_textwalk_next(&walk, v, 64), 18u);
  EXPECT_TRUE(shape_textwalk_done(&walk));
  // Pen at (x0 + padding, y1 - line height - padding) = (103, 245).
  EXPECT_FLOAT_EQ(v[0].x, 104);  // pen + left
  EXPECT_FLOAT_EQ(v[0].y, 243);  // pen + bottom
  EXPECT_FLOAT_EQ(v[1].x, 110);
  EXPECT_FLOAT_EQ(v[1].y, 254);
  EXPECT_FLOAT_EQ(v[6].x, 112);  // b, one advance on
  // c: back at the left, one line height x spacing (18) lower; the euro sign moved nothing.
  EXPECT_FLOAT_EQ(v[12].x, 104);
  // The pen drops from 245 by 12 x 1.5 = 18 to 227, and the glyph's bottom of -2 makes 225.
  EXPECT_FLOAT_EQ(v[12].y, 225);
  // Corners and texture coordinates of the two triangles.
  EXPECT_FLOAT_EQ(v[0].u, 'a' / 256.0f);
  EXPECT_FLOAT_EQ(v[0].v, 0.5f);
  EXPECT_FLOAT_EQ(v[1].v, 0.25f);
  EXPECT_FLOAT_EQ(v[5].x, 110);
  EXPECT_FLOAT_EQ(v[5].y, 243);
  EXPECT_EQ(v[0].colour[0], 255);
}

// The walk keeps its place between calls, which lets a long text be drawn through a small vertex
// array. A glyph is not split over two calls, so every piece is a whole number of triangles.
TEST(ShapeText, AWalkFillsOnlyWholeGlyphsAndResumesWhereItStopped) {
  TestFont f;
  shape_t s;
  shape_init(&s);
  s.font = &f.font;
  const std::string text = "abcd";
  s.text = view_of(text);
  rect_t b{0, 0, 100, 12};
  shape_textwalk_t walk;
  shape_textwalk_begin(&walk, &s, &b);
  shape_vertex_t v[24];
  // 17 vertices hold two glyphs of six; the five places left over stay unused.
  EXPECT_EQ(shape_textwalk_next(&walk, v, 17), 12u);  // room for two whole glyphs
  EXPECT_FALSE(shape_textwalk_done(&walk));
  EXPECT_EQ(shape_textwalk_next(&walk, v, 24), 12u);
  // The second call writes from the start of the array again. Two advances of 8 put the pen at 16,
  // and the glyph's left of 1 gives 17.
  EXPECT_FLOAT_EQ(v[0].x, 17);  // c at pen 16
  EXPECT_TRUE(shape_textwalk_done(&walk));
}

TEST_F(DrawingTest, PrimitivesDrawInTheirOrderWithTheirModesAndCounts) {
  TestTexture texture;
  TestFont f;
  shape_t s;
  shape_init(&s);
  // The order of the flags here does not matter. The draws come out as fill, image, grid lines,
  // border, outline and text, so that later ones lie on top.
  s.primitives = SHAPE_FILL | SHAPE_GRID_LINES | SHAPE_BORDER | SHAPE_OUTLINE | SHAPE_IMAGE | SHAPE_TEXT;
  s.width = 100;
  s.height = 50;
  s.rows = 2;
  s.columns = 3;
  s.border_width = 2;
  s.texture = &texture;
  s.font = &f.font;
  const std::string text = "hi";
  s.text = view_of(text);
  shape_draw_at(device, &s, 20, 30);
  const std::vector<fakegl::Draw>& d = gl().draws;
  ASSERT_EQ(d.size(), 6u) << gl().joined();
  // Grid lines have two vertices each: (3 + 1) + (2 + 1) = 7 lines make 14. The border strip has a
  // pair per corner plus the first pair again, 10 in all, the outline 4 corners and the first
  // again, and the text two glyphs of six.
  struct Expect {
    uint32_t mode;
    int32_t count;
  } order[] = {{gl::TRIANGLE_STRIP, 4}, {gl::TRIANGLE_STRIP, 4}, {gl::LINES, 14},
               {gl::TRIANGLE_STRIP, 10}, {gl::LINE_STRIP, 5}, {gl::TRIANGLES, 12}};
  for (size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(d[i].mode, order[i].mode) << i;
    EXPECT_EQ(d[i].count, order[i].count) << i;
  }
  // The image and the text sample their textures; the fill samples nothing.
  EXPECT_FALSE(d[0].texture2d[0]);
  EXPECT_TRUE(d[1].texture2d[0]);
  EXPECT_TRUE(d[5].texture2d[0]);
  // The image and the text use the same texture unit, so the font's texture must be bound anew
  // before the text is drawn.
  EXPECT_NE(d[1].bound[0], d[5].bound[0]);
  EXPECT_EQ(device->drawCount, 6u);
}

TEST_F(DrawingTest, GridLinesWithoutDivisionsAreNotDrawnAndDenseGridsComeInPieces) {
  // A grid has rows + 1 and columns + 1 lines, drawn at most 50 at a time. 24 by 24 gives exactly
  // 50 lines in one draw of 100 vertices; one more row gives a 51st line and a second draw of 2.
  struct Case {
    int32_t rows, columns;
    std::vector<int32_t> pieces;  // vertices of each draw; none: nothing drawn
  } cases[] = {{0, 3, {}},        {2, 0, {}},         {-1, -1, {}},
               {1, 1, {8}},       {24, 24, {100}},    {25, 24, {100, 2}},
               {1000, 1000, std::vector<int32_t>(40, 100)}};
  // The index is that of the last row in the table and has to follow if rows are added before it.
  cases[6].pieces.push_back(4);  // 2002 lines: 40 pieces of 50 and one of 2
  for (const Case& c : cases) {
    fakegl::clear_calls();
    log.clear();
    shape_t s;
    shape_init(&s);
    s.primitives = SHAPE_GRID_LINES;
    s.width = 100;
    s.height = 100;
    s.rows = c.rows;
    s.columns = c.columns;
    shape_draw_at(device, &s, 0, 0);
    std::vector<fakegl::Draw> lines = draws(gl::LINES);
    SCOPED_TRACE(testing::Message() << c.rows << " x " << c.columns);
    ASSERT_EQ(lines.size(), c.pieces.size());
    for (size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i].count, c.pieces[i]) << i;
    EXPECT_FALSE(log.contains("DrawBuffer is not big enough"));
  }
}

TEST_F(ClientMemoryDrawingTest, GridLinesFillAndBorderGeometry) {
  shape_t s;
  shape_init(&s);
  s.primitives = SHAPE_FILL | SHAPE_GRID_LINES | SHAPE_BORDER;
  s.width = 90;
  s.height = 40;
  s.rows = 2;
  s.columns = 3;
  s.border_width = 4;
  shape_draw_at(device, &s, 10, 20);  // the translation reaches GL as the matrix, not the vertices
  std::vector<DrawnVertices> d = drawn_vertices(gl());
  ASSERT_EQ(d.size(), 3u);
  // Triangle strip order: the two corners at y = 0, then the two at y = 40.
  const Point fill[4] = {{0, 0}, {90, 0}, {0, 40}, {90, 40}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_FLOAT_EQ(d[0].points[i].x, fill[i].x);
    EXPECT_FLOAT_EQ(d[0].points[i].y, fill[i].y);
  }
  // Columns + 1 vertical lines 30 apart, then rows + 1 horizontal ones 20 apart.
  ASSERT_EQ(d[1].points.size(), 14u);
  // Each line takes two points, so points 0 to 7 are the four vertical lines and 8 to 13 the three
  // horizontal ones. Point 7 ends the last vertical line, and point 10 starts the middle
  // horizontal one at y = 20.
  EXPECT_FLOAT_EQ(d[1].points[2].x, 30);
  EXPECT_FLOAT_EQ(d[1].points[7].x, 90);
  EXPECT_FLOAT_EQ(d[1].points[7].y, 40);
  EXPECT_FLOAT_EQ(d[1].points[10].y, 20);
  EXPECT_FLOAT_EQ(d[1].points[11].x, 90);
  // The border band lies outside the rectangle.
  EXPECT_FLOAT_EQ(d[2].points[1].x, -4);
  EXPECT_FLOAT_EQ(d[2].points[1].y, -4);
  EXPECT_FLOAT_EQ(d[2].points[5].x, 94);
  EXPECT_FLOAT_EQ(d[2].points[5].y, 44);
}

TEST_F(DrawingTest, MatricesAreTheTransformWithThePixelOffsetAndTheWindowProjection) {
  shape_t s;
  shape_init(&s);
  s.primitives = SHAPE_FILL;
  s.width = s.height = 10;
  const float scale[16] = {2, 0, 0, 0, 0, 3, 0, 0, 0, 0, 1, 0, 5, 6, 0, 1};
  shape_draw(device, &s, scale);
  const float* mv = static_cast<const float*>(device->modelViewParameter->data);
  EXPECT_FLOAT_EQ(mv[0], 2);
  EXPECT_FLOAT_EQ(mv[5], 3);
  // The pixel offset is added after scaling: 5 + 0.375. Were it scaled along with the shape, this
  // would be 5.75.
  EXPECT_FLOAT_EQ(mv[12], 5.375f);
  EXPECT_FLOAT_EQ(mv[13], 6.375f);
  const float* p = static_cast<const float*>(device->projectionParameter->data);
  // The projection maps x from 0 to 640 onto -1 to 1: 640 x 2/640 - 1 = 1. The height of 480 is
  // treated the same way.
  EXPECT_FLOAT_EQ(p[0], 2.0f / 640);
  EXPECT_FLOAT_EQ(p[5], 2.0f / 480);
  EXPECT_FLOAT_EQ(p[10], -2);
  EXPECT_FLOAT_EQ(p[12], -1);
  EXPECT_FLOAT_EQ(p[13], -1);
  EXPECT_FLOAT_EQ(p[14], -1);
  EXPECT_TRUE(gl().has("glLoadMatrixf(2, 3, 1, 5.375)")) << gl().joined();
}

TEST_F(DrawingTest, TextLongerThanOneSlotIsDrawnInPieces) {
  TestFont f;
  shape_t s;
  shape_init(&s);
  s.primitives = SHAPE_TEXT;
  s.font = &f.font;
  const std::string text(400, 'x');
  s.text = view_of(text);
  shape_draw_at(device, &s, 0, 0);
  std::vector<fakegl::Draw> pieces = draws(gl::TRIANGLES);
  ASSERT_EQ(pieces.size(), 3u);
  // The pieces must add up to six vertices for each of the 400 glyphs, so no glyph is lost or
  // drawn twice where one piece ends and the next starts.
  EXPECT_EQ(pieces[0].count + pieces[1].count + pieces[2].count, 6 * 400);
  EXPECT_FALSE(log.contains("DrawBuffer is not big enough"));
}

// The text is not empty, but none of its characters gives a vertex. The draw call must then be
// left out altogether, not made with a count of zero.
TEST_F(DrawingTest, TextOfNothingDrawableMakesNoDraw) {
  TestFont f;
  shape_t s;
  shape_init(&s);
  s.primitives = SHAPE_TEXT;
  s.font = &f.font;
  const std::string text = "\n\xC4\x80\n";  // U+0100 between line feeds
  s.text = view_of(text);
  shape_draw_at(device, &s, 0, 0);
  EXPECT_TRUE(gl().draws.empty());
}

// Cells of 512, whatever limit another test's device applied.
struct CellLimit {
  // Stores 512 and keeps the old limit in one atomic step; the destructor puts it back, so later
  // tests see the value they would have seen without this one.
  int32_t saved = texturegrid_max_cell_size.exchange(512);
  ~CellLimit() { texturegrid_max_cell_size = saved; }
};

TEST_F(DrawingTest, TextureGridTilesOutsideTheWindowAreSkipped) {
  // Declared before the grid, as the limit must be in place when the grid is divided into cells.
  CellLimit limit;
  TextureGrid grid;
  ASSERT_TRUE(grid.create(PIXELFORMAT_RGBA8, 1024, 1024));
  shape_t s;
  shape_init(&s);
  s.primitives = SHAPE_TEXTURE_GRID;
  s.grid = &grid;
  // The shape is as large as the grid, so each of the 2 x 2 tiles covers 512 by 512 pixels of the
  // 640 by 480 window.
  s.width = 1024;
  s.height = 1024;
  // At (0, 0) the upper tiles start at y = 512, beyond the height of 480, so two are drawn. At
  // (-600, 0) the left column ends at x = -88 and one tile remains. The first case is repeated at
  // the end to show that skipped tiles come back.
  struct Case {
    float x, y;
    size_t drawn;
  } cases[] = {{0, 0, 2}, {-600, 0, 1}, {-600, -600, 1}, {-100, -100, 4}, {700, 0, 0}, {0, 0, 2}};
  for (const Case& c : cases) {
    fakegl::clear_calls();
    shape_draw_at(device, &s, c.x, c.y);
    EXPECT_EQ(draws(gl::TRIANGLE_STRIP).size(), c.drawn) << c.x << ", " << c.y;
  }
  // Scaled to half its size the whole grid fits the window.
  s.width = s.height = 400;
  fakegl::clear_calls();
  shape_draw_at(device, &s, 0, 0);
  // At 400 by 400 each tile is 200 pixels wide and high, so all four lie inside the window.
  EXPECT_EQ(draws(gl::TRIANGLE_STRIP).size(), 4u);
  grid.release();
}

// The grid is set on the shape but was never created, so it has no tiles to go through.
TEST_F(DrawingTest, AnEmptyTextureGridDrawsNothing) {
  TextureGrid grid;
  shape_t s;
  shape_init(&s);
  s.primitives = SHAPE_TEXTURE_GRID;
  s.grid = &grid;
  s.width = s.height = 100;
  shape_draw_at(device, &s, 0, 0);
  EXPECT_TRUE(gl().draws.empty());
}

TEST_F(ClientMemoryDrawingTest, TextureGridQuadsAreScaledToTheShape) {
  CellLimit limit;
  TextureGrid grid;
  ASSERT_TRUE(grid.create(PIXELFORMAT_RGBA8, 600, 200));  // cells of 512: two tiles, the second 88 wide
  shape_t s;
  shape_init(&s);
  s.primitives = SHAPE_TEXTURE_GRID;
  s.grid = &grid;
  s.width = 300;
  s.height = 100;
  shape_draw_at(device, &s, 0, 0);
  std::vector<DrawnVertices> d = drawn_vertices(gl());
  ASSERT_EQ(d.size(), 2u);
  // Half scale, 300 / 600: the second tile starts at 512 / 2 = 256 and ends at 600 / 2 = 300. It
  // ends with the grid, not with a full cell.
  EXPECT_FLOAT_EQ(d[1].points[0].x, 256);
  EXPECT_FLOAT_EQ(d[1].points[3].x, 300);
  EXPECT_FLOAT_EQ(d[1].points[3].y, 100);
  grid.release();
}

// The library keeps a count of its starts, so two starts need two releases, and just the second
// one shuts it down.
TEST_F(GraphicsTest, ShapeLibraryCountsItsStarts) {
  ASSERT_TRUE(shape_library_initialise());
  ASSERT_TRUE(shape_library_initialise());
  shape_library_release();
  EXPECT_FALSE(log.contains("shape library released"));
  shape_library_release();
  EXPECT_TRUE(log.contains("shape library initialised"));
  EXPECT_TRUE(log.contains("shape library released"));
  shape_library_release();  // one too many changes nothing
  // Stopped, shapes draw nothing.
  GraphicsDevice* d = start();
  ASSERT_TRUE(d->beginFrame());
  fakegl::clear_calls();
  shape_t s;
  shape_init(&s);
  s.primitives = SHAPE_FILL;
  s.width = s.height = 10;
  // The device is running and inside a frame, so it is the stopped library alone that keeps this
  // shape from being drawn.
  shape_draw_at(d, &s, 0, 0);
  EXPECT_TRUE(gl().draws.empty());
}
