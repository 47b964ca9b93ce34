// The numeric half of the platform boundary: factor, refactor, solve,
// inertia and release. Nothing escapes an operation: every failure becomes
// a status.
#include <cmath>
#include <cstdlib>

#include "engine/dense/blas_buffers.h"
#include "engine/numeric/multifrontal.h"
#include "engine/numeric/numeric_factor.h"
#include "engine/numeric/subtree_schedule.h"
#include "engine/solve/solve.h"
#include "platform/sparse_platform.h"
#include "engine/symbolic/symbolic_factor.h"

using fenwold::engine::NumericFactor;
using fenwold::engine::SymbolicFactor;
using fenwold::engine::dense::BlasBufferReservation;

namespace {

// Status is tested before the handle, so a failed or released symbolic record counts as no
// analysis. Callers need only one null test.
const SymbolicFactor* live_symbolic(const SymbolicFactorRecord* symbolic) {
  if (symbolic == nullptr || symbolic->status != SparseStatusOK) return nullptr;
  return static_cast<const SymbolicFactor*>(symbolic->opaqueHandle);
}

// Unlike live_symbolic, this ignores the status. A factor whose refactorization failed keeps its
// handle, and must still be reachable for another refactor or for release.
NumericFactor* live_numeric(const SparseOpaqueFactorization_Double* factor) {
  if (factor == nullptr) return nullptr;
  return static_cast<NumericFactor*>(factor->opaqueHandle);
}

// Compares order, index base and entry count with the analysis. Row indices and the inner column
// starts are not compared.
bool matrix_matches(const MatrixRecord* matrix, const SymbolicFactor& symbolic) {
  if (matrix == nullptr) return false;
  const MatrixStructureRecord& structure = matrix->structure;
  if (structure.rowCount != symbolic.n || structure.columnCount != symbolic.n) return false;
  if (structure.columnStarts == nullptr) return false;
  if (structure.columnStarts[0] != symbolic.entry_base) return false;
  // Subtracting the first start makes the count independent of the base: starts running from 0 to
  // 7 or from 1 to 8 both give 7 entries.
  if (structure.columnStarts[symbolic.n] - structure.columnStarts[0] != symbolic.nnz) return false;
  // A pattern without entries has no values to read, so null data is accepted only then.
  return symbolic.nnz == 0 || matrix->data != nullptr;
}

// Tolerances only ever meet comparisons, and a NaN fails every one: the pivot
// search would find no candidate at all. User scaling factors multiply every
// value, so one that is not finite spoils the whole factorization.
bool options_valid(const NumericOptionsRecord* options, int32_t n) {
  if (options == nullptr) return true;
  if (std::isnan(options->pivotTolerance) || std::isnan(options->zeroTolerance)) return false;
  // The scaling array is read only when user scaling is chosen and an array is given; it must then
  // hold n values.
  if (options->scalingMethod == SparseScalingUser && options->scaling != nullptr) {
    for (int32_t k = 0; k < n; ++k) {
      if (!std::isfinite(options->scaling[k])) return false;
    }
  }
  return true;
}

NumericOptionsRecord options_or_default(const NumericOptionsRecord* options) {
  return options != nullptr ? *options : SparseDefaultNumericOptions();
}

// The record is the caller's copy of the engine's state, so this has to run again after a
// refactorization for the two to agree.
void publish(const NumericFactor& numeric, SparseOpaqueFactorization_Double& record) {
  record.status = numeric.status;
  record.solveWorkspaceStatic = fenwold::engine::solve_workspace_static_bytes(numeric);
  record.solveWorkspacePerRHS = fenwold::engine::solve_workspace_per_rhs_bytes(numeric);
}

}  // namespace

SparseOpaqueFactorization_Double _SparseNumericFactorSymmetric_Double(const SymbolicFactorRecord* symbolic,
                                                                      const MatrixRecord* matrix,
                                                                      const NumericOptionsRecord* options,
                                                                      void* factorStorage,
                                                                      void* workspace) noexcept {
  // An early return hands back this record with a null handle, which refactor, solve and release
  // all recognise as no factor.
  SparseOpaqueFactorization_Double record{};
  record.status = SparseParameterError;
  const SymbolicFactor* analysis = live_symbolic(symbolic);
  // The null test must come first, since the later checks dereference the analysis. Factor storage
  // supplied by the caller is refused.
  if (analysis == nullptr || factorStorage != nullptr || !matrix_matches(matrix, *analysis) ||
      !options_valid(options, analysis->n)) {
    return record;
  }
  // Refactorization later reads the workspace size from this copy of the symbolic record.
  record.symbolicFactorization = *symbolic;
  record.attributes = matrix->structure.attributes;

  // Declared outside the try block so that the handler can release a factor that was created
  // before something threw.
  NumericFactor* numeric = nullptr;
  try {
    // Every factorization holds at least one BLAS buffer, even one that calls
    // no BLAS: a live factorization thus keeps the pool from being empty,
    // which a solve relies on.
    const std::size_t storage = symbolic->factorSizeDouble + (workspace == nullptr ? symbolic->workspaceSizeDouble : 0);
    // With a factor size of 1000 and a workspace size of 200, storage is 1200 when the engine must
    // find its own workspace and 1000 when the caller brings one.
    const BlasBufferReservation blas(fenwold::engine::cores_to_use(*analysis), storage);
    if (blas.granted() == 0) {
      record.status = SparseInternalError;
      return record;
    }
    numeric = fenwold::engine::create_kept<NumericFactor>(analysis->memory, *analysis, analysis->memory);
    fenwold::engine::factorize(matrix->data, options_or_default(options), *numeric, workspace,
                               workspace != nullptr ? symbolic->workspaceSizeDouble : 0, blas.granted());
  } catch (...) {
    fenwold::engine::destroy_kept(analysis->memory, numeric);
    record.status = SparseInternalError;
    return record;
  }
  // A factorization can also fail without throwing. Its status is copied out before the factor is
  // destroyed, and the handle stays null.
  if (numeric->status != SparseStatusOK) {
    record.status = numeric->status;
    fenwold::engine::destroy_kept(analysis->memory, numeric);
    return record;
  }
  record.opaqueHandle = numeric;
  publish(*numeric, record);
  return record;
}

