#include "vekt/camera/filenameexpression.h"

#include <cstring>

#include "vekt/camera/cameratext.h"
#include "vekt/core/file.h"
#include "vekt/core/log.h"
#include "vekt/core/sha1.h"
#include "vekt/core/time.h"

namespace vekt {

namespace {

constexpr int kMaxWidth = 32;
// A width field is at most 20 characters long, its sign included.
constexpr uint64_t kWidthField = 20;

struct tag_t {
  char letter = 0;
  char separator = 0;  // 0 when the tag has none
  int width = 0;
  uint64_t length = 0;  // bytes from '[' to ']' inclusive
};

bool is_scan_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// A tag width: blanks skipped, an optional sign, then up to 20 characters of
// decimal digits. Read as decimal only (a leading 0 is not octal, "0x" is not
// hex), saturated, and clamped to 0..32 so a sign can never make a negative
// printf width. Returns the bytes consumed, 0 when there is no number.
uint64_t scan_width(const char* p, const char* end, int* width) {
  const char* q = p;
  while (q < end && is_scan_space(*q)) q++;
  const char* field_end = (uint64_t)(end - q) > kWidthField ? q + kWidthField : end;
  bool negative = false;
  if (q < field_end && (*q == '+' || *q == '-')) {
    negative = *q == '-';
    q++;
  }
  const char* digits = q;
  int value = 0;
  while (q < field_end && *q >= '0' && *q <= '9') {
    if (value <= kMaxWidth) value = value * 10 + (*q - '0');
    q++;
  }
  if (q == digits) return 0;
  if (negative) value = 0;
  *width = value > kMaxWidth ? kMaxWidth : value;
  return (uint64_t)(q - p);
}

// The four tag forms, tried in order: [L], [Lw], [Ls], [Lsw]. `p` is at the
// '['; `end` is where the text ends (its first NUL or its length).
bool scan_tag(const char* p, const char* end, tag_t* tag) {
  if (end - p < 3) return false;
  *tag = tag_t{};
  tag->letter = p[1];
  if (p[2] == ']') {
    tag->length = 3;
    return true;
  }
  uint64_t n = scan_width(p + 2, end, &tag->width);
  if (n && p + 2 + n < end && p[2 + n] == ']') {
    tag->length = 3 + n;
    return true;
  }
  tag->width = 0;
  if (end - p >= 4 && p[3] == ']') {
    tag->separator = p[2];
    tag->length = 4;
    return true;
  }
  n = scan_width(p + 3, end, &tag->width);
  if (n && p + 3 + n < end && p[3 + n] == ']') {
    tag->separator = p[2];
    tag->length = 4 + n;
    return true;
  }
  return false;
}

// The bytes at `p` that inserted text loses: a separator, or a control
// character (a C0 or C1 control, a bidi override, a zero-width character:
// string_control_length); 0 for a byte that stays.
uint64_t path_hostile_length(const char* p, const char* end) {
  if (*p == '/' || *p == '\\') return 1;
  return string_control_length(p, end);
}

char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? (char)(c - 'a' + 'A') : c; }
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? (char)(c - 'A' + 'a') : c; }

enum class letter_case { keep, upper, lower };

