// Programs (GL 2.0 and later): compiling and linking, and the reflection
// that ties each active uniform and attribute to a scope parameter; the
// vertex formats whose elements programs take by name.

#include "vekt/graphics/graphicsbackend.h"

#include <cstring>

#include "vekt/core/heap.h"
#include "vekt/core/log.h"
#include "vekt/graphics/graphicsdevice.h"

namespace vekt {

namespace graphics_backend {

namespace {

// Appends the info log of a shader or program to the log entry being
// written; both kinds are read with the same pair of calls.
void write_info_log(uint32_t object, void (*getiv)(uint32_t, uint32_t, int32_t*),
                    void (*getlog)(uint32_t, int32_t, int32_t*, char*)) {
  // GL counts the terminator in this length, so 0 means there is no log at all.
  int32_t info = 0;
  getiv(object, gl::INFO_LOG_LENGTH, &info);
  if (info <= 0) return;
  char* buffer = static_cast<char*>(heap_alloc((uint64_t)info + 1, 1, VEKT_HEAP_TAG));
  if (!buffer) return;
  int32_t written = 0;
  getlog(object, info, &written, buffer);
  // GL reports the characters written without the terminator. A count outside 1 to info ends the
  // string at index 0, so the write stays inside the info + 1 bytes allocated.
  buffer[written > 0 && written <= info ? written : 0] = 0;
  log_write(buffer);
  heap_free(buffer, VEKT_HEAP_TAG);
}

// The length is passed along with the text, so GL does not look for a terminator. A refused log
// entry changes nothing in the result, which is false for any failed compile.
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
  // When no entry was opened there is nothing to write to or to close, so log_end is skipped too.
  if (!log_begin(LOG_LEVEL_ERROR, LOG_CAT_GRAPHICS)) return;
  log_write("Failed to link program\n");
  log_write(p->vertexText.text);
  log_write(p->fragmentText.text);
  write_info_log(program, d->gl.glGetProgramiv, d->gl.glGetProgramInfoLog);
  log_end();
}

// One row ties a GL uniform type to the kind number kept in ShaderUniform and to the layout of its
// value in the scope parameter.
struct uniform_kind_t {
  uint32_t type;
  int32_t kind;
  uint64_t size;  // per array element
  uint64_t alignment;
};

// Sizes are tightly packed client memory, without the padding of a GPU block layout: a FLOAT_MAT3
// is 9 floats, 36 bytes, and a BOOL_VEC3 is 3 bytes. Kind 21 is missing here because uniform_kind
// gives it to samplers.
const uniform_kind_t k_uniform_kinds[] = {
    {gl::FLOAT, 0, 4, 4},          {gl::FLOAT_VEC2, 1, 8, 4},     {gl::FLOAT_VEC3, 2, 12, 4},
    {gl::FLOAT_VEC4, 3, 16, 4},    {gl::INT, 4, 4, 4},            {gl::INT_VEC2, 5, 8, 4},
    {gl::INT_VEC3, 6, 12, 4},      {gl::INT_VEC4, 7, 16, 4},      {gl::BOOL, 8, 1, 1},
    {gl::BOOL_VEC2, 9, 2, 1},      {gl::BOOL_VEC3, 10, 3, 1},     {gl::BOOL_VEC4, 11, 4, 1},
    {gl::FLOAT_MAT2, 12, 16, 4},   {gl::FLOAT_MAT3, 13, 36, 4},   {gl::FLOAT_MAT4, 14, 64, 4},
    {gl::FLOAT_MAT2x3, 15, 24, 4}, {gl::FLOAT_MAT2x4, 16, 32, 4}, {gl::FLOAT_MAT3x2, 17, 24, 4},
    {gl::FLOAT_MAT3x4, 18, 48, 4}, {gl::FLOAT_MAT4x2, 19, 32, 4}, {gl::FLOAT_MAT4x3, 20, 48, 4},
};

// Works out the size and alignment to ask the scope for. A FLOAT_VEC4 array of 3 gives kind 3, 16
// * 3 = 48 bytes, alignment 4. For a type in neither the sampler range nor the table the result is
// false and the outputs are left unwritten.
bool uniform_kind(uint32_t type, int32_t array_size, int32_t* kind, uint64_t* size, uint64_t* alignment) {
  // The six sampler enums from SAMPLER_1D to SAMPLER_2D_SHADOW are consecutive in GL, so a range
  // test covers them.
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

}  // namespace

// The GL objects and both vectors are made once here and reused by each upload_program, which only
// refills them; destroy_program releases them.
bool create_program(GraphicsDevice* d, Program*, ProgramInstance* pi) {
  pi->program = d->gl.glCreateProgram();
  pi->vertexShader = d->gl.glCreateShader(gl::VERTEX_SHADER);
  pi->fragmentShader = d->gl.glCreateShader(gl::FRAGMENT_SHADER);
  vector_init_x32(&pi->uniforms, 4, false);
  vector_init_x16(&pi->attributes, 4, false);
  return true;
}

bool upload_program(GraphicsDevice* d, Program* p, ProgramInstance* pi) {
  // Cleared before anything can fail, so after a failed compile or link the instance holds no
  // uniforms or attributes of an earlier program and linked stays false.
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
  // One buffer serves both loops, so it takes the longer of the two maximum name lengths. With 20
  // for uniforms and 12 for attributes it is 21 bytes.
  int32_t longest = uniform_length > attribute_length ? uniform_length : attribute_length;
  if (longest < 0) longest = 0;
  char* name = static_cast<char*>(heap_alloc((uint64_t)longest + 1, 1, VEKT_HEAP_TAG));
  if (!name) {
    log_text(LOG_LEVEL_ERROR, LOG_CAT_GRAPHICS, "Failed to create buffer for Program");
    return false;
  }

  int32_t next_unit = 0;
  for (int32_t i = 0; i < uniforms; ++i) {
    // Zeroed on each pass, so the name is a terminated string and nothing of a longer previous
    // name remains.
    std::memset(name, 0, (size_t)longest + 1);
    int32_t length = 0, array_size = 0;
    uint32_t type = 0;
    d->gl.glGetActiveUniform(pi->program, (uint32_t)i, longest + 1, &length, &array_size, &type, name);
    log_print(LOG_LEVEL_VERBOSE, LOG_CAT_GRAPHICS, "Processing shader uniform: %s", name);
    int32_t location = d->gl.glGetUniformLocation(pi->program, name);
    // Built-in uniforms such as gl_ModelViewMatrix are listed as active but have location -1; they
    // get no entry here.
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
    // Units are handed out in the order GL lists the samplers, from 0 to 7. A sampler array takes
    // a single unit, and a uniform skipped above uses none up. A ninth sampler is logged and
    // recorded without a unit being assigned.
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
    // Unlike a uniform, an attribute with location -1, which GL gives for built-ins such as
    // gl_Vertex, is kept.
    a.location = d->gl.glGetAttribLocation(pi->program, name);
    // Size and alignment must match the request in upload_vertex_format: an attribute and a vertex
    // element meet through the scope parameter of their common name.
    a.parameter = d->scope.get(strview_make(name), sizeof(ElementBinding), 8);
    if (!a.parameter) continue;
    // Starts the attribute as unbound, so that it does not take over a binding written under this
    // name earlier.
    write_binding(a.parameter, unbound);
    detail::vector_push(&pi->attributes, a);
  }
  heap_free(name, VEKT_HEAP_TAG);
  // Set last, so linked is true only once the uniforms and attributes have been collected as well.
  pi->linked = true;
  return true;
}

// GL keeps a shader until it is no longer attached; deleting the program detaches both, so neither
// has to be detached by hand.
void destroy_program(GraphicsDevice* d, ProgramInstance* pi) {
  d->gl.glDeleteProgram(pi->program);
  d->gl.glDeleteShader(pi->vertexShader);
  d->gl.glDeleteShader(pi->fragmentShader);
  vector_free(&pi->uniforms);
  vector_free(&pi->attributes);
}

bool create_vertex_format(GraphicsDevice*, VertexFormat*, VertexFormatInstance* inst) {
  for (int32_t& l : inst->locations) l = -1;
  return true;
}

// Goes over all slots, not just those in use, so a format that shrank leaves no old parameters
// behind: with a count of 3, slots 0 to 2 get parameters and the rest become null. Locations
// return to -1, as create_vertex_format sets them, because the names may have changed.
bool upload_vertex_format(GraphicsDevice* d, VertexFormat* vf, VertexFormatInstance* inst) {
  for (uint32_t i = 0; i < (uint32_t)VERTEXFORMAT_MAX_ELEMENTS; ++i) {
    inst->parameters[i] = i < vf->count ? d->scope.get(vf->names[i], sizeof(ElementBinding), 8) : nullptr;
    inst->locations[i] = -1;
  }
  return true;
}

}  // namespace graphics_backend

}  // namespace vekt
