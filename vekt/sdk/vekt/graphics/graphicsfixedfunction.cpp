// The fixed-function back ends (GL 1.1 to 1.5): drawing to the window,
// vertex streams as client arrays from client memory or from vertex
// buffers, and the vertex buffers themselves.

#include "vekt/graphics/graphicsbackend.h"

#include "vekt/core/log.h"
#include "vekt/graphics/graphicsdevice.h"

namespace vekt {

namespace graphics_backend {

const void* offset_pointer(int32_t offset) { return reinterpret_cast<const void*>((uintptr_t)(uint32_t)offset); }

namespace {

// The unit-0 texture of fixed-function drawing, for a texture-coordinate
// element: bound and enabled when its instance can be had.
bool bind_unit_texture(GraphicsDevice* d) {
  Texture* t = d->unitTextures[0];
  if (!t || !d->setActiveTexture(gl::TEXTURE0)) return false;
  d->textureBytesBound += texture_bytes(t);
  ObjectInstance* inst = d->textureInstance(t);
  if (!inst) return false;
  d->enableTexture2D();
  d->bindTexture(inst->name);
  return true;
}

}  // namespace

// One element as a fixed-function client array at `pointer` (client memory
// or an offset into the bound buffer). Texture coordinates bring the unit-0
// texture along unless a program samples its own.
void bind_fixed_element(GraphicsDevice* d, const ElementBinding& e, const void* pointer, bool unit_texture) {
  switch (e.kind) {
    case VERTEX_ELEMENT_Position:
      d->enableClientArray(0);
      d->gl.glVertexPointer(e.components, (uint32_t)e.type, e.stride, pointer);
      break;
    case VERTEX_ELEMENT_Normal:
      d->enableClientArray(3);
      d->gl.glNormalPointer((uint32_t)e.type, e.stride, pointer);
      break;
    case VERTEX_ELEMENT_Colour:
      d->enableClientArray(1);
      d->gl.glColorPointer(e.components, (uint32_t)e.type, e.stride, pointer);
      break;
    case VERTEX_ELEMENT_TexCoord0:
      if (unit_texture && !bind_unit_texture(d)) break;
      d->enableClientArray(2);
      d->gl.glTexCoordPointer(e.components, (uint32_t)e.type, e.stride, pointer);
      break;
    case VERTEX_ELEMENT_Skipped: break;
    default:
      log_print(LOG_LEVEL_WARNING, LOG_CAT_GRAPHICS, "Unhandled VertexElement: %.*s", (int)e.name.length,
                e.name.text ? e.name.text : "");
      break;
  }
}

ElementBinding binding_of(const VertexElement& e, int32_t stream) {
  ElementBinding b;
  b.name = e.name;
  b.stream = stream;
  b.offset = e.offset;
  b.stride = e.stride;
  b.components = e.components;
  b.type = e.type;
  b.kind = e.kind;
  return b;
}

// setRenderTarget

bool set_target_window(GraphicsDevice* d) {
  if (!d->renderTarget) return true;
  log_text(LOG_LEVEL_ERROR, LOG_CAT_GRAPHICS, "RenderTarget not supported by OpenGL driver");
  return false;
}

// bindGeometry

bool bind_client_memory(GraphicsDevice* d) {
  for (int32_t s = 0; s < d->streamCount; ++s) {
    VertexBuffer* vb = d->vertexBuffers[s];
    VertexFormat* vf = d->vertexFormats[s];
    if (!vb || !vf || !vb->data) continue;
    for (uint32_t j = 0; j < vf->count; ++j) {
      const VertexElement& e = vf->elements[j];
      bind_fixed_element(d, binding_of(e, s), vb->data + e.offset, true);
    }
  }
  return true;
}

bool bind_client_buffers(GraphicsDevice* d) {
  for (int32_t s = 0; s < d->streamCount; ++s) {
    VertexBuffer* vb = d->vertexBuffers[s];
    VertexFormat* vf = d->vertexFormats[s];
    if (!vb || !vf) continue;
    ObjectInstance* inst = d->bufferInstance(vb);
    if (!inst) continue;
    d->bindArrayBuffer(inst->name);
    for (uint32_t j = 0; j < vf->count; ++j) {
      const VertexElement& e = vf->elements[j];
      bind_fixed_element(d, binding_of(e, s), offset_pointer(e.offset), true);
    }
  }
  return true;
}

// Vertex buffers

bool create_vertex_buffer(GraphicsDevice* d, VertexBuffer* vb, ObjectInstance* inst) {
  d->gl.glGenBuffers(1, &inst->name);
  d->bindArrayBuffer(inst->name);
  d->gl.glBufferData(gl::ARRAY_BUFFER, (intptr_t)vb->size, nullptr, gl::DYNAMIC_DRAW);
  return true;
}

bool upload_vertex_buffer(GraphicsDevice* d, VertexBuffer* vb, ObjectInstance* inst) {
  d->bindArrayBuffer(inst->name);
  if (vb->dirtySize == 0) return true;
  if (!vb->data || vb->dirtyOffset > vb->size || vb->dirtySize > vb->size - vb->dirtyOffset) return false;
  d->gl.glBufferSubData(gl::ARRAY_BUFFER, (intptr_t)vb->dirtyOffset, (intptr_t)vb->dirtySize,
                        vb->data + vb->dirtyOffset);
  return true;
}

void destroy_vertex_buffer(GraphicsDevice* d, ObjectInstance* inst) {
  d->gl.glDeleteBuffers(1, &inst->name);
  d->forgetBuffer(inst->name);  // unbound by GL, as deleted textures are
}

}  // namespace graphics_backend

}  // namespace vekt
