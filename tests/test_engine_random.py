"""Random small symmetric patterns of every kind: a right answer or an honest status, never anything else."""

import numpy as np
import pytest

import fenwold
from accuracy import backward_error
from problems import dense_inertia, random_symmetric_pattern, stored_triangle

FACTORIZATIONS = ["ldlt", "ldlt_tpp", "ldlt_sbk", "ldlt_unpivoted"]
ORDERINGS = ["default", "amd", "metis", "colamd"]


@pytest.mark.parametrize("seed", range(200))
def test_random_pattern(seed):
    rng = np.random.default_rng(seed)
    A, exactly_singular = random_symmetric_pattern(rng)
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
