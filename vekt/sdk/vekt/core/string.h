#pragma once
// Owned UTF-8 string: a view followed by the buffer that holds its text, so
// a string_t can be passed wherever a strview_t is read.

#include <cstdarg>
#include <cstdint>

#include "vekt/core/buffer.h"
#include "vekt/core/strview.h"
#include "vekt/core/utf8.h"
#include "vekt/core/vector.h"

namespace vekt {

struct string_t : strview_t {
  buffer_t buffer;  // buffer.length always equals length
};

void string_init(string_t* s);
void string_free(string_t* s);
// Empties the text but keeps the allocation for the next write.
void string_clear(string_t* s);
bool string_reserve(string_t* s, uint64_t n, char** text);
const char* string_set_length(string_t* s, uint64_t n);

const char* string_assign(string_t* s, strview_t view);
const char* string_assign_cstr(string_t* s, const char* text);
const char* string_assign_char(string_t* s, char c);
// UTF-16 from cameras; a surrogate without its other half becomes U+FFFD,
// and the unit after it is read on its own.
const char* string_assign_wstring(string_t* s, const char16_t* wide);
// Takes out the U+FFFD characters (texts used as names keep none).
void string_drop_replacements(string_t* s);

const char* string_append(string_t* s, strview_t other);
const char* string_append_char(string_t* s, char c);
const char* string_append_cstr(string_t* s, const char* text);

const char* string_format(string_t* s, const char* format, ...) __attribute__((format(printf, 2, 3)));
const char* string_vformat(string_t* s, const char* format, va_list args);
const char* string_append_format(string_t* s, const char* format, ...) __attribute__((format(printf, 2, 3)));
const char* string_append_vformat(string_t* s, const char* format, va_list args);

// Code-point walkers over the string's own text; they stop where utf8_next
// stops and keep the bytes from there on as they are.
const char* string_map(string_t* s, char_map_fn fn);
const char* string_trim(string_t* s, char_predicate_fn fn);
const char* string_trim_left(string_t* s, char_predicate_fn fn);
const char* string_trim_right(string_t* s, char_predicate_fn fn);
const char* string_remove_if(string_t* s, char_predicate_fn fn);

// Outside text (from cameras, scripts, other nodes, API clients) on its way
// into a log line, a status text or a name: a control character in it must
// not start a forged line, nor turn round or hide what is shown. True for a
// byte below 0x20 and for 0x7f.
inline bool string_is_control(unsigned char c) { return c < 0x20 || c == 0x7f; }
// The bytes of the control character that starts at `p` (before `end`), 0
// when none does: a control byte as above, or a well-formed UTF-8 character
// of Unicode's control or format category, a line or paragraph separator,
// or a default-ignorable code point (bidi marks and overrides, zero-width
// characters, the byte-order mark, soft hyphen, variation selectors, Hangul
// fillers, tag characters...). Bytes that are no valid UTF-8 are not
// controls: they stay as they are.
uint64_t string_control_length(const char* p, const char* end);
// Appends `text` with every control character shown as \n, \r, \t, \xHH
// (other bytes), \uHHHH or \UHHHHHHHH (the code points). False when `s`
// cannot grow.
bool string_append_escaped(string_t* s, strview_t text);
// Appends `text` without its control characters.
bool string_append_without_controls(string_t* s, strview_t text);

// The serial-number normal form, in place: white space trimmed at both ends,
// the leading run of '0' dropped where it pads a number or code (a run
// before a separator, as in "0.1", stays), and "0" when only zeros were there.
void string_strip_leading_zeros(string_t* s);

// A count written in decimal digits only (an environment variable, say),
// capped at `most`; false, with 0, for null, an empty text or any other
// character.
bool string_parse_count(const char* text, int most, int* out);

// printf into a fixed buffer, cut to fit; returns the characters written,
// or `size` when the text was cut.
int string_snprintf(char* buffer, uint64_t size, const char* format, ...) __attribute__((format(printf, 3, 4)));

// "%.*f" of a number into a fixed buffer, always with a '.' whatever the
// process locale (Qt sets LC_NUMERIC from the environment); NUL-terminated.
// Returns the characters written; a number too long for the buffer is
// written in exponent form instead.
uint64_t string_fixed(char* buffer, uint64_t size, double value, int decimals);

// Pooled JSON strings are kept in a vector of owned strings.
inline bool vector_reserve_string(vector_t<string_t>* v, uint64_t n) { return detail::vector_reserve(v, n); }
inline bool vector_push_string(vector_t<string_t>* v, const string_t& s) { return detail::vector_push(v, s); }

}  // namespace vekt
