/*
 * Turns path text into one normal form with Boost.Filesystem and splits it into the strings of a
 * path record. New paths pass through canonical_of, which consults the file system, so the result
 * can depend on which folders and links exist at that moment. The setters clear or refill a whole
 * record through fill_from, so a failed allocation leaves it empty and not half old. The record
 * must have been through filename_init before any other call, and filename_free ends its use.
 */
#include "vekt/core/path.h"

#include <unistd.h>

#include <boost/filesystem.hpp>
#include <cstring>
#include <string>

namespace vekt {

namespace fs = boost::filesystem;

namespace {

std::string to_std(strview_t view) { return std::string(view.text, view.length); }

// Linux reads "//x" as "/x"; Boost would take "//x" for a network root name.
std::string collapse_leading_slashes(std::string s) {
  // "///a" counts 3 slashes and loses 2, giving "/a"; a single leading slash is left alone.
  size_t n = 0;
  while (n < s.size() && s[n] == '/') ++n;
  if (n > 1) s.erase(0, n - 1);
  return s;
}

// "/a/./." shrinks to "/a" in two rounds; "/." loses only its dot, so the root stays "/" and does
// not become empty.
std::string strip_last_dot(std::string s) {
  while (s.size() >= 2 && s.compare(s.size() - 2, 2, "/.") == 0) s.erase(s.size() - (s.size() == 2 ? 1 : 2));
  return s;
}

fs::path canonical_of(const std::string& text) {
  if (text.empty()) return fs::path();
  fs::path p(collapse_leading_slashes(text));
  boost::system::error_code ec;
  fs::path c = fs::weakly_canonical(p, ec);
  // A component that cannot be read (no permission, a loop) leaves the path
  // folded by text only.
  if (ec) c = p.lexically_normal();
  return fs::path(strip_last_dot(c.string()));
}

std::string normal_form(const std::string& text) { return canonical_of(text).string(); }

// Empty text takes its own branch because string_assign returns null for it, which would read here
// as a failed allocation.
bool assign_text(string_t* s, const std::string& text) {
  if (text.empty()) {
    string_clear(s);
    return true;
  }
  return string_assign(s, strview_make(text.data(), text.size())) != nullptr;
}

// Fills the parts from p; the directory only when asked (else it is kept).
void fill_from(filename_t* f, const fs::path& p, bool set_directory) {
  bool ok = assign_text(&f->full, p.string());
  // "/a/b.txt" gives directory "/a", name "b.txt", base "b" and extension ".txt". After one failed
  // assignment the && chain skips the rest.
  if (set_directory) ok = ok && assign_text(&f->directory, strip_last_dot(p.parent_path().string()));
  ok = ok && assign_text(&f->name, p.filename().string());
  ok = ok && assign_text(&f->base, p.stem().string());
  ok = ok && assign_text(&f->extension, p.extension().string());
  // A record that could not be filled whole is worse than an empty one.
  if (!ok) filename_clear(f);
}

bool is_root_only(const fs::path& p) { return !p.empty() && p == p.root_path(); }

}  // namespace

// The path must not view out's own text: clearing writes a zero over the first byte before the
// path is copied.
void dir_normalise(string_t* out, strview_t path) {
  string_clear(out);
  assign_text(out, normal_form(to_std(path)));
}

void dir_append(string_t* path, strview_t name) {
  fs::path joined = fs::path(to_std(*path)) / fs::path(to_std(name));
  assign_text(path, normal_form(joined.string()));
}

void filename_init(filename_t* f) {
  string_init(&f->full);
  string_init(&f->directory);
  string_init(&f->name);
  string_init(&f->base);
  string_init(&f->extension);
}

void filename_free(filename_t* f) {
  string_free(&f->full);
  string_free(&f->directory);
  string_free(&f->name);
  string_free(&f->base);
  string_free(&f->extension);
}

void filename_clear(filename_t* f) {
  string_clear(&f->full);
  string_clear(&f->directory);
  string_clear(&f->name);
  string_clear(&f->base);
  string_clear(&f->extension);
}

void filename_set(filename_t* f, strview_t path) {
  filename_clear(f);
  if (path.length == 0) return;
  fs::path p = canonical_of(to_std(path));
  if (p.empty() || is_root_only(p) || p.stem().empty()) return;
  fill_from(f, p, true);
}

void filename_join(filename_t* f, strview_t directory, strview_t name) {
  filename_clear(f);
  // Only an empty result leaves the record cleared; the root and stem tests of filename_set are
  // not made here.
  fs::path joined = fs::path(to_std(directory)) / fs::path(to_std(name));
  fs::path p = canonical_of(joined.string());
  if (p.empty()) return;
  fill_from(f, p, true);
}

void filename_set_extension(filename_t* f, strview_t extension) {
  fs::path p(to_std(f->full));
  // Only the last extension is replaced: "/a/b.tar.gz" with "zip" becomes "/a/b.tar.zip". An empty
  // extension removes it.
  p.replace_extension(fs::path(to_std(extension)));
  fill_from(f, canonical_of(p.string()), false);
}

void filename_set_base(filename_t* f, strview_t base) {
  std::string leaf = to_std(base) + to_std(f->extension);
  fs::path p = fs::path(to_std(f->directory)) / fs::path(leaf);
  fill_from(f, canonical_of(p.string()), false);
}

void filename_from_executable(filename_t* f) {
  char buffer[4096];
  // readlink writes no terminator, so the returned count is what bounds the text.
  ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) {
    filename_clear(f);
    return;
  }
  filename_set(f, strview_make(buffer, (uint64_t)n));
}

void filename_make_temp(filename_t* f) {
  filename_clear(f);
  boost::system::error_code ec;
  fs::path folder = fs::temp_directory_path(ec);
  if (ec || folder.empty()) return;
  // This only makes up a name, each % becoming a random hexadecimal digit; no file is created.
  fs::path unique = fs::unique_path("vekt-%%%%-%%%%-%%%%-%%%%", ec);
  if (ec) return;
  std::string dir = folder.string();
  std::string leaf = unique.string();
  filename_join(f, strview_make(dir.data(), dir.size()), strview_make(leaf.data(), leaf.size()));
}

bool vector_add_filename(vector_t<filename_t>* v, const filename_t& f) {
  if (!v->sorted) return vector_push_filename(v, f);
  uint64_t lo = 0, hi = v->count, at = v->count;
  bool equal = false;
  while (lo < hi) {
    uint64_t mid = lo + (hi - lo) / 2;
    // Among "/a", "/c", "/e", adding "/d" compares with "/c" (lo = 2), then "/e" (hi = 2), and
    // inserts at 2.
    int c = std::strcmp(f.full.text, v->data[mid].full.text);
    if (c == 0) {
      at = mid;
      equal = true;
      break;
    }
    if (c > 0)
      lo = mid + 1;
    else
      hi = mid;
  }
  if (!equal) at = lo;
  return vector_insert_filename(v, f, at);
}

}  // namespace vekt
