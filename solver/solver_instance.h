// The Python instance a member of LDLTSolver is called on, as its slot for the
// C++ solver. Python can make an instance without running __init__
// (LDLTSolver.__new__, copy.copy) and can call __init__ a second time: the
// slot tells both apart, so neither reaches memory that holds no solver.
#pragma once

#include <pybind11/pybind11.h>

#include "solver/ldlt_solver.h"

namespace fenwold {

struct SolverInstance {
  pybind11::detail::value_and_holder slot;
};

}  // namespace fenwold

namespace pybind11::detail {

// Loads any instance of LDLTSolver (or a Python subclass) without touching the
// C++ object; signatures still name the class.
template <>
struct type_caster<fenwold::SolverInstance> {
  PYBIND11_TYPE_CASTER(fenwold::SolverInstance, const_name<fenwold::LDLTSolver>());

  bool load(handle source, bool /*convert*/) {
    const type_info* solver_type = get_type_info(typeid(fenwold::LDLTSolver));
    if (solver_type == nullptr || !PyObject_TypeCheck(source.ptr(), solver_type->type)) {
      return false;
    }
    value.slot = reinterpret_cast<instance*>(source.ptr())->get_value_and_holder(solver_type);
    return true;
  }

  static handle cast(const fenwold::SolverInstance&, return_value_policy, handle) = delete;
};

}  // namespace pybind11::detail
