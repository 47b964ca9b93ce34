#include "engine/numeric/factor_workspace.h"

#include <algorithm>
#include <cstring>

#include "engine/dense/factor_front.h"

namespace fenwold::engine {

FactorWorkspace::FactorWorkspace(MemoryFunctions memory)
    : fallback_(KeptAllocator<double>(memory)),
      position_storage_(KeptAllocator<int32_t>(memory)),
      front_(memory),
      scratch_(memory),
      stack_values_(memory),
      stack_indices_(memory),
      front_indices_(memory),
      front_order_(memory),
      blocks_(memory) {}

FactorWorkspace::FactorWorkspace(const SymbolicFactor& symbolic, void* caller_buffer, std::size_t caller_bytes)
    : FactorWorkspace(symbolic.memory) {
  std::size_t scratch_doubles = 0;
  for (int32_t s = 0; s < symbolic.nfronts; ++s) {
    scratch_doubles = std::max(scratch_doubles, dense::front_scratch_size(symbolic.front_rows(s), symbolic.front_cols(s)));
  }
  const auto front_doubles = static_cast<std::size_t>(symbolic.max_front_entries);
  const auto stack_doubles = static_cast<std::size_t>(symbolic.max_stack_entries);
  const auto n = static_cast<std::size_t>(symbolic.n);
  const std::size_t map_doubles = (n * sizeof(int32_t) + sizeof(double) - 1) / sizeof(double);
  const std::size_t needed = map_doubles + front_doubles + scratch_doubles + stack_doubles;

  double* base = nullptr;
  if (caller_buffer != nullptr && caller_bytes >= needed * sizeof(double)) {
    base = static_cast<double*>(caller_buffer);
  } else {
    fallback_.resize(needed);
    base = fallback_.data();
  }
  positions_ = reinterpret_cast<int32_t*>(static_cast<void*>(base));
  front_.borrow(base + map_doubles, front_doubles);
  scratch_.borrow(base + map_doubles + front_doubles, scratch_doubles);
  stack_values_.borrow(base + map_doubles + front_doubles + scratch_doubles, stack_doubles);
  stack_indices_.reserve(n);
  front_indices_.reserve(static_cast<std::size_t>(symbolic.max_front_rows));
  front_order_.reserve(static_cast<std::size_t>(symbolic.max_front_rows));
  blocks_.reserve(static_cast<std::size_t>(symbolic.nfronts) + 1);
}

FactorWorkspace::FactorWorkspace(const SymbolicFactor& symbolic) : FactorWorkspace(symbolic.memory) {
  position_storage_.assign(static_cast<std::size_t>(symbolic.n), 0);
  positions_ = position_storage_.data();
}

ContributionBlock& FactorWorkspace::push(int32_t order, int32_t delayed) {
  const int64_t entries = packed_size(order);
  stack_values_.reserve(static_cast<std::size_t>(values_top_ + entries), static_cast<std::size_t>(values_top_));
  stack_indices_.reserve(static_cast<std::size_t>(indices_top_ + order), static_cast<std::size_t>(indices_top_));
  ContributionBlock* blocks = blocks_.reserve(blocks_size_ + 1, blocks_size_);
  ContributionBlock& block = blocks[blocks_size_++];
  block.value_offset = values_top_;
  block.index_offset = indices_top_;
  block.order = order;
  block.delayed = delayed;
  values_top_ += entries;
  indices_top_ += order;
  return block;
}

void FactorWorkspace::pop_to(std::size_t depth) {
  blocks_size_ = depth;
  if (depth == 0) {
    values_top_ = 0;
    indices_top_ = 0;
  } else {
    const ContributionBlock& top = blocks_.data()[depth - 1];
    values_top_ = top.value_offset + packed_size(top.order);
    indices_top_ = top.index_offset + top.order;
  }
}

}  // namespace fenwold::engine
