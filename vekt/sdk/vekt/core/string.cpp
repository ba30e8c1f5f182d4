/*
 * Implements a growable UTF-8 string that pairs a view (text and length) with an owning buffer,
 * plus formatting, trimming, control-character handling and small number helpers. The view may
 * point at the shared empty text while the buffer still keeps an allocation, so edits write
 * through text_of and not through the view. Growth goes through string_reserve, which may move the
 * bytes; most edits then end in set_lengths, which brings both lengths, the pointers and the
 * terminator back into step. The walkers decode with utf8_next and keep whatever lies beyond the
 * point where it stops. Control characters are recognised with ICU.
 */
#include "vekt/core/string.h"

#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace vekt {

// Strings without text point here, so their text is a valid C string and not null. The byte is
// shared and constant and must not be written through a view.
const char strview_empty_text[1] = {0};
const strview_t strview_empty{strview_empty_text, 0};

namespace {

char* text_of(string_t* s) { return static_cast<char*>(s->buffer.allocation); }

// Writes the terminator at t[n] even when n equals the capacity, so the buffer has to provide one
// byte beyond its capacity.
void set_lengths(string_t* s, uint64_t n) {
  char* t = text_of(s);
  s->buffer.length = n;
  s->length = n;
  if (t) {
    t[n] = 0;
    s->text = t;
    s->buffer.data = t;
  }
  if (n == 0) s->text = t ? t : strview_empty_text;
}

// Both lengths 0 and the text pointing at "" in the allocation (or the empty view).
void make_empty(string_t* s) {
  // Unlike string_clear, this keeps the view on the string's own allocation when there is one.
  s->buffer.length = 0;
  s->length = 0;
  if (s->buffer.allocation) {
    text_of(s)[0] = 0;
    s->text = text_of(s);
  } else {
    s->text = strview_empty_text;
  }
}

// The upper bound is inclusive, so a view that starts at the terminator of a full buffer still
// counts as the string's own.
bool owns(const string_t* s, const char* p) {
  const char* a = static_cast<const char*>(s->buffer.allocation);
  return a && p >= a && p <= a + s->buffer.capacity;
}

}  // namespace

// For fresh memory only: nothing is freed, so a string that already has an allocation needs
// string_free first.
void string_init(string_t* s) {
  s->text = strview_empty_text;
  s->length = 0;
  buffer_init(&s->buffer);
}

void string_free(string_t* s) {
  buffer_free(&s->buffer);
  s->text = strview_empty_text;
  s->length = 0;
}

// Keeps the allocation for reuse but moves the view off it; string_reserve or set_lengths points
// the view back.
void string_clear(string_t* s) {
  s->text = strview_empty_text;
  s->length = 0;
  s->buffer.data = nullptr;
  s->buffer.length = 0;
  if (s->buffer.allocation) static_cast<char*>(s->buffer.allocation)[0] = 0;
}

// Makes room for n bytes without changing the length. The block may move, so pointers into the old
// text must be taken again afterwards. On failure *text is null and the view is left as it was.
bool string_reserve(string_t* s, uint64_t n, char** text) {
  void* data = nullptr;
  // The buffer only keeps `length` bytes on growth; the view's length is the truth.
  s->buffer.length = s->length;
  if (!buffer_reserve(&s->buffer, n, &data)) {
    if (text) *text = nullptr;
    return false;
  }
  if (data) s->text = static_cast<char*>(data);
  if (text) *text = static_cast<char*>(data);
  return true;
}

// For callers that wrote straight into the reserved memory. A length past the capacity is cut to
// it, and without an allocation nothing changes.
const char* string_set_length(string_t* s, uint64_t n) {
  if (!s->buffer.allocation) return s->text;
  if (n > s->buffer.capacity) n = s->buffer.capacity;
  set_lengths(s, n);
  return s->text;
}

// A null result has two meanings: the view was empty and the string was freed, or growth failed.
// Callers that must tell them apart test for empty text first.
const char* string_assign(string_t* s, strview_t view) {
  if (view.length == 0) {
    string_free(s);
    return nullptr;
  }
  // A view into the string's own text already fits, so no growth is needed, but source and target
  // may overlap: assigning the "cde" inside "abcdef" slides it to the front.
  if (owns(s, view.text)) {
    std::memmove(text_of(s), view.text, view.length);
    set_lengths(s, view.length);
    return s->text;
  }
  if (!string_reserve(s, view.length, nullptr)) return nullptr;
  std::memcpy(text_of(s), view.text, view.length);
  set_lengths(s, view.length);
  return s->text;
}

