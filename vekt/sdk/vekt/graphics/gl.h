/*
 * Lists the OpenGL functions once, in macros sorted by loading group, and derives from them the
 * struct of typed pointers that the device calls through. A caller loads the 1.1 group first,
 * reads the version and extension strings through it, and then loads the groups those strings
 * promise. A group is filled whole or left null, so one pointer answers for its group. A function
 * added to a list gets its member and its lookup without further edits, but it also becomes
 * required: a driver without it loses the whole group.
 */
#pragma once
// The OpenGL entry points a graphics device calls, every one (the 1.1 calls
// included) loaded by name through the host's loader: the GL widget passes
// QOpenGLContext::getProcAddress, tests pass EGL, GLX or a recording fake.
// Plain C types stand in for the GL typedefs and the constants live in
// vekt::gl, so this header never collides with the system's or Qt's GL
// headers included beside it.

#include <cstddef>
#include <cstdint>

namespace vekt {

using gl_proc_fn = void (*)();
// The entry point of that name, or null. Linux loaders may return a stub
// for any name, so groups are only loaded when the version or extension
// string says they are there.
using gl_loader_fn = gl_proc_fn (*)(void* user, const char* name);

// X(return type, name, parameters)
#define VEKT_GL_ENTRYPOINTS_1_1(X)                                                                          \
  X(uint32_t, glGetError, (void))                                                                           \
  X(const uint8_t*, glGetString, (uint32_t name))                                                           \
  X(void, glGetIntegerv, (uint32_t name, int32_t * data))                                                   \
  X(void, glFinish, (void))                                                                                 \
  X(void, glFlush, (void))                                                                                  \
  X(void, glEnable, (uint32_t cap))                                                                         \
  X(void, glDisable, (uint32_t cap))                                                                        \
  X(int32_t, glRenderMode, (uint32_t mode))                                                                 \
  X(void, glPolygonMode, (uint32_t face, uint32_t mode))                                                    \
  X(void, glShadeModel, (uint32_t mode))                                                                    \
  X(void, glBlendFunc, (uint32_t sfactor, uint32_t dfactor))                                                \
  X(void, glCullFace, (uint32_t mode))                                                                      \
  X(void, glFrontFace, (uint32_t mode))                                                                     \
  X(void, glDepthFunc, (uint32_t func))                                                                     \
  X(void, glDepthRange, (double near_value, double far_value))                                              \
  X(void, glLineWidth, (float width))                                                                       \
  X(void, glHint, (uint32_t target, uint32_t mode))                                                         \
  X(void, glViewport, (int32_t x, int32_t y, int32_t width, int32_t height))                                \
  X(void, glClearColor, (float red, float green, float blue, float alpha))                                  \
  X(void, glClearDepth, (double depth))                                                                     \
  X(void, glClearStencil, (int32_t s))                                                                      \
  X(void, glClear, (uint32_t mask))                                                                         \
  X(void, glMatrixMode, (uint32_t mode))                                                                    \
  X(void, glLoadMatrixf, (const float* m))                                                                  \
  X(void, glEnableClientState, (uint32_t array))                                                            \
  X(void, glDisableClientState, (uint32_t array))                                                           \
  X(void, glVertexPointer, (int32_t size, uint32_t type, int32_t stride, const void* pointer))              \
  X(void, glNormalPointer, (uint32_t type, int32_t stride, const void* pointer))                            \
  X(void, glColorPointer, (int32_t size, uint32_t type, int32_t stride, const void* pointer))               \
  X(void, glTexCoordPointer, (int32_t size, uint32_t type, int32_t stride, const void* pointer))            \
  X(void, glDrawArrays, (uint32_t mode, int32_t first, int32_t count))                                      \
  X(void, glDrawElements, (uint32_t mode, int32_t count, uint32_t type, const void* indices))                \
  X(void, glGenTextures, (int32_t n, uint32_t * textures))                                                  \
  X(void, glBindTexture, (uint32_t target, uint32_t texture))                                               \
  X(void, glDeleteTextures, (int32_t n, const uint32_t* textures))                                          \
  X(void, glTexImage2D,                                                                                     \
    (uint32_t target, int32_t level, int32_t internal_format, int32_t width, int32_t height, int32_t border, \
     uint32_t format, uint32_t type, const void* pixels))                                                   \
  X(void, glTexSubImage2D,                                                                                  \
    (uint32_t target, int32_t level, int32_t xoffset, int32_t yoffset, int32_t width, int32_t height,       \
     uint32_t format, uint32_t type, const void* pixels))                                                   \
  X(void, glTexParameteri, (uint32_t target, uint32_t name, int32_t param))                                 \
  X(void, glPixelStorei, (uint32_t name, int32_t param))

// These names have no vendor suffix, so the same list serves both the ARB extension and core 3.0.
// Attachments go through glFramebufferTexture2D alone, so colour and depth targets both have to be
// textures.
#define VEKT_GL_ENTRYPOINTS_FRAMEBUFFER(X)                                                                  \
  X(void, glBindFramebuffer, (uint32_t target, uint32_t framebuffer))                                       \
  X(uint32_t, glCheckFramebufferStatus, (uint32_t target))                                                  \
  X(void, glDeleteFramebuffers, (int32_t n, const uint32_t* framebuffers))                                  \
  X(void, glFramebufferTexture2D,                                                                           \
    (uint32_t target, uint32_t attachment, uint32_t textarget, uint32_t texture, int32_t level))            \
  X(void, glGenFramebuffers, (int32_t n, uint32_t * framebuffers))

// A group of one: without it the texture unit cannot be switched, and drawing is left with unit 0.
#define VEKT_GL_ENTRYPOINTS_1_3(X) X(void, glActiveTexture, (uint32_t texture))

// intptr_t stands in for the pointer-sized GL types of offsets and sizes. While a buffer is bound
// to ARRAY_BUFFER, the pointer argument of the gl...Pointer calls is read as a byte offset into
// that buffer, not as an address.
#define VEKT_GL_ENTRYPOINTS_1_5(X)                                                                          \
  X(void, glBindBuffer, (uint32_t target, uint32_t buffer))                                                 \
  X(void, glBufferData, (uint32_t target, intptr_t size, const void* data, uint32_t usage))                 \
  X(void, glBufferSubData, (uint32_t target, intptr_t offset, intptr_t size, const void* data))             \
  X(void, glDeleteBuffers, (int32_t n, const uint32_t* buffers))                                            \
  X(void, glGenBuffers, (int32_t n, uint32_t * buffers))

// The loader returns an untyped pointer, so the compiler cannot check these signatures against the
// driver: a wrong parameter type here shows only as a bad call at run time. uint8_t stands in for
// the GL boolean.
#define VEKT_GL_ENTRYPOINTS_2_0(X)                                                                          \
  X(void, glAttachShader, (uint32_t program, uint32_t shader))                                              \
  X(void, glCompileShader, (uint32_t shader))                                                               \
  X(uint32_t, glCreateProgram, (void))                                                                      \
  X(uint32_t, glCreateShader, (uint32_t type))                                                              \
  X(void, glDeleteProgram, (uint32_t program))                                                              \
  X(void, glDeleteShader, (uint32_t shader))                                                                \
  X(void, glDisableVertexAttribArray, (uint32_t index))                                                     \
  X(void, glEnableVertexAttribArray, (uint32_t index))                                                      \
  X(void, glGetActiveAttrib,                                                                                \
    (uint32_t program, uint32_t index, int32_t buf_size, int32_t * length, int32_t * size, uint32_t * type, \
     char* name))                                                                                           \
  X(void, glGetActiveUniform,                                                                               \
    (uint32_t program, uint32_t index, int32_t buf_size, int32_t * length, int32_t * size, uint32_t * type, \
     char* name))                                                                                           \
  X(int32_t, glGetAttribLocation, (uint32_t program, const char* name))                                     \
  X(void, glGetProgramInfoLog, (uint32_t program, int32_t buf_size, int32_t * length, char* log))           \
  X(void, glGetProgramiv, (uint32_t program, uint32_t name, int32_t * params))                              \
  X(void, glGetShaderInfoLog, (uint32_t shader, int32_t buf_size, int32_t * length, char* log))             \
  X(void, glGetShaderiv, (uint32_t shader, uint32_t name, int32_t * params))                                \
  X(int32_t, glGetUniformLocation, (uint32_t program, const char* name))                                    \
  X(void, glLinkProgram, (uint32_t program))                                                                \
  X(void, glShaderSource, (uint32_t shader, int32_t count, const char* const* string, const int32_t* length)) \
  X(void, glUniform1fv, (int32_t location, int32_t count, const float* value))                              \
  X(void, glUniform1i, (int32_t location, int32_t v0))                                                      \
  X(void, glUniform2fv, (int32_t location, int32_t count, const float* value))                              \
  X(void, glUniform3fv, (int32_t location, int32_t count, const float* value))                              \
  X(void, glUniform4fv, (int32_t location, int32_t count, const float* value))                              \
  X(void, glUniformMatrix4fv, (int32_t location, int32_t count, uint8_t transpose, const float* value))     \
  X(void, glUseProgram, (uint32_t program))                                                                 \
  X(void, glVertexAttribPointer,                                                                            \
    (uint32_t index, int32_t size, uint32_t type, uint8_t normalized, int32_t stride, const void* pointer))

// Declares the struct's members, so a name may stand in one list only; twice would declare the
// member twice. The order sets the struct's layout, which the loader does not depend on because it
// works with offsetof.
#define VEKT_GL_ENTRYPOINTS_ALL(X) \
  VEKT_GL_ENTRYPOINTS_1_1(X)       \
  VEKT_GL_ENTRYPOINTS_FRAMEBUFFER(X) VEKT_GL_ENTRYPOINTS_1_3(X) VEKT_GL_ENTRYPOINTS_1_5(X) VEKT_GL_ENTRYPOINTS_2_0(X)

// Null until loaded; a group that does not load whole is left all null.
struct gl_entrypoints_t {
// X(void, glEnable, (uint32_t cap)) becomes void(*glEnable)(uint32_t cap) = nullptr. The
// parentheses around the parameters keep their commas inside one macro argument.
#define VEKT_GL_MEMBER(ret, name, params) ret(*name) params = nullptr;
  VEKT_GL_ENTRYPOINTS_ALL(VEKT_GL_MEMBER)
#undef VEKT_GL_MEMBER
};

// The loading groups, each with the name its failure line gives.
enum gl_group_t : int {
  // The values index the loader's group table, so a new group needs a list, a table row in the
  // same place and a value here.
  GL_GROUP_1_1 = 0,          // "VERSION_1_1": without these the device cannot start
  // The device loads this when the extension is advertised or the version is at least 3.0, and its
  // capability flag then holds the result of the load.
  GL_GROUP_FRAMEBUFFER = 1,  // "ARB_framebuffer_object"
  // When this fails on a driver of 1.3 or later, the device falls back to 1.2.
  GL_GROUP_1_3 = 2,          // "VERSION_1_3"
  // When this fails and 1.3 has loaded, the device falls back to 1.4, which means no buffer
  // objects.
  GL_GROUP_1_5 = 3,          // "VERSION_1_5"
  // When only this fails, the device falls back to 1.5 and works without shaders.
  GL_GROUP_2_0 = 4,          // "VERSION_2_0"
};

// Loads every entry point of the group. Each one the loader cannot find is
// logged "Failed to load OpenGL proc: <name>" (Error, Graphics); when any
// failed the group is left all null, "OpenGL driver does not correctly
// support: <group>" is logged and the result is false.
bool gl_load_group(gl_entrypoints_t* gl, gl_group_t group, gl_loader_fn loader, void* user);
// The group must be one of the enum's values, as it is used as an index unchecked. The text is a
// literal, so it is not to be freed.
const char* gl_group_name(gl_group_t group);

// The constants the device uses, with the values of the GL headers.
namespace gl {
// The fixed 32-bit type lets the values go straight into the uint32_t parameters above. Values are
// unique only within one kind of parameter: NO_ERROR_CODE and POINTS are both 0, LINES and ONE
// both 1, so a value cannot be turned back into a name without knowing where it was used.
enum : uint32_t {
  // Windows headers define NO_ERROR as a macro, which would break an enumerator of that name.
  NO_ERROR_CODE = 0,
  // glGetError hands out one recorded error and clears it, so a full check repeats the call until
  // it gets NO_ERROR_CODE.
  INVALID_ENUM = 0x0500,
  INVALID_VALUE = 0x0501,
  INVALID_OPERATION = 0x0502,
  STACK_OVERFLOW = 0x0503,
  STACK_UNDERFLOW = 0x0504,
  OUT_OF_MEMORY = 0x0505,
  // Raised by drawing to or reading from a framebuffer object that is not complete.
  INVALID_FRAMEBUFFER_OPERATION = 0x0506,

