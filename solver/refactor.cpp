// New values for the stored pattern, factored into the existing factorization.
#include <string>
#include <utility>

#include "solver/detached.h"
#include "common/errors.h"
#include "solver/ldlt_solver.h"
#include "solver/operation_lock.h"
#include "solver/status.h"
#include "solver/workspace.h"

namespace py = pybind11;

namespace fenwold {

void LDLTSolver::refactor(DoubleArray values) {
  // The pattern and the stages are fixed once construction is done, so the
  // checks need no lock; everything that can run Python code (conversion,
  // copying, dropping the replaced arrays) stays outside it.
  if (!has_numeric_) {
    throw_runtime_error("numeric factorization not available");
  }
  const py::ssize_t nnz = row_indices_.shape(0);
  if (values.ndim() != 1 || values.shape(0) != nnz) {
    throw_value_error("values must be a 1D array with " + std::to_string(nnz) +
                      " elements (matching the sparsity pattern)");
  }
  values = aligned_copy_if_needed(std::move(values));
  py::object replaced_owner;
  py::object replaced_values;
  SparseStatus_t status = SparseStatusOK;
  {
    OperationLock lock(operation_mutex_);
    // The new values stay installed whatever the outcome below.
    replaced_owner = std::move(values_owner_);
    values_owner_ = py::none();
    replaced_values = std::move(values_);
    values_ = std::move(values);
    matrix_.structure = structure_;
    matrix_.data = values_.data();

    ensure_factor_workspace();
    const std::size_t need = symbolic_.workspaceSizeDouble;
    {
      DetachedFromInterpreter detached(worth_detaching_for_factor(symbolic_.factorSizeDouble));
      const MatrixRecord matrix_copy = matrix_;
      void* workspace = aligned_workspace(factor_workspace_.get(), factor_workspace_bytes_, need);
      const NumericOptionsRecord options = _SparseGetOptionsFromNumericFactor_Double(&numeric_);
      _SparseRefactorSymmetric_Double(&matrix_copy, &numeric_, &options, workspace);
    }
    status = numeric_.status;
  }
  if (status != SparseStatusOK) {
    throw_runtime_error("refactor failed: " + sparse_status_to_string(status));
  }
}

}  // namespace fenwold
