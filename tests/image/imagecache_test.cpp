#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <zlib.h>

#include <cstring>

#include "image_fixture.h"
#include "platform/edsdk/testcard.h"
#include "vekt/image/image.h"

using namespace vekt;
using namespace image_test;

namespace {

// Sets the file's write time to `seconds` and `nanoseconds`.
void set_write_time(const std::string& p, time_t seconds, long nanoseconds) {
  struct timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
}

uint32_t first_byte(const image_t* image) { return image->image.view.data[0]; }

// The PNG with its header claiming width x height (its CRC made again), the
// rest as it was: a header that promises far more than the data holds.
Bytes png_with_size(Bytes png, uint32_t width, uint32_t height) {
  auto put32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) png[at + (size_t)i] = (uint8_t)(v >> (24 - 8 * i));
  };
  put32(16, width);
  put32(20, height);
  put32(29, (uint32_t)crc32(0, png.data() + 12, 17));  // IHDR's CRC over its type and data
  return png;
}

// An RGB TIFF of width x height in one deflated strip that holds only the
// rows of a 64 x 48 image, written to `path` and returned.
Bytes tiff_claiming(const std::string& path, uint32_t width, uint32_t height) {
  std::vector<uint8_t> rows(64 * 48 * 3, 0);
  uLongf size = compressBound((uLong)rows.size());
  Bytes strip(size);
  if (compress2(strip.data(), &size, rows.data(), (uLong)rows.size(), 9) != Z_OK) return {};
  TIFF* t = TIFFOpen(path.c_str(), "w");
  if (!t) return {};
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, width);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, height);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, (uint16_t)3);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, (uint16_t)8);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, height);
  TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
  TIFFWriteRawStrip(t, 0, strip.data(), (tmsize_t)size);
  TIFFClose(t);
  return read_file_bytes(path);
}

}  // namespace

