#include "engine/dense/factor_front.h"

#include <algorithm>

#include "engine/dense/front_elimination.h"
#include "engine/dense/pivot_steps.h"
#include "engine/dense/small_front.h"

namespace fenwold::engine::dense {

namespace {

// Pivots per panel. Within a panel the work is level-2 (one matrix-vector
// product per candidate column against the panel's pivots, about panel / m of
// the work); closing a panel updates the block's own columns with dgemm of
// this inner dimension.
constexpr int32_t kPanelWidth = 64;

// Pivots per block: the bulk of the trailing matrix is updated once per block,
// by dgemm with this inner dimension, where it runs near its peak.
constexpr int32_t kBlockWidth = 256;

int32_t block_width(int32_t nfs) { return std::max(1, std::min(nfs, kBlockWidth)); }
int32_t panel_width(int32_t nfs) { return std::min(block_width(nfs), kPanelWidth); }

StepOutcome pivot_step(FrontElimination& front, const PivotControl& control) {
  switch (control.mode) {
    case PivotMode::Unpivoted:
      return unpivoted_step(front, control);
    case PivotMode::StaticBunchKaufman:
      return static_bunch_kaufman_step(front, control);
    case PivotMode::ThresholdPartial:
      break;
  }
  return threshold_step(front, control);
}

enum class BlockOutcome {
  Closable,   // the block is ready to be closed (it may be empty only after a forced step)
  Stalled,    // every remaining fully summed column failed against an up-to-date matrix
  Nonfinite,  // an infinity or NaN appeared: the factorization stops
};

// Eliminates up to a block's worth of pivots.
BlockOutcome factor_block(FrontElimination& front, const PivotControl& control) {
  const int32_t nfs = front.fully_summed();
  while (front.next() < nfs && !front.block_full()) {
    if (front.panel_full()) {
      front.close_panel();
      continue;
    }
    if (front.next() == front.active_end()) {
      // Every remaining candidate of the block failed against the panel so
      // far, or none is left. With pivots in the panel, the failed ones are
      // retried once its update has reached them; with pivots only in earlier
      // panels, the block closes and the next one retries them after the
      // columns beyond have been brought up to date. With none at all the
      // matrix is up to date and they will not pass until something else is
      // eliminated: untried columns join, and when there are no more, the
      // rest stays delayed unless the front must eliminate everything.
      if (front.panel_pivots() > 0) {
        front.close_panel();
        continue;
      }
      if (front.block_pivots() > 0) return BlockOutcome::Closable;
      if (front.admit_untried(kBlockWidth) > 0) continue;
      if (!control.eliminate_all) return BlockOutcome::Stalled;
      return forced_step(front, control) == StepOutcome::Nonfinite ? BlockOutcome::Nonfinite
                                                                    : BlockOutcome::Closable;
    }
    if (pivot_step(front, control) == StepOutcome::Nonfinite) return BlockOutcome::Nonfinite;
  }
  return BlockOutcome::Closable;
}

}  // namespace

std::size_t front_scratch_size(int32_t m, int32_t nfs) {
  if (m <= 0 || nfs <= 0) return 0;
  return static_cast<std::size_t>(m) * static_cast<std::size_t>(block_width(std::min(nfs, m)) + 1);
}

namespace {

FrontResult eliminate_blocked(int32_t m, int32_t nfs, double* F, int64_t ldf, int32_t* order, double* d, double* e,
                              int8_t* kind, const PivotControl& control, double* scratch, double* contribution) {
  FrontResult result;
  FrontElimination front(m, nfs, F, ldf, contribution, order, d, e, kind, scratch, panel_width(nfs), block_width(nfs),
                         control.update_threads);
  while (front.next() < nfs) {
    const BlockOutcome outcome = factor_block(front, control);
    if (outcome == BlockOutcome::Nonfinite) break;
    front.close_block();
    if (outcome == BlockOutcome::Stalled) break;  // the remaining columns are delayed
  }
  result.eliminated = front.next();
  result.zero_pivots = front.zero_pivots();
  result.nonfinite = front.nonfinite();
  return result;
}

// After the pivots from `done` on were eliminated in the trailing part of the
// front, whose swaps moved only its own rows, the rows of L's first `done`
// columns follow them: row i takes row order[i] for i in [done, nfs). Only
// small fronts stop part-way, so a column of them fits on the stack.
void follow_trailing_swaps(int32_t done, int32_t nfs, double* F, int64_t ldf, const int32_t* order) {
  bool swapped = false;
  for (int32_t i = done; i < nfs; ++i) swapped = swapped || order[i] != i;
  if (!swapped) return;
  double column[kSmallFrontOrder];
  for (int32_t c = 0; c < done; ++c) {
    double* L = F + c * ldf;
    for (int32_t i = done; i < nfs; ++i) column[i - done] = L[order[i]];
    std::copy(column, column + (nfs - done), L + done);
  }
}

}  // namespace

FrontResult factor_front(int32_t m, int32_t nfs, double* F, int64_t ldf, int32_t* order, double* d, double* e,
                         int8_t* kind, const PivotControl& control, double* scratch, double* contribution) {
  for (int32_t i = 0; i < m; ++i) order[i] = i;
  nfs = std::clamp(nfs, 0, std::max(m, 0));
  if (nfs == 0) return FrontResult{};
  int32_t done = 0;
  if (contribution == nullptr && control.mode == PivotMode::ThresholdPartial && m <= kSmallFrontOrder) {
    done = factor_small_front(m, nfs, F, ldf, d, e, kind, control);
    if (done == nfs) return FrontResult{nfs, 0, false};
  }
  if (done == 0) return eliminate_blocked(m, nfs, F, ldf, order, d, e, kind, control, scratch, contribution);

  // The small-front kernel stopped at pivot `done`; the blocked elimination
  // takes the Schur complement it left from there, as it would have taken it
  // after the same pivots of its own.
  const int64_t offset = static_cast<int64_t>(done) * ldf + done;
  for (int32_t i = done; i < m; ++i) order[i] = i - done;
  FrontResult rest = eliminate_blocked(m - done, nfs - done, F + offset, ldf, order + done, d + done, e + done,
                                       kind + done, control, scratch, nullptr);
  for (int32_t i = done; i < m; ++i) order[i] += done;
  follow_trailing_swaps(done, nfs, F, ldf, order);
  rest.eliminated += done;
  return rest;
}

}  // namespace fenwold::engine::dense
