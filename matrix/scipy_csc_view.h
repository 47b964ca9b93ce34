// The caller's SciPy sparse matrix as validated canonical CSC arrays of fixed
// element types. Lives only while a solver is being constructed.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstdint>

namespace fenwold {

class ScipyCSCView {
 public:
  // Throws ValueError on a matrix it cannot accept; Python errors from SciPy or
  // NumPy pass through unchanged. The caller's object is never modified.
  explicit ScipyCSCView(pybind11::handle matrix);

  // The CSC object the arrays belong to: the caller's own when it already was
  // canonical CSC, otherwise a converted or copied one.
  pybind11::object csc_obj;
  pybind11::array raw_data;
  pybind11::array raw_indices;
  pybind11::array raw_indptr;
  pybind11::array_t<double, pybind11::array::c_style | pybind11::array::forcecast> data_f64;
  pybind11::array_t<std::int32_t, pybind11::array::c_style | pybind11::array::forcecast> indices_i32;
  pybind11::array_t<std::int64_t, pybind11::array::c_style | pybind11::array::forcecast> indptr_i64;
  std::int32_t dim = 0;

 private:
  void validate() const;
};

}  // namespace fenwold
