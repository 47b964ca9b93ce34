// Symmetric scaling of the matrix before factorization: it improves pivot
// choices on badly scaled systems and leaves the inertia unchanged.
#pragma once

#include <cstdint>

#include "engine/symbolic/symbolic_factor.h"

namespace fenwold::engine {

struct ScalingResult {
  bool finite = true;       // every value the factorization uses is finite
  double max_abs = 0.0;     // largest magnitude of the scaled matrix
};

// Fills scaling[k] (permuted index k) for the given method: SparseScalingDefault
// equilibrates (iterated infinity-norm scaling), SparseScalingUser takes
// user_scaling by original index, SparseScalingNone uses 1. `sweep` is
// scratch of n doubles, so that a refactor allocates nothing.
ScalingResult compute_scaling(const SymbolicFactor& symbolic, const double* values, int32_t method,
                              const double* user_scaling, double* scaling, double* sweep);

}  // namespace fenwold::engine
