// The two products the frontal factorization is built on, each choosing
// between plain loops (small sizes, where a BLAS call costs more than the
// arithmetic) and the optimised BLAS.
#pragma once

#include <cstdint>

namespace fenwold::engine::dense {

// y[0:rows) -= A[0:rows, 0:cols) * x, with x read at stride incx.
void subtract_matvec(int32_t rows, int32_t cols, const double* A, int64_t lda, const double* x, int64_t incx,
                     double* y);

// Lower trapezoid of the n x cols block C (cols <= n), column j from row j
// down, -= L * W(0:cols, :)^T, where L is n x k and W at least cols x k.
// Entries of C above the diagonal may be overwritten with meaningless values.
// Runs on up to `threads` threads, each calling BLAS.
void subtract_lower_trapezoid(int32_t n, int32_t cols, int32_t k, const double* L, int64_t ldl, const double* W,
                              int64_t ldw, double* C, int64_t ldc, int32_t threads);

// The same with C a blocked lower triangle of order n (front_layout.h), all
// of whose columns are updated.
void subtract_blocked_triangle(int32_t n, int32_t k, const double* L, int64_t ldl, const double* W, int64_t ldw,
                               double* C, int32_t threads);

// True when none of x[0:n) is infinite or NaN.
bool all_finite(const double* x, int32_t n);

// The largest |x[i]| for i in [begin, end), 0 for an empty range; x[begin:end)
// must be finite.
double max_magnitude(const double* x, int32_t begin, int32_t end);

}  // namespace fenwold::engine::dense
