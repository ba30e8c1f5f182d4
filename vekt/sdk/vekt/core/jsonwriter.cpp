// The JSON writer: scopes that write pretty or compact JSON into a string
// or a file.

#include "vekt/core/jsonwriter.h"

#include <charconv>
#include <cmath>
#include <cstdarg>
#include <cstring>

#include "vekt/core/base64.h"
#include "vekt/core/file.h"
#include "vekt/core/inline/json_core.h"
#include "vekt/core/log.h"
#include "vekt/core/string.h"

namespace vekt {

namespace {

using detail::kBom;

// Hands the pending bytes to the target string. The count is reset even when the append fails, so
// bytes left after a failure are dropped rather than retried.
void flush(jsonwriter_t* w) {
  if (!w->pending_length) return;
  if (w->target && !w->failed && !string_append(w->target, strview_t{w->pending, w->pending_length}))
    w->failed = true;
  w->pending_length = 0;
}

// Small pieces collect in the pending buffer and reach the target in larger appends. Without a
// target, or once an append has failed, the text is silently dropped, so callers need no check of
// their own and json_writer_close reports the failure.
void write(jsonwriter_t* w, strview_t text) {
  if (!w->target || w->failed || text.length == 0) return;
  if (w->pending_length + text.length <= sizeof w->pending) {
    std::memcpy(w->pending + w->pending_length, text.text, text.length);
    w->pending_length += (uint32_t)text.length;
    return;
  }
  // What is pending must go out before the new text, or the output would change order. Afterwards
  // the buffer is empty, so text of up to half its size fits without another test; longer text
  // skips the buffer.
  flush(w);
  if (text.length <= sizeof w->pending / 2) {
    std::memcpy(w->pending, text.text, text.length);
    w->pending_length = (uint32_t)text.length;
  } else if (!w->failed && !string_append(w->target, text)) {
    w->failed = true;
  }
}

void write(jsonwriter_t* w, const char* text, uint64_t n) { write(w, strview_t{text, n}); }

void write_char(jsonwriter_t* w, char c) { write(w, &c, 1); }

const char kReplacement[3] = {'\xEF', '\xBF', '\xBD'};  // U+FFFD

// Bytes of the well-formed UTF-8 sequence at p (2 to 4; p is at a byte of
// 0x80 or above), or 0 when it is ill-formed, with *bad then the length of
// its longest well-formed start (at least 1), which is what one replacement
// character stands for.
int utf8_sequence(const char* p, const char* end, int* bad) {
  // The lead byte settles how many bytes must follow, and for some leads also narrows the second
  // byte. For E2 82 41 the lead needs two more; 82 fits, 41 does not, so the result is 0 with *bad
  // at 2, and 41 is read again as an ordinary character.
  unsigned char lead = (unsigned char)*p;
  int need = 0;
  unsigned char low = 0x80, high = 0xBF;  // range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2;
    if (lead == 0xE0) low = 0xA0;   // overlong
    if (lead == 0xED) high = 0x9F;  // surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3;
    if (lead == 0xF0) low = 0x90;   // overlong
    if (lead == 0xF4) high = 0x8F;  // beyond U+10FFFF
  } else {
    *bad = 1;
    return 0;
  }
  int i = 1;
  for (; i <= need; ++i) {
    // A sequence cut off by the end of the text counts as ill-formed, and nothing past the end is
    // read.
    if (p + i >= end) break;
    unsigned char b = (unsigned char)p[i];
    if (b < low || b > high) break;
    // The narrowed range holds for the second byte alone; later ones may be anything from 80 to
    // BF.
    low = 0x80;
    high = 0xBF;
  }
  if (i > need) return need + 1;
  *bad = i;
  return 0;
}

// Writes n spaces in pieces no longer than the constant; zero or a negative n writes nothing.
void write_blanks(jsonwriter_t* w, int32_t n) {
  static const char blanks[] = "                                                                ";
  const int32_t chunk = (int32_t)sizeof blanks - 1;
  for (; n > 0; n -= chunk) write(w, blanks, (uint64_t)(n < chunk ? n : chunk));
}

// Earlier content of the target is discarded. The writer keeps the pointer, so the string must
// stay alive and in place until the close. The target has to be set before the byte order mark is
// written, since write drops text without one.
bool open_target(jsonwriter_t* w, string_t* target, bool bom) {
  string_clear(target);
  w->target = target;
  w->failed = false;
  w->pending_length = 0;
  if (bom) write(w, kBom, sizeof kBom);
  return true;
}

void begin_scope(jsonwriter_t* writer, jsonscope_t* parent, jsonscope_t* scope, strview_t key, bool pretty,
                 char opening, char closing) {
  scope->writer = writer;
  scope->parent = parent;
  // Members sit two columns deeper than their container: 2 in a root scope, 4 in its child, 6
  // below that.
  scope->indent = parent ? parent->indent + 2 : 2;
  scope->pretty = pretty;
  scope->first = true;
  scope->opening = opening;
  scope->closing = closing;
  // The parent places the separator and key in its own layout, so a compact scope can sit inside a
  // pretty one. A root scope has no parent, and its key is ignored.
  if (parent) json_write_key(parent, key);
  write_char(writer, opening);
}

template <typename T>
void write_integer(jsonscope_t* scope, strview_t key, T value) {
  json_write_key(scope, key);
  // The longest values, the lowest int64 with its sign and the highest uint64, take 20 characters.
  // to_chars adds no NUL, so the length comes from the returned pointer.
  char text[24];
  std::to_chars_result r = std::to_chars(text, text + sizeof text, value);
  write(scope->writer, text, (uint64_t)(r.ptr - text));
}

}  // namespace

