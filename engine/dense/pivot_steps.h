// One pivoting decision at position front.next() for each pivoting mode:
// which column(s) to eliminate there, or that the candidate must wait.
#pragma once

#include "engine/dense/front_elimination.h"
#include "engine/dense/factor_front.h"

namespace fenwold::engine::dense {

// Bunch-Kaufman's constant (1 + sqrt(17)) / 8: minimises the bound on element
// growth over a 1x1 followed by a 2x2 step.
inline constexpr double kBunchKaufmanAlpha = 0.6403882032022076;

enum class StepOutcome {
  Eliminated,  // one 1x1 or one 2x2 pivot was eliminated
  Delayed,     // the candidate at next() failed and moved behind active_end()
  Nonfinite,   // an infinity or NaN was met; the factorization stops
};

// 1x1 pivots in order; a pivot at or below the zero tolerance is a zero pivot.
StepOutcome unpivoted_step(FrontElimination& front, const PivotControl& control);

// Bunch-Kaufman with the search restricted to the fully summed rows; small
// 1x1 pivots are perturbed to +-static_delta. Never delays.
StepOutcome static_bunch_kaufman_step(FrontElimination& front, const PivotControl& control);

// Threshold partial pivoting: 1x1 on the candidate, else a 2x2 with its
// largest fully summed off-diagonal, else 1x1 on that partner, else delay.
StepOutcome threshold_step(FrontElimination& front, const PivotControl& control);

// When no remaining fully summed column passes the threshold test but all must
// be eliminated: the largest acceptable 1x1 or a well-conditioned 2x2 from the
// whole remaining fully summed block, or zero pivots for all of it when it is
// at or below the zero tolerance. Requires front.block_pivots() == 0 and
// front.block_end() == fully_summed().
StepOutcome forced_step(FrontElimination& front, const PivotControl& control);

}  // namespace fenwold::engine::dense
