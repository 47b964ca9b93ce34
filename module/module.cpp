// Module entry: multi-phase initialisation through pybind11's module
// declaration (version gate, module cache, error conversion are its own).
#include <pybind11/pybind11.h>

#include "solver/ldlt_solver_binding.h"

PYBIND11_MODULE(fenwold, module) {
  module.doc() = "pybind11 sparse LDLT solver with symbolic reuse";
  fenwold::register_ldlt_solver(module);
}
