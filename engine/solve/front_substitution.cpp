#include "engine/solve/front_substitution.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

#include "engine/common/target_clones.h"
#include "engine/solve/column_chunks.h"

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

inline const double* column_of(const double* L, int32_t m, int32_t k) { return L + static_cast<int64_t>(k) * m; }
inline double* row_of(double* Z, int32_t c, int32_t i) { return Z + static_cast<int64_t>(i) * c; }

// N right-hand sides side by side: the compiler keeps them in vector
// registers, one lane per column, each lane doing what scalar code does.
template <int N>
struct Lanes {
  typedef double Type __attribute__((vector_size(N * sizeof(double))));
};

template <int N>
inline void load_lanes(typename Lanes<N>::Type& lanes, const double* source) {
  std::memcpy(&lanes, source, sizeof(lanes));
}
template <int N>
inline void store_lanes(double* target, const typename Lanes<N>::Type& lanes) {
  std::memcpy(target, &lanes, sizeof(lanes));
}

// Rows [first, m), columns [j0, j0 + V * N): subtract L(i, k) * Z(k) for the
// K pivots k0, k0 + 1, ... in that order.
template <int N, int V, int K>
void forward_panel(const double* L, int32_t m, int32_t k0, int32_t first, double* Z, int32_t c, int32_t j0) {
  using Vector = typename Lanes<N>::Type;
  const double* column[K];
  Vector multiplier[K][V];
  for (int t = 0; t < K; ++t) {
    column[t] = column_of(L, m, k0 + t);
    const double* pivot_row = row_of(Z, c, k0 + t) + j0;
    for (int v = 0; v < V; ++v) load_lanes<N>(multiplier[t][v], pivot_row + v * N);
  }
  for (int32_t i = first; i < m; ++i) {
    double* row = row_of(Z, c, i) + j0;
    Vector value[V];
    for (int v = 0; v < V; ++v) load_lanes<N>(value[v], row + v * N);
    for (int t = 0; t < K; ++t) {
      const double l = column[t][i];
      for (int v = 0; v < V; ++v) value[v] -= l * multiplier[t][v];
    }
    for (int v = 0; v < V; ++v) store_lanes<N>(row + v * N, value[v]);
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

// Covers the columns [0, c) with panels of 2 vectors of 4 lanes, then at
// most one panel each of 4, 2 and 1 lanes: panel(lanes, vectors, j0) with
// the two counts as compile-time constants.
template <class Panel>
void for_each_column_block(int32_t c, const Panel& panel) {
  for_each_column_chunk(c, [&](auto width, int32_t j0) {
    constexpr int kLanes = decltype(width)::value < 4 ? decltype(width)::value : 4;
    panel(std::integral_constant<int, kLanes>{}, std::integral_constant<int, decltype(width)::value / kLanes>{}, j0);
  });
}

template <int K>
void forward_panel_all_columns(const double* L, int32_t m, int32_t k0, int32_t first, double* Z, int32_t c) {
  for_each_column_block(c, [&](auto lanes, auto vectors, int32_t j0) {
    forward_panel<decltype(lanes)::value, decltype(vectors)::value, K>(L, m, k0, first, Z, c, j0);
  });
}

// Rows [k0, k0 + K), columns [j0, j0 + V * N): subtract L(i, k) * Z(i) for i
// from m - 1 down to `last`.
template <int N, int V, int K>
void backward_panel(const double* L, int32_t m, int32_t k0, int32_t last, double* Z, int32_t c, int32_t j0) {
  using Vector = typename Lanes<N>::Type;
  const double* column[K];
  Vector sum[K][V];
  for (int t = 0; t < K; ++t) {
    column[t] = column_of(L, m, k0 + t);
    const double* target = row_of(Z, c, k0 + t) + j0;
    for (int v = 0; v < V; ++v) load_lanes<N>(sum[t][v], target + v * N);
  }
  for (int32_t i = m - 1; i >= last; --i) {
    const double* row = row_of(Z, c, i) + j0;
    Vector value[V];
    for (int v = 0; v < V; ++v) load_lanes<N>(value[v], row + v * N);
    for (int t = 0; t < K; ++t) {
      const double l = column[t][i];
      for (int v = 0; v < V; ++v) sum[t][v] -= l * value[v];
    }
  }
  for (int t = 0; t < K; ++t) {
    double* target = row_of(Z, c, k0 + t) + j0;
    for (int v = 0; v < V; ++v) store_lanes<N>(target + v * N, sum[t][v]);
  }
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

template <int K>
void backward_panel_all_columns(const double* L, int32_t m, int32_t k0, int32_t last, double* Z, int32_t c) {
  for_each_column_block(c, [&](auto lanes, auto vectors, int32_t j0) {
    backward_panel<decltype(lanes)::value, decltype(vectors)::value, K>(L, m, k0, last, Z, c, j0);
  });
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
    // Inside the block each row takes the pivots above it, in order.
    for (int32_t k = k0; k < k1; ++k) {
      const double* column = column_of(L, m, k);
      const double* pivot_row = row_of(Z, c, k);
      for (int32_t i = k + 1; i < k1; ++i) {
        const double l = column[i];
        double* row = row_of(Z, c, i);
        for (int32_t j = 0; j < c; ++j) row[j] -= l * pivot_row[j];
      }
    }
    if (k1 - k0 == kForwardBlock) {
      forward_panel_all_columns<kForwardBlock>(L, m, k0, k1, Z, c);
    } else {
      for (int32_t k = k0; k < k1; ++k) forward_panel_all_columns<1>(L, m, k, k1, Z, c);
    }
  }
}

FENWOLD_VECTOR_CLONES void backward_front(const double* L, int32_t m, int32_t ne, double* Z, int32_t c) {
  if (c == 1) {
    backward_front_single(L, m, ne, Z);
    return;
  }
  for (int32_t k1 = ne; k1 > 0; k1 -= kBackwardBlock) {
    const int32_t k0 = std::max(0, k1 - kBackwardBlock);
    // The rows below the block are final: accumulate them into its rows.
    if (k1 - k0 == kBackwardBlock) {
      backward_panel_all_columns<kBackwardBlock>(L, m, k0, k1, Z, c);
    } else {
      for (int32_t k = k0; k < k1; ++k) backward_panel_all_columns<1>(L, m, k, k1, Z, c);
    }
    // Then the block's own rows, from the bottom up, each final before it is used.
    for (int32_t k = k1 - 1; k >= k0; --k) {
      const double* column = column_of(L, m, k);
      double* target = row_of(Z, c, k);
      for (int32_t i = k1 - 1; i > k; --i) {
        const double l = column[i];
        const double* row = row_of(Z, c, i);
        for (int32_t j = 0; j < c; ++j) target[j] -= l * row[j];
      }
    }
  }
}

}  // namespace fenwold::engine
