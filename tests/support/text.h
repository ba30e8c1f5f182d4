#pragma once
// A view's bytes as a std::string and back, for comparisons and messages.

#include <string>

#include "vekt/core/string.h"

namespace vekt_test {

inline std::string str(vekt::strview_t v) { return std::string(v.text, v.length); }
inline vekt::strview_t view(const std::string& s) { return vekt::strview_make(s.data(), s.size()); }

}  // namespace vekt_test
