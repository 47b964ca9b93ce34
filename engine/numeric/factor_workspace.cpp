/*
 * Carves the planned buffers out of one block of memory, or lets them grow from nothing, and runs
 * the contribution stack on top of them. Pushing and popping only move offsets: the record of the
 * last surviving block tells where the next one starts, so blocks must leave in reverse order of
 * arrival. A block lies either in the planned stack or in the overflow segment, and one depth,
 * first_overflow_block_, separates the two. Kept blocks lower the room of the planned stack from
 * above through values_ceiling_, while pushes fill it from below.
 */
#include "engine/numeric/factor_workspace.h"

#include <algorithm>
#include <cstring>

#include "engine/common/address_space.h"
#include "engine/numeric/memory_plan.h"

namespace fenwold::engine {
namespace {

// The layout starts every part on a boundary fit for its type.
template <class T>
T* part_at(unsigned char* base, std::size_t offset) {
  return static_cast<T*>(static_cast<void*>(base + offset));
}

}  // namespace

// Every buffer starts with capacity zero. Borrowed memory is never freed by a buffer, and the
// overflow buffers are never lent any, so they allocate at the first block that does not fit.
FactorWorkspace::FactorWorkspace(MemoryFunctions memory)
    : fallback_(KeptAllocator<double>(memory)),
      position_storage_(KeptAllocator<int32_t>(memory)),
      front_(memory),
      scratch_(memory),
      stack_values_(memory),
      stack_indices_(memory),
      front_indices_(memory),
      front_order_(memory),
      blocks_(memory),
      overflow_values_(memory),
      overflow_indices_(memory) {}

FactorWorkspace::FactorWorkspace(const SymbolicFactor& symbolic, void* caller_buffer, std::size_t caller_bytes)
    : FactorWorkspace(symbolic.memory) {
  const WorkspaceLayout& layout = symbolic.workspace;
  auto* base = static_cast<unsigned char*>(caller_buffer);
  if (base == nullptr || caller_bytes < layout.end) {
    // Rounded up to whole doubles, which also aligns the base for them: a layout of 20 bytes takes
    // (20 + 7) / 8 = 3 doubles.
    fallback_.resize((layout.end + sizeof(double) - 1) / sizeof(double));
    base = static_cast<unsigned char*>(static_cast<void*>(fallback_.data()));
  }
  positions_ = part_at<int32_t>(base, layout.positions);
  front_.borrow(part_at<double>(base, layout.front), static_cast<std::size_t>(symbolic.max_buffered_front_entries));
  scratch_.borrow(part_at<double>(base, layout.scratch), static_cast<std::size_t>(symbolic.max_scratch_entries));
  stack_values_.borrow(part_at<double>(base, layout.stack_values),
                       static_cast<std::size_t>(stack_value_capacity(symbolic)));
  blocks_.borrow(part_at<ContributionBlock>(base, layout.stack_blocks),
                 static_cast<std::size_t>(symbolic.max_stack_blocks));
  stack_indices_.borrow(part_at<int32_t>(base, layout.stack_indices),
                        static_cast<std::size_t>(stack_index_capacity(symbolic)));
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
  // The division rounds down and leaves the remainder unlent: a capacity of 10 in 4 shares gives
  // slices of 2, and share 3 gets elements 6 and 7. An empty slice is not lent, so the borrower
  // allocates for itself.
  const std::size_t slice = lender.capacity() / static_cast<std::size_t>(shares);
  if (slice > 0) borrower.borrow(lender.data() + slice * static_cast<std::size_t>(share), slice);
}

}  // namespace

void FactorWorkspace::lend(int32_t share, int32_t shares, FactorWorkspace& borrower, std::size_t scratch_need) {
  lend_slice(scratch_, share, shares, borrower.scratch_);
  lend_slice(stack_values_, share, shares, borrower.stack_values_);
  // The scratch is sized for the largest front of all, and the subtrees'
  // largest fronts often need more than an equal share of it; memory of the
  // borrower's own would add to the peak of a refactor, where the stack
  // slices are resident already and a subtree's stack rarely fills its slice.
  const std::size_t stack_slice = borrower.stack_values_.capacity();
  // With a stack slice of 1000 and a scratch slice of 300, a need of 400 takes the first 400
  // doubles and leaves 600 to the stack. A need of 600 exceeds half the slice, so the scratch
  // keeps its 300 and moves to owned memory when asked for more.
  if (scratch_need > borrower.scratch_.capacity() && scratch_need <= stack_slice / 2) {
    double* bottom = borrower.stack_values_.data();
    borrower.scratch_.borrow(bottom, scratch_need);
    borrower.stack_values_.borrow(bottom + scratch_need, stack_slice - scratch_need);
  }
  lend_slice(stack_indices_, share, shares, borrower.stack_indices_);
  lend_slice(blocks_, share, shares, borrower.blocks_);
}

