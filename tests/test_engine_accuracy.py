"""End-to-end accuracy and inertia of the factorization, against dense references."""

import numpy as np
import pytest
import scipy.sparse as sp

import fenwold
from accuracy import backward_error
from problems import (REAL_MATRICES, badly_scaled, dense_inertia, full_from_upper, kkt, laplacian,
                      laplacian_eigenvalues, load_matrix_market, saddle_zero_block, shifted_laplacian,
                      stored_triangle, zero_diagonal_random)

ORDERINGS = ["default", "amd", "metis", "colamd"]
TRIANGLES = ["upper", "lower"]
PIVOTING = ["ldlt", "ldlt_tpp"]

FAMILIES = {
    "laplacian_2d": lambda: laplacian(12, 2),
    "laplacian_3d": lambda: laplacian(7, 3),
    "kkt_quasi_definite": lambda: kkt(9, regularisation=1e-2),
    "saddle_zero_block": lambda: saddle_zero_block(9),
    "helmholtz": lambda: shifted_laplacian(14, 3.1),
    "zero_diagonal": lambda: zero_diagonal_random(150),
    "badly_scaled_kkt": lambda: badly_scaled(kkt(8, regularisation=1e-3)),
    "one_by_one": lambda: sp.csc_matrix(np.array([[2.0]])),
    "two_by_two_zero_diagonal": lambda: sp.csc_matrix(np.array([[0.0, 1.0], [1.0, 0.0]])),
    # Single-column fronts only: factored column by column, solved one pivot per front.
    "indefinite_chain": lambda: sp.diags([np.ones(299), np.where(np.arange(300) % 3 == 0, -3.0, 3.5), np.ones(299)],
                                         [-1, 0, 1], format="csc"),
}
# Congruence keeps the inertia: a badly scaled matrix has the inertia of the
# matrix it scales, whose eigenvalues a dense reference resolves reliably.
INERTIA_REFERENCE = {"badly_scaled_kkt": lambda: kkt(8, regularisation=1e-3)}
DEFINITE_FAMILIES = ["laplacian_2d", "laplacian_3d", "kkt_quasi_definite", "one_by_one"]


def rhs_for(A, columns=None, seed=7):
    rng = np.random.default_rng(seed)
    shape = (A.shape[0],) if columns is None else (A.shape[0], columns)
    return rng.standard_normal(shape)


@pytest.mark.parametrize("family", FAMILIES)
@pytest.mark.parametrize("ordering", ORDERINGS)
@pytest.mark.parametrize("triangle", TRIANGLES)
@pytest.mark.parametrize("factorization", PIVOTING)
def test_pivoted_solve_is_backward_stable_with_exact_inertia(family, ordering, triangle, factorization):
    A = FAMILIES[family]()
    solver = fenwold.LDLTSolver(stored_triangle(A, triangle), triangle, ordering, factorization)
    b = rhs_for(A)
    x = solver.solve(b)
    assert backward_error(A, x, b) <= 1e-13
    reference = INERTIA_REFERENCE[family]() if family in INERTIA_REFERENCE else A
    assert solver.inertia() == dense_inertia(reference)


@pytest.mark.parametrize("family", DEFINITE_FAMILIES)
@pytest.mark.parametrize("factorization", ["ldlt_unpivoted", "ldlt_sbk"])
@pytest.mark.parametrize("ordering", ["amd", "metis"])
def test_unpivoted_and_static_variants_on_definite_families(family, factorization, ordering):
    A = FAMILIES[family]()
    solver = fenwold.LDLTSolver(stored_triangle(A, "upper"), "upper", ordering, factorization)
    b = rhs_for(A)
    x = solver.solve(b)
    assert backward_error(A, x, b) <= 1e-13
    assert solver.inertia() == dense_inertia(A)


@pytest.mark.parametrize("family", ["saddle_zero_block", "helmholtz", "zero_diagonal"])
def test_static_pivoting_never_fails_on_indefinite_families(family):
    A = FAMILIES[family]()
    solver = fenwold.LDLTSolver(stored_triangle(A, "lower"), "lower", "amd", "ldlt_sbk")
    assert solver.numeric_status == "SparseStatusOK"
    b = rhs_for(A)
    x = solver.solve(b)
    assert np.all(np.isfinite(x))
    assert sum(solver.inertia()) == A.shape[0]


