// The adjacency graph of a symmetric matrix given by one stored triangle: the
// input of every ordering and of the symbolic analysis.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/sparse_platform.h"

namespace fenwold::engine {

// Whether the stored entry (row, col) takes part in the matrix: entries of the
// named triangle and of the diagonal do; entries strictly inside the other
// triangle are ignored everywhere.
inline bool in_named_triangle(int32_t row, int32_t col, bool lower) { return lower ? row >= col : row <= col; }

// Both triangles, no diagonal, no duplicates; the neighbours of every vertex
// ascending. Index type int32 because AMD, COLAMD and METIS take 32-bit
// arrays.
struct SymmetricPattern {
  int32_t n = 0;
  std::vector<int32_t> start;     // n + 1
  std::vector<int32_t> adjacent;  // start[n] entries

  int32_t degree(int32_t vertex) const { return start[vertex + 1] - start[vertex]; }
  int64_t edge_entries() const { return static_cast<int64_t>(adjacent.size()); }
};

// Builds the pattern of a validated structure (see argument_check.h); the
// triangle is taken from its attributes. Throws std::length_error when the
// pattern needs more than 2^31 - 1 entries.
SymmetricPattern build_symmetric_pattern(const MatrixStructureRecord& structure);

}  // namespace fenwold::engine