NumericOptionsRecord _SparseGetOptionsFromNumericFactor_Double(const SparseOpaqueFactorization_Double* factor) noexcept {
  const NumericFactor* numeric = live_numeric(factor);
  return numeric != nullptr ? numeric->options : SparseDefaultNumericOptions();
}

void _SparseRefactorSymmetric_Double(const MatrixRecord* matrix, SparseOpaqueFactorization_Double* factor,
                                     const NumericOptionsRecord* options, void* workspace) noexcept {
  NumericFactor* numeric = live_numeric(factor);
  if (numeric == nullptr) {
    if (factor != nullptr) factor->status = SparseParameterError;
    return;
  }
  // A rejected argument marks only the caller's record. The engine's factor and its own status are
  // left as they were.
  if (!matrix_matches(matrix, *numeric->symbolic) || !options_valid(options, numeric->symbolic->n)) {
    factor->status = SparseParameterError;
    return;
  }
  // Without new options a refactorization reuses those held by the factor, not the defaults.
  const NumericOptionsRecord chosen = options != nullptr ? *options : numeric->options;
  try {
    // The factor's storage is in place already.
    const std::size_t storage = workspace == nullptr ? factor->symbolicFactorization.workspaceSizeDouble : 0;
    const BlasBufferReservation blas(fenwold::engine::cores_to_use(*numeric->symbolic), storage);
    if (blas.granted() == 0) {
      // Failure here keeps the factor alive, unlike in the first factorization: the caller still
      // holds the handle and must release it.
      numeric->status = SparseInternalError;
    } else {
      fenwold::engine::factorize(matrix->data, chosen, *numeric, workspace,
                                 workspace != nullptr ? factor->symbolicFactorization.workspaceSizeDouble : 0,
                                 blas.granted());
    }
  } catch (...) {
    numeric->status = SparseInternalError;
  }
  publish(*numeric, *factor);
}

void _SparseSolveOpaque_Double(const SparseOpaqueFactorization_Double* factor, const DenseMatrixRecord* b,
                               const DenseMatrixRecord* xb, void* workspace) noexcept {
  const NumericFactor* numeric = live_numeric(factor);
  // Both statuses count: a rejected refactor marks only the record, while a failed one reached
  // through another copy of the record marks only the shared factor.
  if (numeric == nullptr || factor->status != SparseStatusOK || numeric->status != SparseStatusOK) return;
  // Solves are in place only: b must be null, and xb holds the right-hand sides on entry and the
  // solutions on return. Bad arguments leave xb untouched, with no status to report it.
  if (b != nullptr || xb == nullptr || xb->data == nullptr || workspace == nullptr) return;
  // The stride may exceed the row count: with 5 rows and a stride of 8, columns start at elements
  // 0, 8 and 16.
  if (xb->columnCount < 1 || xb->columnStride < xb->rowCount || xb->rowCount != numeric->symbolic->n) return;
  fenwold::engine::solve_in_place(*numeric, xb->data, xb->columnCount, xb->columnStride, workspace);
}

SparseStatus_t SparseGetInertia(SparseOpaqueFactorization_Double factor, int* positive, int* zero,
                                int* negative) noexcept {
  const NumericFactor* numeric = live_numeric(&factor);
  if (numeric == nullptr) return SparseParameterError;
  // Each count is optional; a null pointer skips it.
  if (positive != nullptr) *positive = numeric->positive;
  if (zero != nullptr) *zero = numeric->zero;
  if (negative != nullptr) *negative = numeric->negative;
  return SparseStatusOK;
}

void _SparseDestroyOpaqueNumeric_Double(SparseOpaqueFactorization_Double* factor) noexcept {
  NumericFactor* numeric = live_numeric(factor);
  if (numeric == nullptr) return;
  fenwold::engine::destroy_kept(numeric->memory, numeric);
  // Clearing the handle makes a second release through this record do nothing. Other copies of the
  // record still hold the old pointer and must not be used again.
  factor->opaqueHandle = nullptr;
  factor->status = SparseStatusReleased;
}
