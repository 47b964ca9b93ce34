// Working memory of one numeric factorization: the frontal matrix and its
// index lists, the dense kernel's scratch, the contribution stack and an
// index map, carved as the memory plan's workspace layout says. It lives in
// the caller's workspace when that holds the layout; delayed pivots can make
// fronts larger than planned, and then the extra memory comes from the kept
// allocation functions and is returned at the end.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "engine/common/kept_memory.h"
#include "engine/symbolic/symbolic_factor.h"

namespace fenwold::engine {

// A buffer of T that starts in borrowed memory and moves to owned memory when
// asked for more than it has. Owned memory is not initialised: every user
// writes before it reads.
template <class T>
class GrowableBuffer {
  static_assert(std::is_trivially_copyable_v<T>, "moved by memcpy");

 public:
  explicit GrowableBuffer(MemoryFunctions memory) : allocator_(memory) {}
  GrowableBuffer(const GrowableBuffer&) = delete;
  GrowableBuffer& operator=(const GrowableBuffer&) = delete;
  ~GrowableBuffer() { release(); }

  void borrow(T* memory, std::size_t capacity) {
    data_ = memory;
    capacity_ = capacity;
  }

  // Makes room for `count` elements, or `at_least` if more; the first `keep`
  // elements survive a move.
  T* reserve(std::size_t count, std::size_t keep = 0, std::size_t at_least = 0) {
    if (count > capacity_) {
      // Delays grow fronts a little at a time.
      const std::size_t capacity = std::max(count + count / 8, at_least);
      T* larger = allocator_.allocate(capacity);
      if (keep > 0) std::memcpy(static_cast<void*>(larger), static_cast<const void*>(data_), keep * sizeof(T));
      release();
      owned_ = larger;
      data_ = larger;
      capacity_ = capacity;
    }
    return data_;
  }

  T* data() const { return data_; }
  std::size_t capacity() const { return capacity_; }

 private:
  void release() noexcept {
    if (owned_ != nullptr) allocator_.deallocate(owned_, capacity_);
    owned_ = nullptr;
  }

  KeptAllocator<T> allocator_;
  T* owned_ = nullptr;
  T* data_ = nullptr;
  std::size_t capacity_ = 0;
};

// Entries of a packed lower triangle of the given order: column j holds rows
// j..order-1 and starts at packed_column(order, j).
inline int64_t packed_size(int32_t order) { return static_cast<int64_t>(order) * (order + 1) / 2; }
inline int64_t packed_column(int32_t order, int32_t j) {
  return static_cast<int64_t>(j) * order - static_cast<int64_t>(j) * (j - 1) / 2;
}

// A contribution block waiting on the stack for its parent front.
struct ContributionBlock {
  int64_t value_offset = 0;  // packed lower triangle of order * (order + 1) / 2 doubles
  int64_t index_offset = 0;  // order permuted indices
  int32_t order = 0;
  int32_t delayed = 0;       // the first `delayed` indices are uneliminated pivots
  bool in_overflow = false;  // in the overflow segment, not in the planned stack
};

// Told before the contribution stack writes its values up to a point: blocks
// that wait above the stack (see FactorWorkspace::keep_block_at_top) move out
// of the way first.
class StackGuard {
 public:
  virtual void before_writing(const double* values_end) = 0;

 protected:
  ~StackGuard() = default;
};

class FactorWorkspace {
 public:
  // With a caller buffer (or a temporary one when it is missing or smaller
  // than the plan's layout) sized for the whole factorization.
  FactorWorkspace(const SymbolicFactor& symbolic, void* caller_buffer, std::size_t caller_bytes);
  // Growing from nothing: for one subtree, whose needs are a fraction of the whole.
  explicit FactorWorkspace(const SymbolicFactor& symbolic);

  // Lends the front buffer memory it may use until it needs more.
  void borrow_front(double* memory, std::size_t capacity) { front_.borrow(memory, capacity); }

