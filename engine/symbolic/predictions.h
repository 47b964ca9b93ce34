// Predictions derived from the front sizes.
#pragma once

#include "engine/symbolic/symbolic_factor.h"

namespace fenwold::engine {

// Fills nnz_l, flops, max_front_rows and max_front_entries from the fronts.
void fill_predictions(SymbolicFactor& factor);

}  // namespace fenwold::engine
