#include "vekt/core/json.h"

#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstring>

#include "vekt/core/base64.h"
#include "vekt/core/file.h"
#include "vekt/core/log.h"
#include "vekt/core/string.h"

namespace vekt {

namespace {

// The numbers of the failure sites, as they appear in "JSON error line %d".
enum : int {
  kTrueNode = 115, kTrueT = 120, kTrueR = 122, kTrueU = 124, kTrueE = 126, kTrueEnd = 137,
  kFalseNode = 151, kFalseF = 156, kFalseA = 158, kFalseL = 160, kFalseS = 162, kFalseE = 164, kFalseEnd = 175,
  kNullNode = 189, kNullN = 194, kNullU = 196, kNullL1 = 198, kNullL2 = 200, kNullEnd = 211,
  kNumberNode = 227, kNumberDigit = 257, kNumberFraction = 271, kNumberExponent = 309,
  kQuotedOpen = 331, kQuotedUnicode = 395, kQuotedEscape = 397, kQuotedClose = 409,
  kKeyFirst = 429,
  kStringNode = 459,
  kObjectNode = 484, kObjectOpen = 494, kObjectKey = 512, kObjectColon = 517, kObjectValue = 521, kObjectEnd = 543,
  kArrayNode = 562, kArrayOpen = 573, kArrayElement = 589, kArrayEnd = 612,
};

const char kBom[3] = {'\xEF', '\xBB', '\xBF'};

// Exponents beyond this are as good as infinite for every reading.
constexpr int64_t kExponentCap = 1000000000;
// Fraction digits kept; more cannot change a double or an int64 reading.
constexpr int kFractionDigits = 18;

void error_line(int line) { log_print(LOG_LEVEL_ERROR, LOG_CAT_GENERAL, "JSON error line %d", line); }

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_key_char(char c) {
  unsigned char u = (unsigned char)c;
  return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || is_digit(c) || u == '_' || u >= 0x80;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Four hex digits at p, or -1.
int32_t read_hex4(const char* p) {
  int32_t v = 0;
  for (int i = 0; i < 4; ++i) {
    int h = hex_value(p[i]);  // stops at the NUL, so never reads past the text
    if (h < 0) return -1;
    v = v * 16 + h;
  }
  return v;
}

int encode_utf8(int32_t cp, char* out) {
  if (cp < 0x80) {
    out[0] = (char)cp;
    return 1;
  }
  if (cp < 0x800) {
    out[0] = (char)(0xC0 | (cp >> 6));
    out[1] = (char)(0x80 | (cp & 0x3F));
    return 2;
  }
  if (cp < 0x10000) {
    out[0] = (char)(0xE0 | (cp >> 12));
    out[1] = (char)(0x80 | ((cp >> 6) & 0x3F));
    out[2] = (char)(0x80 | (cp & 0x3F));
    return 3;
  }
  out[0] = (char)(0xF0 | (cp >> 18));
  out[1] = (char)(0x80 | ((cp >> 12) & 0x3F));
  out[2] = (char)(0x80 | ((cp >> 6) & 0x3F));
  out[3] = (char)(0x80 | (cp & 0x3F));
  return 4;
}

int digit_count(uint64_t v) {
  int n = 1;
  while (v >= 10) {
    v /= 10;
    ++n;
  }
  return n;
}

uint64_t magnitude(int64_t v) { return v < 0 ? 0 - (uint64_t)v : (uint64_t)v; }

void free_pool(json_t* doc) {
  for (uint64_t i = 0; i < doc->strings.count; ++i) string_free(&doc->strings.data[i]);
  doc->strings.count = 0;
}

// A number's text cut into its parts. Digits are not copied: the integer
// digits start at `integer`, the fraction digits at `fraction`.
struct number_parts_t {
  bool negative = false;
  const char* integer = nullptr;
  int64_t integer_length = 0;
  const char* fraction = nullptr;
  int64_t fraction_length = 0;
  int64_t exponent = 0;  // capped at kExponentCap either way
};

char parts_digit(const number_parts_t& parts, int64_t i) {
  return i < parts.integer_length ? parts.integer[i] : parts.fraction[i - parts.integer_length];
}

// Splits a text of JSON number syntax; false for anything else.
bool split_number(strview_t text, number_parts_t* parts) {
  const char* p = text.text;
  const char* end = p + text.length;
  parts->negative = p < end && *p == '-';
  if (parts->negative) ++p;
  parts->integer = p;
  while (p < end && is_digit(*p)) ++p;
  parts->integer_length = p - parts->integer;
  if (parts->integer_length == 0) return false;
  parts->fraction = p;
  parts->fraction_length = 0;
  if (p < end && *p == '.') {
    parts->fraction = ++p;
    while (p < end && is_digit(*p)) ++p;
    parts->fraction_length = p - parts->fraction;
    if (parts->fraction_length == 0) return false;
  }
  parts->exponent = 0;
  if (p < end && (*p == 'e' || *p == 'E')) {
    ++p;
    bool down = p < end && *p == '-';
    if (p < end && (*p == '+' || *p == '-')) ++p;
    if (p == end || !is_digit(*p)) return false;
    int64_t e = 0;
    for (; p < end && is_digit(*p); ++p)
      if (e < kExponentCap) e = e * 10 + (*p - '0');
    parts->exponent = down ? -e : e;
  }
  return p == end;
}

// n such that the value lies in [10^(n-1), 10^n); 0 for zero.
int64_t decimal_order(const number_parts_t& parts) {
  const int64_t digits = parts.integer_length + parts.fraction_length;
  for (int64_t i = 0; i < digits; ++i)
    if (parts_digit(parts, i) != '0') return parts.integer_length - i + parts.exponent;
  return 0;
}

// Sign, 20 + 19 digits, 'e' and a 20-digit exponent, with room to spare.
constexpr int kNumberScratch = 80;

// The number's own text in its document, or, for a node that holds only
// the fields, the fields written out as one whole number and an exponent.
// The empty view for what is not a number.
strview_t number_text(const jsonnode_t* number, char (&scratch)[kNumberScratch]) {
  if (!number || number->type != JSON_NUMBER) return strview_empty;
  const json_t* doc = number->document;
  if (doc && number->source >= 0 && number->source_length > 0 &&
      (uint64_t)number->source + (uint64_t)number->source_length <= doc->text.length)
    return strview_t{doc->text.text + number->source, (uint64_t)number->source_length};
  int64_t integer = number->value.number.integer;
  int64_t fraction = number->value.number.fraction;
  uint64_t part = magnitude(fraction);
  char* p = scratch;
  char* end = scratch + sizeof scratch;
  if (integer < 0 || fraction < 0) *p++ = '-';
  p = std::to_chars(p, end, magnitude(integer)).ptr;
  int fraction_digits = 0;
  if (part) {
    fraction_digits = digit_count(part);
    p = std::to_chars(p, end, part).ptr;
  }
  *p++ = 'e';
  p = std::to_chars(p, end, number->exponent - fraction_digits).ptr;
  return strview_t{scratch, (uint64_t)(p - scratch)};
}

struct parser_t {
  json_t* doc;
  char* p;  // current byte; the text ends with a NUL
};

jsonnode_t* node_at(parser_t* ps, int32_t index) { return &ps->doc->nodes.data[index]; }

void skip(parser_t* ps) {
  char* p = ps->p;
  for (;;) {
    if (p[0] == kBom[0] && p[1] == kBom[1] && p[2] == kBom[2]) {
      p += 3;
    } else if (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n') {
      ++p;
    } else {
      break;
    }
  }
  ps->p = p;
}

int32_t new_node(parser_t* ps, int32_t type) {
  json_t* doc = ps->doc;
  if (doc->nodes.count >= (uint64_t)INT32_MAX) return -1;
  jsonnode_t node;
  node.type = type;
  node.document = doc;
  if (!vector_push_jsonnode(&doc->nodes, node)) return -1;
  return (int32_t)(doc->nodes.count - 1);
}

int32_t parse_value(parser_t* ps, int depth);

// Checks the letters of a literal one by one, each with its own site, then
// that a separator follows (not consumed).
int32_t parse_literal(parser_t* ps, int32_t type, const char* letters, const int* sites, int node_site,
                      int end_site) {
  int32_t index = new_node(ps, type);
  if (index < 0) {
    error_line(node_site);
    return -1;
  }
  for (int i = 0; letters[i]; ++i) {
    if (*ps->p != letters[i]) {
      error_line(sites[i]);
      return -1;
    }
    ++ps->p;
  }
  skip(ps);
  char c = *ps->p;
  if (c != ',' && c != ']' && c != '}') {
    error_line(end_site);
    return -1;
  }
  return index;
}

int32_t parse_number(parser_t* ps) {
  int32_t index = new_node(ps, JSON_NUMBER);
  if (index < 0) {
    error_line(kNumberNode);
    return -1;
  }
  const char* start = ps->p;
  const char* p = start;
  bool negative = *p == '-';
  if (negative) ++p;
  if (!is_digit(*p)) {
    ps->p = (char*)p;
    error_line(kNumberDigit);
    return -1;
  }
  // Digits beyond the int64 range are dropped and counted in the exponent,
  // so a huge integer keeps its magnitude instead of overflowing. Dropped
  // non-zero digits round the kept ones up, so that the fields alone still
  // read beyond the range; the readings themselves use the node's text.
  const uint64_t limit = negative ? (uint64_t)INT64_MAX + 1 : (uint64_t)INT64_MAX;
  uint64_t whole = 0;
  int64_t exponent = 0;
  bool saturated = false;
  bool inexact = false;
  if (*p == '0') {
    ++p;
  } else {
    for (; is_digit(*p); ++p) {
      uint64_t d = (uint64_t)(*p - '0');
      if (!saturated && whole <= (limit - d) / 10) {
        whole = whole * 10 + d;
      } else {
        saturated = true;
        inexact = inexact || d != 0;
        ++exponent;
      }
    }
  }
  if (inexact && whole < limit) ++whole;
  int64_t integer = negative ? (int64_t)(0 - whole) : (int64_t)whole;
  int64_t fraction = 0;
  if (*p == '.') {
    ++p;
    if (!is_digit(*p)) {
      ps->p = (char*)p;
      error_line(kNumberFraction);
      return -1;
    }
    int64_t zeros = 0;
    int kept = 0;
    uint64_t digits = 0;
    for (; is_digit(*p); ++p) {
      if (saturated) continue;  // below the precision of the kept digits
      if (digits == 0 && *p == '0') {
        ++zeros;
      } else if (kept < kFractionDigits) {
        digits = digits * 10 + (uint64_t)(*p - '0');
        ++kept;
      }
    }
    if (digits != 0) {
      // Leading zeros move into the exponent; when the integer part cannot
      // take them the fraction is below its precision and is dropped.
      int64_t scaled = integer;
      bool fits = true;
      if (scaled != 0) {
        for (int64_t i = 0; i < zeros; ++i) {
          if (scaled > INT64_MAX / 10 || scaled < INT64_MIN / 10) {
            fits = false;
            break;
          }
          scaled *= 10;
        }
      }
      if (fits) {
        integer = scaled;
        exponent -= zeros;
        fraction = negative ? -(int64_t)digits : (int64_t)digits;
      }
    }
  }
  if (*p == 'e' || *p == 'E') {
    ++p;
    bool down = false;
    if (*p == '+' || *p == '-') down = *p++ == '-';
    if (!is_digit(*p)) {
      ps->p = (char*)p;
      error_line(kNumberExponent);
      return -1;
    }
    int64_t e = 0;
    for (; is_digit(*p); ++p)
      if (e < kExponentCap) e = e * 10 + (*p - '0');
    exponent += down ? -e : e;
  }
  ps->p = (char*)p;
  jsonnode_t* node = node_at(ps, index);
  node->value.number.integer = integer;
  node->value.number.fraction = fraction;
  node->exponent = exponent;
  return index;
}

// Appends the UTF-8 of one \u escape (p at the 'u'); returns the bytes used
// after the backslash, or 0 on a bad or refused escape.
int decode_unicode(const char* p, string_t* out) {
  int32_t cp = read_hex4(p + 1);
  if (cp <= 0) return 0;  // bad hex, or \u0000, which would cut the text short
  int used = 5;
  if (cp >= 0xD800 && cp <= 0xDBFF) {
    int32_t low = p[5] == '\\' && p[6] == 'u' ? read_hex4(p + 7) : -1;
    if (low >= 0xDC00 && low <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
      used = 11;
    } else {
      cp = 0xFFFD;
    }
  } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
    cp = 0xFFFD;
  }
  char bytes[4];
  int n = encode_utf8(cp, bytes);
  if (!string_append(out, strview_t{bytes, (uint64_t)n})) return 0;
  return used;
}

// A quoted string at the current byte; in place when it has no escapes,
// else in the pool.
bool parse_quoted(parser_t* ps, strview_t* out) {
  char* p = ps->p;
  if (*p != '"') {
    error_line(kQuotedOpen);
    return false;
  }
  char* start = ++p;
  while (*p && *p != '"' && *p != '\\') ++p;
  if (*p == '"') {
    *p = 0;
    *out = strview_make(start, (uint64_t)(p - start));
    ps->p = p + 1;
    return true;
  }
  if (!*p) {
    ps->p = p;
    error_line(kQuotedClose);
    return false;
  }
  string_t s;
  string_init(&s);
  bool ok = string_append(&s, strview_t{start, (uint64_t)(p - start)}) != nullptr;
  int site = 0;
  while (ok && *p != '"') {
    if (*p == 0) {
      site = kQuotedClose;
      break;
    }
    if (*p != '\\') {
      char* run = p;
      while (*p && *p != '"' && *p != '\\') ++p;
      ok = string_append(&s, strview_t{run, (uint64_t)(p - run)}) != nullptr;
      continue;
    }
    char plain = 0;
    switch (p[1]) {
      case '"': plain = '"'; break;
      case '/': plain = '/'; break;
      case '\\': plain = '\\'; break;
      case 'b': plain = '\b'; break;
      case 'f': plain = '\f'; break;
      case 'n': plain = '\n'; break;
      case 'r': plain = '\r'; break;
      case 't': plain = '\t'; break;
      default: break;
    }
    if (plain) {
      ok = string_append_char(&s, plain) != nullptr;
      p += 2;
    } else if (p[1] == 'u') {
      int used = decode_unicode(p + 1, &s);
      if (!used) {
        site = kQuotedUnicode;
        break;
      }
      p += 1 + used;
    } else {
      site = p[1] == 0 ? kQuotedClose : kQuotedEscape;
      break;
    }
  }
  if (site) {
    error_line(site);
    ok = false;
  }
  if (ok && !vector_push_string(&ps->doc->strings, s)) ok = false;
  if (!ok) {
    string_free(&s);
    ps->p = p;
    return false;
  }
  *out = strview_make(s.text, s.length);
  ps->p = p + 1;
  return true;
}

bool parse_key(parser_t* ps, strview_t* out) {
  if (*ps->p == '"') return parse_quoted(ps, out);
  char* start = ps->p;
  char* p = start;
  while (is_key_char(*p)) ++p;
  if (p == start) {
    error_line(kKeyFirst);
    return false;
  }
  string_t s;
  string_init(&s);
  if (!string_assign(&s, strview_t{start, (uint64_t)(p - start)}) || !vector_push_string(&ps->doc->strings, s)) {
    string_free(&s);
    return false;
  }
  *out = strview_make(s.text, s.length);
  ps->p = p;
  return true;
}

int32_t parse_string(parser_t* ps) {
  strview_t text;
  if (!parse_quoted(ps, &text)) return -1;
  int32_t index = new_node(ps, JSON_STRING);
  if (index < 0) {
    error_line(kStringNode);
    return -1;
  }
  node_at(ps, index)->value.string = text;
  return index;
}

bool too_deep(int depth) {
  if (depth <= JSON_MAX_DEPTH) return false;
  log_print(LOG_LEVEL_ERROR, LOG_CAT_GENERAL, "JSON nesting deeper than %d levels", JSON_MAX_DEPTH);
  return true;
}

// Links `child` after `last` (or as the first child) of `parent`.
void link_child(parser_t* ps, int32_t parent, int32_t* last, int32_t child) {
  if (*last < 0)
    node_at(ps, parent)->value.children.first = child;
  else
    node_at(ps, *last)->next = child;
  *last = child;
}

int32_t parse_object(parser_t* ps, int depth) {
  if (too_deep(depth)) return -1;
  int32_t index = new_node(ps, JSON_OBJECT);
  if (index < 0) {
    error_line(kObjectNode);
    return -1;
  }
  node_at(ps, index)->value.children = {-1, 0};
  if (*ps->p != '{') {
    error_line(kObjectOpen);
    return -1;
  }
  ++ps->p;
  skip(ps);
  if (*ps->p == '}') {
    ++ps->p;
    return index;
  }
  if (*ps->p == 0) return -1;
  int32_t last = -1;
  for (;;) {
    strview_t key;
    if (!parse_key(ps, &key)) {
      error_line(kObjectKey);
      return -1;
    }
    skip(ps);
    if (*ps->p != ':') {
      error_line(kObjectColon);
      return -1;
    }
    ++ps->p;
    int32_t value = parse_value(ps, depth);
    if (value < 0) {
      error_line(kObjectValue);
      return -1;
    }
    node_at(ps, value)->key = key;
    link_child(ps, index, &last, value);
    skip(ps);
    char c = *ps->p;
    if (c == '}') {
      ++ps->p;
      return index;
    }
    if (c != ',') {
      error_line(kObjectEnd);
      return -1;
    }
    ++ps->p;
    skip(ps);
    if (*ps->p == 0) return -1;
  }
}

int32_t parse_array(parser_t* ps, int depth) {
  if (too_deep(depth)) return -1;
  int32_t index = new_node(ps, JSON_ARRAY);
  if (index < 0) {
    error_line(kArrayNode);
    return -1;
  }
  node_at(ps, index)->value.children = {-1, 0};
  if (*ps->p != '[') {
    error_line(kArrayOpen);
    return -1;
  }
  ++ps->p;
  skip(ps);
  if (*ps->p == ']') {
    ++ps->p;
    return index;
  }
  if (*ps->p == 0) return -1;
  int32_t last = -1;
  int32_t count = 0;
  for (;;) {
    int32_t value = parse_value(ps, depth);
    if (value < 0) {
      error_line(kArrayElement);
      return -1;
    }
    link_child(ps, index, &last, value);
    ++count;
    skip(ps);
    char c = *ps->p;
    if (c == ']') {
      ++ps->p;
      node_at(ps, index)->value.children.count = count;
      return index;
    }
    if (c != ',') {
      error_line(kArrayEnd);
      return -1;
    }
    ++ps->p;
    skip(ps);
    if (*ps->p == 0) return -1;
  }
}

const char kTrueLetters[] = "true";
const int kTrueSites[] = {kTrueT, kTrueR, kTrueU, kTrueE};
const char kFalseLetters[] = "false";
const int kFalseSites[] = {kFalseF, kFalseA, kFalseL, kFalseS, kFalseE};
const char kNullLetters[] = "null";
const int kNullSites[] = {kNullN, kNullU, kNullL1, kNullL2};

int32_t parse_value_at(parser_t* ps, int depth);

// `depth` counts the arrays and objects around the value.
int32_t parse_value(parser_t* ps, int depth) {
  skip(ps);
  const char* start = ps->p;
  int32_t index = parse_value_at(ps, depth);
  if (index >= 0) {
    jsonnode_t* node = node_at(ps, index);
    node->source = (int32_t)(start - ps->doc->text.text);
    node->source_length = (int32_t)(ps->p - start);
  }
  return index;
}

int32_t parse_value_at(parser_t* ps, int depth) {
  char c = *ps->p;
  if (c == '"') return parse_string(ps);
  if (c == '-' || is_digit(c)) return parse_number(ps);
  if (c == '[') return parse_array(ps, depth + 1);
  if (c == '{') return parse_object(ps, depth + 1);
  if (c == 't') return parse_literal(ps, JSON_TRUE, kTrueLetters, kTrueSites, kTrueNode, kTrueEnd);
  if (c == 'f') return parse_literal(ps, JSON_FALSE, kFalseLetters, kFalseSites, kFalseNode, kFalseEnd);
  if (c == 'n') return parse_literal(ps, JSON_NULL, kNullLetters, kNullSites, kNullNode, kNullEnd);
  return -1;
}

const jsonnode_t* node_of(const jsonnode_t* node, int32_t index) {
  if (index < 0 || (uint64_t)index >= node->document->nodes.count) return nullptr;
  return &node->document->nodes.data[index];
}

const jsonnode_t* child_at(const jsonnode_t* array, int32_t index) {
  if (!array || array->type != JSON_ARRAY || index < 0) return nullptr;
  const jsonnode_t* child = json_child(array);
  for (int32_t i = 0; child && i < index; ++i) child = json_next(child);
  return child;
}

// At least the number of values in the text: every value but the first of
// a container follows a comma, and a container and its first value start
// with its opening character. Separators inside strings only add slack.
uint64_t node_estimate(strview_t text) {
  uint64_t separators = 0;
  const char* p = text.text;
  const char* end = p + text.length;
  for (; p < end; ++p) {
    char c = *p;
    separators += c == ',';
    separators += 2 * (c == '[' || c == '{');
  }
  // Values take a byte and a separator each, but for the capped nesting.
  uint64_t estimate = separators + 1;
  uint64_t most = text.length / 2 + JSON_MAX_DEPTH + 2;
  return estimate < most ? estimate : most;
}

}  // namespace

void json_init(json_t* doc) {
  doc->root = 0;
  doc->position = 0;
  doc->cursor = nullptr;
  string_init(&doc->text);
  vector_init_jsonnode(&doc->nodes, 8);
  detail::vector_init(&doc->strings, 8, false);
}

bool json_parse(json_t* doc, strview_t text) {
  doc->root = -1;
  doc->position = 0;
  doc->nodes.count = 0;
  // The earlier parse's pooled strings are unreachable now; keeping them
  // would grow a document that is reused for every request without bound.
  free_pool(doc);
  if (text.length == 0) return false;
  if (text.length >= (uint64_t)INT32_MAX) {
    log_print(LOG_LEVEL_ERROR, LOG_CAT_GENERAL, "JSON text too large: %llu bytes", (unsigned long long)text.length);
    return false;
  }
  if (!string_assign(&doc->text, text)) return false;
  char* start = const_cast<char*>(doc->text.text);
  doc->cursor = start;
  // One block for all nodes: growing a large node array step by step copies
  // it again and again into fresh pages.
  uint64_t estimate = node_estimate(text);
  if (estimate > doc->nodes.capacity) vector_reserve_jsonnode(&doc->nodes, estimate);
  parser_t ps{doc, start};
  skip(&ps);
  int32_t root = -1;
  if (*ps.p == '[' || *ps.p == '{') root = parse_value(&ps, 0);
  doc->position = (int32_t)(ps.p - start);
  if (root < 0) {
    // Everything before the position is parsed, so the excerpt ends at the
    // copy's NUL at the latest, or at a string's NUL put in place. It is
    // outside text: escaped, so it cannot start a line of its own.
    strview_t rest = doc->log_excerpt ? strview_make(ps.p) : strview_make("(not shown)");
    if (rest.length > 80) rest.length = 80;
    string_t excerpt;
    string_init(&excerpt);
    string_append_escaped(&excerpt, rest);
    log_print(LOG_LEVEL_ERROR, LOG_CAT_GENERAL, "JSON parse failed at character %d:\n%s", doc->position,
              excerpt.text);
    string_free(&excerpt);
    return false;
  }
  doc->root = root;
  return true;
}

void json_free(json_t* doc) {
  free_pool(doc);
  vector_free(&doc->strings);
  vector_free(&doc->nodes);
  string_free(&doc->text);
  doc->cursor = nullptr;
  doc->root = -1;
  doc->position = 0;
}

const jsonnode_t* json_root(const json_t* doc) {
  // An initialised document has root 0 and no nodes: there is no root yet.
  if (!doc || doc->root < 0 || (uint64_t)doc->root >= doc->nodes.count) return nullptr;
  return &doc->nodes.data[doc->root];
}

const jsonnode_t* json_root_object(const json_t* doc) {
  const jsonnode_t* root = json_root(doc);
  return root && root->type == JSON_OBJECT ? root : nullptr;
}

const jsonnode_t* json_child(const jsonnode_t* node) {
  if (!node || (node->type != JSON_OBJECT && node->type != JSON_ARRAY)) return nullptr;
  return node_of(node, node->value.children.first);
}

const jsonnode_t* json_next(const jsonnode_t* node) { return node ? node_of(node, node->next) : nullptr; }

bool json_source_span(const jsonnode_t* node, uint64_t* offset, uint64_t* length) {
  if (!node || !node->document || node->source < 0 ||
      (uint64_t)node->source + (uint64_t)node->source_length > node->document->text.length)
    return false;
  *offset = (uint64_t)node->source;
  *length = (uint64_t)node->source_length;
  return true;
}

const jsonnode_t* json_get_member(const jsonnode_t* object, strview_t key) {
  if (!object || object->type != JSON_OBJECT) return nullptr;
  for (const jsonnode_t* child = json_child(object); child; child = json_next(child))
    if (strview_equal(child->key, key)) return child;
  return nullptr;
}

bool json_has_member(const jsonnode_t* object, strview_t key) { return json_get_member(object, key) != nullptr; }

const jsonnode_t* json_get_object(const jsonnode_t* object, strview_t key) {
  const jsonnode_t* m = json_get_member(object, key);
  return m && m->type == JSON_OBJECT ? m : nullptr;
}

const jsonnode_t* json_get_array(const jsonnode_t* object, strview_t key) {
  const jsonnode_t* m = json_get_member(object, key);
  return m && m->type == JSON_ARRAY ? m : nullptr;
}

void json_get_string(strview_t* out, const jsonnode_t* object, strview_t key) {
  const jsonnode_t* m = json_get_member(object, key);
  *out = m && m->type == JSON_STRING ? m->value.string : strview_empty;
}

int64_t json_get_int(const jsonnode_t* object, strview_t key) {
  const jsonnode_t* m = json_get_member(object, key);
  return m && m->type == JSON_NUMBER ? json_number_to_int64(m) : 0;
}

float json_get_float(const jsonnode_t* object, strview_t key) {
  const jsonnode_t* m = json_get_member(object, key);
  if (!m || m->type != JSON_NUMBER) return 0.0f;
  double d = json_number_to_double(m);
  // Narrowing a double beyond the float range is undefined.
  if (d > FLT_MAX) return FLT_MAX;
  if (d < -FLT_MAX) return -FLT_MAX;
  return (float)d;
}

bool json_get_bool(const jsonnode_t* object, strview_t key) {
  const jsonnode_t* m = json_get_member(object, key);
  return m && m->type == JSON_TRUE;
}

void json_get_base64(const jsonnode_t* object, strview_t key, buffer_t* out) {
  out->data = nullptr;
  out->length = 0;
  const jsonnode_t* m = json_get_member(object, key);
  if (m && m->type == JSON_STRING && m->value.string.length) base64_decode(out, m->value.string);
}

const jsonnode_t* json_get_object_at(const jsonnode_t* array, int32_t index) {
  const jsonnode_t* child = child_at(array, index);
  return child && child->type == JSON_OBJECT ? child : nullptr;
}

void json_get_string_at(strview_t* out, const jsonnode_t* array, int32_t index) {
  const jsonnode_t* child = child_at(array, index);
  *out = child && child->type == JSON_STRING ? child->value.string : strview_empty;
}

double json_number_to_double(const jsonnode_t* number) {
  char scratch[kNumberScratch];
  strview_t text = number_text(number, scratch);
  number_parts_t parts;
  if (!split_number(text, &parts)) return 0.0;
  double limit = parts.negative ? -DBL_MAX : DBL_MAX;
  double zero = parts.negative ? -0.0 : 0.0;
  // from_chars reads the whole text, correctly rounded and blind to the
  // process locale; out of range it leaves the value, so the side is ours.
  double value = 0.0;
  std::from_chars_result r = std::from_chars(text.text, text.text + text.length, value, std::chars_format::general);
  if (r.ec == std::errc::result_out_of_range) return decimal_order(parts) > 0 ? limit : zero;
  if (r.ec != std::errc() || std::isnan(value)) return zero;
  if (std::isinf(value)) return limit;
  return value;
}

int64_t json_number_to_int64(const jsonnode_t* number) {
  char scratch[kNumberScratch];
  number_parts_t parts;
  if (!split_number(number_text(number, scratch), &parts)) return 0;
  // The digits before the decimal point, taken one by one: past the int64
  // range the value saturates, and dropped digits never round it up.
  const uint64_t limit = parts.negative ? (uint64_t)INT64_MAX + 1 : (uint64_t)INT64_MAX;
  const int64_t digits = parts.integer_length + parts.fraction_length;
  const int64_t point = parts.integer_length + parts.exponent;
  uint64_t whole = 0;
  for (int64_t i = 0; i < point; ++i) {
    if (i >= digits && whole == 0) break;  // zeros all the way
    uint64_t d = i < digits ? (uint64_t)(parts_digit(parts, i) - '0') : 0;
    if (whole > (limit - d) / 10) {
      whole = limit;
      break;
    }
    whole = whole * 10 + d;
  }
  return parts.negative ? (int64_t)(0 - whole) : (int64_t)whole;
}

// Writer.

namespace {

void write(jsonwriter_t* w, strview_t text) {
  if (!w->target || w->failed || text.length == 0) return;
  if (!string_append(w->target, text)) w->failed = true;
}

void write(jsonwriter_t* w, const char* text, uint64_t n) { write(w, strview_t{text, n}); }

void write_char(jsonwriter_t* w, char c) { write(w, &c, 1); }

const char kReplacement[3] = {'\xEF', '\xBF', '\xBD'};  // U+FFFD

// Bytes of the well-formed UTF-8 sequence at p (2 to 4; p is at a byte of
// 0x80 or above), or 0 when it is ill-formed, with *bad then the length of
// its longest well-formed start (at least 1), which is what one replacement
// character stands for.
int utf8_sequence(const char* p, const char* end, int* bad) {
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
    if (p + i >= end) break;
    unsigned char b = (unsigned char)p[i];
    if (b < low || b > high) break;
    low = 0x80;
    high = 0xBF;
  }
  if (i > need) return need + 1;
  *bad = i;
  return 0;
}

void write_blanks(jsonwriter_t* w, int32_t n) {
  static const char blanks[] = "                                                                ";
  const int32_t chunk = (int32_t)sizeof blanks - 1;
  for (; n > 0; n -= chunk) write(w, blanks, (uint64_t)(n < chunk ? n : chunk));
}

bool open_target(jsonwriter_t* w, string_t* target, bool bom) {
  string_clear(target);
  w->target = target;
  w->failed = false;
  if (bom) write(w, kBom, sizeof kBom);
  return true;
}

void begin_scope(jsonwriter_t* writer, jsonscope_t* parent, jsonscope_t* scope, strview_t key, bool pretty,
                 char opening, char closing) {
  scope->writer = writer;
  scope->parent = parent;
  scope->indent = parent ? parent->indent + 2 : 2;
  scope->pretty = pretty;
  scope->first = true;
  scope->opening = opening;
  scope->closing = closing;
  if (parent) json_write_key(parent, key);
  write_char(writer, opening);
}

template <typename T>
void write_integer(jsonscope_t* scope, strview_t key, T value) {
  json_write_key(scope, key);
  char text[24];
  std::to_chars_result r = std::to_chars(text, text + sizeof text, value);
  write(scope->writer, text, (uint64_t)(r.ptr - text));
}

}  // namespace

