import importlib
import sys

import fenwold


def test_module_docstring():
    assert fenwold.__doc__ == "pybind11 wrapper for Apple Accelerate sparse LDLT with symbolic reuse"


def test_namespace_holds_only_the_solver_class():
    own = {name for name in vars(fenwold) if not name.startswith("__")}
    assert own == {"LDLTSolver"}


def test_reimport_returns_the_cached_module_and_class():
    first, cls = fenwold, fenwold.LDLTSolver
    del sys.modules["fenwold"]
    second = importlib.import_module("fenwold")
    assert second is first
    assert second.LDLTSolver is cls
