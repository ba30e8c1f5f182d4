/*
 * Expands the entry-point lists into one table of names and struct offsets per group, then walks a
 * group's table, asks the loader for each name and writes the pointers into the caller's struct,
 * clearing the whole group again if one is missing.
 */
#include "vekt/graphics/gl.h"

#include <cstring>

#include "vekt/core/log.h"

namespace vekt {

namespace {

struct entry_t {
  const char* name;
  size_t offset;
};

// The # spells the looked-up string from the member's own name, so the two cannot drift apart.
#define VEKT_GL_ENTRY(ret, name, params) {#name, offsetof(gl_entrypoints_t, name)},
const entry_t k_group_1_1[] = {VEKT_GL_ENTRYPOINTS_1_1(VEKT_GL_ENTRY)};
const entry_t k_group_framebuffer[] = {VEKT_GL_ENTRYPOINTS_FRAMEBUFFER(VEKT_GL_ENTRY)};
const entry_t k_group_1_3[] = {VEKT_GL_ENTRYPOINTS_1_3(VEKT_GL_ENTRY)};
const entry_t k_group_1_5[] = {VEKT_GL_ENTRYPOINTS_1_5(VEKT_GL_ENTRY)};
const entry_t k_group_2_0[] = {VEKT_GL_ENTRYPOINTS_2_0(VEKT_GL_ENTRY)};
#undef VEKT_GL_ENTRY

struct group_t {
  const entry_t* entries;
  size_t count;
  const char* name;
};

#define VEKT_GL_GROUP(table, name) {table, sizeof table / sizeof table[0], name}
// Indexed by gl_group_t without a range check, so the rows must stay in the order of the enum.
const group_t k_groups[] = {
    VEKT_GL_GROUP(k_group_1_1, "VERSION_1_1"), VEKT_GL_GROUP(k_group_framebuffer, "ARB_framebuffer_object"),
    VEKT_GL_GROUP(k_group_1_3, "VERSION_1_3"), VEKT_GL_GROUP(k_group_1_5, "VERSION_1_5"),
    VEKT_GL_GROUP(k_group_2_0, "VERSION_2_0"),
};
#undef VEKT_GL_GROUP

// Each member has its own function pointer type, so the bytes are copied to the offset instead of
// being assigned through one common type. This relies on all function pointers having the same
// size.
void store(gl_entrypoints_t* gl, size_t offset, gl_proc_fn proc) {
  std::memcpy(reinterpret_cast<char*>(gl) + offset, &proc, sizeof proc);
}

}  // namespace

const char* gl_group_name(gl_group_t group) { return k_groups[group].name; }

bool gl_load_group(gl_entrypoints_t* gl, gl_group_t group, gl_loader_fn loader, void* user) {
  const group_t& g = k_groups[group];
  bool complete = true;
  for (size_t i = 0; i < g.count; ++i) {
    // A null loader makes every name count as missing.
    gl_proc_fn proc = loader ? loader(user, g.entries[i].name) : nullptr;
    if (!proc) {
      log_print(LOG_LEVEL_ERROR, LOG_CAT_GRAPHICS, "Failed to load OpenGL proc: %s", g.entries[i].name);
      // The loop goes on after a miss so that each missing name gets its own log line.
      complete = false;
    }
    store(gl, g.entries[i].offset, proc);
  }
  if (!complete) {
    // A part of a group is never called: the checks look at one pointer.
    for (size_t i = 0; i < g.count; ++i) store(gl, g.entries[i].offset, nullptr);
    log_print(LOG_LEVEL_ERROR, LOG_CAT_GRAPHICS, "OpenGL driver does not correctly support: %s", g.name);
  }
  return complete;
}

}  // namespace vekt
