// Photos' pixel blocks kept from one load for the next: what a reused block
// held never shows in the next photo, and what is kept at rest is bounded.

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "image_fixture.h"
#include "vekt/core/time.h"
#include "vekt/image/image.h"

using namespace vekt;
using namespace image_test;

namespace {

// A JPEG of one colour, far from the pattern's.
Bytes solid_jpeg(int width, int height, uint8_t r, uint8_t g, uint8_t b) {
  return write_jpeg_of(width, height, 90, {}, false, [=](int, int, int c) { return c == 0 ? r : c == 1 ? g : b; });
}

class PixelBlockTest : public ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    pixelbuffer_pool_trim(0);  // what earlier tests let go
  }
  void TearDown() override {
    clock_drive_stop();
    pixelbuffer_pool_trim(0);
    ServerTest::TearDown();
  }
};

}  // namespace

// The second photo takes the first one's block: every pixel of its view is
// its own decode, and the padding around it (where the first photo's pixels
// were) is clear, so no cell shows the first photo.
TEST_F(PixelBlockTest, AReusedBlockShowsOnlyTheNewPhoto) {
  image_t* first = load(file("first.jpg", solid_jpeg(2048, 1536, 250, 240, 230)));
  ASSERT_NE(first, nullptr) << log.get();
  const uint8_t* block = first->image.storage.data;
  ASSERT_GE(first->image.storage.size, PIXELBUFFER_POOL_MIN_BYTES);
  ASSERT_TRUE(image_cache_unload(server, first));
  EXPECT_EQ(pixelbuffer_pool_bytes(), (uint64_t)2048 * 1536 * 3);

  const Bytes jpeg = write_jpeg(2000, 1500);
  image_t* second = load(file("second.jpg", jpeg));
  ASSERT_NE(second, nullptr) << log.get();
  ASSERT_EQ(second->image.storage.data, block);  // the kept block, not a fresh one
  EXPECT_EQ(pixelbuffer_pool_bytes(), 0u);
  int width = 0, height = 0;
  const Bytes expected = read_jpeg(jpeg, &width, &height);
  const pixelbuffer_t& s = second->image.storage;
  ASSERT_EQ(s.width, 2048);
  ASSERT_EQ(s.height, 1536);
  uint64_t wrong = 0, stale = 0;
  for (int y = 0; y < s.height; ++y)
    for (int x = 0; x < s.width; ++x)
      for (int c = 0; c < 3; ++c) {
        const uint8_t got = s.data[3 * ((uint64_t)y * s.stride + x) + c];
        if (x < width && y < height)
          wrong += got != expected[3 * ((size_t)y * width + x) + c];
        else
          stale += got != 0;
      }
  EXPECT_EQ(wrong, 0u);
  EXPECT_EQ(stale, 0u);
  EXPECT_TRUE(image_cache_unload(server, second));
}

// A photo that fails to decode into the kept block keeps it for the next,
// which shows its own pixels.
TEST_F(PixelBlockTest, AFailedLoadLeavesTheBlockForTheNextPhoto) {
  image_t* first = load(file("first.jpg", solid_jpeg(2048, 1536, 10, 200, 10)));
  ASSERT_NE(first, nullptr) << log.get();
  ASSERT_TRUE(image_cache_unload(server, first));
  Bytes cut = write_jpeg(2048, 1536);
  cut.resize(cut.size() / 2);
  EXPECT_EQ(load(file("cut.jpg", cut)), nullptr);
  EXPECT_EQ(pixelbuffer_pool_bytes(), (uint64_t)2048 * 1536 * 3);
  const Bytes jpeg = write_jpeg(2048, 1536, 85);
  image_t* next = load(file("next.jpg", jpeg));
  ASSERT_NE(next, nullptr) << log.get();
  int width = 0, height = 0;
  const Bytes expected = read_jpeg(jpeg, &width, &height);
  const pixelbuffer_t& v = next->image.view;
  uint64_t wrong = 0;
  for (int y = 0; y < height; ++y)
    wrong += std::memcmp(v.data + 3 * (uint64_t)y * v.stride, expected.data() + 3 * (size_t)y * width,
                         3 * (size_t)width) != 0;
  EXPECT_EQ(wrong, 0u);
  EXPECT_TRUE(image_cache_unload(server, next));
}

// Photos of many sizes leave at most the pool's few blocks behind, and the
// server's idle step gives those back once no load has taken one for five
// seconds.
TEST_F(PixelBlockTest, BlocksKeptAtRestAreFewAndGoBackAfterAWhile) {
  clock_drive_start(1000, 0);
  const int sides[][2] = {{2048, 1536}, {2560, 1536}, {3072, 1536}, {3584, 1536}};
  for (const auto& side : sides) {
    image_t* image = load(file("photo" + std::to_string(side[0]) + ".jpg", write_jpeg(side[0], side[1], 70)));
    ASSERT_NE(image, nullptr) << log.get();
    ASSERT_TRUE(image_cache_unload(server, image));
  }
  // The newest two: 3072 and 3584 pixels wide.
  EXPECT_EQ(pixelbuffer_pool_bytes(), (uint64_t)(3072 + 3584) * 1536 * 3);
  clock_drive(4900, TIMEUNIT_MILLISECONDS);
  server->idle(server->client.user);
  EXPECT_EQ(pixelbuffer_pool_bytes(), (uint64_t)(3072 + 3584) * 1536 * 3);
  clock_drive(100, TIMEUNIT_MILLISECONDS);
  server->idle(server->client.user);
  EXPECT_EQ(pixelbuffer_pool_bytes(), 0u);
}
