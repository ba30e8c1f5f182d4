// Pixel formats, allocation, views, resampling and histograms.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "support/logcapture.h"
#include "vekt/colour/histogram.h"
#include "vekt/colour/pixelbuffer.h"
#include "vekt/core/log.h"

using namespace vekt;

namespace {

// Runs each test with the log captured and keeps track of the buffers handed out by make. Buffers
// a test declares itself are its own to free; views and hand-filled records borrow their pixels
// and are not freed.
class PixelBufferTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(log_open());
    log_set_sink(vekt_test::LogCapture::sink, &log);
  }
  // Pixel blocks go first, while the records in `owned` still exist. The sink is unset before
  // `log` is destroyed, since the logger holds a pointer to it.
  void TearDown() override {
    for (pixelbuffer_t* b : buffers) pixelbuffer_free(b);
    log_set_sink(nullptr, nullptr);
    log_close();
  }
  // An owned buffer whose pixel (x, y) has the bytes x, y, x + y, ... in each of its bytes.
  pixelbuffer_t* make(pixelformat_t format, int w, int h, int pitch = 0) {
    auto* b = new pixelbuffer_t;
    owned.emplace_back(b);
    buffers.push_back(b);
    // A pitch of 0 stands for w. The pitch counts pixels, not bytes. The check is EXPECT because
    // ASSERT cannot be used in a function that returns a value.
    EXPECT_TRUE(pixelbuffer_allocate(b, format, w, h, pitch ? pitch : w));
    uint32_t bpp = pixelformat_bytes_per_pixel(format);
    // The pixel offset is x + y * stride, scaled by bpp, so RGB8 pixel (10, 20) holds 10, 20, 30.
    // Values wrap at 256, and padding between w and the stride is not filled.
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        for (uint32_t k = 0; k < bpp; ++k) b->data[bpp * (x + (uint64_t)y * b->stride) + k] = (uint8_t)(k == 0 ? x : k == 1 ? y : x + y);
    return b;
  }
  vekt_test::LogCapture log;
  std::vector<pixelbuffer_t*> buffers;
  std::vector<std::unique_ptr<pixelbuffer_t>> owned;
};

struct FormatCase {
  pixelformat_t word;
  uint32_t number, bits, channels, bytes;
};

TEST_F(PixelBufferTest, FormatWordsCarryNumberBitsChannelsAndSize) {
  const FormatCase cases[] = {
      {PIXELFORMAT_RGB8, 1, 8, 3, 3},   {PIXELFORMAT_RGBA8, 2, 8, 4, 4},   {PIXELFORMAT_RGB16, 3, 16, 3, 6},
      {PIXELFORMAT_RGBA16, 4, 16, 4, 8}, {PIXELFORMAT_L8, 5, 8, 1, 1},      {PIXELFORMAT_LA8, 6, 8, 2, 2},
      {PIXELFORMAT_L16, 7, 16, 1, 2},   {PIXELFORMAT_LA16, 8, 16, 2, 4},   {PIXELFORMAT_DEPTH32, 9, 32, 1, 4},
  };
  for (const FormatCase& c : cases) {
    SCOPED_TRACE(c.word);
    EXPECT_EQ(pixelformat_number(c.word), c.number);
    EXPECT_EQ(pixelformat_bits_per_channel(c.word), c.bits);
    EXPECT_EQ(pixelformat_channels(c.word), c.channels);
    EXPECT_EQ(pixelformat_bytes_per_pixel(c.word), c.bytes);
    pixelbuffer_t b;
    ASSERT_TRUE(pixelbuffer_allocate(&b, c.word, 10, 3, 12));
    // The size counts whole rows of the pitch, the last one included: RGB8 takes 3 * 3 * 12 = 108
    // bytes, not the 90 that its pixels fill.
    EXPECT_EQ(b.size, (uint64_t)c.bytes * 3 * 12);
    pixelbuffer_free(&b);
  }
}

