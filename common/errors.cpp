/*
 * Throws pybind11's value_error or std::runtime_error, which pybind11 translates at the boundary
 * to Python.
 */
#include "common/errors.h"

#include <pybind11/pybind11.h>

#include <stdexcept>

namespace fenwold {

void throw_value_error(const std::string& message) { throw pybind11::value_error(message); }

void throw_runtime_error(const std::string& message) { throw std::runtime_error(message); }

}  // namespace fenwold
