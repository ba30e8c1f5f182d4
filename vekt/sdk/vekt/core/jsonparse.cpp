// The JSON parser: a text into its document's flat array of nodes, from
// json_init to json_free.

#include "vekt/core/json.h"

#include "vekt/core/inline/json_core.h"
#include "vekt/core/log.h"
#include "vekt/core/string.h"
#include "vekt/core/utf8.h"

namespace vekt {

namespace {

using detail::is_digit;
using detail::kBom;
using detail::kExponentCap;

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

// Fraction digits kept; more cannot change a double or an int64 reading.
constexpr int kFractionDigits = 18;

// Texts longer than this have their nodes counted before they are parsed.
constexpr uint64_t kCountedFrom = 4096;

void error_line(int line) { log_print(LOG_LEVEL_ERROR, LOG_CAT_GENERAL, "JSON error line %d", line); }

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

void free_pool(json_t* doc) {
  for (uint64_t i = 0; i < doc->strings.count; ++i) string_free(&doc->strings.data[i]);
  doc->strings.count = 0;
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
  int n = utf8_encode(cp, bytes);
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
  // One block for all nodes of a long text: growing a large node array step
  // by step copies it again and again into fresh pages. A short text's few
  // nodes grow as cheaply as its bytes are counted.
  if (text.length > kCountedFrom) {
    uint64_t estimate = node_estimate(text);
    if (estimate > doc->nodes.capacity) vector_reserve_jsonnode(&doc->nodes, estimate);
  }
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

}  // namespace vekt