TEST_F(PixelBufferTest, AllocateReusesBigEnoughBlocksAndRefusesHugeOnes) {
  pixelbuffer_t b;
  ASSERT_TRUE(pixelbuffer_allocate(&b, PIXELFORMAT_RGB16, 10, 10, 10));
  EXPECT_EQ(b.size, 600u);
  EXPECT_EQ(b.capacity, 600u);
  EXPECT_TRUE(b.owns);
  uint8_t* block = b.data;
  // 20 x 5 pixels of one byte need 100 bytes, which fit the 600 already held, so the block stays
  // and only the size shrinks.
  ASSERT_TRUE(pixelbuffer_allocate(&b, PIXELFORMAT_L8, 20, 5, 20));
  EXPECT_EQ(b.data, block);
  EXPECT_EQ(b.size, 100u);
  EXPECT_EQ(b.capacity, 600u);
  // 20 x 10 pixels of 4 bytes need 800, more than the 600 held, so the block grows, to exactly the
  // new size.
  ASSERT_TRUE(pixelbuffer_allocate(&b, PIXELFORMAT_RGBA8, 20, 10, 20));
  EXPECT_EQ(b.capacity, 800u);

  // A negative side, a pitch below the width and a side of 65537 are each refused. The last case
  // is refused by its pixel count, 65536 * 8192 = 2^29.
  struct Bad {
    int w, h, pitch;
  } bad[] = {{-1, 10, 10}, {10, -1, 10}, {10, 10, 9}, {65537, 1, 65537}, {1, 65537, 1}, {65536, 8192, 65536}};
  for (const Bad& c : bad) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    // A copy of the record alone, for comparison. It shares the block with b and must not be
    // freed.
    pixelbuffer_t before = b;
    EXPECT_FALSE(pixelbuffer_allocate(&b, PIXELFORMAT_RGBA16, c.w, c.h, c.pitch));
    EXPECT_EQ(b.data, before.data);
    EXPECT_EQ(b.width, before.width);
  }
  EXPECT_TRUE(log.contains("Pixel buffer refused: 65536 x 8192, pitch 65536"));
  pixelbuffer_t largest;  // 2^28 pixels is the limit itself
  EXPECT_TRUE(pixelbuffer_allocate(&largest, PIXELFORMAT_L8, 16384, 16384, 16384));
  pixelbuffer_free(&largest);
  pixelbuffer_free(&b);
  EXPECT_EQ(b.data, nullptr);
  EXPECT_FALSE(b.owns);
}

// The JPEG decoder's wide stores take their fast path only on aligned rows:
// a block of any size starts on a cache line, and a photo-sized one on a
// huge-page boundary, so that the kernel can map it without a fault per page.
TEST_F(PixelBufferTest, AllocatedBlocksStartAlignedForWideStores) {
  // The 1024 x 1024 block is 3 MiB and is held only to the 64-byte rule; the 6144 x 4096 one is 72
  // MiB and must start on a 2 MiB boundary.
  struct Case {
    pixelformat_t format;
    int w, h;
    uintptr_t alignment;
  } cases[] = {{PIXELFORMAT_L8, 1, 1, 64}, {PIXELFORMAT_RGB8, 37, 5, 64}, {PIXELFORMAT_RGB8, 1024, 1024, 64},
               {PIXELFORMAT_RGB8, 6144, 4096, 2u << 20}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    pixelbuffer_t b;
    ASSERT_TRUE(pixelbuffer_allocate(&b, c.format, c.w, c.h, c.w));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(b.data) % c.alignment, 0u);
    b.data[b.size - 1] = 1;  // the whole block is writable
    pixelbuffer_free(&b);
  }
}