TEST_F(ServerTest, EachKindLoadsWithItsOrientationHistogramAndLogLine) {
  struct Case {
    const char* name;
    Bytes bytes;
    const char* codec;
    pixelformat_t format;
    orientation_t orientation;
  };
  const Case cases[] = {
      {"a.jpg", write_jpeg(120, 80, 90, exif_orientation(6)), "JPEG", PIXELFORMAT_RGB8, ORIENTATION_ROTATE90},
      {"b.png", write_png(120, 80, {PNG_COLOR_TYPE_RGB, 8, true}), "png", PIXELFORMAT_RGBA8, ORIENTATION_UNKNOWN},
      {"c.tif", write_tiff(path("c.tif"), 120, 80, 1), "tiff", PIXELFORMAT_RGBA8, ORIENTATION_UNKNOWN},
      {"d.cr2", raw_file(120, 80), "RAW", PIXELFORMAT_RGB8, ORIENTATION_NONE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string p = file(c.name, c.bytes);
    image_t* image = load(p, true);
    ASSERT_NE(image, nullptr) << log.get();
    EXPECT_STREQ(image->name.text, c.name);
    EXPECT_STREQ(image->path.text, p.c_str());
    EXPECT_EQ(image->image.view.width, 120);
    EXPECT_EQ(image->image.view.height, 80);
    EXPECT_EQ(image->image.view.format, c.format);
    EXPECT_EQ(image->orientation, c.orientation);
    EXPECT_TRUE(log.contains(std::string("Decoded ") + c.codec + " 120x80 image in "));
    EXPECT_TRUE(log.contains("Image added to cache: " + p));
    // 8-bit colour images get their histogram: every pixel counted once.
    EXPECT_GT(image->histogram.id, 0);
    EXPECT_EQ(image->histogram.version, 2);
    float red = 0;
    for (float bin : image->histogram.channels[0].bins) red += bin;
    EXPECT_EQ(red, 120.0f * 80.0f);
    EXPECT_EQ(image->thumbnail_count, 1);
    EXPECT_TRUE(image_cache_unload(server, image));
  }
}

// A TIFF's own Orientation tag turns it as a JPEG's EXIF tag of the same
// value does; its rows come as they are stored, for the display to turn.
TEST_F(ServerTest, ATiffsOrientationTagIsReadAsTheExifTagIs) {
  for (uint16_t value = 1; value <= 8; ++value) {
    SCOPED_TRACE(value);
    image_t* jpeg = load(file("o" + std::to_string(value) + ".jpg", write_jpeg(12, 8, 90, exif_orientation(value))));
    const std::string tif = path("o" + std::to_string(value) + ".tif");
    image_t* tiff = load(file("o" + std::to_string(value) + ".tif",
                              write_tiff(tif + ".src", 12, 8, 3, COMPRESSION_NONE, false, value)));
    ASSERT_NE(jpeg, nullptr) << log.get();
    ASSERT_NE(tiff, nullptr) << log.get();
    EXPECT_NE(jpeg->orientation, ORIENTATION_UNKNOWN);
    EXPECT_EQ(tiff->orientation, jpeg->orientation);
    const pixelbuffer_t& view = tiff->image.view;
    ASSERT_EQ(view.width, 12);
    ASSERT_EQ(view.height, 8);
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 12; ++x)
        for (int k = 0; k < 3; ++k)
          ASSERT_EQ(view.data[(size_t)y * view.stride * 4 + (size_t)x * 4 + k], pattern(x, y, k, 8))
              << x << "," << y << " " << k;
    EXPECT_TRUE(image_cache_unload(server, jpeg));
    EXPECT_TRUE(image_cache_unload(server, tiff));
  }
  // 6 is a quarter turn, as the EXIF case above has it.
  image_t* turned = load(file("six.tif", write_tiff(path("six.src"), 12, 8, 3, COMPRESSION_NONE, false, 6)));
  ASSERT_NE(turned, nullptr);
  EXPECT_EQ(turned->orientation, ORIENTATION_ROTATE90);
  EXPECT_TRUE(image_cache_unload(server, turned));
}

// The load counts the histogram from the rows as the codec finishes them
// (or, for a codec that does not tell of its rows, from the finished image):
// either way it is the histogram of the decoded pixels.
TEST_F(ServerTest, HistogramOfTheLoadIsThatOfTheDecodedPixels) {
  struct Case {
    const char* name;
    Bytes bytes;
  };
  const Case cases[] = {
      {"one.jpg", write_jpeg(1, 1)},
      {"odd.jpg", write_jpeg(17, 9)},  // an odd width, shorter than one row of blocks
      {"turned.jpg", write_jpeg(120, 80, 90, exif_orientation(6))},
      {"wide.jpg", write_jpeg(640, 33, 75, {}, true)},  // progressive
      {"raw.cr2", raw_file(160, 120)},                   // the preview's own JPEG codec
      {"rgba.png", write_png(33, 21, {PNG_COLOR_TYPE_RGB, 8, true})},  // a codec that tells of no row
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    image_t* image = load(file(c.name, c.bytes), true);
    ASSERT_NE(image, nullptr) << log.get();
    histogram_t apart;
    ASSERT_TRUE(histogram_compute(&apart, &image->image.view));
    EXPECT_EQ(image->histogram.version, 2);  // counted once
    EXPECT_EQ(image->histogram.max, apart.max);
    float total = 0;
    for (int channel = 0; channel < 3; ++channel) {
      EXPECT_EQ(image->histogram.channels[channel].max, apart.channels[channel].max) << channel;
      for (int v = 0; v < 256; ++v) {
        ASSERT_EQ(image->histogram.channels[channel].bins[v], apart.channels[channel].bins[v]) << channel << " " << v;
        total += image->histogram.channels[channel].bins[v];
      }
    }
    EXPECT_EQ(total, 3.0f * (float)image->image.view.width * (float)image->image.view.height);
    EXPECT_TRUE(image_cache_unload(server, image));
  }
}

