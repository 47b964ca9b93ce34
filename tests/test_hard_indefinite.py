"""Hard indefinite systems (zero or tiny diagonals, saddle points) with default options:
exact inertia and a backward-stable solve, against the known inertia or dense eigenvalues."""
import numpy as np
import pytest

import fenwold
from accuracy import backward_error
from problems import (Problem, dense_inertia, kkt, load_matrix_market, paired_arrowhead, saddle_zero_block,
                      stokes3d, upper_triangle, zero_diagonal_random)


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
