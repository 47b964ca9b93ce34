#include "engine/dense/pivot_steps.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "engine/dense/dense_kernels.h"

namespace fenwold::engine::dense {

namespace {

struct Largest {
  double value = 0.0;
  int32_t position = -1;
};

Largest largest_magnitude(const double* column, int32_t begin, int32_t end) {
  Largest best;
  for (int32_t i = begin; i < end; ++i) {
    const double v = std::abs(column[i]);
    if (v > best.value) {
      best.value = v;
      best.position = i;
    }
  }
  return best;
}

double max_magnitude_excluding(const double* column, int32_t begin, int32_t end, int32_t skip) {
  return std::max(max_magnitude(column, begin, skip), max_magnitude(column, skip + 1, end));
}

StepOutcome accepted(bool finite) { return finite ? StepOutcome::Eliminated : StepOutcome::Nonfinite; }

// The threshold test of a 2x2 pivot: |P^-1| * [rest_first; rest_second] <=
// 1/u componentwise, where rest_* is the largest entry of each column outside
// the block, bounds the multipliers by 1/u. Written on the scaled block so
// that it never divides.
bool passes_threshold_2x2(const BlockInverse& block, double rest_first, double rest_second, double u,
                          double zero_tolerance) {
  if (block.scale <= zero_tolerance || std::abs(block.det) <= kSingularBlockDeterminant) return false;
  const double bound = std::abs(block.det) * block.scale;
  const double first_row = u * (std::abs(block.c) * rest_first + std::abs(block.b) * rest_second);
  const double second_row = u * (std::abs(block.b) * rest_first + std::abs(block.a) * rest_second);
  return first_row <= bound && second_row <= bound;
}

// The bound on the multipliers of a 2x2 pivot that passes the threshold test:
// the larger component of |P^-1| * [rest_first; rest_second].
double growth_2x2(const BlockInverse& block, double rest_first, double rest_second) {
  const double first_row = std::abs(block.c) * rest_first + std::abs(block.b) * rest_second;
  const double second_row = std::abs(block.b) * rest_first + std::abs(block.a) * rest_second;
  return std::max(first_row, second_row) / (std::abs(block.det) * block.scale);
}

// A 1x1 pivot under static pivoting: below static_delta it is replaced by
// +-static_delta and counted as zero; without a static_delta, a pivot at or
// below the zero tolerance is a zero pivot.
StepOutcome static_1x1(FrontElimination& front, double pivot, const PivotControl& control) {
  const double delta = control.static_delta;
  if (delta > 0.0) {
    if (std::abs(pivot) < delta) return accepted(front.accept_1x1(pivot < 0.0 ? -delta : delta, kPivotZero));
    return accepted(front.accept_1x1(pivot, kPivot1x1));
  }
  if (std::abs(pivot) <= control.zero_tolerance) {
    front.accept_zero();
    return StepOutcome::Eliminated;
  }
  return accepted(front.accept_1x1(pivot, kPivot1x1));
}

}  // namespace

StepOutcome unpivoted_step(FrontElimination& front, const PivotControl& control) {
  const int32_t k = front.next();
  if (!front.load_column(k, 0)) return StepOutcome::Nonfinite;
  const double pivot = front.candidate(0)[k];
  if (std::abs(pivot) <= control.zero_tolerance) {
    front.accept_zero();
    return StepOutcome::Eliminated;
  }
  return accepted(front.accept_1x1(pivot, kPivot1x1));
}

StepOutcome static_bunch_kaufman_step(FrontElimination& front, const PivotControl& control) {
  const int32_t k = front.next();
  const int32_t nfs = front.fully_summed();
  if (!front.load_column(k, 0)) return StepOutcome::Nonfinite;
  const double* first = front.candidate(0);
  const double diagonal = std::abs(first[k]);
  const Largest column = largest_magnitude(first, k + 1, nfs);
  if (column.position < 0 || diagonal >= kBunchKaufmanAlpha * column.value) {
    return static_1x1(front, first[k], control);
  }

  // A partner beyond the block's columns joins them before it moves.
  front.swap(k + 1, front.reactivate(column.position));
  if (!front.load_column(k + 1, 1)) return StepOutcome::Nonfinite;
  const double* second = front.candidate(1);
  const double row_max = std::max(std::abs(second[k]), max_magnitude(second, k + 2, nfs));
  // diagonal * row_max >= alpha * column^2, arranged so that neither side
  // overflows or underflows for extremely scaled entries.
  if (diagonal >= kBunchKaufmanAlpha * column.value * (column.value / row_max)) {
    return static_1x1(front, first[k], control);
  }
  if (std::abs(second[k + 1]) >= kBunchKaufmanAlpha * row_max) {
    front.swap(k, k + 1);
    front.swap_candidates();
    return static_1x1(front, front.candidate(0)[k], control);
  }
  // |det| >= (1 - alpha^2) * column.value^2 here, so the block is safely invertible.
  return accepted(front.accept_2x2(invert_block(first[k], first[k + 1], second[k + 1])));
}

StepOutcome threshold_step(FrontElimination& front, const PivotControl& control) {
  const int32_t k = front.next();
  const int32_t m = front.rows();
  const int32_t nfs = front.fully_summed();
  const double u = std::max(0.0, control.threshold);
  const double tolerance = control.zero_tolerance;

  if (!front.load_column(k, 0)) return StepOutcome::Nonfinite;
  const double* first = front.candidate(0);
  const double diagonal = std::abs(first[k]);
  const double column_max = max_magnitude(first, k + 1, m);
  if (diagonal <= tolerance && column_max <= tolerance) {
    // The whole column of the Schur complement vanishes: no later pivot can
    // change that, so it is a zero pivot here as well as anywhere else.
    front.accept_zero();
    return StepOutcome::Eliminated;
  }
  // A diagonal that dominates its column as Bunch-Kaufman asks is taken at
  // once. One that only passes the threshold u lets multipliers grow up to
  // 1/u, so the alternatives below are weighed against it first: the pivot
  // with the smallest bound on its multipliers wins.
  const bool passes = diagonal_passes(diagonal, column_max, control);
  if (passes && diagonal >= kBunchKaufmanAlpha * column_max) return accepted(front.accept_1x1(first[k], kPivot1x1));
  const double diagonal_growth = passes ? column_max / diagonal : std::numeric_limits<double>::infinity();

  // The partner is examined where it stands, even among the columns that
  // already failed in this panel; it only moves (and becomes active again)
  // once a pivot using it is accepted, so a failing step always shrinks the
  // set of candidates.
  const Largest coupling = largest_magnitude(first, k + 1, nfs);
  if (coupling.position >= 0) {
    const int32_t r = coupling.position;
    if (!front.load_column(r, 1)) return StepOutcome::Nonfinite;
    const double* second = front.candidate(1);
    const double rest_first = max_magnitude_excluding(first, k + 1, m, r);
    const double rest_second = max_magnitude_excluding(second, k + 1, m, r);
    const BlockInverse block = invert_block(first[k], first[r], second[r]);
    if (passes_threshold_2x2(block, rest_first, rest_second, u, tolerance) &&
        growth_2x2(block, rest_first, rest_second) < diagonal_growth) {
      front.swap(k + 1, front.reactivate(r));
      return accepted(front.accept_2x2(block));
    }
    const double partner_diagonal = std::abs(second[r]);
    const double partner_max = std::max(std::abs(second[k]), rest_second);
    if (partner_diagonal > tolerance && partner_diagonal >= u * partner_max &&
        partner_max < diagonal_growth * partner_diagonal) {
      front.swap(k, front.reactivate(r));
      front.swap_candidates();
      return accepted(front.accept_1x1(front.candidate(0)[k], kPivot1x1));
    }
  }
  if (passes) return accepted(front.accept_1x1(front.candidate(0)[k], kPivot1x1));
  front.delay_next();
  return StepOutcome::Delayed;
}

StepOutcome forced_step(FrontElimination& front, const PivotControl& control) {
  const int32_t k = front.next();
  const int32_t nfs = front.fully_summed();
  const double tolerance = control.zero_tolerance;

  // The block holds no pivots, so F itself is up to date.
  Largest diagonal{-1.0, -1};
  double off_value = -1.0;
  int32_t off_row = -1;
  int32_t off_col = -1;
  for (int32_t j = k; j < nfs; ++j) {
    const double v = std::abs(front.entry(j, j));
    if (v > diagonal.value) diagonal = {v, j};
    for (int32_t i = j + 1; i < nfs; ++i) {
      const double w = std::abs(front.entry(i, j));
      if (w > off_value) {
        off_value = w;
        off_row = i;
        off_col = j;
      }
    }
  }
  if (std::max(diagonal.value, off_value) <= tolerance) {
    front.zero_remaining();
    return StepOutcome::Eliminated;
  }
  if (diagonal.value > tolerance && diagonal.value >= kBunchKaufmanAlpha * off_value) {
    front.swap(k, diagonal.position);
    if (!front.load_column(k, 0)) return StepOutcome::Nonfinite;
    return accepted(front.accept_1x1(front.candidate(0)[k], kPivot1x1));
  }
  // Every diagonal entry is below alpha times the largest off-diagonal one, so
  // the block around it has |det| >= (1 - alpha^2) * off_value^2.
  front.swap(k, off_col);
  front.swap(k + 1, off_row);
  if (!front.load_column(k, 0) || !front.load_column(k + 1, 1)) return StepOutcome::Nonfinite;
  const double* first = front.candidate(0);
  const double* second = front.candidate(1);
  return accepted(front.accept_2x2(invert_block(first[k], first[k + 1], second[k + 1])));
}

}  // namespace fenwold::engine::dense
