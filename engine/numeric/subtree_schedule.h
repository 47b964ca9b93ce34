// Which subtrees of the assembly tree to factor concurrently.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/symbolic/symbolic_factor.h"

namespace fenwold::engine {

// Multiply-adds of each front's subtree (the front included).
std::vector<double> subtree_work_of(const SymbolicFactor& symbolic);

// Whether the factorization is worth splitting into concurrent subtrees at
// all; when it is not, choose_subtrees returns none. Allocates nothing, so a
// factorization on one thread can ask first.
bool subtrees_pay(const SymbolicFactor& symbolic);

// The threads a factorization of this structure can use: 1 for one too small
// to start any, else the cores this process may run on.
int32_t cores_to_use(const SymbolicFactor& symbolic);

// Disjoint subtrees to factor concurrently, heaviest first: the roots' subtrees
// are split at their heaviest node until no subtree holds more than a share
// of the work that leaves every core busy. Empty when one thread is enough,
// or when the subtrees would hold less than a fifth of the work.
// Which subtrees are chosen never changes a computed number, only the time.
std::vector<int32_t> choose_subtrees(const SymbolicFactor& symbolic, const std::vector<double>& subtree_work);

// First front of the subtree rooted at each front (fronts are in postorder,
// so a subtree is the contiguous range [first, root]).
std::vector<int32_t> first_descendants(const SymbolicFactor& symbolic);

}  // namespace fenwold::engine
