// Liveview frame slots: frames of the simulated cameras (the JPEG test
// cards) stored, handed on at the tick, prepared, decoded and counted.

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "support/wait.h"
#include "vekt/core/heap.h"
#include "vekt/image/imagecodec.h"
#include "vekt/graphics/histogramview.h"
#include "vekt/graphics/texturegrid.h"
#include "vekt/weft/weftliveview.h"
#include "vekt/weft/weftliveviewpool.h"
#include "liveview_frames.h"
#include "weft_fixture.h"

namespace weft_test {
namespace {

using liveview_test::Bytes;
using liveview_test::frame;
using liveview_test::marker_at;
using liveview_test::with_size;

// The header reads, but the scan names Huffman tables that were never
// defined, so decoding fails.
Bytes with_bad_scan(Bytes jpeg) {
  size_t at = 2;
  while (at + 4 <= jpeg.size() && !(jpeg[at] == 0xFF && jpeg[at + 1] == 0xDA))
    at += 2 + ((size_t)jpeg[at + 2] << 8 | jpeg[at + 3]);
  EXPECT_LT(at + 4, jpeg.size());
  const int components = jpeg[at + 4];
  for (int i = 0; i < components; ++i) jpeg[at + 6 + 2 * i] = 0x33;
  return jpeg;
}

// The frame's pixels, decoded by a codec of the test's own; empty when it
// does not decode.
Bytes decoded_pixels(const Bytes& jpeg) {
  imagecodec_t* codec = imagecodec_jpeg_create();
  Bytes pixels;
  imagecodec_header_t header;
  pixelbuffer_t buffer;
  const strview_t bytes{reinterpret_cast<const char*>(jpeg.data()), jpeg.size()};
  if (codec && imagecodec_open(codec) && imagecodec_read_header(codec, bytes, &header) &&
      pixelbuffer_allocate(&buffer, header.format, header.width, header.height, header.width) &&
      imagecodec_decode(codec, &buffer))
    pixels.assign(buffer.data, buffer.data + buffer.size);
  pixelbuffer_free(&buffer);
  if (codec) {
    imagecodec_close(codec);
    imagecodec_destroy(codec);
  }
  return pixels;
}

// The image's pixels, row after row without the grid's padding.
Bytes image_pixels(const TextureGrid* image) {
  const pixelbuffer_t& v = image->view;
  const size_t row = 3 * (size_t)v.width;
  Bytes pixels;
  for (int32_t y = 0; y < v.height; ++y) {
    const uint8_t* at = v.data + 3 * (size_t)y * (size_t)v.stride;
    pixels.insert(pixels.end(), at, at + row);
  }
  return pixels;
}

// Whether the histogram's bins are the RGB pixels counted one by one.
::testing::AssertionResult bins_count(const histogram_t& h, const Bytes& rgb) {
  std::vector<uint64_t> counts(3 * 256, 0);
  for (size_t i = 0; i + 3 <= rgb.size(); i += 3)
    for (size_t c = 0; c < 3; ++c) ++counts[c * 256 + rgb[i + c]];
  for (int c = 0; c < 3; ++c)
    for (int v = 0; v < 256; ++v)
      if (h.channels[c].bins[v] != (float)counts[(size_t)c * 256 + (size_t)v])
        return ::testing::AssertionFailure() << "channel " << c << " value " << v << ": " << h.channels[c].bins[v]
                                             << " for " << counts[(size_t)c * 256 + (size_t)v] << " pixels";
  return ::testing::AssertionSuccess();
}

uint64_t histogram_total(const histogram_t& h, int channel) {
  double sum = 0;
  for (float bin : h.channels[channel].bins) sum += bin;
  return (uint64_t)sum;
}

class LiveviewTest : public WeftTest {
 protected:
  void SetUp() override {
    WeftTest::SetUp();
    cam = camera("Canon|EOS R5|0001");
    ASSERT_NE(cam, nullptr);
  }

