// Forward and backward substitution with one front's block of L, for any
// number of right-hand sides, each with a fixed order of operations.
#pragma once

#include <cstdint>

namespace fenwold::engine {

// L is the front's stored block of m rows and ne columns (its lower trapezoid,
// column by column from the diagonal down: stored_column in numeric_factor.h;
// unit diagonal implied). Z holds the front's m gathered rows of c right-hand
// sides row by row: entry (i, j) at Z[i * c + j].
//
// Every entry of every column goes through the same operations in the same
// order whatever c, the column's place among the c and the blocking, so a
// column's result does not depend on the batch it is solved in:
//   forward:  Z(i) -= L(i, k) * Z(k) for k = 0, 1, ... (each product rounded,
//             then subtracted);
//   backward: Z(k) -= L(i, k) * Z(i) for i = m - 1, m - 2, ..., k + 1.
// Vector lanes only ever hold independent entries (columns; rows in a single
// column's forward sweep), never parts of one sum. The file is built without
// contraction into fused multiply-adds, which a vectorized loop and its scalar
// remainder could otherwise use differently.

// `lanes` is the width of the vectors the columns go through, 4 or 2
// (processor_lanes() in engine/common/vector_lanes.h); both give the same bits.

// Z(0:ne) <- L11^{-1} Z(0:ne); Z(ne:m) -= L21 Z(0:ne).
void forward_front(const double* L, int32_t m, int32_t ne, double* Z, int32_t c, int lanes);

// Z(0:ne) -= L21^T Z(ne:m); Z(0:ne) <- L11^{-T} Z(0:ne).
void backward_front(const double* L, int32_t m, int32_t ne, double* Z, int32_t c, int lanes);

// The same for a front whose pivots are consecutive in the right-hand sides,
// with its pivot rows where they lie, one after another from pivot_rows
// (row k at pivot_rows + k * c), and only its m - ne update rows gathered in
// Z (row i at Z + (i - ne) * c): bitwise the results of gathering all rows,
// without the pivot rows' copies.
void forward_front_pivots_in_place(const double* L, int32_t m, int32_t ne, double* pivot_rows, double* Z, int32_t c,
                                   int lanes);
void backward_front_pivots_in_place(const double* L, int32_t m, int32_t ne, double* pivot_rows, double* Z, int32_t c,
                                    int lanes);

// The same for one right-hand side z (c = 1).
void forward_front(const double* L, int32_t m, int32_t ne, double* z);
void backward_front(const double* L, int32_t m, int32_t ne, double* z, int lanes);

}  // namespace fenwold::engine