@pytest.mark.parametrize("family", ["saddle_zero_block", "zero_diagonal", "two_by_two_zero_diagonal"])
def test_unpivoted_reports_zero_pivots_honestly(family):
    # Eliminated in order, each of these meets a pivot that is exactly zero
    # (a zero diagonal entry not yet touched by any update): without pivoting
    # the only honest answer is the singular status.
    A = FAMILIES[family]()
    with pytest.raises(RuntimeError, match="numeric factorization failed: SparseMatrixIsSingular"):
        fenwold.LDLTSolver(stored_triangle(A, "upper"), "upper", "amd", "ldlt_unpivoted")


def test_full_matrix_with_either_triangle_uses_only_that_triangle():
    A = kkt(7, regularisation=1e-2)
    b = rhs_for(A)
    for triangle in TRIANGLES:
        x = fenwold.LDLTSolver(A, triangle).solve(b)
        assert backward_error(A, x, b) <= 1e-13


def test_many_right_hand_sides_match_one_at_a_time():
    A = saddle_zero_block(8)
    solver = fenwold.LDLTSolver(stored_triangle(A, "upper"))
    B = rhs_for(A, columns=6)
    X = solver.solve(B)
    for j in range(B.shape[1]):
        np.testing.assert_allclose(X[:, j], solver.solve(np.ascontiguousarray(B[:, j])), rtol=1e-12, atol=1e-14)
        assert backward_error(A, X[:, j], B[:, j]) <= 1e-13


def bits(a):
    return np.ascontiguousarray(a).view(np.uint64)


# Delayed pivots (saddle_zero_block, zero_diagonal), 2x2 pivots, no pivoting trouble at all, single-pivot fronts;
# and a factor large enough that, on two cores, batches of several columns are split between them.
BATCH_FAMILIES = {**FAMILIES, "laplacian_3d_split": lambda: laplacian(14, 3)}


@pytest.mark.parametrize("family", ["saddle_zero_block", "zero_diagonal", "helmholtz", "laplacian_3d",
                                    "indefinite_chain", "laplacian_3d_split"])