  // While this workspace is idle, lends `borrower` (a workspace growing from
  // nothing) slice `share` of `shares` equal slices of its scratch and of its
  // stack's values, index lists and block records. A borrower whose fronts
  // need more than its slice of the scratch (`scratch_need` doubles) takes it
  // from the bottom of its slice of the stack's values instead, when that
  // leaves half of the slice to its stack.
  void lend(int32_t share, int32_t shares, FactorWorkspace& borrower, std::size_t scratch_need);

  int32_t* position_map() { return positions_; }
  double* front(int64_t entries) { return front_.reserve(static_cast<std::size_t>(entries)); }
  double* scratch(std::size_t doubles) { return scratch_.reserve(doubles); }
  int32_t* front_indices(int32_t count) { return front_indices_.reserve(static_cast<std::size_t>(count)); }
  int32_t* front_order(int32_t count) { return front_order_.reserve(static_cast<std::size_t>(count)); }

  // Contribution stack (last in, first out). Blocks go to the planned stack
  // while it has room; delayed pivots can make blocks larger than planned,
  // and the blocks that no longer fit go on to an overflow segment of their
  // own. Moving the whole stack to a larger allocation instead would hold it
  // twice during the copy, and the planned part, the caller's memory, would
  // stay resident beside the new one.
  ContributionBlock& push(int32_t order, int32_t delayed);
  double* block_values(const ContributionBlock& block) {
    return (block.in_overflow ? overflow_values_.data() : stack_values_.data()) + block.value_offset;
  }
  int32_t* block_indices(const ContributionBlock& block) {
    return (block.in_overflow ? overflow_indices_.data() : stack_indices_.data()) + block.index_offset;
  }
  std::size_t stack_depth() const { return blocks_size_; }
  const ContributionBlock& block(std::size_t i) const { return blocks_.data()[i]; }
  void pop_to(std::size_t depth);

  // With the stack holding one block in its planned part: moves the block's
  // values to the top of the stack's memory (of the room below the blocks
  // kept before), ending at most `ceiling` values from its start, lowers the
  // room the stack grows into to below them, empties the stack, and returns
  // where the values now are. The block stays there while this workspace
  // goes on with other fronts, whose blocks go past the plan when the room
  // left cannot hold them. Returns null, changing nothing, when the stack
  // holds anything else or the block does not fit below the ceiling.
  double* keep_block_at_top(int64_t ceiling);
  // Where the stack's values start (the memory a kept block lies in).
  double* stack_values_start() const { return stack_values_.data(); }
  void set_stack_guard(StackGuard* guard) { guard_ = guard; }

 private:
  explicit FactorWorkspace(MemoryFunctions memory);
  // Values the stack may hold in its planned part: below the kept blocks.
  int64_t stack_values_room() const {
    return values_ceiling_ >= 0 ? values_ceiling_ : static_cast<int64_t>(stack_values_.capacity());
  }

  KeptVector<double> fallback_;  // used when the caller's buffer is missing or too small
  KeptVector<int32_t> position_storage_;
  int32_t* positions_ = nullptr;
  GrowableBuffer<double> front_;
  GrowableBuffer<double> scratch_;
  GrowableBuffer<double> stack_values_;
  GrowableBuffer<int32_t> stack_indices_;
  GrowableBuffer<int32_t> front_indices_;
  GrowableBuffer<int32_t> front_order_;
  GrowableBuffer<ContributionBlock> blocks_;
  std::size_t blocks_size_ = 0;
  int64_t values_top_ = 0;
  int64_t indices_top_ = 0;
  int64_t values_ceiling_ = -1;  // below the kept blocks; -1: the whole capacity
  StackGuard* guard_ = nullptr;
  // Blocks from first_overflow_block_ up are in the overflow segment.
  static constexpr std::size_t kNoOverflow = SIZE_MAX;
  GrowableBuffer<double> overflow_values_;
  GrowableBuffer<int32_t> overflow_indices_;
  std::size_t first_overflow_block_ = kNoOverflow;
  int64_t overflow_values_top_ = 0;
  int64_t overflow_indices_top_ = 0;
};

}  // namespace fenwold::engine
