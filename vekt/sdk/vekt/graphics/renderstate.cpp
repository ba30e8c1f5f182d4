// The frame and draw path of a device and the state caches that keep
// redundant GL calls away.

#include <cmath>
#include <cstring>

#include "vekt/core/heap.h"
#include "vekt/core/log.h"
#include "vekt/graphics/graphicsdevice.h"

namespace vekt {

namespace {

// The position in this list is the index enableClientArray takes, since resetStateCache copies the
// entries in order.
const uint32_t k_client_arrays[GRAPHICS_CLIENT_ARRAYS] = {gl::VERTEX_ARRAY, gl::COLOR_ARRAY, gl::TEXTURE_COORD_ARRAY,
                                                          gl::NORMAL_ARRAY, 0};

const float k_identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// Unchanged when the difference is below epsilon x max(1, the smaller value).
template <typename T>
bool nearly_equal(T cached, T value, T epsilon) {
  // Tolerance is absolute up to 1 and relative above it: for floats near 1000 it is about 0.00012.
  // A NaN never compares as equal, so it is sent to GL each time.
  T smaller = cached < value ? cached : value;
  T scale = smaller > T(1) ? smaller : T(1);
  return std::fabs(cached - value) < epsilon * scale;
}

// The touch matters even if the matrix was already identity: load_matrix looks only at the stamp,
// not at the contents.
void write_identity(ScopeParameter* p) {
  if (!p || !p->data || p->size < sizeof k_identity) return;
  std::memcpy(p->data, k_identity, sizeof k_identity);
  scopeparameter_touch(p);
}

// False covers both an unusable parameter and a matrix that is already loaded, so it does not
// signal an error.
bool load_matrix(GraphicsDevice* d, ScopeParameter* p, ResourceStamp* loaded, uint32_t mode) {
  if (!p || !p->data || p->size < sizeof k_identity) return false;
  ResourceStamp now{p->id, p->version};
  if (stamp_equal(now, *loaded)) return false;
  *loaded = now;
  d->gl.glMatrixMode(mode);
  d->gl.glLoadMatrixf(static_cast<const float*>(p->data));
  return true;
}

}  // namespace

// True means no error. glGetError hands back one recorded error per call, and endFrame asks once
// per frame, so the code may stem from any earlier call of that frame.
bool gl_check_error(GraphicsDevice* device) {
  uint32_t code = device->gl.glGetError();
  if (code == gl::NO_ERROR_CODE) return true;
  const char* name = nullptr;
  switch (code) {
    case gl::INVALID_ENUM: name = "OpenGL Error: GL_INVALID_ENUM"; break;
    case gl::INVALID_VALUE: name = "OpenGL Error: GL_INVALID_VALUE"; break;
    case gl::INVALID_OPERATION: name = "OpenGL Error: GL_INVALID_OPERATION"; break;
    case gl::STACK_OVERFLOW: name = "OpenGL Error: GL_STACK_OVERFLOW"; break;
    case gl::STACK_UNDERFLOW: name = "OpenGL Error: GL_STACK_UNDERFLOW"; break;
    case gl::OUT_OF_MEMORY: name = "OpenGL Error: GL_OUT_OF_MEMORY"; break;
    case gl::INVALID_FRAMEBUFFER_OPERATION: name = "OpenGL Error: GL_INVALID_FRAMEBUFFER_OPERATION"; break;
    default: break;
  }
  if (name)
    log_text(LOG_LEVEL_WARNING, LOG_CAT_GRAPHICS, name);
  else
    log_print(LOG_LEVEL_WARNING, LOG_CAT_GRAPHICS, "Invalid OpenGL error: %d", (int)code);
  return false;
}

// Incomplete primitives are not counted: 10 vertices as quads give 2, and a 512-vertex triangle
// strip gives 510. The guards on strips and fans keep the unsigned subtraction from wrapping.
uint64_t graphics_primitive_count(uint32_t mode, uint64_t n) {
  switch (mode) {
    case gl::POINTS: return n;
    case gl::LINES: return n / 2;
    case gl::LINE_STRIP: return n >= 1 ? n - 1 : 0;
    case gl::TRIANGLES: return n / 3;
    case gl::TRIANGLE_STRIP:
    case gl::TRIANGLE_FAN: return n >= 2 ? n - 2 : 0;
    case gl::QUADS: return n / 4;
    default: return 0;
  }
}

// Sets the caches to the defaults of a fresh GL context without sending them. It therefore holds
// only while the context still has those defaults; for a context already in use,
// forgetContextState is the one that fits.
void GraphicsDevice::resetStateCache() {
  activeTexture = gl::TEXTURE0;
  boundArrayBuffer = 0;
  for (float& c : clearColour) c = 0;
  clearDepthValue = 1.0;
  clearStencil = 0;
  for (int32_t i = 0; i < GRAPHICS_CLIENT_ARRAYS; ++i) clientArrays[i] = ClientArrayState{false, k_client_arrays[i]};
  for (TextureUnitState& u : textureUnits) u = TextureUnitState{};
  uncachedAttribCount = 0;
  // The old cache goes first, because the attribute count may differ in the block allocated below.
  freeAttribCache();
  if (glMajor < 2) vertexAttribCount = 0;
  if (glMajor >= 2 && gl.glGetIntegerv) {
    int32_t count = 0;
    gl.glGetIntegerv(gl::MAX_VERTEX_ATTRIBS, &count);
    vertexAttribCount = count > 0 ? count : 0;
    if (vertexAttribCount > 0) {
      attribEnabled = static_cast<uint8_t*>(heap_alloc((uint64_t)vertexAttribCount, 1, VEKT_HEAP_TAG));
      if (attribEnabled) {
        std::memset(attribEnabled, 0, (size_t)vertexAttribCount);
      } else {
        // A count of 0 sends enableVertexAttrib down its uncached path, so attributes still work
        // without the block.
        vertexAttribCount = 0;
        log_text(LOG_LEVEL_ERROR, LOG_CAT_GRAPHICS, "Failed to allocate cache for vertex attrib array\n");
      }
    }
  }
}

// A name GL never hands out: the binding is not known.
constexpr uint32_t k_unknown_binding = 0xFFFFFFFFu;

// What the caches mirror once the context they mirrored went away.
const char k_no_context = 0;

void GraphicsDevice::enterContext(const void* context) {
  if (context == currentContext) return;
  // Null: the caches mirror the context current at start, which this is.
  const bool first = currentContext == nullptr;
  currentContext = context;
  if (first || !started) return;
  forgetContextState();
}

// Needed when the host made GL calls in the same context: the pointer has not changed, so
// enterContext would see nothing to do.
void GraphicsDevice::hostUsedContext() {
  if (started) forgetContextState();
}

void GraphicsDevice::forgetContextState() {
  // Every draw ends with texturing, client arrays and generic attributes
  // disabled, so between frames those caches hold in every context; the
  // rest is per context.
  if (gl.glActiveTexture) gl.glActiveTexture(gl::TEXTURE0);
  activeTexture = gl::TEXTURE0;
  // No real name equals this value, so the next bind on each unit reaches GL, even a bind of 0.
  for (TextureUnitState& u : textureUnits) u.bound = k_unknown_binding;
  boundArrayBuffer = k_unknown_binding;
  // The clear values are sent again instead of being forgotten, so cache and context agree at
  // once.
  gl.glClearColor(clearColour[0], clearColour[1], clearColour[2], clearColour[3]);
  gl.glClearDepth(clearDepthValue);
  gl.glClearStencil(clearStencil);
  // With the stamps emptied, the next draw loads both matrices into this context.
  loadedModelView = ResourceStamp{};
  loadedProjection = ResourceStamp{};
}

void GraphicsDevice::leaveContext(const void* context) {
  // Points at a marker and not at null, which enterContext would take for the first context and
  // keep the stale caches. It also covers a new context created at the old address.
  if (context && context == currentContext) currentContext = &k_no_context;
}

// True means the unit is now the active one. Unit 0 passes the first test even where
// glActiveTexture does not exist, as it is active from the start.
bool GraphicsDevice::setActiveTexture(uint32_t unit) {
  if (activeTexture == unit) return true;
  // Below GL 1.3 there is no glActiveTexture: only unit 0 exists.
  if (!gl.glActiveTexture) return false;
  // Keeps activeTexture within textureUnits, which enableTexture2D and bindTexture index without a
  // check.
  if (unit < gl::TEXTURE0 || unit >= gl::TEXTURE0 + GRAPHICS_TEXTURE_UNITS) return false;
  gl.glActiveTexture(unit);
  activeTexture = unit;
  return true;
}

void GraphicsDevice::enableTexture2D() {
  TextureUnitState& u = textureUnits[activeTexture - gl::TEXTURE0];
  if (u.enabled) return;
  gl.glEnable(gl::TEXTURE_2D);
  u.enabled = true;
}

// Acts on the active unit, so setActiveTexture has to come first. Name 0 goes through the cache
// like any other and unbinds.
void GraphicsDevice::bindTexture(uint32_t name) {
  TextureUnitState& u = textureUnits[activeTexture - gl::TEXTURE0];
  if (u.bound == name) return;
  gl.glBindTexture(gl::TEXTURE_2D, name);
  u.bound = name;
}

void GraphicsDevice::forgetTexture(uint32_t name) {
  for (TextureUnitState& u : textureUnits)
    if (u.bound == name) u.bound = 0;
}

void GraphicsDevice::forgetBuffer(uint32_t name) {
  // GL itself goes back to buffer 0 when the bound buffer is deleted. A stale name here would skip
  // the bind if GL gave that name to a new buffer.
  if (boundArrayBuffer == name) boundArrayBuffer = 0;
}

void GraphicsDevice::bindArrayBuffer(uint32_t name) {
  if (boundArrayBuffer == name || !gl.glBindBuffer) return;
  gl.glBindBuffer(gl::ARRAY_BUFFER, name);
  boundArrayBuffer = name;
}

void GraphicsDevice::enableClientArray(int32_t which) {
  ClientArrayState& a = clientArrays[which];
  if (a.enabled) return;
  gl.glEnableClientState(a.array);
  a.enabled = true;
}

void GraphicsDevice::enableVertexAttrib(int32_t location) {
  if (location < 0 || !gl.glEnableVertexAttribArray) return;
  if (location < vertexAttribCount && attribEnabled) {
    if (attribEnabled[location]) return;
    gl.glEnableVertexAttribArray((uint32_t)location);
    attribEnabled[location] = 1;
    return;
  }
  // Without the cache the attribute is enabled at every draw, and
  // remembered so that the after-draw disable still turns it off.
  gl.glEnableVertexAttribArray((uint32_t)location);
  for (int32_t i = 0; i < uncachedAttribCount; ++i)
    if (uncachedAttribs[i] == location) return;
  if (uncachedAttribCount < (int32_t)(sizeof uncachedAttribs / sizeof uncachedAttribs[0]))
    uncachedAttribs[uncachedAttribCount++] = location;
}

// Keeps the pointers only, so buffer and format must live until the next draw, which empties the
// list. A refused stream changes nothing.
bool GraphicsDevice::addStream(VertexBuffer* buffer, VertexFormat* format) {
  if (streamCount >= GRAPHICS_MAX_STREAMS) return false;
  vertexBuffers[streamCount] = buffer;
  vertexFormats[streamCount] = format;
  ++streamCount;
  return true;
}

bool GraphicsDevice::beginFrame() {
  // The size of the target this frame draws to, from the first frame and
  // the first frame after a resize on.
  if (renderTarget) {
    targetWidth = renderTarget->colour.pixels.width;
    targetHeight = renderTarget->colour.pixels.height;
  } else {
    targetWidth = (int32_t)windowWidth;
    targetHeight = (int32_t)windowHeight;
  }
  // Two floats, width and height, take the 8 bytes asked for here.
  if (sizeParameter && sizeParameter->data && sizeParameter->size >= 8) {
    float size[2] = {(float)targetWidth, (float)targetHeight};
    std::memcpy(sizeParameter->data, size, sizeof size);
    scopeparameter_touch(sizeParameter);
  }
  write_identity(modelViewParameter);
  write_identity(projectionParameter);
  program = nullptr;
  for (int32_t i = 0; i < GRAPHICS_TEXTURE_UNITS; ++i) {
    unitTextures[i] = nullptr;
    ScopeParameter* p = textureParameters[i];
    if (p && p->data && p->size >= sizeof(Texture*)) {
      // Clears the texture pointers of the last frame, so a sampler reading one of these
      // parameters binds texture 0 until something sets it.
      Texture* none = nullptr;
      std::memcpy(p->data, &none, sizeof none);
      scopeparameter_touch(p);
    }
  }
  // Comes after the target size is known, because the viewport is set from it.
  bool bound = bindRenderTarget();
  if (!bound) {
    renderTarget = nullptr;
    targetWidth = (int32_t)windowWidth;
    targetHeight = (int32_t)windowHeight;
  }
  return bound;
}

// These states are not cached, so all are sent at each frame start, which undoes what the host or
// the previous frame left. If the target cannot be set, none of them is touched.
bool GraphicsDevice::bindRenderTarget() {
  log_print(LOG_LEVEL_TRACE, LOG_CAT_GRAPHICS, "OpenGL (%d) update: %d", (int)index, (int)renderTargetBinds);
  ++renderTargetBinds;
  if (!interface.setRenderTarget(this)) return false;
  gl.glEnable(gl::BLEND);
  gl.glDisable(gl::CULL_FACE);
  gl.glEnable(gl::DEPTH_TEST);
  gl.glDisable(gl::LINE_SMOOTH);
  gl.glDisable(gl::POLYGON_SMOOTH);
  gl.glDisable(gl::STENCIL_TEST);
  gl.glRenderMode(gl::RENDER);
  gl.glPolygonMode(gl::FRONT_AND_BACK, gl::FILL);
  gl.glShadeModel(gl::SMOOTH);
  gl.glBlendFunc(gl::SRC_ALPHA, gl::ONE_MINUS_SRC_ALPHA);
  gl.glCullFace(gl::BACK);
  gl.glFrontFace(gl::CCW);
  gl.glDepthFunc(gl::LEQUAL);
  gl.glDepthRange(0, 1);
  gl.glLineWidth(1);
  gl.glHint(gl::PERSPECTIVE_CORRECTION_HINT, gl::NICEST);
  gl.glHint(gl::LINE_SMOOTH_HINT, gl::NICEST);
  gl.glHint(gl::POLYGON_SMOOTH_HINT, gl::NICEST);
  gl.glViewport(0, 0, targetWidth, targetHeight);
  return true;
}

void GraphicsDevice::endFrame() {
  gl.glFlush();
  gl_check_error(this);
  // Queued objects are disposed of here, once the frame's draws have been issued.
  disposeQueued();
  // A render target lasts for one frame; later frames draw to the window unless it is set again.
  renderTarget = nullptr;
  targetWidth = (int32_t)windowWidth;
  targetHeight = (int32_t)windowHeight;
}

void GraphicsDevice::setClearColour(float r, float g, float b, float a) {
  const float e = 1.1920929e-7f;
  // Compares with the last colour sent, not the last one asked for, so a slow fade of tiny steps
  // still gets through once the steps add up.
  if (nearly_equal(clearColour[0], r, e) && nearly_equal(clearColour[1], g, e) && nearly_equal(clearColour[2], b, e) &&
      nearly_equal(clearColour[3], a, e))
    return;
  clearColour[0] = r;
  clearColour[1] = g;
  clearColour[2] = b;
  clearColour[3] = a;
  gl.glClearColor(r, g, b, a);
}

void GraphicsDevice::setClearDepth(double depth) {
  if (nearly_equal(clearDepthValue, depth, 2.220446049250313e-16)) return;
  clearDepthValue = depth;
  gl.glClearDepth(depth);
}

// The values have to be in place before glClear, which uses those current at the call.
void GraphicsDevice::clear(const ClearRecord& r) {
  setClearColour(r.red, r.green, r.blue, r.alpha);
  setClearDepth((double)r.depth);
  if (r.stencil != clearStencil) {
    clearStencil = r.stencil;
    gl.glClearStencil(r.stencil);
  }
  gl.glClear(r.mask);
}

// The results of the two loads are ignored on purpose: false is normal for an unchanged matrix.
// Only the geometry binding decides whether the draw goes ahead.
bool GraphicsDevice::loadMatricesAndBind() {
  load_matrix(this, modelViewParameter, &loadedModelView, gl::MODELVIEW);
  load_matrix(this, projectionParameter, &loadedProjection, gl::PROJECTION);
  return interface.bindGeometry(this);
}

// Consumes the streams and indices whatever happens: an empty, refused or skipped draw drops them
// too, so the caller adds them again for each draw.
void GraphicsDevice::draw(const DrawCall& call) {
  if (call.count != 0) {
    // GL takes the first vertex and the count as 32-bit signed values: a
    // draw beyond that would land on other vertices, so it is refused.
    if (call.first > (uint64_t)INT32_MAX || call.count > (uint64_t)INT32_MAX) {
      log_print(LOG_LEVEL_WARNING, LOG_CAT_GRAPHICS, "Draw refused: first vertex %llu, count %llu",
                (unsigned long long)call.first, (unsigned long long)call.count);
    } else {
      // A failed bind (an unlinked program, a missing instance) skips the
      // draw instead of drawing with whatever arrays are enabled; only
      // draws made are counted.
      if (loadMatricesAndBind() && (!call.indexed || (indices && indices->data))) {
        ++drawCount;
        primitiveCount += graphics_primitive_count(call.mode, call.count);
        if (call.indexed)
          gl.glDrawElements(call.mode, (int32_t)call.count, indices->type, indices->data);
        else
          gl.glDrawArrays(call.mode, (int32_t)call.first, (int32_t)call.count);
      }
      // Also runs after a failed bind, which may have enabled some arrays before it gave up.
      disableDrawState();
    }
  }
  streamCount = 0;
  indices = nullptr;
}

// Turns off only what the caches show as enabled, which sets the state forgetContextState counts
// on between frames. The active unit may be a different one afterwards; activeTexture follows it.
void GraphicsDevice::disableDrawState() {
  for (int32_t i = 0; i < GRAPHICS_TEXTURE_UNITS; ++i) {
    if (!textureUnits[i].enabled) continue;
    if (!setActiveTexture(gl::TEXTURE0 + (uint32_t)i)) continue;
    gl.glDisable(gl::TEXTURE_2D);
    textureUnits[i].enabled = false;
  }
  for (ClientArrayState& a : clientArrays) {
    if (!a.enabled) continue;
    gl.glDisableClientState(a.array);
    a.enabled = false;
  }
  if (!gl.glDisableVertexAttribArray) return;
  for (int32_t i = 0; i < vertexAttribCount && attribEnabled; ++i) {
    if (!attribEnabled[i]) continue;
    gl.glDisableVertexAttribArray((uint32_t)i);
    attribEnabled[i] = 0;
  }
  // Locations enabled without the cache are turned off from their own list, which then starts
  // empty for the next draw.
  for (int32_t i = 0; i < uncachedAttribCount; ++i) gl.glDisableVertexAttribArray((uint32_t)uncachedAttribs[i]);
  uncachedAttribCount = 0;
}

}  // namespace vekt
