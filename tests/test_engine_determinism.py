"""The same input gives bitwise the same solution and inertia, whatever the number of cores.

With the default ordering and two cores METIS starts beside AMD on this KKT system (its
breadth-first levels are wide) though AMD's plan is below the cost at which METIS is tried, and
METIS's plan predicts fewer flops: taking it would change the factors with the core count.
"""

import pathlib
import subprocess
import sys

import pytest

import problems

PROGRAM = """
import hashlib, os, sys
cores = {cores!r}
ordering = {ordering!r}
if cores is not None:
    os.sched_setaffinity(0, set(sorted(os.sched_getaffinity(0))[:cores]))
import numpy as np
sys.path.insert(0, {bench!r})
import fenwold
from problems import laplacian, random_constraints, saddle_point, stored_triangle
H = laplacian(13, 3)
K = saddle_point(H, random_constraints(600, H.shape[0], 0.01, np.random.default_rng(5)))
solver = fenwold.LDLTSolver(stored_triangle(K, "upper"), "upper", ordering, "ldlt")
X = solver.solve(np.random.default_rng(1).standard_normal((K.shape[0], 3)))
print(hashlib.sha256(X.tobytes()).hexdigest(), solver.inertia())
"""


def run_on_cores(cores, ordering):
    code = PROGRAM.format(bench=str(pathlib.Path(problems.__file__).resolve().parent), cores=cores, ordering=ordering)
    return subprocess.run([sys.executable, "-c", code], check=True, capture_output=True, text=True).stdout


@pytest.mark.parametrize("ordering", ["metis", "default"])
def test_bitwise_identical_across_runs_and_core_counts(ordering):
    results = {run_on_cores(cores, ordering) for cores in (1, None, None, 1)}
    assert len(results) == 1, results
