// The libraries on top of shapes: graphs, histogram views and the debug font.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "graphics/drawing_fixture.h"
#include "vekt/core/heap.h"
#include "vekt/graphics/debugfont.h"
#include "vekt/graphics/font.h"
#include "vekt/graphics/graph.h"
#include "vekt/graphics/histogramview.h"

using namespace vekt;
using namespace graphics_test;

namespace {

// Each sample's value is its own index, so a plotted height tells which slot was read. At full
// scale 1000 in a box 50 high, sample 6 lands at 6 * 50 / 1000 = 0.3.
struct Ring {
  std::vector<float> samples;
  explicit Ring(size_t n) : samples(n) {
    for (size_t i = 0; i < n; ++i) samples[i] = (float)i;  // the sample at index i is i
  }
};

// The graph points into the ring's own storage, so the ring must outlive it and must not be
// resized while the graph is in use.
graph_t graph_of(const Ring& ring, uint64_t newest, uint64_t shown, float full_scale = 1000) {
  graph_t g;
  shape_init(&g.shape);
  g.shape.width = 100;
  g.shape.height = 50;
  g.newest = newest;
  g.shown = shown;
  g.samples = ring.samples.data();
  g.capacity = ring.samples.size();
  g.full_scale = full_scale;
  return g;
}

// The graph library starts after the base has brought up the shape library and the device, and is
// released before them.
class GraphTest : public DrawingTest {
 protected:
  void SetUp() override {
    DrawingTest::SetUp();
    ASSERT_TRUE(graph_library_initialise());
  }
  void TearDown() override {
    graph_library_release();
    DrawingTest::TearDown();
  }
};

// The view is initialised last and released first, so the histogram library is running for the
// view's whole life.
class HistogramTest : public DrawingTest {
 protected:
  void SetUp() override {
    DrawingTest::SetUp();
    ASSERT_TRUE(histogram_library_initialise());
    ASSERT_TRUE(histogram_init(&view));
  }
  void TearDown() override {
    histogram_release(&view);
    histogram_library_release();
    DrawingTest::TearDown();
  }
  histogram_view_t view;
};

// Three of the four arguments steer what the tests see: max sets the scale, while id and version
// decide whether an update rebuilds. The last bin is raised to max after the fill loop, so every
// curve has one point at full height.
histogram_t histogram_with(float max, float bin_value, int32_t id = 7, int32_t version = 1) {
  histogram_t h;
  h.id = id;
  h.version = version;
  h.max = max;
  for (histogram_channel_t& c : h.channels) {
    c.max = max;
    for (float& b : c.bins) b = bin_value;
    c.bins[255] = max;
  }
  return h;
}

}  // namespace

TEST(GraphVertices, TheNewestSamplesOldestFirstTable) {
  Ring ring(10);
  rect_t b{0, 0, 100, 50};
  // Room for 16 vertices is more than the ring's 10 samples, so the counts in the table are
  // limited by the ring and not by this array.
  graph_vertex_t v[16];
  struct Case {
    uint64_t newest, shown;
    uint64_t count;
    float first, last;  // the samples plotted first and last
  } cases[] = {
      {9, 4, 4, 6, 9},     // the newest four, the newest last
      {2, 4, 4, 9, 2},     // across the ring's end: 9, 0, 1, 2
      {5, 10, 10, 6, 5},   // the whole ring
      {5, 50, 10, 6, 5},   // never more than the ring holds
      {3, 2, 2, 2, 3},
      {3, 1, 0, 0, 0},     // one sample makes no line
      {3, 0, 0, 0, 0},
  };
  // The first sample shown is newest + 1 - count, wrapped round the ring. Newest 2 with 4 shown
  // gives -1, which is index 9; newest 5 with 10 shown gives index 6.
  for (const Case& c : cases) {
    graph_t g = graph_of(ring, c.newest, c.shown);
    SCOPED_TRACE(testing::Message() << "newest " << c.newest << " shown " << c.shown);
    ASSERT_EQ(graph_vertices(&g, &b, v, 16), c.count);
    // With a count of 0 there is no last vertex, and c.count - 1 would wrap round to a huge index.
    if (!c.count) continue;
    EXPECT_FLOAT_EQ(v[0].y, c.first * 50 / 1000);
    EXPECT_FLOAT_EQ(v[c.count - 1].y, c.last * 50 / 1000);
    // The line spans the whole width of the box whatever the number of samples: the oldest at the
    // left edge, the newest at the right.
    EXPECT_FLOAT_EQ(v[0].x, 0);
    EXPECT_FLOAT_EQ(v[c.count - 1].x, 100);
  }
}