void json_writer_init(jsonwriter_t* writer) {
  writer->target = nullptr;
  string_init(&writer->scratch);
  string_init(&writer->output);
  filename_init(&writer->file);
  writer->failed = false;
}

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
  bool ok = !writer->failed;
  if (writer->target == &writer->output) {
    if (!ok)
      log_print(LOG_LEVEL_ERROR, LOG_CAT_GENERAL, "JSON output incomplete, not saved: %s", writer->file.full.text);
    else
      ok = file_save_atomic(&writer->file, writer->output);
  }
  writer->target = nullptr;
  writer->failed = false;
  string_clear(&writer->scratch);
  string_clear(&writer->output);
  filename_clear(&writer->file);
  return ok;
}

void json_writer_free(jsonwriter_t* writer) {
  writer->target = nullptr;
  writer->failed = false;
  string_free(&writer->scratch);
  string_free(&writer->output);
  filename_free(&writer->file);
}

void json_printf(jsonwriter_t* writer, const char* format, ...) {
  if (!writer->target || writer->failed) return;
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
  string_t* s = &writer->scratch;
  string_clear(s);
  const char* p = text.text;
  const char* end = p + text.length;
  const char* nul = static_cast<const char*>(std::memchr(p, 0, text.length));
  if (nul) end = nul;
  bool ok = true;
  while (ok && p < end) {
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
    if (p > run) ok = string_append(s, strview_t{run, (uint64_t)(p - run)}) != nullptr;
    if (!ok || p == end) break;
    if (bad) {
      // Strict readers refuse the whole text for one stray byte: each
      // ill-formed sequence becomes one replacement character.
      ok = string_append(s, strview_t{kReplacement, sizeof kReplacement}) != nullptr;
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
    ok = string_append(s, strview_t{escape, n}) != nullptr;
  }
  if (!ok) writer->failed = true;
  write_char(writer, '"');
  write(writer, *s);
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
  string_clear(&w->scratch);
  if (bytes.length && !base64_encode(bytes, &w->scratch)) w->failed = true;
  // The base64 alphabet needs no escaping.
  write_char(w, '"');
  write(w, w->scratch);
  write_char(w, '"');
}

}  // namespace vekt