// Appends outside text so that it cannot climb out of the photo folder or
// make sub-folders: separators and control characters are dropped, then
// every run of two or more dots (after the drop, so "./." cannot become "..").
// `drop_dots` removes every '.' (the extension tags). Pads with blanks on the
// right to `width` bytes, as "%-*s" would.
bool append_clean(string_t* out, strview_t text, int width, bool drop_dots, letter_case mode) {
  uint64_t start = out->length;
  const char* p = text.text;
  const char* end = p + text.length;
  while (p < end) {
    // Copy the longest stretch of harmless bytes at once.
    const char* q = p;
    uint64_t drop = 0;
    while (q < end && (drop = drop_dots && *q == '.' ? 1 : path_hostile_length(q, end)) == 0) q++;
    if (q > p && !string_append(out, strview_t{p, (uint64_t)(q - p)})) return false;
    p = q + drop;
  }
  char* t = const_cast<char*>(out->text);
  uint64_t w = start;
  for (uint64_t r = start; r < out->length;) {
    if (t[r] == '.') {
      uint64_t run = r;
      while (run < out->length && t[run] == '.') run++;
      if (run - r == 1) t[w++] = '.';
      r = run;
      continue;
    }
    char c = t[r++];
    if (mode == letter_case::upper) c = ascii_upper(c);
    if (mode == letter_case::lower) c = ascii_lower(c);
    t[w++] = c;
  }
  if (out->length > start) string_set_length(out, w);
  for (uint64_t n = out->length - start; n < (uint64_t)width; n++) {
    if (!string_append_char(out, ' ')) return false;
  }
  return true;
}

bool append_number(string_t* out, int width, int32_t value) {
  return string_append_format(out, "%0*d", width, (int)value) != nullptr;
}

bool append_triple(string_t* out, const char* with_separator, const char* without, char separator, int a, int b,
                   int c) {
  if (separator) return string_append_format(out, with_separator, a, separator, b, separator, c) != nullptr;
  return string_append_format(out, without, a, b, c) != nullptr;
}

struct expand_input_t {
  strview_t application, unique, barcode, camera, original, extension;
  int32_t camera_number, sequence, batch;
  const date_t* date;
};

// Appends the text of one tag; false for a letter that is not a tag (the
// caller then copies the bracket as text) or on allocation failure (`*failed`).
bool append_tag(string_t* out, const tag_t& tag, const expand_input_t& in, bool* failed) {
  bool ok = true;
  switch (tag.letter) {
    case 'A': case 'a': ok = append_clean(out, in.application, tag.width, false, letter_case::keep); break;
    case 'B': case 'b': ok = append_number(out, tag.width, in.batch); break;
    case 'C': case 'c': ok = append_clean(out, in.camera, tag.width, false, letter_case::keep); break;
    case 'D': case 'd':
      ok = append_triple(out, "%04d%c%02d%c%02d", "%04d%02d%02d", tag.separator, in.date->year, in.date->month,
                         in.date->day);
      break;
    case 'E': ok = append_clean(out, in.extension, 0, true, letter_case::upper); break;
    case 'e': ok = append_clean(out, in.extension, 0, true, letter_case::lower); break;
    case 'M': case 'm': ok = string_append_format(out, "%03d", (int)(in.date->microsecond / 1000)) != nullptr; break;
    case 'N': case 'n': ok = append_number(out, tag.width, in.camera_number); break;
    case 'O': case 'o': {
      string_t base;
      string_init(&base);
      filename_get_base(&base, in.original);
      ok = append_clean(out, base, tag.width, false, letter_case::keep);
      string_free(&base);
      break;
    }
    case 'S': case 's': ok = append_number(out, tag.width, in.sequence); break;
    case 'T': case 't':
      ok = append_triple(out, "%02d%c%02d%c%02d", "%02d%02d%02d", tag.separator, in.date->hour, in.date->minute,
                         in.date->second);
      break;
    case 'U': case 'u': ok = append_clean(out, in.unique, tag.width, false, letter_case::keep); break;
    case 'Z': case 'z': ok = append_clean(out, in.barcode, tag.width, false, letter_case::keep); break;
    default: return false;
  }
  if (!ok) *failed = true;
  return true;
}

// The folder component being built: where it starts in the result and
// whether a tag inserted text into it.
struct component_t {
  uint64_t start = 0;
  bool tagged = false;
};

bool is_dots_only(strview_t text) {
  for (uint64_t i = 0; i < text.length; ++i)
    if (text.text[i] != '.') return false;
  return true;
}

