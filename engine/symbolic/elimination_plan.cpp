/*
 * Turns an ordering into a postordered permutation with its tree, column counts, fronts and cost
 * estimates. Each step feeds the next, so their order is fixed.
 */
#include "engine/symbolic/elimination_plan.h"

#include "engine/symbolic/elimination_tree.h"

namespace fenwold::engine {

namespace {

std::vector<int32_t> inverse_of(const std::vector<int32_t>& perm) {
  std::vector<int32_t> inverse(perm.size());
  for (std::size_t k = 0; k < perm.size(); ++k) inverse[perm[k]] = static_cast<int32_t>(k);
  return inverse;
}

}  // namespace

EliminationPlan plan_elimination(const SymmetricPattern& pattern, const std::vector<int32_t>& ordering,
                                 const AmalgamationSettings& settings) {
  const int32_t n = pattern.n;
  EliminationPlan plan;
  {
    const std::vector<int32_t> tree = elimination_tree(pattern, ordering, inverse_of(ordering));
    const std::vector<int32_t> post = tree_postorder(tree);
    const std::vector<int32_t> position = inverse_of(post);
    plan.perm.resize(static_cast<std::size_t>(n));
    plan.parent.resize(static_cast<std::size_t>(n));
    // Node post[k] becomes column k, and position maps its parent to the new numbering. For tree
    // {2, -1, -1}, post is {1, 0, 2} and the new parent array {-1, 2, -1}.
    for (int32_t k = 0; k < n; ++k) {
      plan.perm[k] = ordering[post[k]];
      const int32_t up = tree[post[k]];
      plan.parent[k] = up == -1 ? -1 : position[up];
    }
  }
  // Inverts the renumbered perm, not the incoming ordering: column_counts needs perm, iperm and
  // parent in the same postordered numbering.
  plan.iperm = inverse_of(plan.perm);
  plan.column_count = column_counts(pattern, plan.perm, plan.iperm, plan.parent);
  plan.fronts = partition_into_fronts(plan.parent, plan.column_count, settings);
  for (int32_t f = 0; f < plan.fronts.count; ++f) plan.flops += front_flops(plan.fronts.rows[f], plan.fronts.columns[f]);
  plan.cost = partition_cost(plan.fronts, settings);
  return plan;
}

}  // namespace fenwold::engine
