// Render targets (GL 3.0 with framebuffer objects): binding the target or
// the host's framebuffer, and the framebuffers with their two textures.

#include "vekt/graphics/graphicsbackend.h"

#include "vekt/core/log.h"
#include "vekt/graphics/graphicsdevice.h"

namespace vekt {

namespace graphics_backend {

// Binds on every call, since the device caches texture and buffer bindings but not the framebuffer
// binding.
bool set_target_framebuffer(GraphicsDevice* d) {
  RenderTarget* rt = d->renderTarget;
  if (!rt) {
    // The host's own framebuffer: 0 for a window, a widget's object otherwise.
    d->gl.glBindFramebuffer(gl::FRAMEBUFFER, d->defaultFramebuffer);
    return true;
  }
  // This may run upload_render_target, which binds a framebuffer of its own, so the bind for
  // drawing has to come after it.
  ObjectInstance* inst = d->bufferInstance(rt);
  if (!inst) {
    log_text(LOG_LEVEL_ERROR, LOG_CAT_GRAPHICS, "Failed to set RenderTarget");
    return false;
  }
  d->gl.glBindFramebuffer(gl::FRAMEBUFFER, inst->name);
  return true;
}

// Only a name is made here; the attachments follow in upload_render_target.
bool create_render_target(GraphicsDevice* d, RenderTarget*, ObjectInstance* inst) {
  d->gl.glGenFramebuffers(1, &inst->name);
  return true;
}

bool upload_render_target(GraphicsDevice* d, RenderTarget* rt, ObjectInstance* inst) {
  d->textureBytesBound += texture_bytes(&rt->colour) + texture_bytes(&rt->depth);
  // Both textures need instances, and with them GL names, before they can be attached.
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
  // Attaching alone does not show whether the pair can be drawn to, so completeness is asked for.
  // A status of 0x8cd6, for instance, is an incomplete attachment, and the upload fails.
  uint32_t status = d->gl.glCheckFramebufferStatus(gl::FRAMEBUFFER);
  if (status == gl::FRAMEBUFFER_COMPLETE) return true;
  log_print(LOG_LEVEL_ERROR, LOG_CAT_GRAPHICS, "Failed to upload RenderTarget: 0x%x", (unsigned)status);
  return false;
}

// The two attached textures have instances of their own and are not deleted with the framebuffer
// object.
void destroy_render_target(GraphicsDevice* d, ObjectInstance* inst) { d->gl.glDeleteFramebuffers(1, &inst->name); }

}  // namespace graphics_backend

}  // namespace vekt