// Ends the component before a '/' of the expression (or at the end). One
// that tags left empty or made of dots alone ("." and "." side by side make
// "..", an empty barcode makes "") is dropped with its separator, so
// inserted texts never climb out, start at the root or make an empty folder.
// The expression's own components are kept as written.
bool end_component(string_t* result, component_t* c, bool last) {
  strview_t text{result->text + c->start, result->length - c->start};
  bool drop = c->tagged && is_dots_only(text);
  if (drop) {
    uint64_t keep = c->start;
    if (last && keep > 0) --keep;  // the separator before it goes too
    string_set_length(result, keep);
  } else if (!last && !string_append_char(result, '/')) {
    return false;
  }
  c->start = result->length;
  c->tagged = false;
  return true;
}

bool expand_at(string_t* result, strview_t expression, const expand_input_t& in) {
  string_clear(result);
  const char* p = expression.text;
  const char* end = p + expression.length;
  // A tag is never read across a NUL byte: the text ends there for tags.
  const char* nul = static_cast<const char*>(std::memchr(p, 0, expression.length));
  const char* scan_end = nul ? nul : end;
  bool failed = false;
  component_t component;
  while (p < end && !failed) {
    const char* q = p;
    while (q < end && *q != '[' && *q != '/') q++;
    // The expression's own text loses its control characters too: a line
    // break typed into it must not reach a file name.
    if (q > p && !camera_text_append_without_controls(result, strview_t{p, (uint64_t)(q - p)})) return false;
    if (q == end) break;
    if (*q == '/') {
      if (!end_component(result, &component, false)) return false;
      p = q + 1;
      continue;
    }
    tag_t tag;
    if (q < scan_end && scan_tag(q, scan_end, &tag) && append_tag(result, tag, in, &failed)) {
      component.tagged = true;
      p = q + tag.length;
    } else {
      if (!string_append_char(result, '[')) return false;
      p = q + 1;
    }
  }
  if (failed || !end_component(result, &component, true)) return false;
  if (!append_clean(result, in.extension, 0, false, letter_case::keep)) return false;
  // Bytes, not code points: a camera name with broken UTF-8 must not stop
  // the replacement half way (bytes of multi-byte characters are >= 128).
  char* t = const_cast<char*>(result->text);
  for (uint64_t i = 0; i < result->length; i++) {
    if (t[i] == ' ' || t[i] == ':') t[i] = '_';
  }
  return true;
}

}  // namespace

bool filename_append_clean(string_t* out, strview_t text) {
  return append_clean(out, text, 0, false, letter_case::keep);
}

bool filename_expression_expand(string_t* result, strview_t expression, strview_t application, strview_t unique,
                                strview_t barcode, strview_t camera, strview_t original, strview_t extension,
                                int32_t camera_number, int32_t sequence, int32_t batch) {
  date_t now;
  date_now(&now);
  expand_input_t in{application, unique, barcode, camera, original, extension, camera_number, sequence, batch, &now};
  if (expand_at(result, expression, in)) return true;
  string_clear(result);
  return false;
}

void filename_get_base(string_t* result, strview_t path) {
  string_clear(result);
  // Read from the text alone: the name comes from a camera, and resolving it
  // on this machine would follow a link that happens to share it.
  uint64_t end = path.length;
  while (end > 0 && (path.text[end - 1] == '/' || path.text[end - 1] == '\\')) --end;
  uint64_t start = end;
  while (start > 0 && path.text[start - 1] != '/' && path.text[start - 1] != '\\') --start;
  strview_t leaf{path.text + start, end - start};
  // "." and ".." are names of their own; otherwise the stem ends at the last
  // dot, and a leading dot alone (".hidden") leaves no stem.
  uint64_t stem = leaf.length;
  if (!(leaf.length <= 2 && is_dots_only(leaf))) {
    for (uint64_t i = leaf.length; i-- > 0;)
      if (leaf.text[i] == '.') {
        stem = i;
        break;
      }
  }
  string_assign(result, strview_t{leaf.text, stem});
}

