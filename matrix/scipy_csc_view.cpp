#include "matrix/scipy_csc_view.h"

#include <cstdint>
#include <limits>
#include <string>

#include "solver/errors.h"

namespace py = pybind11;

namespace fenwold {
namespace {

constexpr std::int64_t kCIntMax = std::numeric_limits<std::int32_t>::max();

bool is_scipy_sparse(py::handle matrix) {
  py::module_ sparse = py::module_::import("scipy.sparse");
  return sparse.attr("issparse")(matrix).cast<bool>();
}

// Square test on the caller's object, before anything is converted.
void require_square_2d(py::handle matrix) {
  py::tuple shape(matrix.attr("shape"));
  if (shape.size() != 2) {
    throw_value_error("expected a 2D sparse matrix");
  }
  if (shape[0].cast<std::int64_t>() != shape[1].cast<std::int64_t>()) {
    throw_value_error("matrix must be square");
  }
}

py::object as_csc(const py::object& matrix) {
  const std::string format = py::str(matrix.attr("format")).cast<std::string>();
  if (format == "csc") {
    return matrix;
  }
  if (format == "csr") {
    return matrix.attr("tocsc")(py::arg("copy") = false);
  }
  return matrix.attr("tocsc")();
}

// Sums duplicates and sorts row indices, on a copy when the object is the caller's.
py::object canonical(py::object csc, const py::object& matrix) {
  const bool canonical_format = csc.attr("has_canonical_format").cast<bool>();
  const bool sorted_indices = csc.attr("has_sorted_indices").cast<bool>();
  if (canonical_format && sorted_indices) {
    return csc;
  }
  if (csc.is(matrix)) {
    csc = csc.attr("copy")();
  }
  csc.attr("sum_duplicates")();
  csc.attr("sort_indices")();
  return csc;
}

}  // namespace

ScipyCSCView::ScipyCSCView(py::handle matrix_handle) {
  const py::object matrix = py::reinterpret_borrow<py::object>(matrix_handle);
  if (!is_scipy_sparse(matrix)) {
    throw_value_error("expected a SciPy sparse matrix");
  }
  require_square_2d(matrix);
  csc_obj = canonical(as_csc(matrix), matrix);

  raw_data = py::array(csc_obj.attr("data"));
  raw_indices = py::array(csc_obj.attr("indices"));
  raw_indptr = py::array(csc_obj.attr("indptr"));
  data_f64 = decltype(data_f64)(raw_data);
  indices_i32 = decltype(indices_i32)(raw_indices);
  indptr_i64 = decltype(indptr_i64)(raw_indptr);

  const auto n = py::tuple(csc_obj.attr("shape"))[0].cast<std::int64_t>();
  if (n < 0 || n > kCIntMax) {
    throw_value_error(std::string("matrix dimension") + " does not fit in C int");
  }
  dim = static_cast<std::int32_t>(n);
  validate();
}

void ScipyCSCView::validate() const {
  if (data_f64.ndim() != 1 || indices_i32.ndim() != 1 || indptr_i64.ndim() != 1) {
    throw_value_error("CSC arrays must be 1D");
  }
  const std::int64_t n = dim;
  if (indptr_i64.shape(0) != n + 1) {
    throw_value_error("invalid CSC indptr length");
  }
  const std::int64_t nnz = indices_i32.shape(0);
  if (nnz != data_f64.shape(0)) {
    throw_value_error("CSC indices and data must have the same length");
  }
  const std::int64_t* indptr = indptr_i64.data();
  for (std::int64_t j = 0; j <= n; ++j) {
    if (indptr[j] < 0) {
      throw_value_error("indptr must be nonnegative");
    }
  }
  for (std::int64_t j = 1; j <= n; ++j) {
    if (indptr[j] < indptr[j - 1]) {
      throw_value_error("indptr must be nondecreasing");
    }
  }
  const std::int32_t* rows = indices_i32.data();
  for (std::int64_t k = 0; k < nnz; ++k) {
    if (rows[k] < 0 || rows[k] >= n) {
      throw_value_error("row index out of bounds");
    }
  }
  // The platform reads row indices and values up to the last column pointer;
  // one past the stored entries would send it beyond both arrays.
  if (indptr[n] > nnz) {
    throw_value_error("indptr exceeds number of stored entries");
  }
}

}  // namespace fenwold
