// Partial LDL^T of one dense frontal matrix: the kernel where the numeric
// factorization spends its time.
#pragma once

#include <cstddef>
#include <cstdint>

namespace fenwold::engine::dense {

enum class PivotMode {
  Unpivoted,            // 1x1 pivots in order
  StaticBunchKaufman,   // Bunch-Kaufman inside the fully summed block, tiny pivots perturbed, never delays
  ThresholdPartial,     // threshold partial pivoting with 1x1 and 2x2 pivots, failures delayed
};

// Kind of each eliminated pivot, stored per pivot position.
enum PivotKind : int8_t {
  kPivot2x2Second = 0,  // second position of a 2x2 block
  kPivot1x1 = 1,
  kPivot2x2First = 2,   // first position of a 2x2 block; the block is [d[k] e[k]; e[k] d[k+1]]
  kPivotZero = -1,      // 1x1 pivot counted as zero: a zero pivot (d = 0, L column 0) or a statically perturbed one
};

struct PivotControl {
  PivotMode mode = PivotMode::ThresholdPartial;
  double threshold = 0.01;        // u: |pivot| >= u * (largest entry of its column), 2x2 analogue
  double zero_tolerance = 0.0;    // a pivot whose magnitude is at or below this is zero
  double static_delta = 0.0;      // StaticBunchKaufman: pivots below this become +-static_delta
  bool eliminate_all = false;     // a root front: nothing can be delayed further
  int32_t update_threads = 1;     // threads the trailing updates may run on, each calling BLAS
};

// The threshold test of the diagonal of an up-to-date candidate column whose
// other entries have largest magnitude column_max: a 1x1 pivot that keeps its
// multipliers within 1/u.
inline bool diagonal_passes(double diagonal, double column_max, const PivotControl& control) {
  const double u = control.threshold > 0.0 ? control.threshold : 0.0;
  return diagonal > control.zero_tolerance && diagonal >= u * column_max;
}

struct FrontResult {
  int32_t eliminated = 0;  // pivots eliminated (<= nfs); the rest are delayed
  int32_t zero_pivots = 0; // pivots stored as kPivotZero
  bool nonfinite = false;  // a pivot or multiplier became NaN or infinite
};

// F is an m x m column-major matrix with leading dimension ldf >= m whose lower
// triangle (diagonal included) holds a symmetric matrix; the strict upper
// triangle is scratch. The first nfs rows/columns are fully summed: only they
// may be chosen as pivots.
//
// On return, with e = result.eliminated:
//  - order[0..m): order[k] is the input position now at position k; rows and
//    columns of F were swapped symmetrically to match, only within [0, nfs);
//    order[k] = k for k >= nfs.
//  - For k < e: F(k, k) = d[k]; F(i, k) for i > k is L(i, k) (unit diagonal
//    implied), so F(0:m, 0:e) is ready for a unit-lower triangular solve.
//    L(k+1, k) of a 2x2 block is 0 and F(k+1, k) holds 0 there; d, e, kind
//    describe D (PivotKind), with e[k] = 0 except at the first position of a
//    2x2 block.
//  - F(e:m, e:m), lower triangle, holds the Schur complement of the
//    eliminated pivots: first the delayed fully summed rows/columns [e, nfs),
//    then the contribution block [nfs, m).
//  - When eliminate_all is set, e == nfs; columns whose remaining entries are
//    all at or below zero_tolerance become kPivotZero with d = 0 and L = 0.
// Unpivoted: a pivot at or below zero_tolerance becomes kPivotZero.
// StaticBunchKaufman: e == nfs; a 1x1 pivot below static_delta in magnitude is
// replaced by +-static_delta (sign of the pivot, + for 0) and kinded kPivotZero.
//
// scratch must hold front_scratch_size(m, nfs) doubles.
//
// With `contribution` given, the contribution block [nfs, m) is not part of
// F but the blocked lower triangle of order m - nfs stored there
// (front_layout.h); F's columns from nfs on are then neither read nor written.
FrontResult factor_front(int32_t m, int32_t nfs, double* F, int64_t ldf, int32_t* order, double* d, double* e,
                         int8_t* kind, const PivotControl& control, double* scratch, double* contribution = nullptr);

std::size_t front_scratch_size(int32_t m, int32_t nfs);

}  // namespace fenwold::engine::dense
