// Registration of LDLTSolver on the module: the class, its constructor,
// methods and read-only properties, in the order Python lists them.
#include "solver/ldlt_solver_binding.h"

#include <memory>

#include "solver/docstrings.h"
#include "solver/ldlt_solver.h"

namespace py = pybind11;

namespace fenwold {

void register_ldlt_solver(py::module_& module) {
  py::class_<LDLTSolver, std::unique_ptr<LDLTSolver>> cls(module, "LDLTSolver");
  cls.doc() = docstrings::kClass;
  cls.def(py::init<py::object, std::string_view, std::string_view, std::string_view>(), py::arg("A"),
          py::arg_v("triangle", "upper"), py::arg_v("ordering", "amd"), py::arg_v("factorization", "ldlt"),
          docstrings::kInit);
  cls.def("refactor", &LDLTSolver::refactor, py::arg("values"), docstrings::kRefactor);
  cls.def("solve", &LDLTSolver::solve, py::arg("rhs"), py::arg_v("inplace", false), docstrings::kSolve);
  cls.def("inertia", &LDLTSolver::inertia, docstrings::kInertia);
  cls.def("info", &LDLTSolver::info);
  cls.def_property_readonly("n", &LDLTSolver::n);
  cls.def_property_readonly("symbolic_status", &LDLTSolver::symbolic_status);
  cls.def_property_readonly("numeric_status", &LDLTSolver::numeric_status);
}

}  // namespace fenwold
