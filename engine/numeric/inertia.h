// Pivot inertia of D: 1x1 pivots by sign, 2x2 blocks by the signs of their
// two eigenvalues, pivots kinded zero as zero.
#pragma once

#include <cstdint>

namespace fenwold::engine {

struct PivotCounts {
  int32_t positive = 0;
  int32_t zero = 0;
  int32_t negative = 0;
};

PivotCounts count_inertia(const double* d, const double* e, const int8_t* kind, int32_t n);

}  // namespace fenwold::engine
