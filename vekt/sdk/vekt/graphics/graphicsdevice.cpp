/*
 * Starts and stops a graphics device on the host's GL context. start() sets up the parameter
 * scope, then initialise() loads the 1.1 functions, takes a device index, reads the driver's
 * version, limits and extensions, and lowers the version to what could be loaded;
 * selectInterface() picks the function table from that result, so it must run last. stop()
 * finishes the GL work and gives everything back in an order where instances go before the index
 * that identifies them. The index pool, the serial counter and the texture grid limits are shared
 * by all devices of the process.
 */
#include "vekt/graphics/graphicsdevice.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "vekt/core/heap.h"
#include "vekt/core/log.h"
#include "vekt/core/stringlist.h"

namespace vekt {

// Process-wide limits that hold these defaults until a device calls applyTextureGridLimits(); the
// last device to call it decides.
std::atomic<int32_t> texturegrid_max_cell_size{512};
std::atomic<bool> texturegrid_npot{false};

namespace {

// Indexed by the capability enum, so the order must match it. Extension names come first and
// version names last, because the parsing of the driver's string searches only the first
// GRAPHICS_CAP_EXTENSION_COUNT entries.
const char* const k_capability_names[GRAPHICS_CAP_COUNT] = {
    "GL_ARB_color_buffer_float", "GL_ARB_compatibility", "GL_ARB_copy_buffer", "GL_ARB_depth_buffer_float",
    "GL_ARB_depth_texture", "GL_ARB_draw_buffers", "GL_ARB_draw_instanced", "GL_ARB_fragment_program",
    "GL_ARB_fragment_program_shadow", "GL_ARB_fragment_shader", "GL_ARB_framebuffer_object",
    "GL_ARB_framebuffer_sRGB", "GL_ARB_geometry_shader4", "GL_ARB_half_float_pixel", "GL_ARB_half_float_vertex",
    "GL_ARB_imaging", "GL_ARB_instanced_arrays", "GL_ARB_map_buffer_range", "GL_ARB_matrix_palette",
    "GL_ARB_multisample", "GL_ARB_multitexture", "GL_ARB_occlusion_query", "GL_ARB_pixel_buffer_object",
    "GL_ARB_point_parameters", "GL_ARB_point_sprite", "GL_ARB_shader_objects", "GL_ARB_shader_texture_lod",
    "GL_ARB_shading_language_100", "GL_ARB_shadow", "GL_ARB_shadow_ambient", "GL_ARB_texture_border_clamp",
    "GL_ARB_texture_buffer_object", "GL_ARB_texture_compression", "GL_ARB_texture_compression_rgtc",
    "GL_ARB_texture_cube_map", "GL_ARB_texture_env_add", "GL_ARB_texture_env_combine",
    "GL_ARB_texture_env_crossbar", "GL_ARB_texture_env_dot3", "GL_ARB_texture_float",
    "GL_ARB_texture_mirrored_repeat", "GL_ARB_texture_non_power_of_two", "GL_ARB_texture_rectangle",
    "GL_ARB_texture_rg", "GL_ARB_transpose_matrix", "GL_ARB_uniform_buffer_object", "GL_ARB_vertex_array_object",
    "GL_ARB_vertex_blend", "GL_ARB_vertex_buffer_object", "GL_ARB_vertex_program", "GL_ARB_vertex_shader",
    "GL_ARB_window_pos", "GL_VERSION_1_0", "GL_VERSION_1_1", "GL_VERSION_1_2", "GL_VERSION_1_3",
    "GL_VERSION_1_4", "GL_VERSION_1_5", "GL_VERSION_2_0", "GL_VERSION_2_1", "GL_VERSION_3_0", "GL_VERSION_3_1",
};

// Device indexes. Fresh ones are handed out first, so a restarted device
// gets a new index; once all are used, a stopped device's index (whose
// instances were purged at its stop) is given to the next device.
struct index_pool_t {
  // Guards both fields below, as devices can start and stop on different threads.
  std::mutex lock;
  int32_t issued = 0;
  bool in_use[GRAPHICS_DEVICE_SLOTS] = {};
};

index_pool_t& index_pool() {
  static index_pool_t* pool = new index_pool_t;  // never destroyed: devices may stop during exit
  return *pool;
}

// Returns an index from 1 to GRAPHICS_MAX_DEVICES, or 0 when all are in use; 0 is therefore never
// a device.
int32_t index_take() {
  index_pool_t& p = index_pool();
  std::lock_guard<std::mutex> guard(p.lock);
  int32_t index = 0;
  if (p.issued < GRAPHICS_MAX_DEVICES) {
    index = ++p.issued;
  } else {
    // Reached only after every index has been issued once; takes the lowest one that is free.
    for (int32_t i = 1; i <= GRAPHICS_MAX_DEVICES && !index; ++i)
      if (!p.in_use[i]) index = i;
  }
  if (index) p.in_use[index] = true;
  return index;
}

void index_give_back(int32_t index) {
  // Ignores 0, the value of a device that got no index.
  if (index <= 0 || index > GRAPHICS_MAX_DEVICES) return;
  index_pool_t& p = index_pool();
  std::lock_guard<std::mutex> guard(p.lock);
  p.in_use[index] = false;
}

// The callers hand the result to sscanf, strlen and strview_make, so a null from the driver is
// replaced before it gets there.
const char* text_or_empty(const uint8_t* text) { return text ? reinterpret_cast<const char*>(text) : ""; }

// Compares whole words with case, so the caller has to lower the words first.
bool words_contain(const stringlist_t* words, const char* word) {
  for (uint64_t i = 0; i < words->items.count; ++i)
    if (std::strcmp(words->items.data[i].text, word) == 0) return true;
  return false;
}

std::atomic<uint64_t> g_device_serial{0};

}  // namespace

const char* graphics_capability_name(int32_t capability) {
  // An index out of range gives an empty text instead of reading past the table.
  return capability >= 0 && capability < GRAPHICS_CAP_COUNT ? k_capability_names[capability] : "";
}

// The serial is counted up before use, so the first device gets 1. The class has a member named
// gl, yet gl::TEXTURE0 still finds the namespace, because a name before :: is looked up among
// namespaces and types only.
GraphicsDevice::GraphicsDevice() : serial(++g_device_serial), activeTexture(gl::TEXTURE0) {
  vector_init_u64(&liveInstances, 0, false);
  resetStateCache();
  graphicsinterface_defaults(&interface);
}

// Does not stop the device. The index and the GL objects are given back in stop() alone, so a
// started device has to be stopped before it is destroyed.
GraphicsDevice::~GraphicsDevice() {
  freeAttribCache();
  vector_free(&liveInstances);
}

void GraphicsDevice::setWindowSize(int32_t width, int32_t height) {
  // The sizes are kept unsigned, so a negative one would turn into a huge number; callers pass 0
  // or more.
  windowWidth = (uint32_t)width;
  windowHeight = (uint32_t)height;
}

void GraphicsDevice::applyTextureGridLimits() {
  // Uses the size after the driver-specific caps, so this belongs after a successful start().
  texturegrid_max_cell_size = (int32_t)maxTextureSize;
  texturegrid_npot = capabilities[GRAPHICS_CAP_ARB_texture_non_power_of_two];
  log_print(LOG_LEVEL_INFO, LOG_CAT_GRAPHICS, "TextureGrid max cell size: %d, npot: %s", (int)maxTextureSize,
            texturegrid_npot.load() ? "true" : "false");
}

bool GraphicsDevice::start(gl_loader_fn loader, void* loaderUser) {
  // Makes a restart possible: whatever an earlier start() built is torn down before the fields are
  // filled again.
  stop();
  if (!scope.initialise()) return false;
  // These parameters come from the scope, so they can be fetched only after it is initialised and
  // are of no use after it is released.
  sizeParameter = scope.get(strview_make("RenderTargetSize"), 8, 4);
  modelViewParameter = scope.get(strview_make("gl_ModelViewMatrix"), 64, 4);
  projectionParameter = scope.get(strview_make("gl_ProjectionMatrix"), 64, 4);
  for (int32_t i = 0; i < GRAPHICS_TEXTURE_UNITS; ++i) {
    char name[16];
    // The names run texture0, texture1 and so on, one for each unit.
    std::snprintf(name, sizeof name, "texture%d", (int)i);
    textureParameters[i] = scope.get(strview_make(name), 8, 8);
  }
  // initialise() can fail only before it holds an index, so the scope is all that has to be undone
  // here.
  if (!initialise(loader, loaderUser)) {
    scope.release();
    return false;
  }
  selectInterface();
  currentContext = nullptr;
  started = true;
  return true;
}

bool GraphicsDevice::initialise(gl_loader_fn loader, void* loaderUser) {
  // Clears the pointers of an earlier start, so a group that is not loaded this time is null and
  // not left over from another context.
  gl = gl_entrypoints_t{};
  std::memset(capabilities, 0, sizeof capabilities);
  // Comes before all else, since each query below goes through these pointers; without them the
  // device cannot even ask for its version.
  if (!gl_load_group(&gl, GL_GROUP_1_1, loader, loaderUser)) return false;
  index = index_take();
  if (!index) {
    log_print(LOG_LEVEL_ERROR, LOG_CAT_GRAPHICS, "GraphicsDevice not started: all %d device slots are in use",
              (int)GRAPHICS_MAX_DEVICES);
    return false;
  }

  if (!gl_check_error(this))
    log_print(LOG_LEVEL_WARNING, LOG_CAT_GRAPHICS, "OpenGL error occuring prior to usage");

  // A null text (no current context, a core profile) counts as empty.
  const char* version = text_or_empty(gl.glGetString(gl::VERSION));
  glMajor = 0;
  glMinor = 0;
  // "2.1 Mesa" gives 2 and 1. A text that begins with something else, or is empty, gives 0 and 0,
  // which the compatibility step below raises to 1.1.
  if (std::sscanf(version, "%20d.%20d", &glMajor, &glMinor) != 2) {
    glMajor = glMajor < 0 ? 0 : glMajor;
    glMinor = 0;
  }
  // Starts at 0 so that a query that writes nothing leaves a known value.
  int32_t value = 0;
  gl.glGetIntegerv(gl::MAX_TEXTURE_SIZE, &value);
  maxTextureSize = value > 0 ? (uint32_t)value : 0;
  const char* renderer = text_or_empty(gl.glGetString(gl::RENDERER));
  const char* vendor = text_or_empty(gl.glGetString(gl::VENDOR));
  const char* shading = "not supported";
  int32_t attribs = 0;
  // Both names are unknown before 2.0, and asking for them there would leave an INVALID_ENUM
  // behind.
  if (glMajor >= 2) {
    shading = text_or_empty(gl.glGetString(gl::SHADING_LANGUAGE_VERSION));
    gl.glGetIntegerv(gl::MAX_VERTEX_ATTRIBS, &attribs);
  }
  vertexAttribCount = attribs > 0 ? attribs : 0;

  if (log_begin(LOG_LEVEL_INFO, LOG_CAT_GRAPHICS)) {
    log_write("Driver details:");
    log_format("\nOpenGL Vendor: %s", vendor);
    log_format("\nOpenGL Renderer: %s", renderer);
    log_format("\nOpenGL Version: %s", version);
    log_format("\nOpenGL Max Texture Size: %d", (int)maxTextureSize);
    log_format("\nOpenGL Shader Version: %s", shading);
    log_format("\nOpenGL Shader Max Vertex Attribs: %d", (int)vertexAttribCount);
    log_write("\n");
    log_end();
  }

  // Some drivers claim more than they can take.
  if (maxTextureSize > 4096) {
    stringlist_t words;
    stringlist_init(&words);
    stringlist_split(&words, strview_make(renderer), " ");
    // Lowers the letters A to Z in place, so the words below match whatever case the driver uses.
    // Only whole words match, not parts of them.
    for (uint64_t i = 0; i < words.items.count; ++i) {
      char* w = const_cast<char*>(words.items.data[i].text);
      for (uint64_t k = 0; k < words.items.data[i].length; ++k)
        if (w[k] >= 'A' && w[k] <= 'Z') w[k] = (char)(w[k] - 'A' + 'a');
    }
    if (words_contain(&words, "intel")) {
      maxTextureSize = 4096;
      log_print(LOG_LEVEL_WARNING, LOG_CAT_GRAPHICS, "Forcing max texture size for Intel to %d", 4096);
    }
    // Both words have to be present, but they may stand anywhere in the renderer text.
    if (words_contain(&words, "radeon") && words_contain(&words, "hd")) {
      maxTextureSize = 4096;
      log_print(LOG_LEVEL_WARNING, LOG_CAT_GRAPHICS, "Forcing max texture size for AMD Radeon HD to %d", 4096);
    }
    stringlist_free(&words);
  }

  const char* extensions = text_or_empty(gl.glGetString(gl::EXTENSIONS));
  log_print(LOG_LEVEL_VERBOSE, LOG_CAT_GRAPHICS, "OpenGL Extensions: %s", extensions);
  // Walks the text one word at a time, without copying it. Each pass moves past the word and one
  // space; two spaces in a row give a word of length 0, which matches no name.
  for (const char* word = extensions; *word;) {
    const char* end = std::strchr(word, ' ');
    size_t length = end ? (size_t)(end - word) : std::strlen(word);
    for (int32_t c = 0; c < GRAPHICS_CAP_EXTENSION_COUNT; ++c) {
      // The lengths are compared first because some names begin with others: GL_ARB_shadow must
      // not match GL_ARB_shadow_ambient.
      if (std::strlen(k_capability_names[c]) == length && std::memcmp(k_capability_names[c], word, length) == 0) {
        capabilities[c] = true;
        break;
      }
    }
    word += length;
    if (*word == ' ') ++word;
  }
  if (log_begin(LOG_LEVEL_INFO, LOG_CAT_GRAPHICS)) {
    log_write("Supported OpenGL extensions:");
    for (int32_t c = 0; c < GRAPHICS_CAP_COUNT; ++c)
      if (capabilities[c]) log_format("\n%s", k_capability_names[c]);
    log_write("\n");
    log_end();
  }

  // Copies of the driver's own version, kept because glMajor and glMinor may be lowered further
  // down.
  const int32_t major = glMajor, minor = glMinor;
  // A higher major wins whatever the minor: 3.0 is at least 2.1, while 1.5 is not at least 2.0.
  auto at_least = [&](int32_t ma, int32_t mi) { return major > ma || (major == ma && minor >= mi); };
  capabilities[GRAPHICS_CAP_VERSION_1_0] = at_least(1, 0);
  capabilities[GRAPHICS_CAP_VERSION_1_1] = at_least(1, 1);
  capabilities[GRAPHICS_CAP_VERSION_1_2] = at_least(1, 2);
  capabilities[GRAPHICS_CAP_VERSION_1_3] = at_least(1, 3);
  capabilities[GRAPHICS_CAP_VERSION_1_4] = at_least(1, 4);
  capabilities[GRAPHICS_CAP_VERSION_1_5] = at_least(1, 5);
  capabilities[GRAPHICS_CAP_VERSION_2_0] = at_least(2, 0);
  capabilities[GRAPHICS_CAP_VERSION_2_1] = at_least(2, 1);
  capabilities[GRAPHICS_CAP_VERSION_3_0] = at_least(3, 0);
  capabilities[GRAPHICS_CAP_VERSION_3_1] = at_least(3, 1);

  // Framebuffer objects are core from 3.0, advertised or not.
  bool& framebuffers = capabilities[GRAPHICS_CAP_ARB_framebuffer_object];
  if (framebuffers || capabilities[GRAPHICS_CAP_VERSION_3_0])
    framebuffers = gl_load_group(&gl, GL_GROUP_FRAMEBUFFER, loader, loaderUser);
  // A version flag stays true only if its functions really load, so from here on the flags tell
  // what can be called, not what the driver claims.
  bool* const version_flags[] = {&capabilities[GRAPHICS_CAP_VERSION_1_3], &capabilities[GRAPHICS_CAP_VERSION_1_5],
                                 &capabilities[GRAPHICS_CAP_VERSION_2_0]};
  const gl_group_t version_groups[] = {GL_GROUP_1_3, GL_GROUP_1_5, GL_GROUP_2_0};
  for (int g = 0; g < 3; ++g)
    if (*version_flags[g]) *version_flags[g] = gl_load_group(&gl, version_groups[g], loader, loaderUser);

  // Forced compatibility: the first row that applies.
  const bool* f = capabilities;
  // Finds the first version flag that is off and settles on the version before it. A 4.6 driver
  // whose 2.0 functions fail to load stops at the 2.0 row and becomes 1.5, even though its 2.1 and
  // 3.0 flags are still on. With every flag on, the driver's own version stays.
  int32_t use_major = major, use_minor = minor;
  if (!f[GRAPHICS_CAP_VERSION_1_2]) {
    use_major = 1, use_minor = 1;
  } else if (!f[GRAPHICS_CAP_VERSION_1_3]) {
    use_major = 1, use_minor = 2;
  } else if (!f[GRAPHICS_CAP_VERSION_1_4]) {
    use_major = 1, use_minor = 3;
  } else if (!f[GRAPHICS_CAP_VERSION_1_5]) {
    use_major = 1, use_minor = 4;
  } else if (!f[GRAPHICS_CAP_VERSION_2_0]) {
    use_major = 1, use_minor = 5;
  } else if (!f[GRAPHICS_CAP_VERSION_2_1]) {
    use_major = 2, use_minor = 0;
  } else if (!f[GRAPHICS_CAP_VERSION_3_0]) {
    use_major = 2, use_minor = 1;
  } else if (!f[GRAPHICS_CAP_VERSION_3_1]) {
    use_major = 3, use_minor = 0;
  }
  // Also taken by a version of 1.0 or one that could not be read, as the first row sets 1.1 for
  // both.
  if (use_major != glMajor || use_minor != glMinor) {
    glMajor = use_major;
    glMinor = use_minor;
    log_print(LOG_LEVEL_WARNING, LOG_CAT_GRAPHICS, "Forcing compatibility back to OpenGL v%d.%d", (int)glMajor,
              (int)glMinor);
  }

  // The result is not used: an error from the queries above does not stop the device from
  // starting.
  gl_check_error(this);
  return true;
}

void GraphicsDevice::selectInterface() {
  resetStateCache();
  graphicsinterface_defaults(&interface);
  // One number to compare: 1.4 becomes 104, 2.1 becomes 201 and 3.0 becomes 300.
  const int32_t v = glMajor * 100 + glMinor;
  // Passed along with each choice because framebuffer objects may come from the extension and so
  // do not follow from the version.
  const bool framebuffers = capabilities[GRAPHICS_CAP_ARB_framebuffer_object];
  if (v >= 300) {
    graphicsinterface_fill(&interface, GRAPHICS_INTERFACE_v3_0, framebuffers);
    log_print(LOG_LEVEL_INFO, LOG_CAT_GRAPHICS, "Selected interface for OpenGL v3.0");
  } else if (v >= 200) {
    graphicsinterface_fill(&interface, GRAPHICS_INTERFACE_v2_0, framebuffers);
    log_print(LOG_LEVEL_INFO, LOG_CAT_GRAPHICS, "Selected interface for OpenGL v2.0");
  } else if (v >= 105) {
    graphicsinterface_fill(&interface, GRAPHICS_INTERFACE_v1_5, framebuffers);
    log_print(LOG_LEVEL_INFO, LOG_CAT_GRAPHICS, "Selected interface for OpenGL v1.5");
  } else if (v == 104) {
    graphicsinterface_fill(&interface, GRAPHICS_INTERFACE_v1_4, framebuffers);
    log_print(LOG_LEVEL_INFO, LOG_CAT_GRAPHICS, "Selected interface for OpenGL v1.4");
  } else {
    graphicsinterface_fill(&interface, GRAPHICS_INTERFACE_v1_1, framebuffers);
    log_print(LOG_LEVEL_INFO, LOG_CAT_GRAPHICS, "Selected interface for OpenGL v1.1");
  }
}

void GraphicsDevice::stop() {
  // Comes before the test, so the cache is freed even for a device that is not running.
  freeAttribCache();
  // Makes a second stop() harmless, and lets start() call this on a new device.
  if (!started) return;
  started = false;
  // Waits until the driver has carried out all earlier commands, before the objects they use are
  // destroyed. The device's context must still be current here.
  gl.glFinish();
  purgeInstances();  // the queue first, then what is still in use
  // Only after the purge: once it is back in the pool, another device may take the index and would
  // meet this one's instances under it.
  index_give_back(index);
  scope.release();
  // These pointed into the scope that was just released.
  sizeParameter = modelViewParameter = projectionParameter = nullptr;
  for (int32_t i = 0; i < GRAPHICS_TEXTURE_UNITS; ++i) textureParameters[i] = nullptr;
  log_print(LOG_LEVEL_INFO, LOG_CAT_GRAPHICS, "GraphicsDevice stopped");
}

void GraphicsDevice::freeAttribCache() {
  heap_free(attribEnabled, VEKT_HEAP_TAG);
  // start(), stop() and the destructor all come through here, so the pointer is cleared to keep
  // the array from being freed twice.
  attribEnabled = nullptr;
}

}  // namespace vekt
