#pragma once
// One OpenGL context and everything that draws into it. The widget that
// hosts a GL view makes one device per context on the thread that owns the
// context (the GL thread), starts it once the context is current, tells it
// the window size on every resize, brackets every frame with beginFrame and
// endFrame, and stops and deletes it before the context goes away. Every GL
// call goes through the entry points the device loaded through the host's
// loader; everything else here runs on the GL thread too.

#include <atomic>
#include <cstdint>

#include "vekt/graphics/gl.h"
#include "vekt/graphics/graphicsinterface.h"
#include "vekt/graphics/parameterscope.h"
#include "vekt/graphics/resources.h"

namespace vekt {

// The capability table: 0-51 from the extension string, 52-61 from the version.
enum GraphicsCapability : int32_t {
  GRAPHICS_CAP_ARB_framebuffer_object = 10,
  GRAPHICS_CAP_ARB_texture_non_power_of_two = 41,
  GRAPHICS_CAP_EXTENSION_COUNT = 52,
  GRAPHICS_CAP_VERSION_1_0 = 52,
  GRAPHICS_CAP_VERSION_1_1 = 53,
  GRAPHICS_CAP_VERSION_1_2 = 54,
  GRAPHICS_CAP_VERSION_1_3 = 55,
  GRAPHICS_CAP_VERSION_1_4 = 56,
  GRAPHICS_CAP_VERSION_1_5 = 57,
  GRAPHICS_CAP_VERSION_2_0 = 58,
  GRAPHICS_CAP_VERSION_2_1 = 59,
  GRAPHICS_CAP_VERSION_3_0 = 60,
  GRAPHICS_CAP_VERSION_3_1 = 61,
  GRAPHICS_CAP_COUNT = 62,
};
// "GL_ARB_color_buffer_float" ... "GL_VERSION_3_1".
const char* graphics_capability_name(int32_t capability);

// The texture-grid limits, written by applyTextureGridLimits and read by
// every later TextureGrid::create: the largest cell (512 until a device
// reports its maximum texture size) and whether the driver takes textures
// whose sides are no power of two. Atomic: the GL thread writes them while
// the "LOAD" thread builds grids.
extern std::atomic<int32_t> texturegrid_max_cell_size;
extern std::atomic<bool> texturegrid_npot;

// Filled by the caller of GraphicsDevice::clear.
struct ClearRecord {
  uint32_t mask = 0;  // GL clear bits
  float red = 0, green = 0, blue = 0, alpha = 0;
  float depth = 1;
  int32_t stencil = 0;
};

// Filled by the caller of GraphicsDevice::draw.
struct DrawCall {
  uint32_t mode = 0;    // primitive mode
  uint64_t count = 0;   // vertices or indices
  uint64_t first = 0;   // first vertex; GL takes 31 bits, so larger draws are refused
  bool indexed = false; // indices from the device's index record
};

// Index data of an indexed draw.
struct IndexRecord {
  const void* data = nullptr;
  uint32_t type = 0;  // GL index type
};

struct ClientArrayState {
  bool enabled = false;
  uint32_t array = 0;  // GL array enum
};

struct TextureUnitState {
  bool enabled = false;   // GL_TEXTURE_2D
  uint32_t bound = 0;     // texture name
};

static constexpr int32_t GRAPHICS_TEXTURE_UNITS = 8;
static constexpr int32_t GRAPHICS_MAX_STREAMS = 16;
static constexpr int32_t GRAPHICS_CLIENT_ARRAYS = 5;

class GraphicsDevice {
 public:
  GraphicsDevice();
  ~GraphicsDevice();
  GraphicsDevice(const GraphicsDevice&) = delete;
  GraphicsDevice& operator=(const GraphicsDevice&) = delete;

  // With the context current: loads the entry points through `loader`,
  // reads the driver's details, lowers the version when entry points are
  // missing and selects the back end. False, logged, when the GL 1.1 entry
  // points cannot all be loaded or every device index is in use; the
  // device is then not started.
  bool start(gl_loader_fn loader, void* loaderUser);
  // Before deletion, context current: deletes this device's queued and
  // live GL objects and frees its index for a later device.
  void stop();
  void setWindowSize(int32_t width, int32_t height);
  // The framebuffer frames are drawn to when no render target is set: 0 for
  // a plain GL window, the widget's own framebuffer object for a widget that
  // draws through one. Bound by the v3.0 back end; the others leave the
  // host's binding alone.
  void setDefaultFramebuffer(uint32_t framebuffer) { defaultFramebuffer = framebuffer; }
  void applyTextureGridLimits();

  // Frames (GL thread).
  bool beginFrame();
  void endFrame();
  bool bindRenderTarget();
  void clear(const ClearRecord& record);
  void setClearColour(float r, float g, float b, float a);
  void setClearDepth(double depth);
  void draw(const DrawCall& call);
  bool loadMatricesAndBind();
  void disableDrawState();
  void resetStateCache();

  // One device may draw into several contexts that share their objects (the
  // overview's tiles all draw through one, so the number of tiles is not
  // bounded by the device indexes). Before a frame in a context other than
  // the last one drawn, with that context current: the caches of per-context
  // GL state are set again, and the texture and buffer bindings forgotten,
  // so each is bound anew at its first use, as GL asks for changes another
  // context made to a shared object to be seen. No allocation. Framebuffer
  // objects are not shared between contexts, so such a device draws to each
  // context's own framebuffer only, never to a render target.
  void enterContext(const void* context);
  // Before a frame in the current context when the host may have made GL
  // calls in it since the device's last frame there: Qt does in a widget's
  // context (it makes the widget's framebuffer anew on every resize, with
  // its texture bound and then unbound), so the bindings the caches hold are
  // no longer GL's. They are forgotten and the per-context state set again,
  // as for another context. No allocation.
  void hostUsedContext();
  // The context goes away: one made later at its address is not taken for it.
  void leaveContext(const void* context);