TEST_F(ServerTest, JpegOfEveryExifOrientation) {
  for (int value = 1; value <= 8; ++value) {
    const std::string p = file("o" + std::to_string(value) + ".jpg", write_jpeg(32, 16, 80, exif_orientation(value)));
    image_t* image = load(p);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->orientation, orientation_from_exif(value)) << value;
    EXPECT_TRUE(image_cache_unload(server, image));
  }
}

TEST_F(ServerTest, TruncatedAndCorruptFilesFailCleanlyAndTheCodecsGoOn) {
  const Bytes jpeg = write_jpeg(64, 48), png = write_png(64, 48, {PNG_COLOR_TYPE_RGB, 8, false}),
              tiff = write_tiff(path("src.tif"), 64, 48, 3), raw = raw_file(64, 48),
              progressive = write_jpeg(64, 48, 90, {}, true);
  ASSERT_EQ(jpeg_scan_offsets(progressive).size(), 10u);
  auto cut = [](const Bytes& b, size_t n) { return Bytes(b.begin(), b.begin() + (long)n); };
  // Cut, then given an end-of-image marker: its scan ends early.
  auto ended = [&](const Bytes& b, size_t n) {
    Bytes out = cut(b, n);
    out.push_back(0xFF);
    out.push_back(0xD9);
    return out;
  };
  auto flip = [](Bytes b, size_t from, size_t count) {
    for (size_t i = from; i < from + count && i < b.size(); ++i) b[i] ^= 0x5A;
    return b;
  };
  // The JPEG's frame header with a zero length: a fatal libjpeg error.
  Bytes bad_frame = jpeg;
  for (size_t i = 2; i + 3 < bad_frame.size(); ++i)
    if (bad_frame[i] == 0xFF && bad_frame[i + 1] == 0xC0) {
      bad_frame[i + 2] = bad_frame[i + 3] = 0;
      break;
    }
  struct Case {
    const char* name;
    Bytes bytes;
    const char* line;  // logged on the way to the failure
  } cases[] = {
      {"jpeg header cut", cut(jpeg, 20), "ERROR: JPEG decoder error"},
      {"jpeg frame length 0", bad_frame, "ERROR: JPEG decoder error"},
      // A photo whose data ends before its image is refused, not shown with
      // its missing part grey.
      {"jpeg cut in its scan", cut(jpeg, jpeg.size() * 3 / 4), "JPEG: Premature end of JPEG file"},
      {"jpeg scan ended early", ended(jpeg, jpeg.size() * 3 / 4), "premature end of data segment"},
      {"progressive jpeg cut in a scan", cut(progressive, progressive.size() * 3 / 4),
       "JPEG: Premature end of JPEG file"},
      // Headers that claim far more than their data holds, and files that
      // pile up scans, are refused before the decode sizes anything: a few
      // hundred bytes must not cost seconds and gigabytes.
      {"jpeg claiming 8192 x 8192", jpeg_with_size(jpeg, 8192, 8192), "ERROR: JPEG data too small for its 8192x8192"},
      {"progressive jpeg claiming 8192 x 8192", jpeg_with_size(progressive, 8192, 8192),
       "ERROR: JPEG data too small for its 8192x8192"},
      {"progressive jpeg of 600 scans", jpeg_with_scans(progressive, 600), "ERROR: JPEG has more than 500 scans"},
      {"png claiming 8192 x 8192", png_with_size(png, 8192, 8192), "ERROR: PNG data too small for its 8192x8192"},
      {"tiff claiming 8192 x 8192", tiff_claiming(path("big.tif"), 8192, 8192),
       "ERROR: TIFF data too small for its 8192x8192"},
      {"png cut in its data", cut(png, png.size() / 2), "ERROR: PNG decoder error: Read past the end of the data"},
      {"png header cut", cut(png, 20), "ERROR: PNG decoder error"},
      {"png data corrupt", flip(png, png.size() / 2, 4), "ERROR: PNG decoder error"},
      {"tiff directory cut off", cut(tiff, 16), "Seek error"},  // the reader refuses a seek past the data
      {"raw without its preview", cut(raw, 400), "Failed to decode image"},
      {"eight bytes", {0xFF, 0xD8, 0xFF, 0xE0, 0, 0, 0, 0}, "ERROR: JPEG decoder error"},
      {"no known kind", Bytes(100, 0x42), "Failed to decode image"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log.clear();
    const std::string p = file("bad.bin", c.bytes);
    EXPECT_EQ(load(p), nullptr);
    EXPECT_TRUE(log.contains(c.line)) << log.get();
    EXPECT_TRUE(log.contains("Failed to decode image: " + p));
    EXPECT_FALSE(log.contains("Image added to cache"));
  }
  // Every codec decodes its intact file afterwards, a progressive one within
  // the scan limit too, and files as densely coded as their formats allow
  // (all zeros). A JPEG whose every row is there shows without the end
  // marker a camera's file cut by two bytes lacks.
  const Bytes more_scans = jpeg_with_scans(progressive, 12);
  const Bytes flat_png = write_png(2048, 2048, {PNG_COLOR_TYPE_RGB, 8, false, true}),
              flat_png16 = write_png(1024, 1024, {PNG_COLOR_TYPE_RGB_ALPHA, 16, false, true}),
              deflated_tiff = write_tiff(path("z.tif"), 2048, 1024, 3, COMPRESSION_ADOBE_DEFLATE, true),
              lzw_tiff = write_tiff(path("l.tif"), 2048, 1024, 3, COMPRESSION_LZW, true),
              packed_tiff = write_tiff(path("p.tif"), 2048, 64, 1, COMPRESSION_PACKBITS, true),
              big_jpeg = write_jpeg(1600, 1200, 90), no_eoi = cut(jpeg, jpeg.size() - 2),
              big_no_eoi = cut(big_jpeg, big_jpeg.size() - 2);
  ASSERT_GT(flat_png.size(), 0u);
  EXPECT_LT(flat_png.size(), 2048u * 2048 * 3 / 1000) << "as dense as deflate can be";
  const Bytes* intact[] = {&jpeg,       &png,           &tiff,     &raw,        &progressive, &more_scans,
                           &flat_png,   &flat_png16,    &deflated_tiff, &lzw_tiff, &packed_tiff, &no_eoi,
                           &big_no_eoi};
  for (size_t i = 0; i < sizeof intact / sizeof intact[0]; ++i) {
    image_t* image = load(file("good" + std::to_string(i), *intact[i]));
    ASSERT_NE(image, nullptr) << i << log.get();
    EXPECT_TRUE(image_cache_unload(server, image));
  }
}

TEST_F(ServerTest, TgaIsNamedAsHavingNoDecoder) {
  Bytes tga(18 + 4 * 4 * 3, 0);
  tga[1] = 1;  // colour map
  tga[2] = 1;  // colour-mapped image
  const std::string p = file("x.tga", tga);
  EXPECT_EQ(load(p), nullptr);
  EXPECT_TRUE(log.contains("No decoder for TGA images: " + p));
  EXPECT_TRUE(log.contains("Failed to decode image: " + p));
}

TEST_F(ServerTest, ImageAboveThePixelCapIsRefusedBeforeAnyAllocation) {
  // A PNG header for 20000 x 20000 pixels, far above the cap, and nothing else.
  Bytes png = write_png(1, 1, {PNG_COLOR_TYPE_RGB, 8, false});
  auto put32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) png[at + (size_t)i] = (uint8_t)(v >> (24 - 8 * i));
  };
  put32(16, 20000);
  put32(20, 20000);
  put32(29, (uint32_t)crc32(0, png.data() + 12, 17));  // IHDR's CRC over its type and data
  const std::string p = file("huge.png", png);
  EXPECT_EQ(load(p), nullptr);
  EXPECT_TRUE(log.contains("Pixel buffer refused: 20480 x 20480")) << log.get();
  EXPECT_FALSE(log.contains("FATAL ERROR failed to allocate"));
}

