#include "engine/numeric/scaling.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "engine/common/target_clones.h"
#include "engine/numeric/weighted_matching.h"

namespace fenwold::engine {
namespace {

constexpr int kMaxSweeps = 8;
// Row norms within 10% of 1 before a sweep: its update (applied all the
// same) leaves them much closer, and a pivot test at threshold 0.01 cannot
// tell the difference.
constexpr double kConverged = 0.1;

// An equilibrated diagonal entry below this (its row's largest entry being
// about 1) fails the threshold test of a 1x1 pivot at the default pivot
// tolerance before any update: such a column needs a 2x2 pivot or a delay.
constexpr double kSmallDiagonal = 0.01;

// Calls visit(row, col, value) for every entry the factorization uses, with
// permuted indices, in the entry map's order.
template <class Visit>
void for_each_entry(const SymbolicFactor& symbolic, const double* values, Visit&& visit) {
  const SymbolicFactor::PermutedEntry* entries = symbolic.entry_permuted.data();
  const int64_t* source = symbolic.entry_source.data();
  const auto count = static_cast<int64_t>(symbolic.entry_permuted.size());
  for (int64_t q = 0; q < count; ++q) visit(entries[q].row, entries[q].col, values[source[q]]);
}

// Row maxima of the matrix scaled by `scaling`, |a_ij| s_i s_j, into row_max;
// false when kCheckFinite and some value is not finite. A maximum does not
// depend on the order of its terms, so the entries are taken as one flat list,
// and from four places in it at once: consecutive entries mostly share their
// column, and one stream's every update of that column's maximum waits for the
// one before, through memory; four streams overlap their waits.
template <bool kCheckFinite>
bool sweep_row_maxima(const SymbolicFactor& symbolic, const double* values, const double* scaling, double* row_max) {
  std::fill(row_max, row_max + symbolic.n, 0.0);
  const SymbolicFactor::PermutedEntry* entries = symbolic.entry_permuted.data();
  const int64_t* source = symbolic.entry_source.data();
  const auto count = static_cast<int64_t>(symbolic.entry_permuted.size());
  bool finite = true;
  const auto visit = [&](int64_t q) {
    const auto [row, col] = entries[q];
    const double value = values[source[q]];
    if constexpr (kCheckFinite) finite = finite && std::isfinite(value);
    const double scaled = std::fabs(value) * scaling[row] * scaling[col];
    row_max[row] = std::max(row_max[row], scaled);
    row_max[col] = std::max(row_max[col], scaled);
  };
  constexpr int64_t kStreams = 4;
  const int64_t stride = count / kStreams;
  for (int64_t q = 0; q < stride; ++q) {
    for (int64_t stream = 0; stream < kStreams; ++stream) visit(q + stream * stride);
  }
  for (int64_t q = kStreams * stride; q < count; ++q) visit(q);
  return finite;
}

// Iterated infinity-norm scaling; row_max receives the row maxima of the
// matrix scaled before the last sweep. The first sweep also checks that every
// value is finite: false (the scaling then meaningless) when one is not.
//
// A sweep whose every nonzero row has its largest entry on the diagonal
// leaves the matrix exactly equilibrated: the diagonal becomes 1, and an
// entry a_ij, at most the maxima r_i and r_j, becomes a_ij / sqrt(r_i r_j)
// <= 1. The sweep that would confirm it is skipped (on Laplacians,
// Helmholtz operators and most SPD matrices it is the second and last one).
// The row loop's square roots and divisions take twice the lanes in the AVX2
// build; both are correctly rounded, so both builds give the same factors.
FENWOLD_VECTOR_CLONES bool equilibrate(const SymbolicFactor& symbolic, const double* values, double* scaling, double* row_max) {
  const int32_t n = symbolic.n;
  const int64_t* diagonal_source = symbolic.diagonal_source.data();
  for (int sweep = 0; sweep < kMaxSweeps; ++sweep) {
    if (sweep == 0) {
      if (!sweep_row_maxima<true>(symbolic, values, scaling, row_max)) return false;
    } else {
      sweep_row_maxima<false>(symbolic, values, scaling, row_max);
    }
    double deviation = 0.0;
    bool diagonal_largest = true;
    for (int32_t k = 0; k < n; ++k) {
      if (row_max[k] > 0.0) {
        // The sweep's own arithmetic, so that a largest diagonal compares equal.
        const int64_t p = diagonal_source[k];
        diagonal_largest = diagonal_largest && p >= 0 && std::fabs(values[p]) * scaling[k] * scaling[k] == row_max[k];
        deviation = std::max(deviation, std::fabs(1.0 - row_max[k]));
      }
    }
    // Without branches, so that the square roots and divisions run in vector
    // lanes; an empty row divides by 1 and keeps its factor.
    for (int32_t k = 0; k < n; ++k) scaling[k] /= std::sqrt(row_max[k] > 0.0 ? row_max[k] : 1.0);
    if (deviation < kConverged || diagonal_largest) break;
  }
  return true;
}

constexpr double kEmptyRow = std::numeric_limits<double>::infinity();

// The rule that picks the matching: equilibration is enough when every
// nonzero row of the equilibrated matrix (largest entry about 1) keeps a
// diagonal entry of at least kSmallDiagonal; a zero or small diagonal (saddle
// point and KKT systems, zero-diagonal blocks) is what the matching's 2x2
// structure is for. A row without nonzero entries has its diagonal marked
// kEmptyRow, which the test passes over.
bool needs_matching(const double* diagonal, int32_t n, const double* scaling) {
  for (int32_t k = 0; k < n; ++k) {
    if (std::fabs(diagonal[k]) * scaling[k] * scaling[k] < kSmallDiagonal) {
      return true;
    }
  }
  return false;
}

// Entries of the equilibrated matrix (rows of largest entry about 1) at or
// below rounding level do not count as entries for the matching: a matching
// through them would scale them up to 1 and make a numerically singular
// matrix look regular.
constexpr double kNegligible = 2.220446049250313e-16;

// The equilibrated symmetric matrix S A S, both triangles, duplicates summed,
// as magnitudes by column (permuted indices), negligible entries set to 0:
// the input of the matching.
struct SymmetricMagnitudes {
  KeptVector<int64_t> start;
  KeptVector<int32_t> row;
  KeptVector<double> magnitude;

