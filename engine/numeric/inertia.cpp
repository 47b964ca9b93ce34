#include "engine/numeric/inertia.h"

#include "engine/dense/factor_front.h"

namespace fenwold::engine {
namespace {

void count_sign(double value, PivotCounts& counts) {
  if (value > 0.0) {
    ++counts.positive;
  } else if (value < 0.0) {
    ++counts.negative;
  } else {
    ++counts.zero;
  }
}

}  // namespace

PivotCounts count_inertia(const double* d, const double* e, const int8_t* kind, int32_t n) {
  PivotCounts counts;
  for (int32_t k = 0; k < n; ++k) {
    switch (kind[k]) {
      case dense::kPivot2x2First: {
        // Eigenvalues of [a b; b c]: opposite signs when the determinant is
        // negative, else both of the sign of the trace.
        const double a = d[k];
        const double b = e[k];
        const double c = d[k + 1];
        const double det = a * c - b * b;
        if (det < 0.0) {
          ++counts.positive;
          ++counts.negative;
        } else if (det > 0.0) {
          count_sign(a + c, counts);
          count_sign(a + c, counts);
        } else {
          ++counts.zero;
          count_sign(a + c, counts);
        }
        ++k;
        break;
      }
      case dense::kPivotZero:
        ++counts.zero;
        break;
      default:
        count_sign(d[k], counts);
        break;
    }
  }
  return counts;
}

}  // namespace fenwold::engine
