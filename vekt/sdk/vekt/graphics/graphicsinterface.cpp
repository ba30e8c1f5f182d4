// The five back-end sets: render-target binding, geometry binding, and the
// create, upload and destroy operations of every GPU resource.

#include "vekt/graphics/graphicsinterface.h"

#include <algorithm>
#include <cstring>

#include "vekt/core/heap.h"
#include "vekt/core/log.h"
#include "vekt/graphics/graphicsdevice.h"

namespace vekt {

namespace {

template <typename... A>
bool op_fail(A...) {
  return false;
}
template <typename... A>
void op_nothing(A...) {}

const void* offset_pointer(int32_t offset) { return reinterpret_cast<const void*>((uintptr_t)(uint32_t)offset); }

bool read_binding(const ScopeParameter* p, ElementBinding* b) {
  if (!p || !p->data || p->size < sizeof(ElementBinding)) return false;
  std::memcpy(b, p->data, sizeof *b);
  return true;
}

void write_binding(ScopeParameter* p, const ElementBinding& b) {
  if (!p || !p->data || p->size < sizeof(ElementBinding)) return;
  std::memcpy(p->data, &b, sizeof b);
  scopeparameter_touch(p);
}

uint64_t texture_bytes(const Texture* t) {
  return (uint64_t)pixelformat_bytes_per_pixel(t->pixels.format) * (uint64_t)(t->pixels.width < 0 ? 0 : t->pixels.width) *
         (uint64_t)(t->pixels.height < 0 ? 0 : t->pixels.height);
}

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

bool set_target_framebuffer(GraphicsDevice* d) {
  RenderTarget* rt = d->renderTarget;
  if (!rt) {
    // The host's own framebuffer: 0 for a window, a widget's object otherwise.
    d->gl.glBindFramebuffer(gl::FRAMEBUFFER, d->defaultFramebuffer);
    return true;
  }
  ObjectInstance* inst = d->bufferInstance(rt);
  if (!inst) {
    log_text(LOG_LEVEL_ERROR, LOG_CAT_GRAPHICS, "Failed to set RenderTarget");
    return false;
  }
  d->gl.glBindFramebuffer(gl::FRAMEBUFFER, inst->name);
  return true;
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

void bind_attribute_from(GraphicsDevice* d, const ElementBinding& b, int32_t location) {
  ObjectInstance* vbi = d->bufferInstance(d->vertexBuffers[b.stream]);
  if (!vbi) return;
  d->bindArrayBuffer(vbi->name);
  if (b.kind == VERTEX_ELEMENT_Generic) {
    if (location < 0) return;
    d->enableVertexAttrib(location);
    d->gl.glVertexAttribPointer((uint32_t)location, b.components, (uint32_t)b.type, 0, b.stride,
                                offset_pointer(b.offset));
    return;
  }
  bind_fixed_element(d, b, offset_pointer(b.offset), false);
}

void send_uniform(GraphicsDevice* d, ProgramInstance* pi, ShaderUniform* u) {
  ScopeParameter* p = u->parameter;
  const float* data = static_cast<const float*>(p->data);
  static const uint32_t k_floats[] = {1, 2, 3, 4};
  switch (u->kind) {
    case 0:
    case 1:
    case 2:
    case 3: {
      uint64_t per = 4ull * k_floats[u->kind];
      int32_t n = (int32_t)(p->size / per < u->arraySize ? p->size / per : u->arraySize);
      if (!data || n <= 0) return;
      if (u->kind == 0) d->gl.glUniform1fv((int32_t)u->location, n, data);
      if (u->kind == 1) d->gl.glUniform2fv((int32_t)u->location, n, data);
      if (u->kind == 2) d->gl.glUniform3fv((int32_t)u->location, n, data);
      if (u->kind == 3) d->gl.glUniform4fv((int32_t)u->location, n, data);
      return;
    }
    case 14: {
      int32_t n = (int32_t)(p->size / 64 < u->arraySize ? p->size / 64 : u->arraySize);
      if (data && n > 0) d->gl.glUniformMatrix4fv((int32_t)u->location, n, 0, data);
      return;
    }
    default:
      log_print(LOG_LEVEL_WARNING, LOG_CAT_GRAPHICS, "Unhandled ShaderUniform: %s", p->name.text);
      return;
  }
}

// Every sampler has its own unit, fixed at upload, and is bound through the
// cache at every draw: another draw may have bound something else there.
void bind_sampler(GraphicsDevice* d, ShaderUniform* u) {
  if (u->unit < 0 || !d->setActiveTexture(gl::TEXTURE0 + (uint32_t)u->unit)) return;
  ScopeParameter* p = u->parameter;
  Texture* t = nullptr;
  if (p->data && p->size >= sizeof t) std::memcpy(&t, p->data, sizeof t);
  ObjectInstance* inst = nullptr;
  if (t) {
    d->textureBytesBound += texture_bytes(t);
    inst = d->textureInstance(t);
  }
  if (inst) {
    d->enableTexture2D();
    d->bindTexture(inst->name);
  } else {
    d->bindTexture(0);
  }
  ResourceStamp now{p->id, p->version};
  if (!stamp_equal(now, u->stamp)) {
    u->stamp = now;
    d->gl.glUniform1i((int32_t)u->location, u->unit);
  }
}

bool bind_program(GraphicsDevice* d) {
  if (!d->program) {
    d->gl.glUseProgram(0);
    return bind_client_buffers(d);
  }
  ProgramInstance* pi = d->programInstance(d->program);
  if (!pi) return false;
  if (!pi->linked) {
    if (!pi->skipLogged)
      log_text(LOG_LEVEL_WARNING, LOG_CAT_GRAPHICS, "Program not linked: its draws are skipped");
    pi->skipLogged = true;
    return false;
  }
  d->gl.glUseProgram(pi->program);

  VertexFormatInstance* formats[GRAPHICS_MAX_STREAMS] = {};
  for (int32_t i = 0; i < d->streamCount; ++i) {
    VertexFormat* vf = d->vertexFormats[i];
    if (!vf || !(formats[i] = d->vertexFormatInstance(vf))) continue;
    for (uint32_t j = 0; j < vf->count; ++j) write_binding(formats[i]->parameters[j], binding_of(vf->elements[j], i));
  }

  const ElementBinding unbound = element_binding_unbound();
  for (uint64_t a = 0; a < pi->attributes.count; ++a) {
    ShaderAttribute& attr = pi->attributes.data[a];
    ElementBinding b;
    if (!read_binding(attr.parameter, &b) || b.stream == -1) continue;
    if (b.stream >= 0 && b.stream < d->streamCount) bind_attribute_from(d, b, attr.location);
    write_binding(attr.parameter, unbound);
  }

  // Elements no attribute took: drivers that do not list the built-ins get
  // their fixed-function arrays from the streams, and no binding is left
  // over for a later draw whose streams do not have it.
  for (int32_t i = 0; i < d->streamCount; ++i) {
    VertexFormat* vf = d->vertexFormats[i];
    if (!formats[i]) continue;
    for (uint32_t j = 0; j < vf->count; ++j) {
      ElementBinding b;
      if (!read_binding(formats[i]->parameters[j], &b) || b.stream != i) continue;
      if (b.kind <= VERTEX_ELEMENT_TexCoord0) bind_attribute_from(d, b, -1);
      write_binding(formats[i]->parameters[j], unbound);
    }
  }

  for (uint64_t k = 0; k < pi->uniforms.count; ++k) {
    ShaderUniform* u = &pi->uniforms.data[k];
    if (!u->parameter) continue;
    if (u->kind == 21) {
      bind_sampler(d, u);
      continue;
    }
    ResourceStamp now{u->parameter->id, u->parameter->version};
    if (stamp_equal(now, u->stamp)) continue;
    u->stamp = now;
    send_uniform(d, pi, u);
  }
  return true;
}

// Programs

// Appends the info log of a shader or program to the log entry being
// written; both kinds are read with the same pair of calls.
void write_info_log(uint32_t object, void (*getiv)(uint32_t, uint32_t, int32_t*),
                    void (*getlog)(uint32_t, int32_t, int32_t*, char*)) {
  int32_t info = 0;
  getiv(object, gl::INFO_LOG_LENGTH, &info);
  if (info <= 0) return;
  char* buffer = static_cast<char*>(heap_alloc((uint64_t)info + 1, 1, VEKT_HEAP_TAG));
  if (!buffer) return;
  int32_t written = 0;
  getlog(object, info, &written, buffer);
  buffer[written > 0 && written <= info ? written : 0] = 0;
  log_write(buffer);
  heap_free(buffer, VEKT_HEAP_TAG);
}

bool compile_shader(GraphicsDevice* d, uint32_t shader, const string_t& source) {
  const char* text = source.text;
  int32_t length = (int32_t)source.length;
  d->gl.glShaderSource(shader, 1, &text, &length);
  d->gl.glCompileShader(shader);
  int32_t status = 0;
  d->gl.glGetShaderiv(shader, gl::COMPILE_STATUS, &status);
  if (status) return true;
  if (log_begin(LOG_LEVEL_ERROR, LOG_CAT_GRAPHICS)) {
    log_write("Failed to compile shader source:\n");
    log_write(source.text);
    write_info_log(shader, d->gl.glGetShaderiv, d->gl.glGetShaderInfoLog);
    log_end();
  }
  return false;
}

void log_link_failure(GraphicsDevice* d, Program* p, uint32_t program) {
  if (!log_begin(LOG_LEVEL_ERROR, LOG_CAT_GRAPHICS)) return;
  log_write("Failed to link program\n");
  log_write(p->vertexText.text);
  log_write(p->fragmentText.text);
  write_info_log(program, d->gl.glGetProgramiv, d->gl.glGetProgramInfoLog);
  log_end();
}

struct uniform_kind_t {
  uint32_t type;
  int32_t kind;
  uint64_t size;  // per array element
  uint64_t alignment;
};

const uniform_kind_t k_uniform_kinds[] = {
    {gl::FLOAT, 0, 4, 4},          {gl::FLOAT_VEC2, 1, 8, 4},     {gl::FLOAT_VEC3, 2, 12, 4},
    {gl::FLOAT_VEC4, 3, 16, 4},    {gl::INT, 4, 4, 4},            {gl::INT_VEC2, 5, 8, 4},
    {gl::INT_VEC3, 6, 12, 4},      {gl::INT_VEC4, 7, 16, 4},      {gl::BOOL, 8, 1, 1},
    {gl::BOOL_VEC2, 9, 2, 1},      {gl::BOOL_VEC3, 10, 3, 1},     {gl::BOOL_VEC4, 11, 4, 1},
    {gl::FLOAT_MAT2, 12, 16, 4},   {gl::FLOAT_MAT3, 13, 36, 4},   {gl::FLOAT_MAT4, 14, 64, 4},
    {gl::FLOAT_MAT2x3, 15, 24, 4}, {gl::FLOAT_MAT2x4, 16, 32, 4}, {gl::FLOAT_MAT3x2, 17, 24, 4},
    {gl::FLOAT_MAT3x4, 18, 48, 4}, {gl::FLOAT_MAT4x2, 19, 32, 4}, {gl::FLOAT_MAT4x3, 20, 48, 4},
};

bool uniform_kind(uint32_t type, int32_t array_size, int32_t* kind, uint64_t* size, uint64_t* alignment) {
  if (type >= gl::SAMPLER_1D && type <= gl::SAMPLER_2D_SHADOW) {
    *kind = 21;
    *size = 8;  // one Texture pointer, whatever the array size
    *alignment = 8;
    return true;
  }
  for (const uniform_kind_t& k : k_uniform_kinds) {
    if (k.type != type) continue;
    *kind = k.kind;
    *size = k.size * (uint64_t)(array_size > 0 ? array_size : 1);
    *alignment = k.alignment;
    return true;
  }
  return false;
}

bool create_program(GraphicsDevice* d, Program*, ProgramInstance* pi) {
  pi->program = d->gl.glCreateProgram();
  pi->vertexShader = d->gl.glCreateShader(gl::VERTEX_SHADER);
  pi->fragmentShader = d->gl.glCreateShader(gl::FRAGMENT_SHADER);
  vector_init_x32(&pi->uniforms, 4, false);
  vector_init_x16(&pi->attributes, 4, false);
  return true;
}

bool upload_program(GraphicsDevice* d, Program* p, ProgramInstance* pi) {
  pi->uniforms.count = 0;
  pi->attributes.count = 0;
  pi->linked = false;
  pi->skipLogged = false;
  if (!compile_shader(d, pi->vertexShader, p->vertexText)) return false;
  if (!compile_shader(d, pi->fragmentShader, p->fragmentText)) return false;
  d->gl.glAttachShader(pi->program, pi->vertexShader);
  d->gl.glAttachShader(pi->program, pi->fragmentShader);
  d->gl.glLinkProgram(pi->program);
  int32_t status = 0;
  d->gl.glGetProgramiv(pi->program, gl::LINK_STATUS, &status);
  if (!status) {
    log_link_failure(d, p, pi->program);
    return false;
  }

  int32_t uniforms = 0, attributes = 0, uniform_length = 0, attribute_length = 0;
  d->gl.glGetProgramiv(pi->program, gl::ACTIVE_UNIFORMS, &uniforms);
  d->gl.glGetProgramiv(pi->program, gl::ACTIVE_ATTRIBUTES, &attributes);
  d->gl.glGetProgramiv(pi->program, gl::ACTIVE_UNIFORM_MAX_LENGTH, &uniform_length);
  d->gl.glGetProgramiv(pi->program, gl::ACTIVE_ATTRIBUTE_MAX_LENGTH, &attribute_length);
  int32_t longest = uniform_length > attribute_length ? uniform_length : attribute_length;
  if (longest < 0) longest = 0;
  char* name = static_cast<char*>(heap_alloc((uint64_t)longest + 1, 1, VEKT_HEAP_TAG));
  if (!name) {
    log_text(LOG_LEVEL_ERROR, LOG_CAT_GRAPHICS, "Failed to create buffer for Program");
    return false;
  }

  int32_t next_unit = 0;
  for (int32_t i = 0; i < uniforms; ++i) {
    std::memset(name, 0, (size_t)longest + 1);
    int32_t length = 0, array_size = 0;
    uint32_t type = 0;
    d->gl.glGetActiveUniform(pi->program, (uint32_t)i, longest + 1, &length, &array_size, &type, name);
    log_print(LOG_LEVEL_VERBOSE, LOG_CAT_GRAPHICS, "Processing shader uniform: %s", name);
    int32_t location = d->gl.glGetUniformLocation(pi->program, name);
    if (location < 0) continue;
    ShaderUniform u;
    u.location = (uint32_t)location;
    u.arraySize = (uint32_t)(array_size > 0 ? array_size : 1);
    u.stamp = ResourceStamp{graphics_serial_id(), 1};
    uint64_t size = 0, alignment = 0;
    if (!uniform_kind(type, array_size, &u.kind, &size, &alignment)) {
      log_print(LOG_LEVEL_WARNING, LOG_CAT_GRAPHICS, "Unhandled GL shader uniform type: 0x%x", (unsigned)type);
      continue;
    }
    u.parameter = d->scope.get(strview_make(name), size, alignment);
    if (!u.parameter) continue;
    if (u.kind == 21) {
      if (next_unit < GRAPHICS_TEXTURE_UNITS)
        u.unit = next_unit++;
      else
        log_print(LOG_LEVEL_WARNING, LOG_CAT_GRAPHICS, "No texture unit left for sampler: %s", name);
    }
    detail::vector_push(&pi->uniforms, u);
  }

  const ElementBinding unbound = element_binding_unbound();
  for (int32_t i = 0; i < attributes; ++i) {
    std::memset(name, 0, (size_t)longest + 1);
    int32_t length = 0, array_size = 0;
    uint32_t type = 0;
    d->gl.glGetActiveAttrib(pi->program, (uint32_t)i, longest + 1, &length, &array_size, &type, name);
    log_print(LOG_LEVEL_VERBOSE, LOG_CAT_GRAPHICS, "Processing shader attribute: %s", name);
    ShaderAttribute a;
    a.location = d->gl.glGetAttribLocation(pi->program, name);
    a.parameter = d->scope.get(strview_make(name), sizeof(ElementBinding), 8);
    if (!a.parameter) continue;
    write_binding(a.parameter, unbound);
    detail::vector_push(&pi->attributes, a);
  }
  heap_free(name, VEKT_HEAP_TAG);
  pi->linked = true;
  return true;
}

void destroy_program(GraphicsDevice* d, ProgramInstance* pi) {
  d->gl.glDeleteProgram(pi->program);
  d->gl.glDeleteShader(pi->vertexShader);
  d->gl.glDeleteShader(pi->fragmentShader);
  vector_free(&pi->uniforms);
  vector_free(&pi->attributes);
}

// Textures

bool create_texture(GraphicsDevice* d, Texture* t, ObjectInstance* inst) {
  PixelTransfer x;
  if (!pixelformat_transfer(t->pixels.format, &x)) {
    log_print(LOG_LEVEL_ERROR, LOG_CAT_GRAPHICS, "Unknown pixel format for texture: 0x%x", (unsigned)t->pixels.format);
    return false;
  }
  d->gl.glGenTextures(1, &inst->name);
  d->bindTexture(inst->name);
  d->gl.glTexImage2D(gl::TEXTURE_2D, 0, x.internalFormat, t->pixels.width, t->pixels.height, 0, x.format, x.type,
                     nullptr);
  return true;
}

bool is_linear_mipmap(int32_t filter) {
  return filter == (int32_t)gl::LINEAR_MIPMAP_NEAREST || filter == (int32_t)gl::LINEAR_MIPMAP_LINEAR;
}

bool upload_texture(GraphicsDevice* d, Texture* t, ObjectInstance* inst, bool mipmaps) {
  PixelTransfer x;
  if (!pixelformat_transfer(t->pixels.format, &x)) return false;
  const pixelbuffer_t& px = t->pixels;
  d->enableTexture2D();
  d->bindTexture(inst->name);
  d->gl.glTexParameteri(gl::TEXTURE_2D, gl::TEXTURE_WRAP_S, (int32_t)gl::CLAMP_TO_EDGE);
  d->gl.glTexParameteri(gl::TEXTURE_2D, gl::TEXTURE_WRAP_T, (int32_t)gl::CLAMP_TO_EDGE);
  int32_t min_filter = t->minFilter, mag_filter = t->magFilter;
  if (!mipmaps) {
    if (is_linear_mipmap(min_filter)) min_filter = (int32_t)gl::LINEAR;
    if (is_linear_mipmap(mag_filter)) mag_filter = (int32_t)gl::LINEAR;
  }
  d->gl.glTexParameteri(gl::TEXTURE_2D, gl::TEXTURE_MIN_FILTER, min_filter);
  d->gl.glTexParameteri(gl::TEXTURE_2D, gl::TEXTURE_MAG_FILTER, mag_filter);
  if (mipmaps && (is_linear_mipmap(min_filter) || is_linear_mipmap(mag_filter)))
    d->gl.glTexParameteri(gl::TEXTURE_2D, gl::GENERATE_MIPMAP, 1);
  d->gl.glPixelStorei(gl::UNPACK_ROW_LENGTH, px.stride);
  d->gl.glPixelStorei(gl::UNPACK_ALIGNMENT, 1);
  // Render-target textures have no pixels to send. GL reads the whole
  // rectangle, so a buffer smaller than its rows claim is refused.
  if (!px.data || px.width <= 0 || px.height <= 0) {
    d->bytesUploaded += texture_bytes(t);
    return true;
  }
  uint64_t b = pixelformat_bytes_per_pixel(px.format);
  uint64_t needed = b * ((uint64_t)px.width + (uint64_t)(px.height - 1) * (uint64_t)px.stride);
  if (px.stride < px.width || needed > px.size) return false;
  // The first upload fills the whole texture; later ones only the part that
  // changes, when the texture names one.
  int32_t width = px.width, height = px.height;
  if (inst->filled && t->usedWidth > 0 && t->usedHeight > 0) {
    width = std::min(width, t->usedWidth);
    height = std::min(height, t->usedHeight);
  }
  d->gl.glTexSubImage2D(gl::TEXTURE_2D, 0, 0, 0, width, height, x.format, x.type, px.data);
  d->bytesUploaded += b * (uint64_t)width * (uint64_t)height;
  inst->filled = true;
  return true;
}

bool upload_texture_mipmaps(GraphicsDevice* d, Texture* t, ObjectInstance* inst) {
  return upload_texture(d, t, inst, true);
}
bool upload_texture_plain(GraphicsDevice* d, Texture* t, ObjectInstance* inst) {
  return upload_texture(d, t, inst, false);
}

void destroy_object_texture(GraphicsDevice* d, ObjectInstance* inst) { d->gl.glDeleteTextures(1, &inst->name); }

// Vertex buffers and formats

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

void destroy_vertex_buffer(GraphicsDevice* d, ObjectInstance* inst) { d->gl.glDeleteBuffers(1, &inst->name); }

bool create_vertex_format(GraphicsDevice*, VertexFormat*, VertexFormatInstance* inst) {
  for (int32_t& l : inst->locations) l = -1;
  return true;
}

bool upload_vertex_format(GraphicsDevice* d, VertexFormat* vf, VertexFormatInstance* inst) {
  for (uint32_t i = 0; i < (uint32_t)VERTEXFORMAT_MAX_ELEMENTS; ++i) {
    inst->parameters[i] = i < vf->count ? d->scope.get(vf->names[i], sizeof(ElementBinding), 8) : nullptr;
    inst->locations[i] = -1;
  }
  return true;
}

// Render targets

bool create_render_target(GraphicsDevice* d, RenderTarget*, ObjectInstance* inst) {
  d->gl.glGenFramebuffers(1, &inst->name);
  return true;
}

bool upload_render_target(GraphicsDevice* d, RenderTarget* rt, ObjectInstance* inst) {
  d->textureBytesBound += texture_bytes(&rt->colour) + texture_bytes(&rt->depth);
  ObjectInstance* colour = d->textureInstance(&rt->colour);
  ObjectInstance* depth = d->textureInstance(&rt->depth);
  if (!colour || !depth) {
    log_text(LOG_LEVEL_ERROR, LOG_CAT_GRAPHICS, "Failed to create RenderTarget");
    return false;
  }
  d->gl.glDisable(gl::STENCIL_TEST);
  d->gl.glBindFramebuffer(gl::FRAMEBUFFER, inst->name);
  d->gl.glFramebufferTexture2D(gl::FRAMEBUFFER, gl::COLOR_ATTACHMENT0, gl::TEXTURE_2D, colour->name, 0);
  d->gl.glFramebufferTexture2D(gl::FRAMEBUFFER, gl::DEPTH_ATTACHMENT, gl::TEXTURE_2D, depth->name, 0);
  uint32_t status = d->gl.glCheckFramebufferStatus(gl::FRAMEBUFFER);
  if (status == gl::FRAMEBUFFER_COMPLETE) return true;
  log_print(LOG_LEVEL_ERROR, LOG_CAT_GRAPHICS, "Failed to upload RenderTarget: 0x%x", (unsigned)status);
  return false;
}

void destroy_render_target(GraphicsDevice* d, ObjectInstance* inst) { d->gl.glDeleteFramebuffers(1, &inst->name); }

}  // namespace

bool pixelformat_transfer(uint32_t pixelformat, PixelTransfer* out) {
  switch (pixelformat) {
    case PIXELFORMAT_L8: *out = {(int32_t)gl::LUMINANCE8, gl::LUMINANCE, gl::UNSIGNED_BYTE}; return true;
    case PIXELFORMAT_LA8: *out = {(int32_t)gl::LUMINANCE8_ALPHA8, gl::LUMINANCE_ALPHA, gl::UNSIGNED_BYTE}; return true;
    case PIXELFORMAT_RGB8: *out = {(int32_t)gl::RGB8, gl::RGB, gl::UNSIGNED_BYTE}; return true;
    case PIXELFORMAT_RGBA8: *out = {(int32_t)gl::RGBA8, gl::RGBA, gl::UNSIGNED_BYTE}; return true;
    case PIXELFORMAT_RGB16: *out = {(int32_t)gl::RGB16, gl::RGB, gl::UNSIGNED_SHORT}; return true;
    case PIXELFORMAT_RGBA16: *out = {(int32_t)gl::RGBA16, gl::RGBA, gl::UNSIGNED_SHORT}; return true;
    case PIXELFORMAT_DEPTH32:
      *out = {(int32_t)gl::DEPTH_COMPONENT32, gl::DEPTH_COMPONENT, gl::UNSIGNED_INT};
      return true;
    default: return false;
  }
}

void graphicsinterface_defaults(GraphicsInterface* t) {
  t->setRenderTarget = op_fail<GraphicsDevice*>;
  t->bindGeometry = op_fail<GraphicsDevice*>;
  t->createProgram = op_fail<GraphicsDevice*, Program*, ProgramInstance*>;
  t->createTexture = op_fail<GraphicsDevice*, Texture*, ObjectInstance*>;
  t->createVertexBuffer = op_fail<GraphicsDevice*, VertexBuffer*, ObjectInstance*>;
  t->createVertexFormat = op_fail<GraphicsDevice*, VertexFormat*, VertexFormatInstance*>;
  t->createRenderTarget = op_fail<GraphicsDevice*, RenderTarget*, ObjectInstance*>;
  t->uploadProgram = op_fail<GraphicsDevice*, Program*, ProgramInstance*>;
  t->uploadTexture = op_fail<GraphicsDevice*, Texture*, ObjectInstance*>;
  t->uploadVertexBuffer = op_fail<GraphicsDevice*, VertexBuffer*, ObjectInstance*>;
  t->uploadVertexFormat = op_fail<GraphicsDevice*, VertexFormat*, VertexFormatInstance*>;
  t->uploadRenderTarget = op_fail<GraphicsDevice*, RenderTarget*, ObjectInstance*>;
  t->destroyProgram = op_nothing<GraphicsDevice*, ProgramInstance*>;
  t->destroyTexture = op_nothing<GraphicsDevice*, ObjectInstance*>;
  t->destroyVertexBuffer = op_nothing<GraphicsDevice*, ObjectInstance*>;
  t->destroyVertexFormat = op_nothing<GraphicsDevice*, VertexFormatInstance*>;
  t->destroyRenderTarget = op_nothing<GraphicsDevice*, ObjectInstance*>;
}

void graphicsinterface_fill(GraphicsInterface* t, GraphicsInterfaceSet set, bool framebuffers) {
  t->setRenderTarget = set_target_window;
  t->bindGeometry = bind_client_memory;
  t->createTexture = create_texture;
  t->uploadTexture = set == GRAPHICS_INTERFACE_v1_1 ? upload_texture_plain : upload_texture_mipmaps;
  t->destroyTexture = destroy_object_texture;
  if (set >= GRAPHICS_INTERFACE_v1_5) {
    t->bindGeometry = bind_client_buffers;
    t->createVertexBuffer = create_vertex_buffer;
    t->uploadVertexBuffer = upload_vertex_buffer;
    t->destroyVertexBuffer = destroy_vertex_buffer;
  }
  if (set >= GRAPHICS_INTERFACE_v2_0) {
    t->bindGeometry = bind_program;
    t->createProgram = create_program;
    t->createVertexFormat = create_vertex_format;
    t->uploadProgram = upload_program;
    t->uploadVertexFormat = upload_vertex_format;
    t->destroyProgram = destroy_program;
  }
  // GL 3.0 without the framebuffer entry points draws to the window only.
  if (set >= GRAPHICS_INTERFACE_v3_0 && framebuffers) {
    t->setRenderTarget = set_target_framebuffer;
    t->createRenderTarget = create_render_target;
    t->uploadRenderTarget = upload_render_target;
    t->destroyRenderTarget = destroy_render_target;
  }
}

}  // namespace vekt
