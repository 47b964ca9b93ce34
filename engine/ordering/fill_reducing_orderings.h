// Fill-reducing orderings of a symmetric pattern from the ordering libraries.
// Each returns perm with perm[k] = the vertex eliminated k-th, and throws
// std::bad_alloc when the library runs out of memory.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/ordering/symmetric_pattern.h"

namespace fenwold::engine {

// Approximate minimum degree (SuiteSparse AMD, default controls).
std::vector<int32_t> amd_ordering(const SymmetricPattern& pattern);

// Column approximate minimum degree (SuiteSparse COLAMD) applied to the
// symmetric pattern taken as an ordinary n x n matrix.
std::vector<int32_t> colamd_ordering(const SymmetricPattern& pattern);

// Whether METIS orders the graph as a mesh: one refinement pass per
// separator instead of its default ten. Meshes have narrow breadth-first
// levels; KKT systems and denser graphs, which need the passes, wide ones.
bool mesh_like(const SymmetricPattern& pattern);

// Nested dissection with METIS: METIS_NodeND (refinement as mesh_like says), or on graphs
// of at least 32 000 vertices whose vertices METIS would not merge, the
// dissection below with leaves of at most 1 000 vertices.
std::vector<int32_t> metis_ordering(const SymmetricPattern& pattern);

// Nested dissection by METIS's vertex separators (METIS_ComputeVertexSeparator)
// down to subgraphs of at most `leaf` vertices, which AMD orders; each
// separator is ordered after the two parts it separates.
std::vector<int32_t> partial_dissection_ordering(const SymmetricPattern& pattern, int32_t leaf);

}  // namespace fenwold::engine
