// What a program draw binds: the attributes from the vertex streams, the
// uniforms whose parameters changed and a texture unit for every sampler.

#include "vekt/graphics/graphicsbackend.h"

#include <cstring>

#include "vekt/core/log.h"
#include "vekt/graphics/graphicsdevice.h"

namespace vekt {

namespace graphics_backend {

namespace {

// False means b was not filled, so callers must not use it. The record can be null and its block
// can be missing or too small.
bool read_binding(const ScopeParameter* p, ElementBinding* b) {
  if (!p || !p->data || p->size < sizeof(ElementBinding)) return false;
  std::memcpy(b, p->data, sizeof *b);
  return true;
}

}  // namespace

// Keeps the same guard as read_binding, so a parameter without room for a binding is skipped by
// both. The touch lets anything that compares stamps see the change.
void write_binding(ScopeParameter* p, const ElementBinding& b) {
  if (!p || !p->data || p->size < sizeof(ElementBinding)) return;
  std::memcpy(p->data, &b, sizeof b);
  scopeparameter_touch(p);
}

namespace {

// Uses b.stream as an index unchecked, so callers must have it within the streams of this draw. A
// location of -1 serves the fixed-function kinds only; a generic element with it is dropped.
void bind_attribute_from(GraphicsDevice* d, const ElementBinding& b, int32_t location) {
  ObjectInstance* vbi = d->bufferInstance(d->vertexBuffers[b.stream]);
  if (!vbi) return;
  // Must come before the pointer calls: GL ties an attribute pointer to the buffer bound at that
  // moment and reads the offset relative to it.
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

// The caller has already stored the new stamp, so a value dropped here is not tried again until
// the parameter's version moves.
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
      // Sends whole elements only, and no more than the shader declares. With kind 2, 28 bytes of
      // data and an array of 4, per is 12, 28 / 12 gives 2, and two elements are sent.
      int32_t n = (int32_t)(p->size / per < u->arraySize ? p->size / per : u->arraySize);
      if (!data || n <= 0) return;
      if (u->kind == 0) d->gl.glUniform1fv((int32_t)u->location, n, data);
      if (u->kind == 1) d->gl.glUniform2fv((int32_t)u->location, n, data);
      if (u->kind == 2) d->gl.glUniform3fv((int32_t)u->location, n, data);
      if (u->kind == 3) d->gl.glUniform4fv((int32_t)u->location, n, data);
      return;
    }
    case 14: {
      // A 4 x 4 float matrix takes 64 bytes; the 0 passed below tells GL not to transpose, so the
      // data is column by column.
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
    // Counted at every draw, so one texture sampled by ten draws adds its size ten times.
    d->textureBytesBound += texture_bytes(t);
    inst = d->textureInstance(t);
  }
  if (inst) {
    d->enableTexture2D();
    d->bindTexture(inst->name);
  } else {
    // Without this the sampler would read whatever an earlier draw left on the unit.
    d->bindTexture(0);
  }
  ResourceStamp now{p->id, p->version};
  if (!stamp_equal(now, u->stamp)) {
    u->stamp = now;
    d->gl.glUniform1i((int32_t)u->location, u->unit);
  }
}

}  // namespace

// Works through parameters shared by name: the streams write their bindings, the attributes take
// them, leftovers are cleared, then uniforms go out. A false return makes draw() skip the call.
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
  // Has to precede the uniform calls, which act on the program in use.
  d->gl.glUseProgram(pi->program);

  VertexFormatInstance* formats[GRAPHICS_MAX_STREAMS] = {};
  for (int32_t i = 0; i < d->streamCount; ++i) {
    VertexFormat* vf = d->vertexFormats[i];
    if (!vf || !(formats[i] = d->vertexFormatInstance(vf))) continue;
    // When two streams name the same element, the later one overwrites the binding and wins.
    for (uint32_t j = 0; j < vf->count; ++j) write_binding(formats[i]->parameters[j], binding_of(vf->elements[j], i));
  }

  const ElementBinding unbound = element_binding_unbound();
  for (uint64_t a = 0; a < pi->attributes.count; ++a) {
    ShaderAttribute& attr = pi->attributes.data[a];
    ElementBinding b;
    if (!read_binding(attr.parameter, &b) || b.stream == -1) continue;
    if (b.stream >= 0 && b.stream < d->streamCount) bind_attribute_from(d, b, attr.location);
    // Marks the binding as taken, so that the loop over leftovers does not bind it a second time.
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
      // Passes over bindings already taken and those a different stream overwrote: if streams 0
      // and 1 share a name, only stream 1 handles it.
      if (!read_binding(formats[i]->parameters[j], &b) || b.stream != i) continue;
      if (b.kind <= VERTEX_ELEMENT_TexCoord0) bind_attribute_from(d, b, -1);
      write_binding(formats[i]->parameters[j], unbound);
    }
  }

  for (uint64_t k = 0; k < pi->uniforms.count; ++k) {
    ShaderUniform* u = &pi->uniforms.data[k];
    if (!u->parameter) continue;
    // Samplers come before the stamp check because unit bindings are shared by all programs, while
    // plain uniform values stay in the program object between draws.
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

}  // namespace graphics_backend

}  // namespace vekt
