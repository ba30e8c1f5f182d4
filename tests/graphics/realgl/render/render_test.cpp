// A small scene on Mesa, read back: a filled rectangle with a border, an
// image from a texture grid with a known pattern, grid lines, a line in the
// debug font and one in a DejaVu font made by the font server, drawn
// through scene nodes and shapes into the host's framebuffer. Colours are
// checked at chosen pixels. ctest runs this program on GLX under xvfb-run,
// on EGL, and at GL 1.4, where the shapes stream from client memory.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "graphics/realgl/environment.h"
#include "support/logcapture.h"
#include "vekt/core/log.h"
#include "vekt/core/stringid.h"
#include "vekt/graphics/debugfont.h"
#include "vekt/graphics/font.h"
#include "vekt/graphics/framestats.h"
#include "vekt/graphics/graph.h"
#include "vekt/graphics/graphicsdevice.h"
#include "vekt/graphics/histogramview.h"
#include "vekt/graphics/scenenode.h"
#include "vekt/graphics/shape.h"
#include "vekt/graphics/texturegrid.h"

using namespace vekt;

namespace {

const int kSize = 160;
const float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

const ::testing::Environment* const g_environment = ::testing::AddGlobalTestEnvironment(new realgl::Environment);

struct Rgba {
  int r, g, b, a;
};

std::string text_of(Rgba c) {
  char s[48];
  std::snprintf(s, sizeof s, "(%d, %d, %d, %d)", c.r, c.g, c.b, c.a);
  return s;
}

class Render : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(realgl::context(), nullptr);
    ASSERT_TRUE(log_open());
    log_set_sink(vekt_test::LogCapture::sink, &log);
    stringid_open();
    ASSERT_TRUE(host.createFramebuffer(kSize, kSize));
    device.setWindowSize(kSize, kSize);
    device.setDefaultFramebuffer(host.framebuffer);
    ASSERT_TRUE(device.start(realgl::context()->loader, realgl::context()->user)) << log.get();
    device.applyTextureGridLimits();
    // As the GL widget starts them.
    ASSERT_TRUE(shape_library_initialise());
    ASSERT_TRUE(graph_library_initialise());
    ASSERT_TRUE(debugfont_library_initialise());
    std::printf("%s context, device at GL %d.%d\n", realgl::context()->kind.c_str(), device.glMajor, device.glMinor);
  }
  void TearDown() override {
    debugfont_library_release();
    graph_library_release();
    shape_library_release();
    device.stop();
    host.destroyFramebuffer();
    if (HasFailure()) std::fprintf(stderr, "%s\n", log.get().c_str());
    stringid_close();
    log_set_sink(nullptr, nullptr);
    log_close();
  }
  bool begin() {
    host.bindFramebuffer();
    if (!device.beginFrame()) return false;
    ClearRecord clear;
    clear.mask = gl::COLOR_BUFFER_BIT | gl::DEPTH_BUFFER_BIT;
    clear.alpha = 1;
    device.clear(clear);
    return true;
  }
  void end() {
    device.endFrame();
    host.read(kSize, kSize, pixels);
  }
  Rgba at(int x, int y) const {
    const uint8_t* p = pixels + 4 * (x + y * kSize);
    return Rgba{p[0], p[1], p[2], p[3]};
  }
  void expect_colour(int x, int y, Rgba want, int tolerance = 3) {
    Rgba got = at(x, y);
    EXPECT_TRUE(std::abs(got.r - want.r) <= tolerance && std::abs(got.g - want.g) <= tolerance &&
                std::abs(got.b - want.b) <= tolerance)
        << "at (" << x << ", " << y << "): " << text_of(got) << ", wanted " << text_of(want);
  }
  // Pixels of the rectangle brighter than `level` in the channel (0 r, 1 g, 2 b).
  int lit(int x0, int y0, int x1, int y1, int channel, int level = 128) const {
    int n = 0;
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) {
        Rgba c = at(x, y);
        int v = channel == 0 ? c.r : channel == 1 ? c.g : c.b;
        if (v > level) ++n;
      }
    return n;
  }

  vekt_test::LogCapture log;
  GraphicsDevice device;
  realgl::Host& host = realgl::host();
  uint8_t pixels[4 * kSize * kSize] = {};
};

void set_colour(float* c, float r, float g, float b, float a) {
  c[0] = r;
  c[1] = g;
  c[2] = b;
  c[3] = a;
}

