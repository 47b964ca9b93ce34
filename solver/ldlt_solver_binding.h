// Registration of the LDLTSolver class and all its members on the module.
#pragma once

#include <pybind11/pybind11.h>

namespace fenwold {

void register_ldlt_solver(pybind11::module_& module);

}  // namespace fenwold
