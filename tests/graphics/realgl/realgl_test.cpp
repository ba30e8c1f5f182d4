// The device on Mesa: programs compile and link with the fixed-function
// built-ins listed, textures upload, frames draw into the host's
// framebuffer and into render targets, and the pixels read back are the
// ones drawn. ctest runs this program several times, with
// MESA_GL_VERSION_OVERRIDE and MESA_EXTENSION_OVERRIDE reaching the
// downgraded back ends, and TETHRA_REALGL_EXPECT naming the version the
// device must then run at.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "graphics/realgl/environment.h"
#include "support/logcapture.h"
#include "vekt/core/log.h"
#include "vekt/core/stringid.h"
#include "vekt/graphics/graphicsdevice.h"
#include "vekt/graphics/shadertexts.h"

using namespace vekt;

namespace {

const int kSize = 64;

const ::testing::Environment* const g_environment = ::testing::AddGlobalTestEnvironment(new realgl::Environment);

struct Rgba {
  int r, g, b, a;
};

class RealGL : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(realgl::context(), nullptr);
    ASSERT_TRUE(log_open());
    log_set_sink(vekt_test::LogCapture::sink, &log);
    stringid_open();
    // The host's framebuffer, as a widget drawing through an object has.
    ASSERT_TRUE(host.createFramebuffer(kSize, kSize));

    format.addElement(strview_make("gl_Vertex"), 3, gl::FLOAT, VERTEX_ELEMENT_Position);
    format.addElement(strview_make("gl_Color"), 4, gl::UNSIGNED_BYTE, VERTEX_ELEMENT_Colour);
    format.addElement(strview_make("gl_MultiTexCoord0"), 2, gl::FLOAT, VERTEX_ELEMENT_TexCoord0);
    ASSERT_TRUE(stream.create(24 * 64, 4));

    // Bottom row red, green; top row grey, blue-ish.
    const uint8_t texels[16] = {255, 0, 0, 255, 0, 255, 0, 255, 128, 128, 128, 255, 64, 96, 160, 255};
    ASSERT_TRUE(pixelbuffer_allocate(&texture.pixels, PIXELFORMAT_RGBA8, 2, 2, 2));
    std::memcpy(texture.pixels.data, texels, sizeof texels);
    texture.minFilter = texture.magFilter = (int32_t)gl::NEAREST;

    device.setWindowSize(kSize, kSize);
    device.setDefaultFramebuffer(host.framebuffer);
    ASSERT_TRUE(device.start(realgl::context()->loader, realgl::context()->user)) << log.get();
  }
  void TearDown() override {
    program.release();
    texture.disposeInstances();
    device.stop();
    pixelbuffer_free(&texture.pixels);
    host.destroyFramebuffer();
    if (HasFailure()) std::fprintf(stderr, "%s\n", log.get().c_str());
    stringid_close();
    log_set_sink(nullptr, nullptr);
    log_close();
  }

  bool programs() const { return device.glMajor >= 2; }

  // One frame: cleared to black, the textured full-window quad drawn with
  // `with` (null: fixed function), the result read back.
  void frame(Program* with) {
    // The host binds its framebuffer before it paints, as a widget does.
    host.bindFramebuffer();
    ASSERT_TRUE(device.beginFrame());
    ClearRecord clear;
    clear.mask = gl::COLOR_BUFFER_BIT | gl::DEPTH_BUFFER_BIT;
    device.clear(clear);
    quad(with);
    device.endFrame();
    host.read(kSize, kSize, pixels);
  }
  void quad(Program* with) {
    struct Vertex {
      float x, y, z;
      uint8_t rgba[4];
      float u, v;
    };
    static_assert(sizeof(Vertex) == 24, "vertex layout");
    const Vertex corners[4] = {{-1, -1, 0, {255, 255, 255, 255}, 0, 0},
                               {1, -1, 0, {255, 255, 255, 255}, 1, 0},
                               {-1, 1, 0, {255, 255, 255, 255}, 0, 1},
                               {1, 1, 0, {255, 255, 255, 255}, 1, 1}};
    VertexSpan span;
    ASSERT_TRUE(stream.reserve24(4, &span));
    std::memcpy(span.data, corners, sizeof corners);
    device.program = with;
    device.unitTextures[0] = drawn;
    Texture* sampled = drawn;
    std::memcpy(device.textureParameters[0]->data, &sampled, sizeof sampled);
    scopeparameter_touch(device.textureParameters[0]);
    stream.draw(&device, &format, gl::TRIANGLE_STRIP, 4);
  }
  Rgba at(int x, int y) const {
    const uint8_t* p = pixels + 4 * (x + y * kSize);
    return Rgba{p[0], p[1], p[2], p[3]};
  }
  void expect_quadrants(const Rgba expected[4]) {
    const int points[4][2] = {{16, 16}, {48, 16}, {16, 48}, {48, 48}};
    for (int i = 0; i < 4; ++i) {
      Rgba got = at(points[i][0], points[i][1]);
      SCOPED_TRACE("quadrant " + std::to_string(i));
      EXPECT_NEAR(got.r, expected[i].r, 2);
      EXPECT_NEAR(got.g, expected[i].g, 2);
      EXPECT_NEAR(got.b, expected[i].b, 2);
      EXPECT_NEAR(got.a, expected[i].a, 2);
    }
  }
  void set_float(const char* name, float value) {
    ScopeParameter* p = device.scope.get(strview_make(name), 4, 4);
    std::memcpy(p->data, &value, sizeof value);
    scopeparameter_touch(p);
  }

  vekt_test::LogCapture log;
  GraphicsDevice device;
  VertexFormat format;
  DrawBuffer stream;
  Texture texture;
  Texture* drawn = &texture;  // what the quad samples; none: untextured
  Program program;
  realgl::Host& host = realgl::host();
  uint8_t pixels[4 * kSize * kSize] = {};
};