TEST_F(Render, SceneOfShapesReadsBack) {
  // The image: 64 x 32, left half red, right half green, its first eight
  // rows (the top of the picture) blue.
  TextureGrid grid;
  ASSERT_TRUE(grid.create(PIXELFORMAT_RGBA8, 64, 32));
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 64; ++x) {
      uint8_t* p = grid.view.data + 4 * (x + y * grid.view.stride);
      p[0] = (y >= 8 && x < 32) ? 255 : 0;
      p[1] = (y >= 8 && x >= 32) ? 255 : 0;
      p[2] = y < 8 ? 255 : 0;
      p[3] = 255;
    }
  grid.invalidate();

  // One camera cell: the cell node fills and borders, children show the
  // image, the grid lines and the labels.
  scenenode_t root, cell, image, lines, label;
  for (scenenode_t* n : {&root, &cell, &image, &lines, &label}) scenenode_init(n);
  scenenode_add_child(&root, &cell);
  scenenode_add_child(&cell, &image);
  scenenode_add_child(&cell, &lines);
  scenenode_add_child(&cell, &label);

  cell.local[12] = 10;
  cell.local[13] = 10;
  cell.local_bounds = {0, 0, 40, 30};
  cell.shape.primitives = SHAPE_FILL | SHAPE_BORDER;
  cell.shape.width = 40;
  cell.shape.height = 30;
  cell.shape.border_width = 3;
  set_colour(cell.shape.colours[SHAPE_COLOUR_FILL], 0.2f, 0.4f, 0.8f, 1);
  set_colour(cell.shape.colours[SHAPE_COLOUR_BORDER], 1, 1, 1, 1);

  image.local[12] = 60;  // at (70, 10) in the window
  image.local_bounds = {0, 0, 64, 32};
  image.shape.primitives = SHAPE_TEXTURE_GRID;
  image.shape.grid = &grid;
  image.shape.width = 64;
  image.shape.height = 32;

  lines.local[13] = 50;  // (10, 60) to (50, 100), 2 x 2 divisions
  lines.local_bounds = {0, 0, 40, 40};
  lines.shape.primitives = SHAPE_GRID_LINES;
  lines.shape.rows = 2;
  lines.shape.columns = 2;
  lines.shape.width = 40;
  lines.shape.height = 40;
  set_colour(lines.shape.colours[SHAPE_COLOUR_GRID], 1, 1, 0, 1);

  label.local[12] = 60;  // "W" of the debug font at (70, 60)
  label.local[13] = 50;
  label.local_bounds = {0, 0, 10, 14};
  label.shape.primitives = SHAPE_TEXT;
  label.shape.font = debugfont_font();
  label.shape.text = strview_make("W");

  ASSERT_TRUE(begin());
  scenenode_update(&root, kIdentity, 0);
  scenenode_render(&root, &device);
  end();
  EXPECT_FALSE(log.contains("OpenGL Error")) << log.get();

  const struct Pixel {
    int x, y;
    Rgba colour;
    const char* what;
  } expected[] = {
      {30, 25, {51, 102, 204, 255}, "fill"},
      {11, 11, {51, 102, 204, 255}, "fill at its corner"},
      {8, 25, {255, 255, 255, 255}, "border band, left"},
      {30, 41, {255, 255, 255, 255}, "border band, top"},
      {30, 45, {0, 0, 0, 255}, "above the border"},
      {5, 25, {0, 0, 0, 255}, "left of the border"},
      {80, 15, {255, 0, 0, 255}, "image, lower left"},
      {125, 15, {0, 255, 0, 255}, "image, lower right"},
      {80, 38, {0, 0, 255, 255}, "image, its first rows at the top"},
      {125, 38, {0, 0, 255, 255}, "image, its first rows at the top"},
      {135, 15, {0, 0, 0, 255}, "right of the image"},
      {30, 80, {255, 255, 0, 255}, "crossing grid lines"},
      {20, 80, {255, 255, 0, 255}, "middle row line"},
      {25, 70, {0, 0, 0, 255}, "between grid lines"},
      {40, 90, {0, 0, 0, 255}, "between grid lines"},
  };
  for (const Pixel& p : expected) {
    SCOPED_TRACE(p.what);
    expect_colour(p.x, p.y, p.colour);
  }
  EXPECT_GT(lit(10, 60, 51, 101, 1), 3 * 40 + 3 * 40 - 20);

  // The debug-font glyph, texel for pixel: ink white, the rest black.
  const int code = 'W', m = code % 16, n = code / 16;
  int matched = 0, ink = 0;
  for (int j = 0; j < 14; ++j)
    for (int i = 0; i < 10; ++i) {
      const bool inked = debugfont_bitmap[2 * ((16 * n + 1 + 13 - j) * 256 + 16 * m + 3 + i) + 1] != 0;
      const Rgba c = at(70 + i, 60 + j);
      ink += inked;
      if (inked ? c.r > 200 && c.g > 200 && c.b > 200 : c.r < 50 && c.g < 50 && c.b < 50) ++matched;
    }
  EXPECT_GT(ink, 10);
  EXPECT_EQ(matched, 140) << "pixels of the 10 x 14 glyph like its bitmap";
  EXPECT_EQ(lit(60, 60, 70, 74, 0), 0) << "nothing left of the glyph";

  for (scenenode_t* n : {&label, &lines, &image, &cell, &root}) scenenode_release(n);
  grid.release();
}

