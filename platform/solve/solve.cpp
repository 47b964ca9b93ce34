/*
 * Solves A X = B in place from a finished numeric factorization, which is only read. The
 * right-hand sides are permuted and scaled into Y, then each front gathers its rows of Y into the
 * dense block Z, works there and scatters the result back. Fronts run in stored order for L, then
 * come the pivots of D, then the fronts in reverse for L^T; a last pass undoes the permutation and
 * scales again. Y and Z share the caller's workspace, and Z is reused by one front after another.
 */
#include "platform/solve/solve.h"

#include "platform/dense/blas.h"
#include "platform/dense/blas_threads.h"
#include "platform/dense/front_factor.h"

namespace fenwold::engine {

// One right-hand side always takes the plain loops: a threaded BLAS
// matrix-vector product splits its sums by thread count, and results must not
// depend on it.
bool solve_calls_blas(int32_t nrhs) { return nrhs > 1; }

namespace {

// Below this many multiply-adds per right-hand side a BLAS call costs more
// than the arithmetic.
constexpr int64_t kBlasThreshold = 512;

// With several right-hand sides, m = 32 and ne = 15 give 480 and stay in the loops, while ne = 16
// gives 512 and goes to BLAS. The cast keeps the product from overflowing 32 bits on large fronts.
bool use_loops(int32_t m, int32_t ne, int32_t nrhs) {
  return !solve_calls_blas(nrhs) || static_cast<int64_t>(m) * ne < kBlasThreshold;
}

void gather(const int32_t* indices, int32_t count, const double* Y, int64_t n, int32_t nrhs, double* Z, int32_t ldz) {
  for (int32_t j = 0; j < nrhs; ++j) {
    const double* y = Y + j * n;
    double* z = Z + static_cast<int64_t>(j) * ldz;
    for (int32_t i = 0; i < count; ++i) z[i] = y[indices[i]];
  }
}

// Assigns rather than adds: Z began as a copy of the same entries of Y, so it already holds what
// earlier fronts subtracted. count may be smaller than ldz, and then only the leading rows are
// written back.
void scatter(const int32_t* indices, int32_t count, const double* Z, int32_t ldz, int32_t nrhs, double* Y, int64_t n) {
  for (int32_t j = 0; j < nrhs; ++j) {
    double* y = Y + j * n;
    const double* z = Z + static_cast<int64_t>(j) * ldz;
    for (int32_t i = 0; i < count; ++i) y[indices[i]] = z[i];
  }
}

// Z(0:ne) <- L11^{-1} Z(0:ne); Z(ne:m) -= L21 Z(0:ne).
void forward_front(const double* L, int32_t m, int32_t ne, double* Z, int32_t nrhs) {
  if (use_loops(m, ne, nrhs)) {
    for (int32_t j = 0; j < nrhs; ++j) {
      double* z = Z + static_cast<int64_t>(j) * m;
      // z[k] is final when column k is reached, because the earlier columns have already been
      // subtracted from it. Running i on to m also applies L21 in the same pass: with ne = 1,
      // column (1, 2) and z = (3, 10), z becomes (3, 4).
      for (int32_t k = 0; k < ne; ++k) {
        const double zk = z[k];
        if (zk == 0.0) continue;
        const double* column = L + static_cast<int64_t>(k) * m;
        for (int32_t i = k + 1; i < m; ++i) z[i] -= column[i] * zk;
      }
    }
    return;
  }
  const double one = 1.0;
  const double minus_one = -1.0;
  // The "U" flag makes the diagonal of L11 an implied 1 that is not read. This solve must precede
  // the product below, which multiplies L21 by the solved top rows.
  dtrsm_("L", "L", "N", "U", &ne, &nrhs, &one, L, &m, Z, &m);
  const int32_t below = m - ne;
  if (below > 0) dgemm_("N", "N", &below, &nrhs, &ne, &minus_one, L + ne, &m, Z, &m, &one, Z + ne, &m);
}

// Z(0:ne) -= L21^T Z(ne:m); Z(0:ne) <- L11^{-T} Z(0:ne).
void backward_front(const double* L, int32_t m, int32_t ne, double* Z, int32_t nrhs) {
  if (use_loops(m, ne, nrhs)) {
    for (int32_t j = 0; j < nrhs; ++j) {
      double* z = Z + static_cast<int64_t>(j) * m;
      // Descending k is required: z[k] subtracts entries further down, which must already be
      // solution values.
      for (int32_t k = ne - 1; k >= 0; --k) {
        const double* column = L + static_cast<int64_t>(k) * m;
        double sum = z[k];
        for (int32_t i = k + 1; i < m; ++i) sum -= column[i] * z[i];
        z[k] = sum;
      }
    }
    return;
  }
  const double one = 1.0;
  const double minus_one = -1.0;
  const int32_t below = m - ne;
  // The reverse of the forward order: the known lower rows are subtracted first, then the triangle
  // is solved.
  if (below > 0) dgemm_("T", "N", &ne, &nrhs, &below, &minus_one, L + ne, &m, Z + ne, &m, &one, Z, &m);
  dtrsm_("L", "L", "T", "U", &ne, &nrhs, &one, L, &m, Z, &m);
}

void diagonal_solve(const NumericFactor& factor, double* Y, int64_t n, int32_t nrhs) {
  const double* d = factor.d.data();
  const double* e = factor.e.data();
  const int8_t* kind = factor.kind.data();
  for (const FactoredFront& front : factor.fronts) {
    const int32_t* indices = factor.indices.data() + front.index_offset;
    for (int32_t i = 0; i < front.eliminated; ++i) {
      const int64_t p = front.pivot_offset + i;
      if (kind[p] == dense::kPivot2x2First) {
        // Solves the symmetric block [a b; b c] by its explicit inverse. For a = c = 1, b = 2 and
        // y = (5, 4), det is -3 and the result is (1, 2). Both old values are read before either
        // is overwritten.
        const double a = d[p];
        const double b = e[p];
        const double c = d[p + 1];
        const double det = a * c - b * b;
        const int32_t g0 = indices[i];
        const int32_t g1 = indices[i + 1];
        for (int32_t j = 0; j < nrhs; ++j) {
          double* y = Y + j * n;
          const double y0 = y[g0];
          const double y1 = y[g1];
          y[g0] = (c * y0 - b * y1) / det;
          y[g1] = (a * y1 - b * y0) / det;
        }
        // Steps over the second half of the pair, which has been solved together with the first.
        ++i;
      } else {
        const double pivot = d[p];
        const int32_t g = indices[i];
        for (int32_t j = 0; j < nrhs; ++j) Y[j * n + g] /= pivot;
      }
    }
  }
}

}  // namespace

std::size_t solve_workspace_static_bytes(const NumericFactor&) { return 64; }

// One column of Y (n) plus one column of the largest front (max_rows): n = 1000 and max_rows = 200
// take 9600 bytes.
std::size_t solve_workspace_per_rhs_bytes(const NumericFactor& factor) {
  return sizeof(double) * (static_cast<std::size_t>(factor.symbolic->n) + static_cast<std::size_t>(factor.max_rows));
}

void solve_in_place(const NumericFactor& factor, double* X, int32_t nrhs, int64_t ld, void* workspace) {
  const SymbolicFactor& symbolic = *factor.symbolic;
  dense::keep_blas_single_threaded();
  const int64_t n = symbolic.n;
  double* Y = static_cast<double*>(workspace);
  double* Z = Y + n * nrhs;
  const int32_t* perm = symbolic.perm.data();
  const double* scaling = factor.scaling.data();

  for (int32_t j = 0; j < nrhs; ++j) {
    const double* x = X + j * ld;
    double* y = Y + j * n;
    // The factors describe the permuted matrix scaled on both sides, so the same scaling[k] is
    // applied to the right-hand side here and to the solution at the end.
    for (int64_t k = 0; k < n; ++k) y[k] = scaling[k] * x[perm[k]];
  }

  for (const FactoredFront& front : factor.fronts) {
    if (front.eliminated == 0) continue;
    const int32_t* indices = factor.indices.data() + front.index_offset;
    gather(indices, front.rows, Y, n, nrhs, Z, front.rows);
    forward_front(factor.values.data() + front.value_offset, front.rows, front.eliminated, Z, nrhs);
    // All rows go back, not just the eliminated ones, because later fronts must see the updates to
    // the lower rows.
    scatter(indices, front.rows, Z, front.rows, nrhs, Y, n);
  }
  diagonal_solve(factor, Y, n, nrhs);
  // Reverse order, because a front reads solution values in its lower rows that later fronts
  // produce.
  for (auto front = factor.fronts.rbegin(); front != factor.fronts.rend(); ++front) {
    if (front->eliminated == 0) continue;
    const int32_t* indices = factor.indices.data() + front->index_offset;
    gather(indices, front->rows, Y, n, nrhs, Z, front->rows);
    backward_front(factor.values.data() + front->value_offset, front->rows, front->eliminated, Z, nrhs);
    // Only the eliminated rows changed; the lower rows of Z were just read.
    scatter(indices, front->eliminated, Z, front->rows, nrhs, Y, n);
  }

  for (int32_t j = 0; j < nrhs; ++j) {
    double* x = X + j * ld;
    const double* y = Y + j * n;
    for (int64_t k = 0; k < n; ++k) x[perm[k]] = scaling[k] * y[k];
  }
}

}  // namespace fenwold::engine
