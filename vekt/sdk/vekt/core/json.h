#pragma once
// JSON reader.
//
// The reader parses UTF-8 text into one flat array of nodes linked by
// indices. Strings without escapes point into the document's own copy of
// the text; escaped strings and unquoted keys live in the document's string
// pool. The reader takes bytes from files, sockets and other programs, so it
// never trusts them: nesting is capped at JSON_MAX_DEPTH, numbers saturate
// instead of overflowing, and \u escapes decode to UTF-8 (a lone surrogate
// becomes U+FFFD; \u0000 is refused, so that a string never hides a NUL
// inside its text).
//
// What the reader accepts beyond standard JSON (RFC 8259), and nothing else:
//  - a UTF-8 byte-order mark (EF BB BF) wherever white space may stand: at
//    the start, which is where the writer puts one, and between any tokens;
//  - raw bytes inside strings and quoted keys, taken as they are: control
//    characters 0x01 to 0x1F unescaped (so files from writers that leave
//    them raw stay readable), and bytes of 0x80 and above without any UTF-8
//    check;
//  - unquoted member keys: a run of ASCII letters, digits, '_' and bytes
//    0x80 to 0xFF;
//  - anything after the top-level array or object, which is not examined.
// It is stricter where the standard leaves room: the top level must be an
// array or an object, a NUL byte before its end fails the parse, \u0000 is
// refused, nesting deeper than JSON_MAX_DEPTH fails, and so does a text of
// 2 GiB or more. Members with equal keys are all kept; lookups find the
// first.
//
// Numbers are read without the process locale.

#include <cstdint>

#include "vekt/core/buffer.h"
#include "vekt/core/string.h"
#include "vekt/core/strview.h"
#include "vekt/core/vector.h"

namespace vekt {

struct json_t;

enum json_type_t : int32_t {
  JSON_STRING = 0,
  JSON_NUMBER = 1,
  JSON_OBJECT = 2,
  JSON_ARRAY = 3,
  JSON_TRUE = 4,
  JSON_FALSE = 5,
  JSON_NULL = 6,
};

// Arrays and objects nested deeper than this fail to parse.
constexpr int JSON_MAX_DEPTH = 256;

// The value of a node, by its type.
union jsonvalue_t {
  // A number is (integer + fraction scaled into (-1, 1)) x 10^exponent; the
  // fraction carries the number's sign, so -0.5 is {0, -5} with exponent -1.
  struct {
    int64_t integer;
    int64_t fraction;
  } number;
  strview_t string;  // the empty view for ""
  struct {
    int32_t first;  // index of the first child; -1 when empty
    int32_t count;  // elements of an array; 0 for objects
  } children;

  jsonvalue_t() : number{0, 0} {}
};

struct jsonnode_t {
  jsonvalue_t value;
  int64_t exponent = 0;        // numbers: the decimal exponent
  int32_t type = JSON_NULL;    // a json_type_t
  // Where the value's own text starts in the document's copy (a string's
  // at its opening quote), or -1 for a node that was not parsed. A number's
  // readings convert that text, which keeps every digit the fields had to
  // drop.
  int32_t source = -1;
  strview_t key;               // member name inside an object, else empty
  int32_t next = -1;           // index of the next sibling; -1 for the last
  int32_t source_length = 0;   // bytes of that text
  json_t* document = nullptr;  // the owner, through which siblings are found
};

struct json_t {
  int32_t root = 0;            // index of the root node; -1 after a failed parse
  int32_t position = 0;        // parse position, a byte index into text
  char* cursor = nullptr;      // the bytes being parsed (text's own)
  string_t text;               // the document's copy of the source
  vector_t<jsonnode_t> nodes;
  vector_t<string_t> strings;  // texts that could not stay in place
  // A failed parse logs the text where it failed; not for text that may
  // hold a secret.
  bool log_excerpt = true;
};

// Node arrays of a document.
inline bool vector_init_jsonnode(vector_t<jsonnode_t>* v, uint64_t capacity) {
  return detail::vector_init(v, capacity, false);
}
inline bool vector_reserve_jsonnode(vector_t<jsonnode_t>* v, uint64_t n) { return detail::vector_reserve(v, n); }
inline bool vector_push_jsonnode(vector_t<jsonnode_t>* v, const jsonnode_t& node) {
  return detail::vector_push(v, node);
}

// Reader, in lifecycle order.

// Root 0, no nodes, room for 8 nodes and 8 pooled strings.
void json_init(json_t* doc);
// Parses `text` (a copy is kept). The top level must be an array or an
// object; content after it is not examined. False for an empty view (no log
// line) and for bad JSON (logged with the failing site and the position).
// Nodes, views and pooled strings of an earlier parse become invalid.
bool json_parse(json_t* doc, strview_t text);
void json_free(json_t* doc);

// Null when the document holds no parsed root.
const jsonnode_t* json_root(const json_t* doc);
// The root when it is an object.
const jsonnode_t* json_root_object(const json_t* doc);

// Walking children in document order: the first member or element of an
// object or array, and the next sibling; null at the end.
const jsonnode_t* json_child(const jsonnode_t* node);
const jsonnode_t* json_next(const jsonnode_t* node);

// Where a parsed value's text lies in the text it was parsed from, quotes
// and brackets included; false for a node that was not parsed.
bool json_source_span(const jsonnode_t* node, uint64_t* offset, uint64_t* length);

// Lookups stop at the first member with the key: a member of the wrong type
// gives the default even when a later member has the same key. A null node
// or one that is not an object gives the default too.
const jsonnode_t* json_get_member(const jsonnode_t* object, strview_t key);
bool json_has_member(const jsonnode_t* object, strview_t key);
const jsonnode_t* json_get_object(const jsonnode_t* object, strview_t key);
const jsonnode_t* json_get_array(const jsonnode_t* object, strview_t key);
void json_get_string(strview_t* out, const jsonnode_t* object, strview_t key);
// json_number_to_int64 of a number member, else 0.
int64_t json_get_int(const jsonnode_t* object, strview_t key);
// json_number_to_double of a number member, clamped to the float range, else 0.
float json_get_float(const jsonnode_t* object, strview_t key);
// True only for the literal true.
bool json_get_bool(const jsonnode_t* object, strview_t key);
// Empties `out`, then decodes a non-empty string member from base64 into it.
void json_get_base64(const jsonnode_t* object, strview_t key, buffer_t* out);

// Elements of an array by 0-based index, when of the asked type.
const jsonnode_t* json_get_object_at(const jsonnode_t* array, int32_t index);
void json_get_string_at(strview_t* out, const jsonnode_t* array, int32_t index);

// The number's value, correctly rounded from all of its digits; beyond the
// double range it saturates at the largest finite double, below it reads as
// zero. Zero keeps its sign: -0, -0.0 and -1e-400 read as -0.0.
double json_number_to_double(const jsonnode_t* number);
// The value with its fraction dropped toward zero, exactly (never rounded
// up), saturated to the int64 range (so 1e30 reads as INT64_MAX).
int64_t json_number_to_int64(const jsonnode_t* number);

}  // namespace vekt
