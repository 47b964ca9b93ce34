// A chunk of W right-hand sides of one row, side by side in vector registers:
// one lane per column (vectors of four or two lanes, then one of two and one
// scalar for the rest), each lane doing what scalar code does to its column,
// so a column's result does not depend on the lanes around it.
#pragma once

#include <cstring>

#include "engine/common/vector_lanes.h"

namespace fenwold::engine {

// W columns of one row in vectors of V lanes; with V = 4, one vector of two
// for a pair left over; a single lane for an odd one.
template <int W, int V>
struct RowLanes {
  static_assert(V == 2 || V == 4, "vectors of two or four lanes");
  static constexpr int kVectors = W / V;
  static constexpr bool kPair = V == 4 && (W % 4) >= 2;
  static constexpr bool kSingle = (W % 2) == 1;
  static constexpr int kPairAt = V * kVectors;
  // Registers a row takes: one per vector, pair and single lane.
  static constexpr int32_t kRegisters = kVectors + (kPair ? 1 : 0) + (kSingle ? 1 : 0);

  typename Lanes<V>::Type vector[kVectors > 0 ? kVectors : 1];
  typename Lanes<2>::Type pair;
  double single;

  void load(const double* source) {
    for (int q = 0; q < kVectors; ++q) std::memcpy(&vector[q], source + V * q, sizeof(vector[q]));
    if constexpr (kPair) std::memcpy(&pair, source + kPairAt, sizeof(pair));
    if constexpr (kSingle) single = source[W - 1];
  }
  void store(double* target) const {
    for (int q = 0; q < kVectors; ++q) std::memcpy(target + V * q, &vector[q], sizeof(vector[q]));
    if constexpr (kPair) std::memcpy(target + kPairAt, &pair, sizeof(pair));
    if constexpr (kSingle) target[W - 1] = single;
  }
  // this -= l * other, lane by lane: the product rounded, then subtracted.
  // The pair's multiplier is the low half of the vectors' broadcast: the
  // compiler would otherwise broadcast l once for each width.
  void subtract_product(double l, const RowLanes& other) {
    if constexpr (V == 4) {
      const typename Lanes<4>::Type broadcast = {l, l, l, l};
      for (int q = 0; q < kVectors; ++q) vector[q] -= broadcast * other.vector[q];
      if constexpr (kPair) pair -= __builtin_shufflevector(broadcast, broadcast, 0, 1) * other.pair;
    } else {
      const typename Lanes<2>::Type broadcast = {l, l};
      for (int q = 0; q < kVectors; ++q) vector[q] -= broadcast * other.vector[q];
    }
    if constexpr (kSingle) single -= l * other.single;
  }
  void divide(double divisor) {
    for (int q = 0; q < kVectors; ++q) vector[q] /= divisor;
    if constexpr (kPair) pair /= divisor;
    if constexpr (kSingle) single /= divisor;
  }
  bool any_zero() const {
    bool zero = false;
    for (int q = 0; q < kVectors; ++q) {
      const auto equal = vector[q] == 0.0;
      for (int t = 0; t < V; ++t) zero |= equal[t] != 0;
    }
    if constexpr (kPair) zero |= pair[0] == 0.0 || pair[1] == 0.0;
    if constexpr (kSingle) zero |= single == 0.0;
    return zero;
  }
};

}  // namespace fenwold::engine
