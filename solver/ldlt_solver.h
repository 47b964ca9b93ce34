// LDLTSolver: one symmetric sparse matrix, analysed once and factored, with
// refactor for new values of the same pattern and in-place dense solves.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "matrix/typed_arrays.h"
#include "platform/sparse_platform.h"
#include "solver/memory_functions.h"
#include "solver/operation_lock.h"

namespace fenwold {

// The memory orders the in-place kernels work on.
using DoubleVector = pybind11::array_t<double, pybind11::array::c_style>;
using DoubleColumns = pybind11::array_t<double, pybind11::array::f_style>;

class LDLTSolver {
 public:
  LDLTSolver(pybind11::object A, std::string_view triangle, std::string_view ordering,
             std::string_view factorization);
  ~LDLTSolver();

  LDLTSolver(const LDLTSolver&) = delete;
  LDLTSolver& operator=(const LDLTSolver&) = delete;

  int n() const;
  std::string symbolic_status() const;
  std::string numeric_status() const;

  void refactor(DoubleArray values);
  pybind11::array solve(pybind11::array rhs, bool inplace);
  pybind11::tuple inertia() const;
  pybind11::dict info() const;

 private:
  // Status texts without taking the lock, for callers that already hold it.
  std::string symbolic_status_text() const;
  std::string numeric_status_text() const;

  // Releases the live platform factors, numeric before symbolic, once each.
  void release_platform_factors() noexcept;

  void ensure_factor_workspace();
  void ensure_solve_workspace(int nrhs);

  pybind11::array solve_allocating(const pybind11::array& rhs);
  pybind11::array solve_in_place(const pybind11::array& rhs);
  pybind11::array solve_into_unaligned(const pybind11::array& rhs);
  void solve_inplace_impl(DoubleVector& rhs);
  void solve_inplace_impl(DoubleColumns& rhs);
  // Sizes the workspace and solves the described columns under the lock.
  void solve_locked(const DenseMatrixRecord& columns);

  std::uint8_t triangle_;
  std::uint8_t ordering_;
  std::uint8_t factorization_;
  std::int32_t n_ = 0;
  pybind11::object pattern_owner_ = pybind11::none();
  Int32Array row_indices_ = unset_array<Int32Array>();
  std::vector<std::int64_t> column_starts_;
  MatrixStructureRecord structure_{};
  pybind11::object values_owner_ = pybind11::none();
  DoubleArray values_ = unset_array<DoubleArray>();
  MatrixRecord matrix_{};
  SymbolicFactorRecord symbolic_{};
  bool has_symbolic_ = false;
  SparseOpaqueFactorization_Double numeric_{};
  bool has_numeric_ = false;
  MemoryBuffer factor_workspace_;
  std::size_t factor_workspace_bytes_ = 0;
  MemoryBuffer solve_workspace_;
  std::size_t solve_workspace_bytes_ = 0;
  // Serialises the operations of one solver: they share the workspaces and
  // the factor records, and the platform works on them without the thread state.
  mutable OperationMutex operation_mutex_;
};

}  // namespace fenwold
