// From a fill-reducing ordering to the fronts of the factorization, without
// building any row structure yet: cheap enough to evaluate several orderings
// and keep the best.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/ordering/symmetric_pattern.h"
#include "engine/symbolic/front_partition.h"

namespace fenwold::engine {

struct EliminationPlan {
  // The fill-reducing ordering renumbered by a postorder of its elimination
  // tree: the same fill, with every subtree a contiguous range of columns.
  std::vector<int32_t> perm;
  std::vector<int32_t> iperm;
  std::vector<int32_t> parent;        // elimination tree over these columns
  std::vector<int32_t> column_count;  // entries of each column of L, diagonal included
  FrontPartition fronts;
  double flops = 0.0;  // sum of front_flops over the fronts
  double cost = 0.0;   // partition_cost of the fronts: predicted factorization time, in multiply-adds at peak rate
};

// ordering[k] = vertex eliminated k-th (a valid permutation).
EliminationPlan plan_elimination(const SymmetricPattern& pattern, const std::vector<int32_t>& ordering,
                                 const AmalgamationSettings& settings);

}  // namespace fenwold::engine
