#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "image_fixture.h"
#include "platform/edsdk/testcard.h"
#include "vekt/colour/pixelbuffer.h"
#include "vekt/core/cputime.h"
#include "vekt/image/imagecodec.h"
#include "vekt/image/jpegmarkers.h"

using namespace vekt;
using namespace image_test;

namespace {

// A codec opened for one test and closed and destroyed after it.
struct Codec {
  imagecodec_t* codec;
  explicit Codec(imagecodec_factory_fn factory) : codec(factory()) {
    EXPECT_NE(codec, nullptr);
    EXPECT_TRUE(imagecodec_open(codec));
  }
  ~Codec() {
    imagecodec_close(codec);
    imagecodec_destroy(codec);
  }
  // Header read, then a decode into a buffer of exactly the header's size
  // with rows `extra` pixels longer than the image (so that a write past
  // any row or past the end lands outside the allocation).
  bool decode(const Bytes& bytes, imagecodec_header_t* header, pixelbuffer_t* out, int32_t extra = 0) {
    if (!imagecodec_read_header(codec, view_of(bytes), header)) return false;
    if (!pixelbuffer_allocate(out, header->format, header->width, header->height, header->width + extra)) return false;
    std::memset(out->data, 0xCD, out->size);
    return imagecodec_decode(codec, out);
  }
};

// Sample c of pixel (x, y) of a decoded buffer.
uint32_t sample(const pixelbuffer_t& b, int x, int y, int c) {
  const uint32_t bpp = pixelformat_bytes_per_pixel(b.format), channels = pixelformat_channels(b.format);
  const uint8_t* p = b.data + (uint64_t)bpp * ((uint64_t)x + (uint64_t)y * (uint64_t)b.stride);
  if (pixelformat_bits_per_channel(b.format) == 16) {
    uint16_t v;
    std::memcpy(&v, p + 2 * c, 2);  // the machine's byte order
    return v;
  }
  return p[(uint32_t)c < channels ? c : 0];
}

}  // namespace

TEST_F(ImageTest, PngOfEveryKindDecodesToTheFormatOfItsExpandedRows) {
  struct Case {
    const char* name;
    PngSpec spec;
    pixelformat_t format;
  };
  const Case cases[] = {
      {"grey 8", {PNG_COLOR_TYPE_GRAY, 8, false}, PIXELFORMAT_L8},
      {"grey 8 tRNS", {PNG_COLOR_TYPE_GRAY, 8, true}, PIXELFORMAT_LA8},
      {"grey 4", {PNG_COLOR_TYPE_GRAY, 4, false}, PIXELFORMAT_L8},
      {"grey alpha 8", {PNG_COLOR_TYPE_GRAY_ALPHA, 8, false}, PIXELFORMAT_LA8},
      {"RGB 8", {PNG_COLOR_TYPE_RGB, 8, false}, PIXELFORMAT_RGB8},
      {"RGB 8 tRNS", {PNG_COLOR_TYPE_RGB, 8, true}, PIXELFORMAT_RGBA8},
      {"RGBA 8", {PNG_COLOR_TYPE_RGB_ALPHA, 8, false}, PIXELFORMAT_RGBA8},
      // No back end draws 16-bit grey: it is made 8 bits deep on the way in.
      {"grey 16", {PNG_COLOR_TYPE_GRAY, 16, false}, PIXELFORMAT_L8},
      {"grey 16 tRNS", {PNG_COLOR_TYPE_GRAY, 16, true}, PIXELFORMAT_LA8},
      {"grey alpha 16", {PNG_COLOR_TYPE_GRAY_ALPHA, 16, false}, PIXELFORMAT_LA8},
      {"RGB 16", {PNG_COLOR_TYPE_RGB, 16, false}, PIXELFORMAT_RGB16},
      {"RGB 16 tRNS", {PNG_COLOR_TYPE_RGB, 16, true}, PIXELFORMAT_RGBA16},
      {"RGBA 16", {PNG_COLOR_TYPE_RGB_ALPHA, 16, false}, PIXELFORMAT_RGBA16},
      {"palette", {PNG_COLOR_TYPE_PALETTE, 8, false}, PIXELFORMAT_RGB8},
      {"palette tRNS", {PNG_COLOR_TYPE_PALETTE, 4, true}, PIXELFORMAT_RGBA8},
  };
  Codec png(imagecodec_png_create);
  const int w = 13, h = 7;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes bytes = write_png(w, h, c.spec);
    imagecodec_header_t header;
    pixelbuffer_t out;
    ASSERT_TRUE(png.decode(bytes, &header, &out, 3)) << log.get();
    EXPECT_EQ(header.format, c.format);
    EXPECT_EQ(header.width, w);
    EXPECT_EQ(header.height, h);
    EXPECT_EQ(header.orientation, ORIENTATION_UNKNOWN);
    const int depth = c.spec.depth, colours = pixelformat_channels(c.format) >= 3 ? 3 : 1;
    const bool narrowed = depth == 16 && pixelformat_bits_per_channel(c.format) == 8;
    const bool alpha_from_trns = c.spec.trns;
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        for (int k = 0; k < colours; ++k) {
          uint32_t expected;
          if (c.spec.colour == PNG_COLOR_TYPE_PALETTE)
            expected = pattern((x + y) % 16, 0, k, 8);
          else if (depth == 4)
            expected = pattern(x, y, k, 4) * 17;  // expanded by replication
          else if (narrowed)
            expected = pattern(x, y, k, 16) >> 8;  // the high byte kept
          else
            expected = pattern(x, y, k, depth);
          ASSERT_EQ(sample(out, x, y, k), expected) << x << "," << y << " channel " << k;
        }
        if (alpha_from_trns) {
          const int a = colours;  // alpha follows the colours
          uint32_t expected;
          if (c.spec.colour == PNG_COLOR_TYPE_PALETTE) {
            const int index = (x + y) % 16;
            expected = index < 8 ? 30u * (uint32_t)index : 255u;
          } else {
            bool keyed = true;
            for (int k = 0; k < colours; ++k) keyed = keyed && pattern(x, y, k, depth) == pattern(0, 0, k, depth);
            expected = keyed ? 0 : (depth == 16 && !narrowed ? 0xFFFFu : 0xFFu);
          }
          ASSERT_EQ(sample(out, x, y, a), expected) << x << "," << y << " alpha";
        }
      }
    }
    pixelbuffer_free(&out);
  }
}

