// The map of the original entries into the fronts.
#pragma once

#include "engine/symbolic/symbolic_factor.h"
#include "platform/sparse_platform.h"

namespace fenwold::engine {

// Fills entry_ptr, entry_source, entry_row, entry_col and entry_permuted for the structure
// the factor was analysed from (entries of the named triangle and diagonal,
// duplicates included, each at its own value position).
void fill_entry_map(const MatrixStructureRecord& structure, SymbolicFactor& factor);

}  // namespace fenwold::engine
