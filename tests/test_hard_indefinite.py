"""Hard indefinite systems (zero or tiny diagonals, saddle points) with default options:
exact inertia and a backward-stable solve, against the known inertia or dense eigenvalues."""
import numpy as np
import pytest
import scipy.sparse as sp

import fenwold
from accuracy import backward_error
from problems import (Problem, dense_inertia, full_from_upper, kkt, laplacian, load_matrix_market, paired_arrowhead,
                      saddle_point, saddle_zero_block, stokes3d, upper_triangle, zero_diagonal_random)


def _generated(name, full):
    return Problem(name, upper_triangle(full), dense_inertia(full), name)


HARD = {
    "cvxqp3": lambda: load_matrix_market("cvxqp3"),
    "stokes3d": lambda: stokes3d(5),
    "kkt": lambda: _generated("kkt", kkt(12)),
    "saddle_zero_block": lambda: _generated("saddle_zero_block", saddle_zero_block(12)),
    "zero_diagonal_random": lambda: _generated("zero_diagonal_random", zero_diagonal_random(300)),
    "paired_arrowhead": lambda: _generated("paired_arrowhead", paired_arrowhead(301)),
}


@pytest.mark.parametrize("name", HARD)
def test_default_options_give_exact_inertia_and_tiny_backward_error(name):
    problem = HARD[name]()
    solver = fenwold.LDLTSolver(problem.upper, "upper")
    b = np.random.default_rng(3).standard_normal(problem.n)
    x = solver.solve(b)
    assert backward_error(problem.full(), x, b) <= 1e-14
    assert solver.inertia() == problem.expected_inertia


# Zero-diagonal matrices whose rows were scaled up to 10^30 apart (seed, exponent range): equilibration left
# them numerically singular, so they were refused although D M D is as regular as M.
ROWS_SCALED_APART = [(12, 20), (51, 20), (39, 25), (58, 25), (11, 30), (17, 30), (44, 30)]


@pytest.mark.parametrize("seed, exponents", ROWS_SCALED_APART)
@pytest.mark.parametrize("ordering", ["amd", "metis"])
def test_zero_diagonal_rows_scaled_far_apart_are_solved_in_their_own_scale(seed, exponents, ordering):
    rng = np.random.default_rng(seed)
    M = zero_diagonal_random(40, seed=seed)
    d = 10.0 ** rng.uniform(-exponents, exponents, M.shape[0])
    D = sp.diags(d)
    solver = fenwold.LDLTSolver(upper_triangle(D @ M @ D), "upper", ordering)
    # A congruence: the inertia is M's; D x solves M y = D^-1 b.
    assert solver.inertia() == dense_inertia(M, rtol=1e-8)
    b = d * rng.standard_normal(M.shape[0])
    assert backward_error(M, d * solver.solve(b), b / d) <= 1e-12


def test_a_singular_saddle_point_stays_singular_with_the_inertia_of_its_eigenvalues():
    # A repeated constraint row: the zero block has a perfect matching, but the matrix is singular.
    H = laplacian(8, 2)
    B = sp.random(12, H.shape[0], density=0.1, random_state=np.random.default_rng(4)) + sp.eye(12, H.shape[0])
    B = sp.vstack([B, B.getrow(0)])
    regular = upper_triangle(saddle_point(H, B, 1.0))
    columns = np.repeat(np.arange(regular.shape[1]), np.diff(regular.indptr))
    singular = regular.copy()
    singular.data[(regular.indices == columns) & (columns >= H.shape[0])] = 0.0
    with pytest.raises(RuntimeError, match="numeric factorization failed: SparseMatrixIsSingular"):
        fenwold.LDLTSolver(singular, "upper")
    solver = fenwold.LDLTSolver(regular, "upper")
    with pytest.raises(RuntimeError, match="refactor failed: SparseMatrixIsSingular"):
        solver.refactor(singular.data)
    assert solver.inertia() == dense_inertia(full_from_upper(singular))