TEST_F(RealGL, DeviceRunsAtTheExpectedVersion) {
  const char* expect = std::getenv("TETHRA_REALGL_EXPECT");
  std::printf("%s context: %s; device runs at %d.%d\n", realgl::context()->kind.c_str(),
              reinterpret_cast<const char*>(host.GetString(gl::VERSION)), device.glMajor, device.glMinor);
  if (expect) {
    EXPECT_EQ(std::to_string(device.glMajor) + "." + std::to_string(device.glMinor), expect) << log.get();
  }
  EXPECT_GE(device.maxTextureSize, 1024u);
  EXPECT_FALSE(log.contains("Failed to load OpenGL proc")) << log.get();
  if (device.glMajor >= 3) {
    // Framebuffer objects are core from 3.0: loaded even when not advertised.
    EXPECT_TRUE(device.capabilities[GRAPHICS_CAP_ARB_framebuffer_object]);
  }
  const char* overridden = std::getenv("MESA_EXTENSION_OVERRIDE");
  if (overridden && std::strstr(overridden, "-GL_ARB_framebuffer_object")) {
    const char* extensions = reinterpret_cast<const char*>(host.GetString(gl::EXTENSIONS));
    ASSERT_NE(extensions, nullptr);
    EXPECT_EQ(std::strstr(extensions, "GL_ARB_framebuffer_object "), nullptr) << "the override took";
  }
}

// Mesa lists gl_Vertex, gl_Color and gl_MultiTexCoord0 as active attributes,
// which is how the streams feed the programs.
TEST_F(RealGL, ShaderTextsLinkAndListTheBuiltIns) {
  if (!programs()) GTEST_SKIP() << "no programs below 2.0";
  for (const char* fragment : {shadertext_highlight, shadertext_brightness, shadertext_highlight_brightness}) {
    Program p;
    p.create(shadertext_vertex, fragment);
    ProgramInstance* pi = device.programInstance(&p);
    ASSERT_NE(pi, nullptr);
    ASSERT_TRUE(pi->linked) << log.get();
    std::set<std::string> attributes, uniforms;
    for (uint64_t i = 0; i < pi->attributes.count; ++i) attributes.insert(pi->attributes.data[i].parameter->name.text);
    for (uint64_t i = 0; i < pi->uniforms.count; ++i) uniforms.insert(pi->uniforms.data[i].parameter->name.text);
    EXPECT_EQ(attributes, (std::set<std::string>{"gl_Vertex", "gl_Color", "gl_MultiTexCoord0"}));
    EXPECT_TRUE(uniforms.count("texture0"));
    EXPECT_EQ(uniforms.count("Tethra_Timer"), std::strstr(fragment, "Tethra_Timer") ? 1u : 0u);
  }
}

TEST_F(RealGL, TexturedQuadReadsBackThroughFixedFunction) {
  frame(nullptr);
  const Rgba expected[4] = {{255, 0, 0, 255}, {0, 255, 0, 255}, {128, 128, 128, 255}, {64, 96, 160, 255}};
  expect_quadrants(expected);
  EXPECT_FALSE(log.contains("OpenGL Error")) << log.get();
  frame(nullptr);  // the second frame draws from the next streaming slot
  expect_quadrants(expected);
}