  // The first three can be asked of any version through glGetString, which returns null when no
  // context is current.
  VENDOR = 0x1F00,
  RENDERER = 0x1F01,
  VERSION = 0x1F02,
  // One string with the names separated by spaces. A core profile returns null here, so its
  // extensions go undetected by this query.
  EXTENSIONS = 0x1F03,
  // Known to drivers from 2.0 on; an older one records INVALID_ENUM, so the version has to be read
  // first.
  SHADING_LANGUAGE_VERSION = 0x8B8C,
  MAX_TEXTURE_SIZE = 0x0D33,
  // Like the shading language version, asked only from 2.0 on.
  MAX_VERTEX_ATTRIBS = 0x8869,

  POINTS = 0x0000,
  LINES = 0x0001,
  LINE_LOOP = 0x0002,
  // n vertices give n - 1 joined segments, so two is the least that draws anything.
  LINE_STRIP = 0x0003,
  // Six vertices make two separate triangles here, but four in a strip or a fan, where each vertex
  // after the second adds one.
  TRIANGLES = 0x0004,
  TRIANGLE_STRIP = 0x0005,
  TRIANGLE_FAN = 0x0006,
  // Quads, quad strips and polygons exist only in compatibility contexts; a core profile rejects
  // them with INVALID_ENUM.
  QUADS = 0x0007,
  QUAD_STRIP = 0x0008,
  POLYGON = 0x0009,

