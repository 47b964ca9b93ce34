#include "platform/dense/front_factor.h"

#include <algorithm>

#include "platform/dense/front_elimination.h"
#include "platform/dense/pivot_steps.h"

namespace fenwold::engine::dense {

namespace {

// Pivots per panel. The panel's own work is level-2 (one matrix-vector product
// per candidate column, against all of the panel's pivots); the update it
// hands to dgemm has this inner dimension. 64 keeps dgemm efficient while the
// level-2 share, about panel / m of the work, stays small.
constexpr int32_t kPanelWidth = 64;

int32_t panel_width(int32_t nfs) { return std::max(1, std::min(nfs, kPanelWidth)); }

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

// Eliminates up to a panel's worth of pivots. Returns false when the
// factorization must stop because an infinity or NaN appeared.
bool factor_panel(FrontElimination& front, const PivotControl& control) {
  const int32_t nfs = front.fully_summed();
  while (!front.panel_full() && front.next() < nfs) {
    if (front.next() == front.active_end()) {
      // Every remaining candidate failed against the panel so far. With pivots
      // in the panel, they are retried once its update has reached them;
      // without, nothing will change, so they stay delayed unless the front
      // must eliminate everything.
      if (front.panel_pivots() > 0 || !control.eliminate_all) return true;
      if (forced_step(front, control) == StepOutcome::Nonfinite) return false;
      front.close_panel();
      continue;
    }
    if (pivot_step(front, control) == StepOutcome::Nonfinite) return false;
  }
  return true;
}

}  // namespace

std::size_t front_scratch_size(int32_t m, int32_t nfs) {
  if (m <= 0 || nfs <= 0) return 0;
  return static_cast<std::size_t>(m) * static_cast<std::size_t>(panel_width(std::min(nfs, m)) + 1);
}

FrontResult factor_front(int32_t m, int32_t nfs, double* F, int64_t ldf, int32_t* order, double* d, double* e,
                         int8_t* kind, const PivotControl& control, double* scratch) {
  FrontResult result;
  for (int32_t i = 0; i < m; ++i) order[i] = i;
  nfs = std::clamp(nfs, 0, std::max(m, 0));
  if (nfs == 0) return result;

  FrontElimination front(m, nfs, F, ldf, order, d, e, kind, scratch, panel_width(nfs));
  while (front.next() < nfs) {
    const int32_t before = front.next();
    if (!factor_panel(front, control)) break;
    front.close_panel();
    if (front.next() == before) break;  // the remaining columns are delayed
  }
  result.eliminated = front.next();
  result.zero_pivots = front.zero_pivots();
  result.nonfinite = front.nonfinite();
  return result;
}

}  // namespace fenwold::engine::dense
