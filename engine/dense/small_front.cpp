#include "engine/dense/small_front.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "engine/common/target_clones.h"
#include "engine/dense/column_sweep.h"
#include "engine/dense/pivot_steps.h"

namespace fenwold::engine::dense {
namespace {

// Pivots per group: each trailing entry is read and written once per group,
// subtracting the group's G products in pivot order.
constexpr int32_t kGroup = 4;

// y[0:n) -= x(:, 0..g) a(0..g), with the coefficients a at stride incx.
template <int V>
[[gnu::always_inline]] inline void subtract_group(int32_t g, int32_t n, const double* x, int64_t ldx, const double* a,
                                                  int64_t incx, double* y) {
  switch (g) {
    case 0: break;
    case 1: subtract_columns<1, V>(n, x, ldx, a, incx, y); break;
    case 2: subtract_columns<2, V>(n, x, ldx, a, incx, y); break;
    case 3: subtract_columns<3, V>(n, x, ldx, a, incx, y); break;
    default: subtract_columns<kGroup, V>(n, x, ldx, a, incx, y); break;
  }
}

// Whether x[begin:end) is all finite, and if so its largest magnitude, in
// one pass over V lanes: x - x is 0 exactly for a finite x and NaN for an
// infinity or NaN, and the largest of finite magnitudes is the same in any
// order. Inlined into each build of the kernel, where a call per column would
// cost as much as the scan of the short columns of small fronts.
template <int N>
struct BitLanes {
  typedef int64_t Type __attribute__((vector_size(N * sizeof(int64_t))));
};

template <int V>
[[gnu::always_inline]] inline bool scan_column(const double* x, int32_t begin, int32_t end, double& largest) {
  using Vector = typename Lanes<V>::Type;
  using Bits = typename BitLanes<V>::Type;
  Bits magnitude_bits;
  for (int t = 0; t < V; ++t) magnitude_bits[t] = INT64_MAX;
  Vector best{};
  Vector check{};
  int32_t i = begin;
  for (; i + V <= end; i += V) {
    Vector v;
    load_lanes<V>(v, x + i);
    check += v - v;
    const Vector magnitude = reinterpret_cast<Vector>(reinterpret_cast<Bits>(v) & magnitude_bits);
    best = magnitude > best ? magnitude : best;
  }
  bool finite = true;
  double result = 0.0;
  for (int t = 0; t < V; ++t) {
    finite = finite && check[t] == 0.0;
    result = std::max(result, best[t]);
  }
  for (; i < end; ++i) {
    const double v = std::fabs(x[i]);
    finite = finite && v <= DBL_MAX;
    result = v > result ? v : result;
  }
  largest = result;
  return finite;
}

// The trailing columns [from, m) take the group's first G pivots at once.
template <int G, int V>
[[gnu::always_inline]] inline void update_trailing(int32_t first, int32_t from, int32_t m, double* F, int64_t ldf,
                                                   const double (*unscaled)[kSmallFrontOrder]) {
  for (int32_t j = from; j < m; ++j) {
    subtract_columns<G, V>(m - j, F + first * ldf + j, ldf, &unscaled[0][j], kSmallFrontOrder, F + j * ldf + j);
  }
}

// The columns [from, m) take the first g pivots of the group that starts at
// first. Inlined, as the loops it selects, into each build of the kernel.
template <int V>
[[gnu::always_inline]] inline void update_trailing_by(int32_t g, int32_t first, int32_t from, int32_t m, double* F,
                                                      int64_t ldf, const double (*unscaled)[kSmallFrontOrder]) {
  switch (g) {
    case 0: break;
    case 1: update_trailing<1, V>(first, from, m, F, ldf, unscaled); break;
    case 2: update_trailing<2, V>(first, from, m, F, ldf, unscaled); break;
    case 3: update_trailing<3, V>(first, from, m, F, ldf, unscaled); break;
    default: update_trailing<kGroup, V>(first, from, m, F, ldf, unscaled); break;
  }
}

// factor_small_front with vectors of V lanes.
template <int V>
[[gnu::always_inline]] inline int32_t factor_small_front_in_lanes(int32_t m, int32_t nfs, double* F, int64_t ldf,
                                                                  double* d, double* e, int8_t* kind,
                                                                  const PivotControl& control) {
  // The group's unscaled columns (L * d), row-major by pivot: unscaled[q][i].
  double unscaled[kGroup][kSmallFrontOrder];
  for (int32_t first = 0; first < nfs; first += kGroup) {
    const int32_t g = nfs - first < kGroup ? nfs - first : kGroup;
    for (int32_t q = 0; q < g; ++q) {
      const int32_t k = first + q;
      double* column = F + k * ldf;
      // Left-looking within the group: the group's earlier pivots, in order.
      subtract_group<V>(q, m - k, F + first * ldf + k, ldf, &unscaled[0][k], kSmallFrontOrder, column + k);
      const double pivot = column[k];
      const double diagonal = std::fabs(pivot);
      double column_max = 0.0;
      const bool finite = diagonal <= DBL_MAX && scan_column<V>(column, k + 1, m, column_max);
      if (!finite || !diagonal_passes(diagonal, column_max, control) ||
          diagonal < kBunchKaufmanAlpha * column_max) {
        // Column k already has the group's earlier pivots subtracted; the
        // columns after it take them now, which leaves F(k:m, k:m) the
        // Schur complement of the k pivots eliminated.
        update_trailing_by<V>(q, first, k + 1, m, F, ldf, unscaled);
        return k;
      }
      // Every multiplier is at most 1 / alpha in magnitude: none overflows.
      // Below DBL_MIN the reciprocal would overflow where the quotients do not.
      double* __restrict kept = unscaled[q];
      if (diagonal >= DBL_MIN) {
        const double inverse = 1.0 / pivot;
        for (int32_t i = k + 1; i < m; ++i) {
          const double value = column[i];
          kept[i] = value;
          column[i] = value * inverse;
        }
      } else {
        for (int32_t i = k + 1; i < m; ++i) {
          const double value = column[i];
          kept[i] = value;
          column[i] = value / pivot;
        }
      }
      d[k] = pivot;
      e[k] = 0.0;
      kind[k] = kPivot1x1;
    }
    // The trailing columns see the whole group at once.
    update_trailing_by<V>(g, first, first + g, m, F, ldf, unscaled);
  }
  return nfs;
}

}  // namespace

FENWOLD_VECTOR_CLONES int32_t factor_small_front(int32_t m, int32_t nfs, double* F, int64_t ldf, double* d,
                                                 double* e, int8_t* kind, const PivotControl& control) {
  if (m > kSmallFrontOrder || nfs > m) return 0;
  if (processor_lanes() == 4) return factor_small_front_in_lanes<4>(m, nfs, F, ldf, d, e, kind, control);
  return factor_small_front_in_lanes<2>(m, nfs, F, ldf, d, e, kind, control);
}

}  // namespace fenwold::engine::dense
