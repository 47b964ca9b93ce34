// The caller's SciPy sparse matrix as validated canonical CSC arrays of fixed
// element types. Lives only while a solver is being constructed.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstdint>
#include <vector>

#include "matrix/typed_arrays.h"

namespace fenwold {

class ScipyCSCView {
 public:
  // Throws ValueError on a matrix it cannot accept (TypeError for index arrays
  // of a non-integer type); Python errors from SciPy or NumPy pass through
  // unchanged. The caller's object is never modified.
  explicit ScipyCSCView(pybind11::handle matrix);

  // The CSC object the arrays belong to: the caller's own when it already was
  // canonical CSC, otherwise a converted or copied one.
  pybind11::object csc_obj;
  // Aligned, C-contiguous, of exactly these element types.
  DoubleArray data_f64 = unset_array<DoubleArray>();
  Int32Array indices_i32 = unset_array<Int32Array>();
  // The column pointers, widened into memory of their own.
  std::vector<std::int64_t> column_starts;
  std::int32_t dim = 0;

 private:
  // Reads the arrays of a CSC (or CSR) object and checks them, narrowing the
  // indices to int32 only once every one is known to lie in [0, dim).
  void read_and_validate(const pybind11::object& compressed);
};

}  // namespace fenwold
