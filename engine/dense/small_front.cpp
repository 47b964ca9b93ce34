#include "engine/dense/small_front.h"

#include <cfloat>
#include <cmath>

#include "engine/common/target_clones.h"
#include "engine/dense/column_sweep.h"
#include "engine/dense/pivot_steps.h"

namespace fenwold::engine::dense {
namespace {

// Pivots per group: each trailing entry is read and written once per group,
// subtracting the group's G products in pivot order.
constexpr int32_t kGroup = 4;

// y[0:n) -= x(:, 0..g) a(0..g), with the coefficients a at stride incx.
void subtract_group(int32_t g, int32_t n, const double* x, int64_t ldx, const double* a, int64_t incx, double* y) {
  switch (g) {
    case 0: break;
    case 1: subtract_columns<1>(n, x, ldx, a, incx, y); break;
    case 2: subtract_columns<2>(n, x, ldx, a, incx, y); break;
    case 3: subtract_columns<3>(n, x, ldx, a, incx, y); break;
    default: subtract_columns<kGroup>(n, x, ldx, a, incx, y); break;
  }
}

// The lower triangle of F, packed column by column.
void save_lower(int32_t m, const double* F, int64_t ldf, double* packed) {
  for (int32_t j = 0; j < m; ++j) {
    for (int32_t i = j; i < m; ++i) *packed++ = F[j * ldf + i];
  }
}

void restore_lower(int32_t m, const double* packed, double* F, int64_t ldf) {
  for (int32_t j = 0; j < m; ++j) {
    for (int32_t i = j; i < m; ++i) F[j * ldf + i] = *packed++;
  }
}

}  // namespace

FENWOLD_VECTOR_CLONES bool factor_small_front(int32_t m, int32_t nfs, double* F, int64_t ldf, double* d, double* e,
                                              int8_t* kind, const PivotControl& control) {
  if (m > kSmallFrontOrder || nfs > m) return false;
  double saved[kSmallFrontOrder * (kSmallFrontOrder + 1) / 2];
  save_lower(m, F, ldf, saved);
  // The group's unscaled columns (L * d), row-major by pivot: unscaled[q][i].
  double unscaled[kGroup][kSmallFrontOrder];
  for (int32_t first = 0; first < nfs; first += kGroup) {
    const int32_t g = nfs - first < kGroup ? nfs - first : kGroup;
    for (int32_t q = 0; q < g; ++q) {
      const int32_t k = first + q;
      double* column = F + k * ldf;
      // Left-looking within the group: the group's earlier pivots, in order.
      subtract_group(q, m - k, F + first * ldf + k, ldf, &unscaled[0][k], kSmallFrontOrder, column + k);
      const double pivot = column[k];
      const double diagonal = std::fabs(pivot);
      // Not finite: an infinity or NaN (which fails every comparison).
      double column_max = 0.0;
      int not_finite = !(diagonal <= DBL_MAX);
      for (int32_t i = k + 1; i < m; ++i) {
        const double v = std::fabs(column[i]);
        not_finite |= !(v <= DBL_MAX);
        column_max = v > column_max ? v : column_max;
      }
      if (not_finite || !diagonal_passes(diagonal, column_max, control) ||
          diagonal < kBunchKaufmanAlpha * column_max) {
        restore_lower(m, saved, F, ldf);
        return false;
      }
      // Every multiplier is at most 1 / alpha in magnitude: none overflows.
      // Below DBL_MIN the reciprocal would overflow where the quotients do not.
      for (int32_t i = k + 1; i < m; ++i) unscaled[q][i] = column[i];
      if (diagonal >= DBL_MIN) {
        const double inverse = 1.0 / pivot;
        for (int32_t i = k + 1; i < m; ++i) column[i] *= inverse;
      } else {
        for (int32_t i = k + 1; i < m; ++i) column[i] /= pivot;
      }
      d[k] = pivot;
      e[k] = 0.0;
      kind[k] = kPivot1x1;
    }
    // The trailing columns see the whole group at once.
    for (int32_t j = first + g; j < m; ++j) {
      subtract_group(g, m - j, F + first * ldf + j, ldf, &unscaled[0][j], kSmallFrontOrder, F + j * ldf + j);
    }
  }
  return true;
}

}  // namespace fenwold::engine::dense
