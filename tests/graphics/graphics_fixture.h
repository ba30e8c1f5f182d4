#pragma once
// A device on the fake GL, with the log captured and string ids open.

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "graphics/fakegl.h"
#include "support/logcapture.h"
#include "vekt/core/log.h"
#include "vekt/core/stringid.h"
#include "vekt/graphics/graphicsdevice.h"

namespace graphics_test {

// A 24-byte vertex {gl_Vertex: 3 floats, gl_Color: 4 bytes, gl_MultiTexCoord0:
// 2 floats} and a buffer of four of them.
struct Quad {
  vekt::VertexFormat format;
  vekt::VertexBuffer buffer;
  Quad() {
    format.addElement(vekt::strview_make("gl_Vertex"), 3, vekt::gl::FLOAT, vekt::VERTEX_ELEMENT_Position);
    format.addElement(vekt::strview_make("gl_Color"), 4, vekt::gl::UNSIGNED_BYTE, vekt::VERTEX_ELEMENT_Colour);
    format.addElement(vekt::strview_make("gl_MultiTexCoord0"), 2, vekt::gl::FLOAT, vekt::VERTEX_ELEMENT_TexCoord0);
    buffer.allocate(4 * 24);
    vekt::VertexSpan span;
    buffer.lock(0, 4, &span);
    std::memset(span.data, 0, 4 * 24);
    buffer.header.touch();
  }
  void draw(vekt::GraphicsDevice* d, uint32_t mode = vekt::gl::TRIANGLE_STRIP, uint64_t count = 4) {
    d->addStream(&buffer, &format);
    vekt::DrawCall call;
    call.mode = mode;
    call.count = count;
    d->draw(call);
  }
};

// An owned RGBA8 texture with filters set.
struct TestTexture : vekt::Texture {
  explicit TestTexture(int w = 4, int h = 4, uint32_t format = vekt::PIXELFORMAT_RGBA8) {
    vekt::pixelbuffer_allocate(&pixels, format, w, h, w);
    std::memset(pixels.data, 0x80, pixels.size);
    minFilter = magFilter = (int32_t)vekt::gl::LINEAR;
  }
  ~TestTexture() { vekt::pixelbuffer_free(&pixels); }
};

// String ids open from construction, so that fixture members of derived
// tests (vertex formats) can intern their names.
class GraphicsTest : public ::testing::Test {
 protected:
  GraphicsTest() {
    vekt::log_open();
    vekt::log_set_sink(vekt_test::LogCapture::sink, &log);
    vekt::log_enable(vekt::LOG_LEVEL_VERBOSE, vekt::LOG_CAT_GRAPHICS, true);
    vekt::stringid_open();
    fakegl::reset();
  }
  ~GraphicsTest() override {
    vekt::stringid_close();
    vekt::log_set_sink(nullptr, nullptr);
    vekt::log_close();
  }
  void TearDown() override {
    for (vekt::GraphicsDevice* d : devices) {
      d->stop();
      delete d;
    }
    devices.clear();
  }
  // A started device on the fake as programmed, owned by the fixture.
  vekt::GraphicsDevice* start(int width = 640, int height = 480) {
    auto* d = new vekt::GraphicsDevice();
    devices.push_back(d);
    d->setWindowSize(width, height);
    EXPECT_TRUE(d->start(fakegl::load, nullptr)) << log.get();
    return d;
  }
  // Programs the fake's version and extension strings, then starts.
  vekt::GraphicsDevice* start_gl(const std::string& version, const std::string& extensions) {
    fakegl::fake().version = version;
    fakegl::fake().extensions = extensions;
    return start();
  }
  // Stops and deletes one of the fixture's devices early.
  void finish(vekt::GraphicsDevice* d) {
    for (size_t i = 0; i < devices.size(); ++i)
      if (devices[i] == d) devices.erase(devices.begin() + (long)i);
    d->stop();
    delete d;
  }
  fakegl::Fake& gl() { return fakegl::fake(); }

  vekt_test::LogCapture log;
  std::vector<vekt::GraphicsDevice*> devices;
};

}  // namespace graphics_test
