"""fenwold demo: a 3-D Stokes saddle point system solved, refactored and solved again.

Builds the Stokes system of bench/problems.py (at least 50 000 unknowns by
default), factors it, solves for a right-hand side, then changes the values on
the same pattern the way an interior-point or Newton step does (a positive
diagonal added to the velocity block and a small negative regularisation on the
pressure block), refactors, and solves again. For both systems it prints the
inertia next to the exact one, the residual and the normwise backward error,
and the wall times.

Exit status 0 when both inertias match and both backward errors are at most
1e-10, 1 otherwise.

Usage: python bench/demo.py [--grid K] [--ordering default|amd|metis|colamd]
                            [--factorization ldlt|ldlt_tpp|ldlt_sbk|ldlt_unpivoted]
"""

from __future__ import annotations

import argparse
import sys
import time

import numpy as np
import scipy.sparse as sp

import fenwold
from accuracy import backward_error, matrix_inf_norm, residual_inf_norm
from problems import stokes_grid_for, stokes_system

MIN_UNKNOWNS = 50_000
BACKWARD_ERROR_LIMIT = 1e-10
REGULARISATION = 1e-8


def timed(call):
    start = time.perf_counter()
    result = call()
    return result, time.perf_counter() - start


def report_system(full: sp.csc_matrix, expected: tuple[int, int, int], solver, b: np.ndarray) -> bool:
    """Solve, print the inertia and accuracy lines, and say whether both are acceptable."""
    x, solve_seconds = timed(lambda: solver.solve(b))
    residual = float(residual_inf_norm(full, x, b))
    error = backward_error(full, x, b, matrix_inf_norm(full))
    inertia = tuple(solver.inertia())
    inertia_ok = inertia == expected
    error_ok = error <= BACKWARD_ERROR_LIMIT
    print(f"  {'solve (1 rhs)':<28}{solve_seconds:9.3f} s")
    print(f"  inertia (neg, zero, pos)    {inertia}   expected {expected}   "
          f"{'match' if inertia_ok else 'MISMATCH'}")
    print(f"  ||Ax-b||_inf = {residual:.2e}   backward error = {error:.2e}   "
          f"{'ok' if error_ok else f'ABOVE {BACKWARD_ERROR_LIMIT:.0e}'}")
    return inertia_ok and error_ok


def parse_args(argv: list[str] | None) -> argparse.Namespace:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--grid", type=int, default=stokes_grid_for(MIN_UNKNOWNS),
                        help="cells per direction of the k^3 grid (default: smallest with >= 50 000 unknowns)")
    parser.add_argument("--ordering", default="default", choices=["default", "amd", "metis", "colamd"])
    parser.add_argument("--factorization", default="ldlt",
                        choices=["ldlt", "ldlt_tpp", "ldlt_sbk", "ldlt_unpivoted"])
    return parser.parse_args(argv)


def main(argv: list[str] | None = None) -> int:
    args = parse_args(argv)
    system = stokes_system(args.grid)
    problem = system.problem
    print(f"fenwold demo: {problem.description}")
    print(f"  n = {problem.n}, stored entries (upper triangle) = {problem.stored_entries}, "
          f"ordering = {args.ordering}, factorization = {args.factorization}")
    b = np.random.default_rng(2024).standard_normal(problem.n)

    try:
        print("system 1: K = [[H, B^T], [B, 0]]")
        solver, construct_seconds = timed(lambda: fenwold.LDLTSolver(
            problem.upper, triangle="upper", ordering=args.ordering, factorization=args.factorization))
        factor_mb = solver.info().get("factor_size_double", 0) / 2**20
        print(f"  {'construct (analyse+factor)':<28}{construct_seconds:9.3f} s   "
              f"predicted factor size {factor_mb:.1f} MB")
        first_ok = report_system(problem.full(), problem.expected_inertia, solver, b)

        shift = np.random.default_rng(7).uniform(0.1, 10.0, system.velocity_count) * args.grid**2
        new_values = system.values(shift, REGULARISATION)
        print(f"system 2: K = [[H + diag(s), B^T], [B, -{REGULARISATION:.0e} I]], same pattern")
        _, refactor_seconds = timed(lambda: solver.refactor(new_values))
        print(f"  {'refactor':<28}{refactor_seconds:9.3f} s")
        second_ok = report_system(system.full(new_values), problem.expected_inertia, solver, b)
    except (RuntimeError, ValueError, MemoryError) as error:
        print(f"FAILED: {type(error).__name__}: {error}")
        return 1

    ok = first_ok and second_ok
    print("result: " + ("OK" if ok else "FAILED"))
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
