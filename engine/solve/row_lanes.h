// A chunk of W right-hand sides of one row, side by side in vector registers:
// one lane per column (vectors of four lanes, then one of two and one scalar
// for the rest), each lane doing what scalar code does to its column, so a
// column's result does not depend on the lanes around it.
#pragma once

#include <cstring>

namespace fenwold::engine {

template <int N>
struct Lanes {
  typedef double Type __attribute__((vector_size(N * sizeof(double))));
};

template <int W>
struct RowLanes {
  static constexpr int kQuads = W / 4;
  static constexpr bool kPair = (W % 4) >= 2;
  static constexpr bool kSingle = (W % 2) == 1;
  static constexpr int kPairAt = 4 * kQuads;

  typename Lanes<4>::Type quad[kQuads > 0 ? kQuads : 1];
  typename Lanes<2>::Type pair;
  double single;

  void load(const double* source) {
    for (int q = 0; q < kQuads; ++q) std::memcpy(&quad[q], source + 4 * q, sizeof(quad[q]));
    if constexpr (kPair) std::memcpy(&pair, source + kPairAt, sizeof(pair));
    if constexpr (kSingle) single = source[W - 1];
  }
  void store(double* target) const {
    for (int q = 0; q < kQuads; ++q) std::memcpy(target + 4 * q, &quad[q], sizeof(quad[q]));
    if constexpr (kPair) std::memcpy(target + kPairAt, &pair, sizeof(pair));
    if constexpr (kSingle) target[W - 1] = single;
  }
  // this -= l * other, lane by lane: the product rounded, then subtracted.
  // The pair's multiplier is the low half of the quads' broadcast: the
  // compiler would otherwise broadcast l once for each width.
  void subtract_product(double l, const RowLanes& other) {
    const typename Lanes<4>::Type l4 = {l, l, l, l};
    for (int q = 0; q < kQuads; ++q) quad[q] -= l4 * other.quad[q];
    if constexpr (kPair) pair -= __builtin_shufflevector(l4, l4, 0, 1) * other.pair;
    if constexpr (kSingle) single -= l * other.single;
  }
  void divide(double divisor) {
    for (int q = 0; q < kQuads; ++q) quad[q] /= divisor;
    if constexpr (kPair) pair /= divisor;
    if constexpr (kSingle) single /= divisor;
  }
  bool any_zero() const {
    bool zero = false;
    for (int q = 0; q < kQuads; ++q) {
      const auto equal = quad[q] == 0.0;
      zero |= (equal[0] | equal[1] | equal[2] | equal[3]) != 0;
    }
    if constexpr (kPair) zero |= pair[0] == 0.0 || pair[1] == 0.0;
    if constexpr (kSingle) zero |= single == 0.0;
    return zero;
  }
};

}  // namespace fenwold::engine
