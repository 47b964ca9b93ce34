/*
 * Eliminates the fully summed columns of one dense symmetric front, kept as a lower triangle, one
 * panel of pivots at a time. load_column brings a candidate up to date in the workspace; an accept
 * call then writes L into the front and leaves L * D in the workspace, or delay_next puts the
 * column aside. The trailing front stays stale until close_panel applies the whole panel. Columns
 * in [next_, active_end_) are candidates, those in [active_end_, nfs_) are delayed.
 */
#include "platform/dense/front_elimination.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <utility>

#include "platform/dense/dense_kernels.h"

namespace fenwold::engine::dense {

// Scaling first keeps a * c and b * b from overflowing. For a = c = 0 and b = 2, scale is 2, det
// is -1 and factor is -0.5, so inv12 is 0.5. A zero scale or det means a singular block, and the
// inverse entries are then not computed.
BlockInverse invert_block(double a, double b, double c) {
  BlockInverse inverse;
  inverse.scale = std::max({std::abs(a), std::abs(b), std::abs(c)});
  if (inverse.scale == 0.0) return inverse;
  inverse.a = a / inverse.scale;
  inverse.b = b / inverse.scale;
  inverse.c = c / inverse.scale;
  inverse.det = inverse.a * inverse.c - inverse.b * inverse.b;
  if (inverse.det == 0.0) return inverse;
  // [c -b; -b a] / (a c - b^2) with every entry divided by scale.
  const double factor = 1.0 / (inverse.det * inverse.scale);
  inverse.inv11 = inverse.c * factor;
  inverse.inv12 = -inverse.b * factor;
  inverse.inv22 = inverse.a * factor;
  return inverse;
}

FrontElimination::FrontElimination(int32_t rows, int32_t fully_summed, double* F, int64_t ldf, int32_t* order,
                                   double* d, double* e, int8_t* kind, double* workspace, int32_t panel_width)
    : m_(rows),
      nfs_(fully_summed),
      F_(F),
      ldf_(ldf),
      order_(order),
      d_(d),
      e_(e),
      kind_(kind),
      workspace_(workspace),
      panel_width_(panel_width),
      active_end_(fully_summed) {}

void FrontElimination::swap(int32_t i, int32_t j) {
  if (i == j) return;
  if (i > j) std::swap(i, j);
  // Row entries left of column i: the rows of L (all earlier pivots) and the
  // trailing entries in columns [next, i).
  for (int32_t t = 0; t < i; ++t) std::swap(at(i, t), at(j, t));
  // The slots in use are the panel's columns and up to two candidates after them; the second bound
  // stops at the workspace's last slot.
  for (int32_t slot = 0; slot <= panel_pivots_ + 1 && slot <= panel_width_; ++slot) {
    std::swap(work(i, slot), work(j, slot));
  }
  std::swap(at(i, i), at(j, j));
  // Between the two, column i meets row j (lower triangle both ways).
  for (int32_t t = i + 1; t < j; ++t) std::swap(at(t, i), at(j, t));
  for (int32_t t = j + 1; t < m_; ++t) std::swap(at(t, i), at(t, j));
  std::swap(order_[i], order_[j]);
}

bool FrontElimination::load_column(int32_t pos, int slot) {
  double* column = candidate(slot);
  // The symmetric column is row pos left of the diagonal, column pos below.
  for (int32_t i = next_; i < pos; ++i) column[i] = at(pos, i);
  for (int32_t i = pos; i < m_; ++i) column[i] = at(i, pos);
  // This panel's pivots have not reached F yet, so their share is subtracted here: L from the
  // front times row pos of L * D from the workspace.
  subtract_matvec(m_ - next_, panel_pivots_, &at(next_, panel_start_), ldf_, &work(pos, 0), m_, column + next_);
  if (!all_finite(column + next_, m_ - next_)) nonfinite_ = true;
  return !nonfinite_;
}

void FrontElimination::swap_candidates() {
  double* first = candidate(0);
  double* second = candidate(1);
  for (int32_t i = next_; i < m_; ++i) std::swap(first[i], second[i]);
}

bool FrontElimination::check_multipliers(int32_t column, int32_t count) {
  if (count > 0 && !all_finite(&at(m_ - count, column), count)) nonfinite_ = true;
  return !nonfinite_;
}

bool FrontElimination::accept_1x1(double pivot, PivotKind kind) {
  const int32_t k = next_;
  const double* column = candidate(0);
  at(k, k) = pivot;
  d_[k] = pivot;
  e_[k] = 0.0;
  kind_[k] = kind;
  if (kind == kPivotZero) ++zero_pivots_;
  // The workspace keeps the unscaled column, which is L * d for the pivot
  // actually used (a perturbed one included).
  if (std::abs(pivot) >= DBL_MIN) {
    const double reciprocal = 1.0 / pivot;
    for (int32_t i = k + 1; i < m_; ++i) at(i, k) = column[i] * reciprocal;
  } else {
    // A subnormal pivot's reciprocal can overflow: 1 / 1e-310 is infinite, while 1e-310 / 1e-310
    // is 1.
    for (int32_t i = k + 1; i < m_; ++i) at(i, k) = column[i] / pivot;
  }
  ++next_;
  ++panel_pivots_;
  return check_multipliers(k, m_ - k - 1);
}

void FrontElimination::accept_zero() {
  const int32_t k = next_;
  double* column = candidate(0);
  at(k, k) = 0.0;
  d_[k] = 0.0;
  e_[k] = 0.0;
  kind_[k] = kPivotZero;
  ++zero_pivots_;
  for (int32_t i = k + 1; i < m_; ++i) {
    at(i, k) = 0.0;
    column[i] = 0.0;
  }
  ++next_;
  ++panel_pivots_;
}

bool FrontElimination::accept_2x2(const BlockInverse& inverse) {
  const int32_t k = next_;
  const double* first = candidate(0);
  const double* second = candidate(1);
  const double a = first[k];
  const double b = first[k + 1];
  const double c = second[k + 1];
  for (int32_t i = k + 2; i < m_; ++i) {
    const double x = first[i];
    const double y = second[i];
    at(i, k) = x * inverse.inv11 + y * inverse.inv12;
    at(i, k + 1) = x * inverse.inv12 + y * inverse.inv22;
  }
  at(k, k) = a;
  // The coupling b is kept in e_[k]; L has an identity block here, hence the zero.
  at(k + 1, k) = 0.0;
  at(k + 1, k + 1) = c;
  d_[k] = a;
  d_[k + 1] = c;
  e_[k] = b;
  e_[k + 1] = 0.0;
  kind_[k] = kPivot2x2First;
  kind_[k + 1] = kPivot2x2Second;
  next_ += 2;
  panel_pivots_ += 2;
  return check_multipliers(k, m_ - k - 2) && check_multipliers(k + 1, m_ - k - 2) &&
         std::isfinite(inverse.inv11 + inverse.inv12 + inverse.inv22);
}

// Expects an empty panel: panel_start_ moves past any pending pivots, which would then miss their
// trailing update.
void FrontElimination::zero_remaining() {
  for (int32_t k = next_; k < nfs_; ++k) {
    for (int32_t i = k; i < m_; ++i) at(i, k) = 0.0;
    d_[k] = 0.0;
    e_[k] = 0.0;
    kind_[k] = kPivotZero;
    ++zero_pivots_;
  }
  next_ = nfs_;
  panel_start_ = next_;
}

void FrontElimination::delay_next() {
  swap(next_, active_end_ - 1);
  --active_end_;
}

// Returns where the column ends up: with active_end_ 7, a delayed column at 9 moves to 7 and
// active_end_ becomes 8.
int32_t FrontElimination::reactivate(int32_t pos) {
  if (pos < active_end_) return pos;
  swap(pos, active_end_);
  return active_end_++;
}

void FrontElimination::close_panel() {
  const int32_t k = next_;
  subtract_lower_product(m_ - k, panel_pivots_, &at(k, panel_start_), ldf_, &work(k, 0), m_, &at(k, k), ldf_);
  panel_start_ = k;
  panel_pivots_ = 0;
  // Delayed columns become candidates again, because the update may have changed their values.
  active_end_ = nfs_;
}

}  // namespace fenwold::engine::dense
