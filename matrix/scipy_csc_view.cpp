#include "matrix/scipy_csc_view.h"

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "matrix/typed_arrays.h"
#include "common/errors.h"

namespace py = pybind11;

namespace fenwold {
namespace {

constexpr std::int64_t kCIntMax = std::numeric_limits<std::int32_t>::max();

// Looked up among the modules already loaded: no object is one of SciPy's
// sparse matrices before scipy.sparse is imported, so going through the
// import machinery on every call would be work for nothing.
bool is_scipy_sparse(py::handle matrix) {
  const py::str name("scipy.sparse");
  const auto sparse = py::reinterpret_steal<py::object>(PyImport_GetModule(name.ptr()));
  if (!sparse) {
    if (PyErr_Occurred() != nullptr) throw py::error_already_set();
    return false;
  }
  return sparse.attr("issparse")(matrix).cast<bool>();
}

// The order of a square 2-D matrix, read from the caller's object before
// anything is converted.
std::int32_t square_dimension(py::handle matrix) {
  py::tuple shape(matrix.attr("shape"));
  if (shape.size() != 2) {
    throw_value_error("expected a 2D sparse matrix");
  }
  const auto n = shape[0].cast<std::int64_t>();
  if (n != shape[1].cast<std::int64_t>()) {
    throw_value_error("matrix must be square");
  }
  if (n < 0 || n > kCIntMax) {
    throw_value_error(std::string("matrix dimension") + " does not fit in C int");
  }
  return static_cast<std::int32_t>(n);
}

py::object as_csc(const py::object& matrix, const std::string& format) {
  if (format == "csc") {
    return matrix;
  }
  if (format == "csr") {
    return matrix.attr("tocsc")(py::arg("copy") = false);
  }
  return matrix.attr("tocsc")();
}

bool has_canonical_flags(const py::object& csc) {
  const bool canonical_format = csc.attr("has_canonical_format").cast<bool>();
  const bool sorted_indices = csc.attr("has_sorted_indices").cast<bool>();
  return canonical_format && sorted_indices;
}

// A cast from floating point or bool would turn 1.7 into row 1: index arrays
// must hold integers to begin with.
void require_integer_type(const py::array& array, const char* what) {
  const char kind = array.dtype().kind();
  if (kind != 'i' && kind != 'u') {
    throw py::type_error(std::string(what) + " must have an integer dtype, not " +
                         py::str(array.dtype()).cast<std::string>());
  }
}

// Calls read(values, count) on the elements of an integer array: in place
// when they are aligned, C-contiguous int32, otherwise widened to an int64
// copy. Every integer type widens to int64 without loss, except unsigned
// values of 2^63 and above, which wrap to negative and are rejected by every
// reader all the same.
template <class Reader>
void read_integers(const py::array& raw, Reader&& read) {
  if (py::isinstance<Int32Array>(raw) && is_aligned(raw)) {
    const auto values = py::reinterpret_borrow<Int32Array>(raw);
    read(values.data(), static_cast<std::int64_t>(values.shape(0)));
    return;
  }
  const Int64Array values = aligned_copy_if_needed(Int64Array(raw));
  read(values.data(), static_cast<std::int64_t>(values.shape(0)));
}

// Range check on the indices as stored, before any narrowing.
void check_row_indices(const py::array& raw, std::int64_t n) {
  read_integers(raw, [n](const auto* rows, std::int64_t count) {
    for (std::int64_t k = 0; k < count; ++k) {
      if (rows[k] < 0 || rows[k] >= n) {
        throw_value_error("row index out of bounds");
      }
    }
  });
}

// The column pointers, checked and widened into memory of the solver's own,
// so the platform never reads memory that Python code could swap out from
// under it.
std::vector<std::int64_t> read_column_starts(const py::array& raw, std::int64_t n, std::int64_t nnz) {
  std::vector<std::int64_t> starts;
  read_integers(raw, [&](const auto* pointers, std::int64_t count) {
    if (count != n + 1) {
      throw_value_error("invalid CSC indptr length");
    }
    starts.assign(pointers, pointers + count);
  });
  for (std::int64_t j = 0; j <= n; ++j) {
    if (starts[j] < 0) {
      throw_value_error("indptr must be nonnegative");
    }
  }
  for (std::int64_t j = 1; j <= n; ++j) {
    if (starts[j] < starts[j - 1]) {
      throw_value_error("indptr must be nondecreasing");
    }
  }
  // The platform reads row indices and values up to the last column pointer;
  // one past the stored entries would send it beyond both arrays.
  if (starts[n] > nnz) {
    throw_value_error("indptr exceeds number of stored entries");
  }
  return starts;
}

}  // namespace

ScipyCSCView::ScipyCSCView(py::handle matrix_handle) {
  const py::object matrix = py::reinterpret_borrow<py::object>(matrix_handle);
  if (!is_scipy_sparse(matrix)) {
    throw_value_error("expected a SciPy sparse matrix");
  }
  dim = square_dimension(matrix);
  // SciPy's conversion from CSR and its in-place canonicalisation trust the
  // column pointers and indices: a decreasing pointer or an index out of range
  // makes them write out of bounds. Whatever they will read is checked first
  // (a CSR matrix is the CSC form of its transpose, so the same checks apply).
  const std::string format = py::str(matrix.attr("format")).cast<std::string>();
  if (format == "csr") {
    read_and_validate(matrix);
  }
  csc_obj = as_csc(matrix, format);
  if (!has_canonical_flags(csc_obj)) {
    if (format == "csc") {
      read_and_validate(csc_obj);
    }
    if (csc_obj.is(matrix)) {
      csc_obj = csc_obj.attr("copy")();
    }
    csc_obj.attr("sum_duplicates")();
    csc_obj.attr("sort_indices")();
  }
  read_and_validate(csc_obj);
}

void ScipyCSCView::read_and_validate(const py::object& compressed) {
  const py::array raw_data(compressed.attr("data"));
  const py::array raw_indices(compressed.attr("indices"));
  const py::array raw_indptr(compressed.attr("indptr"));
  require_integer_type(raw_indices, "CSC indices");
  require_integer_type(raw_indptr, "CSC indptr");
  data_f64 = aligned_copy_if_needed(decltype(data_f64)(raw_data));

  if (data_f64.ndim() != 1 || raw_indices.ndim() != 1 || raw_indptr.ndim() != 1) {
    throw_value_error("CSC arrays must be 1D");
  }
  const std::int64_t nnz = raw_indices.shape(0);
  column_starts = read_column_starts(raw_indptr, dim, nnz);
  if (nnz != data_f64.shape(0)) {
    throw_value_error("CSC indices and data must have the same length");
  }
  check_row_indices(raw_indices, dim);
  indices_i32 = aligned_copy_if_needed(decltype(indices_i32)(raw_indices));
}

}  // namespace fenwold
