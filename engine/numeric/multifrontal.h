// Multifrontal numeric factorization over the assembly tree.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/numeric/numeric_factor.h"

namespace fenwold::engine {

// Factors the values (positions as in the analysed structure) into `factor`,
// replacing what it held and reusing its storage. Sets factor.status and the
// inertia counts. `workspace` may be null. Runs on up to `threads` threads at
// once, each calling BLAS, for which the caller holds a reservation of as many
// BLAS buffers (dense/blas_buffers.h). Throws std::bad_alloc when memory runs
// out.
void factorize(const double* values, const NumericOptionsRecord& options, NumericFactor& factor, void* workspace,
               std::size_t workspace_bytes, int32_t threads);

}  // namespace fenwold::engine
