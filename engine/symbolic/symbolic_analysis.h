// The symbolic analysis as one call: ordering, elimination tree, fronts, row
// lists, entry map and predictions, all in near-linear time (the orderings
// themselves aside).
#pragma once

#include <cstdint>
#include <memory>

#include "platform/sparse_platform.h"
#include "engine/symbolic/ordering_choice.h"
#include "engine/symbolic/symbolic_factor.h"

namespace fenwold::engine {

struct SymbolicFactorRelease {
  void operator()(SymbolicFactor* factor) const noexcept {
    if (factor != nullptr) destroy_kept(factor->memory, factor);
  }
};
using SymbolicFactorPtr = std::unique_ptr<SymbolicFactor, SymbolicFactorRelease>;

// Arguments must have passed symbolic_argument_error, and options must carry
// non-null allocation and release functions: everything of the result is
// allocated through them. Throws std::bad_alloc when memory runs out.
SymbolicFactorPtr analyse_symmetric(uint8_t factorization_type, const MatrixStructureRecord& structure,
                                    const SymbolicOptionsRecord& options, const AnalysisSettings& settings = {});

}  // namespace fenwold::engine