  void store(weftcamera_t* c, const Bytes& bytes) { weft_camera_set_liveview_frame(c, bytes.data(), bytes.size()); }
  // One frame, handed on by the next tick.
  void deliver(weftcamera_t* c, const Bytes& bytes) {
    store(c, bytes);
    weft_update();
  }
  // What a display does with a cell: prepare, decode, then draw what prepare gave.
  TextureGrid* show(weftcamera_t* c) {
    TextureGrid* image = weft_liveview_prepare(c);
    return weft_liveview_decode(c) ? image : nullptr;
  }
  Bytes recordBytes(const weftcamera_t* c) {
    const uint8_t* at = static_cast<const uint8_t*>(c->liveview_frame.data);
    return Bytes(at, at + c->liveview_frame.length);
  }
  size_t occurrences(const std::string& text) {
    std::string all = log.get();
    size_t n = 0;
    for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++n;
    return n;
  }

  weftcamera_t* cam = nullptr;
};

TEST_F(LiveviewTest, StartLogsTheCodecAndACameraWithoutFramesShowsNothing) {
  EXPECT_TRUE(log.contains("Initialised liveview codec: JPEG"));
  EXPECT_EQ(weft_liveview_prepare(cam), nullptr);
  EXPECT_FALSE(weft_liveview_decode(cam));
  EXPECT_EQ(weft_liveview_decoded_id(cam), nullptr);
  EXPECT_EQ(weft_liveview_histogram_record(cam), nullptr);
  EXPECT_EQ(weft_liveview_prepare(nullptr), nullptr);
}

// Each frame gets an image of its own size, whichever of the two images it
// lands in and whatever the frame before it was, so a larger frame never
// goes into a smaller frame's image.
TEST_F(LiveviewTest, FramesOfChangingSizesEachDecodeIntoAnImageOfTheirSize) {
  struct Case {
    int width, height;
  };
  const Case cases[] = {{160, 120}, {1024, 680}, {64, 48}, {1024, 680}, {1024, 680}, {2000, 100}, {1, 1}, {640, 480}};
  int32_t lastTick = 0;
  uint32_t n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
    deliver(cam, frame(c.width, c.height, 1, ++n));
    EXPECT_GT(cam->liveview_frame_id.tick, lastTick);
    lastTick = cam->liveview_frame_id.tick;
    TextureGrid* image = show(cam);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->view.width, c.width);
    EXPECT_EQ(image->view.height, c.height);
    EXPECT_EQ(image->view.format, PIXELFORMAT_RGB8);
    EXPECT_TRUE(weft_frame_id_equal(*weft_liveview_decoded_id(cam), cam->liveview_frame_id));
    const histogram_t* h = weft_liveview_histogram_record(cam);
    ASSERT_NE(h, nullptr);
    for (int channel = 0; channel < 3; ++channel)
      EXPECT_EQ(histogram_total(*h, channel), (uint64_t)c.width * c.height);
  }
  EXPECT_FALSE(log.contains("liveview frame"));
}

// The display asks every paint; a frame is set up, decoded and counted once.
TEST_F(LiveviewTest, AskingAgainForTheSameFrameDecodesAndCountsItOnce) {
  deliver(cam, frame(320, 240));
  TextureGrid* image = show(cam);
  ASSERT_NE(image, nullptr);
  const histogram_t* h = weft_liveview_histogram_record(cam);
  ASSERT_NE(h, nullptr);
  const int32_t version = h->version;
  const weftframe_id_t decoded = *weft_liveview_decoded_id(cam);

  weft_update();  // a tick without a frame hands nothing on
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(show(cam), image);
    EXPECT_EQ(weft_liveview_histogram_record(cam)->version, version);
  }
  EXPECT_TRUE(weft_frame_id_equal(*weft_liveview_decoded_id(cam), decoded));

  deliver(cam, frame(320, 240, 1, 2));
  TextureGrid* next = show(cam);
  ASSERT_NE(next, nullptr);
  EXPECT_NE(next, image);  // the other image; the last one stays drawable meanwhile
  EXPECT_EQ(weft_liveview_histogram_record(cam)->version, version + 1);
}