TEST_F(RealGL, ProgramsDrawTheHighlightAndTheBrightness) {
  if (!programs()) GTEST_SKIP() << "no programs below 2.0";
  program.create(shadertext_vertex, shadertext_highlight);
  set_float("Tethra_Timer", 0.25f);  // weight 1: clipped colours fully inverted
  frame(&program);
  const Rgba highlighted[4] = {{0, 255, 255, 255}, {255, 0, 255, 255}, {128, 128, 128, 255}, {64, 96, 160, 255}};
  expect_quadrants(highlighted);

  program.create(shadertext_vertex, shadertext_brightness);
  set_float("Tethra_Brightness", 0.5f);
  frame(&program);
  const Rgba darker[4] = {{128, 0, 0, 255}, {0, 128, 0, 255}, {64, 64, 64, 255}, {32, 48, 80, 255}};
  expect_quadrants(darker);
  EXPECT_FALSE(log.contains("OpenGL Error")) << log.get();
}

// A texture the device deleted while it was bound leaves no binding behind
// in the device's caches: a driver that names a later texture as the
// deleted one (Mesa with force_gl_names_reuse, as other drivers do by
// default) still gets that texture's pixels into it, and it draws them
// whatever was bound in between.
TEST_F(RealGL, ATextureNamedAsADeletedOneDrawsItsOwnPixels) {
  struct Solid {
    Texture texture;
    explicit Solid(const uint8_t rgba[4]) {
      pixelbuffer_allocate(&texture.pixels, PIXELFORMAT_RGBA8, 2, 2, 2);
      for (int i = 0; i < 4; ++i) std::memcpy(texture.pixels.data + 4 * i, rgba, 4);
      texture.minFilter = texture.magFilter = (int32_t)gl::NEAREST;
    }
    ~Solid() {
      texture.disposeInstances();
      pixelbuffer_free(&texture.pixels);
    }
  };
  const uint8_t green[4] = {0, 200, 0, 255}, blue[4] = {0, 0, 200, 255};
  Solid second(green), third(blue);
  frame(nullptr);  // the first texture made, bound and drawn
  texture.disposeInstances();
  drawn = nullptr;
  frame(nullptr);  // deleted at this frame's end, still the texture bound
  for (Texture* next : {&second.texture, &third.texture, &second.texture}) {
    drawn = next;
    frame(nullptr);
    const Rgba want = next == &second.texture ? Rgba{0, 200, 0, 255} : Rgba{0, 0, 200, 255};
    const Rgba all[4] = {want, want, want, want};
    expect_quadrants(all);
  }
  drawn = &texture;
  EXPECT_FALSE(log.contains("OpenGL Error")) << log.get();
}

TEST_F(RealGL, RenderTargetTakesTheFrame) {
  if (device.interface.createRenderTarget == nullptr || device.glMajor < 3 ||
      !device.capabilities[GRAPHICS_CAP_ARB_framebuffer_object])
    GTEST_SKIP() << "render targets need the v3.0 back end";
  RenderTarget target;
  target.colour.pixels.format = PIXELFORMAT_RGBA8;
  target.colour.pixels.width = target.colour.pixels.height = 32;
  target.depth.pixels = target.colour.pixels;
  target.depth.pixels.format = PIXELFORMAT_DEPTH32;
  target.colour.minFilter = target.colour.magFilter = (int32_t)gl::NEAREST;
  target.depth.minFilter = target.depth.magFilter = (int32_t)gl::NEAREST;
  device.renderTarget = &target;
  ASSERT_TRUE(device.beginFrame()) << log.get();
  ClearRecord clear;
  clear.mask = gl::COLOR_BUFFER_BIT | gl::DEPTH_BUFFER_BIT;
  clear.green = 1;
  clear.alpha = 1;
  device.clear(clear);
  uint8_t pixel[4] = {};
  host.ReadPixels(8, 8, 1, 1, gl::RGBA, gl::UNSIGNED_BYTE, pixel);
  device.endFrame();
  EXPECT_EQ(pixel[0], 0);
  EXPECT_EQ(pixel[1], 255);
  EXPECT_FALSE(log.contains("Failed to upload RenderTarget")) << log.get();
  // The next frame goes to the host's framebuffer again.
  frame(nullptr);
  EXPECT_EQ(at(16, 16).r, 255);
  target.disposeInstances();
}

}  // namespace
