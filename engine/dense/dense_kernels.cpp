#include "engine/dense/dense_kernels.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "engine/common/parallel_for.h"
#include "engine/common/target_clones.h"
#include "engine/dense/blas.h"
#include "engine/dense/column_sweep.h"
#include "engine/dense/front_layout.h"

namespace fenwold::engine::dense {

namespace {

// Below these sizes a BLAS call (argument checks, dispatch, thread hand-off)
// costs more than the arithmetic it saves.
constexpr int32_t kSmallTrailingOrder = 48;

// Width of the column blocks of the trailing update: dgemm packs the rows of
// L it multiplies once per column block, a cost of about 1 / kTrailingBlock
// of the arithmetic. A blocked contribution block is stored in these blocks.
constexpr int32_t kTrailingBlock = kContributionBlockWidth;

// Width of the strips that cover the diagonal block of a column block, and
// the longest row chunk of one tile below it.
constexpr int32_t kDiagonalStrip = 64;
constexpr int32_t kRowChunk = 1024;

// Multiply-adds below which starting threads costs more than it saves.
constexpr double kThreadedWork = 4.0e6;

}  // namespace

namespace {

// The column sweeps with rows V at a time.
template <int V>
[[gnu::always_inline]] inline void subtract_matvec_in_lanes(int32_t rows, int32_t cols, const double* __restrict A,
                                                           int64_t lda, const double* __restrict x, int64_t incx,
                                                           double* __restrict y) {
  int32_t p = 0;
  for (; p + 8 <= cols; p += 8) subtract_columns<8, V>(rows, A + p * lda, lda, x + p * incx, incx, y);
  if (p + 4 <= cols) {
    subtract_columns<4, V>(rows, A + p * lda, lda, x + p * incx, incx, y);
    p += 4;
  }
  if (p + 2 <= cols) {
    subtract_columns<2, V>(rows, A + p * lda, lda, x + p * incx, incx, y);
    p += 2;
  }
  if (p < cols) subtract_columns<1, V>(rows, A + p * lda, lda, x + p * incx, incx, y);
}

}  // namespace

FENWOLD_VECTOR_CLONES void subtract_matvec(int32_t rows, int32_t cols, const double* __restrict A, int64_t lda,
                                           const double* __restrict x, int64_t incx, double* __restrict y) {
  // Plain column sweeps at every size: a threaded BLAS matrix-vector product
  // splits its sums by thread count, which would make results depend on it.
  // Eight, four, two columns per sweep cut the traffic on y; each y[i] still
  // subtracts the columns one at a time, in order. y never overlaps A or x
  // (it is another column of the front, or a workspace column): the sweeps
  // vectorize without run-time overlap checks, which in the small fronts of
  // small problems cost more than the sweep itself.
  if (rows <= 0 || cols <= 0) return;
  if (processor_lanes() == 4) {
    subtract_matvec_in_lanes<4>(rows, cols, A, lda, x, incx, y);
  } else {
    subtract_matvec_in_lanes<2>(rows, cols, A, lda, x, incx, y);
  }
}

namespace {

// Where entry (row, col) of the output lies, and the leading dimension of the
// columns around it.
struct OutputColumns {
  double* C;
  int64_t ldc;
  bool blocked;
  int32_t order;

