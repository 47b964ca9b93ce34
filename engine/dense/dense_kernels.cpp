#include "engine/dense/dense_kernels.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/common/parallel_for.h"
#include "engine/dense/blas.h"

namespace fenwold::engine::dense {

namespace {

// Below these sizes a BLAS call (argument checks, dispatch, thread hand-off)
// costs more than the arithmetic it saves.
constexpr int32_t kSmallTrailingOrder = 48;

// Width of the column blocks of the trailing update: dgemm packs the rows of
// L it multiplies once per column block, a cost of about 1 / kTrailingBlock
// of the arithmetic.
constexpr int32_t kTrailingBlock = 256;

// Width of the strips that cover the diagonal block of a column block, and
// the longest row chunk of one tile below it.
constexpr int32_t kDiagonalStrip = 64;
constexpr int32_t kRowChunk = 1024;

// Multiply-adds below which starting threads costs more than it saves.
constexpr double kThreadedWork = 4.0e6;

}  // namespace

void subtract_matvec(int32_t rows, int32_t cols, const double* A, int64_t lda, const double* x, int64_t incx,
                     double* y) {
  // Plain column sweeps at every size: a threaded BLAS matrix-vector product
  // splits its sums by thread count, which would make results depend on it.
  // Four columns per sweep cut the traffic on y fourfold; each y[i] still
  // subtracts the columns one at a time, in order.
  if (rows <= 0 || cols <= 0) return;
  int32_t p = 0;
  for (; p + 4 <= cols; p += 4) {
    const double c0 = x[p * incx];
    const double c1 = x[(p + 1) * incx];
    const double c2 = x[(p + 2) * incx];
    const double c3 = x[(p + 3) * incx];
    const double* a0 = A + p * lda;
    const double* a1 = a0 + lda;
    const double* a2 = a1 + lda;
    const double* a3 = a2 + lda;
    for (int32_t i = 0; i < rows; ++i) y[i] = y[i] - a0[i] * c0 - a1[i] * c1 - a2[i] * c2 - a3[i] * c3;
  }
  for (; p < cols; ++p) {
    const double coefficient = x[p * incx];
    const double* column = A + p * lda;
    for (int32_t i = 0; i < rows; ++i) y[i] -= column[i] * coefficient;
  }
}

void subtract_lower_trapezoid(int32_t n, int32_t cols, int32_t k, const double* L, int64_t ldl, const double* W,
                              int64_t ldw, double* C, int64_t ldc, int32_t threads) {
  cols = std::min(cols, n);
  if (cols <= 0 || k <= 0) return;
  if (n <= kSmallTrailingOrder) {
    for (int32_t j = 0; j < cols; ++j) {
      double* column = C + j * ldc;
      for (int32_t p = 0; p < k; ++p) {
        const double coefficient = W[j + p * ldw];
        const double* l = L + p * ldl;
        for (int32_t i = j; i < n; ++i) column[i] -= l[i] * coefficient;
      }
    }
    return;
  }
  // Independent output tiles. Each column block is cut into narrow strips
  // down its diagonal block, so little of the upper triangle is computed in
  // vain, and into row chunks below it, so that a tall, narrow trapezoid still
  // spreads over the cores. Wide column blocks keep the repacking of L by
  // dgemm (once per column block) small. The tiling depends only on the
  // sizes, so every entry is computed by the same dgemm call whatever the
  // number of threads.
  struct Tile {
    int32_t row, col, rows, cols;
  };
  auto for_each_tile = [&](auto&& visit) {
    for (int32_t j0 = 0; j0 < cols; j0 += kTrailingBlock) {
      const int32_t width = std::min(kTrailingBlock, cols - j0);
      for (int32_t s0 = j0; s0 < j0 + width; s0 += kDiagonalStrip) {
        visit(Tile{s0, s0, j0 + width - s0, std::min(kDiagonalStrip, j0 + width - s0)});
      }
      const int32_t below = n - (j0 + width);
      if (below <= 0) continue;
      const int32_t chunks = (below + kRowChunk - 1) / kRowChunk;
      const int32_t chunk = (below + chunks - 1) / chunks;
      for (int32_t r0 = j0 + width; r0 < n; r0 += chunk) visit(Tile{r0, j0, std::min(chunk, n - r0), width});
    }
  };
  const char no_trans = 'N';
  const char trans = 'T';
  const double minus_one = -1.0;
  const double one = 1.0;
  const int inner = k;
  const int lda = static_cast<int>(ldl);
  const int ldb = static_cast<int>(ldw);
  const int ldcc = static_cast<int>(ldc);
  auto update = [&](const Tile& tile) {
    const int rows = tile.rows;
    const int width = tile.cols;
    dgemm_(&no_trans, &trans, &rows, &width, &inner, &minus_one, L + tile.row, &lda, W + tile.col, &ldb, &one,
           C + tile.row + static_cast<int64_t>(tile.col) * ldc, &ldcc);
  };
  const double work = static_cast<double>(cols) * (static_cast<double>(n) - 0.5 * cols) * static_cast<double>(k);
  if (work < kThreadedWork || threads <= 1) {
    // On one thread the order of the tiles does not matter: no list to allocate.
    for_each_tile(update);
    return;
  }
  std::vector<Tile> tiles;
  for_each_tile([&](const Tile& tile) { tiles.push_back(tile); });
  // Largest first, so that the threads run out of work at nearly the same
  // time; ties keep their order, so the order too depends only on the sizes.
  std::stable_sort(tiles.begin(), tiles.end(), [](const Tile& a, const Tile& b) {
    return static_cast<int64_t>(a.rows) * a.cols > static_cast<int64_t>(b.rows) * b.cols;
  });
  parallel_for(static_cast<int32_t>(tiles.size()), threads,
               [&](int32_t t) { update(tiles[static_cast<std::size_t>(t)]); });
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
