/*
 * Sums factor entries and flops over the fronts and records the largest front, once the front
 * sizes are set.
 */
#include <algorithm>

#include "engine/symbolic/front_partition.h"
#include "engine/symbolic/predictions.h"

namespace fenwold::engine {

void fill_predictions(SymbolicFactor& factor) {
  factor.nnz_l = 0;
  factor.flops = 0.0;
  factor.max_front_rows = 0;
  factor.max_front_entries = 0;
  for (int32_t s = 0; s < factor.nfronts; ++s) {
    const int64_t m = factor.front_rows(s);
    const int64_t c = factor.front_cols(s);
    // Each eliminated column is one entry shorter than the last: m = 5, c = 2 gives 5 + 4 = 10 - 1
    // = 9.
    factor.nnz_l += m * c - c * (c - 1) / 2;
    factor.flops += front_flops(m, c);
    factor.max_front_rows = std::max(factor.max_front_rows, m);
    factor.max_front_entries = std::max(factor.max_front_entries, m * m);
  }
}

}  // namespace fenwold::engine
