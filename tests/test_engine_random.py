"""Random small symmetric patterns of every kind: a right answer or an honest status, never anything else."""

import numpy as np
import pytest
import scipy.sparse as sp

import fenwold
from matrices import backward_error, dense_inertia, stored_triangle

FACTORIZATIONS = ["ldlt", "ldlt_tpp", "ldlt_sbk", "ldlt_unpivoted"]
ORDERINGS = ["default", "amd", "metis", "colamd"]


def random_symmetric(rng):
    n = int(rng.integers(1, 40))
    density = float(rng.uniform(0.02, 0.5))
    M = sp.random(n, n, density=density, random_state=rng, data_rvs=lambda k: rng.standard_normal(k))
    M = (M + M.T).tolil()
    if rng.random() < 0.5:  # zero diagonal entries, as in saddle points
        for i in rng.choice(n, size=int(rng.integers(0, n + 1)), replace=False):
            M[i, i] = 0.0
    empty = rng.random() < 0.3
    if empty:  # an empty row and column: exactly singular
        i = int(rng.integers(0, n))
        M[i, :] = 0.0
        M[:, i] = 0.0
    return sp.csc_matrix(M), empty


@pytest.mark.parametrize("seed", range(200))
def test_random_pattern(seed):
    rng = np.random.default_rng(seed)
    A, exactly_singular = random_symmetric(rng)
    triangle = ["upper", "lower"][seed % 2]
    ordering = ORDERINGS[seed % 4]
    factorization = FACTORIZATIONS[(seed // 4) % 4]
    negative, zero, positive = dense_inertia(A)
    try:
        solver = fenwold.LDLTSolver(stored_triangle(A, triangle), triangle, ordering, factorization)
    except RuntimeError as error:
        # Only a matrix that is singular, or has an exactly zero pivot in an
        # unpivoted order, may be refused.
        assert str(error) == "numeric factorization failed: SparseMatrixIsSingular"
        assert zero > 0 or factorization == "ldlt_unpivoted"
        return
    assert sum(solver.inertia()) == A.shape[0]
    if factorization == "ldlt_sbk":
        return  # static pivoting never refuses; its accuracy is not promised here
    assert not exactly_singular
    if factorization in ("ldlt", "ldlt_tpp") and zero == 0:
        b = rng.standard_normal(A.shape[0])
        assert solver.inertia() == (negative, zero, positive)
        assert backward_error(A, solver.solve(b), b) <= 1e-12
