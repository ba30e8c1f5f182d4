// GPU resources: instances per device, uploads driven by the stamp, the
// dispose queues, streaming draw buffers and the texture back ends.

#include <atomic>
#include <thread>

#include "graphics/graphics_fixture.h"

using namespace vekt;

namespace graphics_test {
namespace {

using ResourcesTest = GraphicsTest;

// One texture used by two devices holds a separate instance for each, and deleting the texture
// frees nothing at once: each instance waits in its own device's queue. A frame of a deletes a's
// GL texture and leaves b's alone, because GL names belong to the device that made them.
TEST_F(ResourcesTest, EachDeviceHasItsInstanceAndDeletesItAtItsFrameEnd) {
  GraphicsDevice* a = start();
  GraphicsDevice* b = start();
  auto* texture = new TestTexture();
  ObjectInstance* ia = a->textureInstance(texture);
  ObjectInstance* ib = b->textureInstance(texture);
  ASSERT_TRUE(ia && ib);
  EXPECT_NE(ia, ib);
  // The names are copied while the instances are alive. After the texture is deleted and a queue
  // is drained, ia and ib may no longer be read.
  uint32_t name_a = ia->name, name_b = ib->name;
  delete texture;  // its destructor hands both instances to their queues
  gl().calls.clear();
  ASSERT_TRUE(a->beginFrame());
  a->endFrame();
  EXPECT_TRUE(gl().has("glDeleteTextures(1, " + std::to_string(name_a) + ")")) << gl().joined();
  EXPECT_FALSE(gl().has("glDeleteTextures(1, " + std::to_string(name_b) + ")"));
  EXPECT_TRUE(log.contains("Disposing 1 texture(s)"));
  ASSERT_TRUE(b->beginFrame());
  b->endFrame();
  EXPECT_TRUE(gl().has("glDeleteTextures(1, " + std::to_string(name_b) + ")"));
}

// Touching marks the contents as changed and sends nothing by itself. The next lookup does the
// upload, so two touches cost one upload, and the lookup after that finds nothing new.
TEST_F(ResourcesTest, TwoChangesBetweenFramesUploadOnce) {
  GraphicsDevice* d = start();
  TestTexture texture;
  ASSERT_NE(d->textureInstance(&texture), nullptr);
  EXPECT_EQ(gl().count("glTexSubImage2D"), 1u);
  texture.header.touch();
  texture.header.touch();
  d->textureInstance(&texture);
  d->textureInstance(&texture);
  EXPECT_EQ(gl().count("glTexSubImage2D"), 2u);
  // The upload at creation counts as well: two uploads of 4 x 4 pixels at 4 bytes are 128 bytes.
  EXPECT_EQ(d->bytesUploaded, 2u * 4 * 4 * 4);
}

struct TextureCase {
  uint32_t format;
  // A null image means that the format must be refused. The string holds the call's arguments in
  // GL's order: target, level, internal format, width, height, border, format and type.
  const char* image;  // the glTexImage2D call made at creation
};

TEST_F(ResourcesTest, PixelFormatsReachGLByTheTableAndUnknownOnesAreRefused) {
  const TextureCase cases[] = {
      {PIXELFORMAT_L8, "glTexImage2D(0xde1, 0, 0x8040, 4, 4, 0, 0x1909, 0x1401)"},
      {PIXELFORMAT_LA8, "glTexImage2D(0xde1, 0, 0x8045, 4, 4, 0, 0x190a, 0x1401)"},
      {PIXELFORMAT_RGB8, "glTexImage2D(0xde1, 0, 0x8051, 4, 4, 0, 0x1907, 0x1401)"},
      {PIXELFORMAT_RGBA8, "glTexImage2D(0xde1, 0, 0x8058, 4, 4, 0, 0x1908, 0x1401)"},
      {PIXELFORMAT_RGB16, "glTexImage2D(0xde1, 0, 0x8054, 4, 4, 0, 0x1907, 0x1403)"},
      {PIXELFORMAT_RGBA16, "glTexImage2D(0xde1, 0, 0x805b, 4, 4, 0, 0x1908, 0x1403)"},
      {PIXELFORMAT_DEPTH32, "glTexImage2D(0xde1, 0, 0x81a7, 4, 4, 0, 0x1902, 0x1405)"},
      {PIXELFORMAT_L16, nullptr},
      {PIXELFORMAT_LA16, nullptr},
      {0x30899, nullptr},
  };
  GraphicsDevice* d = start();
  for (const TextureCase& c : cases) {
    SCOPED_TRACE(c.format);
    // All cases share one device, so calls and log are emptied for each. Otherwise a line left by
    // an earlier case could satisfy, or spoil, the checks of this one.
    gl().calls.clear();
    log.clear();
    TestTexture texture(4, 4, c.format);
    ObjectInstance* inst = d->textureInstance(&texture);
    if (c.image) {
      ASSERT_NE(inst, nullptr);
      EXPECT_TRUE(gl().has(c.image)) << gl().joined();
      // Storage and contents go to GL in separate calls: glTexImage2D sets the size and format,
      // then one glTexSubImage2D sends the pixels.
      EXPECT_EQ(gl().count("glTexSubImage2D"), 1u);
    } else {
      EXPECT_EQ(inst, nullptr);
      EXPECT_EQ(gl().count("glTexImage2D"), 0u) << "never sent as format 0";
      // The format is checked before a GL name is generated, so a refused texture leaves no name
      // behind to delete.
      EXPECT_EQ(gl().count("glGenTextures"), 0u);
      EXPECT_TRUE(log.contains("Unknown pixel format for texture"));
      EXPECT_TRUE(log.contains("Failed to create OpenGL object instance"));
    }
  }
}

// Counts matches, overlapping ones included, since each search resumes one character after the
// last match: "aa" is found twice in "aaa". The tests use it to tell a message logged once from
// one logged at every call.
size_t occurrences(const std::string& text, const std::string& needle) {
  size_t n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

// A texture that cannot be made is not tried again, nor logged again, at
// every draw: only when its contents change, or its instances are disposed
// of, is it tried afresh.
TEST_F(ResourcesTest, TextureThatCannotBeMadeFailsOnceAndIsLoggedOnce) {
  GraphicsDevice* a = start();
  GraphicsDevice* b = start();
  TestTexture texture(4, 4, PIXELFORMAT_L16);
  log.clear();
  // The first call tries and fails. The other four return null from the remembered failure,
  // without another attempt or log line.
  for (int frame = 0; frame < 5; ++frame) EXPECT_EQ(a->textureInstance(&texture), nullptr);
  EXPECT_EQ(occurrences(log.get(), "Unknown pixel format for texture"), 1u) << log.get();
  EXPECT_EQ(occurrences(log.get(), "Failed to create OpenGL object instance"), 1u);
  // Each device finds out for itself, once.
  for (int frame = 0; frame < 5; ++frame) EXPECT_EQ(b->textureInstance(&texture), nullptr);
  // The log is not cleared from here on, so the expected counts are running totals: one failure
  // from a and one from b.
  EXPECT_EQ(occurrences(log.get(), "Failed to create OpenGL object instance"), 2u);

  // New contents are tried again.
  texture.header.touch();
  EXPECT_EQ(a->textureInstance(&texture), nullptr);
  EXPECT_EQ(occurrences(log.get(), "Failed to create OpenGL object instance"), 3u);
  // Changing the format alone is not what prompts a new attempt; the touch after it tells the
  // device that the contents differ from those that failed.
  texture.pixels.format = PIXELFORMAT_L8;
  texture.header.touch();
  EXPECT_NE(a->textureInstance(&texture), nullptr);
  // So is one whose instances were disposed of.
  texture.pixels.format = PIXELFORMAT_L16;
  texture.header.disposeInstances(GRAPHICS_INSTANCE_Texture);
  EXPECT_EQ(b->textureInstance(&texture), nullptr);
  EXPECT_EQ(occurrences(log.get(), "Failed to create OpenGL object instance"), 4u);
  // No touch follows this disposal. b has just failed with these same contents, so its success
  // below shows that disposing of the instances is enough to clear the remembered failure.
  texture.header.disposeInstances(GRAPHICS_INSTANCE_Texture);
  texture.pixels.format = PIXELFORMAT_L8;
  EXPECT_NE(b->textureInstance(&texture), nullptr);
}

struct FilterCase {
  const char* version;
  int32_t filter;
  // The filter expected to reach GL, which may differ from the one asked for. The next field says
  // whether automatic mipmap generation must be switched on too.
  int32_t sent;
  bool mipmaps;
};

TEST_F(ResourcesTest, MipmapFiltersFollowTheBackEnd) {
  const FilterCase cases[] = {
      {"1.1", (int32_t)gl::LINEAR_MIPMAP_LINEAR, (int32_t)gl::LINEAR, false},
      {"1.1", (int32_t)gl::LINEAR_MIPMAP_NEAREST, (int32_t)gl::LINEAR, false},
      {"1.1", (int32_t)gl::NEAREST_MIPMAP_LINEAR, (int32_t)gl::NEAREST_MIPMAP_LINEAR, false},
      {"1.4", (int32_t)gl::LINEAR_MIPMAP_LINEAR, (int32_t)gl::LINEAR_MIPMAP_LINEAR, true},
      {"1.4", (int32_t)gl::NEAREST_MIPMAP_NEAREST, (int32_t)gl::NEAREST_MIPMAP_NEAREST, false},
      {"2.1", (int32_t)gl::LINEAR, (int32_t)gl::LINEAR, false},
  };
  for (const FilterCase& c : cases) {
    SCOPED_TRACE(std::string(c.version) + " " + std::to_string(c.filter));
    // The GL version is given when a device starts, so each case starts its own device on a fake
    // that has been reset. Calls from the case before would otherwise still be found.
    fakegl::reset();
    GraphicsDevice* d = start_gl(c.version, "");
    TestTexture texture;
    texture.minFilter = c.filter;
    ASSERT_NE(d->textureInstance(&texture), nullptr);
    // The longest line this format can give is 42 characters and the ending zero, which fits in
    // 64.
    char min_line[64];
    std::snprintf(min_line, sizeof min_line, "glTexParameteri(0xde1, 0x2801, 0x%x)", (unsigned)c.sent);
    EXPECT_TRUE(gl().has(min_line)) << gl().joined();
    // Comparing with the flag checks both ways: the call must be there when mipmaps are expected
    // and absent when they are not.
    EXPECT_EQ(gl().has("glTexParameteri(0xde1, 0x8191, 0x1)"), c.mipmaps);
    EXPECT_TRUE(gl().has("glPixelStorei(0xcf2, 4)"));
    finish(d);
  }
}

// Sixteen pixels need at least 16 bytes, but the buffer claims 10, so an upload would read past
// its end. The instance is still created and returned; just the upload is left out and logged.
TEST_F(ResourcesTest, TextureSmallerThanItsRowsClaimIsNotSent) {
  GraphicsDevice* d = start();
  TestTexture texture(4, 4);
  texture.pixels.size = 10;
  EXPECT_NE(d->textureInstance(&texture), nullptr);
  EXPECT_EQ(gl().count("glTexSubImage2D"), 0u);
  EXPECT_TRUE(log.contains("Failed to upload OpenGL object instance"));
}

// Anything up to 1 gives 1, an exact power stays as it is, and other values go up: 1025 gives
// 2048. Above 1 << 30 the result stays there, because the next power does not fit in an int32_t.
TEST(TextureSide, PowerOfTwoNotBelowStopsAtTheLargestSide) {
  struct Case {
    int64_t n;
    int32_t side;
  } cases[] = {
      {-5, 1}, {0, 1}, {1, 1}, {2, 2}, {3, 4}, {1024, 1024}, {1025, 2048}, {(int64_t)1 << 30, 1 << 30},
      {((int64_t)1 << 30) + 1, 1 << 30}, {(int64_t)1 << 40, 1 << 30},
  };
  for (const Case& c : cases) EXPECT_EQ(texture_power_of_two_not_below(c.n), c.side) << "n " << c.n;
}

TEST_F(ResourcesTest, GrowingVertexBufferGetsANewGLBuffer) {
  GraphicsDevice* d = start_gl("1.5", "");
  VertexBuffer buffer;
  ASSERT_TRUE(buffer.allocate(96));
  ObjectInstance* first = d->bufferInstance(&buffer);
  ASSERT_NE(first, nullptr);
  // Kept for the check at the end, because the growth below takes this instance away from the
  // buffer.
  uint32_t old_name = first->name;
  EXPECT_TRUE(gl().has("glBufferData(0x8892, 96, 0x88e8)"));
  ASSERT_TRUE(buffer.allocate(48));
  EXPECT_EQ(buffer.header.instances[d->index].load(), first) << "a smaller size keeps the block";
  ASSERT_TRUE(buffer.allocate(192));
  // Growth empties the device's slot at once, so the next lookup makes a buffer of the new size.
  // The old GL buffer lives on in the queue until disposeQueued deletes it.
  EXPECT_EQ(buffer.header.instances[d->index].load(), nullptr);
  ObjectInstance* grown = d->bufferInstance(&buffer);
  ASSERT_NE(grown, nullptr);
  EXPECT_TRUE(gl().has("glBufferData(0x8892, 192, 0x88e8)"));
  d->disposeQueued();
  EXPECT_TRUE(gl().has("glDeleteBuffers(1, " + std::to_string(old_name) + ")"));
}

// Positions and counts are in vertices of 24 bytes, so 240 bytes hold 10. A lock of 8 from vertex
// 2 ends exactly at the end and marks bytes 48 to 240 as dirty; a ninth vertex is refused. A
// buffer with no storage refuses every lock tried here.
TEST_F(ResourcesTest, VertexBufferLockChecksTheRange) {
  VertexBuffer buffer;
  VertexSpan span;
  EXPECT_FALSE(buffer.lock(0, 1, &span));
  ASSERT_TRUE(buffer.allocate(240));
  EXPECT_TRUE(buffer.lock(2, 8, &span));
  EXPECT_EQ(buffer.dirtyOffset, 48u);
  EXPECT_EQ(buffer.dirtySize, 192u);
  EXPECT_FALSE(buffer.lock(2, 9, &span));
  // Start plus count wraps round to 1 here, so a range check that merely added the two would let
  // this through.
  EXPECT_FALSE(buffer.lock(UINT64_MAX, 2, &span));
}

TEST_F(ResourcesTest, DrawBufferReserveWrapsAndRefusesWhatCannotFit) {
  DrawBuffer db;
  ASSERT_TRUE(db.create(2400, 3));
  // Ten bytes are left in the slot, too few for 5 vertices of 24 bytes, so the reservation goes
  // back to the start of the slot.
  db.bufferSlots[0].cursor = 2390;
  VertexSpan span;
  ASSERT_TRUE(db.reserve24(5, &span));
  EXPECT_EQ(span.data, db.bufferSlots[0].buffer.data);
  // Reserving does not move the cursor past the new vertices; drawing does that.
  EXPECT_EQ(db.bufferSlots[0].cursor, 0u);
  EXPECT_EQ(db.bufferSlots[0].buffer.dirtySize, 120u);
  // Each slot holds 2400 bytes. 101 vertices of 24 bytes need 2424 and could not fit even in an
  // empty slot, so wrapping is no help. The 150 vertices of 16 bytes below fill a slot exactly.
  EXPECT_FALSE(db.reserve24(101, &span));
  EXPECT_TRUE(log.contains("DrawBuffer is not big enough"));
  ASSERT_TRUE(db.reserve16(150, &span));
}

// Successive draws from one slot stand after each other: the cursor moves
// past every vertex written, so a later draw never overwrites earlier ones.
TEST_F(ResourcesTest, DrawBufferDrawsTakeSuccessiveSlotsAndRanges) {
  GraphicsDevice* d = start_gl("1.5", "");
  Quad quad;
  DrawBuffer db;
  ASSERT_TRUE(db.create(24 * 64, 2));
  ASSERT_TRUE(d->beginFrame());
  // Draws take the two slots in turn: 0 and 2 use the first slot, 1 and 3 the second. The second
  // draw in a slot therefore starts at vertex 4.
  for (int i = 0; i < 4; ++i) {
    VertexSpan span;
    ASSERT_TRUE(db.reserve24(4, &span));
    std::memset(span.data, i, 4 * 24);
    db.draw(d, &quad.format, gl::TRIANGLE_STRIP, 4);
  }
  d->endFrame();
  ASSERT_EQ(gl().draws.size(), 4u);
  EXPECT_EQ(gl().draws[0].first, 0);
  EXPECT_EQ(gl().draws[1].first, 0);
  EXPECT_EQ(gl().draws[2].first, 4);
  EXPECT_EQ(gl().draws[3].first, 4);
  // Each slot's second draw uploads just its own 4 x 24 = 96 bytes, at offset 96, and leaves the
  // first 96 alone. That happens once per slot.
  EXPECT_EQ(gl().count("glBufferSubData(0x8892, 96, 96)"), 2u) << gl().joined();
  EXPECT_EQ(db.index, 0u);
  EXPECT_EQ(db.bufferSlots[0].cursor, 192u);
}

TEST_F(ResourcesTest, StoppingDeletesLiveInstancesAndFreesTheQueue) {
  GraphicsDevice* d = start_gl("2.1", "");
  TestTexture texture;
  VertexBuffer buffer;
  buffer.allocate(48);
  Program program;
  program.create("v", "f");
  ASSERT_TRUE(d->textureInstance(&texture) && d->bufferInstance(&buffer) && d->programInstance(&program));
  // Copied now because the slots are checked after stop, when the device should no longer be
  // asked.
  int32_t index = d->index;
  VertexBuffer queued;
  queued.allocate(24);
  d->bufferInstance(&queued);
  // This moves the instance into the dispose queue, and no frame drains it before the stop. The
  // two buffer deletions expected below are therefore one live and one queued.
  queued.release();
  gl().calls.clear();
  d->stop();
  EXPECT_EQ(gl().count("glDeleteTextures"), 1u);
  EXPECT_EQ(gl().count("glDeleteBuffers"), 2u) << gl().joined();
  EXPECT_EQ(gl().count("glDeleteProgram"), 1u);
  // The resources outlive the device, so stop has to empty their slots. Otherwise their
  // destructors would later hand over instances of a device that has stopped.
  EXPECT_EQ(texture.header.instances[index].load(), nullptr);
  EXPECT_EQ(program.header.instances[index].load(), nullptr);
  EXPECT_TRUE(d->liveInstances.count == 0 && d->liveInstances.data == nullptr);
}

// Resources released on another thread while the GL thread draws and
// drains: instances only ever leave through the queue, and the GL thread
// alone frees them.
TEST_F(ResourcesTest, StressReleaseOnAnotherThreadWhileTheDeviceDrains) {
  GraphicsDevice* d = start();
  gl().logging = false;
  const int kTextures = 32;
  std::vector<TestTexture*> textures;
  for (int i = 0; i < kTextures; ++i) textures.push_back(new TestTexture(2, 2));
  std::atomic<bool> done{false};
  std::thread loader([&] {
    // The loader keeps disposing and touching until the GL thread has finished its frames, so
    // instances vanish at arbitrary moments between and during the lookups.
    while (!done.load()) {
      for (TestTexture* t : textures) {
        t->disposeInstances();
        t->header.touch();
      }
    }
  });
  for (int frame = 0; frame < 300; ++frame) {
    ASSERT_TRUE(d->beginFrame());
    // The result is ignored on purpose: the loader may dispose of the instance straight away, so
    // the test neither expects a pointer nor reads through it.
    for (TestTexture* t : textures) d->textureInstance(t);
    d->endFrame();
  }
  done.store(true);
  // The loader walks the textures until it ends, so it must be joined before any of them is
  // deleted.
  loader.join();
  for (TestTexture* t : textures) delete t;
  // Deleting the textures queued their last instances. One more drain on this thread must bring
  // the live count to zero, which shows that none was lost or left listed.
  d->disposeQueued();
  EXPECT_EQ(d->liveInstances.count, 0u);
}

}  // namespace
}  // namespace graphics_test