bool filename_is_under(strview_t folder, strview_t path) {
  string_t root, target;
  string_init(&root);
  string_init(&target);
  dir_normalise(&root, folder);
  dir_normalise(&target, path);
  bool under = false;
  if (root.length > 0 && target.length > root.length &&
      std::memcmp(target.text, root.text, root.length) == 0) {
    // "/photos" holds "/photos/a", not "/photos2/a"; the root "/" ends in its own separator.
    under = root.text[root.length - 1] == '/' || target.text[root.length] == '/';
  }
  string_free(&root);
  string_free(&target);
  return under;
}

bool filename_join_unique(strview_t folder, strview_t extension, bool make_unique, string_t* name, filename_t* path) {
  filename_t p;
  filename_init(&p);
  string_t root;
  string_init(&root);
  bool ok = false;
  dir_normalise(&root, folder);
  filename_join(&p, folder, *name);
  if (p.full.length > 0 && extension.length > 0) filename_set_extension(&p, extension);
  if (root.length == 0 || !filename_is_under(root, p.full)) {
    log_print(LOG_LEVEL_ERROR, LOG_CAT_CAMERA, "Photo file name outside the photo folder: %s",
              camera_escaped_t(*name).text());
  } else {
    ok = true;
    filestatus_t status;
    file_status(p.full, &status);
    if (make_unique && status.exists) {
      string_t first, base;
      string_init(&first);
      string_init(&base);
      ok = string_assign(&first, p.base) || p.base.length == 0;
      // A folder holds its name as surely as a file does: both are skipped.
      for (int n = 1; ok && status.exists; n++) {
        ok = string_format(&base, "%.*s_%d", (int)first.length, first.text, n) != nullptr;
        if (ok) filename_set_base(&p, base);
        ok = ok && p.full.length > 0;
        if (ok) file_status(p.full, &status);
      }
      string_free(&first);
      string_free(&base);
    }
    // The name as the caller keeps it: relative to the folder, sub-folders included.
    uint64_t skip = root.length + (root.text[root.length - 1] == '/' ? 0 : 1);
    ok = ok && string_assign(name, strview_t{p.full.text + skip, p.full.length - skip}) != nullptr;
  }
  if (ok) {
    filename_free(path);
    *path = p;
  } else {
    filename_free(&p);
  }
  string_free(&root);
  return ok;
}

bool photo_report_sha1(string_t* result, strview_t photo) {
  if (result->length > 0) {
    log_print(LOG_LEVEL_INFO, LOG_CAT_CAMERA, "Computed SHA1 for photo: %s - %s", camera_escaped_t(photo).text(),
              result->text);
    return true;
  }
  log_print(LOG_LEVEL_ERROR, LOG_CAT_CAMERA, "Failed to compute SHA1 for photo: %s", camera_escaped_t(photo).text());
  return false;
}

bool photo_compute_sha1_file(string_t* result, strview_t photo, strview_t path) {
  string_clear(result);
  filestatus_t status;
  file_status(path, &status);
  const char* reason = file_unreadable_reason(&status);
  if (reason) log_print(LOG_LEVEL_ERROR, LOG_CAT_GENERAL, "%s", reason);
  // Read in chunks: a raw file can be gigabytes and is never held whole.
  if (reason || !sha1_hex_file(result, path)) {
    log_print(LOG_LEVEL_ERROR, LOG_CAT_GENERAL, "Failed to load file: %s", camera_escaped_t(path).text());
    string_clear(result);
  }
  return photo_report_sha1(result, photo);
}

bool photo_compute_sha1_data(string_t* result, strview_t photo, const void* bytes, uint64_t length) {
  string_clear(result);
  if (bytes || length == 0) sha1_hex(result, bytes ? bytes : "", length);
  return photo_report_sha1(result, photo);
}

}  // namespace vekt