  // Component types of vertex data and pixels. For the indices of glDrawElements only the three
  // unsigned ones are valid.
  BYTE = 0x1400,
  UNSIGNED_BYTE = 0x1401,
  SHORT = 0x1402,
  UNSIGNED_SHORT = 0x1403,
  INT = 0x1404,
  UNSIGNED_INT = 0x1405,
  FLOAT = 0x1406,

  // Bits to be combined for glClear: colour, depth and stencil together are 0x4000 | 0x0100 |
  // 0x0400 = 0x4500, cleared in one call.
  COLOR_BUFFER_BIT = 0x4000,
  DEPTH_BUFFER_BIT = 0x0100,
  STENCIL_BUFFER_BIT = 0x0400,

  BLEND = 0x0BE2,
  CULL_FACE = 0x0B44,
  DEPTH_TEST = 0x0B71,
  LINE_SMOOTH = 0x0B20,
  POLYGON_SMOOTH = 0x0B41,
  STENCIL_TEST = 0x0B90,
  RENDER = 0x1C00,
  FRONT_AND_BACK = 0x0408,
  FILL = 0x1B02,
  SMOOTH = 0x1D01,
  ONE = 0x0001,
  // With this as source factor and ONE_MINUS_SRC_ALPHA as destination factor, an alpha of 0.25
  // mixes a quarter of the new colour with three quarters of the old.
  SRC_ALPHA = 0x0302,
  ONE_MINUS_SRC_ALPHA = 0x0303,
  BACK = 0x0405,
  CCW = 0x0901,
  // Passes equal depths too, so a second draw of the same geometry still shows.
  LEQUAL = 0x0203,
  NICEST = 0x1102,
  PERSPECTIVE_CORRECTION_HINT = 0x0C50,
  LINE_SMOOTH_HINT = 0x0C52,
  POLYGON_SMOOTH_HINT = 0x0C53,

