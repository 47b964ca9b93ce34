"""Very sparse factors (a few entries per column of L): pivots taken in order where the threshold test lets
them, the general pivoting (2x2 pivots, delays) where it does not, and refactors that move between the two."""

import numpy as np
import pytest
import scipy.sparse as sp

import fenwold
from accuracy import backward_error
from problems import dense_inertia, full_from_upper, stored_triangle

N = 400


def chain(diagonal, coupling=1.0):
    """Tridiagonal symmetric matrix: a path graph, whose factor has two entries per column."""
    n = len(diagonal)
    off = np.full(n - 1, coupling)
    return sp.diags([off, diagonal, off], [-1, 0, 1], format="csc")


def pairs_on_a_chain(pivots, seed=3):
    """A chain of 2 x 2 blocks [[p, 1], [1, 0]] joined by weak couplings: a zero diagonal in every other column,
    so whichever column of a pair comes first in the elimination order decides whether it passes."""
    rng = np.random.default_rng(seed)
    n = 2 * len(pivots)
    diagonal = np.zeros(n)
    diagonal[0::2] = pivots
    inner = np.zeros(n - 1)
    inner[0::2] = 1.0
    inner[1::2] = 0.01 * rng.uniform(0.5, 1.0, n // 2 - 1)
    return sp.diags([inner, diagonal, inner], [-1, 0, 1], format="csc")


def one_pair_needs_a_2x2_pivot(n):
    """A definite chain but for two neighbours in the middle with tiny diagonals, strongly coupled to each other
    and weakly to the rest: whichever of them comes first fails the threshold test."""
    diagonal = np.full(n, 4.0)
    coupling = np.ones(n - 1)
    i = n // 2
    diagonal[i:i + 2] = 1e-8
    coupling[i - 1] = coupling[i + 1] = 0.01
    return sp.diags([coupling, diagonal, coupling], [-1, 0, 1], format="csc")


FAMILIES = {
    # Every pivot passes in order.
    "definite chain": lambda: chain(np.full(N, 4.0)),
    "indefinite chain": lambda: chain(np.where(np.arange(N) % 3 == 0, -3.0, 3.5)),
    # One column in the middle fails after the columns before it passed: the factorization starts over with
    # general pivoting.
    "one pair needs a 2x2 pivot": lambda: one_pair_needs_a_2x2_pivot(N),
    # Most pivots fail the threshold test and need 2x2 pivots.
    "tiny diagonal": lambda: chain(np.full(N, 1e-4)),
    "zero-diagonal pairs": lambda: pairs_on_a_chain(np.linspace(-2.0, 2.0, N // 2) + 0.01),
}


def rhs(n, seed=5):
    return np.random.default_rng(seed).standard_normal(n)


@pytest.mark.parametrize("family", FAMILIES)
@pytest.mark.parametrize("ordering", ["default", "amd", "metis"])
@pytest.mark.parametrize("factorization", ["ldlt", "ldlt_tpp"])
def test_very_sparse_families_solve_with_exact_inertia(family, ordering, factorization):
    A = FAMILIES[family]()
    solver = fenwold.LDLTSolver(stored_triangle(A), "upper", ordering, factorization)
    b = rhs(A.shape[0])
    assert backward_error(A, solver.solve(b), b) <= 1e-14
    assert solver.inertia() == dense_inertia(A)


def test_refactors_alternate_between_pivots_in_order_and_general_pivoting():
    """Values that pass in order, then values that need 2x2 pivots, and back: each refactor stands on its own."""
    upper = stored_triangle(chain(np.full(N, 4.0)))
    columns = np.repeat(np.arange(N), np.diff(upper.indptr))
    on_diagonal = upper.indices == columns
    solver = fenwold.LDLTSolver(upper)
    b = rhs(N)
    for diagonal in (4.0, 1e-4, -3.0, 1e-4, 2.5):
        values = upper.data.copy()
        values[on_diagonal] = diagonal * np.linspace(1.0, 2.0, N)
        solver.refactor(values)
        A = full_from_upper(sp.csc_matrix((values, upper.indices, upper.indptr), shape=upper.shape))
        assert backward_error(A, solver.solve(b), b) <= 1e-14
        assert solver.inertia() == dense_inertia(A)


def test_unpivoted_zero_pivot_is_reported():
    """A chain with a zero diagonal: whatever the order, the first pivot is exactly zero."""
    with pytest.raises(RuntimeError, match="SparseMatrixIsSingular"):
        fenwold.LDLTSolver(stored_triangle(chain(np.zeros(N))), factorization="ldlt_unpivoted")
