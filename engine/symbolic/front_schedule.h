// The order in which the numeric factorization processes the fronts, chosen
// to keep the stack of contribution blocks small, and the final numbering of
// columns and fronts that follows from it.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/symbolic/elimination_plan.h"
#include "engine/symbolic/symbolic_factor.h"

namespace fenwold::engine {

struct FrontSchedule {
  std::vector<int32_t> order;          // order[s]: partition front processed s-th, i.e. numbered s
  std::vector<int32_t> child_ptr;      // children of front s (final numbers) in child_ptr[s] .. child_ptr[s + 1]
  std::vector<int32_t> children;       //   ascending = the order they are processed in
  int64_t peak_stack_entries = 0;      // peak of the contribution stack, blocks of cb * (cb + 1) / 2 entries (packed lower triangles)
  int64_t peak_stack_indices = 0;      // peak of the blocks' index lists (cb each) in the same order
  int64_t peak_stack_blocks = 0;       // peak number of blocks in the same order
};

// Stack model: fronts are processed in increasing number; when front s is
// processed its children's blocks are on top of the stack, the front is
// assembled in a buffer of its own, the children's blocks are popped and
// its own block (cb = m - c) is pushed. Children are ordered by Liu's rule
// (decreasing subtree peak minus own block), which minimises each subtree's
// peak under this model; fronts are then numbered in that postorder.
FrontSchedule schedule_fronts(const FrontPartition& fronts);

// Fills perm, iperm, front_start, front_parent, column_front, child_ptr,
// children and row_ptr (sized by the predicted front orders): the plan's ordering renumbered so that front s owns the
// contiguous columns [front_start[s], front_start[s + 1]), its columns
// keeping their relative order. This is a topological reordering of the
// elimination tree, so the structure of L is the plan's, relabelled.
void place_fronts(const EliminationPlan& plan, const FrontSchedule& schedule, SymbolicFactor& factor);

}  // namespace fenwold::engine
