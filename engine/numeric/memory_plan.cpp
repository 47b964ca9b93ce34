#include "engine/numeric/memory_plan.h"

#include <algorithm>
#include <cstdint>

#include "engine/dense/factor_front.h"
#include "engine/numeric/factor_workspace.h"
#include "engine/numeric/numeric_factor.h"

namespace fenwold::engine {
namespace {

// Every part starts on a boundary fit for any of the types it may hold.
constexpr std::size_t kPartAlignment = alignof(std::max_align_t);

class Carver {
 public:
  // Returns where a part of `count` items of `item_bytes` starts.
  std::size_t take(int64_t count, std::size_t item_bytes) {
    const std::size_t start = (end_ + kPartAlignment - 1) / kPartAlignment * kPartAlignment;
    end_ = start + static_cast<std::size_t>(count) * item_bytes;
    return start;
  }
  std::size_t end() const { return (end_ + kPartAlignment - 1) / kPartAlignment * kPartAlignment; }

 private:
  std::size_t end_ = 0;
};

}  // namespace

void plan_memory(SymbolicFactor& symbolic) {
  symbolic.value_ptr.assign(static_cast<std::size_t>(symbolic.nfronts) + 1, 0);
  symbolic.max_scratch_entries = 0;
  for (int32_t s = 0; s < symbolic.nfronts; ++s) {
    const int32_t m = symbolic.front_rows(s);
    const int32_t c = symbolic.front_cols(s);
    symbolic.value_ptr[s + 1] = symbolic.value_ptr[s] + static_cast<int64_t>(m) * c;
    symbolic.max_scratch_entries =
        std::max(symbolic.max_scratch_entries, static_cast<int64_t>(dense::front_scratch_size(m, c)));
  }
  const int64_t total = symbolic.value_ptr[symbolic.nfronts];
  symbolic.max_buffered_front_entries = 0;
  for (int32_t s = 0; s < symbolic.nfronts; ++s) {
    const auto m = static_cast<int64_t>(symbolic.front_rows(s));
    if (!may_factor_in_place(m * m) || m * m > total - symbolic.value_ptr[s]) {
      symbolic.max_buffered_front_entries = std::max(symbolic.max_buffered_front_entries, m * m);
    }
  }
  symbolic.workspace = lay_out_workspace(symbolic, sizeof(double));
}

WorkspaceLayout lay_out_workspace(const SymbolicFactor& symbolic, std::size_t value_bytes) {
  // Parts of values and records first, then the int32 ones: with 8-byte
  // values every part but the last ends on its own alignment.
  Carver carver;
  WorkspaceLayout layout;
  layout.front = carver.take(symbolic.max_buffered_front_entries, value_bytes);
  layout.scratch = carver.take(symbolic.max_scratch_entries, value_bytes);
  layout.stack_values = carver.take(symbolic.max_stack_entries, value_bytes);
  layout.stack_blocks = carver.take(symbolic.max_stack_blocks, sizeof(ContributionBlock));
  layout.positions = carver.take(symbolic.n, sizeof(int32_t));
  layout.stack_indices = carver.take(symbolic.max_stack_indices, sizeof(int32_t));
  layout.front_indices = carver.take(symbolic.max_front_rows, sizeof(int32_t));
  layout.front_order = carver.take(symbolic.max_front_rows, sizeof(int32_t));
  layout.end = carver.end();
  return layout;
}

std::size_t factor_bytes(const SymbolicFactor& symbolic, std::size_t value_bytes) {
  const auto n = static_cast<std::size_t>(symbolic.n);
  const auto values = static_cast<std::size_t>(symbolic.value_ptr[symbolic.nfronts]) + 3 * n;  // L; d, e, scaling
  const auto indices = static_cast<std::size_t>(symbolic.row_ptr[symbolic.nfronts]);
  return values * value_bytes + indices * sizeof(int32_t) + n * sizeof(int8_t) +
         static_cast<std::size_t>(symbolic.nfronts) * sizeof(FactoredFront);
}

std::size_t workspace_bytes(const SymbolicFactor& symbolic, std::size_t value_bytes) {
  return lay_out_workspace(symbolic, value_bytes).end;
}

}  // namespace fenwold::engine
