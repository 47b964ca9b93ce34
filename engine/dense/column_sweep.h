// The column sweep under the level-2 updates of the dense kernels: inlined
// where it is called, so each caller's build (baseline or AVX2) vectorizes it.
#pragma once

#include <cstdint>

namespace fenwold::engine::dense {

// y -= A(:, 0..W) x(0..W), one output entry at a time, subtracting the W
// columns in order; with W fixed at compile time the column loop unrolls and
// the row loop vectorizes.
template <int W>
inline void subtract_columns(int32_t rows, const double* __restrict A, int64_t lda, const double* __restrict x,
                             int64_t incx, double* __restrict y) {
  double coefficient[W];
  for (int q = 0; q < W; ++q) coefficient[q] = x[q * incx];
  for (int32_t i = 0; i < rows; ++i) {
    double entry = y[i];
    for (int q = 0; q < W; ++q) entry -= A[q * lda + i] * coefficient[q];
    y[i] = entry;
  }
}

}  // namespace fenwold::engine::dense