// The overlay draws the view of the image shown: built from that frame's
// counts, kept while the frame stays, and each image keeps a view of its own.
TEST_F(LiveviewTest, TheHistogramViewFollowsTheDecodedFrame) {
  EXPECT_EQ(weft_liveview_histogram(cam), nullptr);  // no slot yet
  deliver(cam, frame(320, 240));
  weft_liveview_prepare(cam);
  EXPECT_EQ(weft_liveview_histogram(cam), nullptr);  // prepared, not decoded
  ASSERT_TRUE(weft_liveview_decode(cam));
  histogram_view_t* view = weft_liveview_histogram(cam);
  ASSERT_NE(view, nullptr);
  const histogram_t* h = weft_liveview_histogram_record(cam);
  EXPECT_TRUE(stamp_equal(view->stamp, ResourceStamp{h->id, h->version}));
  EXPECT_TRUE(view->curves[0] && view->curves[1] && view->curves[2]);
  EXPECT_EQ(weft_liveview_histogram(cam), view);

  deliver(cam, frame(320, 240, 1, 2));
  ASSERT_NE(show(cam), nullptr);
  histogram_view_t* next = weft_liveview_histogram(cam);
  ASSERT_NE(next, nullptr);
  EXPECT_NE(next, view);
  EXPECT_EQ(next->stamp.version, h->version);  // the record moved on; the new image's view with it
}

// Frames arriving in one tick replace each other; the tick hands on the
// newest, once, under one new frame id.
TEST_F(LiveviewTest, TheNewestFrameOfATickIsHandedOnOncePerTick) {
  const Bytes first = frame(100, 80), second = frame(200, 160), third = frame(300, 240);
  store(cam, first);
  store(cam, second);
  store(cam, third);
  EXPECT_EQ(cam->liveview_frame.length, 0u);  // not before the tick
  EXPECT_EQ(weft_liveview_prepare(cam), nullptr);

  weft_update();
  EXPECT_EQ(recordBytes(cam), third);
  const weftframe_id_t id = cam->liveview_frame_id;
  EXPECT_NE(id.generation, 0);
  TextureGrid* image = show(cam);
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->view.width, 300);

  weft_update();
  EXPECT_TRUE(weft_frame_id_equal(cam->liveview_frame_id, id));
  EXPECT_EQ(recordBytes(cam), third);

  store(cam, first);
  weft_update();
  EXPECT_EQ(cam->liveview_frame_id.generation, id.generation);
  EXPECT_GT(cam->liveview_frame_id.tick, id.tick);
  EXPECT_EQ(recordBytes(cam), first);
  image = show(cam);
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->view.width, 100);
}

TEST_F(LiveviewTest, FrameForTheSixthCameraMakesSlotsForTheFirstSixAndOnlyItShows) {
  std::vector<weftcamera_t*> cameras = {cam};
  for (int i = 1; i <= 6; ++i) cameras.push_back(camera(("Canon|EOS R5|000" + std::to_string(i + 1)).c_str()));
  ASSERT_EQ(cameras[5]->header.index, 5);
  deliver(cameras[5], frame(160, 120, 6));
  for (int i = 0; i < 5; ++i) {
    EXPECT_NE(weft_liveview_decoded_id(cameras[i]), nullptr) << i;
    EXPECT_EQ(show(cameras[i]), nullptr) << i;
  }
  EXPECT_NE(show(cameras[5]), nullptr);
  EXPECT_EQ(weft_liveview_decoded_id(cameras[6]), nullptr);  // no slot past the frame's camera
  EXPECT_EQ(cameras[0]->liveview_frame.length, 0u);
}