TEST_F(PixelBufferTest, ViewsStartAndSpanByTheFormulaAndStayInside) {
  pixelbuffer_t* src = make(PIXELFORMAT_RGB8, 100, 100);
  pixelbuffer_t view;
  ASSERT_TRUE(pixelbuffer_view(&view, src, 10, 20, 30, 40));
  // The start is 3 * (10 + 20 * 100) = 6030 bytes into the source.
  EXPECT_EQ(view.data - src->data, 6030);
  // The span runs to the end of the last row's pixels, not of its stride: 3 * (39 * 100 + 30) =
  // 11790. Counting a full last row would reach past the source for a view at its right and bottom
  // edge.
  EXPECT_EQ(view.size, 11790u);
  EXPECT_EQ(view.capacity, 11790u);
  EXPECT_EQ(view.stride, 100);
  EXPECT_FALSE(view.owns);
  EXPECT_EQ(view.data[0], 10);
  EXPECT_EQ(view.data[1], 20);

  // Touching the far edge is allowed and an empty rectangle is too. In the last two cases x + w
  // and y + h exceed the 32-bit signed range, so a bounds check that adds them in int could wrap
  // to a negative sum and accept them.
  struct Rect {
    int x, y, w, h;
    bool ok;
  } rects[] = {{90, 90, 20, 20, false}, {90, 90, 10, 10, true},  {-1, 0, 10, 10, false}, {0, -1, 10, 10, false},
               {0, 0, -5, 10, false},   {0, 0, 10, -5, false},   {99, 0, 2, 1, false},   {0, 99, 1, 2, false},
               {0, 0, 100, 100, true},  {0, 0, 0, 0, true},  {0x7fffffff, 0, 1, 1, false},
               {0, 0x7ffffff0, 1, 0x20, false}};
  for (const Rect& r : rects) {
    SCOPED_TRACE(std::to_string(r.x) + "," + std::to_string(r.y) + " " + std::to_string(r.w) + "x" + std::to_string(r.h));
    pixelbuffer_t v;
    v.width = -7;
    EXPECT_EQ(pixelbuffer_view(&v, src, r.x, r.y, r.w, r.h), r.ok);
    if (!r.ok) {
      EXPECT_EQ(v.width, -7) << "the view stays as it was";
    }
  }
  pixelbuffer_t inner;
  // Coordinates are relative to the view, so (5, 5) here is (15, 25) in the source, and its first
  // byte is 15.
  ASSERT_TRUE(pixelbuffer_view(&inner, &view, 5, 5, 10, 10));
  EXPECT_EQ(inner.data[0], 15);
  // 25 + 10 = 35 exceeds the view's width of 30. The source does have those columns, but the
  // view's own bounds decide.
  EXPECT_FALSE(pixelbuffer_view(&inner, &view, 25, 0, 10, 1));
}

TEST_F(PixelBufferTest, ResampleTakesNearestPixelsAtTheEdges) {
  pixelbuffer_t* src = make(PIXELFORMAT_RGBA8, 4, 4);
  pixelbuffer_t* dst = make(PIXELFORMAT_RGBA8, 2, 2);
  pixelbuffer_resample_4(dst, src);
  // Byte 0 holds the source column and byte 1 the source row. Halving 4 to 2 takes index 0 for 0
  // and 2 for 1.
  const int expected[4][2] = {{0, 0}, {2, 0}, {0, 2}, {2, 2}};
  for (int i = 0; i < 4; ++i) {
    const uint8_t* p = dst->data + 4 * ((i % 2) + (i / 2) * dst->stride);
    EXPECT_EQ(p[0], expected[i][0]) << i;
    EXPECT_EQ(p[1], expected[i][1]) << i;
  }
  pixelbuffer_t* row = make(PIXELFORMAT_RGB8, 3, 1);
  pixelbuffer_t* wide = make(PIXELFORMAT_RGB8, 6, 1);
  pixelbuffer_resample_3(wide, row);
  for (int x = 0; x < 6; ++x) EXPECT_EQ(wide->data[3 * x], x / 2) << x;

  // Rows are walked with each buffer's own stride.
  pixelbuffer_t* padded = make(PIXELFORMAT_L8, 2, 2, 7);
  pixelbuffer_t* out = make(PIXELFORMAT_L8, 2, 2, 5);
  // make has already put 0 and 1 where the checks below look, so the fill makes sure that those
  // values come from the resampling. With a stride of 5, row 1 starts at byte 5.
  std::memset(out->data, 0xEE, out->size);
  pixelbuffer_resample_1(out, padded);
  EXPECT_EQ(out->data[5], 0);
  EXPECT_EQ(out->data[6], 1);
  EXPECT_EQ(out->data[2], 0xEE) << "padding is not written";

  pixelbuffer_t* d16 = make(PIXELFORMAT_RGBA16, 1, 1);
  pixelbuffer_t* s16 = make(PIXELFORMAT_RGBA16, 3, 3);
  // The suffix is the pixel size in bytes, not the channel count: 8 for RGBA16, 6 for RGB16, 2 for
  // LA8.
  pixelbuffer_resample_8(d16, s16);
  EXPECT_EQ(d16->data[0], 0);
  pixelbuffer_t* d6 = make(PIXELFORMAT_RGB16, 3, 3);
  pixelbuffer_t* s6 = make(PIXELFORMAT_RGB16, 3, 3);
  pixelbuffer_resample_6(d6, s6);
  // Stride equals width in both, so the comparison covers no unfilled padding.
  EXPECT_EQ(0, std::memcmp(d6->data, s6->data, s6->size));
  pixelbuffer_t* d2 = make(PIXELFORMAT_LA8, 1, 2);
  pixelbuffer_t* s2 = make(PIXELFORMAT_LA8, 1, 4);
  pixelbuffer_resample_2(d2, s2);
  // Row 1 of 2 maps to row 1 * 4 / 2 = 2 of the source, and byte 1 of a pixel holds its row.
  EXPECT_EQ(d2->data[2 * d2->stride + 1], 2);
}