@pytest.mark.parametrize("columns", [2, 3, 7, 11, 12, 16, 33])
@pytest.mark.parametrize("sparse_columns", [True, False], ids=["sparse-columns", "dense-columns"])
def test_a_column_solves_to_the_same_bits_in_any_batch(family, columns, sparse_columns):
    A = BATCH_FAMILIES[family]()
    n = A.shape[0]
    solver = fenwold.LDLTSolver(stored_triangle(A, "upper"), "upper", "metis")
    B = rhs_for(A, columns, seed=columns)
    if sparse_columns:
        # Sparse columns skip the fronts they leave untouched: a unit vector, and negative zeros
        # whose signs would flip if their column took products of zero it skips alone. Only a
        # batch without them is substituted on the rows where they lie in every front.
        B[:, -1] = 0.0
        B[n // 2, -1] = 1.0
        B[:, 0] = -0.0
    X = solver.solve(B)
    X_inplace = np.asfortranarray(B)
    solver.solve(X_inplace, inplace=True)
    alone = [solver.solve(np.ascontiguousarray(B[:, j])) for j in range(columns)]
    assert [j for j in range(columns) if not np.array_equal(bits(X[:, j]), bits(alone[j]))] == []
    assert [j for j in range(columns) if not np.array_equal(bits(X_inplace[:, j]), bits(alone[j]))] == []
    for j in range(columns):
        if B[:, j].any():
            assert backward_error(A, X[:, j], B[:, j]) <= 1e-13
        else:
            assert not X[:, j].any()


def test_refactor_matches_a_fresh_factorization_and_recovers_from_singular():
    A = kkt(8, regularisation=1e-2)
    upper = stored_triangle(A, "upper")
    solver = fenwold.LDLTSolver(upper)
    b = rhs_for(A)
    columns = np.repeat(np.arange(A.shape[0]), np.diff(upper.indptr))
    on_diagonal = upper.indices == columns
    for shift in (-0.5, 2.0):
        values = upper.data.copy()
        values[on_diagonal] += shift * np.linspace(0.1, 1.0, A.shape[0])[columns[on_diagonal]]
        solver.refactor(values)
        full = full_from_upper(sp.csc_matrix((values, upper.indices, upper.indptr), shape=A.shape))
        x = solver.solve(b)
        assert backward_error(full, x, b) <= 1e-13
        assert solver.inertia() == dense_inertia(full)

    singular = upper.copy()
    singular.data[:] = 0.0
    with pytest.raises(RuntimeError, match="refactor failed: SparseMatrixIsSingular"):
        solver.refactor(singular.data)
    with pytest.raises(RuntimeError, match="solve failed: SparseMatrixIsSingular"):
        solver.solve(b)
    solver.refactor(upper.data)
    assert backward_error(A, solver.solve(b), b) <= 1e-13


@pytest.mark.parametrize("factorization", ["ldlt", "ldlt_tpp", "ldlt_unpivoted"])
def test_singular_matrix_is_reported_not_solved(factorization):
    A = laplacian(6, 2).tolil()
    A[5, :] = 0.0
    A[:, 5] = 0.0
    A = A.tocsc()
    with pytest.raises(RuntimeError, match="numeric factorization failed: SparseMatrixIsSingular"):
        fenwold.LDLTSolver(stored_triangle(A, "upper"), factorization=factorization)


@pytest.mark.parametrize("bad", [np.nan, np.inf, -np.inf])
def test_non_finite_values_fail_the_factorization(bad):
    A = stored_triangle(laplacian(5, 2), "upper")
    A.data[3] = bad
    with pytest.raises(RuntimeError, match="numeric factorization failed: SparseFactorizationFailed"):
        fenwold.LDLTSolver(A)


@pytest.mark.parametrize("name", sorted(REAL_MATRICES))
@pytest.mark.parametrize("ordering", ["default", "amd", "metis"])
def test_real_matrices(name, ordering):
    problem = load_matrix_market(name)
    A = problem.full()
    # The lower triangle as the file stores it, explicit zeros included.
    solver = fenwold.LDLTSolver(stored_triangle(problem.upper.T, "lower"), "lower", ordering)
    b = rhs_for(A)
    x = solver.solve(b)
    assert backward_error(A, x, b) <= 1e-13
    # Exact, but for the one eigenvalue whose sign rounding decides in t2dal and bloweybq.
    assert problem.inertia_matches(solver.inertia()), (solver.inertia(), problem.expected_inertia)


def test_large_helmholtz_is_backward_stable_with_exact_inertia():
    # Many weak diagonal pivots: a pivot rule that takes every diagonal passing
    # the threshold lets multipliers grow to 1/u and loses digits here.
    k, shift = 200, 0.5
    A = shifted_laplacian(k, shift)
    eigenvalues = laplacian_eigenvalues(k, 2) - shift
    assert np.min(np.abs(eigenvalues)) > 1e-6  # far above rounding: the count below is exact
    solver = fenwold.LDLTSolver(stored_triangle(A, "upper"))
    b = rhs_for(A)
    assert backward_error(A, solver.solve(b), b) <= 1e-13
    assert solver.inertia() == (int(np.sum(eigenvalues < 0)), 0, int(np.sum(eigenvalues > 0)))


def test_concurrent_constructions_with_every_ordering():
    # Analysis and factorization run with the interpreter released: the
    # ordering libraries and the engine's own threads must not interfere
    # across solvers built at the same time.
    from concurrent.futures import ThreadPoolExecutor

    def build_and_solve(case):
        ordering, seed = case
        A = kkt(10 + seed % 3, regularisation=1e-3, seed=seed)
        solver = fenwold.LDLTSolver(stored_triangle(A, "upper"), "upper", ordering)
        b = rhs_for(A, seed=seed)
        return backward_error(A, solver.solve(b), b), solver.inertia() == dense_inertia(A)

    cases = [(ordering, seed) for seed in range(3) for ordering in ORDERINGS]
    with ThreadPoolExecutor(4) as pool:
        results = list(pool.map(build_and_solve, cases))
    assert all(error <= 1e-13 and inertia_ok for error, inertia_ok in results)
