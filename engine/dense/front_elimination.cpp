#include "engine/dense/front_elimination.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <utility>

#include "engine/dense/dense_kernels.h"

namespace fenwold::engine::dense {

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

namespace {

// The candidate columns live in the workspace, apart from F: with that known,
// these short loops vectorise without run-time overlap checks.
void copy_column(const double* __restrict source, int32_t count, double* __restrict target) {
  for (int32_t i = 0; i < count; ++i) target[i] = source[i];
}

void scale_column(const double* __restrict source, int32_t count, double factor, double* __restrict target) {
  for (int32_t i = 0; i < count; ++i) target[i] = source[i] * factor;
}

}  // namespace

FrontElimination::FrontElimination(int32_t rows, int32_t fully_summed, double* F, int64_t ldf, double* contribution,
                                   int32_t* order, double* d, double* e, int8_t* kind, double* workspace,
                                   int32_t panel_width, int32_t block_width, int32_t update_threads)
    : m_(rows),
      nfs_(fully_summed),
      F_(F),
      ldf_(ldf),
      contribution_(contribution),
      order_(order),
      d_(d),
      e_(e),
      kind_(kind),
      workspace_(workspace),
      panel_width_(panel_width),
      block_width_(block_width),
      update_threads_(update_threads),
      block_end_(std::min(fully_summed, block_width)),
      active_end_(block_end_) {}

void FrontElimination::exchange(int32_t i, int32_t j) {
  if (i == j) return;
  if (i > j) std::swap(i, j);
  // Row entries left of column i: the rows of L (all earlier pivots) and the
  // trailing entries in columns [next, i).
  for (int32_t t = 0; t < i; ++t) std::swap(at(i, t), at(j, t));
  const int32_t slots = std::min(block_pivots() + 2, block_width_ + 1);
  for (int32_t slot = 0; slot < slots; ++slot) std::swap(work(i, slot), work(j, slot));
  std::swap(at(i, i), at(j, j));
  // Between the two, column i meets row j (lower triangle both ways).
  for (int32_t t = i + 1; t < j; ++t) std::swap(at(t, i), at(j, t));
  for (int32_t t = j + 1; t < m_; ++t) std::swap(at(t, i), at(t, j));
  std::swap(order_[i], order_[j]);
}

int32_t FrontElimination::join_block(int32_t pos) {
  // An exchange among columns beyond the block keeps every entry with the
  // columns it is up to date with; the column then catches up with the
  // block's closed panels, as the block's own columns already have.
  const int32_t c = block_end_;
  exchange(c, pos);
  subtract_matvec(m_ - c, panel_start_ - block_start_, &at(c, block_start_), ldf_, &work(c, 0), m_, &at(c, c));
  ++block_end_;
  return c;
}

void FrontElimination::swap(int32_t i, int32_t j) {
  if (i > j) std::swap(i, j);
  if (i < block_end_ && j >= block_end_) j = join_block(j);
  exchange(i, j);
}

bool FrontElimination::load_column(int32_t pos, int slot) {
  double* column = candidate(slot);
  // The symmetric column is row pos left of the diagonal, column pos below.
  for (int32_t i = next_; i < pos; ++i) column[i] = at(pos, i);
  copy_column(&at(pos, pos), m_ - pos, column + pos);
  // Entries in the block's own columns lack only the open panel; those of a
  // column beyond the block, below block_end, lack all of the block.
  const int32_t own_rows = pos < block_end_ ? m_ : block_end_;
  subtract_matvec(own_rows - next_, panel_pivots(), &at(next_, panel_start_), ldf_,
                  &work(pos, panel_start_ - block_start_), m_, column + next_);
  if (own_rows < m_) {
    subtract_matvec(m_ - own_rows, block_pivots(), &at(own_rows, block_start_), ldf_, &work(pos, 0), m_,
                    column + own_rows);
  }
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
    scale_column(column + k + 1, m_ - k - 1, 1.0 / pivot, &at(k + 1, k));
  } else {
    for (int32_t i = k + 1; i < m_; ++i) at(i, k) = column[i] / pivot;
  }
  ++next_;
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
  at(k + 1, k) = 0.0;
  at(k + 1, k + 1) = c;
  d_[k] = a;
  d_[k + 1] = c;
  e_[k] = b;
  e_[k + 1] = 0.0;
  kind_[k] = kPivot2x2First;
  kind_[k + 1] = kPivot2x2Second;
  next_ += 2;
  return check_multipliers(k, m_ - k - 2) && check_multipliers(k + 1, m_ - k - 2) &&
         std::isfinite(inverse.inv11 + inverse.inv12 + inverse.inv22);
}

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
  block_start_ = next_;
  block_end_ = next_;
  active_end_ = next_;
}

void FrontElimination::delay_next() {
  exchange(next_, active_end_ - 1);
  --active_end_;
}

int32_t FrontElimination::reactivate(int32_t pos) {
  if (pos < active_end_) return pos;
  if (pos >= block_end_) pos = join_block(pos);
  exchange(pos, active_end_);
  return active_end_++;
}

void FrontElimination::close_panel() {
  const int32_t k = next_;
  if (block_end_ > k) {
    subtract_lower_trapezoid(m_ - k, block_end_ - k, panel_pivots(), &at(k, panel_start_), ldf_,
                             &work(k, panel_start_ - block_start_), m_, &at(k, k), ldf_, update_threads_);
  }
  panel_start_ = k;
  active_end_ = std::max(block_end_, k);
}

void FrontElimination::close_block() {
  close_panel();
  const int32_t c = std::max(block_end_, next_);
  if (contribution_ == nullptr) {
    subtract_lower_trapezoid(m_ - c, m_ - c, block_pivots(), &at(c, block_start_), ldf_, &work(c, 0), m_, &at(c, c),
                             ldf_, update_threads_);
  } else {
    // The fully summed columns beyond the block, then the contribution block
    // where it is stored apart.
    subtract_lower_trapezoid(m_ - c, nfs_ - c, block_pivots(), &at(c, block_start_), ldf_, &work(c, 0), m_, &at(c, c),
                             ldf_, update_threads_);
    subtract_blocked_triangle(m_ - nfs_, block_pivots(), &at(nfs_, block_start_), ldf_, &work(nfs_, 0), m_,
                              contribution_, update_threads_);
  }
  block_start_ = next_;
  panel_start_ = next_;
  block_end_ = std::max(next_, std::min(nfs_, next_ + block_width_));
  active_end_ = block_end_;
}

int32_t FrontElimination::admit_untried(int32_t count) {
  const int32_t failed = block_end_ - next_;
  const int32_t joined = std::max(0, std::min(count, nfs_ - block_end_));
  // With no pivots in the block every column is up to date, so joining costs
  // nothing; swapping from both ends puts the untried ones first.
  const int32_t new_end = block_end_ + joined;
  for (int32_t t = 0; t < std::min(failed, joined); ++t) exchange(next_ + t, new_end - 1 - t);
  block_end_ = new_end;
  active_end_ = next_ + joined;
  return joined;
}

}  // namespace fenwold::engine::dense
