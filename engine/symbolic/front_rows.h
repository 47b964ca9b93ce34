// Row lists of the fronts.
#pragma once

#include "engine/ordering/symmetric_pattern.h"
#include "engine/symbolic/symbolic_factor.h"

namespace fenwold::engine {

// Fills rows. Needs perm, iperm, front_start, children and row_ptr sized by
// the predicted front orders; throws std::logic_error if a front's rows do
// not match its prediction. Rows of front s: the union over its columns c of
// A(c:, c) and, for every child front, the child's rows below the child's
// own columns; every row below s's columns is an ancestor column of s.
void fill_front_rows(const SymmetricPattern& pattern, SymbolicFactor& factor);

}  // namespace fenwold::engine
