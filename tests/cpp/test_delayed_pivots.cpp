// Delayed pivots that can never be pivots: an arrowhead with a negligible
// diagonal delays every column to the last one. The engine must decide them
// as zero pivots without building a dense front of order n, report the zero
// pivots in the inertia, keep every byte in the kept allocation functions and
// survive an allocation failure anywhere on that path.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/sparse_platform.h"
#include "tests/cpp/check.h"
#include "tests/cpp/memory_ledger.h"
#include "tests/cpp/structure_record.h"

namespace {

using fenwold_test::LedgerScope;
using fenwold_test::ledger_options;
using fenwold_test::MemoryLedger;

// Upper triangle: diagonal 1e-30, last column of ones (its diagonal 1e-30 too).
struct Arrowhead {
  explicit Arrowhead(int32_t order) : n(order) {
    starts.push_back(0);
    for (int32_t j = 0; j < n; ++j) {
      if (j + 1 < n) {
        rows.push_back(j);
        values.push_back(1e-30);
      } else {
        for (int32_t i = 0; i < n; ++i) {
          rows.push_back(i);
          values.push_back(i + 1 < n ? 1.0 : 1e-30);
        }
      }
      starts.push_back(static_cast<int64_t>(rows.size()));
    }
  }
  MatrixStructureRecord structure() const { return fenwold_test::symmetric_structure(n, starts, rows, false); }
  MatrixRecord matrix() const { return MatrixRecord{structure(), values.data()}; }

  int32_t n;
  std::vector<int64_t> starts;
  std::vector<int32_t> rows;
  std::vector<double> values;
};

// One 2x2 pivot with the last column is acceptable, every other pivot is zero;
// the memory stays linear in n where a dense root front would take 8 n^2 bytes.
// A singular factorization is released, so the inertia is read after a
// refactor of a factorization of nonsingular values on the same pattern.
void check_cascade_is_decided_in_linear_memory() {
  const int32_t n = 3000;
  const Arrowhead A(n);
  Arrowhead nonsingular(n);
  for (int32_t j = 0; j < n; ++j) {
    for (int64_t p = nonsingular.starts[j]; p < nonsingular.starts[j + 1]; ++p) {
      nonsingular.values[p] = nonsingular.rows[p] == j ? 1.0 : 0.1;
    }
  }
  const MatrixRecord matrix = A.matrix();
  const MatrixRecord nonsingular_matrix = nonsingular.matrix();
  for (const int type : {SparseFactorizationLDLT, SparseFactorizationLDLTTPP}) {
    MemoryLedger ledger;
    const LedgerScope scope(ledger);
    SymbolicFactorRecord symbolic =
        _SparseSymbolicFactorSymmetric(static_cast<uint8_t>(type), A.structure(), ledger_options());
    CHECK(symbolic.status == SparseStatusOK);
    SparseOpaqueFactorization_Double singular =
        _SparseNumericFactorSymmetric_Double(&symbolic, &matrix, nullptr, nullptr, nullptr);
    CHECK(singular.status == SparseMatrixIsSingular);
    CHECK_MSG(ledger.peak_bytes < 1024LL * n, "peak %lld bytes for n = %d", ledger.peak_bytes, n);

    SparseOpaqueFactorization_Double factor =
        _SparseNumericFactorSymmetric_Double(&symbolic, &nonsingular_matrix, nullptr, nullptr, nullptr);
    CHECK(factor.status == SparseStatusOK);
    std::vector<unsigned char> workspace(symbolic.workspaceSizeDouble);
    _SparseRefactorSymmetric_Double(&matrix, &factor, nullptr, workspace.data());
    CHECK(factor.status == SparseMatrixIsSingular);
    int positive = -1, zero = -1, negative = -1;
    SparseGetInertia(factor, &positive, &zero, &negative);
    CHECK_MSG(positive == 1 && zero == n - 2 && negative == 1, "inertia %d %d %d", positive, zero, negative);
    CHECK_MSG(ledger.peak_bytes < 1024LL * n, "peak %lld bytes for n = %d", ledger.peak_bytes, n);

    _SparseDestroyOpaqueNumeric_Double(&factor);
    _SparseDestroyOpaqueSymbolic(&symbolic);
    CHECK(ledger.live_blocks == 0 && ledger.live_bytes == 0);
  }
}

// Every allocation of the numeric factorization failing in turn gives -3 and leaks nothing.
void check_allocation_failure_while_deciding() {
  const Arrowhead A(40);
  const MatrixRecord matrix = A.matrix();
  for (long fail_at = 0;; ++fail_at) {
    MemoryLedger ledger;
    const LedgerScope scope(ledger);
    SymbolicFactorRecord symbolic =
        _SparseSymbolicFactorSymmetric(SparseFactorizationLDLTTPP, A.structure(), ledger_options());
    CHECK(symbolic.status == SparseStatusOK);
    ledger.fail_at = ledger.calls + fail_at;
    SparseOpaqueFactorization_Double factor =
        _SparseNumericFactorSymmetric_Double(&symbolic, &matrix, nullptr, nullptr, nullptr);
    const bool failed = factor.status == SparseInternalError;
    CHECK(failed || factor.status == SparseMatrixIsSingular);
    if (failed) CHECK(factor.opaqueHandle == nullptr);
    _SparseDestroyOpaqueNumeric_Double(&factor);
    _SparseDestroyOpaqueSymbolic(&symbolic);
    CHECK_MSG(ledger.live_blocks == 0, "leak after failing allocation %ld", fail_at);
    if (!failed) break;
  }
}

}  // namespace

int main() {
  check_cascade_is_decided_in_linear_memory();
  check_allocation_failure_while_deciding();
  return fenwold_test::finish("test_delayed_pivots");
}
