#pragma once
// The operations of the back-end families that the table is filled from,
// and the helpers they share; for the graphics module's own files only.

#include <cstdint>

#include "vekt/graphics/graphicsinterface.h"
#include "vekt/graphics/resources.h"

namespace vekt {

struct ScopeParameter;

namespace graphics_backend {

// Fixed function (graphicsfixedfunction.cpp).
const void* offset_pointer(int32_t offset);
void bind_fixed_element(GraphicsDevice* d, const ElementBinding& e, const void* pointer, bool unit_texture);
ElementBinding binding_of(const VertexElement& e, int32_t stream);
bool set_target_window(GraphicsDevice* d);
bool bind_client_memory(GraphicsDevice* d);
bool bind_client_buffers(GraphicsDevice* d);
bool create_vertex_buffer(GraphicsDevice* d, VertexBuffer* vb, ObjectInstance* inst);
bool upload_vertex_buffer(GraphicsDevice* d, VertexBuffer* vb, ObjectInstance* inst);
void destroy_vertex_buffer(GraphicsDevice* d, ObjectInstance* inst);

// Program draws (graphicsuniforms.cpp).
void write_binding(ScopeParameter* p, const ElementBinding& b);
bool bind_program(GraphicsDevice* d);

// Programs and vertex formats (graphicsprogram.cpp).
bool create_program(GraphicsDevice* d, Program*, ProgramInstance* pi);
bool upload_program(GraphicsDevice* d, Program* p, ProgramInstance* pi);
void destroy_program(GraphicsDevice* d, ProgramInstance* pi);
bool create_vertex_format(GraphicsDevice*, VertexFormat*, VertexFormatInstance* inst);
bool upload_vertex_format(GraphicsDevice* d, VertexFormat* vf, VertexFormatInstance* inst);

// Textures (graphicstextures.cpp).
uint64_t texture_bytes(const Texture* t);
bool create_texture(GraphicsDevice* d, Texture* t, ObjectInstance* inst);
bool upload_texture_mipmaps(GraphicsDevice* d, Texture* t, ObjectInstance* inst);
bool upload_texture_plain(GraphicsDevice* d, Texture* t, ObjectInstance* inst);
void destroy_object_texture(GraphicsDevice* d, ObjectInstance* inst);

// Render targets (graphicsframebuffer.cpp).
bool set_target_framebuffer(GraphicsDevice* d);
bool create_render_target(GraphicsDevice* d, RenderTarget*, ObjectInstance* inst);
bool upload_render_target(GraphicsDevice* d, RenderTarget* rt, ObjectInstance* inst);
void destroy_render_target(GraphicsDevice* d, ObjectInstance* inst);

}  // namespace graphics_backend

}  // namespace vekt
