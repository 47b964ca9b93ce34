// Forward, diagonal and backward substitution with a numeric factorization,
// for k right-hand sides at once.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/numeric/numeric_factor.h"

namespace fenwold::engine {

std::size_t solve_workspace_static_bytes(const NumericFactor& factor);
std::size_t solve_workspace_per_rhs_bytes(const NumericFactor& factor);

// Overwrites the n x nrhs column-major X (leading dimension ld >= n) with the
// solutions. workspace holds the static part plus nrhs per-column parts, and
// is aligned for doubles. Calls no BLAS, so it needs no BLAS buffer.
void solve_in_place(const NumericFactor& factor, double* X, int32_t nrhs, int64_t ld, void* workspace);

}  // namespace fenwold::engine
