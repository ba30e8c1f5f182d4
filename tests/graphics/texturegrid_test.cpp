/*
 * Checks how an image is cut into square texture cells that share one padded buffer, and when
 * those cells' pixels are sent to a device. Creating a grid sizes the storage, clears its padding
 * and builds the tiles; asking a device for a cell's texture instance is what uploads it. The
 * tests lean on that order: create, draw, invalidate, draw again, then release, with a frame run
 * on a device before its deletions are counted. Uploads and deletions are read from the recorded
 * GL calls, and the cell size depends on a global limit that has to be set before a grid is
 * created.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "graphics_fixture.h"
#include "vekt/core/heap.h"
#include "vekt/graphics/texturegrid.h"

using namespace vekt;
using namespace graphics_test;

namespace {

// The grid limits as a device would leave them, put back after each test.
class TextureGridTest : public GraphicsTest {
 protected:
  void SetUp() override { texturegrid_max_cell_size = 512; }
  void TearDown() override {
    texturegrid_max_cell_size = 512;
    GraphicsTest::TearDown();
  }
};

// Place and size are in image pixels with y counted upwards, so the first row of tiles has the
// largest y. u and v are the used share of the cell: a tile 880 wide in a 1024 cell has u = 880 /
// 1024 = 0.859375.
struct TileExpect {
  float x, y, width, height, u, v;
};

// Exact comparison of floats is sound here because cell sizes are powers of two, so shares such as
// 928 / 1024 have no rounding error.
void expect_tile(const TextureGridTile& t, const TileExpect& e) {
  EXPECT_EQ(t.x, e.x);
  EXPECT_EQ(t.y, e.y);
  EXPECT_EQ(t.width, e.width);
  EXPECT_EQ(t.height, e.height);
  EXPECT_EQ(t.u, e.u);
  EXPECT_EQ(t.v, e.v);
}

// Every cell drawn once on the device.
void draw_all(GraphicsDevice* d, TextureGrid& grid) {
  for (uint64_t i = 0; i < grid.tiles.count; ++i) ASSERT_NE(d->textureInstance(grid.tiles.data[i].texture), nullptr);
}

}  // namespace

TEST_F(TextureGridTest, CellsTileTheImageFromItsFirstRowsDown) {
  // The tile count follows from the padded size: 6144 / 1024 = 6 columns by 4096 / 1024 = 4 rows
  // gives 24.
  struct Case {
    int32_t limit, width, height, cell, padded_width, padded_height;
    size_t tiles;
    TileExpect first, last;
  } cases[] = {
      // 6000 x 4000 on a 4096 device: 1024 cells, the last column 880 wide.
      {4096, 6000, 4000, 1024, 6144, 4096, 24, {0, 2976, 1024, 1024, 1, 1}, {5120, 0, 880, 928, 0.859375f, 0.90625f}},
      {4096, 300, 200, 512, 512, 512, 1, {0, 0, 300, 200, 0.5859375f, 0.390625f}, {0, 0, 300, 200, 0.5859375f, 0.390625f}},
      // Before any device: 512.
      {512, 2000, 100, 512, 2048, 512, 4, {0, 0, 512, 100, 1, 0.1953125f}, {1536, 0, 464, 100, 0.90625f, 0.1953125f}},
      // A limit that is no power of two counts as the one below it; a
      // failed query as the least every GL takes.
      {1000, 4000, 10, 512, 4096, 512, 8, {0, 0, 512, 10, 1, 10.0f / 512}, {3584, 0, 416, 10, 0.8125f, 10.0f / 512}},
      {0, 100, 100, 64, 128, 128, 4, {0, 36, 64, 64, 1, 1}, {64, 0, 36, 36, 0.5625f, 0.5625f}},
      {4096, 1, 1, 1, 1, 1, 1, {0, 0, 1, 1, 1, 1}, {0, 0, 1, 1, 1, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " limit " + std::to_string(c.limit));
    texturegrid_max_cell_size = c.limit;
    EXPECT_EQ(texturegrid_cell_size(c.width, c.height), c.cell);
    // A new grid for each case, so that no cells are kept from the case before.
    TextureGrid grid;
    ASSERT_TRUE(grid.create(PIXELFORMAT_RGB8, c.width, c.height));
    EXPECT_EQ(grid.storage.width, c.padded_width);
    EXPECT_EQ(grid.storage.height, c.padded_height);
    // Strides count pixels, not bytes. The view below has the image's size but must keep the
    // storage's stride, since it borrows the same memory.
    EXPECT_EQ(grid.storage.stride, c.padded_width);
    EXPECT_EQ(grid.view.width, c.width);
    EXPECT_EQ(grid.view.height, c.height);
    EXPECT_EQ(grid.view.stride, c.padded_width);
    EXPECT_EQ(grid.view.data, grid.storage.data);
    EXPECT_FALSE(grid.view.owns);
    // Has to stop the test on a mismatch, because the last tile is indexed by the expected count.
    ASSERT_EQ(grid.tiles.count, c.tiles);
    expect_tile(grid.tiles.data[0], c.first);
    expect_tile(grid.tiles.data[c.tiles - 1], c.last);
    // Each cell views its square of the storage, filtered for drawing.
    const int32_t columns = c.padded_width / c.cell;
    // Tiles run row by row. In the 6000 x 4000 case tile 7 is row 1, column 1, so its pixels start
    // 1 * 1024 * 6144 + 1 * 1024 pixels into the storage, times 3 bytes.
    for (uint64_t i = 0; i < grid.tiles.count; ++i) {
      const Texture* t = grid.tiles.data[i].texture;
      const uint64_t row = i / (uint64_t)columns, column = i % (uint64_t)columns;
      ASSERT_EQ(t->pixels.data, grid.storage.data + 3 * (row * (uint64_t)c.cell * (uint64_t)c.padded_width +
                                                          column * (uint64_t)c.cell));
      EXPECT_EQ(t->pixels.width, c.cell);
      EXPECT_EQ(t->pixels.stride, c.padded_width);
      // The size ends at the last pixel of the cell's last row instead of covering a full stride
      // there. Counting cell * stride would reach past the end of the storage for a cell in the
      // bottom row that is not in the first column.
      EXPECT_EQ(t->pixels.size, 3u * ((uint64_t)c.cell + (uint64_t)c.padded_width * (uint64_t)(c.cell - 1)));
      EXPECT_FALSE(t->pixels.owns);
      EXPECT_EQ(t->minFilter, (int32_t)gl::LINEAR);
      EXPECT_EQ(t->magFilter, (int32_t)gl::NEAREST);
    }
  }
}

TEST_F(TextureGridTest, PaddingIsClearedSoLinearSamplingReadsNoStaleMemory) {
  TextureGrid grid;
  // A block of the storage's size, dirty and just freed: the allocator
  // hands it out again.
  ASSERT_TRUE(grid.create(PIXELFORMAT_RGBA8, 30, 20));
  std::memset(grid.storage.data, 0xEE, grid.storage.size);
  // Without this release the second create would find the same format and size and keep the
  // storage as it is, so no clearing would be tested.
  grid.release();
  ASSERT_TRUE(grid.create(PIXELFORMAT_RGBA8, 30, 20));
  EXPECT_EQ(grid.storage.width, 32);
  const pixelbuffer_t& s = grid.storage;
  // Visits padding only: columns 30 and 31 beside the image's 20 rows, then whole rows below them.
  for (int32_t y = 0; y < s.height; ++y)
    for (int32_t x = (y < 20 ? 30 : 0); x < s.width; ++x)
      ASSERT_EQ(std::memcmp(s.data + 4 * ((uint64_t)x + (uint64_t)y * s.stride), "\0\0\0\0", 4), 0) << x << "," << y;
}

TEST_F(TextureGridTest, SameFormatAndSizeKeepTheCellsAndAnotherRebuildsThem) {
  // Under the fixture's limit of 512 this image would take 3 x 2 cells; the higher limit lets 2
  // cells of 1024 cover it.
  texturegrid_max_cell_size = 4096;
  TextureGrid grid;
  ASSERT_TRUE(grid.create(PIXELFORMAT_RGB8, 1500, 900));
  std::vector<int32_t> ids;
  // Ids are kept instead of pointers, as a rebuilt texture may be given the address of a freed
  // one.
  for (uint64_t i = 0; i < grid.tiles.count; ++i) ids.push_back(grid.tiles.data[i].texture->header.id);
  ASSERT_EQ(ids.size(), 2u);
  uint8_t* data = grid.view.data;
  ASSERT_TRUE(grid.create(PIXELFORMAT_RGB8, 1500, 900));
  EXPECT_EQ(grid.view.data, data);
  for (uint64_t i = 0; i < grid.tiles.count; ++i) EXPECT_EQ(grid.tiles.data[i].texture->header.id, ids[i]);
  ASSERT_TRUE(grid.create(PIXELFORMAT_RGBA8, 1500, 900));
  EXPECT_NE(grid.tiles.data[0].texture->header.id, ids[0]);
  grid.release();
  EXPECT_EQ(grid.tiles.count, 0u);
  EXPECT_EQ(grid.view.data, nullptr);
  EXPECT_EQ(grid.storage.data, nullptr);
}

TEST_F(TextureGridTest, SideBelowOneOrFailedStorageLeavesTheGridEmpty) {
  TextureGrid grid;
  struct Case {
    int32_t width, height;
    pixelformat_t format;
  } refused[] = {{0, 10, PIXELFORMAT_RGB8}, {10, 0, PIXELFORMAT_RGB8}, {-5, 10, PIXELFORMAT_RGB8}, {10, 10, 0},
                 {70000, 1, PIXELFORMAT_L8}};
  for (const Case& c : refused) {
    // Fills the grid first, so that the refusal has to empty it and cannot pass on a grid that was
    // empty already.
    ASSERT_TRUE(grid.create(PIXELFORMAT_RGB8, 8, 8));
    EXPECT_FALSE(grid.create(c.format, c.width, c.height)) << c.width << "x" << c.height;
    EXPECT_EQ(grid.tiles.count, 0u);
    EXPECT_EQ(grid.view.data, nullptr);
    EXPECT_EQ(grid.storage.data, nullptr);
  }
  EXPECT_TRUE(log.contains("TextureGrid refused: 0 x 10"));
  // Storage that cannot be had.
  heap_fail_next(1);
  EXPECT_FALSE(grid.create(PIXELFORMAT_RGB8, 2000, 2000));
  EXPECT_TRUE(log.contains("FATAL ERROR failed to allocate"));
  EXPECT_EQ(grid.tiles.count, 0u);
  EXPECT_EQ(grid.storage.data, nullptr);
  // Only one allocation was made to fail, so the same request now succeeds: a failed create leaves
  // the grid fit for use.
  EXPECT_TRUE(grid.create(PIXELFORMAT_RGB8, 2000, 2000));
}

TEST_F(TextureGridTest, AfterInvalidateEachDeviceUploadsEveryCellOnce) {
  GraphicsDevice* a = start();
  GraphicsDevice* b = start();
  TextureGrid grid;
  ASSERT_TRUE(grid.create(PIXELFORMAT_RGBA8, 1000, 600));  // 2 x 2 cells of 512
  ASSERT_EQ(grid.tiles.count, 4u);
  draw_all(a, grid);
  draw_all(b, grid);
  // Four cells on two devices. Uploads are tracked per device, so drawing on one does not count
  // for the other.
  EXPECT_EQ(gl().count("glTexSubImage2D"), 8u);
  // Rows are read from the shared storage at its pitch.
  EXPECT_EQ(gl().count("glPixelStorei(0xcf2, 1024)"), 8u) << gl().joined();
  draw_all(a, grid);
  EXPECT_EQ(gl().count("glTexSubImage2D"), 8u) << "unchanged cells are not sent again";
  // Sends nothing by itself; the cells go out when a device next asks for them. The second draw on
  // the first device adds none, so the total grows by 4 + 4 to 16.
  grid.invalidate();
  draw_all(a, grid);
  draw_all(a, grid);
  draw_all(b, grid);
  EXPECT_EQ(gl().count("glTexSubImage2D"), 16u);
  // Released cells go to each device's dispose queue.
  grid.release();
  ASSERT_TRUE(a->beginFrame());
  a->endFrame();
  // Only the first device has run a frame, so only its four textures are gone; the other four wait
  // for the second device's own frame.
  EXPECT_EQ(gl().count("glDeleteTextures"), 4u);
  ASSERT_TRUE(b->beginFrame());
  b->endFrame();
  EXPECT_EQ(gl().count("glDeleteTextures"), 8u);
}

// A new frame rewrites the image, not the padding: a cell goes whole to a
// device once, then only its image part, and a device that sees the cell
// for the first time later still gets all of it.
TEST_F(TextureGridTest, NewPixelsSendOnlyTheImagePartOfACellAfterItsFirstUpload) {
  GraphicsDevice* a = start();
  GraphicsDevice* b = start();
  TextureGrid grid;
  ASSERT_TRUE(grid.create(PIXELFORMAT_RGBA8, 640, 480));  // 2 x 1 cells of 512
  ASSERT_EQ(grid.tiles.count, 2u);
  draw_all(a, grid);
  EXPECT_TRUE(gl().has("glTexSubImage2D(0xde1, 0, 0, 0, 512, 512, 0x1908, 0x1401)")) << gl().joined();
  EXPECT_EQ(a->bytesUploaded, 2u * 512 * 512 * 4);
  gl().calls.clear();
  // The counter adds up across draws, so it is set back to measure the second upload alone.
  a->bytesUploaded = 0;
  grid.invalidate();
  draw_all(a, grid);
  // The image part starts at the cell's first row and column, hence offset 0, 0. The image is 640
  // wide, which leaves 640 - 512 = 128 columns for the second cell, and both are 480 rows high.
  EXPECT_TRUE(gl().has("glTexSubImage2D(0xde1, 0, 0, 0, 512, 480, 0x1908, 0x1401)")) << gl().joined();
  EXPECT_TRUE(gl().has("glTexSubImage2D(0xde1, 0, 0, 0, 128, 480, 0x1908, 0x1401)")) << gl().joined();
  EXPECT_EQ(gl().count("glTexSubImage2D(0xde1, 0, 0, 0, 512, 512"), 0u);
  EXPECT_EQ(a->bytesUploaded, (512u + 128u) * 480 * 4) << "what was sent, not the cells' size";
  gl().calls.clear();
  draw_all(b, grid);
  // The invalidate came before this device's first draw, yet the cells go whole: it has no padding
  // from an earlier upload.
  EXPECT_EQ(gl().count("glTexSubImage2D(0xde1, 0, 0, 0, 512, 512"), 2u) << gl().joined();
}

TEST_F(TextureGridTest, ReleasedTextureHasNoFiltersPixelsOrInstances) {
  GraphicsDevice* d = start();
  Texture texture;
  ASSERT_TRUE(pixelbuffer_allocate(&texture.pixels, PIXELFORMAT_LA8, 4, 4, 4));
  std::memset(texture.pixels.data, 0, texture.pixels.size);
  texture.minFilter = texture.magFilter = (int32_t)gl::NEAREST;
  // Makes a GL texture on the device, so that the release has something to dispose of.
  ASSERT_NE(d->textureInstance(&texture), nullptr);
  texture.release();
  EXPECT_EQ(texture.pixels.data, nullptr);
  EXPECT_EQ(texture.pixels.width, 0);
  EXPECT_EQ(texture.minFilter, TEXTURE_FILTER_NONE);
  EXPECT_EQ(texture.magFilter, TEXTURE_FILTER_NONE);
  // The GL texture is deleted in the device's frame, after the release has already emptied the
  // object.
  ASSERT_TRUE(d->beginFrame());
  d->endFrame();
  EXPECT_EQ(gl().count("glDeleteTextures"), 1u);
}