// A broken frame shows as no image, is logged once however often the
// display asks, and the next good frame is shown.
TEST_F(LiveviewTest, CorruptFrameShowsNothingAndTheNextGoodFrameShows) {
  const Bytes good = frame(320, 240);
  struct Case {
    const char* name;
    Bytes bytes;
    bool prepares;     // the header reads, so prepare gives an image to decode into
    const char* line;  // the one log line
  };
  const Case cases[] = {
      {"not a JPEG", Bytes{'n', 'o', 't', ' ', 'j', 'p', 'e', 'g'}, false, "Failed to read liveview frame"},
      {"cut inside the header", Bytes(good.begin(), good.begin() + 100), false, "Failed to read liveview frame"},
      {"scan with undefined tables", with_bad_scan(good), true, "Failed to decode liveview frame"},
  };
  uint32_t n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    deliver(cam, frame(640, 480, 1, ++n));
    ASSERT_NE(show(cam), nullptr);
    log.clear();

    deliver(cam, c.bytes);
    EXPECT_EQ(weft_liveview_prepare(cam) != nullptr, c.prepares);
    EXPECT_FALSE(weft_liveview_decode(cam));
    for (int i = 0; i < 3; ++i) EXPECT_EQ(show(cam), nullptr);
    EXPECT_EQ(weft_liveview_histogram_record(cam), nullptr);
    EXPECT_EQ(occurrences(c.line), 1u);
    EXPECT_EQ(occurrences("liveview frame"), 1u);

    deliver(cam, good);
    TextureGrid* image = show(cam);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->view.width, 320);
  }
}

// Sizes from the frame header (a camera's or another node's) are held to the
// pixel-buffer limits before any image is sized; an image that cannot be had
// leaves the slot on its last frame, never writing the new one into it.
TEST_F(LiveviewTest, FrameThatCannotBeSetUpIsRefusedBeforeAnyImageIsSized) {
  deliver(cam, frame(160, 120));
  TextureGrid* small = show(cam);
  ASSERT_NE(small, nullptr);
  const weftframe_id_t shown = *weft_liveview_decoded_id(cam);
  log.clear();

  deliver(cam, with_size(frame(160, 120), 20000, 20000));  // 4 x 10^8 pixels
  EXPECT_EQ(weft_liveview_prepare(cam), nullptr);
  EXPECT_FALSE(weft_liveview_decode(cam));
  EXPECT_TRUE(log.contains("Failed to initialise liveview frame"));
  EXPECT_FALSE(log.contains("refused"));  // the image never got as far as sizing
  log.clear();

  weft_update();  // a tick without a prepare: the next frame is not set up ahead
  deliver(cam, frame(1024, 680));
  heap_fail_next(1);  // the image's pixels
  EXPECT_EQ(weft_liveview_prepare(cam), nullptr);
  heap_fail_next(0);
  EXPECT_FALSE(weft_liveview_decode(cam));
  EXPECT_EQ(show(cam), nullptr);
  EXPECT_EQ(occurrences("Failed to initialise liveview frame"), 1u);
  EXPECT_FALSE(log.contains("does not fit"));  // no decode was tried into the last frame's image
  EXPECT_TRUE(weft_frame_id_equal(*weft_liveview_decoded_id(cam), shown));
  EXPECT_EQ(small->view.width, 160);  // the last frame's image is untouched

  deliver(cam, frame(1024, 680, 1, 2));
  TextureGrid* large = show(cam);
  ASSERT_NE(large, nullptr);
  EXPECT_EQ(large->view.width, 1024);
}

