// The memory plan of a factorization without delayed pivots: where each
// front's part of the factor goes, and how the workspace is carved. The
// symbolic analysis lays it out once (plan_memory) and stores it in the
// symbolic factor; the size predictions of the symbolic record, the factor's
// reservation, the subtree regions and the workspace all read it, so they
// cannot disagree.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/symbolic/symbolic_factor.h"

namespace fenwold::engine {

// Fronts of fewer entries than this (m * m) are always assembled in the
// workspace's front buffer, which they keep warm in cache from one to the
// next; larger ones are factored in place in L where there is room (see
// SymbolicFactor::max_buffered_front_entries). 64 Ki entries is 512 KiB.
inline constexpr int64_t kInPlaceFrontEntries = int64_t{1} << 16;

inline bool may_factor_in_place(int64_t front_entries) { return front_entries >= kInPlaceFrontEntries; }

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