// The float product can round up to the source width itself (here
// 16,777,220 for a source of 16,777,219 pixels): the index stays inside.
// Empty buffers are left alone.
TEST_F(PixelBufferTest, ResampleIndexStaysInsideTheSource) {
  // Above 2^24 = 16,777,216 a float holds only even integers, so neither of these widths is exact
  // as a float.
  const int32_t sw = 16777219, dw = 16777221;
  std::vector<uint8_t> in((size_t)sw + 8, 1), out((size_t)dw, 0);
  in[(size_t)sw - 1] = 42;
  // The extra bytes keep a read just past the source inside the vector, where it shows up as 99
  // instead of the last pixel's 42.
  for (size_t i = (size_t)sw; i < in.size(); ++i) in[i] = 99;  // beyond the source
  // The vectors own these pixels, so neither record is passed to pixelbuffer_free.
  pixelbuffer_t src, dst;
  src.format = dst.format = PIXELFORMAT_L8;
  src.width = src.stride = sw;
  dst.width = dst.stride = dw;
  src.height = dst.height = 1;
  src.data = in.data();
  dst.data = out.data();
  src.size = (uint64_t)sw;
  dst.size = (uint64_t)dw;
  pixelbuffer_resample_1(&dst, &src);
  EXPECT_EQ(out[(size_t)dw - 1], 42);
  EXPECT_EQ(out[0], 1);

  pixelbuffer_t* small = make(PIXELFORMAT_L8, 2, 2);
  std::memset(small->data, 7, small->size);
  pixelbuffer_t empty;
  pixelbuffer_resample_1(small, &empty);
  EXPECT_EQ(small->data[0], 7);
  // This copy shares small's pixels. Any write through it would put src's 1 over the 7 checked
  // below.
  pixelbuffer_t zero_height = *small;
  zero_height.height = 0;
  pixelbuffer_resample_1(&zero_height, &src);
  EXPECT_EQ(small->data[0], 7);
}

TEST_F(PixelBufferTest, HistogramCountsTheFirstThreeBytes) {
  pixelbuffer_t* b = make(PIXELFORMAT_RGBA8, 2, 1);
  // Two pixels share the first byte 10, so that bin reaches 2. The fourth byte, 255 in the first
  // pixel, belongs to none of the three channels.
  const uint8_t pixels[8] = {10, 20, 30, 255, 10, 0, 0, 0};
  std::memcpy(b->data, pixels, 8);
  histogram_t h;
  // Starting from 5 shows that each computation adds one to the version instead of setting it.
  h.version = 5;
  histogram_compute_rgba8(&h, b);
  EXPECT_EQ(h.channels[0].bins[10], 2);
  EXPECT_EQ(h.channels[1].bins[20], 1);
  EXPECT_EQ(h.channels[1].bins[0], 1);
  EXPECT_EQ(h.channels[2].bins[30], 1);
  EXPECT_EQ(h.channels[0].max, 2);
  EXPECT_EQ(h.channels[1].max, 1);
  EXPECT_EQ(h.max, 2);
  EXPECT_EQ(h.version, 6);

  // Rows stride pixels apart: the padding is not counted.
  pixelbuffer_t* rgb = make(PIXELFORMAT_RGB8, 5, 3, 8);
  // The whole block gets 200, then the 5 real pixels of each row get 1. Bin 1 must hold 5 * 3 =
  // 15, and any count in bin 200 would come from padding.
  std::memset(rgb->data, 200, rgb->size);
  for (int y = 0; y < 3; ++y) std::memset(rgb->data + 3 * 8 * y, 1, 3 * 5);
  histogram_compute_rgb8(&h, rgb);
  EXPECT_EQ(h.channels[2].bins[1], 15);
  EXPECT_EQ(h.channels[2].bins[200], 0);
  EXPECT_EQ(h.version, 7);
}