TEST_F(ImageTest, PngDecodeRefusesABufferThatCannotHoldItsRows) {
  Codec png(imagecodec_png_create);
  const Bytes bytes = write_png(9, 5, PngSpec{PNG_COLOR_TYPE_RGB, 8, true});
  imagecodec_header_t header;
  ASSERT_TRUE(imagecodec_read_header(png.codec, view_of(bytes), &header));
  ASSERT_EQ(header.format, PIXELFORMAT_RGBA8);
  // A buffer of the colour type's own format is a row short of each alpha.
  pixelbuffer_t rgb;
  ASSERT_TRUE(pixelbuffer_allocate(&rgb, PIXELFORMAT_RGB8, 9, 5, 9));
  EXPECT_FALSE(imagecodec_decode(png.codec, &rgb));
  EXPECT_TRUE(log.contains("does not fit"));
  pixelbuffer_free(&rgb);
  // The codec goes on working.
  pixelbuffer_t out;
  EXPECT_TRUE(png.decode(bytes, &header, &out));
  pixelbuffer_free(&out);
}

TEST_F(ImageTest, TiffGreyAndRgbDecodeToRgbaRowsAtTheBufferStride) {
  Codec tiff(imagecodec_tiff_create);
  for (int samples : {1, 3}) {
    SCOPED_TRACE(samples);
    const Bytes bytes = write_tiff(path("t.tif"), 10, 6, samples);
    imagecodec_header_t header;
    pixelbuffer_t out;
    ASSERT_TRUE(tiff.decode(bytes, &header, &out, 6)) << log.get();  // stride 16
    EXPECT_EQ(header.format, PIXELFORMAT_RGBA8);
    EXPECT_EQ(out.stride, 16);
    for (int y = 0; y < 6; ++y) {
      for (int x = 0; x < 10; ++x) {
        for (int k = 0; k < 3; ++k)
          ASSERT_EQ(sample(out, x, y, k), pattern(x, y, samples == 1 ? 0 : k, 8)) << x << "," << y << " " << k;
        ASSERT_EQ(sample(out, x, y, 3), 255u);
      }
    }
    pixelbuffer_free(&out);
  }
}

