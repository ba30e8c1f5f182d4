#pragma once
// A real OpenGL context for tests: GLX on a pbuffer when there is an X
// display (xvfb-run), otherwise EGL without a surface. Either way Mesa's
// software renderer in a compatibility profile. TETHRA_REALGL_CONTEXT=egl
// or glx picks one.

#include <cstdint>
#include <string>

#include "vekt/graphics/gl.h"

namespace realgl {

struct Context {
  // False, with `error` set, when no context can be made current.
  bool create();
  void destroy();
  ~Context() { destroy(); }

  vekt::gl_loader_fn loader = nullptr;  // the entry points of the current context, by name
  void* user = nullptr;
  std::string kind;   // "glx" or "egl"
  std::string error;

 private:
  bool createGlx();
  bool createEgl();
  void* display = nullptr;
  void* context = nullptr;
  unsigned long pbuffer = 0;
};

// What a test calls itself, as the host widget would: a framebuffer of its
// own (an RGBA8 colour texture) that the device's frames go to, and the
// read-back.
struct Host {
  void (*GenFramebuffers)(int32_t, uint32_t*) = nullptr;
  void (*BindFramebuffer)(uint32_t, uint32_t) = nullptr;
  void (*FramebufferTexture2D)(uint32_t, uint32_t, uint32_t, uint32_t, int32_t) = nullptr;
  uint32_t (*CheckFramebufferStatus)(uint32_t) = nullptr;
  void (*DeleteFramebuffers)(int32_t, const uint32_t*) = nullptr;
  void (*GenTextures)(int32_t, uint32_t*) = nullptr;
  void (*BindTexture)(uint32_t, uint32_t) = nullptr;
  void (*TexImage2D)(uint32_t, int32_t, int32_t, int32_t, int32_t, int32_t, uint32_t, uint32_t, const void*) = nullptr;
  void (*DeleteTextures)(int32_t, const uint32_t*) = nullptr;
  void (*ReadPixels)(int32_t, int32_t, int32_t, int32_t, uint32_t, uint32_t, void*) = nullptr;
  const uint8_t* (*GetString)(uint32_t) = nullptr;

  uint32_t framebuffer = 0;
  uint32_t colour = 0;

  // The entry points of the current context; false when one is missing.
  bool load(const Context& context);
  // Makes the framebuffer and leaves it bound; false when it is not complete.
  bool createFramebuffer(int width, int height);
  void bindFramebuffer() { BindFramebuffer(vekt::gl::FRAMEBUFFER, framebuffer); }
  void destroyFramebuffer();
  // width x height RGBA bytes from the lower left corner of what is bound.
  void read(int width, int height, uint8_t* rgba) {
    ReadPixels(0, 0, width, height, vekt::gl::RGBA, vekt::gl::UNSIGNED_BYTE, rgba);
  }
};

}  // namespace realgl
