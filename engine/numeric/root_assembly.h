// Assembly of a root front that hands its children's contribution blocks back
// to the kernel as it consumes them. At a root the factorization's resident
// memory can peak: all of L before it, the root's own block of L being
// written and, on the stack, its children's blocks, which on saddle-point
// systems with wide separators are larger than the root's block. Assembled a
// few columns at a time, the root's columns are written while the blocks'
// consumed pages are released, so the two are resident together only a panel
// at a time.
//
// It lowers the peak only where the root's columns are not resident yet, in a
// first factorization: a refactor writes over values already resident and
// does not release. Its stack writes the released pages again, each a page
// fault and a zeroed page, once; the memory plan turns the release on only
// where it lowers the predicted peak by a good share and the faults are a
// small fraction of a factorization (SymbolicFactor::release_root_blocks).
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/dense/front_layout.h"
#include "engine/numeric/factor_workspace.h"
#include "engine/symbolic/symbolic_factor.h"

namespace fenwold::engine {

// Zeroes and assembles the root front s into F (the original entries and
// the blocks from first_child_block to the top of the workspace's stack),
// with the same additions in the same order as a whole-front assembly, so
// that F is bitwise the same; returns the bytes of whole pages released.
// Returns -1, doing nothing, where the blocks do not allow it: a block with
// delayed pivots (their rows land out of column order), a block in the
// stack's overflow segment, or indices out of the front's order. The
// workspace's position map must hold the front's positions.
int64_t assemble_root_releasing_blocks(const SymbolicFactor& symbolic, int32_t s, const double* values,
                                       const double* scaling, FactorWorkspace& workspace,
                                       std::size_t first_child_block, double* F, const dense::FrontLayout& layout);

}  // namespace fenwold::engine
