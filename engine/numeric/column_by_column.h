// Column-by-column LDL^T for factors so sparse that the multifrontal
// method's work per front (assembling a dense front, pushing and merging
// contribution blocks, setting up the dense kernel) costs more than the
// arithmetic it organises.
#pragma once

#include <cstdint>

#include "engine/numeric/front_step.h"
#include "engine/numeric/numeric_factor.h"

namespace fenwold::engine {

// Whether the analysed structure is that sparse: nearly every front a single
// column, and few predicted flops per entry of L (see column_by_column.cpp).
bool column_by_column_pays(const SymbolicFactor& symbolic);

// A left-looking factorization with 1x1 pivots in the analysis order, each
// column brought up to date from the columns of L with an entry in its row
// and stored where a factorization without delayed pivots puts it (front
// records, index lists, blocks of L, d, e and kind). Sets nothing else.
//
// Every pivot is the diagonal, in order, and must pass the threshold test of
// threshold partial pivoting (dense::diagonal_passes; for Unpivoted, exceed the
// zero tolerance). It returns false, leaving the factor's contents
// meaningless, at the first pivot that does not, at a multiplier that is not
// finite, and for static Bunch-Kaufman, which it does not do: the caller then
// runs the multifrontal factorization, whose pivoting (2x2 pivots, delays,
// zero pivots) decides. Where both succeed they may differ in a column whose
// diagonal passes but where the front kernel finds a 2x2 pivot with smaller
// multipliers; both bound every multiplier by 1/u.
bool factorize_column_by_column(const FactorContext& context, NumericFactor& factor);

}  // namespace fenwold::engine
