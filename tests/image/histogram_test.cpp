// The RGB histogram of decoded photos and liveview frames against a plain
// count of libjpeg's own decode of the same bytes.

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "image_fixture.h"
#include "platform/edsdk/testcard.h"
#include "vekt/colour/histogram.h"
#include "vekt/image/image.h"

using namespace vekt;
using namespace image_test;

namespace {

using Counts = std::array<std::array<uint64_t, 256>, 3>;

// One pixel at a time, each of its first three bytes into its channel.
Counts plain_count(const Bytes& pixels, int bytes_per_pixel) {
  Counts counts{};
  for (size_t i = 0; i + (size_t)bytes_per_pixel <= pixels.size(); i += (size_t)bytes_per_pixel)
    for (int c = 0; c < 3; ++c) ++counts[(size_t)c][pixels[i + (size_t)c]];
  return counts;
}

void expect_bins(const histogram_t& h, const Counts& expected) {
  float max = 0;
  for (int c = 0; c < 3; ++c) {
    float channel_max = 0;
    for (int v = 0; v < 256; ++v) {
      ASSERT_EQ(h.channels[c].bins[v], (float)expected[(size_t)c][(size_t)v]) << "channel " << c << " value " << v;
      channel_max = std::max(channel_max, (float)expected[(size_t)c][(size_t)v]);
    }
    EXPECT_EQ(h.channels[c].max, channel_max) << c;
    max = std::max(max, channel_max);
  }
  EXPECT_EQ(h.max, max);
}

Bytes testcard(int width, int height, bool liveview, int camera) {
  testcard_t card;
  card.width = width;
  card.height = height;
  card.liveview = liveview;
  card.camera = camera;
  card.count = 7;
  Bytes jpeg;
  EXPECT_TRUE(testcard_jpeg(card, 75, &jpeg));
  return jpeg;
}

}  // namespace

// Flat areas of one colour (the test cards' and a black frame's), widths
// that leave pixels after the last group of four, and a photo-like pattern:
// the loaded image's bins are libjpeg's pixels counted one by one, whether
// counted as the load decodes or asked for after a load without one.
TEST_F(ServerTest, HistogramBinsAreThoseOfAPlainCountOfTheDecodedJpeg) {
  struct Case {
    const char* name;
    Bytes jpeg;
  };
  const Case cases[] = {
      {"liveview.jpg", testcard(1024, 680, true, 3)},
      {"photo.jpg", testcard(1023, 767, false, 5)},
      {"pattern.jpg", write_jpeg(998, 301, 92)},
      {"narrow.jpg", write_jpeg(3, 517)},
      {"black.jpg", write_jpeg_flat(641, 480, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int width = 0, height = 0;
    const Counts expected = plain_count(read_jpeg(c.jpeg, &width, &height), 3);
    const std::string p = file(c.name, c.jpeg);
    image_t* image = load(p, true);
    ASSERT_NE(image, nullptr) << log.get();
    ASSERT_EQ(image->image.view.width, width);
    ASSERT_EQ(image->image.view.height, height);
    EXPECT_TRUE(image_histogram_counted(image));
    expect_bins(image->histogram, expected);
    EXPECT_TRUE(image_cache_unload(server, image));
    // Loaded afresh without one, then counted from the finished image.
    image = load(p);
    ASSERT_NE(image, nullptr);
    EXPECT_FALSE(image_histogram_counted(image));
    ASSERT_TRUE(image_cache_count_histogram(server, image));
    EXPECT_TRUE(image_histogram_counted(image));
    expect_bins(image->histogram, expected);
    EXPECT_TRUE(image_cache_unload(server, image));
  }
}

// Four bytes a pixel: the alpha byte is not counted.
TEST_F(ServerTest, HistogramOfRgbaPixelsCountsTheirColourBytes) {
  const Bytes png = write_png(257, 63, {PNG_COLOR_TYPE_RGB_ALPHA, 8, false});
  image_t* image = load(file("rgba.png", png), true);
  ASSERT_NE(image, nullptr) << log.get();
  ASSERT_EQ(image->image.view.format, PIXELFORMAT_RGBA8);
  Bytes pixels;
  for (int y = 0; y < 63; ++y)
    for (int x = 0; x < 257; ++x)
      for (int c = 0; c < 4; ++c) pixels.push_back((uint8_t)pattern(x, y, c, 8));
  expect_bins(image->histogram, plain_count(pixels, 4));
  EXPECT_TRUE(image_cache_unload(server, image));
}

// A load counts the histogram only when asked, and an image's histogram is
// counted once however often it is asked for: by a load that decodes, by a
// load the cache answers, or on request. An image of a format without
// colour bytes to count has an empty histogram, counted as such.
TEST_F(ServerTest, AHistogramIsCountedOnlyWhenAskedAndOnce) {
  const std::string p = file("photo.jpg", write_jpeg(90, 60));
  image_t* image = load(p);
  ASSERT_NE(image, nullptr) << log.get();
  const int32_t id = image->histogram.id;
  EXPECT_FALSE(image_histogram_counted(image));
  EXPECT_EQ(image->histogram.version, 1) << "none counted";
  EXPECT_EQ(image->histogram.max, 0.0f);
  EXPECT_EQ(load(p), image);
  EXPECT_EQ(image->histogram.version, 1) << "a load from the cache counts none either";

  EXPECT_EQ(load(p, true), image) << "the cached image, counted now";
  EXPECT_TRUE(image_histogram_counted(image));
  EXPECT_EQ(image->histogram.version, 2);
  EXPECT_EQ(image->histogram.id, id);
  float red = 0;
  for (float bin : image->histogram.channels[0].bins) red += bin;
  EXPECT_EQ(red, 90.0f * 60.0f);
  EXPECT_EQ(load(p, true), image);
  EXPECT_TRUE(image_cache_count_histogram(server, image));
  EXPECT_EQ(image->histogram.version, 2) << "counted once";
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(image_cache_unload(server, image));

  int not_an_image = 0;
  EXPECT_FALSE(image_cache_count_histogram(server, reinterpret_cast<image_t*>(&not_an_image)));
  EXPECT_TRUE(log.contains("Histogram asked of an image not in cache"));

  image_t* deep = load(file("deep.png", write_png(40, 30, {PNG_COLOR_TYPE_RGB, 16, false})), true);
  ASSERT_NE(deep, nullptr) << log.get();
  ASSERT_EQ(deep->image.view.format, PIXELFORMAT_RGB16);
  EXPECT_TRUE(image_histogram_counted(deep));
  EXPECT_EQ(deep->histogram.max, 0.0f);
  EXPECT_TRUE(image_cache_unload(server, deep));
}
