// Which fill-reducing ordering the analysis uses, and the plan it leads to.
#pragma once

#include <cstdint>

#include "engine/ordering/symmetric_pattern.h"
#include "engine/symbolic/elimination_plan.h"

namespace fenwold::engine {

struct AnalysisSettings {
  AmalgamationSettings amalgamation;
  // The default ordering starts from AMD and also tries METIS only when
  // METIS can pay for itself: when AMD's plan is predicted to cost at least
  // this much (partition_cost, multiply-adds at the model's peak rate) per
  // entry of the graph. METIS takes about 1.5 us per graph entry, the time
  // of about 1.5e4 such multiply-adds on the two cores of the development
  // machine, and where it helps most (3-D problems, KKT systems) it saves
  // about half of AMD's factorization; on 2-D meshes, very sparse problems
  // and small 3-D ones it saves less than it costs. The threshold asks for
  // 1.5e4 / 0.3: METIS is tried where saving 30 % would repay it.
  double metis_trial_cost_per_entry = 5.0e4;
  // With two cores, METIS starts on the second one at the same time as AMD
  // whenever the trial looks likely, so that its time overlaps AMD's and the
  // plan of AMD's ordering; the choice is still made by the rule above,
  // which makes the result the same as with one core. "Likely" is read from
  // the widest breadth-first level w (level_structure.h): w^3 at least this
  // much per graph entry. On meshes AMD's predicted cost came out 10 to 50
  // times w^3 (3-D grids 24 to 30, 3-D Stokes 11, 2-D grids 47), so from
  // 4.2e3 the trial threshold is passed with room (the 3-D Laplacian 40^3,
  // at 4.6e3, starts early; stokes3d:16, at 3.7e3 and below the trial
  // threshold, does not); below it the trial can still happen, after AMD, as
  // with one core. Irregular graphs (KKT systems) have wide levels and costs
  // above the threshold.
  double concurrent_trial_level_cost_per_entry = 4.2e3;
  // Smaller graphs are ordered on one thread: AMD takes a few milliseconds
  // there, which is all the overlap could save.
  int64_t concurrent_trial_min_entries = 20000;
};

// method: an ordering code (0 default, 1 user order, 2 AMD, 3 METIS, 4
// COLAMD); user_order is read for code 1 only and must be a valid
// permutation. *used receives the code of the ordering actually applied
// (never 0).
EliminationPlan plan_with_ordering(const SymmetricPattern& pattern, int32_t method, const int32_t* user_order,
                                   const AnalysisSettings& settings, int32_t* used);

}  // namespace fenwold::engine
