// Small fronts, factored in order on the diagonal while every pivot dominates
// its column.
#pragma once

#include <cstdint>

#include "engine/dense/factor_front.h"

namespace fenwold::engine::dense {

// Fronts of at most this order: their lower triangle fits the first-level
// cache, where updates by groups of a few pivots cost less than the panel and
// workspace bookkeeping of factor_front's blocked elimination.
inline constexpr int32_t kSmallFrontOrder = 64;

// Threshold partial pivoting for a front of m <= kSmallFrontOrder rows whose
// pivots are taken in order on the diagonal as long as each one dominates its
// column as Bunch-Kaufman asks (|d| >= alpha * largest entry below it, and
// the threshold test): the choice factor_front's threshold step makes at
// once, before it looks at any other candidate. Returns k, the pivots so
// eliminated (nfs when all of them are): F(0:m, 0:k), d, e and kind are then
// as factor_front leaves them for its first k pivots, and F(k:m, k:m) holds
// their Schur complement, for factor_front to go on from pivot k when k < nfs
// (a pivot that is not so dominant, or anything not finite, in column k).
int32_t factor_small_front(int32_t m, int32_t nfs, double* F, int64_t ldf, double* d, double* e, int8_t* kind,
                           const PivotControl& control);

}  // namespace fenwold::engine::dense
