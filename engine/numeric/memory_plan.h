// The memory plan of a factorization without delayed pivots: where each
// front's part of the factor goes, and how the workspace is carved. The
// symbolic analysis lays it out once (plan_memory) and stores it in the
// symbolic factor; the size predictions of the symbolic record, the factor's
// reservation, the subtree regions and the workspace all read it, so they
// cannot disagree.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/dense/front_layout.h"
#include "engine/symbolic/symbolic_factor.h"

namespace fenwold::engine {

// Fronts of fewer entries than this (m * m) are always assembled in the
// workspace's front buffer, which they keep warm in cache from one to the
// next; larger ones are factored in place in L where there is room (see
// SymbolicFactor::max_buffered_front_entries). 64 Ki entries is 512 KiB.
inline constexpr int64_t kInPlaceFrontEntries = int64_t{1} << 16;

// The layout of a front of order m follows the same size class: large fronts
// keep their contribution block apart, as a blocked lower triangle, which
// stores about half of what the square does below a thin front's fully summed
// columns; small ones stay square, where assembly needs no layout arithmetic.
inline dense::FrontLayout front_layout(int32_t m, int32_t fully_summed) {
  return dense::FrontLayout{m, fully_summed, static_cast<int64_t>(m) * m >= kInPlaceFrontEntries};
}

// Room of the workspace's contribution stack for values and for indices: the
// planned peaks, with room for growth by delayed pivots where the
// factorization type may delay.
int64_t stack_value_capacity(const SymbolicFactor& symbolic);
int64_t stack_index_capacity(const SymbolicFactor& symbolic);

// Fills value_ptr, max_scratch_entries and workspace from the fronts and the
// stack peaks (which must be in place).
void plan_memory(SymbolicFactor& symbolic);

// The workspace carved for values of `value_bytes` each (8: the layout the
// numeric factorization uses, stored as symbolic.workspace).
WorkspaceLayout lay_out_workspace(const SymbolicFactor& symbolic, std::size_t value_bytes);

// Bytes of the factor's arrays for values of `value_bytes` each: per front its
// m x c block of L, its m indices and its record; per column d, e, the
// scaling factor and the pivot kind.
std::size_t factor_bytes(const SymbolicFactor& symbolic, std::size_t value_bytes);

// Bytes of the workspace for values of `value_bytes` each.
std::size_t workspace_bytes(const SymbolicFactor& symbolic, std::size_t value_bytes);

}  // namespace fenwold::engine
