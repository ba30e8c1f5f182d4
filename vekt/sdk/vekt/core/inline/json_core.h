#pragma once
// What the JSON files share: the byte-order mark the writer puts first and
// the reader skips, the digits of a number's text, the cap on its exponent.

#include <cstdint>

namespace vekt {
namespace detail {

constexpr char kBom[3] = {'\xEF', '\xBB', '\xBF'};

// Exponents beyond this are as good as infinite for every reading.
constexpr int64_t kExponentCap = 1000000000;

inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace detail
}  // namespace vekt
