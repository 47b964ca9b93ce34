"""Soak: many cycles of construct / refactor / solve, failures mixed in, in a
fresh interpreter whose resident memory must stay flat after a warm-up.

The cycles run in a subprocess so that the measurement sees only this work.
Run this file directly (`python tests/test_soak.py CYCLES`) to print the
measurement as JSON.
"""
import json
import os
import subprocess
import sys
from pathlib import Path

import numpy as np
import pytest
import scipy.sparse as sp

# Run directly, this file is not under the tests' conftest, which puts bench/ on the path.
sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "bench"))
from problems import diagonally_dominant  # noqa: E402

CYCLES = 10_000
WARM_UP = 2_000
SAMPLE_EVERY = 250
# Growth of the resident set allowed over the cycles after the warm-up, taken
# as the peak of the last 2000 cycles' samples over the peak of the first
# 2000 (peaks, because freeing the medium systems' memory makes single samples
# jump by about 1 MB either way). Measured: 0.0-0.3 MB. A leak of 300 bytes
# per cycle would add 2.4 MB over the 8000 cycles.
RSS_GROWTH_BOUND_MB = 2.0
WINDOW = 2_000 // SAMPLE_EVERY
# Under AddressSanitizer the resident set measures the sanitizer's quarantine,
# not the program: fewer cycles and no bound there.
SANITIZED = "libasan" in os.environ.get("LD_PRELOAD", "")
SANITIZED_CYCLES = 300


def resident_mb():
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * os.sysconf("SC_PAGE_SIZE") / 2**20


def build_pool(rng):
    """Small systems mostly, a few medium ones; each with its stored upper triangle."""
    sizes = [int(n) for n in rng.integers(2, 40, size=24)] + [300, 600]
    pool = []
    for n in sizes:
        # Symmetric indefinite, diagonally dominant with mixed signs (nonsingular).
        A = diagonally_dominant(n, min(1.0, 3.0 / n) if n > 100 else 0.2, rng, negative_every=4)
        pool.append((A, sp.csc_matrix(sp.triu(A))))
    return pool


def singular_values(U):
    """The stored values with row and column 0 zeroed."""
    cols = np.repeat(np.arange(U.shape[1]), np.diff(U.indptr))
    values = U.data.copy()
    values[(U.indices == 0) | (cols == 0)] = 0.0
    return values


ORDERINGS = ("amd", "metis", "colamd", "default")
FACTORIZATIONS = ("ldlt", "ldlt_tpp", "ldlt_sbk", "ldlt_unpivoted")


def expect_failure(exception, call, *args, **kwargs):
    try:
        call(*args, **kwargs)
    except exception:
        return
    raise AssertionError(f"{call} did not raise {exception.__name__}")


def cycle(i, rng, pool, check):
    """One construct / refactor / solve cycle; every 4th cycle also meets a failure."""
    from fenwold import LDLTSolver

    medium = i % 250 == 249
    A, U = pool[-1 - i % 2] if medium else pool[i % (len(pool) - 2)]
    n = A.shape[0]
    # Cycles with a singular refactor (i % 16 == 3) use the unpivoted variant, which reports
    # the zero pivot; static pivoting (ldlt_sbk) would perturb it instead.
    solver = LDLTSolver(U, ordering=ORDERINGS[i // 4 % 4], factorization=FACTORIZATIONS[i % 4])
    scale = 1.0 + (i % 5)
    solver.refactor(U.data * scale)
    b = rng.standard_normal(n) if i % 2 else rng.standard_normal((n, 1 + i % 3))
    x = solver.solve(b, inplace=False)
    if check:
        residual = np.abs(A @ x * scale - b).max()
        assert residual <= 1e-8 * (1.0 + np.abs(b).max()) * n, (i, residual)

    failure = i % 16
    if failure == 3:  # singular refactor, refused solves, then recovery
        expect_failure(RuntimeError, solver.refactor, singular_values(U))
        expect_failure(RuntimeError, solver.solve, np.ones(n))
        solver.refactor(U.data)
        solver.solve(np.ones(n))
    elif failure == 7:  # right-hand sides of the wrong shape
        expect_failure(ValueError, solver.solve, np.ones(n + 1))
        expect_failure(ValueError, solver.solve, np.ones((n + 1, 2)))
        expect_failure(ValueError, solver.solve, np.ones((n, 2)), inplace=True)
    elif failure == 11:  # non-finite values, at refactor and at construction
        values = U.data.copy()
        values[i % values.size] = (np.nan, np.inf, -np.inf)[i % 3]
        expect_failure(RuntimeError, solver.refactor, values)
        bad = U.copy()
        bad.data = values
        expect_failure(RuntimeError, LDLTSolver, bad)
    elif failure == 15:  # invalid matrices and arguments
        expect_failure(ValueError, LDLTSolver, sp.csc_matrix(np.ones((n, n + 1))))
        expect_failure(ValueError, solver.refactor, U.data[:-1])
        expect_failure(RuntimeError, LDLTSolver, sp.csc_matrix((n, n)))
        expect_failure(ValueError, LDLTSolver, U, ordering="nested")


def soak(cycles):
    rng = np.random.default_rng(2024)
    pool = build_pool(rng)
    samples = []
    for i in range(cycles):
        cycle(i, rng, pool, check=i % 50 == 0)
        if i + 1 >= min(WARM_UP, cycles // 2) and (i + 1) % SAMPLE_EVERY == 0:
            samples.append((i + 1, resident_mb()))
    return {"cycles": cycles, "samples": samples}


def run_soak(cycles):
    result = subprocess.run([sys.executable, __file__, str(cycles)], capture_output=True, text=True, timeout=600,
                            env=dict(os.environ))
    assert result.returncode == 0, result.stderr[-4000:]
    return json.loads(result.stdout.strip().splitlines()[-1])


@pytest.mark.skipif(SANITIZED, reason="resident memory under AddressSanitizer measures its quarantine")
def test_resident_memory_stays_flat():
    report = run_soak(CYCLES)
    samples = report["samples"]
    assert samples[0][0] == WARM_UP and samples[-1][0] == CYCLES
    growth = max(rss for _, rss in samples[-WINDOW:]) - max(rss for _, rss in samples[:WINDOW])
    print(f"\nresident memory after warm-up: {samples[0][1]:.1f} MB, growth over the last "
          f"{CYCLES - WARM_UP} cycles: {growth:.2f} MB")
    assert growth <= RSS_GROWTH_BOUND_MB, samples


@pytest.mark.skipif(not SANITIZED, reason="the sanitized run covers these cycles; plain runs do all of them")
def test_cycles_run_clean_under_sanitizers():
    report = run_soak(SANITIZED_CYCLES)
    assert report["cycles"] == SANITIZED_CYCLES


if __name__ == "__main__":
    print(json.dumps(soak(int(sys.argv[1]))))
