import importlib
import pathlib
import sys

import pytest

import fenwold


def test_module_docstring():
    assert fenwold.__doc__ == "pybind11 sparse LDLT solver with symbolic reuse"


def test_namespace_holds_only_the_solver_class():
    own = {name for name in vars(fenwold) if not name.startswith("__")}
    assert own == {"LDLTSolver"}


def test_reimport_returns_the_cached_module_and_class():
    first, cls = fenwold, fenwold.LDLTSolver
    del sys.modules["fenwold"]
    second = importlib.import_module("fenwold")
    assert second is first
    assert second.LDLTSolver is cls


def test_type_stub_is_installed_beside_the_extension():
    assert pathlib.Path(fenwold.__file__).with_name("fenwold.pyi").is_file()


def test_subinterpreters_are_refused():
    interpreters = pytest.importorskip("_interpreters")
    interpreter = interpreters.create()
    try:
        failure = interpreters.run_string(interpreter, "import fenwold")
    finally:
        interpreters.destroy(interpreter)
    assert failure is not None
    assert "does not support loading in subinterpreters" in str(failure)
