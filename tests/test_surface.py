"""The Python surface of LDLTSolver: names, texts, signatures, argument conversion."""
import ast
import pathlib

import numpy as np
import pytest
import scipy.sparse as sp

import fenwold
from fenwold import LDLTSolver

CLASS_DOC = "\nConstruct an LDLT solver for a symmetric sparse matrix with reusable symbolic\nanalysis.\n"

INIT_DOC = (
    "\nConstruct an LDLT solver for a symmetric sparse matrix.\n\nNotes\n-----\n"
    "This class is not thread-safe. Do not call refactor() or solve() concurrently\n"
    "on the same solver instance from multiple Python threads.\n\n"
    "Symmetry is assumed but not checked. The selected stored triangle is assumed to\n"
    "match the matrix data actually provided. Passing a nonsymmetric matrix, or\n"
    "choosing the wrong stored triangle, may produce incorrect results or solver\n"
    "failure.\n\n"
    "The constructor performs both symbolic analysis and numeric factorization. To\n"
    "update the numeric values without re-analyzing, use refactor(). For a new\n"
    "sparsity pattern, create a new solver.\n\n"
    "Parameters\n----------\n"
    "A : scipy.sparse.csc_matrix or csr_matrix\n"
    "    Square sparse matrix. The solver uses CSC storage internally. CSR is\n"
    "    accepted and converted to CSC.\n\n"
    "triangle : {'upper', 'lower'}\n"
    "    Which stored triangle represents the symmetric matrix.\n\n"
    "ordering : {'default', 'amd', 'metis', 'colamd'}\n"
    "    Fill-reducing ordering used during symbolic analysis.\n\n"
    "factorization : {'ldlt', 'ldlt_tpp', 'ldlt_sbk', 'ldlt_unpivoted'}\n"
    "    LDLT variant. 'ldlt' is the default LDLT.\n"
)

REFACTOR_DOC = (
    "\nReuse the existing numeric factorization for new values with the same sparsity\npattern.\n\n"
    "Parameters\n----------\nvalues : numpy.ndarray\n"
    "    1D float64 array of nonzero values, in the same CSC storage order as\n"
    "    the matrix passed to the constructor. The length must match the number\n"
    "    of stored entries in the sparsity pattern (i.e., ``A.data`` from the\n"
    "    original scipy sparse matrix).\n\n"
    "    Non-float64 arrays are cast automatically, but passing float64 avoids\n"
    "    the copy.\n"
)

SOLVE_DOC = (
    "\nSolve Ax=b or AX=B.\n\n"
    "By default allocates and returns a new array. With inplace=True, overwrites\n"
    "rhs in place and returns it. Inplace requires:\n"
    "- 1D: writeable, C-contiguous float64\n"
    "- 2D: writeable, F-contiguous float64\n"
)

INERTIA_DOC = "Return (num_negative, num_zero, num_positive) pivots."

SIGNATURES = {
    "__init__": "__init__(self: fenwold.LDLTSolver, A: object, triangle: str = 'upper', "
    "ordering: str = 'amd', factorization: str = 'ldlt') -> None",
    "refactor": "refactor(self: fenwold.LDLTSolver, values: "
    "typing.Annotated[numpy.typing.ArrayLike, numpy.float64]) -> None",
    "solve": "solve(self: fenwold.LDLTSolver, rhs: numpy.ndarray, inplace: bool = False) -> numpy.ndarray",
    "inertia": "inertia(self: fenwold.LDLTSolver) -> tuple",
    "info": "info(self: fenwold.LDLTSolver) -> dict",
}

MEMBERS = ["__init__", "refactor", "solve", "inertia", "info", "n", "symbolic_status", "numeric_status"]


@pytest.fixture
def solver():
    return LDLTSolver(sp.csc_matrix(np.array([[4.0, 1.0], [0.0, 3.0]])))


def test_class_identity_and_docstring():
    assert LDLTSolver.__doc__ == CLASS_DOC
    assert LDLTSolver.__module__ == "fenwold"
    assert LDLTSolver.__qualname__ == "LDLTSolver"


