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
// once, before it looks at any other candidate. Returns true with F, d, e
// and kind as factor_front leaves them after eliminating all nfs pivots in
// order; returns false, with F as it was, at the first pivot that is not so
// dominant or anything not finite, so that factor_front decides.
bool factor_small_front(int32_t m, int32_t nfs, double* F, int64_t ldf, double* d, double* e, int8_t* kind,
                        const PivotControl& control);

}  // namespace fenwold::engine::dense
