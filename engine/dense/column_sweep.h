// The column sweep under the level-2 updates of the dense kernels: inlined
// where it is called, so each caller's build (baseline or AVX2) vectorizes it.
#pragma once

#include <cstdint>
#include <cstring>

#include "engine/common/vector_lanes.h"

namespace fenwold::engine::dense {

// Four doubles: one AVX2 register, or two SSE2 registers in the baseline build.
typedef double Quad __attribute__((vector_size(4 * sizeof(double))));

// Through references: a vector passed or returned by value would take a
// different calling convention in each build.
inline void load_quad(Quad& v, const double* x) { std::memcpy(&v, x, sizeof(v)); }
inline void store_quad(double* x, const Quad& v) { std::memcpy(x, &v, sizeof(v)); }

template <int V>
inline void load_lanes(typename Lanes<V>::Type& v, const double* x) {
  std::memcpy(&v, x, sizeof(v));
}
template <int V>
inline void store_lanes(double* x, const typename Lanes<V>::Type& v) {
  std::memcpy(x, &v, sizeof(v));
}

// y -= A(:, 0..W) x(0..W), one output entry at a time, subtracting the W
// columns in order; with W fixed at compile time the column loop unrolls.
// Rows go V at a time (processor_lanes()). The columns of small fronts are a
// few dozen rows, where a scalar loop over the last rows would cost as much
// as the vector loop before it: the last V rows are computed first, from the
// entries as they were, and stored last, over the rows that the vector loop
// may have written already with the very same values. Every row gets the
// same operations in the same order, whichever way it is reached, and for
// either V.
template <int W, int V>
inline void subtract_columns(int32_t rows, const double* __restrict A, int64_t lda, const double* __restrict x,
                             int64_t incx, double* __restrict y) {
  using Vector = typename Lanes<V>::Type;
  double coefficient[W];
  for (int q = 0; q < W; ++q) coefficient[q] = x[q * incx];
  if (rows < V) {
    for (int32_t i = 0; i < rows; ++i) {
      double entry = y[i];
      for (int q = 0; q < W; ++q) entry -= A[q * lda + i] * coefficient[q];
      y[i] = entry;
    }
    return;
  }
  const int32_t last = rows - V;
  Vector tail;
  Vector column;
  load_lanes<V>(tail, y + last);
  for (int q = 0; q < W; ++q) {
    load_lanes<V>(column, A + q * lda + last);
    tail -= column * coefficient[q];
  }
  for (int32_t i = 0; i + V <= rows; i += V) {
    Vector entry;
    load_lanes<V>(entry, y + i);
    for (int q = 0; q < W; ++q) {
      load_lanes<V>(column, A + q * lda + i);
      entry -= column * coefficient[q];
    }
    store_lanes<V>(y + i, entry);
  }
  store_lanes<V>(y + last, tail);
}

}  // namespace fenwold::engine::dense