// Counted band by band as a decoder hands out rows, the histogram is the
// one-pass count; a band out of order spoils the count instead of skewing it.
TEST_F(PixelBufferTest, HistogramCountedInBandsMatchesTheOnePassCount) {
  pixelbuffer_t* b = make(PIXELFORMAT_RGB8, 7, 9, 8);
  // The padding pixel of each row is filled too, so counting it would change the result.
  for (uint64_t i = 0; i < b->size; ++i) b->data[i] = (uint8_t)(i * 29 + i / 5);
  histogram_t whole, banded;
  histogram_compute_rgb8(&whole, b);
  histogram_counter_t counter;
  histogram_counter_reset(&counter);
  // The bands are rows 0, 1-2, 3-7 and 8: each starts where the last one ended, and together they
  // cover the 9 rows.
  for (int32_t first : {0, 1, 3, 8}) {
    const int32_t count = first == 0 ? 1 : first == 1 ? 2 : first == 3 ? 5 : 1;
    EXPECT_TRUE(histogram_counter_add(&counter, b, first, count));
  }
  ASSERT_TRUE(histogram_counter_complete(&counter, b));
  histogram_counter_store(&counter, &banded);
  EXPECT_EQ(banded.max, whole.max);
  for (int c = 0; c < 3; ++c)
    for (int v = 0; v < 256; ++v) ASSERT_EQ(banded.channels[c].bins[v], whole.channels[c].bins[v]) << c << " " << v;

  struct Spoiler {
    const char* what;
    int32_t first, count;
  };
  // Row 0 is taken first, so the next band must start at row 1. The third case starts there, but 1
  // + 9 = 10 runs past the 9 rows.
  for (const Spoiler& s : {Spoiler{"a row skipped", 2, 1}, Spoiler{"a row again", 0, 1}, Spoiler{"past the end", 1, 9}}) {
    SCOPED_TRACE(s.what);
    histogram_counter_reset(&counter);
    EXPECT_TRUE(histogram_counter_add(&counter, b, 0, 1));
    EXPECT_FALSE(histogram_counter_add(&counter, b, s.first, s.count));
    EXPECT_FALSE(histogram_counter_add(&counter, b, 1, 8));  // stays spoilt
    EXPECT_FALSE(histogram_counter_complete(&counter, b));
  }
  // One-byte pixels are refused even when the rows are right.
  pixelbuffer_t* grey = make(PIXELFORMAT_L8, 4, 4);
  histogram_counter_reset(&counter);
  EXPECT_FALSE(histogram_counter_add(&counter, grey, 0, 4));
}

// One colour over more pixels than a float counts one by one (2^24).
TEST_F(PixelBufferTest, HistogramCountsPastTwoToTheTwentyFour) {
  // 4200 * 4000 = 16,800,000 pixels. A float raised by 1 at a time sticks at 16,777,216, because
  // the next integer has no float of its own. The total itself is exact as a float, so it can be
  // compared with EQ.
  pixelbuffer_t* b = make(PIXELFORMAT_RGB8, 4200, 4000);
  std::memset(b->data, 9, b->size);
  histogram_t h;
  histogram_compute_rgb8(&h, b);
  EXPECT_EQ(h.channels[0].bins[9], 16800000.0f);
  EXPECT_EQ(h.max, 16800000.0f);
}

}  // namespace
