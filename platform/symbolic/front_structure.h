// The parts of the symbolic factor that depend on the row structure: row
// lists of the fronts, the map of the original entries into them, and the
// predictions derived from front sizes.
#pragma once

#include "platform/ordering/symmetric_pattern.h"
#include "platform/sparse_platform.h"
#include "platform/symbolic/symbolic_factor.h"

namespace fenwold::engine {

// Fills rows. Needs perm, iperm, super_start, children and row_ptr sized by
// the predicted front orders; throws std::logic_error if a front's rows do
// not match its prediction. Rows of front s: the union over its columns c of
// A(c:, c) and, for every child front, the child's rows below the child's
// own columns; every row below s's columns is an ancestor column of s.
void fill_front_rows(const SymmetricPattern& pattern, SymbolicFactor& factor);

// Fills entry_ptr, entry_source, entry_row and entry_col for the structure
// the factor was analysed from (entries of the named triangle and diagonal,
// duplicates included, each at its own value position).
void fill_entry_map(const MatrixStructureRecord& structure, SymbolicFactor& factor);

// Fills nnz_l, flops, max_front_rows and max_front_entries from the fronts.
void fill_predictions(SymbolicFactor& factor);

}  // namespace fenwold::engine
