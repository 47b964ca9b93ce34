#include "engine/symbolic/symbolic_analysis.h"

#include <limits>

#include "engine/numeric/memory_plan.h"
#include "engine/symbolic/front_schedule.h"
#include "engine/symbolic/entry_map.h"
#include "engine/symbolic/front_rows.h"
#include "engine/symbolic/predictions.h"

namespace fenwold::engine {
namespace {

constexpr double kNoLimit = std::numeric_limits<double>::infinity();

}  // namespace

SymbolicFactorPtr analyse_symmetric(uint8_t factorization_type, const MatrixStructureRecord& structure,
                                    const SymbolicOptionsRecord& options, const AnalysisSettings& settings) {
  const SymmetricPattern pattern = build_symmetric_pattern(structure);
  // Bunch-Kaufman with static pivoting never delays a pivot: it can pair a
  // column with a partner for a 2x2 pivot only inside one front, and
  // perturbs what it cannot pair, so it keeps amalgamated fronts even where
  // they are very sparse.
  AnalysisSettings used_settings = settings;
  if (factorization_type == SparseFactorizationLDLTSBK) used_settings.amalgamation.max_stored_growth = kNoLimit;
  int32_t ordering_used = 0;
  const EliminationPlan plan =
      plan_with_ordering(pattern, options.orderMethod, options.order, used_settings, &ordering_used);
  const FrontSchedule schedule = schedule_fronts(plan.fronts);

  const MemoryFunctions memory{options.malloc, options.free};
  SymbolicFactorPtr factor(create_kept<SymbolicFactor>(memory, memory));
  factor->options = options;
  factor->factorization_type = factorization_type;
  factor->lower = (structure.attributes & SparseAttributeLowerTriangle) != 0;
  factor->n = structure.columnCount;
  factor->entry_base = structure.columnStarts[0];
  factor->nnz = structure.columnStarts[structure.columnCount] - factor->entry_base;
  factor->ordering_used = ordering_used;

  place_fronts(plan, schedule, *factor);
  fill_front_rows(pattern, *factor);
  fill_entry_map(structure, *factor);
  fill_predictions(*factor);
  factor->max_stack_entries = schedule.peak_stack_entries;
  factor->max_stack_indices = schedule.peak_stack_indices;
  factor->max_stack_blocks = schedule.peak_stack_blocks;
  plan_memory(*factor);
  return factor;
}

}  // namespace fenwold::engine