  // glMatrixMode keeps its choice until the next call, and glLoadMatrixf replaces whichever matrix
  // was chosen last, so the mode has to be set before each load that depends on it.
  MODELVIEW = 0x1700,
  PROJECTION = 0x1701,

  // Each array is switched on with glEnableClientState and pointed at data by its own call. The
  // values skip 0x8077, so they cannot be reached by counting up.
  VERTEX_ARRAY = 0x8074,
  NORMAL_ARRAY = 0x8075,
  COLOR_ARRAY = 0x8076,
  TEXTURE_COORD_ARRAY = 0x8078,

  TEXTURE_2D = 0x0DE1,
  // Unit i is TEXTURE0 + i for glActiveTexture, so unit 3 is 0x84C3, while a sampler uniform takes
  // the plain 3.
  TEXTURE0 = 0x84C0,
  TEXTURE_MAG_FILTER = 0x2800,
  TEXTURE_MIN_FILTER = 0x2801,
  TEXTURE_WRAP_S = 0x2802,
  TEXTURE_WRAP_T = 0x2803,
  CLAMP_TO_EDGE = 0x812F,
  NEAREST = 0x2600,
  LINEAR = 0x2601,
  // The four mipmap filters are valid for TEXTURE_MIN_FILTER only. With one of them set, a texture
  // that lacks some of its levels is incomplete and does not sample properly.
  NEAREST_MIPMAP_NEAREST = 0x2700,
  LINEAR_MIPMAP_NEAREST = 0x2701,
  NEAREST_MIPMAP_LINEAR = 0x2702,
  LINEAR_MIPMAP_LINEAR = 0x2703,
  // A texture parameter, set before the upload: the driver then rebuilds the smaller levels
  // whenever the base level changes.
  GENERATE_MIPMAP = 0x8191,
  // Counted in pixels, not bytes; 0 means that rows are as long as the uploaded width.
  UNPACK_ROW_LENGTH = 0x0CF2,
  // Row starts are rounded up to this many bytes, 4 by default: an RGB row of 5 pixels has 15
  // bytes but is read as 16, so tightly packed rows need 1.
  UNPACK_ALIGNMENT = 0x0CF5,

