#include "solver/ldlt_solver_binding.h"

namespace fenwold {
namespace {
class LDLTSolver {};
}  // namespace

void register_ldlt_solver(pybind11::module_& module) {
  pybind11::class_<LDLTSolver, std::unique_ptr<LDLTSolver>>(module, "LDLTSolver");
}

}  // namespace fenwold
