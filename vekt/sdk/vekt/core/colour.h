#pragma once

namespace vekt {

// Red, green, blue, alpha; 0 to 1 for colours from Qt.
struct colour_t {
  float r = 0;
  float g = 0;
  float b = 0;
  float a = 0;
};

}  // namespace vekt
