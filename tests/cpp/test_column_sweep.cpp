// The factorization's column sweep, y -= A x over W columns: rows two at a
// time and four at a time give the same bits (each takes the scalar loop
// below its own width, so the short columns compare vector rows with scalar
// ones too), for every row count including those whose last rows the sweep
// computes first; and the result is y - A x.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "engine/dense/column_sweep.h"
#include "tests/cpp/check.h"

using fenwold::engine::dense::subtract_columns;

namespace {

template <int W>
void check_width(std::mt19937_64& random) {
  std::normal_distribution<double> entry;
  for (int32_t rows = 0; rows <= 37; ++rows) {
    const int64_t lda = rows + 3;
    const int64_t incx = 2;
    std::vector<double> A(static_cast<std::size_t>(lda) * W);
    std::vector<double> x(static_cast<std::size_t>(incx) * W);
    std::vector<double> y(static_cast<std::size_t>(rows));
    for (double& value : A) value = entry(random);
    for (double& value : x) value = entry(random);
    for (double& value : y) value = entry(random);

    std::vector<double> expected = y;
    for (int32_t i = 0; i < rows; ++i) {
      for (int q = 0; q < W; ++q) expected[i] -= A[q * lda + i] * x[q * incx];
    }
    std::vector<double> two = y;
    std::vector<double> four = y;
    subtract_columns<W, 2>(rows, A.data(), lda, x.data(), incx, two.data());
    subtract_columns<W, 4>(rows, A.data(), lda, x.data(), incx, four.data());
    const std::size_t bytes = static_cast<std::size_t>(rows) * sizeof(double);
    CHECK_MSG(rows == 0 || std::memcmp(two.data(), four.data(), bytes) == 0, "two and four lanes differ: W %d rows %d",
              W, rows);
    double error = 0.0;
    for (int32_t i = 0; i < rows; ++i) error = std::max(error, std::fabs(four[i] - expected[i]));
    CHECK_MSG(error <= 1e-13, "not y - A x: W %d rows %d, error %g", W, rows, error);
  }
}

}  // namespace

int main() {
  std::mt19937_64 random(20270102);
  check_width<1>(random);
  check_width<2>(random);
  check_width<3>(random);
  check_width<4>(random);
  check_width<8>(random);
  return fenwold_test::finish("test_column_sweep");
}
