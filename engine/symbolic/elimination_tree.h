// Elimination tree, its postorder and the column counts of L: the near-linear
// kernel of the symbolic analysis. Columns are "permuted" indices: column k
// is vertex perm[k] of the pattern, and iperm is the inverse of perm.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/ordering/symmetric_pattern.h"

namespace fenwold::engine {

// parent[k] of every permuted column, -1 for a root (Liu's algorithm with
// path compression, O(nnz * alpha)).
std::vector<int32_t> elimination_tree(const SymmetricPattern& pattern, const std::vector<int32_t>& perm,
                                      const std::vector<int32_t>& iperm);

// A postorder of the forest: post[k] is the node visited k-th; children are
// visited in increasing order and the roots too.
std::vector<int32_t> tree_postorder(const std::vector<int32_t>& parent);

// Number of entries of every column of L, diagonal included, in
// O(nnz * alpha) (Gilbert, Ng and Peyton: row subtrees seen through their
// leaves and least common ancestors). Requires the permutation to be a
// postorder of its own elimination tree, so every subtree is a contiguous
// range of columns ending at its root.
std::vector<int32_t> column_counts(const SymmetricPattern& pattern, const std::vector<int32_t>& perm,
                                   const std::vector<int32_t>& iperm, const std::vector<int32_t>& parent);

}  // namespace fenwold::engine
