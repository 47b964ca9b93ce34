// Solve entry: checks the right-hand side, copies it unless asked to work in
// place, and hands memory of the required layout to the in-place kernels.
#include <cstring>

#include "common/errors.h"
#include "solver/ldlt_solver.h"

namespace py = pybind11;

namespace fenwold {
namespace {

using ForcedVector = py::array_t<double, py::array::c_style | py::array::forcecast>;
using ForcedColumns = py::array_t<double, py::array::f_style | py::array::forcecast>;

}  // namespace

// The dimension and the stages are fixed once construction is done, so the
// checks and conversions run without the lock; the kernels take it around the
// platform call only, after every conversion that can run Python code.
py::array LDLTSolver::solve(py::array rhs, bool inplace) {
  if (!has_numeric_) {
    throw_runtime_error("numeric factorization not available");
  }
  return inplace ? solve_in_place(rhs) : solve_allocating(rhs);
}

py::array LDLTSolver::solve_allocating(const py::array& rhs) {
  const py::ssize_t dimensions = rhs.ndim();
  if (dimensions == 1) {
    const ForcedVector converted(rhs);
    if (converted.shape(0) != static_cast<py::ssize_t>(n_)) {
      throw_value_error("rhs has wrong length");
    }
    DoubleVector result(static_cast<py::ssize_t>(n_));
    std::memcpy(result.mutable_data(), converted.data(), static_cast<std::size_t>(n_) * sizeof(double));
    solve_inplace_impl(result);
    return py::array(std::move(result));
  }
  if (dimensions == 2) {
    const ForcedColumns converted(rhs);
    if (converted.shape(0) != static_cast<py::ssize_t>(n_)) {
      throw_value_error("rhs has wrong leading dimension");
    }
    DoubleColumns result({static_cast<py::ssize_t>(n_), converted.shape(1)});
    // Both arrays are column-major with n rows, so one block copy fills the result.
    std::memcpy(result.mutable_data(), converted.data(), static_cast<std::size_t>(converted.size()) * sizeof(double));
    solve_inplace_impl(result);
    return py::array(std::move(result));
  }
  throw_value_error("rhs must be 1D or 2D");
}

py::array LDLTSolver::solve_in_place(const py::array& rhs) {
  if (!rhs.writeable()) {
    throw_value_error("inplace solve requires a writeable array");
  }
  const py::ssize_t dimensions = rhs.ndim();
  if (dimensions == 1) {
    if (!py::isinstance<DoubleVector>(rhs)) {
      throw_value_error("1D inplace solve requires a C-contiguous float64 array");
    }
    if (rhs.shape(0) != static_cast<py::ssize_t>(n_)) {
      throw_value_error("rhs has wrong length");
    }
    if (!is_aligned(rhs)) {
      return solve_into_unaligned(rhs);
    }
    auto vector = py::reinterpret_borrow<DoubleVector>(rhs);
    solve_inplace_impl(vector);
    return rhs;
  }
  if (dimensions == 2) {
    if (!py::isinstance<DoubleColumns>(rhs)) {
      throw_value_error("2D inplace solve requires an F-contiguous float64 array");
    }
    if (rhs.shape(0) != static_cast<py::ssize_t>(n_)) {
      throw_value_error("rhs has wrong leading dimension");
    }
    if (!is_aligned(rhs)) {
      return solve_into_unaligned(rhs);
    }
    auto columns = py::reinterpret_borrow<DoubleColumns>(rhs);
    solve_inplace_impl(columns);
    return rhs;
  }
  throw_value_error("rhs must be 1D or 2D");
}

// The engine reads and writes doubles through typed pointers, which an array
// at an odd byte offset does not allow: solve in aligned memory, copy back.
py::array LDLTSolver::solve_into_unaligned(const py::array& rhs) {
  const py::array solution = solve_allocating(rhs);
  rhs.attr("__setitem__")(py::ellipsis(), solution);
  return rhs;
}

}  // namespace fenwold
