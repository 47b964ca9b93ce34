#include "engine/symbolic/ordering_choice.h"

#include <stdexcept>
#include <utility>

#include "engine/ordering/fill_reducing_orderings.h"

namespace fenwold::engine {

EliminationPlan plan_with_ordering(const SymmetricPattern& pattern, int32_t method, const int32_t* user_order,
                                   const AnalysisSettings& settings, int32_t* used) {
  *used = method;
  switch (method) {
    case SparseOrderUser:
      return plan_elimination(pattern, std::vector<int32_t>(user_order, user_order + pattern.n),
                              settings.amalgamation);
    case SparseOrderAMD:
      return plan_elimination(pattern, amd_ordering(pattern), settings.amalgamation);
    case SparseOrderMetis:
      return plan_elimination(pattern, metis_ordering(pattern), settings.amalgamation);
    case SparseOrderCOLAMD:
      return plan_elimination(pattern, colamd_ordering(pattern), settings.amalgamation);
    case SparseOrderDefault:
      break;
    default:
      throw std::invalid_argument("unknown ordering code");
  }
  // Default: AMD, or METIS when it is worth trying (see AnalysisSettings)
  // and its plan predicts fewer flops; AMD wins ties.
  *used = SparseOrderAMD;
  EliminationPlan best = plan_elimination(pattern, amd_ordering(pattern), settings.amalgamation);
  if (best.cost >= settings.metis_trial_cost_per_entry * static_cast<double>(pattern.edge_entries())) {
    EliminationPlan dissection = plan_elimination(pattern, metis_ordering(pattern), settings.amalgamation);
    if (dissection.flops < best.flops) {
      *used = SparseOrderMetis;
      best = std::move(dissection);
    }
  }
  return best;
}

}  // namespace fenwold::engine
