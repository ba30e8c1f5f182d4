#include "vekt/core/matrix.h"

namespace vekt {

void matrix_multiply(matrix_t* out, const matrix_t* a, const matrix_t* b) {
  // Built aside first, so out may be a or b.
  matrix_t r;
  for (int row = 0; row < 4; ++row)
    for (int c = 0; c < 4; ++c)
      r.m[4 * row + c] = a->m[4 * row] * b->m[c] + a->m[4 * row + 1] * b->m[4 + c] +
                         a->m[4 * row + 2] * b->m[8 + c] + a->m[4 * row + 3] * b->m[12 + c];
  *out = r;
}

}  // namespace vekt
