/*
 * Adds up bytes for the factor and its workspace from the planned front sizes alone, so delayed
 * pivots, which enlarge fronts, are not counted; value_bytes sets the width of a value.
 */
#include "engine/numeric/layout.h"

#include <algorithm>

#include "engine/dense/factor_front.h"

namespace fenwold::engine {

std::size_t predicted_factor_bytes(const SymbolicFactor& symbolic, std::size_t value_bytes) {
  std::size_t values = 0;
  std::size_t indices = 0;
  for (int32_t s = 0; s < symbolic.nfronts; ++s) {
    const auto m = static_cast<std::size_t>(symbolic.front_rows(s));
    const auto c = static_cast<std::size_t>(symbolic.front_cols(s));
    // A front of 5 rows and 2 columns adds 10 values and 5 indices.
    values += m * c;
    indices += m;
  }
  const auto n = static_cast<std::size_t>(symbolic.n);
  values += 3 * n;  // d, e, scaling
  return values * value_bytes + indices * sizeof(int32_t) + n * sizeof(int8_t) +
         static_cast<std::size_t>(symbolic.nfronts) * 4 * sizeof(int64_t);
}

std::size_t predicted_workspace_bytes(const SymbolicFactor& symbolic, std::size_t value_bytes) {
  std::size_t scratch = 0;
  for (int32_t s = 0; s < symbolic.nfronts; ++s) {
    // Scratch is the maximum over the fronts, not a sum, as one front at a time uses it.
    scratch = std::max(scratch, dense::front_scratch_size(symbolic.front_rows(s), symbolic.front_cols(s)));
  }
  // The separate peaks are added even if they occur at different fronts.
  const auto values = static_cast<std::size_t>(symbolic.max_front_entries) +
                      static_cast<std::size_t>(symbolic.max_stack_entries) + scratch;
  return values * value_bytes + static_cast<std::size_t>(symbolic.n) * sizeof(int32_t);
}

}  // namespace fenwold::engine
