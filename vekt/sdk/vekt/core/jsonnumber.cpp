// The readings of a parsed JSON number, converted from its own text
// without the process locale.

#include "vekt/core/json.h"

#include <cfloat>
#include <charconv>
#include <cmath>

#include "vekt/core/inline/json_core.h"

namespace vekt {

namespace {

using detail::is_digit;
using detail::kExponentCap;

int digit_count(uint64_t v) {
  int n = 1;
  while (v >= 10) {
    v /= 10;
    ++n;
  }
  return n;
}

uint64_t magnitude(int64_t v) { return v < 0 ? 0 - (uint64_t)v : (uint64_t)v; }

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

}  // namespace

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

}  // namespace vekt
