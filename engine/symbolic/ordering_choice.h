// Which fill-reducing ordering the analysis uses, and the plan it leads to.
#pragma once

#include <cstdint>

#include "engine/ordering/symmetric_pattern.h"
#include "engine/symbolic/elimination_plan.h"

namespace fenwold::engine {

struct AnalysisSettings {
  AmalgamationSettings amalgamation;
  // The default ordering starts from AMD and also tries METIS when AMD's
  // plan predicts at least this many flops. Below it the whole
  // factorization takes well under a millisecond, about what METIS itself
  // costs on such a problem, so at most this much work is left unsaved.
  double metis_trial_flops = 1.0e6;
};

// method: an ordering code (0 default, 1 user order, 2 AMD, 3 METIS, 4
// COLAMD); user_order is read for code 1 only and must be a valid
// permutation. *used receives the code of the ordering actually applied
// (never 0).
EliminationPlan plan_with_ordering(const SymmetricPattern& pattern, int32_t method, const int32_t* user_order,
                                   const AnalysisSettings& settings, int32_t* used);

}  // namespace fenwold::engine