TEST_F(ServerTest, SameFileTwiceIsOneImageWithTwoReferences) {
  const std::string p = file("same.png", write_png(20, 10, {PNG_COLOR_TYPE_GRAY, 8, false}));
  image_t* first = load(p);
  image_t* second = load(p);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first, second);
  EXPECT_TRUE(log.contains("Image retrieved from cache: " + p));
  EXPECT_TRUE(image_cache_unload(server, first));
  EXPECT_FALSE(log.contains("Image removed from cache"));
  EXPECT_EQ(first->image.view.width, 20) << "still held";
  EXPECT_TRUE(image_cache_unload(server, first));
  EXPECT_TRUE(log.contains("Image removed from cache: " + p));
  // Neither a freed image nor an address that never was one is touched.
  int not_an_image = 0;
  log.clear();
  EXPECT_FALSE(image_cache_unload(server, first));
  EXPECT_FALSE(image_cache_unload(server, reinterpret_cast<image_t*>(&not_an_image)));
  EXPECT_TRUE(log.contains("Unloaded image does not exist in cache: "));
  EXPECT_FALSE(image_cache_unload(server, nullptr));
  // A missing path and a folder give nothing, quietly.
  log.clear();
  EXPECT_EQ(load(path("missing.png")), nullptr);
  EXPECT_EQ(load(folder), nullptr);
  EXPECT_EQ(log.get(), "");
}