TEST(GraphVertices, ValuesAreClampedAndReciprocalsTaken) {
  // One sample for each kind of input: in range, zero, negative, above the scale and not a number.
  // The box starts at (10, 20), so an offset that is left out shows up too.
  std::vector<float> samples = {0.02f, 0.0f, -3.0f, 200.0f, std::nanf("")};
  rect_t b{10, 20, 110, 70};
  graph_t g;
  shape_init(&g.shape);
  g.shape.width = 100;
  g.shape.height = 50;
  g.samples = samples.data();
  g.capacity = samples.size();
  g.newest = 4;
  g.shown = 5;
  g.full_scale = 100;
  graph_vertex_t v[5];
  ASSERT_EQ(graph_vertices(&g, &b, v, 5), 5u);
  EXPECT_FLOAT_EQ(v[0].y, 20 + 0.02f * 50 / 100);
  EXPECT_FLOAT_EQ(v[1].y, 20);
  EXPECT_FLOAT_EQ(v[2].y, 20);
  EXPECT_FLOAT_EQ(v[3].y, 70);  // 200 lowered to the full scale
  EXPECT_FLOAT_EQ(v[4].y, 20);  // not a number counts as nothing
  // Five points cut the width of 100 into four steps of 25, so the second lies at 10 + 25 = 35.
  EXPECT_FLOAT_EQ(v[1].x, 35);
  // The same samples are read again as reciprocals. 0.02 becomes 50 and is drawn at 20 + 50 * 50 /
  // 60, about 61.67, while -3 stays negative and rests on the bottom edge.
  g.reciprocal = true;
  g.full_scale = 60;
  ASSERT_EQ(graph_vertices(&g, &b, v, 5), 5u);
  EXPECT_FLOAT_EQ(v[0].y, 20 + 50.0f * 50 / 60);  // 1 / 0.02 = 50
  EXPECT_FLOAT_EQ(v[1].y, 70);                    // 1 / 0 is above any scale
  EXPECT_FLOAT_EQ(v[2].y, 20);
  g.full_scale = 0;
  EXPECT_EQ(graph_vertices(&g, &b, v, 5), 0u) << "no scale, no line";
}

TEST_F(GraphTest, DrawsOneLineStripOfTheShownSamples) {
  Ring ring(2000);
  struct Case {
    uint64_t shown;
    // 1024 samples is the most that gives a line. At 1025 the line is dropped whole, not cut
    // short.
    int32_t drawn;  // 0: no line
  } cases[] = {{200, 200}, {1024, 1024}, {1, 0}, {0, 0}, {1025, 0}};
  for (const Case& c : cases) {
    // Both records are emptied in each round, so the draws and messages counted below belong to
    // this case alone.
    fakegl::clear_calls();
    log.clear();
    graph_t g = graph_of(ring, 1999, c.shown);
    g.shape.primitives = SHAPE_FILL;  // a background
    graph_draw(device, &g, 10, 14);
    std::vector<fakegl::Draw> lines = draws(gl::LINE_STRIP);
    SCOPED_TRACE(testing::Message() << "shown " << c.shown);
    // The background is a triangle strip of its own and is expected in every round, including
    // those where no line is drawn.
    EXPECT_EQ(draws(gl::TRIANGLE_STRIP).size(), 1u);
    if (c.drawn) {
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_EQ(lines[0].count, c.drawn);
    } else {
      EXPECT_TRUE(lines.empty());
    }
    // Compared both ways: the message must appear at 1025, and must stay away when 0 or 1 sample
    // simply makes no line.
    EXPECT_EQ(log.contains("DrawBuffer is not big enough"), c.shown > 1024);
  }
}

