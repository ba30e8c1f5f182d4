// Frames, clears, draws and the state caches.

#include "graphics/graphics_fixture.h"

using namespace vekt;

namespace graphics_test {
namespace {

using RenderStateTest = GraphicsTest;

TEST_F(RenderStateTest, ClearColourIsCachedWithARelativeEpsilon) {
  GraphicsDevice* d = start();
  ClearRecord r;
  r.mask = gl::COLOR_BUFFER_BIT | gl::DEPTH_BUFFER_BIT;
  r.red = 0.25f;
  r.alpha = 1;
  // Cleared once for the whole test: the counts below add up over all the clears that follow.
  gl().calls.clear();
  d->clear(r);
  d->clear(r);
  // Green moves from 0 to 0.00000001, too little to send the colour again, while the glClear
  // itself is still issued for the third time.
  r.green = 1e-8f;
  d->clear(r);
  EXPECT_EQ(gl().count("glClearColor"), 1u);
  EXPECT_EQ(gl().count("glClear(0x4100)"), 3u);
  EXPECT_EQ(gl().count("glClearDepth"), 0u) << "1.0 is the start value";
  // The mask has no stencil bit, yet the changed stencil value is expected to be sent.
  r.stencil = 3;
  d->clear(r);
  EXPECT_EQ(gl().count("glClearColor"), 1u);
  EXPECT_EQ(gl().count("glClearStencil(3)"), 1u);
  // Depth and blue change together, so one clear sends both values and the colour count goes from
  // 1 to 2.
  r.depth = 0.5f;
  r.blue = 0.5f;
  d->clear(r);
  EXPECT_EQ(gl().count("glClearColor"), 2u);
  EXPECT_EQ(gl().count("glClearDepth(0.5)"), 1u);
}

TEST_F(RenderStateTest, MatricesAreLoadedOnlyWhenTheirParameterMoved) {
  GraphicsDevice* d = start_gl("1.5", "");
  Quad quad;
  ASSERT_TRUE(d->beginFrame());
  quad.draw(d);
  quad.draw(d);
  EXPECT_EQ(gl().count("glLoadMatrixf"), 2u) << "model-view and projection once";
  // The write goes straight into the parameter's storage, so the touch after it is what announces
  // the change. Element 12 is the x translation of a column-major matrix.
  float* mv = static_cast<float*>(d->modelViewParameter->data);
  mv[12] = 7;
  scopeparameter_touch(d->modelViewParameter);
  gl().calls.clear();
  quad.draw(d);
  // 0x1700 is the model-view mode and 0x1701 the projection mode: the matrix that did not move is
  // neither selected nor loaded.
  EXPECT_EQ(gl().count("glMatrixMode(0x1700)"), 1u);
  EXPECT_TRUE(gl().has("glLoadMatrixf(1, 1, 1, 7)"));
  EXPECT_EQ(gl().count("glMatrixMode(0x1701)"), 0u);
  d->endFrame();
  gl().calls.clear();
  ASSERT_TRUE(d->beginFrame());  // identities written again: new versions
  quad.draw(d);
  EXPECT_EQ(gl().count("glLoadMatrixf"), 2u);
  d->endFrame();
}

// Incomplete primitives are dropped: 7 vertices make 7 / 3 = 2 triangles and 9 make 9 / 4 = 2
// quads. A strip of 6 makes 6 - 2 = 4 triangles, but a strip of 1 must give 0, since 1 - 2 would
// wrap round in an unsigned count. Line loops, quad strips and polygons are expected to count as 0
// with six vertices.
TEST_F(RenderStateTest, PrimitiveCountsByModeNeverGoBelowZero) {
  struct Case {
    uint32_t mode;
    uint64_t count;
    uint64_t primitives;
  } cases[] = {{gl::POINTS, 5, 5},        {gl::LINES, 5, 2},          {gl::LINE_STRIP, 1, 0},
               {gl::LINE_STRIP, 4, 3},    {gl::TRIANGLES, 7, 2},      {gl::TRIANGLE_STRIP, 6, 4},
               {gl::TRIANGLE_STRIP, 1, 0}, {gl::TRIANGLE_FAN, 0, 0},  {gl::QUADS, 9, 2},
               {gl::LINE_LOOP, 6, 0},     {gl::QUAD_STRIP, 6, 0},     {gl::POLYGON, 6, 0}};
  for (const Case& c : cases)
    EXPECT_EQ(graphics_primitive_count(c.mode, c.count), c.primitives) << c.mode << " x " << c.count;
}

TEST_F(RenderStateTest, EmptyDrawOnlyResetsTheStreams) {
  GraphicsDevice* d = start();
  Quad quad;
  ASSERT_TRUE(d->beginFrame());
  // Cleared after beginFrame, so that the calls expected to be empty are those of the draw alone.
  gl().calls.clear();
  quad.draw(d, gl::TRIANGLES, 0);
  // Streams left behind by an empty draw would be taken into the next one.
  EXPECT_EQ(d->streamCount, 0);
  EXPECT_EQ(d->drawCount, 0u);
  EXPECT_EQ(d->primitiveCount, 0u);
  EXPECT_TRUE(gl().calls.empty()) << gl().joined();
  d->endFrame();
}

TEST_F(RenderStateTest, DrawBeyondThirtyOneBitsIsRefused) {
  GraphicsDevice* d = start();
  Quad quad;
  ASSERT_TRUE(d->beginFrame());
  d->addStream(&quad.buffer, &quad.format);
  DrawCall call;
  call.mode = gl::TRIANGLES;
  call.count = 3;
  // 2^32 + 1 = 4294967297. Cut to 32 bits it would become 1 and quietly draw from the wrong
  // vertex, so the draw must be refused and the full number logged.
  call.first = (1ull << 32) + 1;
  d->draw(call);
  EXPECT_EQ(gl().count("glDrawArrays"), 0u);
  EXPECT_TRUE(log.contains("Draw refused: first vertex 4294967297, count 3"));
  EXPECT_EQ(d->streamCount, 0);
  d->endFrame();
}

// A textured draw followed by a plain one: the second runs with texturing
// off, and the texture stays bound for the next use.
TEST_F(RenderStateTest, TexturingIsSwitchedOffAfterEachDraw) {
  for (const char* version : {"1.1", "1.4", "1.5", "2.1"}) {
    SCOPED_TRACE(version);
    // Each pass counts binds and indexes draws from zero, so the fake's records must not carry
    // over from the previous version.
    fakegl::reset();
    GraphicsDevice* d = start_gl(version, "");
    TestTexture texture;
    Quad quad;
    // Describes the quad's buffer without texture coordinates. The test leaves unitTextures[0] set
    // throughout, so this format is what makes the second draw an untextured one.
    VertexFormat plain;
    plain.addElement(strview_make("gl_Vertex"), 3, gl::FLOAT, VERTEX_ELEMENT_Position);
    plain.addElement(strview_make("gl_Color"), 4, gl::UNSIGNED_BYTE, VERTEX_ELEMENT_Colour);
    ASSERT_TRUE(d->beginFrame());
    d->unitTextures[0] = &texture;
    quad.draw(d);
    d->addStream(&quad.buffer, &plain);
    DrawCall call;
    call.mode = gl::TRIANGLE_STRIP;
    call.count = 4;
    d->draw(call);
    quad.draw(d);
    d->endFrame();
    ASSERT_EQ(gl().draws.size(), 3u);
    EXPECT_TRUE(gl().draws[0].texture2d[0]);
    EXPECT_TRUE(gl().draws[0].clientArrays.count(gl::TEXTURE_COORD_ARRAY));
    EXPECT_FALSE(gl().draws[1].texture2d[0]);
    EXPECT_EQ(gl().draws[1].clientArrays, (std::set<uint32_t>{gl::VERTEX_ARRAY, gl::COLOR_ARRAY}));
    EXPECT_TRUE(gl().draws[2].texture2d[0]);
    // One bind serves both textured draws: switching texturing off in between must not drop the
    // binding.
    EXPECT_EQ(gl().count("glBindTexture"), 1u);
    EXPECT_TRUE(gl().clientArrays.empty());
    EXPECT_FALSE(gl().texture2d[0]);
    // Multitexturing is core from OpenGL 1.3, so of the versions listed this concerns 1.1, where
    // glActiveTexture must not be called.
    if (d->glMajor == 1 && d->glMinor < 3) {
      EXPECT_EQ(gl().count("glActiveTexture"), 0u);
    }
    finish(d);
  }
}

// One device drawing into two contexts that share their objects: a frame
// in the other context binds the texture, the buffer and the matrices anew
// and sets its clear values, a frame in the same context again does not
// unless the host drew in it meanwhile, and a context that went away is not
// taken for one made at its address.
TEST_F(RenderStateTest, AnotherContextBindsAndLoadsAnew) {
  GraphicsDevice* d = start_gl("1.5", "");
  // Their addresses stand for two contexts; the values are not used.
  int first = 0, second = 0;
  TestTexture texture;
  Quad quad;
  ClearRecord clear;
  clear.mask = gl::COLOR_BUFFER_BIT;
  clear.red = 0.5f;
  // Enters the context before reporting the host's drawing, so that the report concerns the
  // context about to be drawn in. A failed ASSERT_TRUE in here leaves the lambda and not the test,
  // which goes on to its counts.
  auto frame = [&](const void* context, bool hostDrew = false) {
    d->enterContext(context);
    if (hostDrew) d->hostUsedContext();
    ASSERT_TRUE(d->beginFrame());
    d->clear(clear);
    d->unitTextures[0] = &texture;
    quad.draw(d);
    d->endFrame();
  };
  // Fills the caches, so that the repeat below can be expected to bind nothing.
  frame(&first);  // the context current at start
  gl().calls.clear();
  frame(&first);
  EXPECT_EQ(gl().count("glBindTexture"), 0u);
  EXPECT_EQ(gl().count("glBindBuffer"), 0u);
  EXPECT_EQ(gl().count("glClearColor"), 0u);
  // The order of the rows matters, as each starts from the context the previous one left. Going
  // back to the first context costs a new bind although nothing changed there, because the device
  // was in the other one meanwhile.
  const struct {
    const char* what;
    const void* context;
    size_t binds;
    bool hostDrew;
  } steps[] = {{"the other context", &second, 1, false},
               {"the other one again", &second, 0, false},
               {"back", &first, 1, false},
               {"the same one after the host drew in it", &first, 1, true}};
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    gl().calls.clear();
    frame(step.context, step.hostDrew);
    EXPECT_EQ(gl().count("glBindTexture"), step.binds);
    // The unclosed strings match by their beginning, whatever buffer name or further colour values
    // follow; 0x8892 is the array buffer target.
    EXPECT_EQ(gl().count("glBindBuffer(0x8892"), step.binds);
    EXPECT_EQ(gl().count("glClearColor(0.5"), step.binds);
    EXPECT_EQ(gl().count("glLoadMatrixf"), 2u) << "every frame writes the identities anew";
    EXPECT_EQ(gl().count("glEnable(0xde1)"), 1u) << "texturing is off between frames in every context";
  }
  // The next frame passes the same address as before. Without leaveContext the device would take
  // it for the known context and skip the bind, as in the repeated frame above.
  d->leaveContext(&first);
  gl().calls.clear();
  frame(&first);  // a new context where the old one stood
  EXPECT_EQ(gl().count("glBindTexture"), 1u);
  finish(d);
}

TEST_F(RenderStateTest, PendingErrorsAreReadOnePerFrameEnd) {
  GraphicsDevice* d = start();
  log.clear();
  // Two errors wait at once: the first frame end reports 0x500, and 0x505 stays queued until the
  // second.
  gl().errors = {0x500, 0x505};
  ASSERT_TRUE(d->beginFrame());
  d->endFrame();
  EXPECT_TRUE(log.contains("OpenGL Error: GL_INVALID_ENUM"));
  EXPECT_FALSE(log.contains("GL_OUT_OF_MEMORY"));
  ASSERT_TRUE(d->beginFrame());
  d->endFrame();
  EXPECT_TRUE(log.contains("OpenGL Error: GL_OUT_OF_MEMORY"));
  // Not an OpenGL error code, so it is logged as a number, in decimal: 0x1234 is 4660.
  gl().errors = {0x1234};
  ASSERT_TRUE(d->beginFrame());
  d->endFrame();
  EXPECT_TRUE(log.contains("Invalid OpenGL error: 4660"));
}

TEST_F(RenderStateTest, FrameSetsDefaultsAndTheWindowSizeFromTheFirstFrame) {
  GraphicsDevice* d = start(800, 600);
  gl().calls.clear();
  ASSERT_TRUE(d->beginFrame());
  EXPECT_TRUE(gl().has("glViewport(0, 0, 800, 600)")) << gl().joined();
  // Source alpha and one minus source alpha, the usual blending for transparency; the depth
  // function below is less-or-equal.
  EXPECT_TRUE(gl().has("glBlendFunc(0x302, 0x303)"));
  EXPECT_TRUE(gl().has("glDepthFunc(0x203)"));
  float size[2];
  std::memcpy(size, d->sizeParameter->data, sizeof size);
  EXPECT_EQ(size[0], 800);
  EXPECT_EQ(size[1], 600);
  d->endFrame();
  EXPECT_TRUE(gl().has("glFlush()"));
  // The calls are not cleared here, but the new size appears in no earlier viewport call, so
  // finding it proves that the second frame picked it up.
  d->setWindowSize(320, 200);
  ASSERT_TRUE(d->beginFrame());
  EXPECT_TRUE(gl().has("glViewport(0, 0, 320, 200)"));
  d->endFrame();
  EXPECT_EQ(d->targetWidth, 320);
}

TEST_F(RenderStateTest, RenderTargetWithoutFramebuffersFailsTheFrame) {
  GraphicsDevice* d = start_gl("2.1", "GL_ARB_framebuffer_object");
  RenderTarget target;
  d->renderTarget = &target;
  EXPECT_FALSE(d->beginFrame());
  EXPECT_TRUE(log.contains("RenderTarget not supported by OpenGL driver"));
  // The failed frame also lets go of the target, so a later beginFrame does not fail on it again.
  // The width is not the target's, which was given no size here.
  EXPECT_EQ(d->renderTarget, nullptr);
  EXPECT_EQ(d->targetWidth, 640);
}

TEST_F(RenderStateTest, FramesGoToTheHostsFramebuffer) {
  GraphicsDevice* d = start_gl("3.3", "");
  // An arbitrary non-zero name for the host's framebuffer, to tell it from the default framebuffer
  // 0.
  d->setDefaultFramebuffer(7);
  ASSERT_TRUE(d->beginFrame());
  EXPECT_TRUE(gl().has("glBindFramebuffer(0x8d40, 7)"));
  d->endFrame();

  RenderTarget target;
  target.colour.pixels.format = PIXELFORMAT_RGBA8;
  target.colour.pixels.width = target.colour.pixels.height = 64;
  // Copies the size along with the rest, so both attachments match, and then replaces the format.
  target.depth.pixels = target.colour.pixels;
  target.depth.pixels.format = PIXELFORMAT_DEPTH32;
  target.colour.minFilter = target.colour.magFilter = target.depth.minFilter = target.depth.magFilter = 0x2600;
  gl().calls.clear();
  d->renderTarget = &target;
  ASSERT_TRUE(d->beginFrame());
  EXPECT_TRUE(gl().has("glViewport(0, 0, 64, 64)")) << gl().joined();
  EXPECT_EQ(gl().count("glTexSubImage2D"), 0u) << "render-target textures have no pixels to send";
  // One attachment for colour and one for depth.
  EXPECT_EQ(gl().count("glFramebufferTexture2D"), 2u);
  d->endFrame();
  // The test does not reset renderTarget: a target lasts for one frame, and the next goes to
  // framebuffer 7 again. The count also covers the target's own frame, which must not have bound
  // 7.
  ASSERT_TRUE(d->beginFrame());
  EXPECT_EQ(gl().count("glBindFramebuffer(0x8d40, 7)"), 1u);
  d->endFrame();

  RenderTarget broken;
  broken.colour.pixels = target.colour.pixels;
  broken.depth.pixels = target.depth.pixels;
  // The fake now reports an incomplete attachment. A new target is used because the first one has
  // already been uploaded.
  gl().framebufferStatus = 0x8CD6;
  d->renderTarget = &broken;
  EXPECT_TRUE(d->beginFrame()) << "the upload failure is logged; the framebuffer is bound";
  EXPECT_TRUE(log.contains("Failed to upload RenderTarget: 0x8cd6"));
  d->endFrame();
}

}  // namespace
}  // namespace graphics_test
