// Frame statistics: the size texts, the once-a-second refresh on the
// driven clock, the graphs and text lines and the counters they zero.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "graphics/drawing_fixture.h"
#include "vekt/core/time.h"
#include "vekt/graphics/debugfont.h"
#include "vekt/graphics/framestats.h"
#include "vekt/graphics/graph.h"

using namespace vekt;
using namespace graphics_test;

TEST(FrameStats, SizeTextsTable) {
  struct Case {
    uint64_t bytes;
    const char* text;
  } cases[] = {{0, "0b"},
               {1023, "1023b"},
               {1024, "1kb"},
               {1536, "1kb"},
               {1048575, "1023kb"},
               {1048576, "1mb"},
               {1073741823, "1023mb"},
               {1073741824, "1gb"},
               {5ull << 40, "5120gb"},
               {UINT64_MAX, "17179869183gb"}};
  for (const Case& c : cases) {
    char text[32];
    framestats_size_text(text, sizeof text, c.bytes);
    EXPECT_STREQ(text, c.text) << c.bytes;
  }
}

class FrameProfilerTest : public ClientMemoryDrawingTest {
 protected:
  void SetUp() override {
    clock_drive_start(1000, 0);
    ClientMemoryDrawingTest::SetUp();
    log_enable(LOG_LEVEL_VERBOSE, LOG_CAT_GENERAL, true);
    ASSERT_TRUE(graph_library_initialise());
    ASSERT_TRUE(debugfont_library_initialise());
    device->setWindowSize(820, 480);
    ASSERT_TRUE(profiler.initialise(1000));
  }
  void TearDown() override {
    profiler.release();
    debugfont_library_release();
    graph_library_release();
    ClientMemoryDrawingTest::TearDown();
    clock_drive_stop();
  }
  // The update and render intervals of a frame of `ms` milliseconds.
  void tick(uint64_t ms) {
    profiler.beginUpdate();
    clock_drive(2, TIMEUNIT_MILLISECONDS);
    profiler.endUpdate();
    profiler.beginRender();
    clock_drive(ms - 2, TIMEUNIT_MILLISECONDS);
    profiler.endRender();
  }
  // The statistics drawn in a frame of their own.
  void show() {
    fakegl::clear_calls();
    ASSERT_TRUE(device->beginFrame());
    profiler.draw(device);
    device->endFrame();
  }
  void frame(uint64_t ms) {
    tick(ms);
    show();
  }
  size_t refreshes() {
    std::string all = log.get();
    size_t n = 0;
    for (size_t at = all.find("FPS:         "); at != std::string::npos; at = all.find("FPS:         ", at + 1)) ++n;
    return n;
  }
  FrameProfiler profiler;
};

TEST_F(FrameProfilerTest, FiguresRefreshOnceASecondOnTheDrivenClock) {
  for (int i = 0; i < 62; ++i) frame(16);  // 0.992 s
  EXPECT_EQ(refreshes(), 0u);
  EXPECT_FLOAT_EQ(profiler.framesPerSecond, 0);
  frame(16);  // 1.008 s: the first frame a whole second after the start
  EXPECT_EQ(refreshes(), 1u);
  EXPECT_NEAR(profiler.framesPerSecond, 62.5f, 0.01f);
  EXPECT_NEAR(profiler.renderTime, 14, 0.001f);
  EXPECT_NEAR(profiler.updateTime, 2, 0.001f);
  EXPECT_TRUE(log.contains("FPS:         62.50hz")) << log.get();
  EXPECT_TRUE(log.contains("Render time: 14.00ms"));
  EXPECT_TRUE(log.contains("Update time: 2.00ms"));
  // Slower frames move the graphs at once and the figures a second later.
  for (int i = 0; i < 20; ++i) frame(40);  // 0.8 s
  EXPECT_EQ(refreshes(), 1u);
  EXPECT_NEAR(profiler.framesPerSecond, 62.5f, 0.01f);
  for (int i = 0; i < 5; ++i) frame(40);
  EXPECT_EQ(refreshes(), 2u);
  EXPECT_NEAR(profiler.framesPerSecond, 25, 0.01f);
}

TEST_F(FrameProfilerTest, GraphsPlotTheNewestSamplesAndTextShowsTheCounters) {
  frame(16);
  tick(30);
  // What the view's frame counted, some beyond 32 bits.
  device->drawCount = 5000000000ull;
  device->primitiveCount = 7;
  device->bytesUploaded = 1536;
  device->textureBytesBound = 3u << 20;
  fakegl::clear_calls();
  ASSERT_TRUE(device->beginFrame());
  profiler.draw(device);
  std::vector<DrawnVertices> d = drawn_vertices(gl());
  std::vector<DrawnVertices> graphs, text;
  for (const DrawnVertices& v : d) (v.mode == gl::LINE_STRIP ? graphs : text).push_back(v);
  ASSERT_EQ(graphs.size(), 3u);
  ASSERT_EQ(text.size(), 8u);
  // 820 wide: graphs 800 wide showing the newest 200 samples.
  for (const DrawnVertices& g : graphs) {
    ASSERT_EQ(g.count, 200);
    EXPECT_FLOAT_EQ(g.points[199].x - g.points[0].x, 800);
  }
  // The frame graph plots seconds against 0.06: the newest frame, 30 ms,
  // at half the 42-pixel height.
  EXPECT_FLOAT_EQ(graphs[0].points[199].y, 21);
  EXPECT_FLOAT_EQ(graphs[0].points[198].y, 16.0f / 60 * 42);
  EXPECT_FLOAT_EQ(graphs[0].points[197].y, 0) << "no sample yet";
  // Render time, 28 ms of 50.
  EXPECT_FLOAT_EQ(graphs[2].points[199].y, 28.0f / 50 * 42);
  // Text line lengths: "Bandwidth:   3mb", "Uploads:     1kb", "Draws:       5000000000".
  EXPECT_EQ(text[4].count, 6 * 16);
  EXPECT_EQ(text[5].count, 6 * 16);
  EXPECT_EQ(text[7].count, 6 * 23);
  // Counters zeroed, all but the target binds.
  EXPECT_EQ(device->drawCount, 0u);
  EXPECT_EQ(device->primitiveCount, 0u);
  EXPECT_EQ(device->bytesUploaded, 0u);
  EXPECT_EQ(device->textureBytesBound, 0u);
  EXPECT_GT(device->renderTargetBinds, 0u);
  device->endFrame();
}

TEST_F(FrameProfilerTest, AFrameOfNoTimeShowsNoRate) {
  frame(16);
  // Due for a refresh at a frame that took no time since the last one.
  profiler.lastSecond -= time_frequency() * 2;
  show();
  EXPECT_EQ(refreshes(), 1u);
  EXPECT_FLOAT_EQ(profiler.framesPerSecond, 0);
  EXPECT_TRUE(log.contains("FPS:         0.00hz"));
}