const char* string_assign_cstr(string_t* s, const char* text) { return string_assign(s, strview_make(text)); }

const char* string_assign_char(string_t* s, char c) {
  // Asking for the present capacity keeps an existing allocation; a string without one asks for a
  // single byte.
  if (!string_reserve(s, s->buffer.capacity ? s->buffer.capacity : 1, nullptr)) return nullptr;
  text_of(s)[0] = c;
  set_lengths(s, 1);
  return s->text;
}

// Reads UTF-16 up to its zero unit. Null or empty input frees the string and returns null, as
// string_assign does.
const char* string_assign_wstring(string_t* s, const char16_t* wide) {
  if (!wide) return string_assign(s, strview_empty);
  std::string utf8;
  for (const char16_t* p = wide; *p; ++p) {
    uint32_t c = *p;
    if (c >= 0xD800 && c <= 0xDBFF && p[1] >= 0xDC00 && p[1] <= 0xDFFF) {
      // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. Looking at p[1] is fine on the
      // last unit, because the terminating zero is not a low surrogate.
      c = 0x10000 + ((c - 0xD800) << 10) + (p[1] - 0xDC00);
      ++p;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      // A surrogate without its other half stands alone: the unit after it
      // is a character of its own.
      c = 0xFFFD;
    }
    char bytes[4];
    utf8.append(bytes, (size_t)utf8_encode((int32_t)c, bytes));
  }
  return string_assign(s, strview_make(utf8.c_str(), utf8.size()));
}

void string_drop_replacements(string_t* s) {
  if (!s->text || !s->buffer.allocation) return;
  char* t = text_of(s);
  uint64_t kept = 0;
  for (uint64_t i = 0; i < s->length;) {
    // EF BF BD is U+FFFD in UTF-8. Kept bytes move down in place, so "a", U+FFFD, "b" shrinks from
    // 5 bytes to 2.
    if (i + 3 <= s->length && (unsigned char)t[i] == 0xEF && (unsigned char)t[i + 1] == 0xBF &&
        (unsigned char)t[i + 2] == 0xBD) {
      i += 3;
      continue;
    }
    t[kept++] = t[i++];
  }
  set_lengths(s, kept);
}

const char* string_append(string_t* s, strview_t other) {
  // Returning the text for an empty addition keeps null free to mean failed growth, which
  // append_around_controls relies on.
  if (other.length == 0) return s->text;
  uint64_t old = s->length;
  // A view into this string is remembered as an offset, because growing may move the block and
  // leave other.text pointing at the old one. UINT64_MAX marks foreign text.
  uint64_t offset = owns(s, other.text) ? (uint64_t)(other.text - text_of(s)) : UINT64_MAX;
  if (old + other.length > s->buffer.capacity || !s->buffer.allocation) {
    uint64_t want = old + other.length;
    // At least doubling keeps many small appends cheap: with capacity 64, adding 10 bytes to 60
    // asks for 128 and not 70.
    if (want < 2 * s->buffer.capacity) want = 2 * s->buffer.capacity;
    if (!string_reserve(s, want, nullptr)) return nullptr;
  }
  const char* src = offset == UINT64_MAX ? other.text : text_of(s) + offset;
  std::memmove(text_of(s) + old, src, other.length);
  set_lengths(s, old + other.length);
  return s->text;
}

const char* string_append_char(string_t* s, char c) {
  char one[1] = {c};
  return string_append(s, strview_t{one, 1});
}

const char* string_append_cstr(string_t* s, const char* text) { return string_append(s, strview_make(text)); }

// Returns how many bytes the control character at p takes, or 0 when there is none, so callers can
// both test and skip with one call.
uint64_t string_control_length(const char* p, const char* end) {
  if (p >= end) return 0;
  const unsigned char c = (unsigned char)p[0];
  if (c < 0x80) return string_is_control(c) ? 1 : 0;
  // A well-formed sequence only: bytes that are no UTF-8 stay as they are.
  int32_t offset = 0;
  // No UTF-8 sequence is longer than 4 bytes, and capping before the cast keeps a huge remainder
  // from overflowing int32_t.
  const int32_t left = end - p > 4 ? 4 : (int32_t)(end - p);
  UChar32 cp = 0;
  U8_NEXT(reinterpret_cast<const uint8_t*>(p), offset, left, cp);
  // U8_NEXT reports an ill-formed sequence as a negative code point.
  if (cp < 0) return 0;
  // By the character's properties, not by a list: any control, format
  // character, line or paragraph separator, and what Unicode says a
  // renderer shows as nothing (variation selectors, fillers, tags).
  const int8_t type = u_charType(cp);
  // U+200B, the zero width space, is a format character and gives 3; U+FE0F, a variation selector,
  // is caught by the ignorable property and also gives 3.
  if (type == U_CONTROL_CHAR || type == U_FORMAT_CHAR || type == U_LINE_SEPARATOR || type == U_PARAGRAPH_SEPARATOR ||
      u_hasBinaryProperty(cp, UCHAR_DEFAULT_IGNORABLE_CODE_POINT))
    return (uint64_t)offset;
  return 0;
}

