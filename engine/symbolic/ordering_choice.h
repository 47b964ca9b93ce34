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
};

// method: an ordering code (0 default, 1 user order, 2 AMD, 3 METIS, 4
// COLAMD); user_order is read for code 1 only and must be a valid
// permutation. *used receives the code of the ordering actually applied
// (never 0).
EliminationPlan plan_with_ordering(const SymmetricPattern& pattern, int32_t method, const int32_t* user_order,
                                   const AnalysisSettings& settings, int32_t* used);

}  // namespace fenwold::engine