// A camera shown in the last tick has its next frame decoded as soon as the
// tick hands it on, before any display asks, into the image not on screen;
// the display's prepare and decode then take it as it is. The decoder's
// own line about a broken scan shows the decode ran without them.
TEST_F(LiveviewTest, TheNextFrameOfACameraOnScreenIsDecodedAheadIntoTheOtherImage) {
  deliver(cam, frame(320, 240, 1, 1));
  TextureGrid* first = show(cam);
  ASSERT_NE(first, nullptr);
  const Bytes second_frame = frame(320, 240, 1, 2);
  deliver(cam, second_frame);
  TextureGrid* second = show(cam);
  ASSERT_NE(second, nullptr);
  ASSERT_NE(second, first);
  log.clear();

  deliver(cam, with_bad_scan(frame(320, 240, 1, 3)));
  EXPECT_TRUE(vekt_test::wait_for([&] { return log.contains("JPEG decoder error"); }));
  EXPECT_FALSE(log.contains("liveview frame"));
  EXPECT_EQ(image_pixels(second), decoded_pixels(second_frame));  // on screen meanwhile, untouched
  EXPECT_EQ(weft_liveview_prepare(cam), first);
  EXPECT_FALSE(weft_liveview_decode(cam));
  EXPECT_EQ(occurrences("Failed to decode liveview frame"), 1u);

  const Bytes fourth = frame(320, 240, 1, 4);
  deliver(cam, fourth);
  TextureGrid* image = show(cam);
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image_pixels(image), decoded_pixels(fourth));
  EXPECT_TRUE(weft_frame_id_equal(*weft_liveview_decoded_id(cam), cam->liveview_frame_id));
  const histogram_t* h = weft_liveview_histogram_record(cam);
  ASSERT_NE(h, nullptr);
  for (int channel = 0; channel < 3; ++channel) EXPECT_EQ(histogram_total(*h, channel), 320u * 240u);
}

// Many cameras' frames decoded ahead at once, some never collected, some
// broken, and the layer shut down with decodes still queued.
TEST_F(LiveviewTest, ManyCamerasDecodedAheadShowTheirOwnFramesAndShutDownCleanly) {
  std::vector<weftcamera_t*> cameras = {cam};
  for (int i = 1; i < 12; ++i) cameras.push_back(camera(("Canon|EOS R5|01" + std::to_string(10 + i)).c_str()));
  for (uint32_t round = 1; round <= 4; ++round) {
    for (size_t i = 0; i < cameras.size(); ++i) {
      const bool broken = round == 3 && i % 4 == 1;
      const Bytes f = frame(160 + 16 * (int)i, 120, (int)i + 1, round);
      store(cameras[i], broken ? with_bad_scan(f) : f);
    }
    weft_update();
    for (size_t i = 0; i < cameras.size(); ++i) {
      SCOPED_TRACE("round " + std::to_string(round) + ", camera " + std::to_string(i));
      if (round == 2 && i % 3 == 0) continue;  // off screen this tick
      const bool broken = round == 3 && i % 4 == 1;
      TextureGrid* image = show(cameras[i]);
      ASSERT_EQ(image == nullptr, broken);
      if (broken) continue;
      EXPECT_EQ(image->view.width, 160 + 16 * (int)i);
      EXPECT_EQ(image_pixels(image), decoded_pixels(frame(160 + 16 * (int)i, 120, (int)i + 1, round)));
    }
  }
  for (size_t i = 0; i < cameras.size(); ++i) store(cameras[i], frame(640, 480, (int)i + 1, 9));
  weft_update();  // queued for the workers; the fixture's shutdown stops them
}

// The mean of each scale x scale block of a full decode (width x height, 3
// bytes a pixel), the blocks of the last row and column as far as they go.
Bytes box_downscaled(const Bytes& full, int width, int height, int scale) {
  const int w = (width + scale - 1) / scale, h = (height + scale - 1) / scale;
  Bytes out((size_t)w * h * 3);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c) {
        int sum = 0, n = 0;
        for (int v = y * scale; v < std::min(height, (y + 1) * scale); ++v)
          for (int u = x * scale; u < std::min(width, (x + 1) * scale); ++u, ++n)
            sum += full[((size_t)v * width + u) * 3 + c];
        out[((size_t)y * w + x) * 3 + c] = (uint8_t)((sum + n / 2) / n);
      }
  return out;
}

