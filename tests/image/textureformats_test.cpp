// Whatever a decoder makes of a file, the display can draw: every pixel
// format the codecs give, through the image server's load, becomes a
// texture on the GL back end, for the image and for its thumbnails.

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "graphics/fakegl.h"
#include "image_fixture.h"
#include "vekt/graphics/graphicsdevice.h"
#include "vekt/image/image.h"

using namespace vekt;
using namespace image_test;

namespace {

// Every cell of a grid has a texture instance on the device.
void expect_drawable(GraphicsDevice* device, TextureGrid* grid, const std::string& what) {
  ASSERT_GT(grid->tiles.count, 0u) << what;
  for (uint64_t i = 0; i < grid->tiles.count; ++i)
    EXPECT_NE(device->textureInstance(grid->tiles.data[i].texture), nullptr)
        << what << " cell " << i << " format 0x" << std::hex << grid->view.format;
}

}  // namespace

TEST_F(ServerTest, EveryFormatADecoderGivesBecomesATexture) {
  fakegl::reset();
  GraphicsDevice device;
  device.setWindowSize(64, 64);
  ASSERT_TRUE(device.start(fakegl::load, nullptr)) << log.get();

  struct Case {
    std::string name;
    Bytes bytes;
  };
  std::vector<Case> cases = {
      {"jpeg", write_jpeg(80, 70)},
      {"progressive jpeg", write_jpeg(80, 70, 90, {}, true)},
      {"tiff grey", write_tiff(path("g.tif"), 80, 70, 1)},
      {"tiff rgb", write_tiff(path("c.tif"), 80, 70, 3)},
      {"raw preview", raw_file(80, 70)},
  };
  const int colours[] = {PNG_COLOR_TYPE_GRAY, PNG_COLOR_TYPE_GRAY_ALPHA, PNG_COLOR_TYPE_RGB, PNG_COLOR_TYPE_RGB_ALPHA,
                         PNG_COLOR_TYPE_PALETTE};
  for (int colour : colours)
    for (int depth : {1, 2, 4, 8, 16}) {
      // The writer's palette holds 16 colours: 4 bits at least.
      const bool allowed = colour == PNG_COLOR_TYPE_GRAY ||
                           (colour == PNG_COLOR_TYPE_PALETTE ? depth == 4 || depth == 8 : depth >= 8);
      if (!allowed) continue;
      for (bool trns : {false, true}) {
        if (trns && (colour == PNG_COLOR_TYPE_GRAY_ALPHA || colour == PNG_COLOR_TYPE_RGB_ALPHA)) continue;
        cases.push_back({"png colour " + std::to_string(colour) + " depth " + std::to_string(depth) +
                             (trns ? " tRNS" : ""),
                         write_png(80, 70, {colour, depth, trns})});
      }
    }

  std::set<pixelformat_t> formats;
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    image_t* image = load(file("f" + std::to_string(index++), c.bytes));
    ASSERT_NE(image, nullptr) << log.get();
    formats.insert(image->image.view.format);
    expect_drawable(&device, &image->image, "image");
    EXPECT_EQ(image->thumbnail_count, 1);
    for (int32_t t = 0; t < image->thumbnail_count; ++t) expect_drawable(&device, &image->thumbnails[t], "thumbnail");
    EXPECT_TRUE(image_cache_unload(server, image));
  }
  // The formats the decoders give, all of them drawn above.
  const std::set<pixelformat_t> expected = {PIXELFORMAT_L8, PIXELFORMAT_LA8, PIXELFORMAT_RGB8,
                                            PIXELFORMAT_RGBA8, PIXELFORMAT_RGB16, PIXELFORMAT_RGBA16};
  EXPECT_EQ(formats, expected);
  EXPECT_FALSE(log.contains("Unknown pixel format for texture")) << log.get();
  EXPECT_FALSE(log.contains("Failed to create OpenGL object instance"));
  device.stop();
}
