#include "engine/symbolic/front_schedule.h"

#include <algorithm>

namespace fenwold::engine {

FrontSchedule schedule_fronts(const FrontPartition& fronts) {
  const int32_t count = fronts.count;
  std::vector<int64_t> block(static_cast<std::size_t>(count));
  for (int32_t f = 0; f < count; ++f) {
    const int64_t cb = fronts.rows[f] - fronts.columns[f];
    block[f] = cb * (cb + 1) / 2;  // packed lower triangle
  }
  // Children grouped by parent; parents follow children in the partition's
  // numbering, so one increasing sweep sees every subtree complete.
  std::vector<int32_t> start(static_cast<std::size_t>(count) + 1, 0);
  for (int32_t f = 0; f < count; ++f) {
    if (fronts.parent[f] != -1) ++start[fronts.parent[f] + 1];
  }
  for (int32_t f = 0; f < count; ++f) start[f + 1] += start[f];
  std::vector<int32_t> kids(static_cast<std::size_t>(start[count]));
  {
    std::vector<int32_t> fill(start.begin(), start.end() - 1);
    for (int32_t f = 0; f < count; ++f) {
      if (fronts.parent[f] != -1) kids[fill[fronts.parent[f]]++] = f;
    }
  }
  // The peak of one measure of the stack over the subtree of f, its children
  // in their processing order: each child's subtree peaks above the blocks of
  // the siblings before it, and f's own block replaces them all.
  auto subtree_peak = [&](int32_t f, const std::vector<int64_t>& own, const std::vector<int64_t>& peak) {
    int64_t below = 0;  // blocks of the siblings already processed
    int64_t highest = own[f];
    for (int32_t q = start[f]; q < start[f + 1]; ++q) {
      highest = std::max(highest, below + peak[kids[q]]);
      below += own[kids[q]];
    }
    return highest;
  };
  // The index lists (cb entries) and the block records of the stack peak in
  // the order chosen for its values; the workspace holds all three.
  std::vector<int64_t> index_block(static_cast<std::size_t>(count));
  std::vector<int64_t> one_block(static_cast<std::size_t>(count));
  for (int32_t f = 0; f < count; ++f) {
    index_block[f] = fronts.rows[f] - fronts.columns[f];
    one_block[f] = index_block[f] > 0 ? 1 : 0;
  }
  std::vector<int64_t> peak(static_cast<std::size_t>(count));
  std::vector<int64_t> index_peak(static_cast<std::size_t>(count));
  std::vector<int64_t> block_peak(static_cast<std::size_t>(count));
  for (int32_t f = 0; f < count; ++f) {
    auto first = kids.begin() + start[f];
    auto last = kids.begin() + start[f + 1];
    // Most fronts of sparse problems have one child; std::stable_sort would
    // still allocate its buffer for it.
    if (last - first > 1) {
      std::stable_sort(first, last, [&](int32_t a, int32_t b) { return peak[a] - block[a] > peak[b] - block[b]; });
    }
    peak[f] = subtree_peak(f, block, peak);
    index_peak[f] = subtree_peak(f, index_block, index_peak);
    block_peak[f] = subtree_peak(f, one_block, block_peak);
  }

  FrontSchedule schedule;
  schedule.order.reserve(static_cast<std::size_t>(count));
  std::vector<int32_t> number(static_cast<std::size_t>(count), -1);
  std::vector<int32_t> next_child(start.begin(), start.end() - 1);
  std::vector<int32_t> stack;
  stack.reserve(static_cast<std::size_t>(count));
  for (int32_t root = 0; root < count; ++root) {
    if (fronts.parent[root] != -1) continue;
    schedule.peak_stack_entries = std::max(schedule.peak_stack_entries, peak[root]);
    schedule.peak_stack_indices = std::max(schedule.peak_stack_indices, index_peak[root]);
    schedule.peak_stack_blocks = std::max(schedule.peak_stack_blocks, block_peak[root]);
    stack.push_back(root);
    while (!stack.empty()) {
      const int32_t f = stack.back();
      if (next_child[f] < start[f + 1]) {
        stack.push_back(kids[next_child[f]++]);
      } else {
        stack.pop_back();
        number[f] = static_cast<int32_t>(schedule.order.size());
        schedule.order.push_back(f);
      }
    }
  }
  schedule.child_ptr.assign(static_cast<std::size_t>(count) + 1, 0);
  schedule.children.reserve(kids.size());
  for (int32_t s = 0; s < count; ++s) {
    const int32_t f = schedule.order[s];
    for (int32_t q = start[f]; q < start[f + 1]; ++q) schedule.children.push_back(number[kids[q]]);
    schedule.child_ptr[s + 1] = static_cast<int32_t>(schedule.children.size());
  }
  return schedule;
}

void place_fronts(const EliminationPlan& plan, const FrontSchedule& schedule, SymbolicFactor& factor) {
  const auto n = static_cast<int32_t>(plan.perm.size());
  const FrontPartition& fronts = plan.fronts;
  const int32_t count = fronts.count;
  std::vector<int32_t> number(static_cast<std::size_t>(count));
  for (int32_t s = 0; s < count; ++s) number[schedule.order[s]] = s;

  factor.nfronts = count;
  factor.front_start.assign(static_cast<std::size_t>(count) + 1, 0);
  for (int32_t s = 0; s < count; ++s) factor.front_start[s + 1] = factor.front_start[s] + fronts.columns[schedule.order[s]];
  factor.row_ptr.assign(static_cast<std::size_t>(count) + 1, 0);
  for (int32_t s = 0; s < count; ++s) factor.row_ptr[s + 1] = factor.row_ptr[s] + fronts.rows[schedule.order[s]];
  factor.front_parent.resize(static_cast<std::size_t>(count));
  for (int32_t s = 0; s < count; ++s) {
    const int32_t up = fronts.parent[schedule.order[s]];
    factor.front_parent[s] = up == -1 ? -1 : number[up];
  }

  // Counting sort of the plan's columns by final front keeps their relative
  // order inside each front.
  std::vector<int32_t> next(factor.front_start.begin(), factor.front_start.end() - 1);
  factor.perm.resize(static_cast<std::size_t>(n));
  factor.iperm.resize(static_cast<std::size_t>(n));
  factor.column_front.resize(static_cast<std::size_t>(n));
  for (int32_t j = 0; j < n; ++j) {
    const int32_t s = number[fronts.column_front[j]];
    const int32_t k = next[s]++;
    factor.perm[k] = plan.perm[j];
    factor.iperm[plan.perm[j]] = k;
    factor.column_front[k] = s;
  }
  factor.child_ptr.assign(schedule.child_ptr.begin(), schedule.child_ptr.end());
  factor.children.assign(schedule.children.begin(), schedule.children.end());
}

}  // namespace fenwold::engine