TEST_F(ImageTest, JpegDecodesRgbAndRefusesAMismatchedBuffer) {
  Codec jpeg(imagecodec_jpeg_create);
  const Bytes bytes = write_jpeg(40, 24, 100);
  imagecodec_header_t header;
  pixelbuffer_t out;
  ASSERT_TRUE(jpeg.decode(bytes, &header, &out, 5));
  EXPECT_EQ(header.format, PIXELFORMAT_RGB8);
  EXPECT_EQ(header.orientation, ORIENTATION_UNKNOWN);
  // Row for row what libjpeg itself makes of the file, at the buffer's stride.
  int w = 0, h = 0;
  const Bytes reference = read_jpeg(bytes, &w, &h);
  ASSERT_EQ(w, 40);
  ASSERT_EQ(h, 24);
  for (int y = 0; y < h; ++y)
    ASSERT_EQ(std::memcmp(out.data + 3 * (uint64_t)y * out.stride, reference.data() + 3 * (size_t)y * w, 3 * (size_t)w), 0)
        << "row " << y;
  pixelbuffer_free(&out);

  // A buffer a row short is refused before any row is written.
  ASSERT_TRUE(imagecodec_read_header(jpeg.codec, view_of(bytes), &header));
  pixelbuffer_t small;
  ASSERT_TRUE(pixelbuffer_allocate(&small, PIXELFORMAT_RGB8, 40, 23, 40));
  EXPECT_FALSE(imagecodec_decode(jpeg.codec, &small));
  EXPECT_TRUE(log.contains("does not fit its 40x23 buffer"));
  pixelbuffer_free(&small);
  EXPECT_TRUE(jpeg.decode(bytes, &header, &out));
  pixelbuffer_free(&out);
}

// A decode is refused when its data ends before the image does, and stopped
// at its budget; a stream that lacks only its end marker still decodes whole.
TEST_F(ImageTest, JpegLimitsRefuseDataCutShortAndStopAtTheBudget) {
  const Bytes frame = write_jpeg(320, 240, 90), big = write_jpeg(1600, 1200, 90);
  const Bytes cut(frame.begin(), frame.begin() + (long)(frame.size() * 2 / 3));
  // Every row there, the end marker not.
  const Bytes noEnd(big.begin(), big.end() - 2);
  struct Case {
    const char* name;
    const Bytes* bytes;
    uint64_t budgetUs;
    bool decoded;
    jpeg_outcome_t outcome;
  } cases[] = {
      {"whole", &big, 0, true, JPEG_OUTCOME_Complete},
      {"cut short", &cut, 0, false, JPEG_OUTCOME_Refused},
      {"without its end marker", &noEnd, 0, true, JPEG_OUTCOME_Complete},
      {"past its budget", &big, 1, false, JPEG_OUTCOME_OverBudget},
  };
  Codec jpeg(imagecodec_jpeg_create);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    jpeg_limits_t limits;
    limits.budgetUs = c.budgetUs;
    ASSERT_TRUE(imagecodec_jpeg_set_limits(jpeg.codec, limits));
    imagecodec_header_t header;
    pixelbuffer_t out;
    EXPECT_EQ(jpeg.decode(*c.bytes, &header, &out), c.decoded);
    EXPECT_EQ(imagecodec_jpeg_outcome(jpeg.codec), c.outcome);
    if (c.outcome == JPEG_OUTCOME_OverBudget) {
      // Stopped early: the last row still holds what the buffer held.
      const uint8_t* last = out.data + 3 * (uint64_t)(out.height - 1) * (uint64_t)out.stride;
      EXPECT_EQ(last[0], 0xCD);
      EXPECT_EQ(last[3 * (out.width - 1)], 0xCD);
    }
    pixelbuffer_free(&out);
  }
  EXPECT_FALSE(imagecodec_jpeg_set_limits(nullptr, jpeg_limits_t{}));
  Codec png(imagecodec_png_create);
  EXPECT_FALSE(imagecodec_jpeg_set_limits(png.codec, jpeg_limits_t{})) << "only a JPEG codec has them";
}