namespace {

// Whether a byte can start a control character (string_control_length):
// an ASCII control, or any UTF-8 lead byte.
inline bool may_start_control(unsigned char c) { return c < 0x20 || c == 0x7f || c >= 0xC2; }

// Appends the stretches of `text` between control characters at once and
// hands each control character (its bytes) to `control`; false as soon as
// `s` cannot grow.
template <typename Control>
bool append_around_controls(string_t* s, strview_t text, Control control) {
  // The text must not view s itself: p and end are held across appends that may move the
  // allocation of s.
  const char* p = text.text;
  const char* end = p + text.length;
  while (p < end) {
    const char* q = p;
    // The scan below sets n when it stops on a control character; the cheap byte test spares plain
    // ASCII and continuation bytes the ICU lookup. For "ab\ncd" it appends "ab", hands over the
    // newline, then appends "cd".
    uint64_t n = 0;
    while (q < end && (!may_start_control((unsigned char)*q) || (n = string_control_length(q, end)) == 0)) q++;
    if (q > p && !string_append(s, strview_t{p, (uint64_t)(q - p)})) return false;
    if (q == end) break;
    if (!control(strview_t{q, n})) return false;
    p = q + n;
  }
  return true;
}

// The code point of a control character of two to four bytes.
uint32_t control_code_point(strview_t c) {
  // The sequence was already found well formed by string_control_length, so no error check is
  // needed here.
  int32_t offset = 0;
  UChar32 cp = 0;
  U8_NEXT(reinterpret_cast<const uint8_t*>(c.text), offset, (int32_t)c.length, cp);
  return (uint32_t)cp;
}

}  // namespace

bool string_append_escaped(string_t* s, strview_t text) {
  return append_around_controls(s, text, [s](strview_t control) {
    if (control.length > 1) {
      const uint32_t cp = control_code_point(control);
      return string_append_format(s, cp > 0xFFFF ? "\\U%08x" : "\\u%04x", (unsigned)cp) != nullptr;
    }
    const unsigned char c = (unsigned char)control.text[0];
    static const char hex[] = "0123456789abcdef";
    char escape[5] = {'\\', 'x', hex[c >> 4], hex[c & 15], 0};
    // These three take the short form: the zero at index 2 cuts the escape to two characters.
    // Others keep two digits, as in \x1b.
    if (c == '\n' || c == '\r' || c == '\t') {
      escape[1] = c == '\n' ? 'n' : c == '\r' ? 'r' : 't';
      escape[2] = 0;
    }
    return string_append_cstr(s, escape) != nullptr;
  });
}

// The callback accepts each control character without appending it, so false can only mean that s
// could not grow.
bool string_append_without_controls(string_t* s, strview_t text) {
  return append_around_controls(s, text, [](strview_t) { return true; });
}

// Replaces the text, writing into the allocation directly, so no argument may point into s. Null
// means failed growth; empty output and a formatting error both give an empty string.
const char* string_vformat(string_t* s, const char* format, va_list args) {
  uint64_t size = s->buffer.capacity > 200 ? s->buffer.capacity : 200;
  for (;;) {
    if (!string_reserve(s, size, nullptr)) return nullptr;
    // vsnprintf uses up the list it is given, so each try needs a fresh copy.
    va_list copy;
    va_copy(copy, args);
    int count = std::vsnprintf(text_of(s), (size_t)size, format, copy);
    va_end(copy);
    if (count <= 0) {
      make_empty(s);
      return s->text;
    }
    // A cut output counts as the size tried, so sizes go 200, 402, 806, ...
    uint64_t counted = (uint64_t)count >= size ? size : (uint64_t)count;
    if (counted < size) {
      set_lengths(s, counted);
      return s->text;
    }
    // Emptying first means the next growth has no cut output to carry over. An output of 300 bytes
    // fails at 200 and fits at 402.
    make_empty(s);
    size = 2 * counted + 2;
  }
}

