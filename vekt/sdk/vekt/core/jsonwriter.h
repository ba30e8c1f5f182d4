#pragma once
// JSON writer.
//
// The writer produces pretty or compact JSON through nested scope records
// that live in the caller's stack frames, into a caller's string or into a
// file saved atomically when the writer closes. Its output is always valid
// UTF-8 and standard JSON apart from the leading byte-order mark. Numbers
// are formatted without the process locale.

#include <cstdint>

#include "vekt/core/path.h"
#include "vekt/core/string.h"
#include "vekt/core/strview.h"

namespace vekt {

struct jsonwriter_t {
  string_t* target = nullptr;  // receives the output; null while closed
  string_t scratch;            // a text to write that lies in the target; base64
  string_t output;             // the text of a file writer
  filename_t file;             // where a file writer saves on close
  bool failed = false;         // some output could not be appended
  // Short pieces gather here and reach the target together: a member is
  // written in several pieces of a few bytes each.
  char pending[256];
  uint32_t pending_length = 0;
};

struct jsonscope_t {
  jsonwriter_t* writer = nullptr;
  jsonscope_t* parent = nullptr;  // null at top level
  int32_t indent = 2;             // the parent's indent + 2; 2 at top level
  bool pretty = false;
  bool first = true;              // no element written yet
  char opening = '{';
  char closing = '}';
};

void json_writer_init(jsonwriter_t* writer);
// Collects the output for `path`, starting with the UTF-8 byte-order mark.
// False when already open or the path is empty.
bool json_writer_open_file(jsonwriter_t* writer, strview_t path);
// Empties `out` and writes into it, starting with the byte-order mark.
// False when already open.
bool json_writer_open_string(jsonwriter_t* writer, string_t* out);
// As json_writer_open_string without the byte-order mark: for JSON that is
// sent over a socket, which must not carry one.
bool json_writer_open_string_nobom(jsonwriter_t* writer, string_t* out);
// The target holds the whole output once the writer is closed, not before.
// A file writer saves its output atomically. False when that save failed or
// when output was lost to a failed allocation (then no file is written);
// true otherwise, also for a writer that was not open.
bool json_writer_close(jsonwriter_t* writer);
void json_writer_free(jsonwriter_t* writer);

// Raw output. Integers only: a float format would follow the process locale.
void json_printf(jsonwriter_t* writer, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Scopes: arrays pass the empty view as key. `parent` is null at top level.
void json_write_begin_array(jsonwriter_t* writer, jsonscope_t* parent, jsonscope_t* scope, strview_t key,
                            bool pretty);
void json_write_begin_object(jsonwriter_t* writer, jsonscope_t* parent, jsonscope_t* scope, strview_t key,
                             bool pretty);
void json_write_end(jsonscope_t* scope);

void json_write_string(jsonscope_t* scope, strview_t key, strview_t text);
void json_write_bool(jsonscope_t* scope, strview_t key, bool value);
void json_write_int(jsonscope_t* scope, strview_t key, int32_t value);
void json_write_int64(jsonscope_t* scope, strview_t key, int64_t value);
void json_write_uint64(jsonscope_t* scope, strview_t key, uint64_t value);
// Six decimals ("%f" in the C locale); NaN and infinities are written as
// null and logged.
void json_write_float(jsonscope_t* scope, strview_t key, float value);
void json_write_null(jsonscope_t* scope, strview_t key);
// The bytes base64-encoded, as a string.
void json_write_base64(jsonscope_t* scope, strview_t key, strview_t bytes);

// The element separator of the scope, then the quoted key and ": " (in an
// object always, the empty key included; in an array for a non-empty key).
void json_write_key(jsonscope_t* scope, strview_t key);
// The text quoted and escaped, up to its first NUL: \" \\ \b \f \n \r \t and
// every other control character as \u00XX. Each ill-formed UTF-8 sequence
// (its longest well-formed start, or one stray byte) becomes U+FFFD, so the
// output is valid UTF-8 whatever the text holds.
void json_write_quoted(jsonwriter_t* writer, strview_t text);

}  // namespace vekt
