// State of the partial LDL^T of one frontal matrix while it is being factored,
// and the operations every pivoting mode is built from: symmetric swaps,
// bringing a candidate column up to date, recording an accepted pivot, and the
// blocked updates of the trailing matrix.
//
// Pivots are taken in blocks of up to `block_width` (wide, so that the update
// of the bulk of the trailing matrix is one dgemm with a deep inner dimension),
// each made of panels of up to `panel_width` pivots. The columns of the block,
// positions [next, block_end), are its own: they see the pivots of each panel
// as soon as the panel closes. Every column from block_end on (the rest of the
// fully summed columns and the contribution block) sees the block's pivots only
// when the block closes. Within a panel the factorization is left-looking: the
// panel's pivots are kept as W = L * D (one workspace column per pivot of the
// block), and a candidate column is brought up to date on demand from them.
#pragma once

#include <cstdint>

#include "engine/dense/factor_front.h"

namespace fenwold::engine::dense {

// The inverse of a symmetric 2x2 pivot block [a b; b c]. The block is scaled
// by its largest magnitude before the determinant is formed so that neither
// it nor the inverse overflows or underflows for extreme entries.
struct BlockInverse {
  double scale = 0.0;                            // max(|a|, |b|, |c|)
  double a = 0.0, b = 0.0, c = 0.0;              // the entries divided by scale
  double det = 0.0;                              // determinant of the scaled block
  double inv11 = 0.0, inv12 = 0.0, inv22 = 0.0;  // the inverse of the unscaled block
};
BlockInverse invert_block(double a, double b, double c);

// Relative size below which the determinant of a scaled 2x2 block is
// indistinguishable from rounding noise in its own computation.
inline constexpr double kSingularBlockDeterminant = 16.0 * 2.220446049250313e-16;

class FrontElimination {
 public:
  // workspace holds rows * (block_width + 1) doubles; panel_width <= block_width.
  // The trailing updates run on up to update_threads threads. The
  // contribution block is F's lower right square, or, when `contribution` is
  // given, the blocked lower triangle there (front_layout.h).
  FrontElimination(int32_t rows, int32_t fully_summed, double* F, int64_t ldf, double* contribution, int32_t* order,
                   double* d, double* e, int8_t* kind, double* workspace, int32_t panel_width, int32_t block_width,
                   int32_t update_threads);

  int32_t rows() const { return m_; }
  int32_t fully_summed() const { return nfs_; }
  int32_t next() const { return next_; }  // position of the next pivot
  int32_t panel_pivots() const { return next_ - panel_start_; }
  int32_t block_pivots() const { return next_ - block_start_; }
  bool block_full() const { return block_pivots() >= block_width_; }
  bool panel_full() const { return panel_pivots() >= panel_width_ || block_full(); }
  int32_t block_end() const { return block_end_; }
  int32_t zero_pivots() const { return zero_pivots_; }
  bool nonfinite() const { return nonfinite_; }

  // Candidate columns [next, active_end) have not yet failed in this panel;
  // [active_end, block_end) have, and wait for the next panel to be retried.
  // Columns from block_end on are not candidates of this block.
  int32_t active_end() const { return active_end_; }

  // Column slot 0 (primary) or 1 (partner) of the candidates, indexed by row
  // position; entries [next, m) are valid after load_column.
  double* candidate(int slot) { return workspace_ + static_cast<int64_t>(block_pivots() + slot) * m_; }

  // Entry of F, lower triangle. Up to date only when the block holds no pivots.
  double entry(int32_t i, int32_t j) const { return F_[i + j * ldf_]; }

  // Symmetric exchange of positions i and j, both in [next, nfs): rows and
  // columns of the trailing matrix, rows of L computed so far, rows of the
  // block workspace (candidates included) and order. When exactly one of them
  // lies beyond block_end, that column first joins the block (see
  // join_block), so the column at j always ends up at i.
  void swap(int32_t i, int32_t j);

  // Brings the column now at position pos (in [next, nfs)) up to date with the
  // block's pivots into candidate slot `slot`, rows [next, m). Returns false
  // (and records it) when the column holds an infinity or NaN.
  bool load_column(int32_t pos, int slot);

  // Exchanges the contents of candidate slots 0 and 1.
  void swap_candidates();

  // Accept the candidate in slot 0 as a 1x1 pivot with value `pivot` (its own
  // diagonal, or a perturbation of it), of kind kPivot1x1 or kPivotZero.
  // Returns false when a multiplier is not finite.
  bool accept_1x1(double pivot, PivotKind kind);
  // Eliminate the candidate in slot 0 as a zero pivot: d = 0, L column 0.
  void accept_zero();
  // Accept candidates 0 and 1 (positions next and next + 1) as a 2x2 pivot.
  bool accept_2x2(const BlockInverse& inverse);
  // Eliminate every remaining fully summed column as a zero pivot. Only valid
  // when the block holds no pivots, i.e. F is up to date.
  void zero_remaining();

  // The candidate at next() failed in this panel: it moves to the end of the
  // active candidates, and an untried one takes its place.
  void delay_next();
  // A failed candidate, or a column beyond block_end, at pos >= active_end
  // becomes an active candidate of the block; returns its new position.
  int32_t reactivate(int32_t pos);

  // Applies the panel's pivots to the block's own columns and opens a new
  // panel in which every remaining column of the block is a candidate again.
  void close_panel();
  // Closes the panel, applies the block's pivots to every column beyond the
  // block, and opens a new block on the next columns.
  void close_block();
  // With the block holding no pivots and every one of its columns failed:
  // up to `count` untried columns from beyond the block join it as the active
  // candidates, the failed ones behind them. Returns how many joined.
  int32_t admit_untried(int32_t count);

 private:
  double& at(int32_t i, int32_t j) { return F_[i + j * ldf_]; }
  double& work(int32_t i, int32_t slot) { return workspace_[i + static_cast<int64_t>(slot) * m_]; }
  bool check_multipliers(int32_t column, int32_t count);
  void exchange(int32_t i, int32_t j);
  // The column at pos >= block_end becomes the block's own column at the old
  // block_end; returns that position.
  int32_t join_block(int32_t pos);

  int32_t m_;
  int32_t nfs_;
  double* F_;
  int64_t ldf_;
  double* contribution_;  // null: part of F
  int32_t* order_;
  double* d_;
  double* e_;
  int8_t* kind_;
  double* workspace_;  // m x (block_width + 1): column p = W(:, block_start + p), then the candidate slots
  int32_t panel_width_;
  int32_t block_width_;
  int32_t update_threads_;

  int32_t next_ = 0;
  int32_t panel_start_ = 0;
  int32_t block_start_ = 0;
  int32_t block_end_;
  int32_t active_end_;
  int32_t zero_pivots_ = 0;
  bool nonfinite_ = false;
};

}  // namespace fenwold::engine::dense