ContributionBlock& FactorWorkspace::push(int32_t order, int32_t delayed) {
  const int64_t entries = packed_size(order);
  ContributionBlock* blocks = blocks_.reserve(blocks_size_ + 1, blocks_size_);
  ContributionBlock& block = blocks[blocks_size_];
  block.order = order;
  block.delayed = delayed;
  // Once one block has overflowed, later ones follow it even if they would fit the planned stack;
  // otherwise a single depth could not separate the segments and pop_to would restore the wrong
  // tops.
  const bool fits = first_overflow_block_ == kNoOverflow && values_top_ + entries <= stack_values_room() &&
                    indices_top_ + order <= static_cast<int64_t>(stack_indices_.capacity());
  if (fits) {
    if (guard_ != nullptr) guard_->before_writing(stack_values_.data() + values_top_ + entries);
    block.in_overflow = false;
    block.value_offset = values_top_;
    block.index_offset = indices_top_;
    values_top_ += entries;
    indices_top_ += order;
  } else {
    if (first_overflow_block_ == kNoOverflow) first_overflow_block_ = blocks_size_;
    const auto values_needed = static_cast<std::size_t>(overflow_values_top_ + entries);
    const auto indices_needed = static_cast<std::size_t>(overflow_indices_top_ + order);
    // Where unwritten address space is free, the segment is reserved at twice
    // the need and at least the planned stack's size, so that it rarely moves:
    // a move holds its blocks twice.
    const bool roomy = (values_needed > overflow_values_.capacity() || indices_needed > overflow_indices_.capacity()) &&
                       unwritten_reservations_are_free();
    // A move invalidates pointers into the segment but not the records, which hold offsets. The
    // larger minimum counts only for a buffer that itself lacks room.
    overflow_values_.reserve(values_needed, static_cast<std::size_t>(overflow_values_top_),
                             roomy ? std::max(2 * values_needed, stack_values_.capacity()) : 0);
    overflow_indices_.reserve(indices_needed, static_cast<std::size_t>(overflow_indices_top_),
                              roomy ? std::max(2 * indices_needed, stack_indices_.capacity()) : 0);
    block.in_overflow = true;
    block.value_offset = overflow_values_top_;
    block.index_offset = overflow_indices_top_;
    overflow_values_top_ += entries;
    overflow_indices_top_ += order;
  }
  ++blocks_size_;
  return block;
}

double* FactorWorkspace::keep_block_at_top(int64_t ceiling) {
  if (blocks_size_ != 1 || first_overflow_block_ != kNoOverflow) return nullptr;
  const ContributionBlock& only = blocks_.data()[0];
  const int64_t entries = packed_size(only.order);
  // With room for 100 values, a ceiling of 80 and a block of order 4 (10 entries), the block moves
  // to 70..79 and the room becomes 70, so the next kept block ends at or below 70.
  const int64_t top = std::min(stack_values_room(), ceiling);
  const int64_t start = top - entries;
  if (start < only.value_offset) return nullptr;
  double* values = stack_values_.data();
  // Source and destination overlap when the block fills more than half of the space below top,
  // hence memmove.
  std::memmove(values + start, values + only.value_offset, static_cast<std::size_t>(entries) * sizeof(double));
  values_ceiling_ = start;
  blocks_size_ = 0;
  values_top_ = 0;
  // The block's indices are not moved, and the next planned push reuses their place.
  indices_top_ = 0;
  return values + start;
}

void FactorWorkspace::pop_to(std::size_t depth) {
  blocks_size_ = depth;
  // With first_overflow_block_ at 2, popping to depth 2 leaves blocks 0 and 1, both planned, so
  // pushes may use the planned stack again; depth 3 still holds an overflow block.
  if (first_overflow_block_ != kNoOverflow && depth <= first_overflow_block_) {
    first_overflow_block_ = kNoOverflow;
    overflow_values_top_ = 0;
    overflow_indices_top_ = 0;
  }
  // values_ceiling_ stays as it is, so kept blocks survive an emptied stack.
  if (depth == 0) {
    values_top_ = 0;
    indices_top_ = 0;
    return;
  }
  const ContributionBlock& top = blocks_.data()[depth - 1];
  const int64_t values_end = top.value_offset + packed_size(top.order);
  const int64_t indices_end = top.index_offset + top.order;
  // Only the segment of the top block needs a new top: while an overflow block remains, no planned
  // block has been popped.
  if (top.in_overflow) {
    overflow_values_top_ = values_end;
    overflow_indices_top_ = indices_end;
  } else {
    values_top_ = values_end;
    indices_top_ = indices_end;
  }
}

}  // namespace fenwold::engine