TEST_F(Render, TextInAGeneratedDejaVuFont) {
  msgserver_t* server = font_server_create();
  ASSERT_NE(server, nullptr);
  ASSERT_TRUE(server->open(server->client.user));
  font_t* font = font_cache_load(server, strview_make("DejaVuSans.ttf"), 20);
  ASSERT_NE(font, nullptr) << log.get();

  shape_t text;
  shape_init(&text);
  text.primitives = SHAPE_TEXT;
  text.font = font;
  text.text = strview_make("Hi");
  set_colour(text.colours[SHAPE_COLOUR_TEXT], 0, 1, 0, 1);
  const rect_t b = shape_bounds(&text);
  ASSERT_TRUE(begin());
  shape_draw_at(&device, &text, 20, 40);
  end();
  EXPECT_FALSE(log.contains("OpenGL Error")) << log.get();

  const int x0 = 20 + (int)b.x0, y0 = 40 + (int)b.y0, x1 = 20 + (int)b.x1, y1 = 40 + (int)b.y1;
  // Green ink inside the text's box, in both letters, nothing else anywhere.
  const int middle = x0 + font->glyphs['H'].advance;
  EXPECT_GT(lit(x0, y0, middle, y1, 1), 40) << "H";
  EXPECT_GT(lit(middle, y0, x1, y1, 1), 10) << "i";
  EXPECT_EQ(lit(x0, y0, x1, y1, 0, 20) + lit(x0, y0, x1, y1, 2, 20), 0) << "green only";
  EXPECT_EQ(lit(0, 0, kSize, kSize, 1, 20), lit(x0 - 1, y0 - 1, x1 + 1, y1 + 1, 1, 20)) << "ink outside the box";

  EXPECT_TRUE(font_cache_unload(server, font));
  server->close(server->client.user);
  server->destroy(server->client.user);
}

TEST_F(Render, StatisticsAndHistogramDrawOverTheView) {
  FrameProfiler profiler;
  ASSERT_TRUE(profiler.initialise(1000));
  ASSERT_TRUE(histogram_library_initialise());
  histogram_view_t view;
  ASSERT_TRUE(histogram_init(&view));
  histogram_t h;
  h.id = 1;
  h.version = 1;
  h.max = 100;
  for (histogram_channel_t& c : h.channels)
    for (int k = 100; k < 200; ++k) c.bins[k] = 100;  // a plateau at full height
  histogram_update(&view, &h);

  ASSERT_TRUE(begin());
  histogram_draw(&device, &view, 0, 0);  // the panel over (0, 0) to (256, 100), part of it off the window
  end();
  EXPECT_FALSE(log.contains("OpenGL Error")) << log.get();
  // The dark panel alone left of the plateau; on it the three channels'
  // fills add up to grey-white.
  const Rgba panel = at(40, 50);
  EXPECT_TRUE(panel.r > 15 && panel.r < 40 && panel.r == panel.g && panel.g == panel.b) << text_of(panel);
  const Rgba plateau = at(130, 50);
  EXPECT_TRUE(plateau.r > 200 && plateau.g > 200 && plateau.b > 200) << text_of(plateau);
  expect_colour(130, 110, {0, 0, 0, 255});

  // The statistics in a frame of their own: "Render time:" in green at (10, 14).
  ASSERT_TRUE(begin());
  profiler.draw(&device);
  end();
  EXPECT_GT(lit(10, 14, 130, 28, 1, 200), 30);
  EXPECT_EQ(lit(10, 14, 130, 28, 0, 50), 0) << "green, not white";

  histogram_release(&view);
  histogram_library_release();
  profiler.release();
}

}  // namespace
