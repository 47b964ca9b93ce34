// Symmetric scaling of the matrix before factorization: it improves pivot
// choices on badly scaled systems and leaves the inertia unchanged.
#pragma once

#include <cstdint>

#include "engine/symbolic/symbolic_factor.h"

namespace fenwold::engine {

struct ScalingResult {
  bool finite = true;       // every value the factorization uses is finite
  bool by_matching = false; // SparseScalingMatching chose the matching over equilibration
};

// Fills scaling[k] (permuted index k) for the given method: SparseScalingDefault
// equilibrates (iterated infinity-norm scaling); SparseScalingMatching does
// too and, when that leaves a small diagonal entry, scales by a
// maximum-product matching instead (see needs_matching in scaling.cpp);
// SparseScalingUser takes user_scaling by original index, SparseScalingNone
// (and any other code) uses 1. `sweep` is scratch of n doubles, so that a
// refactor that keeps the equilibration allocates nothing (the matching
// works in memory of its own).
ScalingResult compute_scaling(const SymbolicFactor& symbolic, const double* values, int32_t method,
                              const double* user_scaling, double* scaling, double* sweep);

// The largest magnitude of the scaled matrix S A S (finite values only).
double largest_scaled_entry(const SymbolicFactor& symbolic, const double* values, const double* scaling);

}  // namespace fenwold::engine
