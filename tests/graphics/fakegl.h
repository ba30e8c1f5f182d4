/*
 * Stands in for the driver by turning each GL call into a line of text in one shared Fake, which
 * also holds the answers to give back. Tests set the driver fields first, let the code under test
 * fetch its entry points through load(), then read the recorded calls and draws. Calls that bind,
 * enable or select also change the modelled state, and a draw copies that state as it stands.
 * Shader sources flow through compile, attach and link, and the link result decides what later
 * program queries answer.
 */
#pragma once
// A recording fake OpenGL for tests and benchmarks: every entry point of
// vekt/graphics/gl.h by name, programmable driver strings, limits, an error
// queue, entry points that load as null, a call log, and compile and link
// results with lists of active uniforms and attributes. It models the little
// state the tests look at when a draw is issued (bound textures per unit,
// the program and its sampler values, enabled arrays). One fake per
// process; reset() between tests.

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

#include "vekt/graphics/gl.h"

namespace fakegl {

// Describes uniforms and attributes alike. Tests list them in Fake, and a successful link copies
// the lists to the program, where the location and active-variable queries find them.
struct Variable {
  std::string name;
  uint32_t type;
  int32_t size;
  int32_t location;  // what glGet*Location answers; -1 for built-ins
};

// The state at one glDrawArrays or glDrawElements.
struct Draw {
  // The fields are copies, so binds and disables made after the draw don't alter what was recorded
  // for it.
  uint32_t mode = 0;
  // Stays 0 for glDrawElements, which has no such argument.
  int32_t first = 0;
  int32_t count = 0;
  uint32_t program = 0;
  std::map<std::string, uint32_t> samplers;  // sampler uniform -> texture bound at its unit
  std::set<uint32_t> clientArrays;           // enabled client states
  std::set<uint32_t> attribs;                // enabled generic attributes
  bool texture2d[8] = {};                    // GL_TEXTURE_2D enabled per unit
  // Holds the last name bound on the unit whatever the target, since the target is not modelled.
  uint32_t bound[8] = {};                    // texture bound per unit
};

// Every field has a starting value, so a default-constructed Fake is a working driver and
// assigning one is a full reset.
struct Fake {
  // Driver as programmed.
  std::string version = "2.1 Fake";
  std::string renderer = "Fake Renderer";
  std::string vendor = "Fake Vendor";
  std::string extensions = "GL_ARB_framebuffer_object GL_ARB_texture_non_power_of_two";
  std::string shading = "1.20";
  // Makes glGetString answer a null pointer, which is a different case from an empty string.
  bool nullVersion = false;
  bool nullExtensions = false;
  int32_t maxTextureSize = 4096;
  int32_t maxVertexAttribs = 16;
  std::deque<uint32_t> errors;    // glGetError pops the front
  // Consulted by load() alone; the fake function itself still exists and works when called
  // directly.
  std::set<std::string> missing;  // entry points that load as null
  // Names land here before the check for missing ones, so an entry point that loaded as null is
  // listed as well.
  std::set<std::string> asked;    // names the loader was asked for
  bool compileOk = true;
  // Left empty, this check is off. The emptiness has to be tested first, since an empty text is
  // found in every source.
  std::string failSourceContaining;  // a source with this text fails to compile
  bool linkOk = true;
  std::string infoLog = "fake info log";
  // Read at link time, so a change here reaches programs linked afterwards and leaves the lists of
  // earlier ones alone.
  std::vector<Variable> uniforms;  // active uniforms of every program linked
  std::vector<Variable> attribs;   // active attributes
  uint32_t framebufferStatus = 0x8CD5;

  // What happened.
  bool logging = true;  // off: only `callCount` moves (benchmarks)
  // One line for each call, in call order, with pointers in decimal and most enums in hex. Tests
  // match this text, so changing a format string breaks them.
  std::vector<std::string> calls;
  uint64_t callCount = 0;
  std::vector<Draw> draws;