  // Names without a bit count describe the caller's pixels; those with one ask for a storage size
  // inside the driver.
  LUMINANCE = 0x1909,
  LUMINANCE_ALPHA = 0x190A,
  RGB = 0x1907,
  RGBA = 0x1908,
  DEPTH_COMPONENT = 0x1902,
  LUMINANCE8 = 0x8040,
  LUMINANCE8_ALPHA8 = 0x8045,
  RGB8 = 0x8051,
  RGBA8 = 0x8058,
  RGB16 = 0x8054,
  RGBA16 = 0x805B,
  DEPTH_COMPONENT32 = 0x81A7,

  ARRAY_BUFFER = 0x8892,
  DYNAMIC_DRAW = 0x88E8,

  FRAGMENT_SHADER = 0x8B30,
  VERTEX_SHADER = 0x8B31,
  // Read with glGetShaderiv, whereas LINK_STATUS is read with glGetProgramiv. A failed compile or
  // link raises no GL error, so these have to be asked for.
  COMPILE_STATUS = 0x8B81,
  LINK_STATUS = 0x8B82,
  // Counts the closing null, so it can be used as the buffer size for the log as it is. The two
  // MAX_LENGTH values below count it as well.
  INFO_LOG_LENGTH = 0x8B84,
  ACTIVE_UNIFORMS = 0x8B86,
  ACTIVE_UNIFORM_MAX_LENGTH = 0x8B87,
  ACTIVE_ATTRIBUTES = 0x8B89,
  ACTIVE_ATTRIBUTE_MAX_LENGTH = 0x8B8A,

  // The types glGetActiveUniform and glGetActiveAttrib report for vectors; a single float or int
  // is reported as FLOAT or INT from the component types above.
  FLOAT_VEC2 = 0x8B50,
  FLOAT_VEC3 = 0x8B51,
  FLOAT_VEC4 = 0x8B52,
  INT_VEC2 = 0x8B53,
  INT_VEC3 = 0x8B54,
  INT_VEC4 = 0x8B55,
  BOOL = 0x8B56,
  BOOL_VEC2 = 0x8B57,
  BOOL_VEC3 = 0x8B58,
  BOOL_VEC4 = 0x8B59,
  FLOAT_MAT2 = 0x8B5A,
  FLOAT_MAT3 = 0x8B5B,
  FLOAT_MAT4 = 0x8B5C,
  // Samplers are set with glUniform1i, and the value is a texture unit number, not a texture name.
  SAMPLER_1D = 0x8B5D,
  SAMPLER_2D = 0x8B5E,
  SAMPLER_2D_SHADOW = 0x8B62,
  // Columns come first: FLOAT_MAT2x3 has 2 columns of 3 rows, 6 floats. Shaders have these types
  // from version 2.1 on.
  FLOAT_MAT2x3 = 0x8B65,
  FLOAT_MAT2x4 = 0x8B66,
  FLOAT_MAT3x2 = 0x8B67,
  FLOAT_MAT3x4 = 0x8B68,
  FLOAT_MAT4x2 = 0x8B69,
  FLOAT_MAT4x3 = 0x8B6A,

  FRAMEBUFFER = 0x8D40,
  // The one result of glCheckFramebufferStatus that allows drawing; any other value tells what is
  // wrong.
  FRAMEBUFFER_COMPLETE = 0x8CD5,
  COLOR_ATTACHMENT0 = 0x8CE0,
  DEPTH_ATTACHMENT = 0x8D00,
};
}  // namespace gl

}  // namespace vekt