TEST_F(GraphTest, LibraryStartsTheShapeLibraryAndLogsItsEnds) {
  // SetUp has already started the library, so this is a second, nested start. The one release
  // below leaves SetUp's start standing, which is why no release may be logged yet; TearDown gives
  // back the last one.
  ASSERT_TRUE(graph_library_initialise());
  graph_library_release();
  EXPECT_TRUE(log.contains("graph library initialised"));
  EXPECT_FALSE(log.contains("graph library released"));
}

TEST_F(HistogramTest, CurvesOnASquareRootScale) {
  // A bin of 2500 out of 10000 is a quarter, whose square root is a half, so it is drawn at 50 of
  // the 100 units of height. The vertices carry an offset of 0.625 on both axes, hence 50.625.
  histogram_t h = histogram_with(10000, 2500);
  h.channels[1].bins[3] = 0;
  histogram_update(&view, &h);
  const histogram_vertex_t* line = reinterpret_cast<const histogram_vertex_t*>(view.lines[0].data);
  const histogram_vertex_t* fill = reinterpret_cast<const histogram_vertex_t*>(view.fills[0].data);
  EXPECT_FLOAT_EQ(line[0].x, 0.625f);
  EXPECT_FLOAT_EQ(line[0].y, 50.625f);
  EXPECT_FLOAT_EQ(line[255].x, 255.625f);
  EXPECT_FLOAT_EQ(line[255].y, 100.625f);
  // The fill has two vertices for each bin, the curve point and then its foot on the base line.
  // Vertices 10 and 11 are therefore the top and bottom of bin 5.
  EXPECT_FLOAT_EQ(fill[10].y, 50.625f);
  EXPECT_FLOAT_EQ(fill[11].y, 0.625f);
  EXPECT_EQ(line[0].colour[0], 255);
  EXPECT_EQ(line[0].colour[1], 25);
  EXPECT_EQ(fill[0].colour[0], 153);
  const histogram_vertex_t* green = reinterpret_cast<const histogram_vertex_t*>(view.lines[1].data);
  // The bin set to 0 above sits on the base line, leaving just the offset.
  EXPECT_FLOAT_EQ(green[3].y, 0.625f);
  // A rebuild marks the whole buffer as changed: 256 line vertices or 512 fill vertices, at 12
  // bytes each.
  EXPECT_EQ(view.lines[0].dirtySize, 256u * 12);
  EXPECT_EQ(view.fills[2].dirtySize, 512u * 12);
}

TEST_F(HistogramTest, RebuildsOnlyWhenTheHistogramMoves) {
  histogram_t h = histogram_with(100, 25);
  histogram_update(&view, &h);
  // A buffer's header version goes up by one with each rebuild, so it serves here as a count of
  // rebuilds.
  const int32_t version = view.lines[0].header.version.load();
  histogram_update(&view, &h);
  EXPECT_EQ(view.lines[0].header.version.load(), version) << "same id and version: nothing rebuilt";
  h.version = 2;
  histogram_update(&view, &h);
  EXPECT_EQ(view.lines[0].header.version.load(), version + 1);
  // The id moves alone here, as the version did above, so either one by itself must cause a
  // rebuild.
  h.id = 8;
  histogram_update(&view, &h);
  EXPECT_EQ(view.lines[0].header.version.load(), version + 2);
}

