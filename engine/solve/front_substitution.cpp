#include "engine/solve/front_substitution.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

#include "engine/common/target_clones.h"
#include "engine/dense/column_sweep.h"
#include "engine/numeric/numeric_factor.h"
#include "engine/solve/column_chunks.h"
#include "engine/solve/row_lanes.h"

namespace fenwold::engine {
namespace {

// Pivots applied (forward) or rows accumulated (backward) per pass over the
// rows below them: each row is loaded once per pass, and the pass's
// multipliers or sums stay in registers. As many as fit the sixteen vector
// registers of the AVX2 build beside the row loaded, the broadcast entry of
// L and the product: a chunk of W columns takes a register per four lanes
// and one each for the pair and the single lane left over (with vectors of
// two, one per two lanes: the baseline's sixteen registers). The blocking
// does not change any column's order of operations, only how often Z is read.
template <int W, int V>
constexpr int32_t kPanelPivots =
    std::min<int32_t>(8, (14 - RowLanes<W, V>::kRegisters) / RowLanes<W, V>::kRegisters);
// One right-hand side has no columns to fill lanes with: forward, the rows
// are the lanes; backward, the sums of eight pivot rows are (two vectors of
// four).
constexpr int32_t kSingleForwardBlock = 4;
constexpr int32_t kSingleBackwardBlock = 8;

// Covers [k0, k1) with one panel of K when it is that long, else with panels
// of 4, 2 and 1: panel(size, k) with the size a std::integral_constant.
template <int32_t K, class Panel>
void for_each_panel(int32_t k0, int32_t k1, const Panel& panel) {
  if (k1 - k0 == K) {
    panel(std::integral_constant<int, K>{}, k0);
    return;
  }
  int32_t k = k0;
  for (; k1 - k >= 4; k += 4) panel(std::integral_constant<int, 4>{}, k);
  if (k1 - k >= 2) {
    panel(std::integral_constant<int, 2>{}, k);
    k += 2;
  }
  if (k < k1) panel(std::integral_constant<int, 1>{}, k);
}

inline const double* column_of(const double* L, int32_t m, int32_t k) { return stored_column(L, m, k); }

// Where a front's rows of the right-hand sides are, pivot rows (below ne)
// and update rows apart: all gathered in Z, or the pivot rows left in Y.
struct GatheredRows {
  double* Z;
  int32_t c;
  double* pivot(int32_t i) const { return Z + static_cast<int64_t>(i) * c; }
  double* update(int32_t i) const { return Z + static_cast<int64_t>(i) * c; }
};

// The pivot rows left where they lie in Y, one after another, and the update
// rows, spread over Y, gathered in Z, row ne first.
struct PivotRowsInY {
  double* pivot_rows;
  double* Z;
  int32_t ne;
  int32_t c;
  double* pivot(int32_t i) const { return pivot_rows + static_cast<int64_t>(i) * c; }
  double* update(int32_t i) const { return Z + static_cast<int64_t>(i - ne) * c; }
};

// Rows [first, m), columns [j0, j0 + W): subtract L(i, k) * Z(k) for the
// K pivots k0, k0 + 1, ... in that order. Rows below ne are pivot rows,
// the others update rows.
template <int W, int V, int K, class Rows>
void forward_panel(const double* L, int32_t m, int32_t ne, int32_t k0, int32_t first, const Rows& rows, int32_t j0) {
  const double* column[K];
  RowLanes<W, V> multiplier[K];
  for (int t = 0; t < K; ++t) {
    column[t] = column_of(L, m, k0 + t);
    multiplier[t].load(rows.pivot(k0 + t) + j0);
  }
  auto apply = [&](double* row, int32_t i) {
    RowLanes<W, V> value;
    value.load(row);
    for (int t = 0; t < K; ++t) value.subtract_product(column[t][i], multiplier[t]);
    value.store(row);
  };
  for (int32_t i = first; i < ne; ++i) apply(rows.pivot(i) + j0, i);
  for (int32_t i = ne; i < m; ++i) apply(rows.update(i) + j0, i);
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
template <int W, int V, class Rows>
void forward_block(const double* L, int32_t m, int32_t ne, int32_t k0, int32_t k1, const Rows& rows, int32_t j0) {
  for (int32_t k = k0; k < k1; ++k) {
    const double* column = column_of(L, m, k);
    RowLanes<W, V> pivot;
    pivot.load(rows.pivot(k) + j0);
    for (int32_t i = k + 1; i < k1; ++i) {
      double* row = rows.pivot(i) + j0;
      RowLanes<W, V> value;
      value.load(row);
      value.subtract_product(column[i], pivot);
      value.store(row);
    }
  }
  for_each_panel<kPanelPivots<W, V>>(k0, k1, [&](auto count, int32_t k) {
    forward_panel<W, V, decltype(count)::value>(L, m, ne, k, k1, rows, j0);
  });
}

// Rows [k0, k0 + K), columns [j0, j0 + W): subtract L(i, k) * Z(i) for i
// from m - 1 down to `last`.
template <int W, int V, int K, class Rows>
void backward_panel(const double* L, int32_t m, int32_t ne, int32_t k0, int32_t last, const Rows& rows, int32_t j0) {
  const double* column[K];
  RowLanes<W, V> sum[K];
  for (int t = 0; t < K; ++t) {
    column[t] = column_of(L, m, k0 + t);
    sum[t].load(rows.pivot(k0 + t) + j0);
  }
  auto accumulate = [&](const double* row, int32_t i) {
    RowLanes<W, V> value;
    value.load(row);
    for (int t = 0; t < K; ++t) sum[t].subtract_product(column[t][i], value);
  };
  for (int32_t i = m - 1; i >= ne; --i) accumulate(rows.update(i) + j0, i);
  for (int32_t i = ne - 1; i >= last; --i) accumulate(rows.pivot(i) + j0, i);
  for (int t = 0; t < K; ++t) sum[t].store(rows.pivot(k0 + t) + j0);
}

// One right-hand side, one pivot row k: the same operations with a scalar
// sum (blocks of eight rows go to backward_panel_single_eight).
void backward_row_single(const double* L, int32_t m, int32_t k, int32_t last, double* __restrict z) {
  const double* __restrict column = column_of(L, m, k);
  double sum = z[k];
  for (int32_t i = m - 1; i >= last; --i) sum -= column[i] * z[i];
  z[k] = sum;
}

using dense::load_quad;
using dense::Quad;
using dense::store_quad;

inline void subtract_row(Quad& sum, const Quad& row, double value) {
  const Quad broadcast = {value, value, value, value};
  sum -= row * broadcast;
}

// Rows [first, first + 4) of four columns, as four rows of four entries.
inline void transposed_tile(const double* const* column, int32_t first, Quad* row) {
  Quad a0, a1, a2, a3;
  load_quad(a0, column[0] + first);
  load_quad(a1, column[1] + first);
  load_quad(a2, column[2] + first);
  load_quad(a3, column[3] + first);
  const Quad t0 = __builtin_shufflevector(a0, a1, 0, 4, 2, 6);
  const Quad t1 = __builtin_shufflevector(a0, a1, 1, 5, 3, 7);
  const Quad t2 = __builtin_shufflevector(a2, a3, 0, 4, 2, 6);
  const Quad t3 = __builtin_shufflevector(a2, a3, 1, 5, 3, 7);
  row[0] = __builtin_shufflevector(t0, t2, 0, 1, 4, 5);
  row[1] = __builtin_shufflevector(t1, t3, 0, 1, 4, 5);
  row[2] = __builtin_shufflevector(t0, t2, 2, 3, 6, 7);
  row[3] = __builtin_shufflevector(t1, t3, 2, 3, 6, 7);
}

// One right-hand side, eight pivot rows: the same sums, held in two vectors
// of four (one lane per pivot row), so that a row's product is subtracted
// from four sums at once. A row's entries of L lie in eight columns; four
// rows at a time, each column's four entries are loaded and the 4 x 4 tiles
// transposed, and the rows are then taken from the bottom up as before, so
// every sum still takes the rows in descending order. The rows above the
// last whole tile come first, one by one.
inline void backward_panel_single_eight(const double* L, int32_t m, int32_t k0, int32_t last, double* __restrict z) {
  const double* column[8];
  for (int t = 0; t < 8; ++t) column[t] = column_of(L, m, k0 + t);
  Quad low, high;
  load_quad(low, z + k0);
  load_quad(high, z + k0 + 4);
  int32_t i = m - 1;
  for (; (i - last + 1) % 4 != 0; --i) {
    const Quad row_low = {column[0][i], column[1][i], column[2][i], column[3][i]};
    const Quad row_high = {column[4][i], column[5][i], column[6][i], column[7][i]};
    subtract_row(low, row_low, z[i]);
    subtract_row(high, row_high, z[i]);
  }
  for (; i >= last; i -= 4) {
    const int32_t first = i - 3;
    Quad rows_low[4];
    Quad rows_high[4];
    transposed_tile(column, first, rows_low);
    transposed_tile(column + 4, first, rows_high);
    for (int r = 3; r >= 0; --r) {
      subtract_row(low, rows_low[r], z[first + r]);
      subtract_row(high, rows_high[r], z[first + r]);
    }
  }
  // The block's own rows, from the bottom up: row k0 + r is final once the
  // rows below it are subtracted, and then subtracted from the sums of the
  // rows above it (lanes below r), which so take the rows in descending
  // order as well. The lanes from r up are left alone, not given zero
  // products, which could turn a -0 into +0.
  const Quad lane = {0.0, 1.0, 2.0, 3.0};
#pragma GCC unroll 8
  for (int r = 7; r >= 1; --r) {
    const int32_t pivot_row = k0 + r;
    const double value = r < 4 ? low[r] : high[r - 4];
    const Quad row_low = {column[0][pivot_row], r > 1 ? column[1][pivot_row] : 0.0, r > 2 ? column[2][pivot_row] : 0.0,
                          r > 3 ? column[3][pivot_row] : 0.0};
    const Quad broadcast = {value, value, value, value};
    low = lane < static_cast<double>(r) ? low - row_low * broadcast : low;
    if (r > 4) {
      const Quad row_high = {column[4][pivot_row], r > 5 ? column[5][pivot_row] : 0.0, r > 6 ? column[6][pivot_row] : 0.0, 0.0};
      high = lane < static_cast<double>(r - 4) ? high - row_high * broadcast : high;
    }
  }
  store_quad(z + k0, low);
  store_quad(z + k0 + 4, high);
}

// Pivots [k0, k1) of columns [j0, j0 + W): the rows below the block are
// final, so they are accumulated into its rows first; then the block's own
// rows, from the bottom up, each final before it is used.
template <int W, int V, class Rows>
void backward_block(const double* L, int32_t m, int32_t ne, int32_t k0, int32_t k1, const Rows& rows, int32_t j0) {
  for_each_panel<kPanelPivots<W, V>>(k0, k1, [&](auto count, int32_t k) {
    backward_panel<W, V, decltype(count)::value>(L, m, ne, k, k1, rows, j0);
  });
  for (int32_t k = k1 - 1; k >= k0; --k) {
    const double* column = column_of(L, m, k);
    double* target = rows.pivot(k) + j0;
    RowLanes<W, V> sum;
    sum.load(target);
    for (int32_t i = k1 - 1; i > k; --i) {
      RowLanes<W, V> value;
      value.load(rows.pivot(i) + j0);
      sum.subtract_product(column[i], value);
    }
    sum.store(target);
  }
}

template <class Rows>
void forward_columns(const double* L, int32_t m, int32_t ne, const Rows& rows, int32_t c, int lanes) {
  for_each_column_chunk(c, lanes, [&](auto width, auto vector_lanes, int32_t j0) {
    constexpr int W = decltype(width)::value;
    constexpr int V = decltype(vector_lanes)::value;
    for (int32_t k0 = 0; k0 < ne; k0 += kPanelPivots<W, V>) {
      forward_block<W, V>(L, m, ne, k0, std::min(ne, k0 + kPanelPivots<W, V>), rows, j0);
    }
  });
}

template <class Rows>
void backward_columns(const double* L, int32_t m, int32_t ne, const Rows& rows, int32_t c, int lanes) {
  for_each_column_chunk(c, lanes, [&](auto width, auto vector_lanes, int32_t j0) {
    constexpr int W = decltype(width)::value;
    constexpr int V = decltype(vector_lanes)::value;
    for (int32_t k1 = ne; k1 > 0; k1 -= kPanelPivots<W, V>) {
      backward_block<W, V>(L, m, ne, std::max(0, k1 - kPanelPivots<W, V>), k1, rows, j0);
    }
  });
}

}  // namespace

// One right-hand side has entry points of its own: sharing the batch's,
// whose stack frame holds the lanes of a chunk, costs it the frame's set-up
// at every front. The operations are those of the general case with one
// column. The column lanes fill the wider registers of the AVX2 build.
FENWOLD_VECTOR_CLONES void forward_front(const double* L, int32_t m, int32_t ne, double* __restrict z) {
  for (int32_t k0 = 0; k0 < ne; k0 += kSingleForwardBlock) {
    const int32_t k1 = std::min(ne, k0 + kSingleForwardBlock);
    for (int32_t k = k0; k < k1; ++k) {
      const double* column = column_of(L, m, k);
      const double pivot = z[k];
      for (int32_t i = k + 1; i < k1; ++i) z[i] -= column[i] * pivot;
    }
    if (k1 - k0 == kSingleForwardBlock) {
      forward_panel_single<kSingleForwardBlock>(L, m, k0, k1, z);
    } else {
      for (int32_t k = k0; k < k1; ++k) forward_panel_single<1>(L, m, k, k1, z);
    }
  }
}

FENWOLD_VECTOR_CLONES void backward_front(const double* L, int32_t m, int32_t ne, double* __restrict z, int lanes) {
  for (int32_t k1 = ne; k1 > 0; k1 -= kSingleBackwardBlock) {
    const int32_t k0 = std::max(0, k1 - kSingleBackwardBlock);
    // Its vectors of four live in memory on the baseline, where the scalar
    // sums below are faster.
    if (k1 - k0 == kSingleBackwardBlock && lanes == 4) {
      backward_panel_single_eight(L, m, k0, k1, z);
      continue;
    }
    for (int32_t k = k0; k < k1; ++k) backward_row_single(L, m, k, k1, z);
    for (int32_t k = k1 - 1; k >= k0; --k) {
      const double* column = column_of(L, m, k);
      double sum = z[k];
      for (int32_t i = k1 - 1; i > k; --i) sum -= column[i] * z[i];
      z[k] = sum;
    }
  }
}

FENWOLD_VECTOR_CLONES void forward_front(const double* L, int32_t m, int32_t ne, double* Z, int32_t c, int lanes) {
  forward_columns(L, m, ne, GatheredRows{Z, c}, c, lanes);
}

FENWOLD_VECTOR_CLONES void backward_front(const double* L, int32_t m, int32_t ne, double* Z, int32_t c, int lanes) {
  backward_columns(L, m, ne, GatheredRows{Z, c}, c, lanes);
}

FENWOLD_VECTOR_CLONES void forward_front_pivots_in_place(const double* L, int32_t m, int32_t ne, double* pivot_rows,
                                                         double* Z, int32_t c, int lanes) {
  forward_columns(L, m, ne, PivotRowsInY{pivot_rows, Z, ne, c}, c, lanes);
}

FENWOLD_VECTOR_CLONES void backward_front_pivots_in_place(const double* L, int32_t m, int32_t ne, double* pivot_rows,
                                                          double* Z, int32_t c, int lanes) {
  backward_columns(L, m, ne, PivotRowsInY{pivot_rows, Z, ne, c}, c, lanes);
}

}  // namespace fenwold::engine
