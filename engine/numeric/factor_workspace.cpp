#include "engine/numeric/factor_workspace.h"

#include <cstring>

namespace fenwold::engine {
namespace {

// The layout starts every part on a boundary fit for its type.
template <class T>
T* part_at(unsigned char* base, std::size_t offset) {
  return static_cast<T*>(static_cast<void*>(base + offset));
}

}  // namespace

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
  const WorkspaceLayout& layout = symbolic.workspace;
  auto* base = static_cast<unsigned char*>(caller_buffer);
  if (base == nullptr || caller_bytes < layout.end) {
    fallback_.resize((layout.end + sizeof(double) - 1) / sizeof(double));
    base = static_cast<unsigned char*>(static_cast<void*>(fallback_.data()));
  }
  positions_ = part_at<int32_t>(base, layout.positions);
  front_.borrow(part_at<double>(base, layout.front), static_cast<std::size_t>(symbolic.max_buffered_front_entries));
  scratch_.borrow(part_at<double>(base, layout.scratch), static_cast<std::size_t>(symbolic.max_scratch_entries));
  stack_values_.borrow(part_at<double>(base, layout.stack_values), static_cast<std::size_t>(symbolic.max_stack_entries));
  blocks_.borrow(part_at<ContributionBlock>(base, layout.stack_blocks),
                 static_cast<std::size_t>(symbolic.max_stack_blocks));
  stack_indices_.borrow(part_at<int32_t>(base, layout.stack_indices),
                        static_cast<std::size_t>(symbolic.max_stack_indices));
  front_indices_.borrow(part_at<int32_t>(base, layout.front_indices), static_cast<std::size_t>(symbolic.max_front_rows));
  front_order_.borrow(part_at<int32_t>(base, layout.front_order), static_cast<std::size_t>(symbolic.max_front_rows));
}

FactorWorkspace::FactorWorkspace(const SymbolicFactor& symbolic) : FactorWorkspace(symbolic.memory) {
  position_storage_.assign(static_cast<std::size_t>(symbolic.n), 0);
  positions_ = position_storage_.data();
}

namespace {

template <class T>
void lend_slice(const GrowableBuffer<T>& lender, int32_t share, int32_t shares, GrowableBuffer<T>& borrower) {
  const std::size_t slice = lender.capacity() / static_cast<std::size_t>(shares);
  if (slice > 0) borrower.borrow(lender.data() + slice * static_cast<std::size_t>(share), slice);
}

}  // namespace

void FactorWorkspace::lend(int32_t share, int32_t shares, FactorWorkspace& borrower) {
  lend_slice(scratch_, share, shares, borrower.scratch_);
  lend_slice(stack_values_, share, shares, borrower.stack_values_);
  lend_slice(stack_indices_, share, shares, borrower.stack_indices_);
  lend_slice(blocks_, share, shares, borrower.blocks_);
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
