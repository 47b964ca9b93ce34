"""Construction, solve, refactor, inertia and info against dense NumPy references."""
import numpy as np
import pytest
import scipy.sparse as sp

from fenwold import LDLTSolver
from problems import dense_inertia, random_indefinite, random_spd, random_system, stored_triangle

INFO_KEYS = [
    "n",
    "symbolic_status",
    "numeric_status",
    "factor_workspace_allocated_bytes",
    "solve_workspace_allocated_bytes",
    "factor_workspace_required_bytes",
    "symbolic_workspace_double",
    "factor_size_double",
    "solve_workspace_required_bytes_1rhs",
    "solve_workspace_static",
    "solve_workspace_per_rhs",
]


CASES = [
    ("spd", 5, "upper", "amd", "ldlt", "csc"),
    ("spd", 20, "lower", "metis", "ldlt_unpivoted", "csc"),
    ("spd", 33, "upper", "colamd", "ldlt_tpp", "csr"),
    ("spd", 60, "lower", "default", "ldlt_sbk", "coo"),
    ("indefinite", 12, "upper", "amd", "ldlt", "csc"),
    ("indefinite", 40, "lower", "metis", "ldlt_tpp", "csr"),
    ("indefinite", 25, "upper", "default", "ldlt_sbk", "csc"),
    ("kkt", 15, "upper", "amd", "ldlt", "csc"),
    ("kkt", 48, "lower", "colamd", "ldlt_tpp", "csc"),
    ("kkt", 30, "upper", "metis", "ldlt_sbk", "csr"),
]


@pytest.mark.parametrize("kind, n, triangle, ordering, factorization, fmt", CASES)
def test_solves_match_dense_reference(check_solution, kind, n, triangle, ordering, factorization, fmt):
    A = random_system(kind, n, seed=n)
    solver = LDLTSolver(stored_triangle(A, triangle, fmt), triangle, ordering, factorization)
    assert (solver.n, solver.symbolic_status, solver.numeric_status) == (n, "SparseStatusOK", "SparseStatusOK")
    rng = np.random.default_rng(n)
    b = rng.standard_normal(n)
    B = rng.standard_normal((n, 4))

    x = solver.solve(b)
    check_solution(A, x, b)
    X = solver.solve(B)
    assert X.flags.f_contiguous and X.dtype == np.float64 and X.shape == (n, 4)
    check_solution(A, X, B)
    for j in range(4):
        np.testing.assert_allclose(X[:, j], solver.solve(B[:, j]), rtol=1e-12, atol=1e-14)

    b_inplace = b.copy()
    assert solver.solve(b_inplace, inplace=True) is b_inplace
    check_solution(A, b_inplace, b)
    B_inplace = np.asfortranarray(B)
    assert solver.solve(B_inplace, inplace=True) is B_inplace
    check_solution(A, B_inplace, B)

    assert solver.inertia() == dense_inertia(A)


def test_one_by_one():
    solver = LDLTSolver(sp.csc_matrix([[2.0]]))
    assert (solver.n, solver.symbolic_status, solver.numeric_status) == (1, "SparseStatusOK", "SparseStatusOK")
    np.testing.assert_allclose(solver.solve(np.array([3.0])), [1.5])
    assert solver.inertia() == (0, 0, 1)


def test_numeric_failure_at_construction():
    A = sp.csc_matrix((np.zeros(3), (np.arange(3), np.arange(3))), shape=(3, 3))
    with pytest.raises(RuntimeError) as error:
        LDLTSolver(A)
    assert str(error.value) == "numeric factorization failed: SparseMatrixIsSingular"


@pytest.fixture
def spd_solver():
    A = random_spd(12, seed=3)
    U = stored_triangle(A)
    return A, U, LDLTSolver(U)


def test_allocating_solve_leaves_input_alone(spd_solver, check_solution):
    A, _, solver = spd_solver
    b = np.arange(12, dtype=np.int64)
    x = solver.solve(b)
    assert x.dtype == np.float64 and x.shape == (12,)
    np.testing.assert_array_equal(b, np.arange(12))
    check_solution(A, x, b.astype(float))
    again = solver.solve(b)
    assert again is not x
    np.testing.assert_array_equal(again, x)

    B = np.ascontiguousarray(np.arange(36, dtype=np.float64).reshape(12, 3))
    before = B.copy()
    X = solver.solve(B)
    assert X.flags.f_contiguous and not B.flags.f_contiguous
    np.testing.assert_array_equal(B, before)
    check_solution(A, X, B)


def read_only(a):
    a.flags.writeable = False
    return a


def reversed_single_column(n):
    column = np.zeros((n, 1), order="F")
    view = column[:, ::-1]
    assert view.flags.f_contiguous and view.strides[1] < 0
    return view