double mean_difference(const Bytes& a, const Bytes& b) {
  if (a.size() != b.size() || a.empty()) return 1e9;
  double sum = 0;
  for (size_t i = 0; i < a.size(); ++i) sum += std::abs((int)a[i] - (int)b[i]);
  return sum / (double)a.size();
}

// A display asks for its cell's size on screen before it prepares the frame.
TextureGrid* show_in(weftcamera_t* c, int32_t width, int32_t height) {
  weft_liveview_request_size(c, width, height);
  TextureGrid* image = weft_liveview_prepare(c);
  return weft_liveview_decode(c) ? image : nullptr;
}

// A frame shown in a cell smaller than itself is decoded at the smallest of
// the library's scaled sizes that still covers the cell, the same picture as
// the full frame shrunk; a cell as large as the frame keeps the full size.
// Each case runs for two frames: the second is decoded ahead, on a worker.
TEST_F(LiveviewTest, FrameShownInASmallCellIsDecodedAtTheCellsScale) {
  struct Case {
    int32_t cell_width, cell_height;
    int scale;
  };
  const Case cases[] = {
      {192, 108, 4},   // 256 x 170 covers it, 128 x 85 would not
      {100, 60, 8},    // never below an eighth
      {512, 340, 2},   // exactly half
      {513, 200, 1},   // a pixel wider than half: full size
      {2000, 1500, 1}, // larger than the frame
      {0, 0, 1},       // a consumer of the pixels themselves
  };
  uint32_t n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.cell_width) + " x " + std::to_string(c.cell_height));
    for (int round = 0; round < 2; ++round) {
      const Bytes jpeg = frame(1024, 680, 1, ++n);
      deliver(cam, jpeg);
      TextureGrid* image = show_in(cam, c.cell_width, c.cell_height);
      ASSERT_NE(image, nullptr) << log.get();
      EXPECT_EQ(image->view.width, (1024 + c.scale - 1) / c.scale);
      EXPECT_EQ(image->view.height, (680 + c.scale - 1) / c.scale);
      int32_t fw = 0, fh = 0;
      ASSERT_TRUE(weft_liveview_frame_size(cam, &fw, &fh));
      EXPECT_EQ(fw, 1024);
      EXPECT_EQ(fh, 680);
      const Bytes full = decoded_pixels(jpeg);
      if (c.scale == 1) {
        EXPECT_EQ(image_pixels(image), full);
      } else {
        EXPECT_LT(mean_difference(image_pixels(image), box_downscaled(full, 1024, 680, c.scale)), 2.0);
      }
      const histogram_t* h = weft_liveview_histogram_record(cam);
      ASSERT_NE(h, nullptr);
      EXPECT_EQ(histogram_total(*h, 0), (uint64_t)image->view.width * (uint64_t)image->view.height);
    }
    // The ask lasts this tick and the next; a frame nobody asked a size for
    // is decoded whole.
    weft_update();
    weft_update();
  }
  EXPECT_FALSE(log.contains("liveview frame"));
}

