// Delayed pivots that no later elimination can turn into acceptable ones,
// recognised when their parent front is about to be assembled, so that they
// become zero pivots there instead of travelling on.
//
// A delayed column arrives complete: its entries in the parent front come only
// from its own child's contribution block, so delayed columns of different
// children do not meet, and the parent's own entries never touch them. Take
// the delayed columns whose entries among the delayed rows (their diagonal
// included) are all at or below the zero tolerance, and call B their entries
// in the parent's static rows (own columns and rows below). A column whose B
// part is a combination of the B parts of other such columns, kept ones, is
// turned by the congruence that subtracts that combination into a column with
// no entry above the zero tolerance: the matrix has a direction it cannot
// resolve, and the column is a zero pivot whatever the parent and its
// ancestors do. Replacing it by a zero pivot changes the congruent matrix only
// in entries at or below the zero tolerance (the combination's coefficients
// are bounded so that they cannot lift the small entries above it), and the
// kept columns are left exactly as they are; so the decision is the one the
// zero tolerance would take with the whole matrix, and the inertia of the rest
// is untouched. Without it, such columns pile up as fully summed columns of
// one dense front near the root (an arrowhead with tiny diagonal delays all
// but its last column into a dense root of order n).
//
// The dependencies are looked for only where they are certain to exist: when
// more such columns arrive than there are static rows they couple to. With no
// more of them than coupled rows, only those without any coupling above the
// tolerance are decided, and the rest can at most double the front's order:
// this bounds what negligible delayed columns can add to any front, at a cost
// of a scan of their blocks when nothing is to be found. The test is
// conservative: a dependency that only holds up to rounding (a combination
// leaving residues above the zero tolerance) keeps the column.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/common/kept_memory.h"
#include "engine/numeric/factor_workspace.h"

namespace fenwold::engine {

// Position-map mark of a delayed column decided as a zero pivot.
inline constexpr int32_t kDecidedZeroPivot = -1;

// Examines the delayed columns of the contribution blocks on the stack from
// `first_block` on. On entry positions[rows[r]] = r for the front's static
// rows r < static_rows. On return every delayed index of those blocks has
// positions[index] >= 0, or kDecidedZeroPivot when it was decided a zero
// pivot; those indices are appended to `decided`. Temporary memory comes from
// `memory`.
void decide_dependent_delays(FactorWorkspace& workspace, std::size_t first_block, int32_t static_rows,
                             double zero_tolerance, MemoryFunctions memory, int32_t* positions,
                             KeptVector<int32_t>& decided);

}  // namespace fenwold::engine
