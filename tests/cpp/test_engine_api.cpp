// The numeric operations at the platform boundary: memory through the kept
// functions, refusals that write nothing, allocation failure, inertia order.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/numeric/numeric_factor.h"
#include "platform/sparse_platform.h"
#include "tests/cpp/check.h"
#include "tests/cpp/memory_ledger.h"
#include "tests/cpp/structure_record.h"

namespace {

using fenwold_test::LedgerScope;
using fenwold_test::ledger_options;
using fenwold_test::MemoryLedger;

// Upper triangle of the 1-D Laplacian with a negative shift on one diagonal entry,
// so that the matrix is indefinite.
struct TestMatrix {
  // Compressed columns: column j holds entries starts[j] up to but not including starts[j + 1], so
  // starts has n + 1 elements and begins with 0. Only entries with row <= column are stored;
  // multiply relies on that to count each off-diagonal pair once.
  int32_t n;
  std::vector<int64_t> starts;
  std::vector<int32_t> rows;
  std::vector<double> values;
  MatrixStructureRecord structure() const { return fenwold_test::symmetric_structure(n, starts, rows, false); }
  // The record carries a raw pointer into values, so this object must outlive every use of it, and
  // the record should be taken again after values is reassigned.
  MatrixRecord matrix() const { return MatrixRecord{structure(), values.data()}; }
  // Computes y = A x for the full symmetric matrix from its stored triangle, as a reference
  // independent of the engine. Each off-diagonal entry acts twice, as (i, j) and as (j, i).
  std::vector<double> multiply(const std::vector<double>& x) const {
    std::vector<double> y(static_cast<std::size_t>(n), 0.0);
    for (int32_t j = 0; j < n; ++j) {
      for (int64_t p = starts[j]; p < starts[j + 1]; ++p) {
        const int32_t i = rows[p];
        y[i] += values[p] * x[j];
        // The diagonal is left out here, otherwise it would be added twice.
        if (i != j) y[j] += values[p] * x[i];
      }
    }
    return y;
  }
};

// For n = 3 this gives starts {0, 1, 3, 5}, rows {0, 0, 1, 1, 2} and values {4, -1, -3, -1, 4}.
// The inertia is known without a factorization: striking out row and column n / 2 leaves a
// strictly diagonally dominant matrix with positive diagonal, hence at least n - 1 positive
// eigenvalues, and the diagonal entry -3 forces one negative. The checks below rely on n - 1, 0,
// 1.
TestMatrix laplacian_with_negative_entry(int32_t n) {
  TestMatrix A{n, {0}, {}, {}};
  for (int32_t j = 0; j < n; ++j) {
    if (j > 0) {
      A.rows.push_back(j - 1);
      A.values.push_back(-1.0);
    }
    A.rows.push_back(j);
    A.values.push_back(j == n / 2 ? -3.0 : 4.0);
    A.starts.push_back(static_cast<int64_t>(A.rows.size()));
  }
  return A;
}

// Upper triangle of a dense symmetric matrix whose odd diagonal entries are
// zero: one large front, 2x2 pivots.
TestMatrix dense_with_zero_diagonal_entries(int32_t n) {
  // starts opens with the 0 of the first column; each pass then appends the running entry count as
  // the end of its column.
  TestMatrix A{n, {0}, {}, {}};
  for (int32_t j = 0; j < n; ++j) {
    // Column j stores j + 1 entries, so order 48 gives 48 * 49 / 2 = 1176. The zeros on the
    // diagonal are stored explicitly and stay part of the structure.
    for (int32_t i = 0; i <= j; ++i) {
      A.rows.push_back(i);
      A.values.push_back(i == j ? (j % 2 == 0 ? 2.0 : 0.0) : std::sin(1.0 + 0.7 * i + 1.3 * j));
    }
    A.starts.push_back(static_cast<int64_t>(A.rows.size()));
  }
  return A;
}

// Upper triangle of the saddle point matrix [[H, B^T], [B, 0]]: H the 1-D
// Laplacian of order n1 (positive definite), B of m = n1 / 3 rows with two
// entries each in distinct columns (full row rank), the (2,2) block not
// stored. Inertia by congruence: n1 positive, m negative.
TestMatrix saddle_point_with_zero_block(int32_t n1) {
  // Integer division: n1 = 30 gives m = 10 and total order 40.
  const int32_t m = n1 / 3;
  TestMatrix A{n1 + m, {0}, {}, {}};
  for (int32_t j = 0; j < n1; ++j) {
    if (j > 0) {
      A.rows.push_back(j - 1);
      A.values.push_back(-1.0);
    }
    A.rows.push_back(j);
    A.values.push_back(2.0);
    A.starts.push_back(static_cast<int64_t>(A.rows.size()));
  }
  // Column n1 + k holds row k of B at rows 3k and 3k + 1. With n1 = 30 the last one, k = 9, uses
  // rows 27 and 28, inside H. No diagonal entry is pushed, so these columns have none in the
  // structure either.
  for (int32_t k = 0; k < m; ++k) {
    A.rows.push_back(3 * k);
    A.values.push_back(1.0);
    A.rows.push_back(3 * k + 1);
    A.values.push_back(-2.0);
    A.starts.push_back(static_cast<int64_t>(A.rows.size()));
  }
  return A;
}

// Runs one factorization through its whole life: factor, inertia, refused solves, a real solve
// with three right-hand sides, release. The refused solves come first because the solve works in
// place and they must leave X equal to B for it.
void check_solve_and_release() {
  MemoryLedger ledger;
  const LedgerScope scope(ledger);
  const TestMatrix A = laplacian_with_negative_entry(40);
  SymbolicFactorRecord symbolic = _SparseSymbolicFactorSymmetric(SparseFactorizationLDLT, A.structure(), ledger_options());
  CHECK(symbolic.status == SparseStatusOK);
  const MatrixRecord matrix = A.matrix();
  const NumericOptionsRecord defaults = SparseDefaultNumericOptions();
  SparseOpaqueFactorization_Double factor =
      _SparseNumericFactorSymmetric_Double(&symbolic, &matrix, &defaults, nullptr, nullptr);
  CHECK(factor.status == SparseStatusOK);
  // Shows that the factorization really allocates through the ledger; without this the zero count
  // at the end could hold for the wrong reason.
  CHECK(ledger.live_blocks > 0);

  // Inertia goes out positive, zero, negative.
  int positive = -1, zero = -1, negative = -1;
  // The outputs start at -1, a count that cannot occur, so one left unwritten fails the check.
  SparseGetInertia(factor, &positive, &zero, &negative);
  CHECK(positive == 39 && zero == 0 && negative == 1);

  const int32_t k = 3;
  // Five padding elements follow each column: with n = 40 the stride is 45, X has 135 elements and
  // column 2 starts at 90.
  const int32_t stride = A.n + 5;
  std::vector<double> X(static_cast<std::size_t>(stride) * k);
  // The padding is filled as well, so that a stray write into it shows up against B.
  for (std::size_t i = 0; i < X.size(); ++i) X[i] = std::sin(static_cast<double>(i));
  const std::vector<double> B = X;
  // The solve needs a fixed part plus a part for each right-hand side, both in bytes.
  std::vector<unsigned char> workspace(factor.solveWorkspaceStatic + k * factor.solveWorkspacePerRHS + 16);
  void* aligned = workspace.data();
  DenseMatrixRecord dense{A.n, k, stride, 0, X.data()};

  // Refusals write nothing.
  const DenseMatrixRecord refused[] = {{A.n, 0, stride, 0, X.data()},
                                       {A.n, k, A.n - 1, 0, X.data()},
                                       {A.n - 1, k, stride, 0, X.data()}};
  // The three records differ from the valid one in a single respect each: no columns, a stride of
  // 39 below the 40 rows, and 39 rows against a factor of order 40.
  for (const DenseMatrixRecord& bad : refused) {
    _SparseSolveOpaque_Double(&factor, nullptr, &bad, aligned);
    CHECK(X == B);
  }
  // Only the status of this copy changes, so factor stays usable. The copy holds the same handle
  // and is therefore not destroyed; releasing both would release one factorization twice.
  SparseOpaqueFactorization_Double failed = factor;
  failed.status = SparseMatrixIsSingular;
  _SparseSolveOpaque_Double(&failed, nullptr, &dense, aligned);
  CHECK(X == B);

  _SparseSolveOpaque_Double(&factor, nullptr, &dense, aligned);
  for (int32_t j = 0; j < k; ++j) {
    // X now holds the solutions and B the right-hand sides, so the residual is A x - B, column by
    // column.
    std::vector<double> x(X.begin() + j * stride, X.begin() + j * stride + A.n);
    const std::vector<double> Ax = A.multiply(x);
    for (int32_t i = 0; i < A.n; ++i) CHECK(std::fabs(Ax[i] - B[j * stride + i]) < 1e-12);
    for (int32_t i = A.n; i < stride; ++i) CHECK(X[j * stride + i] == B[j * stride + i]);  // padding untouched
  }

  _SparseDestroyOpaqueNumeric_Double(&factor);
  _SparseDestroyOpaqueSymbolic(&symbolic);
  CHECK(ledger.live_blocks == 0);
  SparseOpaqueFactorization_Double zeroed{};
  _SparseDestroyOpaqueNumeric_Double(&zeroed);  // a zeroed record is a no-op
}

// A column solved among others, at any place and with any column stride, has
// the bits of its own one-column solve.
void check_batched_columns_match_single_solves() {
  const TestMatrix A = dense_with_zero_diagonal_entries(48);
  // Options are zeroed apart from the ordering, and no ledger is involved in this check.
  SymbolicOptionsRecord options{};
  options.orderMethod = SparseOrderAMD;
  SymbolicFactorRecord symbolic = _SparseSymbolicFactorSymmetric(SparseFactorizationLDLT, A.structure(), options);
  const MatrixRecord matrix = A.matrix();
  SparseOpaqueFactorization_Double factor =
      _SparseNumericFactorSymmetric_Double(&symbolic, &matrix, nullptr, nullptr, nullptr);
  CHECK(factor.status == SparseStatusOK);
  const std::size_t column_bytes = sizeof(double) * static_cast<std::size_t>(A.n);
  for (const int32_t k : {2, 5, 9}) {
    const int32_t stride = A.n + 7;
    std::vector<double> X(static_cast<std::size_t>(stride) * k);
    for (std::size_t i = 0; i < X.size(); ++i) X[i] = std::sin(0.37 * static_cast<double>(i));
    const std::vector<double> B = X;
    // Sized for k columns, which also covers the one-column solves below that reuse it.
    std::vector<unsigned char> workspace(factor.solveWorkspaceStatic + k * factor.solveWorkspacePerRHS);
    const DenseMatrixRecord batch{A.n, k, stride, 0, X.data()};
    _SparseSolveOpaque_Double(&factor, nullptr, &batch, workspace.data());
    for (int32_t j = 0; j < k; ++j) {
      // Taken from B, since the batch solve has already overwritten X with solutions.
      std::vector<double> x(B.begin() + j * stride, B.begin() + j * stride + A.n);
      const std::vector<double> b = x;
      const DenseMatrixRecord single{A.n, 1, A.n, 0, x.data()};
      _SparseSolveOpaque_Double(&factor, nullptr, &single, workspace.data());
      // Compares bytes, not values: a difference in the last bit, or 0.0 against -0.0, counts as a
      // failure.
      CHECK_MSG(std::memcmp(x.data(), X.data() + j * stride, column_bytes) == 0, "column %d of %d", j, k);
      const std::vector<double> Ax = A.multiply(x);
      for (int32_t i = 0; i < A.n; ++i) CHECK(std::fabs(Ax[i] - b[i]) < 1e-10);
      for (int32_t i = A.n; i < stride; ++i) CHECK(X[j * stride + i] == B[j * stride + i]);  // padding untouched
    }
  }
  _SparseDestroyOpaqueNumeric_Double(&factor);
  _SparseDestroyOpaqueSymbolic(&symbolic);
}

// Every allocation of the numeric factorization failing in turn gives -3 and leaks nothing.
void check_allocation_failure() {
  const TestMatrix A = laplacian_with_negative_entry(30);
  const MatrixRecord matrix = A.matrix();
  // There is no upper bound: the failing allocation moves one further on each pass, and the loop
  // ends with the first pass in which the factorization succeeds because it no longer reaches the
  // failing point.
  for (long fail_at = 0;; ++fail_at) {
    MemoryLedger ledger;
    const LedgerScope scope(ledger);
    SymbolicFactorRecord symbolic =
        _SparseSymbolicFactorSymmetric(SparseFactorizationLDLT, A.structure(), ledger_options());
    CHECK(symbolic.status == SparseStatusOK);
    // The failing point is counted from the calls the analysis has already made, so the analysis
    // itself succeeds and only later allocations are hit.
    const long after_analysis = ledger.calls;
    ledger.fail_at = after_analysis + fail_at;
    SparseOpaqueFactorization_Double factor =
        _SparseNumericFactorSymmetric_Double(&symbolic, &matrix, nullptr, nullptr, nullptr);
    const bool failed = factor.status == SparseInternalError;
    CHECK(failed || factor.status == SparseStatusOK);
    if (failed) CHECK(factor.opaqueHandle == nullptr);
    // Called after a failure too, so destroying a record with a null handle has to be harmless.
    _SparseDestroyOpaqueNumeric_Double(&factor);
    _SparseDestroyOpaqueSymbolic(&symbolic);
    CHECK_MSG(ledger.live_blocks == 0, "leak after failing allocation %ld", fail_at);
    if (!failed) break;
  }
}

// Takes one factorization through good, all-zero, NaN and again good values. A refactor that ends
// in an error status must leave the factor fit for another refactor.
void check_refactor_reports_and_recovers() {
  MemoryLedger ledger;
  const LedgerScope scope(ledger);
  TestMatrix A = laplacian_with_negative_entry(25);
  SymbolicFactorRecord symbolic = _SparseSymbolicFactorSymmetric(SparseFactorizationLDLTTPP, A.structure(), ledger_options());
  MatrixRecord matrix = A.matrix();
  SparseOpaqueFactorization_Double factor =
      _SparseNumericFactorSymmetric_Double(&symbolic, &matrix, nullptr, nullptr, nullptr);
  CHECK(factor.status == SparseStatusOK);
  std::vector<unsigned char> workspace(symbolic.workspaceSizeDouble);
  // Read while the factorization is still good; the same options then serve all three refactors.
  const NumericOptionsRecord stored = _SparseGetOptionsFromNumericFactor_Double(&factor);
  CHECK(stored.pivotTolerance == 0.01);

  const std::vector<double> good = A.values;
  std::fill(A.values.begin(), A.values.end(), 0.0);
  // Taken anew after each change of values, so the test does not depend on the vector keeping its
  // storage.
  matrix = A.matrix();
  _SparseRefactorSymmetric_Double(&matrix, &factor, &stored, workspace.data());
  CHECK(factor.status == SparseMatrixIsSingular);
  int positive = -1, zero = -1, negative = -1;
  SparseGetInertia(factor, &positive, &zero, &negative);
  // With every value zero, all 25 pivots count as zero, and the inertia can still be read although
  // the status is singular.
  CHECK(zero == 25);

  // Entry 3 is the off-diagonal of column 2, after one entry in column 0 and two in column 1. The
  // other values are still zero, so the status must now tell a NaN apart from mere singularity.
  A.values[3] = std::nan("");
  matrix = A.matrix();
  _SparseRefactorSymmetric_Double(&matrix, &factor, &stored, workspace.data());
  CHECK(factor.status == SparseFactorizationFailed);

  A.values = good;
  matrix = A.matrix();
  _SparseRefactorSymmetric_Double(&matrix, &factor, &stored, workspace.data());
  CHECK(factor.status == SparseStatusOK);
  SparseGetInertia(factor, &positive, &zero, &negative);
  CHECK(positive == 24 && zero == 0 && negative == 1);

  _SparseDestroyOpaqueNumeric_Double(&factor);
  _SparseDestroyOpaqueSymbolic(&symbolic);
  CHECK(ledger.live_blocks == 0);
}

// Numeric options that are not numbers are refused by the factorization and
// by a refactor. The matrix, one off-diagonal entry and no diagonal, sends the
// pivot search to its last resort, which with a NaN zero tolerance found no
// pivot and exchanged with row -1.
void check_options_that_are_not_numbers() {
  MemoryLedger ledger;
  const LedgerScope scope(ledger);
  // The starts put the single entry in column 2, at row 0; the other five columns are empty.
  TestMatrix A{6, {0, 0, 0, 1, 1, 1, 1}, {0}, {-30.0}};
  const MatrixRecord matrix = A.matrix();
  SymbolicFactorRecord symbolic = _SparseSymbolicFactorSymmetric(SparseFactorizationLDLT, A.structure(), ledger_options());
  CHECK(symbolic.status == SparseStatusOK);
  const double nan = std::nan("");
  const double inf = HUGE_VAL;
  std::vector<double> scaling_with_inf(6, 1.0);
  scaling_with_inf[2] = inf;
  std::vector<double> scaling_with_nan(6, 1.0);
  scaling_with_nan[0] = nan;
  NumericOptionsRecord cases[4];
  // Each case starts from the defaults and spoils one thing. Cases 2 and 3 point into the scaling
  // vectors above, which have to live through both loops.
  for (NumericOptionsRecord& options : cases) options = SparseDefaultNumericOptions();
  cases[0].zeroTolerance = nan;
  cases[1].pivotTolerance = nan;
  cases[2].scalingMethod = SparseScalingUser;
  cases[2].scaling = scaling_with_inf.data();
  cases[3].scalingMethod = SparseScalingUser;
  cases[3].scaling = scaling_with_nan.data();
  for (const NumericOptionsRecord& options : cases) {
    SparseOpaqueFactorization_Double factor =
        _SparseNumericFactorSymmetric_Double(&symbolic, &matrix, &options, nullptr, nullptr);
    // A refused first factorization hands out no handle, unlike the refused refactor below, which
    // keeps the existing one.
    CHECK(factor.status == SparseParameterError && factor.opaqueHandle == nullptr);
    _SparseDestroyOpaqueNumeric_Double(&factor);
  }

  // A refactor refuses them too, and recovers with good options.
  const TestMatrix B = laplacian_with_negative_entry(6);
  const MatrixRecord good = B.matrix();
  // This matrix has another structure, so it needs its own analysis; both are released before the
  // ledger is checked.
  SymbolicFactorRecord symbolic_b = _SparseSymbolicFactorSymmetric(SparseFactorizationLDLT, B.structure(), ledger_options());
  SparseOpaqueFactorization_Double factor =
      _SparseNumericFactorSymmetric_Double(&symbolic_b, &good, nullptr, nullptr, nullptr);
  CHECK(factor.status == SparseStatusOK);
  for (const NumericOptionsRecord& options : cases) {
    _SparseRefactorSymmetric_Double(&good, &factor, &options, nullptr);
    // The handle must survive each refusal, because the next refactor works on the same factor.
    CHECK(factor.status == SparseParameterError && factor.opaqueHandle != nullptr);
  }
  _SparseRefactorSymmetric_Double(&good, &factor, nullptr, nullptr);
  CHECK(factor.status == SparseStatusOK);
  _SparseDestroyOpaqueNumeric_Double(&factor);
  _SparseDestroyOpaqueSymbolic(&symbolic_b);
  _SparseDestroyOpaqueSymbolic(&symbolic);
  CHECK(ledger.live_blocks == 0);
}

// User scaling factors are copied into the factorization: a refactor with the
// stored options does not read the caller's array after the call that passed it.
void check_user_scaling_is_kept() {
  MemoryLedger ledger;
  const LedgerScope scope(ledger);
  const TestMatrix A = laplacian_with_negative_entry(12);
  const MatrixRecord matrix = A.matrix();
  SymbolicFactorRecord symbolic = _SparseSymbolicFactorSymmetric(SparseFactorizationLDLT, A.structure(), ledger_options());
  std::vector<double> caller_scaling(12);
  // The factors cycle through 0.5, 0.75 and 1.0, so they are positive and not uniform.
  for (std::size_t k = 0; k < caller_scaling.size(); ++k) caller_scaling[k] = 0.5 + 0.25 * static_cast<double>(k % 3);
  NumericOptionsRecord options = SparseDefaultNumericOptions();
  options.scalingMethod = SparseScalingUser;
  options.scaling = caller_scaling.data();
  SparseOpaqueFactorization_Double factor =
      _SparseNumericFactorSymmetric_Double(&symbolic, &matrix, &options, nullptr, nullptr);
  CHECK(factor.status == SparseStatusOK);
  const std::vector<double> kept = caller_scaling;
  // Overwriting the caller's array with NaN makes a late read visible: NaN scaling factors are
  // refused with a parameter error, as the previous check shows.
  std::fill(caller_scaling.begin(), caller_scaling.end(), std::nan(""));

  const NumericOptionsRecord stored = _SparseGetOptionsFromNumericFactor_Double(&factor);
  CHECK(stored.scalingMethod == SparseScalingUser && stored.scaling != caller_scaling.data());
  CHECK(stored.scaling != nullptr && std::equal(kept.begin(), kept.end(), stored.scaling));
  std::vector<unsigned char> workspace(factor.solveWorkspaceStatic + factor.solveWorkspacePerRHS);
  // The null pass gives no options; the second passes stored, whose scaling pointer came from the
  // factorization itself, so the refactor gets its own array as input. The cast gives both list
  // elements one type.
  for (const NumericOptionsRecord* refactor_options : {static_cast<const NumericOptionsRecord*>(nullptr), &stored}) {
    _SparseRefactorSymmetric_Double(&matrix, &factor, refactor_options, nullptr);
    CHECK(factor.status == SparseStatusOK);
    // The right-hand side is all ones and is overwritten by the solution, so every component of A
    // x must come back as 1.
    std::vector<double> x(12, 1.0);
    const DenseMatrixRecord dense{12, 1, 12, 0, x.data()};
    _SparseSolveOpaque_Double(&factor, nullptr, &dense, workspace.data());
    const std::vector<double> Ax = A.multiply(x);
    for (double value : Ax) CHECK(std::fabs(value - 1.0) < 1e-12);
  }
  _SparseDestroyOpaqueNumeric_Double(&factor);
  _SparseDestroyOpaqueSymbolic(&symbolic);
  CHECK(ledger.live_blocks == 0);
}

}  // namespace