const char* string_format(string_t* s, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const char* r = string_vformat(s, format, args);
  va_end(args);
  return r;
}

const char* string_append_vformat(string_t* s, const char* format, va_list args) {
  uint64_t old = s->length;
  // Room for 1000 bytes after the old text, or the whole capacity if that is more. With 10 old
  // bytes and 1500 to add, the first try has room 1000, and the second reserves 2 * (10 + 1000) +
  // 2 = 2022.
  uint64_t n = old + 1000 > s->buffer.capacity ? old + 1000 : s->buffer.capacity;
  for (;;) {
    if (!string_reserve(s, n, nullptr)) return nullptr;
    uint64_t room = n - old;
    va_list copy;
    va_copy(copy, args);
    int count = std::vsnprintf(text_of(s) + old, (size_t)room, format, copy);
    va_end(copy);
    if (count <= 0) {
      // The failed try may have overwritten the old terminator, so the old length is set again to
      // restore it.
      set_lengths(s, old);
      return s->text;
    }
    uint64_t counted = (uint64_t)count >= room ? room : (uint64_t)count;
    if (counted < room) {
      set_lengths(s, old + counted);
      return s->text;
    }
    // Back to the old length before growing, so that only the original text is carried into the
    // new block.
    set_lengths(s, old);
    n = 2 * (old + counted) + 2;
  }
}

const char* string_append_format(string_t* s, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const char* r = string_append_vformat(s, format, args);
  va_end(args);
  return r;
}

namespace {

// Makes the text the string's own allocation before a walker edits it.
char* own_text(string_t* s) {
  // Null means there is nothing to edit or no memory; the callers then return the text unchanged.
  if (s->length == 0) return nullptr;
  if (owns(s, s->text)) return text_of(s);
  // Length and source are saved first, because string_reserve points the view at the new
  // allocation.
  uint64_t n = s->length;
  const char* src = s->text;
  if (!string_reserve(s, n, nullptr)) return nullptr;
  std::memmove(text_of(s), src, n);
  return text_of(s);
}

// End of the walkable text: where utf8_next stops.
int64_t walk_end(const char* t, char_predicate_fn fn, int64_t* first_unselected) {
  // Gives the byte offset where decoding stopped. With first_unselected it also reports the first
  // position whose code point fn rejects, or -1 if fn accepted all of them; without it fn is not
  // called.
  utf8iter_t it = utf8iter_make(t);
  int64_t end = 0;
  if (first_unselected) *first_unselected = -1;
  while (utf8_next(&it)) {
    if (first_unselected && *first_unselected < 0 && !fn(it.codepoint)) *first_unselected = it.position;
    end = it.position + it.length;
  }
  return end;
}

}  // namespace

const char* string_map(string_t* s, char_map_fn fn) {
  char* t = own_text(s);
  if (!t) return s->text;
  utf8iter_t it = utf8iter_make(t);
  while (utf8_next(&it)) {
    int32_t r = fn(it.codepoint);
    // Only ASCII to ASCII is stored, one byte over one byte, so the length cannot change; other
    // mappings are ignored.
    if (r != it.codepoint && r < 128 && it.codepoint < 128 && r >= 0) t[it.position] = (char)r;
  }
  set_lengths(s, s->length);
  return s->text;
}

const char* string_trim_left(string_t* s, char_predicate_fn fn) {
  char* t = own_text(s);
  if (!t) return s->text;
  int64_t first = -1;
  int64_t end = walk_end(t, fn, &first);
  if (first < 0) {
    // Every walked code point is selected: only the unwalkable tail stays.
    uint64_t rest = s->length - (uint64_t)end;
    std::memmove(t, t + end, rest);
    set_lengths(s, rest);
    return s->text;
  }
  // For "  ab" with spaces selected, first is 2, and the remaining 2 bytes move to the front.
  uint64_t rest = s->length - (uint64_t)first;
  std::memmove(t, t + first, rest);
  set_lengths(s, rest);
  return s->text;
}

