#include "engine/numeric/scaling.h"

#include <algorithm>
#include <cmath>

namespace fenwold::engine {
namespace {

constexpr int kMaxSweeps = 8;
constexpr double kConverged = 0.05;  // row norms within 5% of 1

// Calls visit(row, col, value) for every entry the factorization uses, with
// permuted indices.
template <class Visit>
void for_each_entry(const SymbolicFactor& symbolic, const double* values, Visit&& visit) {
  for (int32_t s = 0; s < symbolic.nfronts; ++s) {
    const int32_t* rows = symbolic.rows.data() + symbolic.row_ptr[s];
    const int32_t first_column = symbolic.front_start[s];
    for (int64_t q = symbolic.entry_ptr[s]; q < symbolic.entry_ptr[s + 1]; ++q) {
      visit(rows[symbolic.entry_row[q]], first_column + symbolic.entry_col[q], values[symbolic.entry_source[q]]);
    }
  }
}

}  // namespace

ScalingResult compute_scaling(const SymbolicFactor& symbolic, const double* values, int32_t method,
                              const double* user_scaling, double* scaling, double* sweep) {
  const int32_t n = symbolic.n;
  ScalingResult result;
  bool finite = true;
  for_each_entry(symbolic, values, [&](int32_t, int32_t, double value) { finite = finite && std::isfinite(value); });
  result.finite = finite;

  std::fill(scaling, scaling + n, 1.0);
  if (method == SparseScalingUser && user_scaling != nullptr) {
    for (int32_t k = 0; k < n; ++k) scaling[k] = user_scaling[symbolic.perm[k]];
  } else if (method == SparseScalingDefault && finite) {
    double* row_max = sweep;
    for (int round = 0; round < kMaxSweeps; ++round) {
      std::fill(row_max, row_max + n, 0.0);
      for_each_entry(symbolic, values, [&](int32_t row, int32_t col, double value) {
        const double scaled = std::fabs(value) * scaling[row] * scaling[col];
        row_max[row] = std::max(row_max[row], scaled);
        row_max[col] = std::max(row_max[col], scaled);
      });
      double deviation = 0.0;
      for (int32_t k = 0; k < n; ++k) {
        if (row_max[k] > 0.0) {
          scaling[k] /= std::sqrt(row_max[k]);
          deviation = std::max(deviation, std::fabs(1.0 - row_max[k]));
        }
      }
      if (deviation < kConverged) break;
    }
  }

  double max_abs = 0.0;
  if (finite) {
    for_each_entry(symbolic, values, [&](int32_t row, int32_t col, double value) {
      max_abs = std::max(max_abs, std::fabs(value) * scaling[row] * scaling[col]);
    });
  }
  result.max_abs = max_abs;
  return result;
}

}  // namespace fenwold::engine