  // Appends a stream for the next draw; false when 16 are set already.
  bool addStream(VertexBuffer* buffer, VertexFormat* format);

  // Cached GL state: a call is made only when the value changes.
  bool setActiveTexture(uint32_t unit);  // GL_TEXTURE0 + n; false when the unit cannot be selected (GL < 1.3)
  void enableTexture2D();                // on the active unit
  void bindTexture(uint32_t name);       // on the active unit
  void bindArrayBuffer(uint32_t name);
  void enableClientArray(int32_t which); // 0 vertex, 1 colour, 2 texture coordinates, 3 normal
  void enableVertexAttrib(int32_t location);
  // A texture or buffer deleted in the current context: GL unbound it there.
  void forgetTexture(uint32_t name);
  void forgetBuffer(uint32_t name);

  // Instances of resources on this device, made (create) on first use and
  // uploaded when the resource's stamp moved; null when none can be had.
  ProgramInstance* programInstance(Program* program);
  ObjectInstance* textureInstance(Texture* texture);
  ObjectInstance* bufferInstance(VertexBuffer* buffer);
  ObjectInstance* bufferInstance(RenderTarget* target);
  VertexFormatInstance* vertexFormatInstance(VertexFormat* format);
  // Deletes the GL objects queued for this device.
  void disposeQueued();

  // Never the same for two devices of the process, as the address and the
  // index may be once a device is stopped: what is kept of a device's scope
  // is kept by this.
  const uint64_t serial;
  int32_t index = 0;
  int32_t glMajor = 0;
  int32_t glMinor = 0;
  uint32_t maxTextureSize = 0;
  bool capabilities[GRAPHICS_CAP_COUNT] = {};
  gl_entrypoints_t gl;
  int32_t vertexAttribCount = 0;

  // State caches (they mirror a fresh context).
  uint32_t activeTexture;
  uint32_t boundArrayBuffer = 0;
  float clearColour[4] = {0, 0, 0, 0};
  double clearDepthValue = 1.0;
  int32_t clearStencil = 0;
  ClientArrayState clientArrays[GRAPHICS_CLIENT_ARRAYS];
  TextureUnitState textureUnits[GRAPHICS_TEXTURE_UNITS];
  uint8_t* attribEnabled = nullptr;  // one byte per generic attribute, vertexAttribCount of them

  // Per-frame counters; they only grow (the frame statistics zero them).
  uint64_t renderTargetBinds = 0;
  uint64_t drawCount = 0;
  uint64_t primitiveCount = 0;
  uint64_t bytesUploaded = 0;
  uint64_t textureBytesBound = 0;

  int32_t targetWidth = 0;  // of the target being drawn; the window size after each frame
  int32_t targetHeight = 0;
  uint32_t windowWidth = 0;
  uint32_t windowHeight = 0;
  int32_t streamCount = 0;

  ScopeParameter* sizeParameter = nullptr;        // "RenderTargetSize"
  ScopeParameter* modelViewParameter = nullptr;   // "gl_ModelViewMatrix"
  ScopeParameter* projectionParameter = nullptr;  // "gl_ProjectionMatrix"
  ResourceStamp loadedModelView;
  ResourceStamp loadedProjection;
  ParameterScope scope;

  // The next draw.
  VertexBuffer* vertexBuffers[GRAPHICS_MAX_STREAMS] = {};
  VertexFormat* vertexFormats[GRAPHICS_MAX_STREAMS] = {};
  Texture* unitTextures[GRAPHICS_TEXTURE_UNITS] = {};          // for fixed-function drawing
  ScopeParameter* textureParameters[GRAPHICS_TEXTURE_UNITS] = {};  // "texture0" .. "texture7"
  IndexRecord* indices = nullptr;
  Program* program = nullptr;            // null: fixed-function drawing
  RenderTarget* renderTarget = nullptr;  // null: the window

  GraphicsInterface interface;
  bool started = false;

  uint32_t defaultFramebuffer = 0;
  const void* currentContext = nullptr;  // the context the caches mirror; null: the one current at start
  // Instances on this device that are still in their resources' slots, so
  // that stop can delete them and hand the index to a later device.
  vector_t<GraphicsInstance*> liveInstances;
  // Generic attributes enabled by a draw while there is no enable cache, so
  // that they are disabled after it all the same.
  int32_t uncachedAttribs[GRAPHICS_MAX_STREAMS * VERTEXFORMAT_MAX_ELEMENTS] = {};
  int32_t uncachedAttribCount = 0;

 private:
  bool initialise(gl_loader_fn loader, void* loaderUser);
  void selectInterface();
  void freeAttribCache();
  void purgeInstances();
  void forgetContextState();
  void drainQueue();  // with the queue's lock held
  void forgetInstance(GraphicsInstance* instance);
  template <typename I, typename R>
  I* instanceOf(R* resource, ResourceHeader* header, GraphicsInstanceKind kind, bool (*create)(GraphicsDevice*, R*, I*),
                bool (*upload)(GraphicsDevice*, R*, I*));
};

// One glGetError: true for no error; otherwise its name is logged
// (Warning, Graphics) and the result is false.
bool gl_check_error(GraphicsDevice* device);

// Primitives a draw of `count` vertices makes in that mode, for the
// statistics; the strips never go below 0.
uint64_t graphics_primitive_count(uint32_t mode, uint64_t count);

}  // namespace vekt