// Needed before an open call, because those read the target to tell whether the writer is in use.
void json_writer_init(jsonwriter_t* writer) {
  writer->target = nullptr;
  writer->pending_length = 0;
  string_init(&writer->scratch);
  string_init(&writer->output);
  filename_init(&writer->file);
  writer->failed = false;
}

// Nothing is saved here: the text gathers in the writer's own output string until
// json_writer_close saves it. Fails while another target is open.
bool json_writer_open_file(jsonwriter_t* writer, strview_t path) {
  if (writer->target || path.length == 0) return false;
  filename_set(&writer->file, path);
  if (writer->file.full.length == 0) {
    log_print(LOG_LEVEL_ERROR, LOG_CAT_GENERAL, "Not a file name for JSON output: %.*s", (int)path.length,
              path.text);
    return false;
  }
  return open_target(writer, &writer->output, true);
}

// The string is complete only after json_writer_close, as the last bytes may still be pending
// until then.
bool json_writer_open_string(jsonwriter_t* writer, string_t* out) {
  if (writer->target) return false;
  return open_target(writer, out, true);
}

bool json_writer_open_string_nobom(jsonwriter_t* writer, string_t* out) {
  if (writer->target) return false;
  return open_target(writer, out, false);
}

bool json_writer_close(jsonwriter_t* writer) {
  if (!writer->target) return true;
  // The last flush can itself fail, so the failure flag is read after it.
  flush(writer);
  bool ok = !writer->failed;
  // The writer's own string as target marks file output. For a caller's string a failure is just
  // returned, and the partial text stays in it.
  if (writer->target == &writer->output) {
    if (!ok)
      log_print(LOG_LEVEL_ERROR, LOG_CAT_GENERAL, "JSON output incomplete, not saved: %s", writer->file.full.text);
    else
      ok = file_save_atomic(&writer->file, writer->output);
  }
  // Back to the closed state, so the writer can be opened again without another init.
  writer->target = nullptr;
  writer->failed = false;
  writer->pending_length = 0;
  string_clear(&writer->scratch);
  string_clear(&writer->output);
  filename_clear(&writer->file);
  return ok;
}

// Pending text is dropped and no file is saved, so output that matters needs json_writer_close
// first.
void json_writer_free(jsonwriter_t* writer) {
  writer->target = nullptr;
  writer->failed = false;
  writer->pending_length = 0;
  string_free(&writer->scratch);
  string_free(&writer->output);
  filename_free(&writer->file);
}

void json_printf(jsonwriter_t* writer, const char* format, ...) {
  if (!writer->target || writer->failed) return;
  // The formatted text goes straight to the target, so earlier pending bytes must get there first.
  // It is added as it stands, with no separator or escaping.
  flush(writer);
  va_list args;
  va_start(args, format);
  if (!string_append_vformat(writer->target, format, args)) writer->failed = true;
  va_end(args);
}

void json_write_begin_array(jsonwriter_t* writer, jsonscope_t* parent, jsonscope_t* scope, strview_t key,
                            bool pretty) {
  begin_scope(writer, parent, scope, key, pretty, '[', ']');
}

void json_write_begin_object(jsonwriter_t* writer, jsonscope_t* parent, jsonscope_t* scope, strview_t key,
                             bool pretty) {
  begin_scope(writer, parent, scope, key, pretty, '{', '}');
}

// Inner scopes must be ended before outer ones, since nothing here tracks them. The closing
// character lines up with the line that opened the scope, at column 0 for a root. An empty compact
// array reads "[ ]".
void json_write_end(jsonscope_t* scope) {
  jsonwriter_t* w = scope->writer;
  if (scope->pretty) {
    write_char(w, '\n');
    if (scope->parent) write_blanks(w, scope->parent->indent);
  } else {
    write_char(w, ' ');
  }
  write_char(w, scope->closing);
}

// Starts every member or element: separator, layout, then the key if there is one. The value
// writers call it first, and an array element passes an empty key to get the separator alone.
void json_write_key(jsonscope_t* scope, strview_t key) {
  jsonwriter_t* w = scope->writer;
  if (scope->pretty) {
    if (!scope->first) write_char(w, ',');
    write_char(w, '\n');
    write_blanks(w, scope->indent);
  } else {
    write(w, scope->first ? strview_t{" ", 1} : strview_t{", ", 2});
  }
  scope->first = false;
  // A member of an object always has a key, "" included: without it the
  // text would not be JSON.
  if (key.length || scope->opening == '{') {
    json_write_quoted(w, key);
    write(w, ": ", 2);
  }
}

