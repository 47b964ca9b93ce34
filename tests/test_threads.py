"""Solvers used from several threads: private solvers in parallel, and one shared solver."""
import threading
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

import numpy as np
import pytest
import scipy.sparse as sp

import problems
from fenwold import LDLTSolver
from problems import dense_inertia, random_indefinite, random_spd, random_system, stored_triangle

THREADS = 6
ROUNDS = 40


def test_threads_with_their_own_solvers(check_solution):
    def work(seed):
        A = random_system(("spd", "indefinite", "kkt")[seed % 3], 30 + seed, seed=seed)
        U = stored_triangle(A)
        solver = LDLTSolver(U)
        rng = np.random.default_rng(seed)
        for round_ in range(ROUNDS):
            scale = 1.0 + round_ % 3
            solver.refactor(U.data * scale)
            B = rng.standard_normal((A.shape[0], 1 + round_ % 4))
            check_solution(A * scale, solver.solve(B), B)
        return solver.inertia()

    with ThreadPoolExecutor(THREADS) as pool:
        results = list(pool.map(work, range(THREADS)))
    assert len(results) == THREADS


def test_one_solver_shared_by_threads():
    """Solves racing refactors between two value sets: each result solves one of the two systems."""
    n = 40
    A1 = random_indefinite(n, seed=11)
    U1 = stored_triangle(A1)
    A2 = sp.csc_matrix(A1 * -2.0)
    U2 = stored_triangle(A2)
    assert np.array_equal(U1.indices, U2.indices)
    solver = LDLTSolver(U1)
    dense = (A1.toarray(), A2.toarray())
    expected_inertia = {dense_inertia(M) for M in dense}
    stop = threading.Event()
    failures = []

    def refactoring():
        values = (U2.data, U1.data)
        i = 0
        while not stop.is_set():
            solver.refactor(values[i % 2])
            i += 1

    def solving(seed):
        rng = np.random.default_rng(seed)
        for round_ in range(ROUNDS * 3):
            k = round_ % 3
            rhs = rng.standard_normal(n) if k == 0 else np.asfortranarray(rng.standard_normal((n, k)))
            x = solver.solve(rhs.copy(order="F"), inplace=bool(round_ % 2))
            residuals = [np.abs(M @ x - rhs).max() for M in dense]
            if min(residuals) > 1e-8 * max(1.0, np.abs(rhs).max()):
                failures.append((seed, round_, residuals))
            if solver.inertia() not in expected_inertia:
                failures.append((seed, round_, "inertia"))
            info = solver.info()
            if info["numeric_status"] != "SparseStatusOK" or solver.numeric_status != "SparseStatusOK":
                failures.append((seed, round_, "status"))

    refactor_thread = threading.Thread(target=refactoring)
    refactor_thread.start()
    try:
        with ThreadPoolExecutor(THREADS) as pool:
            list(pool.map(solving, range(THREADS)))
    finally:
        stop.set()
        refactor_thread.join()
    assert failures == []


@pytest.mark.parametrize("threads", [2, THREADS])
def test_shared_solver_workspace_growth_under_contention(threads, check_solution):
    """Column counts differ per thread, so the solve workspace is regrown while others solve."""
    A = random_spd(25, seed=4)
    solver = LDLTSolver(stored_triangle(A))

    def work(k):
        rng = np.random.default_rng(k)
        for _ in range(ROUNDS):
            B = rng.standard_normal((25, k))
            check_solution(A, solver.solve(B), B)

    with ThreadPoolExecutor(threads) as pool:
        list(pool.map(work, range(1, threads + 1)))
    info = solver.info()
    assert info["solve_workspace_allocated_bytes"] == (
        info["solve_workspace_static"] + threads * info["solve_workspace_per_rhs"] + 16
    )


# Python code that runs inside a solver call and reads the same solver: each
# case builds a solver `s` and calls it with objects that call back into `s`.
REENTRANT_CASES = {
    "solve converts an object array": """
        b = np.array([Probe(1.0), Probe(2.0), Probe(3.0)], dtype=object)
        x = s.solve(b)
        np.testing.assert_allclose(FULL @ x, [1.0, 2.0, 3.0], rtol=1e-12)
    """,
    "solve converts an object matrix": """
        B = np.array([[Probe(1.0), Probe(0.0)], [Probe(2.0), Probe(1.0)], [Probe(3.0), Probe(0.0)]], dtype=object)
        X = s.solve(B)
        np.testing.assert_allclose(FULL @ X, [[1.0, 0.0], [2.0, 1.0], [3.0, 0.0]], atol=1e-12)
    """,
    "refactor converts an object array": """
        s.refactor(np.array([Probe(v) for v in 2.0 * U.data], dtype=object))
        np.testing.assert_allclose(2.0 * FULL @ s.solve(np.ones(3)), np.ones(3), rtol=1e-12)
    """,
    "refactor drops values whose owner has a finalizer": """
        class Owner(bytearray):
            def __del__(self):
                calls.append(s.numeric_status)
        values = np.frombuffer(Owner(U.data.tobytes()), dtype=np.float64)
        s.refactor(values)
        del values
        s.refactor(3.0 * U.data)  # drops the last reference to Owner's buffer
        assert calls and calls[-1] == "SparseStatusOK"
        np.testing.assert_allclose(3.0 * FULL @ s.solve(np.ones(3)), np.ones(3), rtol=1e-12)
    """,
}

REENTRANT_PROLOGUE = f"""
import sys
sys.path.insert(0, {str(Path(problems.__file__).resolve().parent)!r})
import numpy as np, scipy.sparse as sp
from fenwold import LDLTSolver
from problems import SMALL_SPD as FULL, SMALL_SPD_UPPER as UPPER
U = sp.csc_matrix(UPPER)
s = LDLTSolver(U)
calls = []

class Probe:
    def __init__(self, value):
        self.value = value
    def __float__(self):
        calls.append((s.info()["numeric_status"], s.inertia(), s.numeric_status, s.symbolic_status, s.n))
        return self.value
"""


@pytest.mark.parametrize("case", sorted(REENTRANT_CASES))
def test_reentrant_calls_from_conversion_code(case):
    """A wait on the solver's own lock would hang: run in a child with a deadline."""
    import subprocess
    import sys
    import textwrap

    code = REENTRANT_PROLOGUE + textwrap.dedent(REENTRANT_CASES[case]) + "\nassert calls\nprint('done')\n"
    result = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=120)
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() == "done"
