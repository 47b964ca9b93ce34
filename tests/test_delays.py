"""Delayed pivots: a cascade of columns that can never be pivots is decided, not carried into a dense root."""

import json
import os
import subprocess
import sys
import pathlib

import numpy as np
import pytest
import scipy.sparse as sp

import fenwold
from accuracy import backward_error
from problems import (arrowhead, dense_inertia, full_from_upper, make, paired_arrowhead, paired_leaves,
                      stokes_system, stored_triangle)

ARROWHEADS = ["tiny", "zero", "random", "two_hubs"]
PIVOTING = ["ldlt", "ldlt_tpp"]
ORDERINGS = ["default", "amd", "metis", "colamd"]

# A runaway cascade builds a dense front of order n: n = 6000 costs about 300 MB for the front alone and seconds of
# dense elimination, where an honest decision costs a few megabytes and milliseconds. The bounds below only catch
# the runaway; they are far from what a correct factorization needs.
CASCADE_ORDER = 6000
HANG_GUARD_SECONDS = 60
MEMORY_GROWTH_BOUND_MB = 100

_CASCADE_SCRIPT = """
import json, resource, sys
sys.path.insert(0, {bench!r})
import fenwold
from problems import arrowhead

def peak_mb():
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024.0

A = arrowhead({n}, {variant!r})
before = peak_mb()
try:
    fenwold.LDLTSolver(A, "upper", "amd", {factorization!r})
    outcome = "factored"
except RuntimeError as error:
    outcome = str(error)
print(json.dumps({{"outcome": outcome, "growth_mb": peak_mb() - before}}))
"""


@pytest.mark.parametrize("variant", ARROWHEADS)
@pytest.mark.parametrize("factorization", PIVOTING)
def test_arrowhead_cascade_is_decided_without_a_dense_root(variant, factorization):
    script = _CASCADE_SCRIPT.format(bench=str(pathlib.Path(__file__).parent.parent / "bench"), n=CASCADE_ORDER, variant=variant,
                                    factorization=factorization)
    completed = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True,
                               timeout=HANG_GUARD_SECONDS, check=True)
    result = json.loads(completed.stdout)
    assert result["outcome"] == "numeric factorization failed: SparseMatrixIsSingular"
    assert result["growth_mb"] < MEMORY_GROWTH_BOUND_MB


def _pattern_values(upper):
    """Values on the stored pattern of a nonsingular matrix: diagonal 1, off-diagonal 0.1."""
    columns = np.repeat(np.arange(upper.shape[1]), np.diff(upper.indptr))
    return np.where(upper.indices == columns, 1.0, 0.1)


@pytest.mark.parametrize("variant", ARROWHEADS)
@pytest.mark.parametrize("ordering", ORDERINGS)
@pytest.mark.parametrize("factorization", PIVOTING)
def test_arrowhead_is_singular_with_the_inertia_of_its_eigenvalues(variant, ordering, factorization):
    # The scaled matrix keeps its unit couplings, so the diagonal of 1e-30 stays far below the zero tolerance:
    # one 2x2 pivot per coupling direction is acceptable, every other pivot is zero.
    upper = arrowhead(200, variant)
    with pytest.raises(RuntimeError, match="numeric factorization failed: SparseMatrixIsSingular"):
        fenwold.LDLTSolver(upper, "upper", ordering, factorization)

    solver = fenwold.LDLTSolver(sp.csc_matrix((_pattern_values(upper), upper.indices, upper.indptr),
                                              shape=upper.shape), "upper", ordering, factorization)
    with pytest.raises(RuntimeError, match="refactor failed: SparseMatrixIsSingular"):
        solver.refactor(upper.data)
    assert solver.inertia() == dense_inertia(full_from_upper(upper))
    with pytest.raises(RuntimeError, match="solve failed: SparseMatrixIsSingular"):
        solver.solve(np.ones(upper.shape[0]))


NEAR_VARIANTS = {
    "paired_leaves": lambda: paired_leaves(150),
    "paired_arrowhead": lambda: paired_arrowhead(301),
}