void json_write_quoted(jsonwriter_t* writer, strview_t text) {
  static const char hex[] = "0123456789abcdef";
  if (!writer->target || writer->failed) return;
  // Read from a copy when the text lies in the target, which may move as
  // it grows.
  const string_t* target = writer->target;
  if (text.length && target->text && text.text >= target->text && text.text < target->text + target->length) {
    if (!string_assign(&writer->scratch, text)) {
      writer->failed = true;
      return;
    }
    text = strview_t{writer->scratch.text, writer->scratch.length};
  }
  write_char(writer, '"');
  const char* p = text.text;
  const char* end = p + text.length;
  // The text ends at its first NUL, even when its length says more.
  const char* nul = static_cast<const char*>(std::memchr(p, 0, text.length));
  if (nul) end = nul;
  // Each pass writes the longest run that needs no change in one piece, then deals with the one
  // character or ill-formed sequence that stopped it.
  while (p < end) {
    const char* run = p;
    int bad = 0;
    while (p < end) {
      unsigned char u = (unsigned char)*p;
      if (u < 0x80) {
        if (u < 0x20 || u == '"' || u == '\\') break;
        ++p;
        continue;
      }
      int n = utf8_sequence(p, end, &bad);
      if (!n) break;
      p += n;
    }
    if (p > run) write(writer, run, (uint64_t)(p - run));
    if (p == end) break;
    // Set only when utf8_sequence stopped the run; otherwise the stop was a quote, a backslash or
    // a control character, which is escaped below.
    if (bad) {
      // Strict readers refuse the whole text for one stray byte: each
      // ill-formed sequence becomes one replacement character.
      write(writer, kReplacement, sizeof kReplacement);
      p += bad;
      continue;
    }
    unsigned char c = (unsigned char)*p++;
    char escape[6] = {'\\', 0, 0, 0, 0, 0};
    uint64_t n = 2;
    switch (c) {
      case '"': escape[1] = '"'; break;
      case '\\': escape[1] = '\\'; break;
      case '\b': escape[1] = 'b'; break;
      case '\f': escape[1] = 'f'; break;
      case '\n': escape[1] = 'n'; break;
      case '\r': escape[1] = 'r'; break;
      case '\t': escape[1] = 't'; break;
      default:
        // Other control characters are not allowed raw inside a JSON string.
        escape[1] = 'u';
        escape[2] = '0';
        escape[3] = '0';
        escape[4] = hex[c >> 4];
        escape[5] = hex[c & 15];
        n = 6;
        break;
    }
    write(writer, escape, n);
  }
  write_char(writer, '"');
}

void json_write_string(jsonscope_t* scope, strview_t key, strview_t text) {
  json_write_key(scope, key);
  json_write_quoted(scope->writer, text);
}

void json_write_bool(jsonscope_t* scope, strview_t key, bool value) {
  json_write_key(scope, key);
  write(scope->writer, value ? strview_t{"true", 4} : strview_t{"false", 5});
}

void json_write_int(jsonscope_t* scope, strview_t key, int32_t value) { write_integer(scope, key, value); }

void json_write_int64(jsonscope_t* scope, strview_t key, int64_t value) { write_integer(scope, key, value); }

void json_write_uint64(jsonscope_t* scope, strview_t key, uint64_t value) { write_integer(scope, key, value); }

void json_write_float(jsonscope_t* scope, strview_t key, float value) {
  // Tested before any key is written, because json_write_null writes the key itself. The member
  // keeps its place, with null as its value.
  if (!std::isfinite(value)) {
    // JSON has no NaN or infinity; a bare nan would make the text unreadable.
    log_print(LOG_LEVEL_WARNING, LOG_CAT_GENERAL, "JSON number \"%.*s\" is not finite, written as null",
              (int)key.length, key.text);
    json_write_null(scope, key);
    return;
  }
  json_write_key(scope, key);
  char text[64];
  write(scope->writer, text, string_fixed(text, sizeof text, (double)value, 6));
}

void json_write_null(jsonscope_t* scope, strview_t key) {
  json_write_key(scope, key);
  write(scope->writer, "null", 4);
}

void json_write_base64(jsonscope_t* scope, strview_t key, strview_t bytes) {
  json_write_key(scope, key);
  jsonwriter_t* w = scope->writer;
  // The scratch string is shared with json_write_quoted and may still hold an earlier copy.
  string_clear(&w->scratch);
  // Empty input skips the encoder and gives an empty string. After a failure the writes below do
  // nothing.
  if (bytes.length && !base64_encode(bytes, &w->scratch)) w->failed = true;
  // The base64 alphabet needs no escaping.
  write_char(w, '"');
  write(w, w->scratch);
  write_char(w, '"');
}

}  // namespace vekt
