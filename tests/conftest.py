import sys
from pathlib import Path

import numpy as np
import pytest

# The test matrices, their known facts and the accuracy measures live with the
# benchmark (bench/problems.py, bench/accuracy.py), so that tests and benchmark
# share one copy; test modules import them by name.
sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "bench"))


def assert_solves(A, x, b):
    """x solves A x = b as well as a dense solve does."""
    reference = np.linalg.solve(A.toarray(), b)
    scale = max(1.0, float(np.abs(reference).max(initial=0.0)))
    np.testing.assert_allclose(x, reference, rtol=1e-8, atol=1e-10 * scale)


@pytest.fixture(scope="session")
def check_solution():
    return assert_solves
