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
  // Default: the cheaper of AMD and METIS by predicted flops of the final
  // fronts; AMD wins ties, and small problems never pay for METIS.
  *used = SparseOrderAMD;
  EliminationPlan best = plan_elimination(pattern, amd_ordering(pattern), settings.amalgamation);
  if (best.flops >= settings.metis_trial_flops) {
    EliminationPlan dissection = plan_elimination(pattern, metis_ordering(pattern), settings.amalgamation);
    if (dissection.flops < best.flops) {
      *used = SparseOrderMetis;
      best = std::move(dissection);
    }
  }
  return best;
}

}  // namespace fenwold::engine