TEST_F(HistogramTest, DrawCountsForFullEmptyAndUnbuiltHistograms) {
  struct Case {
    const char* what;
    float max;
    bool update;
    size_t strips;  // the panel's fill and the curves' fills
    size_t lines;   // the panel's outline and the curves' lines
  } cases[] = {
      {"full", 400, true, 4, 4},
      {"empty", 0, true, 1, 1},     // nothing to scale by: the panel alone
      {"not built", 0, false, 1, 1},  // no histogram yet: no stale vertices drawn
  };
  for (const Case& c : cases) {
    // A fresh view for each case, because vertices built in an earlier round would hide what an
    // empty or unbuilt view draws.
    histogram_view_t v;
    ASSERT_TRUE(histogram_init(&v));
    histogram_t h = histogram_with(c.max, c.max / 4);
    if (c.update) histogram_update(&v, &h);
    fakegl::clear_calls();
    histogram_draw(device, &v, 300, 200);
    SCOPED_TRACE(c.what);
    std::vector<fakegl::Draw> strips = draws(gl::TRIANGLE_STRIP), lines = draws(gl::LINE_STRIP);
    EXPECT_EQ(strips.size(), c.strips);
    EXPECT_EQ(lines.size(), c.lines);
    if (c.strips == 4) {
      // Index 0 is the panel in both lists, so strips[1] is the first curve's fill and lines[3]
      // the last curve's line.
      EXPECT_EQ(strips[1].count, 512);
      EXPECT_EQ(lines[3].count, 256);
      // Added, then blending restored.
      long additive = gl().position("glBlendFunc(0x302, 0x1)");
      ASSERT_GE(additive, 0);
      // The search starts at the additive call, so a normal blend set earlier in the draw can't
      // pass for the restoring one.
      EXPECT_GE(gl().position("glBlendFunc(0x302, 0x303)", (size_t)additive), additive);
    } else {
      EXPECT_EQ(gl().count("glBlendFunc"), 0u);
    }
    histogram_release(&v);
  }
}

TEST_F(HistogramTest, PanelIsPlacedByItsAnchorFlags) {
  struct Case {
    uint32_t anchor;
    float x, y;  // lower left corner for a draw at (300, 200)
  } cases[] = {{0, 172, 150},
               {SHAPE_ANCHOR_RIGHT | SHAPE_ANCHOR_BOTTOM, 44, 100},
               {SHAPE_ANCHOR_LEFT | SHAPE_ANCHOR_TOP, 300, 200}};
  for (const Case& c : cases) {
    view.panel.anchor = c.anchor;
    histogram_draw(device, &view, 300, 200);
    const float* mv = static_cast<const float*>(device->modelViewParameter->data);
    // Elements 12 and 13 of the column-major matrix hold the translation, which carries an extra
    // 0.375 on each axis.
    EXPECT_FLOAT_EQ(mv[12], c.x + 0.375f) << c.anchor;
    EXPECT_FLOAT_EQ(mv[13], c.y + 0.375f) << c.anchor;
    EXPECT_EQ(view.panel.anchor, c.anchor) << "the view keeps its flags";
  }
}

TEST_F(HistogramTest, InitFailsWhenAnyBufferCannotBeHad) {
  histogram_view_t v;
  // Armed just before the init, so that the first allocation made inside it is the one that fails.
  heap_fail_next(1);  // the first of the six
  EXPECT_FALSE(histogram_init(&v));
  EXPECT_TRUE(log.contains("FATAL ERROR failed to allocate"));
  // The channel without its fill buffer gets no curve; the others do.
  histogram_t h = histogram_with(100, 25);
  histogram_update(&v, &h);
  EXPECT_FALSE(v.curves[0]);
  EXPECT_TRUE(v.curves[1]);
  EXPECT_TRUE(v.curves[2]);
  // A failed init still leaves buffers behind in the view, so it has to be released like a good
  // one.
  histogram_release(&v);
}

TEST(HistogramView, ConstructAndDestructInZeroedMemory) {
  // Raw storage needs the type's own alignment before it can be used as a view. No constructor
  // runs, so the values checked below come from histogram_construct.
  alignas(histogram_view_t) unsigned char memory[sizeof(histogram_view_t)];
  std::memset(memory, 0, sizeof memory);
  histogram_view_t* v = reinterpret_cast<histogram_view_t*>(memory);
  histogram_construct(v);
  EXPECT_NE(v->lines[0].header.id, v->fills[2].header.id) << "fresh serial ids";
  EXPECT_EQ(v->panel.line_spacing, 1.5f);
  histogram_destruct(v);
}

