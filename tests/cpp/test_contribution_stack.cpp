// The contribution stack of the numeric factorization's workspace: blocks
// larger than the plan (as delayed pivots make them) go on past the planned
// stack, and every block keeps its values and indices through later pushes
// and pops, whichever part of the stack holds it.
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

struct Step {
  bool push;
  int32_t order_or_depth;  // a push's block order, or the depth a pop returns to
};

// A planned stack of 3 blocks, 20 values and 8 indices; the sequences push
// past it, pop back into it and push again.
void run(const std::vector<Step>& steps, const char* name) {
  SymbolicFactor symbolic(MemoryFunctions{std::malloc, std::free});
  symbolic.n = 64;
  symbolic.max_stack_entries = 20;
  symbolic.max_stack_indices = 8;
  symbolic.max_stack_blocks = 3;
  symbolic.max_front_rows = 8;
  symbolic.workspace = fenwold::engine::lay_out_workspace(symbolic, sizeof(double));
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
  return fenwold_test::finish("test_contribution_stack");
}