N = 12
SOLVE_ERRORS = [
    # (rhs factory, inplace, exception, message)
    (lambda: np.ones(()), False, ValueError, "rhs must be 1D or 2D"),
    (lambda: np.ones((N, 2, 2)), False, ValueError, "rhs must be 1D or 2D"),
    (lambda: np.ones(0), False, ValueError, "rhs has wrong length"),
    (lambda: np.ones(N + 1), False, ValueError, "rhs has wrong length"),
    (lambda: np.ones((N + 1, 2)), False, ValueError, "rhs has wrong leading dimension"),
    (lambda: np.ones((0, 3)), False, ValueError, "rhs has wrong leading dimension"),
    (lambda: np.array(["a"] * N, dtype=object), False, ValueError, "could not convert string to float"),
    (lambda: read_only(np.ones((N, 2, 2))), True, ValueError, "inplace solve requires a writeable array"),
    (lambda: read_only(np.ones(N)), True, ValueError, "inplace solve requires a writeable array"),
    (lambda: np.ones(()), True, ValueError, "rhs must be 1D or 2D"),
    (lambda: np.ones((N, 1, 1)), True, ValueError, "rhs must be 1D or 2D"),
    (lambda: np.ones(N, dtype=np.float32), True, ValueError, "1D inplace solve requires a C-contiguous float64 array"),
    (lambda: np.ones(N, dtype=">f8"), True, ValueError, "1D inplace solve requires a C-contiguous float64 array"),
    (lambda: np.ones(2 * N)[::2], True, ValueError, "1D inplace solve requires a C-contiguous float64 array"),
    (lambda: np.ones(N + 1, dtype=np.int64), True, ValueError, "1D inplace solve requires a C-contiguous float64 array"),
    (lambda: np.ones(0), True, ValueError, "rhs has wrong length"),
    (lambda: np.ones(N - 1), True, ValueError, "rhs has wrong length"),
    (lambda: np.ones((N, 3)), True, ValueError, "2D inplace solve requires an F-contiguous float64 array"),
    (lambda: np.ones((N + 1, 2)), True, ValueError, "2D inplace solve requires an F-contiguous float64 array"),
    (lambda: np.ones((N, 3), dtype=np.float32, order="F"), True, ValueError,
     "2D inplace solve requires an F-contiguous float64 array"),
    (lambda: np.ones((N + 1, 2), order="F"), True, ValueError, "rhs has wrong leading dimension"),
    (lambda: reversed_single_column(N), True, ValueError, "invalid F-contiguous double matrix stride"),
]


@pytest.mark.parametrize("make, inplace, exception, message", SOLVE_ERRORS)
def test_solve_errors_leave_the_array_unchanged(spd_solver, make, inplace, exception, message):
    _, _, solver = spd_solver
    rhs = make()
    before = rhs.copy()
    with pytest.raises(exception) as error:
        solver.solve(rhs, inplace=inplace)
    assert message in str(error.value)
    if exception is ValueError and not message.startswith("could not"):
        assert str(error.value) == message
    np.testing.assert_array_equal(rhs, before)


def test_reversed_single_column_solves_when_copied(spd_solver, check_solution):
    A, _, solver = spd_solver
    rhs = reversed_single_column(N)
    rhs_values = np.arange(N, dtype=float)[:, None]
    base = rhs[:, ::-1]
    base[:] = rhs_values
    check_solution(A, solver.solve(rhs), rhs_values)


def test_zero_columns(spd_solver):
    _, _, solver = spd_solver
    for rhs in (np.ones((N, 0)), np.ones((N, 0), dtype=np.int32, order="C")):
        x = solver.solve(rhs)
        assert x.shape == (N, 0) and x.dtype == np.float64 and x.flags.f_contiguous and x is not rhs
    rhs = np.ones((N, 0), order="F")
    assert solver.solve(rhs, inplace=True) is rhs


@pytest.mark.parametrize(
    "make_column",
    [
        lambda b: b.reshape(N, 1),  # C-ordered: column stride 8 bytes
        lambda b: b[:, None],  # column stride 0
    ],
)
def test_single_column_with_short_stride_solves_in_place(spd_solver, check_solution, make_column):
    A, _, solver = spd_solver
    b = np.linspace(1.0, 2.0, N)
    column = make_column(b.copy())
    assert column.flags.f_contiguous and column.strides[1] < N * 8
    check_solution(A, solver.solve(column), b[:, None])
    assert solver.solve(column, inplace=True) is column
    check_solution(A, column[:, 0], b)


def test_workspace_sizes_in_info(spd_solver):
    _, U, solver = spd_solver
    info = solver.info()
    assert list(info) == INFO_KEYS
    assert all(type(info[key]) is int for key in INFO_KEYS if key not in ("symbolic_status", "numeric_status"))
    S, P, W = info["solve_workspace_static"], info["solve_workspace_per_rhs"], info["symbolic_workspace_double"]
    assert info["n"] == N
    assert info["factor_workspace_required_bytes"] == W
    assert info["factor_workspace_allocated_bytes"] == W + 16
    assert info["solve_workspace_required_bytes_1rhs"] == S + P
    assert info["solve_workspace_allocated_bytes"] == S + P + 16
    assert (info["symbolic_status"], info["numeric_status"]) == ("SparseStatusOK", "SparseStatusOK")

    def solve_workspace():
        return solver.info()["solve_workspace_allocated_bytes"]

    solver.solve(np.ones((N, 5)))
    assert solve_workspace() == S + 5 * P + 16
    for rhs in (np.ones(N), np.ones((N, 3)), np.ones((N, 0))):
        solver.solve(rhs)
        assert solve_workspace() == S + 5 * P + 16
    solver.solve(np.ones((N, 7), order="F"), inplace=True)
    assert solve_workspace() == S + 7 * P + 16
    assert solver.info()["solve_workspace_required_bytes_1rhs"] == S + P

    for scale in (2.0, 3.0):
        solver.refactor(U.data * scale)
        assert solver.info()["factor_workspace_allocated_bytes"] == W + 16


