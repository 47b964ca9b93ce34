// Validation of the arguments of the symbolic analysis, before anything is
// allocated that could outlive the call.
#pragma once

#include <cstdint>

#include "platform/sparse_platform.h"

namespace fenwold::engine {

// nullptr when the analysis can proceed, otherwise what is wrong. May throw
// std::bad_alloc (checking a user order needs n bytes).
const char* symbolic_argument_error(uint8_t factorization_type, const MatrixStructureRecord& structure,
                                    const SymbolicOptionsRecord& options);

}  // namespace fenwold::engine
