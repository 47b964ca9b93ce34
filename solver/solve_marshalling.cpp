// In-place solve kernels: describe the array's memory to the platform, size
// the workspace for the number of right-hand sides and solve detached from
// the interpreter.
#include <cstdint>
#include <limits>
#include <string>

#include "solver/detached.h"
#include "common/errors.h"
#include "solver/ldlt_solver.h"
#include "solver/operation_lock.h"
#include "solver/status.h"
#include "solver/workspace.h"

namespace py = pybind11;

namespace fenwold {
namespace {

constexpr std::int64_t kCIntMax = std::numeric_limits<std::int32_t>::max();
constexpr std::int64_t kMaxColumnStrideBytes = kCIntMax * static_cast<std::int64_t>(sizeof(double));

[[noreturn]] void throw_does_not_fit(const char* subject) {
  throw_value_error(std::string(subject) + " does not fit in C int");
}

}  // namespace

void LDLTSolver::solve_inplace_impl(DoubleVector& rhs) {
  if (rhs.ndim() != 1) {
    throw_value_error("dense RHS must be 1D");
  }
  if (rhs.shape(0) > kCIntMax) {
    throw_does_not_fit("rhs length");
  }
  const auto count = static_cast<std::int32_t>(rhs.shape(0));
  const DenseVectorRecord vector{count, rhs.mutable_data()};
  solve_locked(DenseMatrixRecord{vector.count, 1, vector.count, 0, vector.data});
}

void LDLTSolver::solve_inplace_impl(DoubleColumns& rhs) {
  if (rhs.ndim() != 2) {
    throw_value_error("dense RHS must be 2D");
  }
  if (rhs.shape(0) > kCIntMax) {
    throw_does_not_fit("rhs row count");
  }
  if (rhs.shape(1) > kCIntMax) {
    throw_does_not_fit("rhs column count");
  }
  // The array's own strides: NumPy's buffer export reports made-up canonical
  // strides for contiguous arrays, which would hide a negative column stride.
  const std::int64_t stride_bytes = rhs.strides(1);
  if (stride_bytes < 0 || stride_bytes % static_cast<std::int64_t>(sizeof(double)) != 0) {
    throw_value_error("invalid F-contiguous double matrix stride");
  }
  if (stride_bytes > kMaxColumnStrideBytes) {
    throw_does_not_fit("rhs column stride");
  }
  DenseMatrixRecord matrix{};
  matrix.rowCount = static_cast<std::int32_t>(rhs.shape(0));
  matrix.columnCount = static_cast<std::int32_t>(rhs.shape(1));
  matrix.columnStride = static_cast<std::int32_t>(stride_bytes / static_cast<std::int64_t>(sizeof(double)));
  matrix.attributes = SparseAttributeLowerTriangle;
  matrix.data = rhs.mutable_data();
  // A single column's stride is never used to reach another column; NumPy
  // calls such an array F-contiguous whatever that stride says.
  if (matrix.columnCount == 1 && matrix.columnStride < matrix.rowCount) {
    matrix.columnStride = matrix.rowCount;
  }
  solve_locked(matrix);
}

// The platform solve leaves the factorization alone and refuses one whose
// last factorization failed, so the solver's own status tells the outcome.
// A refactor rewrites the solve sizes, so they are read under the lock too.
void LDLTSolver::solve_locked(const DenseMatrixRecord& columns) {
  SparseStatus_t status = SparseStatusOK;
  {
    OperationLock lock(operation_mutex_);
    ensure_solve_workspace(columns.columnCount);
    const std::uint64_t count = columns.columnCount < 1 ? 1u : static_cast<std::uint64_t>(columns.columnCount);
    const auto need = static_cast<std::size_t>(numeric_.solveWorkspaceStatic + count * numeric_.solveWorkspacePerRHS);
    // With no columns there is nothing to solve, and the platform takes none.
    if (columns.columnCount > 0) {
      DetachedFromInterpreter detached(worth_detaching_for_factor(symbolic_.factorSizeDouble, columns.columnCount));
      const SparseOpaqueFactorization_Double numeric_copy = numeric_;
      void* workspace = aligned_workspace(solve_workspace_.get(), solve_workspace_bytes_, need);
      _SparseSolveOpaque_Double(&numeric_copy, nullptr, &columns, workspace);
    }
    status = numeric_.status;
  }
  if (status != SparseStatusOK) {
    throw_runtime_error("solve failed: " + sparse_status_to_string(status));
  }
}

}  // namespace fenwold
