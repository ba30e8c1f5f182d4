/*
 * Creates an offscreen OpenGL context through GLX or EGL and looks up the GL functions that a test
 * calls itself. The chosen path stores the display before its later steps, so that destroy() can
 * close it after a failure, and sets the loader last, once the context is current. Host::load then
 * resolves names through that loader. The framebuffer calls go through the pointers it fills and
 * act on whichever context is current.
 */
#include "graphics/realgl/glcontext.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GL/glx.h>

#include <cstdlib>

namespace realgl {

namespace {

vekt::gl_proc_fn glx_loader(void*, const char* name) {
  return reinterpret_cast<vekt::gl_proc_fn>(glXGetProcAddressARB(reinterpret_cast<const GLubyte*>(name)));
}

vekt::gl_proc_fn egl_loader(void*, const char* name) {
  return reinterpret_cast<vekt::gl_proc_fn>(eglGetProcAddress(name));
}

}  // namespace

bool Context::create() {
  const char* chosen = std::getenv("TETHRA_REALGL_CONTEXT");
  // A value other than glx, even an empty one, selects EGL. Without the variable the mere presence
  // of DISPLAY selects GLX, and an unreachable X server then fails instead of falling back to EGL.
  std::string want = chosen ? chosen : (std::getenv("DISPLAY") ? "glx" : "egl");
  return want == "glx" ? createGlx() : createEgl();
}

bool Context::createGlx() {
  kind = "glx";
  Display* d = XOpenDisplay(nullptr);
  if (!d) {
    error = "no X display";
    return false;
  }
  display = d;
  const int attributes[] = {GLX_DRAWABLE_TYPE, GLX_PBUFFER_BIT, GLX_RENDER_TYPE, GLX_RGBA_BIT, GLX_RED_SIZE, 8,
                            GLX_GREEN_SIZE, 8, GLX_BLUE_SIZE, 8, GLX_ALPHA_SIZE, 8, None};
  int count = 0;
  GLXFBConfig* configs = glXChooseFBConfig(d, DefaultScreen(d), attributes, &count);
  if (!configs || count == 0) {
    error = "no GLX pbuffer config";
    return false;
  }
  // The pbuffer is just a drawable to make the context current with; its size does not limit
  // frames, which go to the framebuffer object made by Host.
  const int size[] = {GLX_PBUFFER_WIDTH, 16, GLX_PBUFFER_HEIGHT, 16, None};
  pbuffer = glXCreatePbuffer(d, configs[0], size);
  GLXContext c = glXCreateNewContext(d, configs[0], GLX_RGBA_TYPE, nullptr, True);
  // The array is freed after both creations have read configs[0] from it.
  XFree(configs);
  if (!c || !pbuffer) {
    error = "no GLX context";
    return false;
  }
  context = c;
  if (!glXMakeContextCurrent(d, pbuffer, pbuffer, c)) {
    error = "GLX context not made current";
    return false;
  }
  loader = glx_loader;
  return true;
}

bool Context::createEgl() {
  kind = "egl";
  auto get_display = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
  if (!get_display) {
    error = "no eglGetPlatformDisplayEXT";
    return false;
  }
  EGLDisplay d = get_display(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
  EGLint major = 0, minor = 0;
  if (d == EGL_NO_DISPLAY || !eglInitialize(d, &major, &minor)) {
    error = "no surfaceless EGL display";
    return false;
  }
  // Stored after eglInitialize succeeded, so destroy() terminates an initialised display or does
  // nothing.
  display = d;
  // EGL's default API is OpenGL ES, so desktop OpenGL must be bound before the context is created.
  if (!eglBindAPI(EGL_OPENGL_API)) {
    error = "EGL has no desktop OpenGL";
    return false;
  }
  EGLContext c = eglCreateContext(d, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, nullptr);
  if (c == EGL_NO_CONTEXT || !eglMakeCurrent(d, EGL_NO_SURFACE, EGL_NO_SURFACE, c)) {
    error = "no current EGL context";
    return false;
  }
  context = c;
  loader = egl_loader;
  return true;
}

void Context::destroy() {
  // True when nothing was opened and also after an earlier destroy(), which nulls the display, so
  // the destructor may follow an explicit call.
  if (!display) return;
  if (kind == "glx") {
    Display* d = static_cast<Display*>(display);
    // Released first, because a context that is still current is not really destroyed until it
    // stops being current.
    glXMakeContextCurrent(d, None, None, nullptr);
    if (context) glXDestroyContext(d, static_cast<GLXContext>(context));
    if (pbuffer) glXDestroyPbuffer(d, pbuffer);
    XCloseDisplay(d);
  } else {
    eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    if (context) eglDestroyContext(display, context);
    eglTerminate(display);
  }
  display = context = nullptr;
  pbuffer = 0;
}

namespace {

// Stores the address found and reports whether it is non-null. GLX may return an address even for
// a function the driver lacks, so success there does not prove support.
template <typename F>
bool load_one(const Context& c, F* out, const char* name) {
  *out = reinterpret_cast<F>(c.loader(c.user, name));
  return *out != nullptr;
}

}  // namespace

bool Host::load(const Context& c) {
  bool all = load_one(c, &GenFramebuffers, "glGenFramebuffers");
  // The lookup stands left of && so that it still runs after an earlier name was missing.
  all = load_one(c, &BindFramebuffer, "glBindFramebuffer") && all;
  all = load_one(c, &FramebufferTexture2D, "glFramebufferTexture2D") && all;
  all = load_one(c, &CheckFramebufferStatus, "glCheckFramebufferStatus") && all;
  all = load_one(c, &DeleteFramebuffers, "glDeleteFramebuffers") && all;
  all = load_one(c, &GenTextures, "glGenTextures") && all;
  all = load_one(c, &BindTexture, "glBindTexture") && all;
  all = load_one(c, &TexImage2D, "glTexImage2D") && all;
  all = load_one(c, &DeleteTextures, "glDeleteTextures") && all;
  all = load_one(c, &ReadPixels, "glReadPixels") && all;
  all = load_one(c, &GetString, "glGetString") && all;
  return all;
}

// Needs a successful load() first. The names stay in the members even when the result is false, so
// destroyFramebuffer() can still delete them.
bool Host::createFramebuffer(int width, int height) {
  using namespace vekt;
  GenTextures(1, &colour);
  BindTexture(gl::TEXTURE_2D, colour);
  TexImage2D(gl::TEXTURE_2D, 0, (int32_t)gl::RGBA8, width, height, 0, gl::RGBA, gl::UNSIGNED_BYTE, nullptr);
  BindTexture(gl::TEXTURE_2D, 0);
  GenFramebuffers(1, &framebuffer);
  BindFramebuffer(gl::FRAMEBUFFER, framebuffer);
  FramebufferTexture2D(gl::FRAMEBUFFER, gl::COLOR_ATTACHMENT0, gl::TEXTURE_2D, colour, 0);
  return CheckFramebufferStatus(gl::FRAMEBUFFER) == gl::FRAMEBUFFER_COMPLETE;
}

// Calls through BindFramebuffer even when nothing was created, so load() must have found it.
// Zeroing the names keeps a second call from deleting them again.
void Host::destroyFramebuffer() {
  BindFramebuffer(vekt::gl::FRAMEBUFFER, 0);
  if (framebuffer) DeleteFramebuffers(1, &framebuffer);
  if (colour) DeleteTextures(1, &colour);
  framebuffer = colour = 0;
}

}  // namespace realgl
