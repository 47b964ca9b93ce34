#include "engine/solve/front_substitution.h"

#include <algorithm>
#include <cstring>

#include "engine/common/target_clones.h"
#include "engine/numeric/numeric_factor.h"
#include "engine/solve/column_chunks.h"
#include "engine/solve/row_lanes.h"

namespace fenwold::engine {
namespace {

// Pivots applied per pass over the rows below them: each row is loaded once
// per block, and the block's multipliers stay in registers.
constexpr int32_t kForwardBlock = 4;
// Pivot rows accumulated per pass over the rows below them. One right-hand
// side has no lanes to fill, so it takes more rows: independent sums that
// hide the latency of each sequential one.
constexpr int32_t kBackwardBlock = 4;
constexpr int32_t kSingleBackwardBlock = 8;

inline const double* column_of(const double* L, int32_t m, int32_t k) { return stored_column(L, m, k); }
inline double* row_of(double* Z, int32_t c, int32_t i) { return Z + static_cast<int64_t>(i) * c; }

// Rows [first, m), columns [j0, j0 + W): subtract L(i, k) * Z(k) for the
// K pivots k0, k0 + 1, ... in that order.
template <int W, int K>
void forward_panel(const double* L, int32_t m, int32_t k0, int32_t first, double* Z, int32_t c, int32_t j0) {
  const double* column[K];
  RowLanes<W> multiplier[K];
  for (int t = 0; t < K; ++t) {
    column[t] = column_of(L, m, k0 + t);
    multiplier[t].load(row_of(Z, c, k0 + t) + j0);
  }
  for (int32_t i = first; i < m; ++i) {
    double* row = row_of(Z, c, i) + j0;
    RowLanes<W> value;
    value.load(row);
    for (int t = 0; t < K; ++t) value.subtract_product(column[t][i], multiplier[t]);
    value.store(row);
  }
}

// One right-hand side: the same operations, vectorized over the rows.
template <int K>
void forward_panel_single(const double* L, int32_t m, int32_t k0, int32_t first, double* __restrict z) {
  double multiplier[K];
  const double* __restrict column[K];
  for (int t = 0; t < K; ++t) {
    column[t] = column_of(L, m, k0 + t);
    multiplier[t] = z[k0 + t];
  }
  for (int32_t i = first; i < m; ++i) {
    double value = z[i];
    for (int t = 0; t < K; ++t) value -= column[t][i] * multiplier[t];
    z[i] = value;
  }
}

// Pivots [k0, k1) of columns [j0, j0 + W): inside the block each row takes
// the pivots above it, in order; then the rows below take the block.
template <int W>
void forward_block(const double* L, int32_t m, int32_t k0, int32_t k1, double* Z, int32_t c, int32_t j0) {
  for (int32_t k = k0; k < k1; ++k) {
    const double* column = column_of(L, m, k);
    RowLanes<W> pivot;
    pivot.load(row_of(Z, c, k) + j0);
    for (int32_t i = k + 1; i < k1; ++i) {
      double* row = row_of(Z, c, i) + j0;
      RowLanes<W> value;
      value.load(row);
      value.subtract_product(column[i], pivot);
      value.store(row);
    }
  }
  if (k1 - k0 == kForwardBlock) {
    forward_panel<W, kForwardBlock>(L, m, k0, k1, Z, c, j0);
  } else {
    for (int32_t k = k0; k < k1; ++k) forward_panel<W, 1>(L, m, k, k1, Z, c, j0);
  }
}

// Rows [k0, k0 + K), columns [j0, j0 + W): subtract L(i, k) * Z(i) for i
// from m - 1 down to `last`.
template <int W, int K>
void backward_panel(const double* L, int32_t m, int32_t k0, int32_t last, double* Z, int32_t c, int32_t j0) {
  const double* column[K];
  RowLanes<W> sum[K];
  for (int t = 0; t < K; ++t) {
    column[t] = column_of(L, m, k0 + t);
    sum[t].load(row_of(Z, c, k0 + t) + j0);
  }
  for (int32_t i = m - 1; i >= last; --i) {
    RowLanes<W> value;
    value.load(row_of(Z, c, i) + j0);
    for (int t = 0; t < K; ++t) sum[t].subtract_product(column[t][i], value);
  }
  for (int t = 0; t < K; ++t) sum[t].store(row_of(Z, c, k0 + t) + j0);
}

// One right-hand side: the same operations with scalar sums, K of them
// independent to hide the latency of each sequential one.
template <int K>
void backward_panel_single(const double* L, int32_t m, int32_t k0, int32_t last, double* __restrict z) {
  const double* __restrict column[K];
  double sum[K];
  for (int t = 0; t < K; ++t) {
    column[t] = column_of(L, m, k0 + t);
    sum[t] = z[k0 + t];
  }
  for (int32_t i = m - 1; i >= last; --i) {
    const double value = z[i];
    for (int t = 0; t < K; ++t) sum[t] -= column[t][i] * value;
  }
  for (int t = 0; t < K; ++t) z[k0 + t] = sum[t];
}

// The whole forward and backward substitution of one right-hand side, in the
// order of the general case with one column.
inline void forward_front_single(const double* L, int32_t m, int32_t ne, double* __restrict z) {
  for (int32_t k0 = 0; k0 < ne; k0 += kForwardBlock) {
    const int32_t k1 = std::min(ne, k0 + kForwardBlock);
    for (int32_t k = k0; k < k1; ++k) {
      const double* column = column_of(L, m, k);
      const double pivot = z[k];
      for (int32_t i = k + 1; i < k1; ++i) z[i] -= column[i] * pivot;
    }
    if (k1 - k0 == kForwardBlock) {
      forward_panel_single<kForwardBlock>(L, m, k0, k1, z);
    } else {
      for (int32_t k = k0; k < k1; ++k) forward_panel_single<1>(L, m, k, k1, z);
    }
  }
}

inline void backward_front_single(const double* L, int32_t m, int32_t ne, double* __restrict z) {
  for (int32_t k1 = ne; k1 > 0; k1 -= kSingleBackwardBlock) {
    const int32_t k0 = std::max(0, k1 - kSingleBackwardBlock);
    if (k1 - k0 == kSingleBackwardBlock) {
      backward_panel_single<kSingleBackwardBlock>(L, m, k0, k1, z);
    } else {
      for (int32_t k = k0; k < k1; ++k) backward_panel_single<1>(L, m, k, k1, z);
    }
    for (int32_t k = k1 - 1; k >= k0; --k) {
      const double* column = column_of(L, m, k);
      double sum = z[k];
      for (int32_t i = k1 - 1; i > k; --i) sum -= column[i] * z[i];
      z[k] = sum;
    }
  }
}

// Pivots [k0, k1) of columns [j0, j0 + W): the rows below the block are
// final, so they are accumulated into its rows first; then the block's own
// rows, from the bottom up, each final before it is used.
template <int W>
void backward_block(const double* L, int32_t m, int32_t k0, int32_t k1, double* Z, int32_t c, int32_t j0) {
  if (k1 - k0 == kBackwardBlock) {
    backward_panel<W, kBackwardBlock>(L, m, k0, k1, Z, c, j0);
  } else {
    for (int32_t k = k0; k < k1; ++k) backward_panel<W, 1>(L, m, k, k1, Z, c, j0);
  }
  for (int32_t k = k1 - 1; k >= k0; --k) {
    const double* column = column_of(L, m, k);
    double* target = row_of(Z, c, k) + j0;
    RowLanes<W> sum;
    sum.load(target);
    for (int32_t i = k1 - 1; i > k; --i) {
      RowLanes<W> value;
      value.load(row_of(Z, c, i) + j0);
      sum.subtract_product(column[i], value);
    }
    sum.store(target);
  }
}

}  // namespace

// The column lanes fill the wider registers of the AVX2 build.
FENWOLD_VECTOR_CLONES void forward_front(const double* L, int32_t m, int32_t ne, double* Z, int32_t c) {
  if (c == 1) {
    forward_front_single(L, m, ne, Z);
    return;
  }
  for (int32_t k0 = 0; k0 < ne; k0 += kForwardBlock) {
    const int32_t k1 = std::min(ne, k0 + kForwardBlock);
    for_each_column_chunk(c, [&](auto width, int32_t j0) {
      forward_block<decltype(width)::value>(L, m, k0, k1, Z, c, j0);
    });
  }
}

FENWOLD_VECTOR_CLONES void backward_front(const double* L, int32_t m, int32_t ne, double* Z, int32_t c) {
  if (c == 1) {
    backward_front_single(L, m, ne, Z);
    return;
  }
  for (int32_t k1 = ne; k1 > 0; k1 -= kBackwardBlock) {
    const int32_t k0 = std::max(0, k1 - kBackwardBlock);
    for_each_column_chunk(c, [&](auto width, int32_t j0) {
      backward_block<decltype(width)::value>(L, m, k0, k1, Z, c, j0);
    });
  }
}

}  // namespace fenwold::engine