@pytest.mark.parametrize(
    "member, doc",
    [("__init__", INIT_DOC), ("refactor", REFACTOR_DOC), ("solve", SOLVE_DOC), ("inertia", INERTIA_DOC), ("info", None)],
)
def test_member_signature_line_and_docstring(member, doc):
    text = getattr(LDLTSolver, member).__doc__
    first, _, rest = text.partition("\n")
    assert first == SIGNATURES[member]
    if doc is None:
        assert rest.strip() == ""
    else:
        assert doc in rest
        assert rest.strip() == doc.strip()


def test_class_namespace_order():
    own = [name for name in vars(LDLTSolver) if name in MEMBERS]
    assert own == MEMBERS


@pytest.mark.parametrize("name, kind", [("n", int), ("symbolic_status", str), ("numeric_status", str)])
def test_properties_are_read_only(solver, name, kind):
    prop = vars(LDLTSolver)[name]
    assert isinstance(prop, property)
    assert prop.fset is None and prop.fdel is None
    assert prop.__doc__ == ""
    assert prop.fget.__doc__.split("\n", 1)[1].strip() == ""
    assert type(getattr(solver, name)) is kind
    with pytest.raises(AttributeError):
        setattr(solver, name, getattr(solver, name))
    with pytest.raises(AttributeError):
        delattr(solver, name)


def test_property_getter_signatures():
    assert vars(LDLTSolver)["n"].fget.__doc__.splitlines()[0].endswith("-> int")
    for name in ("symbolic_status", "numeric_status"):
        assert vars(LDLTSolver)[name].fget.__doc__.splitlines()[0].endswith("-> str")


def test_instances_take_no_other_attributes(solver):
    with pytest.raises(AttributeError):
        solver.extra = 1
    assert not hasattr(solver, "__dict__")


def test_python_subclass_allowed():
    class Derived(LDLTSolver):
        pass

    assert Derived(sp.csc_matrix([[2.0]])).n == 1


def test_fresh_solver_state(solver):
    assert (solver.n, solver.symbolic_status, solver.numeric_status) == (2, "SparseStatusOK", "SparseStatusOK")


A_2 = sp.csc_matrix(np.array([[4.0, 1.0], [0.0, 3.0]]))


@pytest.mark.parametrize(
    "args, kwargs",
    [
        ((A_2,), {}),
        ((A_2, "upper", "amd", "ldlt"), {}),
        ((), {"factorization": "ldlt", "A": A_2, "ordering": "amd", "triangle": "upper"}),
        ((A_2, "upper"), {"factorization": "ldlt"}),
        ((A_2, b"upper", bytearray(b"amd"), b"ldlt"), {}),
    ],
)
def test_constructor_argument_forms(args, kwargs):
    solver = LDLTSolver(*args, **kwargs)
    assert solver.n == 2
    assert solver.numeric_status == "SparseStatusOK"


@pytest.mark.parametrize(
    "args, kwargs",
    [
        ((), {}),
        ((A_2, None), {}),
        ((A_2, 1), {}),
        ((A_2,), {"ordering": None}),
        ((A_2,), {"factorization": 3.0}),
        ((A_2, "upper", "amd", "ldlt", "extra"), {}),
        ((A_2,), {"pivoting": "on"}),
        ((A_2, "upper"), {"triangle": "upper"}),
    ],
)
def test_constructor_rejects_unmatched_arguments(args, kwargs):
    with pytest.raises(TypeError):
        LDLTSolver(*args, **kwargs)


class NotAMatrix:
    def __getattr__(self, name):
        raise AssertionError(f"the matrix was looked at ({name}) before the options were checked")


TRIANGLE_MESSAGE = "triangle must be 'upper' or 'lower'"
ORDERING_MESSAGE = "ordering must be one of: 'default', 'amd', 'metis', 'colamd'"
FACTORIZATION_MESSAGE = "factorization must be one of: 'ldlt', 'ldlt_tpp', 'ldlt_sbk', 'ldlt_unpivoted'"