  double* at(int32_t row, int32_t col) const {
    return C + (blocked ? blocked_column_offset(order, col) : static_cast<int64_t>(col) * ldc) + row;
  }
  int64_t leading_dimension(int32_t col) const {
    return blocked ? blocked_leading_dimension(order, col) : ldc;
  }
};

void subtract_trapezoid(int32_t n, int32_t cols, int32_t k, const double* L, int64_t ldl, const double* W,
                        int64_t ldw, const OutputColumns& out, int32_t threads) {
  cols = std::min(cols, n);
  if (cols <= 0 || k <= 0) return;
  if (n <= kSmallTrailingOrder) {
    // Column j from row j down: the same subtractions, in the same order.
    for (int32_t j = 0; j < cols; ++j) subtract_matvec(n - j, k, L + j, ldl, W + j, ldw, out.at(j, j));
    return;
  }
  // Independent output tiles. Each column block is cut into narrow strips
  // down its diagonal block, so little of the upper triangle is computed in
  // vain, and into row chunks below it, so that a tall, narrow trapezoid still
  // spreads over the cores. Wide column blocks keep the repacking of L by
  // dgemm (once per column block) small. The tiling depends only on the
  // sizes, so every entry is computed by the same dgemm call whatever the
  // number of threads. Every tile lies within one column block.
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
  auto update = [&](const Tile& tile) {
    const int rows = tile.rows;
    const int width = tile.cols;
    const int ldcc = static_cast<int>(out.leading_dimension(tile.col));
    dgemm_(&no_trans, &trans, &rows, &width, &inner, &minus_one, L + tile.row, &lda, W + tile.col, &ldb, &one,
           out.at(tile.row, tile.col), &ldcc);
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

}  // namespace

void subtract_lower_trapezoid(int32_t n, int32_t cols, int32_t k, const double* L, int64_t ldl, const double* W,
                              int64_t ldw, double* C, int64_t ldc, int32_t threads) {
  subtract_trapezoid(n, cols, k, L, ldl, W, ldw, OutputColumns{C, ldc, false, n}, threads);
}

void subtract_blocked_triangle(int32_t n, int32_t k, const double* L, int64_t ldl, const double* W, int64_t ldw,
                               double* C, int32_t threads) {
  subtract_trapezoid(n, n, k, L, ldl, W, ldw, OutputColumns{C, 0, true, n}, threads);
}

// Two lanes: the width every x86-64 processor (and most others) has in
// hardware; wider generic vectors are split up element by element.
using Pair = double __attribute__((vector_size(2 * sizeof(double))));
using PairBits = int64_t __attribute__((vector_size(2 * sizeof(int64_t))));

inline Pair load_pair(const double* x) {
  Pair v;
  std::memcpy(&v, x, sizeof v);
  return v;
}

FENWOLD_VECTOR_CLONES bool all_finite(const double* x, int32_t n) {
  // x - x is 0 for a finite x and NaN for an infinity or a NaN. Two pairs at
  // a time, their comparisons AND-ed: branch-free and vectorised, which a
  // floating-point reduction would not be (the compiler keeps its order).
  const Pair zero{};
  PairBits finite0 = zero == zero;
  PairBits finite1 = finite0;
  int32_t i = 0;
  for (; i + 4 <= n; i += 4) {
    const Pair v0 = load_pair(x + i);
    const Pair v1 = load_pair(x + i + 2);
    finite0 &= (v0 - v0) == zero;
    finite1 &= (v1 - v1) == zero;
  }
  const PairBits finite = finite0 & finite1;
  bool all = (finite[0] & finite[1]) != 0;
  for (; i < n; ++i) all = all && x[i] - x[i] == 0.0;
  return all;
}

FENWOLD_VECTOR_CLONES double max_magnitude(const double* x, int32_t begin, int32_t end) {
  // The largest of finite magnitudes is the same in any order: two pairs of
  // lanes, the magnitude taken by clearing the sign bit.
  const PairBits magnitude_bits{INT64_MAX, INT64_MAX};
  Pair best0{};
  Pair best1{};
  int32_t i = begin;
  for (; i + 4 <= end; i += 4) {
    const Pair v0 = reinterpret_cast<Pair>(reinterpret_cast<PairBits>(load_pair(x + i)) & magnitude_bits);
    const Pair v1 = reinterpret_cast<Pair>(reinterpret_cast<PairBits>(load_pair(x + i + 2)) & magnitude_bits);
    best0 = v0 > best0 ? v0 : best0;
    best1 = v1 > best1 ? v1 : best1;
  }
  double result = std::max(std::max(best0[0], best0[1]), std::max(best1[0], best1[1]));
  for (; i < end; ++i) result = std::max(result, std::abs(x[i]));
  return result;
}

}  // namespace fenwold::engine::dense
