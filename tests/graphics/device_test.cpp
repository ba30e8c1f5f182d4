// Starting a device: driver details, capability detection, entry-point
// loading, forced compatibility, interface choice and device indexes.

#include <set>

#include "graphics/graphics_fixture.h"

using namespace vekt;

namespace graphics_test {
namespace {

using DeviceTest = GraphicsTest;

// One driver as the fake GL reports it, and what a start must make of it. The names in missing are
// entry points the fake loader fails to supply, and major and minor are the version the device
// ends up with. An empty lines list also demands that no forced compatibility is logged.
struct VersionCase {
  const char* version;
  const char* extensions;
  std::set<std::string> missing;
  int major, minor;
  const char* selected;
  std::vector<std::string> lines;  // logged, in any order
};

TEST_F(DeviceTest, VersionAndEntryPointsChooseTheInterface) {
  const VersionCase cases[] = {
      {"4.5 (Compatibility Profile) Mesa", "GL_ARB_framebuffer_object", {}, 4, 5, "v3.0", {}},
      {"3.1", "", {}, 3, 1, "v3.0", {}},
      {"3.0", "", {}, 3, 0, "v3.0", {}},
      {"2.1 Fake", "", {"glUniform4fv"}, 1, 5, "v1.5",
       {"Failed to load OpenGL proc: glUniform4fv", "OpenGL driver does not correctly support: VERSION_2_0",
        "Forcing compatibility back to OpenGL v1.5"}},
      {"2.1", "", {"glBindBuffer"}, 1, 4, "v1.4",
       {"OpenGL driver does not correctly support: VERSION_1_5", "Forcing compatibility back to OpenGL v1.4"}},
      {"2.1", "", {"glActiveTexture"}, 1, 2, "v1.1", {"Forcing compatibility back to OpenGL v1.2"}},
      {"2.0", "", {}, 2, 0, "v2.0", {}},
      {"1.5", "", {}, 1, 5, "v1.5", {}},
      {"1.4", "", {}, 1, 4, "v1.4", {}},
      {"1.3", "", {}, 1, 3, "v1.1", {}},
      {"1.0", "", {}, 1, 1, "v1.1", {"Forcing compatibility back to OpenGL v1.1"}},
      {"OpenGL ES 3.2", "", {}, 1, 1, "v1.1", {"Forcing compatibility back to OpenGL v1.1"}},
      {"", "", {}, 1, 1, "v1.1", {"Forcing compatibility back to OpenGL v1.1"}},
  };
  for (const VersionCase& c : cases) {
    SCOPED_TRACE(std::string(c.version) + " missing " + std::to_string(c.missing.size()));
    fakegl::reset();
    log.clear();
    // Must be set after the reset and before the start, because entry points are loaded during the
    // start.
    gl().missing = c.missing;
    GraphicsDevice* d = start_gl(c.version, c.extensions);
    EXPECT_EQ(d->glMajor, c.major);
    EXPECT_EQ(d->glMinor, c.minor);
    EXPECT_TRUE(log.contains(std::string("Selected interface for OpenGL ") + c.selected)) << log.get();
    for (const std::string& line : c.lines) EXPECT_TRUE(log.contains(line)) << line << "\n" << log.get();
    if (c.lines.empty()) {
      EXPECT_FALSE(log.contains("Forcing compatibility")) << log.get();
    }
    finish(d);
  }
}

// Null strings must give the same 1.1 as the empty version text in the table above, without being
// dereferenced.
TEST_F(DeviceTest, NullVersionTextCountsAsEmpty) {
  gl().nullVersion = true;
  gl().nullExtensions = true;
  GraphicsDevice* d = start();
  EXPECT_EQ(d->glMajor, 1);
  EXPECT_EQ(d->glMinor, 1);
  EXPECT_FALSE(d->capabilities[GRAPHICS_CAP_ARB_framebuffer_object]);
}

// Linux loaders hand out stubs for any name, so only groups the strings
// claim are asked for; from 3.0 the framebuffer group counts as core.
TEST_F(DeviceTest, OnlyGroupsTheStringsClaimAreLoaded) {
  start_gl("2.1", "GL_ARB_texture_non_power_of_two");
  EXPECT_EQ(gl().asked.count("glBindFramebuffer"), 0u);
  EXPECT_EQ(gl().asked.count("glUseProgram"), 1u);

  // 1.4 is below the version that brings in buffer objects, so that group is never asked for and
  // its pointers stay null.
  fakegl::reset();
  GraphicsDevice* old = start_gl("1.4", "");
  EXPECT_EQ(gl().asked.count("glBindBuffer"), 0u);
  EXPECT_EQ(old->gl.glBindBuffer, nullptr);

  fakegl::reset();
  // The extension string is empty here, so only the version can have switched the framebuffer
  // capability on.
  GraphicsDevice* d = start_gl("3.0 Fake", "");
  EXPECT_EQ(gl().asked.count("glBindFramebuffer"), 1u);
  EXPECT_TRUE(d->capabilities[GRAPHICS_CAP_ARB_framebuffer_object]);
}

// GL 3.0 whose framebuffer entry points do not all load draws to the
// window: no framebuffer call is ever made through a null pointer.
TEST_F(DeviceTest, GL3WithoutFramebufferEntryPointsDrawsToTheWindow) {
  gl().missing = {"glGenFramebuffers"};
  GraphicsDevice* d = start_gl("3.3", "GL_ARB_framebuffer_object");
  EXPECT_FALSE(d->capabilities[GRAPHICS_CAP_ARB_framebuffer_object]);
  // Only glGenFramebuffers was missing, yet its neighbour must be null too: a group is usable as a
  // whole or not at all.
  EXPECT_EQ(d->gl.glBindFramebuffer, nullptr);
  EXPECT_TRUE(log.contains("OpenGL driver does not correctly support: ARB_framebuffer_object"));
  EXPECT_TRUE(log.contains("Selected interface for OpenGL v3.0"));
  ASSERT_TRUE(d->beginFrame());
  d->endFrame();
  EXPECT_EQ(gl().count("glBindFramebuffer"), 0u);
}

// The 1.1 group is the lowest, so there is nothing to fall back to and the start has to fail. The
// device is made by hand because the test needs the false result, and stop must cope with a device
// that never started.
TEST_F(DeviceTest, MissingCoreEntryPointRefusesToStart) {
  gl().missing = {"glClear"};
  auto* d = new GraphicsDevice();
  EXPECT_FALSE(d->start(fakegl::load, nullptr));
  EXPECT_FALSE(d->started);
  EXPECT_TRUE(log.contains("Failed to load OpenGL proc: glClear"));
  EXPECT_TRUE(log.contains("OpenGL driver does not correctly support: VERSION_1_1"));
  d->stop();
  delete d;
}

// max is what the driver reports and expected is what the device keeps after any vendor cap.
struct VendorCase {
  const char* renderer;
  int32_t max;
  uint32_t expected;
  const char* line;  // logged, or null for none
};

// Words match in any case, with other words or extra spaces between them, so "AMD  RADEON 7970
// hd" is capped. "Intel(R)" is not the word Intel and keeps its 8192. A driver already at 4096 is
// left alone and nothing is logged.
TEST_F(DeviceTest, VendorTextureCapsMatchWholeWords) {
  const VendorCase cases[] = {
      {"Intel(R) HD Graphics 4000", 8192, 8192, nullptr},
      {"Mesa Intel HD Graphics", 8192, 4096, "Forcing max texture size for Intel to 4096"},
      {"AMD Radeon HD 7970", 16384, 4096, "Forcing max texture size for AMD Radeon HD to 4096"},
      {"AMD  RADEON 7970   hd", 16384, 4096, "Forcing max texture size for AMD Radeon HD to 4096"},
      {"AMD Radeon R9 290", 16384, 16384, nullptr},
      {"Intel HD Graphics", 4096, 4096, nullptr},
  };
  for (const VendorCase& c : cases) {
    SCOPED_TRACE(c.renderer);
    fakegl::reset();
    log.clear();
    gl().renderer = c.renderer;
    gl().maxTextureSize = c.max;
    GraphicsDevice* d = start();
    EXPECT_EQ(d->maxTextureSize, c.expected);
    if (c.line)
      EXPECT_TRUE(log.contains(c.line)) << log.get();
    else
      EXPECT_FALSE(log.contains("Forcing max texture size")) << log.get();
    finish(d);
  }
  fakegl::reset();
  // This name meets both rules. The 4096 row above logs nothing, so for both lines to appear the
  // second rule must judge the reported 8192 and not the value the first rule has already lowered.
  gl().renderer = "intel radeon hd";
  gl().maxTextureSize = 8192;
  log.clear();
  start();
  EXPECT_TRUE(log.contains("for Intel to 4096") && log.contains("for AMD Radeon HD to 4096")) << log.get();
}

TEST_F(DeviceTest, ExtensionsMatchWholeNamesAndAreLogged) {
  // The trailing X makes the first name a different extension, which a plain substring search
  // would wrongly accept.
  GraphicsDevice* d = start_gl("2.1", "GL_ARB_framebuffer_objectX GL_ARB_texture_non_power_of_two GL_EXT_other");
  EXPECT_FALSE(d->capabilities[GRAPHICS_CAP_ARB_framebuffer_object]);
  EXPECT_TRUE(d->capabilities[GRAPHICS_CAP_ARB_texture_non_power_of_two]);
  EXPECT_TRUE(d->capabilities[GRAPHICS_CAP_VERSION_2_1]);
  EXPECT_FALSE(d->capabilities[GRAPHICS_CAP_VERSION_3_0]);
  EXPECT_TRUE(log.contains("Supported OpenGL extensions:\nGL_ARB_texture_non_power_of_two\n")) << log.get();
  EXPECT_TRUE(log.contains("Driver details:\nOpenGL Vendor: Fake Vendor\nOpenGL Renderer: Fake Renderer\n"
                           "OpenGL Version: 2.1\nOpenGL Max Texture Size: 4096\nOpenGL Shader Version: 1.20\n"
                           "OpenGL Shader Max Vertex Attribs: 16\n"))
      << log.get();
  d->applyTextureGridLimits();
  EXPECT_EQ(texturegrid_max_cell_size, 4096);
  EXPECT_TRUE(texturegrid_npot);
  EXPECT_TRUE(log.contains("TextureGrid max cell size: 4096, npot: true"));
}

TEST_F(DeviceTest, ErrorPendingBeforeStartIsLoggedAndCleared) {
  // GL keeps an error until it is read, so one left from before would otherwise be blamed on the
  // device's own first calls.
  gl().errors = {0x502};
  GraphicsDevice* d = start();
  EXPECT_TRUE(d->started);
  EXPECT_TRUE(log.contains("OpenGL Error: GL_INVALID_OPERATION"));
  EXPECT_TRUE(log.contains("OpenGL error occuring prior to usage"));
  EXPECT_TRUE(gl().errors.empty());
}

TEST_F(DeviceTest, FixedParametersExistAfterStart) {
  GraphicsDevice* d = start();
  ASSERT_NE(d->sizeParameter, nullptr);
  EXPECT_EQ(d->sizeParameter->size, 8u);
  ASSERT_NE(d->modelViewParameter, nullptr);
  EXPECT_EQ(d->modelViewParameter->size, 64u);
  // The lookup by name must return the very object held at index 3, not a second parameter of the
  // same name.
  EXPECT_EQ(d->scope.get(strview_make("texture3"), 8, 8), d->textureParameters[3]);
  d->stop();
  EXPECT_TRUE(log.contains("GraphicsDevice stopped"));
  EXPECT_EQ(d->textureParameters[3], nullptr);
}

TEST_F(DeviceTest, RestartedDeviceGetsANewIndex) {
  GraphicsDevice* a = start();
  GraphicsDevice* b = start();
  int32_t first = a->index;
  EXPECT_GT(first, 0);
  // The first index depends on which devices were started before, so the successor is checked only
  // when it cannot run past the last slot.
  if (first < GRAPHICS_MAX_DEVICES) {
    EXPECT_EQ(b->index, first + 1);
  }
  // Started again without a stop in between; the device must neither keep its old index nor take
  // the one b holds.
  ASSERT_TRUE(a->start(fakegl::load, nullptr));
  EXPECT_NE(a->index, first);
  EXPECT_NE(a->index, b->index);
}

// Every camera tile of the overview has a device: all 64 slots can be live
// at once, the next start fails cleanly, and a stopped device's index goes
// to the next device with nothing of the old one left in the resources.
TEST_F(DeviceTest, ManyDevicesFillEverySlotThenRecycleStoppedOnes) {
  // One texture shared by all the devices; its header keeps a separate instance for each device
  // index.
  Texture texture;
  texture.pixels.format = PIXELFORMAT_RGBA8;
  texture.minFilter = texture.magFilter = 0x2601;
  std::vector<GraphicsDevice*> live;
  for (int i = 0; i < GRAPHICS_MAX_DEVICES; ++i) {
    GraphicsDevice* d = start();
    ASSERT_TRUE(d->started) << i;
    ASSERT_NE(d->textureInstance(&texture), nullptr);
    live.push_back(d);
  }
  std::set<int32_t> indexes;
  for (GraphicsDevice* d : live) indexes.insert(d->index);
  EXPECT_EQ(indexes.size(), (size_t)GRAPHICS_MAX_DEVICES);
  // 64 different indexes with lowest 1 and highest 64 can only be 1 to 64 exactly, so index 0 is
  // never handed out.
  EXPECT_EQ(*indexes.begin(), 1);
  EXPECT_EQ(*indexes.rbegin(), GRAPHICS_MAX_DEVICES);

  log.clear();
  auto* extra = new GraphicsDevice();
  EXPECT_FALSE(extra->start(fakegl::load, nullptr));
  EXPECT_TRUE(log.contains("GraphicsDevice not started: all 64 device slots are in use")) << log.get();
  delete extra;

  GraphicsDevice* gone = live[10];
  int32_t index = gone->index;
  // Without an instance here, the null check after finish would pass without proving anything.
  ASSERT_NE(texture.header.instances[index].load(), nullptr);
  gl().calls.clear();
  finish(gone);
  EXPECT_EQ(texture.header.instances[index].load(), nullptr);
  EXPECT_EQ(gl().count("glDeleteTextures"), 1u);

  GraphicsDevice* next = start();
  ASSERT_TRUE(next->started);
  // Only one slot is free at this point, so the new device has to get that index.
  EXPECT_EQ(next->index, index);
  gl().calls.clear();
  // Had the old instance stayed in the slot, it would be returned here without a glGenTextures
  // call, naming a texture that is already deleted.
  ObjectInstance* fresh = next->textureInstance(&texture);
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(gl().count("glGenTextures"), 1u) << "the new device makes its own texture";
}

}  // namespace
}  // namespace graphics_test