@pytest.mark.parametrize(
    "options, message",
    [
        (("UPPER", "amd", "ldlt"), TRIANGLE_MESSAGE),
        (("", "amd", "ldlt"), TRIANGLE_MESSAGE),
        ((b"Lower", "amd", "ldlt"), TRIANGLE_MESSAGE),
        (("x", "y", "z"), TRIANGLE_MESSAGE),
        (("upper", "AMD", "ldlt"), ORDERING_MESSAGE),
        (("lower", "user", "bad"), ORDERING_MESSAGE),
        (("lower", "amd ", "ldlt"), ORDERING_MESSAGE),
        (("upper", "metis", "LDLT"), FACTORIZATION_MESSAGE),
        (("upper", "colamd", "ldlt_cholesky"), FACTORIZATION_MESSAGE),
    ],
)
def test_option_errors_come_first_and_in_order(options, message):
    with pytest.raises(ValueError) as error:
        LDLTSolver(NotAMatrix(), *options)
    assert str(error.value) == message


def test_none_matrix_reaches_the_view():
    with pytest.raises(ValueError, match="^expected a SciPy sparse matrix$"):
        LDLTSolver(None)


@pytest.mark.parametrize(
    "inplace, in_place",
    [(False, False), (None, False), (0, False), (True, True), (1, True), (2.5, True), (np.bool_(True), True)],
)
def test_solve_inplace_argument_conversion(solver, inplace, in_place):
    b = np.array([5.0, 4.0])
    x = solver.solve(b, inplace)
    assert (x is b) == in_place
    np.testing.assert_allclose(x, [1.0, 1.0])


@pytest.mark.parametrize("inplace", ["yes", [True], object()])
def test_solve_rejects_unconvertible_inplace(solver, inplace):
    with pytest.raises(TypeError):
        solver.solve(np.ones(2), inplace)


@pytest.mark.parametrize("inplace", [False, True])
@pytest.mark.parametrize("rhs", [[1.0, 2.0], (1.0, 2.0), 1.0, None])
def test_solve_takes_only_numpy_arrays(solver, rhs, inplace):
    with pytest.raises(TypeError):
        solver.solve(rhs, inplace=inplace)


def test_solve_keyword_arguments(solver):
    b = np.array([5.0, 4.0])
    assert solver.solve(rhs=b, inplace=True) is b


@pytest.mark.parametrize("values", [[1.0, 2.0, 3.0], (1, 2, 3), np.array([1, 2, 3], dtype=np.int64)])
def test_refactor_converts_array_likes(solver, values):
    assert solver.refactor(values) is None
    assert solver.refactor(values=values) is None


@pytest.mark.parametrize("values", [["a", "b", "c"], object(), {"a": 1}])
def test_refactor_rejects_unconvertible(solver, values):
    with pytest.raises(TypeError):
        solver.refactor(values)


@pytest.mark.parametrize("method", ["solve", "refactor", "inertia", "info"])
def test_methods_need_a_solver_instance(method):
    with pytest.raises(TypeError):
        getattr(LDLTSolver, method)(object(), *([np.ones(2)] if method in ("solve", "refactor") else []))


def stub_signatures():
    """Signature lines rendered from the installed-beside stub file."""
    tree = ast.parse((pathlib.Path(__file__).parents[1] / "fenwold.pyi").read_text())
    (cls,) = [node for node in tree.body if isinstance(node, ast.ClassDef) and node.name == "LDLTSolver"]
    rendered = {}
    for fn in (node for node in cls.body if isinstance(node, ast.FunctionDef)):
        args = fn.args.args
        defaults = [None] * (len(args) - len(fn.args.defaults)) + list(fn.args.defaults)
        parts = []
        for arg, default in zip(args, defaults):
            annotation = "fenwold.LDLTSolver" if arg.arg == "self" else ast.unparse(arg.annotation)
            part = f"{arg.arg}: {annotation}"
            if default is not None:
                part += f" = {ast.unparse(default)}"
            parts.append(part)
        rendered[fn.name] = f"{fn.name}({', '.join(parts)}) -> {ast.unparse(fn.returns)}"
    return rendered


def test_stub_matches_bound_signatures():
    stub = stub_signatures()
    for name, line in SIGNATURES.items():
        assert stub[name] == line
    for name in ("n", "symbolic_status", "numeric_status"):
        bound_result = vars(LDLTSolver)[name].fget.__doc__.splitlines()[0].rsplit("-> ", 1)[1]
        assert stub[name].endswith(f"-> {bound_result}")
    assert sorted(stub) == sorted(MEMBERS)
