// Byte sizes of the numeric factorization and of its workspace, shared by the
// symbolic analysis (which predicts them) and the numeric factorization (which
// lays its memory out by the same rules).
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/symbolic/symbolic_factor.h"

namespace fenwold::engine {

// Per front: m index entries and an m x c block of L (the c x c diagonal block
// included); per column: d, e, pivot kind and the scaling factor.
std::size_t predicted_factor_bytes(const SymbolicFactor& symbolic, std::size_t value_bytes);

// The frontal matrix of the largest front, the peak of the contribution stack,
// the dense kernel's scratch and an n-entry index map.
std::size_t predicted_workspace_bytes(const SymbolicFactor& symbolic, std::size_t value_bytes);

}  // namespace fenwold::engine
