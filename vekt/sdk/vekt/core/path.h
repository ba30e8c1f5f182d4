#pragma once
// Paths as UTF-8 text and the path record that keeps one split into its
// parts. Every stored or returned path is in normal form: weakly canonical
// (the existing leading part resolved, "." and ".." folded), '/' separators,
// no last "." component; an empty path stays empty.

#include "vekt/core/string.h"
#include "vekt/core/strview.h"
#include "vekt/core/vector.h"

namespace vekt {

struct filename_t {
  string_t full;       // the whole path, in normal form
  string_t directory;  // the parent folder, in normal form
  string_t name;       // the last component: base and extension
  string_t base;       // the last component without its extension
  string_t extension;  // with its leading "."; empty when none
};

// out becomes the normal form of `path`; empty stays empty.
void dir_normalise(string_t* out, strview_t path);
// Joins `name` onto the path held in `path` and stores the normal form back.
void dir_append(string_t* path, strview_t name);

void filename_init(filename_t* f);
void filename_free(filename_t* f);
// Empties all five strings, keeping their allocations.
void filename_clear(filename_t* f);
// f stays cleared for an empty path or a last component without a stem.
void filename_set(filename_t* f, strview_t path);
void filename_join(filename_t* f, strview_t directory, strview_t name);
// A "." is put in front of an extension that lacks one; the directory is kept.
void filename_set_extension(filename_t* f, strview_t extension);
void filename_set_base(filename_t* f, strview_t base);
// The running executable (/proc/self/exe); cleared when it cannot be read.
void filename_from_executable(filename_t* f);
// A unique "vekt-xxxx-xxxx-xxxx-xxxx" name in the system temp folder;
// cleared when there is none.
void filename_make_temp(filename_t* f);

// Directory listings. Pushing hands the record's strings to the vector.
inline bool vector_reserve_filename(vector_t<filename_t>* v, uint64_t n) { return detail::vector_reserve(v, n); }
inline bool vector_push_filename(vector_t<filename_t>* v, const filename_t& f) { return detail::vector_push(v, f); }
inline bool vector_insert_filename(vector_t<filename_t>* v, const filename_t& f, uint64_t index) {
  return detail::vector_insert(v, f, index);
}
// With the sorted flag set, inserts in strcmp order of the full paths, before
// an element with an equal path; otherwise pushes.
bool vector_add_filename(vector_t<filename_t>* v, const filename_t& f);

}  // namespace vekt