// A busy machine does not cut a frame short: the budget counts the decoding
// thread's own processor time, so a decode that shares its core with
// spinning threads, and takes far longer than its budget in real time,
// still completes.
TEST_F(ImageTest, JpegBudgetCountsTheDecodesOwnWorkNotTheTimeOthersRun) {
  const Bytes big = write_jpeg(1600, 1200, 90);
  Codec jpeg(imagecodec_jpeg_create);
  auto decode = [&](uint64_t* cpu, uint64_t* wall) {
    imagecodec_header_t header;
    pixelbuffer_t out;
    const auto start = std::chrono::steady_clock::now();
    const uint64_t before = cputime_thread_us();
    const bool ok = jpeg.decode(big, &header, &out);
    *cpu = cputime_thread_us() - before;
    *wall = (uint64_t)std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start)
                .count();
    pixelbuffer_free(&out);
    return ok;
  };
  // What a decode costs once its buffer's pages are warm: the least of a few.
  uint64_t cpu = UINT64_MAX;
  for (int i = 0; i < 3; ++i) {
    uint64_t c = 0, wall = 0;
    ASSERT_TRUE(decode(&c, &wall));
    cpu = std::min(cpu, c);
  }

  // This thread and eight spinning ones on one core: each gets a ninth of
  // it, so in real time the decode takes about three times its budget.
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(sched_getcpu(), &one);
  cpu_set_t was;
  ASSERT_EQ(pthread_getaffinity_np(pthread_self(), sizeof was, &was), 0);
  ASSERT_EQ(pthread_setaffinity_np(pthread_self(), sizeof one, &one), 0);
  std::atomic<bool> spin{true};
  std::vector<std::thread> hogs;
  for (int i = 0; i < 8; ++i)
    hogs.emplace_back([&] {
      pthread_setaffinity_np(pthread_self(), sizeof one, &one);
      while (spin.load(std::memory_order_relaxed)) {
      }
    });
  jpeg_limits_t limits;
  limits.budgetUs = 3 * cpu + 5000;
  ASSERT_TRUE(imagecodec_jpeg_set_limits(jpeg.codec, limits));
  uint64_t shared_cpu = 0, shared_wall = 0;
  const bool ok = decode(&shared_cpu, &shared_wall);
  spin = false;
  for (std::thread& t : hogs) t.join();
  pthread_setaffinity_np(pthread_self(), sizeof was, &was);
  EXPECT_TRUE(ok);
  EXPECT_EQ(imagecodec_jpeg_outcome(jpeg.codec), JPEG_OUTCOME_Complete)
      << "budget " << limits.budgetUs << " us; the decode took " << shared_cpu << " us of processor time in "
      << shared_wall << " us";
}

TEST_F(ImageTest, JpegScanLimitRefusesMoreScans) {
  const Bytes progressive = write_jpeg(64, 48, 90, {}, true);
  ASSERT_EQ(jpeg_scan_offsets(progressive).size(), 10u);
  Codec jpeg(imagecodec_jpeg_create);
  for (uint32_t limit : {9u, 10u}) {
    SCOPED_TRACE(limit);
    log.clear();
    jpeg_limits_t limits;
    limits.maxScans = limit;
    ASSERT_TRUE(imagecodec_jpeg_set_limits(jpeg.codec, limits));
    imagecodec_header_t header;
    pixelbuffer_t out;
    EXPECT_EQ(jpeg.decode(progressive, &header, &out), limit == 10u);
    EXPECT_EQ(log.contains("ERROR: JPEG has more than 9 scans"), limit == 9u) << log.get();
    pixelbuffer_free(&out);
  }
}

// Where the entropy-coded data of a stream lies: inside its scans, stuffed
// bytes and restart markers included, marker segments and padding not.
TEST_F(ImageTest, JpegEntropyLengthCountsOnlyScanData) {
  const Bytes progressive = write_jpeg(64, 48, 90, {}, true);
  const std::vector<size_t> scans = jpeg_scan_offsets(progressive);
  ASSERT_FALSE(scans.empty());
  const uint64_t whole = jpeg_entropy_length(view_of(progressive));
  EXPECT_GT(whole, 0u);
  EXPECT_LT(whole, progressive.size() - scans.front());
  // A large APP1 segment of padding adds nothing.
  Bytes padded(progressive.begin(), progressive.begin() + 2);
  const Bytes app = {0xFF, 0xE1, 0x80, 0x02};  // 32770 bytes of segment
  padded.insert(padded.end(), app.begin(), app.end());
  padded.insert(padded.end(), 32768, 0xFF);
  padded.insert(padded.end(), progressive.begin() + 2, progressive.end());
  EXPECT_EQ(jpeg_entropy_length(view_of(padded)), whole);
  // Without its end marker the data that is there still counts.
  const Bytes cut(progressive.begin(), progressive.end() - 2);
  EXPECT_EQ(jpeg_entropy_length(view_of(cut)), whole);
  EXPECT_EQ(jpeg_entropy_length(view_of(Bytes{0xFF, 0xD8})), 0u);
}

