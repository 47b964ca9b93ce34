// Registration of LDLTSolver on the module: the class, its constructor,
// methods and read-only properties, in the order Python lists them.
#include "solver/ldlt_solver_binding.h"

#include <memory>
#include <new>
#include <string_view>
#include <utility>

#include "solver/docstrings.h"
#include "solver/ldlt_solver.h"
#include "solver/solver_instance.h"

namespace py = pybind11;

namespace fenwold {
namespace {

LDLTSolver& constructed(SolverInstance& instance) {
  if (!instance.slot.holder_constructed()) {
    throw py::type_error("LDLTSolver object is not initialized; construct it with LDLTSolver(A, ...)");
  }
  return *instance.slot.value_ptr<LDLTSolver>();
}

template <class Result, class... Args>
auto on_constructed(Result (LDLTSolver::*member)(Args...)) {
  return [member](SolverInstance instance, Args... args) -> Result {
    return (constructed(instance).*member)(std::forward<Args>(args)...);
  };
}

template <class Result, class... Args>
auto on_constructed(Result (LDLTSolver::*member)(Args...) const) {
  return [member](SolverInstance instance, Args... args) -> Result {
    return (std::as_const(constructed(instance)).*member)(std::forward<Args>(args)...);
  };
}

using SolverHolder = std::unique_ptr<LDLTSolver>;

// pybind11 skips __init__ on an instance it has registered, and its usual
// constructor protocol destroys the solver a second __init__ finds, even one
// another thread is using. This __init__ therefore takes the instance itself,
// places the solver in its holder without registering the instance (nothing
// maps C++ solvers back to Python objects), and refuses a second call.
void initialize(SolverInstance instance, py::object A, std::string_view triangle, std::string_view ordering,
                std::string_view factorization) {
  py::detail::value_and_holder& slot = instance.slot;
  if (slot.holder_constructed()) {
    throw py::type_error("LDLTSolver object is already initialized; create a new solver instead");
  }
  auto solver = std::make_unique<LDLTSolver>(std::move(A), triangle, ordering, factorization);
  slot.value_ptr() = solver.get();
  ::new (std::addressof(slot.holder<SolverHolder>())) SolverHolder(std::move(solver));
  slot.set_holder_constructed();
}

}  // namespace

void register_ldlt_solver(py::module_& module) {
  py::class_<LDLTSolver, SolverHolder> cls(module, "LDLTSolver");
  cls.doc() = docstrings::kClass;
  cls.def("__init__", &initialize, py::arg("A"), py::arg_v("triangle", "upper"), py::arg_v("ordering", "amd"),
          py::arg_v("factorization", "ldlt"), docstrings::kInit);
  cls.def("refactor", on_constructed(&LDLTSolver::refactor), py::arg("values"), docstrings::kRefactor);
  cls.def("solve", on_constructed(&LDLTSolver::solve), py::arg("rhs"), py::arg_v("inplace", false),
          docstrings::kSolve);
  cls.def("inertia", on_constructed(&LDLTSolver::inertia), docstrings::kInertia);
  cls.def("info", on_constructed(&LDLTSolver::info));
  cls.def_property_readonly("n", on_constructed(&LDLTSolver::n));
  cls.def_property_readonly("symbolic_status", on_constructed(&LDLTSolver::symbolic_status));
  cls.def_property_readonly("numeric_status", on_constructed(&LDLTSolver::numeric_status));
}

}  // namespace fenwold
