// Read-only views of a solver: dimension, stage statuses, inertia and sizes.
#include <cstdint>

#include "common/errors.h"
#include "solver/ldlt_solver.h"
#include "solver/operation_lock.h"
#include "solver/status.h"

namespace py = pybind11;

namespace fenwold {

// The dimension is fixed at construction, so reading it needs no lock.
int LDLTSolver::n() const { return n_; }

// Takes the lock and leaves the text to the helper, which info() also uses while holding the lock
// itself.
std::string LDLTSolver::symbolic_status() const {
  OperationLock lock(operation_mutex_);
  return symbolic_status_text();
}

std::string LDLTSolver::numeric_status() const {
  OperationLock lock(operation_mutex_);
  return numeric_status_text();
}

// The flag has to be tested first: a zeroed record has status 0, which equals SparseStatusOK and
// would read as a successful analysis.
std::string LDLTSolver::symbolic_status_text() const {
  return has_symbolic_ ? sparse_status_to_string(symbolic_.status) : "not_analyzed";
}

// A live factorization can still carry a failure status, since the platform keeps it after
// refusing new values, so the text may report an error even when has_numeric_ is true.
std::string LDLTSolver::numeric_status_text() const {
  return has_numeric_ ? sparse_status_to_string(numeric_.status) : "not_factored";
}

// Python objects are made only after the lock is released: making one can
// start the garbage collector, whose finalizers may call back into this solver.
py::tuple LDLTSolver::inertia() const {
  if (!has_numeric_) {
    throw_runtime_error("numeric factorization not available");
  }
  int positive = 0;
  int zero = 0;
  int negative = 0;
  {
    OperationLock lock(operation_mutex_);
    // The record is passed by value, but its handle still points to the shared factor, so the lock
    // must cover the whole call.
    SparseGetInertia(numeric_, &positive, &zero, &negative);
  }
  // Negative comes first here, although the platform reports positive first.
  return py::make_tuple(negative, zero, positive);
}

// Takes a snapshot under one lock, so that the texts and sizes belong to the same moment, then
// builds the dictionary from the copies. Copying the records is enough because only their size
// fields are read afterwards; the handles are not followed.
py::dict LDLTSolver::info() const {
  std::string symbolic_text;
  std::string numeric_text;
  std::uint64_t factor_allocated = 0;
  std::uint64_t solve_allocated = 0;
  SymbolicFactorRecord symbolic{};
  SparseOpaqueFactorization_Double numeric{};
  {
    OperationLock lock(operation_mutex_);
    symbolic_text = symbolic_status_text();
    numeric_text = numeric_status_text();
    factor_allocated = factor_workspace_bytes_;
    solve_allocated = solve_workspace_bytes_;
    symbolic = symbolic_;
    numeric = numeric_;
  }
  py::dict result;
  result["n"] = n_;
  result["symbolic_status"] = symbolic_text;
  result["numeric_status"] = numeric_text;
  result["factor_workspace_allocated_bytes"] = factor_allocated;
  result["solve_workspace_allocated_bytes"] = solve_allocated;
  // Keys of a stage that has no result are left out rather than set to 0, so callers should test
  // for their presence.
  if (has_symbolic_) {
    const auto workspace = static_cast<std::uint64_t>(symbolic.workspaceSizeDouble);
    result["factor_workspace_required_bytes"] = workspace;
    result["symbolic_workspace_double"] = workspace;
    result["factor_size_double"] = static_cast<std::uint64_t>(symbolic.factorSizeDouble);
  }
  if (has_numeric_) {
    const auto fixed = static_cast<std::uint64_t>(numeric.solveWorkspaceStatic);
    const auto per_rhs = static_cast<std::uint64_t>(numeric.solveWorkspacePerRHS);
    // The fixed part counts once and the rest per column: 64 fixed and 9600 per column make 9664
    // bytes for one right-hand side and 28864 for three.
    result["solve_workspace_required_bytes_1rhs"] = fixed + per_rhs;
    result["solve_workspace_static"] = fixed;
    result["solve_workspace_per_rhs"] = per_rhs;
  }
  return result;
}

}  // namespace fenwold