def test_refactor_solves_the_new_system(check_solution):
    A = random_indefinite(20, seed=5)
    U = stored_triangle(A)
    solver = LDLTSolver(U)
    A2 = random_indefinite(20, seed=5) * 3.0 + sp.diags(np.linspace(1.0, 2.0, 20)) * (-1.0)
    U2 = stored_triangle(sp.csc_matrix(A2))
    assert np.array_equal(U2.indices, U.indices) and np.array_equal(U2.indptr, U.indptr)
    b = np.ones(20)
    assert solver.refactor(U2.data) is None
    assert solver.numeric_status == "SparseStatusOK"
    check_solution(A2, solver.solve(b), b)
    assert solver.inertia() == dense_inertia(A2)
    solver.refactor(U.data.tolist())
    check_solution(A, solver.solve(b), b)


def test_refactor_reads_values_only_during_the_call(spd_solver, check_solution):
    A, U, solver = spd_solver
    values = U.data * 2.0
    solver.refactor(values)
    values[:] = 1e6
    b = np.ones(N)
    check_solution(A * 2.0, solver.solve(b), b)


def test_refactor_casts_integer_values(check_solution):
    U = sp.csc_matrix(np.array([[4.0, 1.0], [0.0, 3.0]]))
    solver = LDLTSolver(U)
    solver.refactor(np.array([8, 2, 6], dtype=np.int64))
    b = np.array([10.0, 8.0])
    check_solution(sp.csc_matrix([[8.0, 2.0], [2.0, 6.0]]), solver.solve(b), b)


@pytest.mark.parametrize(
    "make_values",
    [lambda nnz: np.ones(nnz - 1), lambda nnz: np.ones(nnz + 1), lambda nnz: np.ones((nnz, 1)),
     lambda nnz: 1.0, lambda nnz: None, lambda nnz: np.ones(0)],
)
def test_refactor_length_errors_change_nothing(spd_solver, check_solution, make_values):
    A, U, solver = spd_solver
    nnz = U.nnz
    with pytest.raises(ValueError) as error:
        solver.refactor(make_values(nnz))
    assert str(error.value) == f"values must be a 1D array with {nnz} elements (matching the sparsity pattern)"
    b = np.ones(N)
    check_solution(A, solver.solve(b), b)


def singular_values(U):
    """The stored values with row and column 0 zeroed: an exactly singular matrix."""
    coo = U.tocoo()
    values = U.data.copy()
    rows = U.indices
    cols = np.repeat(np.arange(U.shape[1]), np.diff(U.indptr))
    values[(rows == 0) | (cols == 0)] = 0.0
    assert coo.nnz == values.size
    return values


def test_failed_refactor_and_recovery(spd_solver, check_solution):
    A, U, solver = spd_solver
    with pytest.raises(RuntimeError) as error:
        solver.refactor(singular_values(U))
    assert str(error.value) == "refactor failed: SparseMatrixIsSingular"
    assert (solver.symbolic_status, solver.numeric_status) == ("SparseStatusOK", "SparseMatrixIsSingular")
    info = solver.info()
    assert list(info) == INFO_KEYS
    assert info["numeric_status"] == "SparseMatrixIsSingular"

    for rhs, inplace in ((np.ones(N), False), (np.ones(N), True), (np.ones((N, 2), order="F"), True),
                         (np.ones((N, 0)), False)):
        before = rhs.copy()
        with pytest.raises(RuntimeError) as error:
            solver.solve(rhs, inplace=inplace)
        assert str(error.value) == "solve failed: SparseMatrixIsSingular"
        np.testing.assert_array_equal(rhs, before)
    # Argument errors still come first.
    with pytest.raises(ValueError, match="^rhs has wrong length$"):
        solver.solve(np.ones(N + 1))

    solver.refactor(U.data)
    assert solver.numeric_status == "SparseStatusOK"
    b = np.ones(N)
    check_solution(A, solver.solve(b), b)


def test_inertia_result_types(spd_solver):
    _, _, solver = spd_solver
    inertia = solver.inertia()
    assert type(inertia) is tuple and len(inertia) == 3
    assert all(type(count) is int for count in inertia)
    assert inertia == (0, 0, N)


@pytest.mark.parametrize("triangle", ["upper", "lower"])
def test_named_triangle_is_the_one_read(check_solution, triangle):
    A = random_indefinite(15, seed=9)
    solver = LDLTSolver(stored_triangle(A, triangle), triangle=triangle.encode())
    b = np.arange(15.0)
    check_solution(A, solver.solve(b), b)