  explicit SymmetricMagnitudes(MemoryFunctions memory)
      : start(KeptAllocator<int64_t>(memory)), row(KeptAllocator<int32_t>(memory)), magnitude(KeptAllocator<double>(memory)) {}
};

SymmetricMagnitudes symmetric_magnitudes(const SymbolicFactor& symbolic, const double* values,
                                         const double* equilibration) {
  const int32_t n = symbolic.n;
  SymmetricMagnitudes out(symbolic.memory);
  out.start.assign(static_cast<std::size_t>(n) + 1, 0);
  for_each_entry(symbolic, values, [&](int32_t row, int32_t col, double) {
    ++out.start[static_cast<std::size_t>(col) + 1];
    if (row != col) ++out.start[static_cast<std::size_t>(row) + 1];
  });
  for (int32_t j = 0; j < n; ++j) out.start[j + 1] += out.start[j];
  const auto total = static_cast<std::size_t>(out.start[n]);
  out.row.resize(total);
  KeptVector<double> value(total, 0.0, KeptAllocator<double>(symbolic.memory));
  KeptVector<int64_t> next(out.start.begin(), out.start.end() - 1, KeptAllocator<int64_t>(symbolic.memory));
  for_each_entry(symbolic, values, [&](int32_t row, int32_t col, double v) {
    out.row[static_cast<std::size_t>(next[col])] = row;
    value[static_cast<std::size_t>(next[col]++)] = v;
    if (row != col) {
      out.row[static_cast<std::size_t>(next[row])] = col;
      value[static_cast<std::size_t>(next[row]++)] = v;
    }
  });
  // Sum duplicates column by column through a position map, compacting in place.
  KeptVector<int64_t> position(static_cast<std::size_t>(n), -1, KeptAllocator<int64_t>(symbolic.memory));
  out.magnitude.resize(total);
  int64_t kept = 0;
  for (int32_t j = 0; j < n; ++j) {
    const int64_t column_begin = kept;
    for (int64_t p = out.start[j]; p < out.start[j + 1]; ++p) {
      const int32_t i = out.row[static_cast<std::size_t>(p)];
      if (position[i] >= column_begin) {
        out.magnitude[static_cast<std::size_t>(position[i])] += value[static_cast<std::size_t>(p)];
      } else {
        position[i] = kept;
        out.row[static_cast<std::size_t>(kept)] = i;
        out.magnitude[static_cast<std::size_t>(kept++)] = value[static_cast<std::size_t>(p)];
      }
    }
    out.start[j] = column_begin;
  }
  out.start[n] = kept;
  out.row.resize(static_cast<std::size_t>(kept));
  out.magnitude.resize(static_cast<std::size_t>(kept));
  for (int32_t j = 0; j < n; ++j) {
    for (int64_t p = out.start[j]; p < out.start[j + 1]; ++p) {
      auto& m = out.magnitude[static_cast<std::size_t>(p)];
      m = std::fabs(m) * equilibration[out.row[static_cast<std::size_t>(p)]] * equilibration[j];
      if (m <= kNegligible) m = 0.0;
    }
  }
  return out;
}

// Duff and Pralet's symmetric scaling from a maximum-product matching of the
// equilibrated matrix, composed with the equilibration held in `scaling`;
// false (scaling untouched) when that matrix has no perfect matching.
bool scale_by_matching(const SymbolicFactor& symbolic, const double* values, double* scaling) {
  const SymmetricMagnitudes a = symmetric_magnitudes(symbolic, values, scaling);
  const MagnitudeColumns columns{symbolic.n, a.start.data(), a.row.data(), a.magnitude.data()};
  const WeightedMatching matching = maximum_product_matching(columns, symbolic.memory);
  if (matching.matched < symbolic.n) return false;
  KeptVector<double> factors(static_cast<std::size_t>(symbolic.n), 1.0, KeptAllocator<double>(symbolic.memory));
  symmetric_matching_scaling(matching, factors.data());
  for (int32_t k = 0; k < symbolic.n; ++k) scaling[k] *= factors[k];
  return true;
}

}  // namespace

ScalingResult compute_scaling(const SymbolicFactor& symbolic, const double* values, int32_t method,
                              const double* user_scaling, double* scaling, double* sweep) {
  const int32_t n = symbolic.n;
  ScalingResult result;
  std::fill(scaling, scaling + n, 1.0);
  if (method == SparseScalingDefault || method == SparseScalingMatching) {
    double* row_max = sweep;
    result.finite = equilibrate(symbolic, values, scaling, row_max);
  } else {
    bool finite = true;
    for_each_entry(symbolic, values, [&](int32_t, int32_t, double value) { finite = finite && std::isfinite(value); });
    result.finite = finite;
    if (method == SparseScalingUser && user_scaling != nullptr) {
      for (int32_t k = 0; k < n; ++k) scaling[k] = user_scaling[symbolic.perm[k]];
    }
  }
  // The matching is asked for, not the default: on the saddle point families
  // measured it saves delays and factor storage (cvxqp3) but costs about as
  // much time as it saves, and more than it saves where the delays stay the
  // same (stokes3d).
  if (method == SparseScalingMatching && result.finite) {
    const double* row_max = sweep;
    // The diagonal is summed into the same scratch: a row without a nonzero
    // entry starts at infinity (its entries add zeros), so the rule passes
    // it over.
    double* summed_diagonal = sweep;
    for (int32_t k = 0; k < n; ++k) summed_diagonal[k] = row_max[k] > 0.0 ? 0.0 : kEmptyRow;
    for_each_entry(symbolic, values, [&](int32_t row, int32_t col, double value) {
      if (row == col) summed_diagonal[row] += value;
    });
    // A matrix without a perfect matching of non-negligible entries keeps
    // the equilibration.
    if (needs_matching(summed_diagonal, n, scaling)) result.by_matching = scale_by_matching(symbolic, values, scaling);
  }
  return result;
}

double largest_scaled_entry(const SymbolicFactor& symbolic, const double* values, const double* scaling) {
  double max_abs = 0.0;
  for_each_entry(symbolic, values, [&](int32_t row, int32_t col, double value) {
    max_abs = std::max(max_abs, std::fabs(value) * scaling[row] * scaling[col]);
  });
  return max_abs;
}

}  // namespace fenwold::engine