TEST_F(ServerTest, FileRewrittenWithinOneSecondLoadsAfresh) {
  const std::string p = path("rewrite.png");
  auto write_at = [&](const Bytes& bytes, long nanoseconds) {
    EXPECT_TRUE(write_file(p, bytes));
    set_write_time(p, 1700000000, nanoseconds);
    return load(p);
  };
  // An uncompressed TIFF: its strip of pixels follows the 8-byte header.
  const Bytes grey = write_tiff(path("grey.tif"), 16, 16, 1);
  Bytes inverted = grey;
  for (size_t i = 8; i < 8 + 16 * 16; ++i) inverted[i] = (uint8_t)~inverted[i];
  image_t* old_image = write_at(grey, 100);
  ASSERT_NE(old_image, nullptr);
  EXPECT_EQ(first_byte(old_image), pattern(0, 0, 0, 8));
  // New pixels in a file of the same size, written in the same second.
  image_t* new_image = write_at(inverted, 200);
  ASSERT_NE(new_image, nullptr);
  EXPECT_NE(new_image, old_image);
  EXPECT_EQ(first_byte(new_image), 255 - pattern(0, 0, 0, 8));
  EXPECT_EQ(first_byte(old_image), pattern(0, 0, 0, 8)) << "the old image stays until its last unload";
  // The same write time but another size is another file too.
  image_t* third = write_at(write_tiff(path("longer.tif"), 16, 17, 1), 200);
  ASSERT_NE(third, nullptr);
  EXPECT_NE(third, new_image);
  EXPECT_EQ(third->image.view.height, 17);
  for (image_t* image : {old_image, new_image, third}) EXPECT_TRUE(image_cache_unload(server, image));
}