TEST_F(DrawingTest, DebugFontGlyphsAndBitmap) {
  ASSERT_TRUE(debugfont_library_initialise());
  const font_t* f = debugfont_font();
  EXPECT_STREQ(f->name.text, "DebugFont");
  EXPECT_EQ(f->line_height, 14);
  EXPECT_EQ(debugfont_line_height(), 14);
  EXPECT_EQ(f->texture.pixels.format, PIXELFORMAT_LA8);
  EXPECT_EQ(f->texture.pixels.width, 256);
  EXPECT_EQ(f->texture.pixels.data, debugfont_bitmap);
  EXPECT_EQ(f->texture.minFilter, (int32_t)gl::NEAREST);
  // Code 65 is 4 * 16 + 1, so its 16-pixel cell starts at (16, 64). The image is inset by 3 and 1
  // and measures 10 by 14, which gives 19 to 29 across and 65 to 79 down.
  const font_glyph_t& a = f->glyphs['A'];  // column 1, row 4
  EXPECT_EQ(a.advance, 10);
  EXPECT_FLOAT_EQ(a.right, 10);
  EXPECT_FLOAT_EQ(a.top, 14);
  EXPECT_FLOAT_EQ(a.texture_left, 19.0f / 256);
  EXPECT_FLOAT_EQ(a.texture_right, 29.0f / 256);
  EXPECT_FLOAT_EQ(a.texture_bottom, 79.0f / 256);
  EXPECT_FLOAT_EQ(a.texture_top, 65.0f / 256);
  // Every pixel is 0 or 255 in both bytes; glyphs have ink inside their
  // 10 x 14 image only, blanks have none.
  auto ink = [](int code) {
    int n = 0;
    const int cx = 16 * (code % 16), cy = 16 * (code / 16);
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x) {
        // Two bytes for each pixel and 256 pixels for each row; the second byte decides whether
        // the pixel counts as ink.
        const uint8_t* p = &debugfont_bitmap[2 * ((cy + y) * 256 + cx + x)];
        if (!p[1]) continue;
        ++n;
        EXPECT_TRUE(x >= 3 && x < 13 && y >= 1 && y < 15) << code << " at " << x << ", " << y;
      }
    return n;
  };
  for (size_t i = 0; i < sizeof debugfont_bitmap; ++i)
    ASSERT_TRUE(debugfont_bitmap[i] == 0 || debugfont_bitmap[i] == 255) << i;
  for (int code : {(int)'A', (int)'g', (int)'0', (int)'M', 0xE9}) EXPECT_GT(ink(code), 8) << code;
  for (int code : {(int)' ', 0, 31, 127, 0x9F}) EXPECT_EQ(ink(code), 0) << code;
  EXPECT_GT(ink('W'), ink('.'));
  debugfont_library_release();
  EXPECT_TRUE(log.contains("debugfont library initialised"));
  EXPECT_TRUE(log.contains("debugfont_library_released"));
}

TEST_F(DrawingTest, DebugFontDrawsAboveAndRightOfThePointSkippingWideCodePoints) {
  ASSERT_TRUE(debugfont_library_initialise());
  const int32_t version = debugfont_font()->texture.header.version.load();
  // The literal is split because a c straight after \x80 would be read as one more hex digit.
  const std::string text = "ab\xC4\x80" "c";  // U+0100 between
  debugfont_set_colour(1, 0, 0, 1);
  debugfont_draw(device, 10, 20, view_of(text));
  std::vector<fakegl::Draw> glyphs = draws(gl::TRIANGLES);
  ASSERT_EQ(glyphs.size(), 1u);
  // Three glyphs of two triangles each give 18 vertices. The wide code point adds none, and the
  // whole text goes out in one draw.
  EXPECT_EQ(glyphs[0].count, 18);
  EXPECT_TRUE(glyphs[0].texture2d[0]);
  EXPECT_TRUE(gl().has("glTexImage2D(0xde1, 0, 0x8045, 256, 256, 0, 0x190a, 0x1401)")) << gl().joined();
  debugfont_printf(device, 0, 0, "%d%s", 42, "!");
  ASSERT_EQ(draws(gl::TRIANGLES).size(), 2u);
  EXPECT_EQ(draws(gl::TRIANGLES)[1].count, 18);
  debugfont_library_release();
  // Started again, the texture's version moves, so devices upload it again.
  ASSERT_TRUE(debugfont_library_initialise());
  // The release and the new start together move the version by two.
  EXPECT_EQ(debugfont_font()->texture.header.version.load(), version + 2);
  debugfont_library_release();
}
