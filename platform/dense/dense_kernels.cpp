#include "platform/dense/dense_kernels.h"

#include <algorithm>
#include <cstring>

#include "platform/common/parallel_for.h"
#include "platform/dense/blas.h"

namespace fenwold::engine::dense {

namespace {

// Below these sizes a BLAS call (argument checks, dispatch, thread hand-off)
// costs more than the arithmetic it saves.
constexpr int32_t kSmallTrailingOrder = 48;

// Width of the column blocks of the trailing update: wide enough for dgemm to
// run near its peak, narrow enough that the wasted upper triangle of each
// diagonal block (kTrailingBlock / n of the work) stays small.
constexpr int32_t kTrailingBlock = 128;

// Multiply-adds below which starting threads costs more than it saves.
constexpr double kThreadedWork = 4.0e6;

}  // namespace

void subtract_matvec(int32_t rows, int32_t cols, const double* A, int64_t lda, const double* x, int64_t incx,
                     double* y) {
  // Plain column sweeps at every size: a threaded BLAS matrix-vector product
  // splits its sums by thread count, which would make results depend on it.
  if (rows <= 0 || cols <= 0) return;
  for (int32_t p = 0; p < cols; ++p) {
    const double coefficient = x[p * incx];
    const double* column = A + p * lda;
    for (int32_t i = 0; i < rows; ++i) y[i] -= column[i] * coefficient;
  }
}

void subtract_lower_product(int32_t n, int32_t k, const double* L, int64_t ldl, const double* W, int64_t ldw,
                            double* C, int64_t ldc) {
  if (n <= 0 || k <= 0) return;
  if (n <= kSmallTrailingOrder) {
    for (int32_t j = 0; j < n; ++j) {
      double* column = C + j * ldc;
      for (int32_t p = 0; p < k; ++p) {
        const double coefficient = W[j + p * ldw];
        const double* l = L + p * ldl;
        for (int32_t i = j; i < n; ++i) column[i] -= l[i] * coefficient;
      }
    }
    return;
  }
  const char no_trans = 'N';
  const char trans = 'T';
  const double minus_one = -1.0;
  const double one = 1.0;
  const int inner = k;
  const int lda = static_cast<int>(ldl);
  const int ldb = static_cast<int>(ldw);
  const int ldcc = static_cast<int>(ldc);
  // The column blocks are independent: spread them over the cores when the
  // product is large enough to pay for starting threads.
  const int32_t blocks = (n + kTrailingBlock - 1) / kTrailingBlock;
  const double work = 0.5 * static_cast<double>(n) * static_cast<double>(n) * static_cast<double>(k);
  parallel_for(blocks, work >= kThreadedWork, [&](int32_t b) {
    const int32_t j0 = b * kTrailingBlock;
    const int rows = n - j0;
    const int cols = std::min(kTrailingBlock, n - j0);
    dgemm_(&no_trans, &trans, &rows, &cols, &inner, &minus_one, L + j0, &lda, W + j0, &ldb, &one,
           C + j0 + static_cast<int64_t>(j0) * ldc, &ldcc);
  });
}

bool all_finite(const double* x, int32_t n) {
  // Infinities and NaNs are exactly the values with every exponent bit set.
  // Integer tests OR-ed together keep the loop branch-free and vectorisable
  // (a floating-point reduction would not be reordered by the compiler).
  constexpr uint64_t kExponent = 0x7ff0000000000000ULL;
  uint64_t nonfinite = 0;
  for (int32_t i = 0; i < n; ++i) {
    uint64_t bits;
    std::memcpy(&bits, x + i, sizeof bits);
    nonfinite |= static_cast<uint64_t>((bits & kExponent) == kExponent);
  }
  return nonfinite == 0;
}

}  // namespace fenwold::engine::dense