TEST_F(ImageTest, ThumbnailsOfTheLongerSideWhileBothSidesFit) {
  struct Case {
    int width, height, count;
    int sizes[3][2];
  } cases[] = {
      {3000, 2000, 3, {{64, 42}, {256, 170}, {1024, 682}}},
      {2000, 3000, 3, {{42, 64}, {170, 256}, {682, 1024}}},
      {200, 100, 1, {{64, 32}}},
      {200, 50, 0, {}},
      {256, 256, 2, {{64, 64}, {256, 256}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    stringid_t key;
    stringid_create(&key, strview_make("thumbs"));
    image_t* image = image_create(strview_make("/photos/thumbs.png"), key);
    stringid_release(&key);
    ASSERT_NE(image, nullptr);
    EXPECT_STREQ(image->name.text, "thumbs.png");
    ASSERT_TRUE(image->image.create(PIXELFORMAT_RGB8, c.width, c.height));
    pixelbuffer_t& v = image->image.view;
    for (int y = 0; y < c.height; ++y)
      for (int x = 0; x < c.width; ++x) std::memset(v.data + 3 * ((uint64_t)x + (uint64_t)y * v.stride), x % 251, 3);
    image_make_thumbnails(image);
    ASSERT_EQ(image->thumbnail_count, c.count);
    for (int i = 0; i < c.count; ++i) {
      const pixelbuffer_t& t = image->thumbnails[i].view;
      EXPECT_EQ(t.width, c.sizes[i][0]);
      EXPECT_EQ(t.height, c.sizes[i][1]);
      EXPECT_EQ(t.format, PIXELFORMAT_RGB8);
      // Nearest neighbour: the last column samples the source at trunc((w - 1) x sx).
      const int last = t.width - 1;
      const int source_x = (int)((float)last * ((float)c.width / (float)t.width));
      EXPECT_EQ(t.data[3 * (uint64_t)last], source_x % 251);
    }
    for (int i = c.count; i < IMAGE_THUMBNAIL_COUNT; ++i) EXPECT_EQ(image->thumbnails[i].view.data, nullptr);
    EXPECT_EQ(log.contains("Created " + std::to_string(c.count) + " thumbnails in "), c.count > 0);
    image_free(image);
  }
}

TEST_F(ServerTest, CodecRegisteredTwiceIsOneCodecWithTwoReferences) {
  const std::string p = file("r.jpg", write_jpeg(16, 16));
  EXPECT_TRUE(codec_registry_register(server, imagecodec_jpeg_create));
  EXPECT_TRUE(log.contains("Image codec already registered: JPEG"));
  codec_registry_unregister(server, imagecodec_jpeg_create);
  EXPECT_FALSE(log.contains("Unregistering image codec: JPEG"));
  image_t* image = load(p);
  ASSERT_NE(image, nullptr);
  EXPECT_TRUE(log.contains("Decoded JPEG 16x16"));
  EXPECT_TRUE(image_cache_unload(server, image));
  codec_registry_unregister(server, imagecodec_jpeg_create);
  EXPECT_TRUE(log.contains("Unregistering image codec: JPEG"));
  // Without the JPEG codec only LibRaw, then PNG and TIFF see the bytes.
  EXPECT_EQ(load(p), nullptr);
  codec_registry_unregister(server, imagecodec_jpeg_create);  // not listed: nothing
}

namespace {
std::atomic<int> g_destroyed{0};
imagecodec_t* no_codec() { return nullptr; }
imagecodec_t* failing_codec() {
  static imagecodec_t codec;
  codec.name = strview_make("failing");
  codec.open = [](void*) { return false; };
  codec.destroy = [](void*) { ++g_destroyed; };
  return &codec;
}
}  // namespace

TEST_F(ServerTest, FactoryThatMakesNothingOrACodecThatCannotOpenIsRefused) {
  EXPECT_FALSE(codec_registry_register(server, no_codec));
  EXPECT_TRUE(log.contains("Failed to create image codec"));
  g_destroyed = 0;
  EXPECT_FALSE(codec_registry_register(server, failing_codec));
  EXPECT_TRUE(log.contains("Failed to register image codec"));
  EXPECT_EQ(g_destroyed, 1);
  EXPECT_FALSE(log.contains("Registered image codec: failing"));
}