// The matching scaling is taken when asked for and the equilibrated diagonal
// is small, never by default; either way the factorization is exact in its
// inertia and solves to rounding level.
void check_matching_scaling_is_asked_for() {
  MemoryLedger ledger;
  const LedgerScope scope(ledger);
  const TestMatrix A = saddle_point_with_zero_block(30);
  const MatrixRecord matrix = A.matrix();
  SymbolicFactorRecord symbolic = _SparseSymbolicFactorSymmetric(SparseFactorizationLDLT, A.structure(), ledger_options());
  CHECK(symbolic.status == SparseStatusOK);
  // One analysis serves both methods; only the numeric factor is made and destroyed in each pass.
  for (const int32_t method : {static_cast<int32_t>(SparseScalingDefault), static_cast<int32_t>(SparseScalingMatching)}) {
    NumericOptionsRecord options = SparseDefaultNumericOptions();
    options.scalingMethod = method;
    SparseOpaqueFactorization_Double factor =
        _SparseNumericFactorSymmetric_Double(&symbolic, &matrix, &options, nullptr, nullptr);
    CHECK(factor.status == SparseStatusOK);
    // Looks behind the opaque handle at the engine's own type to see which scaling was really
    // used, as inertia and residual are expected to be right either way.
    const auto* numeric = static_cast<const fenwold::engine::NumericFactor*>(factor.opaqueHandle);
    CHECK(numeric->scaled_by_matching == (method == SparseScalingMatching));
    int positive = -1, zero = -1, negative = -1;
    SparseGetInertia(factor, &positive, &zero, &negative);
    // Order 30 + 10 = 40: H contributes 30 positive eigenvalues and the zero block 10 negative
    // ones.
    CHECK(positive == 30 && zero == 0 && negative == 10);

    std::vector<double> x(static_cast<std::size_t>(A.n));
    for (std::size_t i = 0; i < x.size(); ++i) x[i] = std::cos(static_cast<double>(i));
    const std::vector<double> b = x;
    std::vector<unsigned char> workspace(factor.solveWorkspaceStatic + factor.solveWorkspacePerRHS);
    const DenseMatrixRecord dense{A.n, 1, A.n, 0, x.data()};
    _SparseSolveOpaque_Double(&factor, nullptr, &dense, workspace.data());
    const std::vector<double> Ax = A.multiply(x);
    for (int32_t i = 0; i < A.n; ++i) CHECK(std::fabs(Ax[i] - b[i]) < 1e-12);
    _SparseDestroyOpaqueNumeric_Double(&factor);
  }
  _SparseDestroyOpaqueSymbolic(&symbolic);
  CHECK(ledger.live_blocks == 0);
}

int main() {
  check_solve_and_release();
  check_batched_columns_match_single_solves();
  check_allocation_failure();
  check_refactor_reports_and_recovers();
  check_options_that_are_not_numbers();
  check_user_scaling_is_kept();
  check_matching_scaling_is_asked_for();
  return fenwold_test::finish("test_engine_api");
}