@pytest.mark.parametrize("family", NEAR_VARIANTS)
@pytest.mark.parametrize("ordering", ORDERINGS)
@pytest.mark.parametrize("factorization", PIVOTING)
def test_nonsingular_matrices_with_negligible_diagonals_keep_accuracy(family, ordering, factorization):
    # The same negligible diagonal, but every column has a partner for a 2x2 pivot: nothing may be decided zero.
    A = NEAR_VARIANTS[family]()
    solver = fenwold.LDLTSolver(stored_triangle(A, "upper"), "upper", ordering, factorization)
    b = np.random.default_rng(6).standard_normal(A.shape[0])
    assert backward_error(A, solver.solve(b), b) <= 1e-13
    assert solver.inertia() == dense_inertia(A)


def _on_cores(cores, work):
    """Runs work() with this thread limited to the first `cores` cores (all when None)."""
    allowed = os.sched_getaffinity(0)
    if cores is not None:
        os.sched_setaffinity(0, set(sorted(allowed)[:cores]))
    try:
        return work()
    finally:
        os.sched_setaffinity(0, allowed)


# In a refactor the subtrees' root blocks wait for the fronts above them in memory of L that the first
# factorization wrote. With AMD, delayed pivots push those fronts past that room, so the blocks are moved out
# of their way; with METIS they are not.
@pytest.mark.parametrize("ordering", ["metis", "amd"])
def test_large_fronts_grown_by_delays_solve_the_same_on_one_core_and_on_all(ordering):
    # Fronts of a few hundred rows are assembled where their block of L goes, and subtrees factored at once
    # borrow spare room of L for theirs; delayed pivots make fronts larger than that plan. Each way must give
    # the known inertia, a tiny backward error, and the same bits, also after refactors with the same values
    # and with other values.
    system = stokes_system(10)
    problem = system.problem
    A = problem.full()
    b = np.random.default_rng(3).standard_normal((problem.n, 2))
    rescaled = problem.upper.data * np.where(np.arange(problem.upper.nnz) % 3 == 0, 2.0, 1.0)
    A_rescaled = full_from_upper(sp.csc_matrix((rescaled, problem.upper.indices, problem.upper.indptr),
                                               shape=problem.upper.shape))

    def solve_thrice():
        solver = fenwold.LDLTSolver(problem.upper, "upper", ordering, "ldlt")
        first = (solver.solve(b), solver.inertia())
        solver.refactor(problem.upper.data)
        again = (solver.solve(b), solver.inertia())
        solver.refactor(rescaled)
        return first, again, (solver.solve(b), solver.inertia())

    results = {cores: _on_cores(cores, solve_thrice) for cores in (1, None)}
    for (x, inertia), matrix in zip(results[None], (A, A, A_rescaled)):
        assert backward_error(matrix, x, b) <= 1e-14
        assert inertia == problem.expected_inertia
    for (x_one, inertia_one), (x_all, inertia_all) in zip(results[1], results[None]):
        assert inertia_one == inertia_all
        assert np.array_equal(x_one, x_all)


def test_refactor_without_delays_solves_the_same_on_one_core_and_on_all():
    # Without delays in the last factorization, a refactor gives the subtrees' root blocks slots in L up to
    # front buffers sized for the fronts not factored in place; a slot overlapping a buffer, a region or a
    # front the traversal writes first would corrupt a block. Blocks without a slot wait at the top of the
    # tasks' shares of the traversal's stack, and move out before that stack grows into them. One core factors without subtrees: the
    # reference for the bits. Two cores, not all: with many cores the subtrees are split so finely that
    # they hold too little of this problem's work to be factored apart.
    problem = make("laplace3d", 30)
    A = problem.full()
    b = np.random.default_rng(4).standard_normal((problem.n, 2))
    shifted = problem.upper.data.copy()
    shifted[problem.diagonal_positions] += 0.5
    A_shifted = A + 0.5 * sp.identity(problem.n, format="csc")

    def factor_and_refactor():
        solver = fenwold.LDLTSolver(problem.upper, "upper", "default", "ldlt")
        first = solver.solve(b)
        solver.refactor(shifted)
        second = solver.solve(b)
        solver.refactor(shifted)
        return first, second, solver.solve(b)

    results = {cores: _on_cores(cores, factor_and_refactor) for cores in (1, 2)}
    for x, matrix in zip(results[2], (A, A_shifted, A_shifted)):
        assert backward_error(matrix, x, b) <= 1e-14
    for x_one, x_two in zip(results[1], results[2]):
        assert np.array_equal(x_one, x_two)
