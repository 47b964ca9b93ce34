// The contribution stack of the numeric factorization's workspace: blocks
// larger than the plan (as delayed pivots make them) go on past the planned
// stack, and every block keeps its values and indices through later pushes
// and pops, whichever part of the stack holds it. A block kept at the top of
// the stack's memory survives the pushes after it, and a guard hears of every
// push before it writes.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "engine/numeric/factor_workspace.h"
#include "engine/numeric/memory_plan.h"
#include "tests/cpp/check.h"

namespace {

using fenwold::engine::ContributionBlock;
using fenwold::engine::FactorWorkspace;
using fenwold::engine::MemoryFunctions;
using fenwold::engine::packed_size;
using fenwold::engine::SymbolicFactor;

// Fills a pushed block with values and indices derived from its tag.
void fill(FactorWorkspace& workspace, const ContributionBlock& block, int32_t tag) {
  double* values = workspace.block_values(block);
  int32_t* indices = workspace.block_indices(block);
  for (int64_t q = 0; q < packed_size(block.order); ++q) values[q] = tag * 1000.0 + static_cast<double>(q);
  for (int32_t i = 0; i < block.order; ++i) indices[i] = tag * 100 + i;
}

bool intact(FactorWorkspace& workspace, std::size_t depth, int32_t tag) {
  const ContributionBlock& block = workspace.block(depth);
  const double* values = workspace.block_values(block);
  const int32_t* indices = workspace.block_indices(block);
  for (int64_t q = 0; q < packed_size(block.order); ++q) {
    if (values[q] != tag * 1000.0 + static_cast<double>(q)) return false;
  }
  for (int32_t i = 0; i < block.order; ++i) {
    if (indices[i] != tag * 100 + i) return false;
  }
  return true;
}

struct RecordingGuard final : fenwold::engine::StackGuard {
  std::vector<const double*> ends;
  void before_writing(const double* values_end) override { ends.push_back(values_end); }
};

SymbolicFactor planned_stack(int64_t entries, int64_t indices, int64_t blocks) {
  SymbolicFactor symbolic(MemoryFunctions{std::malloc, std::free});
  symbolic.n = 64;
  symbolic.max_stack_entries = entries;
  symbolic.max_stack_indices = indices;
  symbolic.max_stack_blocks = blocks;
  symbolic.max_front_rows = 8;
  symbolic.workspace = fenwold::engine::lay_out_workspace(symbolic, sizeof(double));
  return symbolic;
}

// A task's workspace keeps its subtree's root block (order 3, 6 values) at
// the top of a 20-value stack and goes on below it; the block's values stay
// as they were, a push that no longer fits below goes past the plan, and a
// guarded workspace reports each push's end before writing.
void keep_at_top() {
  const SymbolicFactor symbolic = planned_stack(20, 16, 4);
  std::vector<unsigned char> buffer(symbolic.workspace.end);
  FactorWorkspace workspace(symbolic, buffer.data(), buffer.size());
  CHECK(workspace.keep_block_at_top(20) == nullptr);  // no block to keep
  fill(workspace, workspace.push(3, 0), 1);
  fill(workspace, workspace.push(2, 0), 2);
  CHECK(workspace.keep_block_at_top(20) == nullptr);  // two blocks
  workspace.pop_to(1);
  const double* kept = workspace.keep_block_at_top(20);
  CHECK(kept == workspace.stack_values_start() + 14);
  CHECK(workspace.stack_depth() == 0);
  for (int q = 0; q < 6; ++q) CHECK(kept[q] == 1000.0 + q);
  // 14 values are left below the kept block: order 4 (10 values) fits, then order 3 (6 more) does not.
  fill(workspace, workspace.push(4, 0), 3);
  fill(workspace, workspace.push(3, 0), 4);
  CHECK(workspace.block(0).value_offset == 0 && !workspace.block(0).in_overflow);
  CHECK(workspace.block(1).in_overflow);
  CHECK(intact(workspace, 0, 3) && intact(workspace, 1, 4));
  for (int q = 0; q < 6; ++q) CHECK(kept[q] == 1000.0 + q);
  // A second block kept goes below the first, under the ceiling asked for.
  workspace.pop_to(0);
  fill(workspace, workspace.push(2, 0), 5);
  const double* second = workspace.keep_block_at_top(12);
  CHECK(second == workspace.stack_values_start() + 9);
  for (int q = 0; q < 3; ++q) CHECK(second[q] == 5000.0 + q);
  for (int q = 0; q < 6; ++q) CHECK(kept[q] == 1000.0 + q);

  FactorWorkspace traversal(symbolic, buffer.data(), buffer.size());
  RecordingGuard guard;
  traversal.set_stack_guard(&guard);
  traversal.push(2, 0);
  traversal.push(3, 0);
  CHECK(guard.ends.size() == 2);
  CHECK(guard.ends[0] == traversal.stack_values_start() + 3 && guard.ends[1] == traversal.stack_values_start() + 9);
}

struct Step {
  bool push;
  int32_t order_or_depth;  // a push's block order, or the depth a pop returns to
};

// A planned stack of 3 blocks, 20 values and 8 indices; the sequences push
// past it, pop back into it and push again.
void run(const std::vector<Step>& steps, const char* name) {
  const SymbolicFactor symbolic = planned_stack(20, 8, 3);
  std::vector<unsigned char> buffer(symbolic.workspace.end);
  FactorWorkspace workspace(symbolic, buffer.data(), buffer.size());

  std::vector<int32_t> tags;
  int32_t next_tag = 1;
  for (const Step& step : steps) {
    if (step.push) {
      const ContributionBlock& block = workspace.push(step.order_or_depth, 0);
      fill(workspace, block, next_tag);
      tags.push_back(next_tag++);
    } else {
      workspace.pop_to(static_cast<std::size_t>(step.order_or_depth));
      tags.resize(static_cast<std::size_t>(step.order_or_depth));
    }
    CHECK_MSG(workspace.stack_depth() == tags.size(), "%s", name);
    for (std::size_t b = 0; b < tags.size(); ++b) {
      CHECK_MSG(intact(workspace, b, tags[b]), "%s: block %zu after %s", name, b, step.push ? "a push" : "a pop");
    }
  }
}

}  // namespace

int main() {
  // Order 4 is 10 values and 4 indices: two fill the planned stack.
  run({{true, 4}, {true, 4}, {true, 4}, {true, 6}, {false, 2}, {true, 1}}, "past the plan and back");
  run({{true, 9}, {true, 2}, {false, 0}, {true, 3}, {true, 3}, {true, 2}}, "first block larger than the plan");
  run({{true, 2}, {true, 5}, {true, 7}, {true, 9}, {true, 11}, {false, 3}, {true, 12}, {false, 1}, {true, 2}},
      "overflow growing while holding blocks");
  run({{true, 3}, {true, 3}, {true, 5}, {false, 2}, {true, 1}, {true, 5}, {false, 3}, {true, 1}},
      "small block fits the plan after an overflow was emptied");
  keep_at_top();
  return fenwold_test::finish("test_contribution_stack");
}