const char* string_trim_right(string_t* s, char_predicate_fn fn) {
  char* t = own_text(s);
  if (!t) return s->text;
  uint64_t len = s->length;
  while (len > 0) {
    // Walks back from the end over at most 3 continuation bytes to the lead byte. For "a" followed
    // by E3 80 80, len 4 leads to 1, and len becomes 1 if fn selects that character.
    uint64_t lead = len - 1;
    int steps = 0;
    while (lead > 0 && ((unsigned char)t[lead] & 0xC0) == 0x80 && steps < 3) {
      --lead;
      ++steps;
    }
    if (((unsigned char)t[lead] & 0xC0) == 0x80) break;  // no lead byte within 3 steps
    utf8iter_t it = utf8iter_make(t + lead);
    // The decoded character must end exactly at len. A stray continuation byte after "a" decodes
    // as length 1 where 2 is needed, so trimming stops there.
    if (!utf8_next(&it) || (uint64_t)(lead + it.length) != len || !fn(it.codepoint)) break;
    len = lead;
  }
  set_lengths(s, len);
  return s->text;
}

const char* string_trim(string_t* s, char_predicate_fn fn) {
  // Trimming the right end first leaves fewer bytes for the left trim to move. If everything goes,
  // the left trim finds an empty string and returns.
  string_trim_right(s, fn);
  return string_trim_left(s, fn);
}

const char* string_remove_if(string_t* s, char_predicate_fn fn) {
  char* t = own_text(s);
  if (!t) return s->text;
  utf8iter_t it = utf8iter_make(t);
  uint64_t out = 0;
  int64_t end = 0;
  // Reading stays ahead of writing, so moving the kept bytes down is safe.
  while (utf8_next(&it)) {
    if (!fn(it.codepoint)) {
      std::memmove(t + out, t + it.position, (size_t)it.length);
      out += (uint64_t)it.length;
    }
    end = it.position + it.length;
  }
  // Bytes the walk could not reach are kept unfiltered behind the kept characters.
  uint64_t rest = s->length - (uint64_t)end;
  std::memmove(t + out, t + end, rest);
  set_lengths(s, out + rest);
  return s->text;
}

// Surrounding space is trimmed even when no zero follows. "007" becomes "7", and "000" becomes "0"
// so that the value does not vanish.
void string_strip_leading_zeros(string_t* s) {
  string_trim(s, char_is_space);
  uint64_t zeros = 0;
  while (zeros < s->length && s->text[zeros] == '0') ++zeros;
  if (zeros == 0) return;
  if (zeros == s->length) {
    string_assign_char(s, '0');
    return;
  }
  // Zeros pad a number or a code ("000123", "0A12"); before a separator
  // they are the camera's text ("0.1"), and dropping them would give ".1".
  char next = s->text[zeros];
  bool padding = (next >= '0' && next <= '9') || (next >= 'A' && next <= 'Z') || (next >= 'a' && next <= 'z');
  if (padding) string_trim_left(s, char_is_zero);
}

// std::to_chars ignores the locale, so the decimal separator is a point. It writes no terminator,
// which is why end leaves one byte free.
uint64_t string_fixed(char* buffer, uint64_t size, double value, int decimals) {
  if (!buffer || size == 0) return 0;
  char* end = buffer + size - 1;
  std::to_chars_result r = std::to_chars(buffer, end, value, std::chars_format::fixed, decimals);
  // With 2 decimals and 32 bytes, 1e300 is too long in fixed form but fits as "1.00e+300". If
  // neither form fits, the result is an empty string and 0.
  if (r.ec != std::errc()) r = std::to_chars(buffer, end, value, std::chars_format::scientific, decimals);
  if (r.ec != std::errc()) r.ptr = buffer;
  *r.ptr = 0;
  return (uint64_t)(r.ptr - buffer);
}

int string_snprintf(char* buffer, uint64_t size, const char* format, ...) {
  if (!buffer || size == 0) return 0;
  va_list args;
  va_start(args, format);
  int count = std::vsnprintf(buffer, (size_t)size, format, args);
  va_end(args);
  if (count < 0) {
    buffer[0] = 0;
    return 0;
  }
  // A result equal to size marks cut output: 12 characters into 8 bytes return 8, with 7
  // characters stored.
  return (uint64_t)count >= size ? (int)size : count;
}

// Accepts digits only, so a sign or a space makes it fail with *out at 0. Values above most are
// lowered to it, not rejected.
bool string_parse_count(const char* text, int most, int* out) {
  *out = 0;
  if (!text || !*text) return false;
  int n = 0;
  for (const char* c = text; *c; ++c) {
    if (*c < '0' || *c > '9') return false;
    n = n * 10 + (*c - '0');
    // Capping after each digit keeps long input from overflowing: with most = 100, "2500" runs 2,
    // 25, 100, 100. This needs most * 10 + 9 to fit an int, so most may be at most 214748363.
    if (n > most) n = most;
  }
  *out = n;
  return true;
}

}  // namespace vekt