  // Modelled state.
  uint32_t nextName = 1;
  // One counter names textures, buffers, framebuffers, shaders and programs alike. It starts at 1
  // because 0 means no object in GL, and names of different kinds don't collide, so a mix-up shows
  // in the log.
  uint32_t activeUnit = 0;
  uint32_t bound[8] = {};
  bool texture2d[8] = {};
  uint32_t program = 0;
  std::set<uint32_t> clientArrays;
  std::set<uint32_t> enabledAttribs;
  std::map<uint32_t, std::string> shaderSource;
  std::map<uint32_t, bool> shaderCompiled;
  std::map<uint32_t, std::vector<uint32_t>> programShaders;
  std::map<uint32_t, bool> programLinked;
  std::map<uint32_t, std::vector<Variable>> programUniforms;
  std::map<uint32_t, std::vector<Variable>> programAttribs;
  // A location without an entry counts as 0, the value GL gives a uniform after linking.
  std::map<uint32_t, std::map<int32_t, int32_t>> uniformInts;  // program -> location -> glUniform1i value

  // Calls whose log line starts with `prefix` (a name, or a name and "(" and arguments).
  size_t count(const std::string& prefix) const {
    // A bare name also matches longer ones: "glClear" counts glClearColor and glClearDepth too,
    // while "glClear(" counts glClear alone.
    size_t n = 0;
    for (const std::string& c : calls)
      if (c.compare(0, prefix.size(), prefix) == 0) ++n;
    return n;
  }
  // Compares the whole line, arguments and closing bracket included, unlike count() and
  // position().
  bool has(const std::string& call) const {
    for (const std::string& c : calls)
      if (c == call) return true;
    return false;
  }
  // Position of the first call starting with `prefix`, or -1.
  long position(const std::string& prefix, size_t from = 0) const {
    // A start beyond the end finds nothing and gives -1. That includes an earlier -1 cast to
    // size_t, so chained searches stay in bounds.
    for (size_t i = from; i < calls.size(); ++i)
      if (calls[i].compare(0, prefix.size(), prefix) == 0) return (long)i;
    return -1;
  }
  // Meant for failure messages, where the full log shows what was called instead.
  std::string joined() const {
    std::string all;
    for (const std::string& c : calls) all += c + "\n";
    return all;
  }
};

// A static inside an inline function is one object for the whole program, so every source file
// that includes this header sees the same fake.
inline Fake& fake() {
  static Fake f;
  return f;
}
// Assigns in place, so references from fake() stay valid. Names start again at 1, so an object
// made before the reset may share its number with one made after it.
inline void reset() { fake() = Fake(); }
// Drops the records but keeps the driver settings, the bound state and callCount. A test can thus
// look at one step without setting up again.
inline void clear_calls() {
  fake().calls.clear();
  fake().draws.clear();
}

// Declared apart from the definition because the attribute can't follow the parameter list of a
// definition. It has the compiler check each format string against its arguments.
inline void record(const char* format, ...) __attribute__((format(printf, 1, 2)));
inline void record(const char* format, ...) {
  Fake& f = fake();
  // Counted before the logging check, so benchmarks still see the number of calls.
  ++f.callCount;
  if (!f.logging) return;
  // A longer line is cut to 255 characters, which can matter for calls that log a name.
  char line[256];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  f.calls.emplace_back(line);
}

// Gives the address as a number for the log. drawn_vertices reads that number back from the
// glVertexPointer line and turns it into a pointer again.
inline uintptr_t ptr(const void* p) { return (uintptr_t)p; }

inline void snapshot_draw(uint32_t mode, int32_t first, int32_t count) {
  Fake& f = fake();
  if (!f.logging) return;
  Draw d;
  d.mode = mode;
  d.first = first;
  d.count = count;
  d.program = f.program;
  // Program 0, or a program that failed to link, has an empty list here and so records no
  // samplers.
  for (const Variable& u : f.programUniforms[f.program]) {
    // Keeps just the uniforms whose type lies in the sampler range; others have no texture unit to
    // look up.
    if (u.type < 0x8B5D || u.type > 0x8B62) continue;
    // Follows a sampler to its texture in two steps. If location 3 was set to 2 and unit 2 has
    // texture 7 bound, the draw records 7; if the location was never set, unit 0 is used.
    int32_t unit = f.uniformInts[f.program].count(u.location) ? f.uniformInts[f.program][u.location] : 0;
    // A unit outside the eight modelled ones is recorded as texture 0 and not used as an index.
    d.samplers[u.name] = unit >= 0 && unit < 8 ? f.bound[unit] : 0;
  }
  d.clientArrays = f.clientArrays;
  d.attribs = f.enabledAttribs;
  for (int i = 0; i < 8; ++i) {
    d.texture2d[i] = f.texture2d[i];
    d.bound[i] = f.bound[i];
  }
  f.draws.push_back(d);
}

// GL 1.1

inline uint32_t glGetError(void) {
  record("glGetError()");
  Fake& f = fake();
  // An empty queue answers 0, so a caller that loops until there are no more errors comes to an
  // end.
  if (f.errors.empty()) return 0;
  uint32_t e = f.errors.front();
  f.errors.pop_front();
  return e;
}
inline const uint8_t* glGetString(uint32_t name) {
  record("glGetString(0x%x)", name);
  Fake& f = fake();
  const std::string* s = nullptr;
  // The version and extensions can each be made null by their flags; a name not listed here gives
  // null as well.
  switch (name) {
    case 0x1F00: s = &f.vendor; break;
    case 0x1F01: s = &f.renderer; break;
    case 0x1F02: s = f.nullVersion ? nullptr : &f.version; break;
    case 0x1F03: s = f.nullExtensions ? nullptr : &f.extensions; break;
    case 0x8B8C: s = &f.shading; break;
    default: break;
  }
  // The pointer leads into the Fake's own string, so it goes stale when a test changes that field
  // or calls reset().
  return s ? reinterpret_cast<const uint8_t*>(s->c_str()) : nullptr;
}
inline void glGetIntegerv(uint32_t name, int32_t* data) {
  record("glGetIntegerv(0x%x)", name);
  // Two limits are answered. For another name the caller's variable is left as it was, so it needs
  // a starting value.
  if (name == 0x0D33) *data = fake().maxTextureSize;
  if (name == 0x8869) *data = fake().maxVertexAttribs;
}
inline void glFinish(void) { record("glFinish()"); }
inline void glFlush(void) { record("glFlush()"); }
inline void glEnable(uint32_t cap) {
  record("glEnable(0x%x)", cap);
  // The switch belongs to the active unit, so the same call after glActiveTexture changes another
  // slot. Other capabilities are just logged.
  if (cap == 0x0DE1) fake().texture2d[fake().activeUnit] = true;
}
inline void glDisable(uint32_t cap) {
  record("glDisable(0x%x)", cap);
  if (cap == 0x0DE1) fake().texture2d[fake().activeUnit] = false;
}
inline int32_t glRenderMode(uint32_t mode) {
  record("glRenderMode(0x%x)", mode);
  return 0;
}
inline void glPolygonMode(uint32_t face, uint32_t mode) { record("glPolygonMode(0x%x, 0x%x)", face, mode); }
inline void glShadeModel(uint32_t mode) { record("glShadeModel(0x%x)", mode); }
inline void glBlendFunc(uint32_t s, uint32_t d) { record("glBlendFunc(0x%x, 0x%x)", s, d); }
inline void glCullFace(uint32_t mode) { record("glCullFace(0x%x)", mode); }
inline void glFrontFace(uint32_t mode) { record("glFrontFace(0x%x)", mode); }
inline void glDepthFunc(uint32_t func) { record("glDepthFunc(0x%x)", func); }
inline void glDepthRange(double n, double f) { record("glDepthRange(%g, %g)", n, f); }
inline void glLineWidth(float w) { record("glLineWidth(%g)", (double)w); }
inline void glHint(uint32_t target, uint32_t mode) { record("glHint(0x%x, 0x%x)", target, mode); }
inline void glViewport(int32_t x, int32_t y, int32_t w, int32_t h) { record("glViewport(%d, %d, %d, %d)", x, y, w, h); }
inline void glClearColor(float r, float g, float b, float a) {
  record("glClearColor(%g, %g, %g, %g)", (double)r, (double)g, (double)b, (double)a);
}
inline void glClearDepth(double d) { record("glClearDepth(%g)", d); }
inline void glClearStencil(int32_t s) { record("glClearStencil(%d)", s); }
inline void glClear(uint32_t mask) { record("glClear(0x%x)", mask); }
inline void glMatrixMode(uint32_t mode) { record("glMatrixMode(0x%x)", mode); }
// Logs the three diagonal scales and the x translation. Matrices that differ elsewhere, such as in
// y translation, give the same line.
inline void glLoadMatrixf(const float* m) { record("glLoadMatrixf(%g, %g, %g, %g)", (double)m[0], (double)m[5], (double)m[10], (double)m[12]); }
inline void glEnableClientState(uint32_t a) {
  record("glEnableClientState(0x%x)", a);
  fake().clientArrays.insert(a);
}
inline void glDisableClientState(uint32_t a) {
  record("glDisableClientState(0x%x)", a);
  fake().clientArrays.erase(a);
}
inline void glVertexPointer(int32_t size, uint32_t type, int32_t stride, const void* p) {
  // With no buffer bound this number is a real client address; with one bound it is an offset into
  // the buffer. The log looks the same either way.
  record("glVertexPointer(%d, 0x%x, %d, %lu)", size, type, stride, (unsigned long)ptr(p));
}
inline void glNormalPointer(uint32_t type, int32_t stride, const void* p) {
  record("glNormalPointer(0x%x, %d, %lu)", type, stride, (unsigned long)ptr(p));
}
inline void glColorPointer(int32_t size, uint32_t type, int32_t stride, const void* p) {
  record("glColorPointer(%d, 0x%x, %d, %lu)", size, type, stride, (unsigned long)ptr(p));
}
inline void glTexCoordPointer(int32_t size, uint32_t type, int32_t stride, const void* p) {
  record("glTexCoordPointer(%d, 0x%x, %d, %lu)", size, type, stride, (unsigned long)ptr(p));
}
inline void glDrawArrays(uint32_t mode, int32_t first, int32_t count) {
  record("glDrawArrays(0x%x, %d, %d)", mode, first, count);
  // Taken at the moment of the call, so what the caller set before the draw is in the copy and
  // what it sets later is not.
  snapshot_draw(mode, first, count);
}
inline void glDrawElements(uint32_t mode, int32_t count, uint32_t type, const void* indices) {
  record("glDrawElements(0x%x, %d, 0x%x, %lu)", mode, count, type, (unsigned long)ptr(indices));
  snapshot_draw(mode, 0, count);
}
inline void glGenTextures(int32_t n, uint32_t* names) {
  // The names are handed out before the call is recorded, because the log line shows the first of
  // them.
  for (int32_t i = 0; i < n; ++i) names[i] = fake().nextName++;
  record("glGenTextures(%d) -> %u", n, n > 0 ? names[0] : 0);
}
inline void glBindTexture(uint32_t target, uint32_t name) {
  record("glBindTexture(0x%x, %u)", target, name);
  // One slot for each unit: binding to a second target on the same unit replaces the first.
  fake().bound[fake().activeUnit] = name;
}
// Deleting is just logged. A deleted name stays in its bound slots until something else is bound
// there.
inline void glDeleteTextures(int32_t n, const uint32_t* names) { record("glDeleteTextures(%d, %u)", n, n > 0 ? names[0] : 0); }
inline void glTexImage2D(uint32_t target, int32_t level, int32_t internal, int32_t w, int32_t h, int32_t border,
                         uint32_t format, uint32_t type, const void* pixels) {
  // The pixel pointer is neither read nor logged, so an upload of data and a bare allocation give
  // the same line.
  record("glTexImage2D(0x%x, %d, 0x%x, %d, %d, %d, 0x%x, 0x%x)", target, level, (unsigned)internal, w, h, border,
         format, type);
}
inline void glTexSubImage2D(uint32_t target, int32_t level, int32_t x, int32_t y, int32_t w, int32_t h,
                            uint32_t format, uint32_t type, const void* pixels) {
  record("glTexSubImage2D(0x%x, %d, %d, %d, %d, %d, 0x%x, 0x%x)", target, level, x, y, w, h, format, type);
}
inline void glTexParameteri(uint32_t target, uint32_t name, int32_t param) {
  record("glTexParameteri(0x%x, 0x%x, 0x%x)", target, name, (unsigned)param);
}
inline void glPixelStorei(uint32_t name, int32_t param) { record("glPixelStorei(0x%x, %d)", name, param); }

// Framebuffer objects

inline void glBindFramebuffer(uint32_t target, uint32_t fb) { record("glBindFramebuffer(0x%x, %u)", target, fb); }
inline uint32_t glCheckFramebufferStatus(uint32_t target) {
  record("glCheckFramebufferStatus(0x%x)", target);
  // The same answer for every target, whatever is attached; a test sets the field to play an
  // incomplete framebuffer.
  return fake().framebufferStatus;
}
// Reads the first name without looking at n, so the array must hold at least one.
inline void glDeleteFramebuffers(int32_t n, const uint32_t* fbs) { record("glDeleteFramebuffers(%d, %u)", n, fbs[0]); }
inline void glFramebufferTexture2D(uint32_t target, uint32_t attachment, uint32_t textarget, uint32_t texture,
                                   int32_t level) {
  record("glFramebufferTexture2D(0x%x, 0x%x, 0x%x, %u, %d)", target, attachment, textarget, texture, level);
}
inline void glGenFramebuffers(int32_t n, uint32_t* fbs) {
  for (int32_t i = 0; i < n; ++i) fbs[i] = fake().nextName++;
  record("glGenFramebuffers(%d) -> %u", n, fbs[0]);
}

// 1.3

inline void glActiveTexture(uint32_t unit) {
  record("glActiveTexture(0x%x)", unit);
  // Turns the enum into an index: 0x84C3 gives unit 3. The mask keeps it within the eight slots,
  // so 0x84C8 comes round to unit 0.
  fake().activeUnit = (unit - 0x84C0) & 7;
}

// 1.5

inline void glBindBuffer(uint32_t target, uint32_t buffer) { record("glBindBuffer(0x%x, %u)", target, buffer); }
inline void glBufferData(uint32_t target, intptr_t size, const void* data, uint32_t usage) {
  record("glBufferData(0x%x, %ld, 0x%x)", target, (long)size, usage);
}
inline void glBufferSubData(uint32_t target, intptr_t offset, intptr_t size, const void* data) {
  record("glBufferSubData(0x%x, %ld, %ld)", target, (long)offset, (long)size);
}
inline void glDeleteBuffers(int32_t n, const uint32_t* b) { record("glDeleteBuffers(%d, %u)", n, b[0]); }
inline void glGenBuffers(int32_t n, uint32_t* b) {
  for (int32_t i = 0; i < n; ++i) b[i] = fake().nextName++;
  record("glGenBuffers(%d) -> %u", n, b[0]);
}

// 2.0

inline void glAttachShader(uint32_t program, uint32_t shader) {
  record("glAttachShader(%u, %u)", program, shader);
  // The list keeps growing; deleting a shader doesn't take it off, and the link below asks for the
  // result of each one.
  fake().programShaders[program].push_back(shader);
}
inline void glCompileShader(uint32_t shader) {
  record("glCompileShader(%u)", shader);
  Fake& f = fake();
  bool ok = f.compileOk;
  // Looks in the text last given to glShaderSource. This lets a test fail one shader and have the
  // others compile.
  if (!f.failSourceContaining.empty() && f.shaderSource[shader].find(f.failSourceContaining) != std::string::npos)
    ok = false;
  f.shaderCompiled[shader] = ok;
}
inline uint32_t glCreateProgram(void) {
  uint32_t n = fake().nextName++;
  record("glCreateProgram() -> %u", n);
  return n;
}
inline uint32_t glCreateShader(uint32_t type) {
  uint32_t n = fake().nextName++;
  record("glCreateShader(0x%x) -> %u", type, n);
  return n;
}
// Deleting leaves the program's link result and variable lists in place, and its number is not
// given out again before a reset.
inline void glDeleteProgram(uint32_t p) { record("glDeleteProgram(%u)", p); }
inline void glDeleteShader(uint32_t s) { record("glDeleteShader(%u)", s); }
inline void glDisableVertexAttribArray(uint32_t i) {
  record("glDisableVertexAttribArray(%u)", i);
  fake().enabledAttribs.erase(i);
}
inline void glEnableVertexAttribArray(uint32_t i) {
  record("glEnableVertexAttribArray(%u)", i);
  fake().enabledAttribs.insert(i);
}
inline void copy_name(const std::string& from, int32_t buf_size, int32_t* length, char* name) {
  // Copies as much as fits with a terminator, as GL does. "colour" into 4 bytes gives "col" and a
  // length of 3, the terminator not counted.
  int32_t n = (int32_t)from.size() < buf_size - 1 ? (int32_t)from.size() : buf_size - 1;
  if (n < 0) n = 0;
  std::memcpy(name, from.data(), (size_t)n);
  // Written even when nothing else fits, so the buffer needs room for at least one byte.
  name[n] = 0;
  if (length) *length = n;
}
inline void glGetActiveAttrib(uint32_t program, uint32_t index, int32_t buf_size, int32_t* length, int32_t* size,
                              uint32_t* type, char* name) {
  record("glGetActiveAttrib(%u, %u)", program, index);
  // An index beyond the list throws std::out_of_range, so a wrong loop bound fails the test loudly
  // instead of queueing a GL error.
  const Variable& v = fake().programAttribs[program].at(index);
  copy_name(v.name, buf_size, length, name);
  *size = v.size;
  *type = v.type;
}
inline void glGetActiveUniform(uint32_t program, uint32_t index, int32_t buf_size, int32_t* length, int32_t* size,
                               uint32_t* type, char* name) {
  record("glGetActiveUniform(%u, %u)", program, index);
  const Variable& v = fake().programUniforms[program].at(index);
  copy_name(v.name, buf_size, length, name);
  *size = v.size;
  *type = v.type;
}
inline int32_t glGetAttribLocation(uint32_t program, const char* name) {
  record("glGetAttribLocation(%u, %s)", program, name);
  // The name must match exactly, and a location of -1 in the list is passed on just like a name
  // that is not found.
  for (const Variable& v : fake().programAttribs[program])
    if (v.name == name) return v.location;
  return -1;
}
inline void glGetProgramInfoLog(uint32_t program, int32_t buf_size, int32_t* length, char* log) {
  record("glGetProgramInfoLog(%u)", program);
  // Programs and shaders share one log text, given back whether or not the step failed.
  copy_name(fake().infoLog, buf_size, length, log);
}
inline int32_t longest_name(const std::vector<Variable>& vars) {
  int32_t n = 0;
  // Adds one for the terminator, as GL's length queries do: "tex" needs 4. An empty list gives 0.
  for (const Variable& v : vars) n = (int32_t)v.name.size() + 1 > n ? (int32_t)v.name.size() + 1 : n;
  return n;
}
inline void glGetProgramiv(uint32_t program, uint32_t name, int32_t* params) {
  record("glGetProgramiv(%u, 0x%x)", program, name);
  Fake& f = fake();
  switch (name) {
    // A program that was never linked reads as false here, since the map starts new entries that
    // way.
    case 0x8B82: *params = f.programLinked[program] ? 1 : 0; break;
    case 0x8B84: *params = (int32_t)f.infoLog.size() + 1; break;
    case 0x8B86: *params = (int32_t)f.programUniforms[program].size(); break;
    case 0x8B89: *params = (int32_t)f.programAttribs[program].size(); break;
    case 0x8B87: *params = longest_name(f.programUniforms[program]); break;
    case 0x8B8A: *params = longest_name(f.programAttribs[program]); break;
    default: *params = 0; break;
  }
}
inline void glGetShaderInfoLog(uint32_t shader, int32_t buf_size, int32_t* length, char* log) {
  record("glGetShaderInfoLog(%u)", shader);
  copy_name(fake().infoLog, buf_size, length, log);
}
inline void glGetShaderiv(uint32_t shader, uint32_t name, int32_t* params) {
  record("glGetShaderiv(%u, 0x%x)", shader, name);
  // Unlike glGetProgramiv, a name not handled here leaves the caller's value untouched.
  if (name == 0x8B81) *params = fake().shaderCompiled[shader] ? 1 : 0;
  if (name == 0x8B84) *params = (int32_t)fake().infoLog.size() + 1;
}
inline int32_t glGetUniformLocation(uint32_t program, const char* name) {
  record("glGetUniformLocation(%u, %s)", program, name);
  for (const Variable& v : fake().programUniforms[program])
    if (v.name == name) return v.location;
  return -1;
}
inline void glLinkProgram(uint32_t program) {
  record("glLinkProgram(%u)", program);
  Fake& f = fake();
  bool ok = f.linkOk;
  // One failed or uncompiled shader spoils the link even when linkOk is set. A program with no
  // shaders attached depends on linkOk alone.
  for (uint32_t s : f.programShaders[program]) ok = ok && f.shaderCompiled[s];
  f.programLinked[program] = ok;
  // A failed link empties both lists, so later queries count no variables and every location comes
  // back as -1. Relinking replaces whatever the program had before.
  f.programUniforms[program] = ok ? f.uniforms : std::vector<Variable>();
  f.programAttribs[program] = ok ? f.attribs : std::vector<Variable>();
}
inline void glShaderSource(uint32_t shader, int32_t count, const char* const* string, const int32_t* length) {
  record("glShaderSource(%u, %d)", shader, count);
  // The pieces are joined into one text that replaces any earlier source. A null length array, or
  // a negative length, means that the piece ends at its terminator.
  std::string text;
  for (int32_t i = 0; i < count; ++i)
    text += length && length[i] >= 0 ? std::string(string[i], (size_t)length[i]) : std::string(string[i]);
  fake().shaderSource[shader] = text;
}
// Just the first float reaches the log in this family of calls, so later components can't be
// checked from it.
inline void glUniform1fv(int32_t loc, int32_t count, const float* v) { record("glUniform1fv(%d, %d, %g)", loc, count, (double)v[0]); }
inline void glUniform1i(int32_t loc, int32_t v0) {
  record("glUniform1i(%d, %d)", loc, v0);
  // Stored under the program in use, as in GL, so glUseProgram has to come first; otherwise the
  // value goes to program 0 and the draw won't find it.
  fake().uniformInts[fake().program][loc] = v0;
}
inline void glUniform2fv(int32_t loc, int32_t count, const float* v) { record("glUniform2fv(%d, %d, %g)", loc, count, (double)v[0]); }
inline void glUniform3fv(int32_t loc, int32_t count, const float* v) { record("glUniform3fv(%d, %d, %g)", loc, count, (double)v[0]); }
inline void glUniform4fv(int32_t loc, int32_t count, const float* v) { record("glUniform4fv(%d, %d, %g)", loc, count, (double)v[0]); }
inline void glUniformMatrix4fv(int32_t loc, int32_t count, uint8_t transpose, const float* v) {
  record("glUniformMatrix4fv(%d, %d, %u, %g)", loc, count, transpose, (double)v[0]);
}
inline void glUseProgram(uint32_t program) {
  record("glUseProgram(%u)", program);
  // Later glUniform1i calls and draw snapshots go by this program.
  fake().program = program;
}
inline void glVertexAttribPointer(uint32_t index, int32_t size, uint32_t type, uint8_t normalized, int32_t stride,
                                  const void* p) {
  record("glVertexAttribPointer(%u, %d, 0x%x, %u, %d, %lu)", index, size, type, normalized, stride,
         (unsigned long)ptr(p));
}

// The loader: every name of the device's entry-point table, checked against
// the table's own types, unless chosen to be missing.
inline vekt::gl_proc_fn load(void* user, const char* name) {
  struct entry_t {
    const char* name;
    vekt::gl_proc_fn proc;
  };
  fake().asked.insert(name);
// Expands to one comparison for each entry point. The static_assert stops the build when a fake's
// signature differs from the table's, which matters because the cast to gl_proc_fn would hide the
// mismatch until the call.
#define FAKEGL_ENTRY(ret, fn, params)                                                                  \
  static_assert(std::is_same<decltype(&fakegl::fn), decltype(vekt::gl_entrypoints_t::fn)>::value, #fn); \
  if (std::strcmp(name, #fn) == 0) return fake().missing.count(name) ? nullptr : reinterpret_cast<vekt::gl_proc_fn>(&fakegl::fn);
  // The table's own list drives the expansion, so an entry point added there without a fake here
  // fails to compile. A name outside the list falls through to null.
  VEKT_GL_ENTRYPOINTS_ALL(FAKEGL_ENTRY)
#undef FAKEGL_ENTRY
  return nullptr;
}

}  // namespace fakegl
