#include "engine/symbolic/ordering_choice.h"

#include <cmath>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>

#include "engine/common/core_count.h"
#include "engine/ordering/fill_reducing_orderings.h"
#include "engine/ordering/level_structure.h"

namespace fenwold::engine {
namespace {

bool trial_looks_likely(const SymmetricPattern& pattern, const AnalysisSettings& settings) {
  const double level_cost = settings.concurrent_trial_level_cost_per_entry * static_cast<double>(pattern.edge_entries());
  return has_level_at_least(pattern, static_cast<int64_t>(std::ceil(std::cbrt(level_cost))));
}

// Starts the early METIS run on a thread of its own, or returns an empty
// thread (nothing started) on one core, on small graphs and when no thread
// can be created. out receives METIS's plan, or stays empty when the graph
// did not look like one METIS will be tried on or when the run failed (out
// of memory): the caller then runs METIS itself if the trial is due, as
// with one core.
std::jthread start_early_dissection(const SymmetricPattern& pattern, const AnalysisSettings& settings,
                                    std::optional<EliminationPlan>& out) {
  if (pattern.edge_entries() < settings.concurrent_trial_min_entries || available_cores() < 2) return {};
  try {
    return std::jthread([&pattern, &settings, &out] {
      try {
        if (trial_looks_likely(pattern, settings)) {
          out = plan_elimination(pattern, metis_ordering(pattern), settings.amalgamation);
        }
      } catch (...) {
        out.reset();
      }
    });
  } catch (const std::system_error&) {
    return {};
  }
}

}  // namespace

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
  // and its plan predicts fewer flops; AMD wins ties. METIS may have run
  // early on another core; its plan is used only where this rule would have
  // computed it, and is the same plan (METIS orders deterministically).
  *used = SparseOrderAMD;
  std::optional<EliminationPlan> early;
  EliminationPlan best;
  {
    const std::jthread helper = start_early_dissection(pattern, settings, early);
    best = plan_elimination(pattern, amd_ordering(pattern), settings.amalgamation);
  }
  if (best.cost < settings.metis_trial_cost_per_entry * static_cast<double>(pattern.edge_entries())) return best;
  EliminationPlan dissection = early ? std::move(*early)
                                     : plan_elimination(pattern, metis_ordering(pattern), settings.amalgamation);
  if (dissection.flops < best.flops) {
    *used = SparseOrderMetis;
    return dissection;
  }
  return best;
}

}  // namespace fenwold::engine
