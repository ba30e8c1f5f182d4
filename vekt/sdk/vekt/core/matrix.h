#pragma once

namespace vekt {

// A 4 x 4 matrix in row order: element (r, c) is m[4r + c].
struct matrix_t {
  float m[16];
};

// out = a x b in float arithmetic; out may be a or b.
void matrix_multiply(matrix_t* out, const matrix_t* a, const matrix_t* b);

}  // namespace vekt