TEST_F(ImageTest, RawFileOfTheSimulatedCameraGivesItsJpegPreview) {
  testcard_t card;
  card.width = 320;
  card.height = 200;
  std::vector<uint8_t> preview, raw;
  ASSERT_TRUE(testcard_jpeg(card, 90, &preview));
  testcard_raw(preview, card.width, card.height, "Canon EOS 5D Mark IV", &raw);
  Codec codec(imagecodec_raw_create);
  imagecodec_header_t header;
  pixelbuffer_t out;
  ASSERT_TRUE(codec.decode(raw, &header, &out)) << log.get();
  EXPECT_EQ(header.width, 320);
  EXPECT_EQ(header.height, 200);
  EXPECT_EQ(header.format, PIXELFORMAT_RGB8);
  EXPECT_EQ(header.orientation, ORIENTATION_NONE) << "LibRaw's flip is known";
  // The preview decoded on its own gives the same pixels.
  Codec jpeg(imagecodec_jpeg_create);
  pixelbuffer_t direct;
  ASSERT_TRUE(jpeg.decode(preview, &header, &direct));
  EXPECT_EQ(std::memcmp(out.data, direct.data, out.size), 0);
  pixelbuffer_free(&direct);
  pixelbuffer_free(&out);
  // Other kinds of data are not raw files.
  EXPECT_FALSE(imagecodec_read_header(codec.codec, view_of(preview), &header));
  EXPECT_FALSE(imagecodec_read_header(codec.codec, view_of(write_png(4, 4, {PNG_COLOR_TYPE_RGB, 8, false})), &header));
}

TEST_F(ImageTest, CodecsRefuseDataOfAnotherKindBeforeTheLibrarySeesIt) {
  const Bytes jpeg = write_jpeg(8, 8), png = write_png(8, 8, {PNG_COLOR_TYPE_RGB, 8, false}),
              tiff = write_tiff(path("k.tif"), 8, 8, 3);
  struct Case {
    imagecodec_factory_fn factory;
    const Bytes* accepted;
  } cases[] = {{imagecodec_jpeg_create, &jpeg}, {imagecodec_png_create, &png}, {imagecodec_tiff_create, &tiff}};
  for (const Case& c : cases) {
    Codec codec(c.factory);
    for (const Bytes* bytes : {&jpeg, &png, &tiff}) {
      imagecodec_header_t header;
      EXPECT_EQ(imagecodec_read_header(codec.codec, view_of(*bytes), &header), bytes == c.accepted)
          << codec.codec->name.text;
    }
  }
  EXPECT_FALSE(log.contains("ERROR")) << log.get();
}

TEST(JpegPayload, LengthUpToTheEndOfImageMarker) {
  const Bytes jpeg = write_jpeg(24, 16);
  Bytes padded = jpeg;
  padded.insert(padded.end(), 10, 0x00);
  Bytes cut(jpeg.begin(), jpeg.end() - 40);
  // A hand-made stream: SOI, an APP0 segment, fill bytes, SOS with stuffed
  // FF 00 and a restart marker in its data, then EOI and trailing bytes.
  const Bytes made = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x04, 0xAA, 0xBB, 0xFF, 0xFF, 0xDA, 0x00, 0x02,
                      0x12, 0xFF, 0x00, 0x34, 0xFF, 0xD3, 0x56, 0xFF, 0xD9, 0x77, 0x88};
  struct Case {
    const char* name;
    Bytes bytes;
    uint64_t expected;
  } cases[] = {
      {"whole", jpeg, jpeg.size()},
      {"ten bytes of padding", padded, padded.size() - 10},
      {"scan cut before EOI", cut, 0},
      {"stuffing and restarts in the scan", made, made.size() - 2},
      {"no bytes", {}, 0},
      {"SOI only", {0xFF, 0xD8}, 0},
      {"not a marker", {0xFF, 0xD8, 0x12, 0x34}, 0},
      {"segment cut short", {0xFF, 0xD8, 0xFF, 0xE1, 0x00}, 0},
      {"segment longer than the data", {0xFF, 0xD8, 0xFF, 0xE1, 0xFF, 0xF0, 0x00}, 0},
      {"TEM then EOI", {0xFF, 0xD8, 0xFF, 0x01, 0xFF, 0xD9}, 6},
      {"fill byte at the end", {0xFF, 0xD8, 0xFF, 0xFF}, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(jpeg_payload_length(view_of(c.bytes)), c.expected) << c.name;
}
