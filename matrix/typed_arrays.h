// The NumPy array types the solver hands to the engine by address, and the
// rule that makes their elements safe to read through typed pointers.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstdint>

namespace fenwold {

using Int32Array = pybind11::array_t<std::int32_t, pybind11::array::c_style | pybind11::array::forcecast>;
using Int64Array = pybind11::array_t<std::int64_t, pybind11::array::c_style | pybind11::array::forcecast>;
using DoubleArray = pybind11::array_t<double, pybind11::array::c_style | pybind11::array::forcecast>;

// An array object that refers to nothing yet, for a member assigned later:
// pybind11's default constructor makes an empty NumPy array, a third of a
// microsecond that a small construction pays once per member.
template <class Array>
Array unset_array() {
  return pybind11::reinterpret_steal<Array>(pybind11::handle());
}

// NumPy lets an array start at any byte offset (a view into a byte buffer, a
// field of a packed record); reading its elements through a typed pointer is
// then undefined behaviour.
inline bool is_aligned(const pybind11::array& array) {
  return (array.flags() & pybind11::detail::npy_api::NPY_ARRAY_ALIGNED_) != 0;
}

// The array itself when its elements are aligned, else an aligned copy.
template <class Array>
Array aligned_copy_if_needed(Array array) {
  if (is_aligned(array)) {
    return array;
  }
  return Array(array.attr("copy")());
}

}  // namespace fenwold
