/*
 * Translates between enumeration values and their names, and checks or cleans texts that other
 * nodes send. The functions keep no state between calls; results go into a string the caller owns
 * or come back as a plain value. An unusable text gives a fallback, false or 0, never an error.
 */
#include "vekt/weft/weftnames.h"

#include <arpa/inet.h>

#include <cstring>

#include "vekt/camera/filenameexpression.h"

namespace vekt {

namespace {

// Bytes outside A to Z, those of UTF-8 sequences included, pass unchanged.
char fold(char c) { return (c >= 'A' && c <= 'Z') ? (char)(c - 'A' + 'a') : c; }

bool same_folded(strview_t a, strview_t b) {
  if (a.length != b.length) return false;
  for (uint64_t i = 0; i < a.length; ++i)
    if (fold(a.text[i]) != fold(b.text[i])) return false;
  return true;
}

bool is_separator(char c) { return c == '/' || c == '\\'; }

}  // namespace

strview_t weft_name_of(const strview_t* table, int32_t count, int32_t value) {
  if (value < 0 || value >= count) return strview_empty;
  return table[value];
}

// The first match wins if two entries differ only in case.
int32_t weft_name_parse(const strview_t* table, int32_t count, strview_t text, int32_t fallback) {
  for (int32_t i = 0; i < count; ++i)
    if (same_folded(table[i], text)) return i;
  return fallback;
}

bool weft_string_update(string_t* s, strview_t text) {
  if (strview_equal(*s, text)) return false;
  string_assign(s, text);
  return true;
}

// `text` must not point into `out`, which is emptied before the text is read.
void weft_clean_name(string_t* out, strview_t text) {
  string_clear(out);
  filename_append_clean(out, text);
}

bool weft_address_is_ipv4(strview_t text) {
  char copy[INET_ADDRSTRLEN];
  if (text.length == 0 || text.length >= sizeof copy) return false;
  std::memcpy(copy, text.text, text.length);
  copy[text.length] = 0;
  in_addr address;
  // inet_pton takes exactly four decimal parts, nothing before or after.
  return std::strlen(copy) == text.length && inet_pton(AF_INET, copy, &address) == 1;
}

uint32_t weft_endpoint_port(strview_t endpoint, strview_t host) {
  static const strview_t kScheme = strview_make("tcp://");
  if (endpoint.length <= kScheme.length || !strview_equal(strview_t{endpoint.text, kScheme.length}, kScheme)) return 0;
  uint64_t colon = endpoint.length;
  while (colon > kScheme.length && endpoint.text[colon - 1] != ':') --colon;
  if (colon == kScheme.length) return 0;  // no ':' after the scheme
  strview_t named{endpoint.text + kScheme.length, colon - 1 - kScheme.length};
  if (named.length == 0 || (host.length && !strview_equal(named, host))) return 0;
  uint64_t digits = endpoint.length - colon;
  // Five digits give at most 99999, so the sum below cannot overflow; 65536 is then turned away by
  // the range test.
  if (digits == 0 || digits > 5) return 0;
  uint32_t port = 0;
  for (uint64_t at = colon; at < endpoint.length; ++at) {
    char c = endpoint.text[at];
    if (c < '0' || c > '9') return 0;
    port = port * 10 + (uint32_t)(c - '0');
  }
  return port >= 1 && port <= 65535 ? port : 0;
}

void weft_clean_relative_path(string_t* out, strview_t text) {
  string_clear(out);
  uint64_t at = 0;
  while (at < text.length) {
    uint64_t end = at;
    while (end < text.length && !is_separator(text.text[end])) ++end;
    // The length to fall back to if this component adds nothing, which also takes away the '/'
    // just appended: "a//b" becomes "a/b".
    uint64_t before = out->length;
    if (before) string_append_char(out, '/');
    uint64_t start = out->length;
    filename_append_clean(out, strview_t{text.text + at, end - at});
    // A component that cleans to nothing or to "." adds no folder.
    bool empty = out->length == start || (out->length == start + 1 && out->text[start] == '.');
    if (empty) string_set_length(out, before);
    at = end + 1;
  }
}

}  // namespace vekt