// Displays of several sizes show one camera: its frames are decoded once,
// for the largest; the newest frame of a tick is the one decoded; and a scan
// of a frame shown small gets the frame at its full size.
TEST_F(LiveviewTest, LargestAskWinsTheNewestFrameShowsAndTheScanGetsTheFullFrame) {
  deliver(cam, frame(1024, 680, 1, 1));
  weft_liveview_request_size(cam, 100, 60);
  weft_liveview_request_size(cam, 192, 108);
  TextureGrid* image = show_in(cam, 120, 80);
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->view.width, 256);  // a quarter, for the 192 x 108 cell

  store(cam, frame(1024, 680, 1, 2));
  const Bytes newest = frame(1024, 680, 3, 3);
  store(cam, newest);
  weft_update();
  image = show_in(cam, 192, 108);
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->view.width, 256);
  EXPECT_EQ(recordBytes(cam), newest);
  EXPECT_LT(mean_difference(image_pixels(image), box_downscaled(decoded_pixels(newest), 1024, 680, 4)), 2.0);

  TextureGrid whole;
  ASSERT_TRUE(weft_liveview_decode_full(cam, &whole));
  EXPECT_EQ(image_pixels(&whole), decoded_pixels(newest));
  whole.release();
  // The image on screen is untouched by it.
  EXPECT_EQ(image->view.width, 256);
  EXPECT_EQ(show_in(cam, 192, 108), image);
}

TEST_F(LiveviewTest, WithoutACodecNothingIsPreparedOrDecodedAndNothingIsLogged) {
  weft_liveview_release();
  heap_fail_next(2);  // the slot list and the codec
  weft_liveview_init();
  heap_fail_next(0);
  log.clear();
  deliver(cam, frame(160, 120));
  EXPECT_EQ(recordBytes(cam), frame(160, 120));
  EXPECT_EQ(weft_liveview_prepare(cam), nullptr);
  EXPECT_FALSE(weft_liveview_decode(cam));
  EXPECT_EQ(weft_liveview_histogram_record(cam), nullptr);
  EXPECT_FALSE(log.contains("liveview"));
}

// A display that shows the histogram now and then: frames decoded ahead
// while it is hidden are counted when it shows again, those decoded while
// it shows are counted as they decode; either way the bins are the shown
// frame's pixels counted one by one.
TEST_F(LiveviewTest, HistogramShownNowAndThenHasTheBinsOfTheFrameOnScreen) {
  const bool asked[] = {false, false, true, true, false, true, false, false, true};
  for (uint32_t i = 0; i < sizeof asked / sizeof asked[0]; ++i) {
    SCOPED_TRACE(i);
    const Bytes jpeg = frame(320, 240, 1, i + 1);
    deliver(cam, jpeg);
    ASSERT_NE(show(cam), nullptr);
    if (!asked[i]) continue;
    const histogram_t* h = weft_liveview_histogram_record(cam);
    ASSERT_NE(h, nullptr);
    EXPECT_TRUE(bins_count(*h, decoded_pixels(jpeg)));
  }
}

// A decode ahead counts the histogram only when its job asks: the camera's
// histogram is on screen. Otherwise the counts are left as they were.
TEST_F(LiveviewTest, DecodeAheadCountsTheHistogramOnlyWhenAsked) {
  const Bytes jpeg = frame(320, 240, 1, 5);
  imagecodec_t* codec = imagecodec_jpeg_create();
  ASSERT_NE(codec, nullptr);
  ASSERT_TRUE(imagecodec_open(codec));
  for (const bool count : {false, true}) {
    SCOPED_TRACE(count);
    TextureGrid image;
    ASSERT_TRUE(image.create(PIXELFORMAT_RGB8, 320, 240));
    liveviewjob_t job;
    ASSERT_TRUE(buffer_assign(&job.bytes, jpeg.data(), jpeg.size()));
    job.image = &image;
    job.count = count;
    job.histogram.version = 7;
    liveview_job_run(&job, codec);
    EXPECT_TRUE(job.ok);
    EXPECT_EQ(image_pixels(&image), decoded_pixels(jpeg));
    EXPECT_EQ(job.counted, count);
    EXPECT_EQ(job.histogram.version, count ? 8 : 7);
    if (count) EXPECT_TRUE(bins_count(job.histogram, decoded_pixels(jpeg)));
    else EXPECT_EQ(histogram_total(job.histogram, 0), 0u);
    buffer_free(&job.bytes);
  }
  imagecodec_close(codec);
  imagecodec_destroy(codec);
}

}  // namespace
}  // namespace weft_test
