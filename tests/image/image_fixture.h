#pragma once
// The image tests' fixture: the log captured (Image and Message at every
// level), string ids open, a folder of the test's own for the files it
// writes, and an image server opened on the test's thread with the four
// codecs in the display's order.

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>

#include "image_writers.h"
#include "platform/edsdk/testcard.h"
#include "support/logcapture.h"
#include "vekt/core/log.h"
#include "vekt/core/stringid.h"
#include "vekt/graphics/graphicsdevice.h"
#include "vekt/image/imagecodec.h"
#include "vekt/image/imageserver.h"

namespace image_test {

inline vekt::strview_t view_of(const Bytes& b) {
  return vekt::strview_t{reinterpret_cast<const char*>(b.data()), (uint64_t)b.size()};
}
inline vekt::strview_t view_of(const std::string& s) { return vekt::strview_t{s.data(), (uint64_t)s.size()}; }

const vekt::imagecodec_factory_fn k_display_codecs[] = {vekt::imagecodec_jpeg_create, vekt::imagecodec_raw_create,
                                                         vekt::imagecodec_png_create, vekt::imagecodec_tiff_create};

// A raw file of the simulated camera: a TIFF-structured file carrying a
// JPEG preview of width x height.
inline Bytes raw_file(int width, int height) {
  testcard_t card;
  card.width = width;
  card.height = height;
  std::vector<uint8_t> preview, raw;
  EXPECT_TRUE(testcard_jpeg(card, 90, &preview));
  testcard_raw(preview, width, height, "Canon EOS 5D Mark IV", &raw);
  return raw;
}

class ImageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(vekt::log_open());
    vekt::log_set_sink(vekt_test::LogCapture::sink, &log);
    vekt::log_enable(vekt::LOG_LEVEL_VERBOSE | vekt::LOG_LEVEL_WARNING, vekt::LOG_CAT_IMAGE, true);
    vekt::log_enable(vekt::LOG_LEVEL_VERBOSE, vekt::LOG_CAT_GRAPHICS, true);
    vekt::stringid_open();
    vekt::texturegrid_max_cell_size = 512;
    static std::atomic<int> counter{0};
    folder = ::testing::TempDir() + "image_test_" + std::to_string(::getpid()) + "_" + std::to_string(++counter);
    std::filesystem::create_directories(folder);
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    vekt::stringid_close();
    vekt::log_set_sink(nullptr, nullptr);
    vekt::log_close();
  }
  std::string path(const std::string& name) const { return folder + "/" + name; }
  // Writes the bytes to a file of the test's folder; its path.
  std::string file(const std::string& name, const Bytes& bytes) {
    std::string p = path(name);
    EXPECT_TRUE(write_file(p, bytes));
    return p;
  }

  vekt_test::LogCapture log;
  std::string folder;
};

// An image server opened on the test's thread: its cache and registry are
// driven directly, without a message thread.
class ServerTest : public ImageTest {
 protected:
  void SetUp() override {
    ImageTest::SetUp();
    server = vekt::image_server_create();
    ASSERT_NE(server, nullptr);
    ASSERT_TRUE(server->open(server->client.user));
    for (vekt::imagecodec_factory_fn f : k_display_codecs) ASSERT_TRUE(vekt::codec_registry_register(server, f));
  }
  void TearDown() override {
    if (server) {
      server->close(server->client.user);
      server->destroy(server->client.user);
    }
    ImageTest::TearDown();
  }
  vekt::image_t* load(const std::string& p, bool histogram = false) {
    return vekt::image_cache_load(server, view_of(p), histogram);
  }
  vekt::msgserver_t* server = nullptr;
};

}  // namespace image_test
