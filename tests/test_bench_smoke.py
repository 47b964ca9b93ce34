"""The benchmark's problem generators, its accuracy measure, and one tiny end-to-end run
of the demo and of the benchmark driver."""

import json
import subprocess
import sys
from pathlib import Path

import numpy as np
import pytest
import scipy.sparse as sp

import accuracy
import problems
import run_bench
from problems import dense_inertia

BENCH = Path(problems.__file__).resolve().parent

# Far above what these tiny problems need; only there to turn a hang into a failure.
HANG_GUARD_SECONDS = 120


@pytest.mark.parametrize("make", [
    lambda: problems.stokes3d(2),
    lambda: problems.stokes3d(4),
    lambda: problems.laplace(6, 2),
    lambda: problems.laplace(4, 3),
    lambda: problems.helmholtz(9, 2, target=1.0),
    lambda: problems.helmholtz(5, 3, target=2.0),
    lambda: problems.helmholtz(12, 2, target=5.0),
    lambda: problems.kkt_quasidefinite(5),
], ids=["stokes-2", "stokes-4", "laplace2d", "laplace3d", "helmholtz2d", "helmholtz3d", "helmholtz2d-high", "kktqd"])
def test_generated_problem_states_its_true_inertia(make):
    problem = make()
    upper = problem.upper
    assert sp.triu(upper).nnz == upper.nnz, "only the upper triangle is stored"
    assert upper.has_canonical_format and upper.has_sorted_indices
    full = problem.full().toarray()
    np.testing.assert_array_equal(full, full.T)
    np.testing.assert_array_equal(np.triu(full), upper.toarray())
    assert dense_inertia(full) == problem.expected_inertia


@pytest.mark.parametrize("k", [2, 3])
def test_stokes_values_on_the_same_pattern_keep_the_inertia(k):
    system = problems.stokes_system(k)
    pressures = system.pressure_count
    shift = np.linspace(0.5, 3.0, system.velocity_count) * k**2
    values = system.values(shift, regularisation=1e-3)
    assert values.shape == system.problem.upper.data.shape
    full = system.full(values).toarray()
    np.testing.assert_allclose(np.diag(full)[-pressures:], -1e-3)
    np.testing.assert_allclose(np.diag(full)[:-pressures], np.diag(system.problem.full().toarray())[:-pressures] + shift)
    assert dense_inertia(full) == system.problem.expected_inertia


def test_stokes_system_stores_the_zero_pressure_diagonal():
    problem = problems.stokes3d(3)
    pressures = problem.expected_inertia[0]
    positions = problem.diagonal_positions
    assert np.all(positions >= 0)
    np.testing.assert_array_equal(problem.upper.data[positions[-pressures:]], 0.0)


def test_stokes_grid_for_reaches_the_requested_size():
    k = problems.stokes_grid_for(50_000)
    assert problems.stokes3d(k).n >= 50_000 > problems.stokes3d(k - 1).n


@pytest.mark.parametrize("name, n, stored", [
    ("t2dal", 4257, 20861), ("bloweybq", 10001, 39996), ("SiNa", 5743, 102265), ("cvxqp3", 17500, 69981),
])
def test_real_matrix_loads_as_upper_triangle(name, n, stored):
    problem = problems.make(name)
    full = problem.full()
    assert (problem.n, problem.stored_entries) == (n, stored)
    assert sum(problem.expected_inertia) == n
    assert (full - full.T).nnz == 0
    assert sp.tril(problem.upper, k=-1).nnz == 0


@pytest.mark.parametrize("inertia, undetermined, matches", [
    ((3, 0, 7), 0, True),
    ((4, 0, 6), 0, False),
    ((4, 0, 6), 1, True),
    ((3, 1, 6), 1, True),
    ((5, 0, 5), 1, False),
    ((3, 0, 6), 1, False),
])
def test_inertia_comparison_allows_only_the_undetermined_eigenvalues_to_move(inertia, undetermined, matches):
    problem = problems.Problem("p", sp.identity(10, format="csc"), (3, 0, 7), "", undetermined)
    assert problem.inertia_matches(inertia) is matches


def test_backward_error_matches_dense_formula():
    rng = np.random.default_rng(0)
    dense = rng.standard_normal((6, 6))
    dense = dense + dense.T
    b = rng.standard_normal((6, 2))
    x = np.linalg.solve(dense, b) + 1e-6 * rng.standard_normal((6, 2))
    expected = max(
        np.linalg.norm(dense @ x[:, j] - b[:, j], np.inf)
        / (np.linalg.norm(dense, np.inf) * np.linalg.norm(x[:, j], np.inf) + np.linalg.norm(b[:, j], np.inf))
        for j in range(2))
    assert accuracy.backward_error(sp.csc_matrix(dense), x, b) == pytest.approx(expected, rel=1e-12)
    assert accuracy.backward_error(sp.csc_matrix(dense), np.full(6, np.nan), b[:, 0]) == np.inf


def test_demo_runs_on_a_small_grid():
    # A separate process, so that a factorization that never returns fails the test instead of hanging the run.
    completed = subprocess.run([sys.executable, str(BENCH / "demo.py"), "--grid", "4"],
                               capture_output=True, text=True, timeout=HANG_GUARD_SECONDS)
    assert completed.returncode == 0, completed.stdout + completed.stderr
    assert completed.stdout.count(" match") == 2
    assert "result: OK" in completed.stdout


def test_benchmark_runs_on_tiny_problems(tmp_path, capsys):
    output = tmp_path / "bench.json"
    status = run_bench.main(["--problems", "stokes3d:3,helmholtz2d:10", "--repeat", "1",
                             "--solvers", "fenwold:default,fenwold:metis,superlu",
                             "--timeout", str(HANG_GUARD_SECONDS), "--output", str(output)])
    table = capsys.readouterr().out
    results = json.loads(output.read_text())
    assert status == 0
    assert [p["name"] for p in results["problems"]] == ["stokes3d", "helmholtz2d"]
    assert len(results["cases"]) == 6
    for case in results["cases"]:
        assert case["status"] == "ok", case
        assert case["backward_error"] < 1e-10
        assert case["peak_bytes"] >= 0
        if case["solver"].startswith("fenwold"):
            assert case["inertia_ok"] is True
            assert case["factor_bytes"] > 0
            if run_bench.ENGINE_STATS.exists():
                # The engine's counts fill the columns the extension does not report: L holds at least
                # the matrix's own strictly lower entries, and both steps take time.
                problem = next(p for p in results["problems"] if p["label"] == case["label"])
                assert case["nnz_L"] >= problem["stored_entries"] - problem["n"]
                assert case["flops"] > 0 and case["analyse_s"] > 0 and case["factor_s"] > 0
    assert table.count("| stokes3d |") == 3


def test_benchmark_reports_a_peer_that_does_not_import_as_missing(tmp_path, capsys, monkeypatch):
    # The driver checks each solver's modules before running it; a peer whose package is absent
    # must show up with the reason and how to install it, not vanish from the report.
    import solver_cases

    monkeypatch.setitem(solver_cases.REQUIRES, "qdldl", (("fenwold_absent_peer_module", "pip install qdldl"),))
    output = tmp_path / "bench.json"
    status = run_bench.main(["--problems", "laplace2d:4", "--repeat", "1", "--solvers", "fenwold:default,qdldl",
                             "--timeout", str(HANG_GUARD_SECONDS), "--output", str(output), "--no-plot"])
    printed = capsys.readouterr()
    results = json.loads(output.read_text())
    assert status == 0
    assert "fenwold_absent_peer_module" in results["missing"]["qdldl"]
    assert "pip install qdldl" in results["missing"]["qdldl"]
    assert "qdldl: missing:" in printed.out and "qdldl: missing:" in output.with_suffix(".md").read_text()
    assert [case["solver"] for case in results["cases"]] == ["fenwold:default"]


def _changed_values(problem, rng):
    """New values on the same pattern: off-diagonals shrunk by random factors, diagonal entries pushed
    further from zero in their own sign, so every stored position moves and definiteness is kept."""
    values = problem.upper.data.copy()
    diagonal = problem.diagonal_positions
    off = np.ones(values.size, dtype=bool)
    off[diagonal] = False
    values[off] *= rng.uniform(0.5, 1.0, off.sum())
    values[diagonal] += rng.uniform(0.5, 1.5, diagonal.size) * np.sign(values[diagonal])
    return values


PEER_PROBLEMS = {
    "spd": lambda: problems.laplace(5, 3),
    "quasidefinite": lambda: problems.kkt_quasidefinite(6),
    "saddle point": lambda: problems.stokes3d(3),
}


@pytest.mark.parametrize("solver", ["fenwold:default", "superlu", "pardiso", "pardiso:scaled", "mumps:amd",
                                    "mumps:scotch", "cholmod", "qdldl"])
@pytest.mark.parametrize("family", list(PEER_PROBLEMS))
def test_solver_adapter_solves_and_refactors_new_values(solver, family):
    # Each adapter hands the stored triangle to its solver in that solver's own layout (CSR with explicit
    # diagonal, COO, full matrix); a refactor must factor exactly the new values it was given.
    import solver_cases

    reason = solver_cases.unavailable_reason(solver)
    if reason is not None:
        pytest.skip(f"{solver} not installed: {reason}")
    problem = PEER_PROBLEMS[family]()
    spd, quasidefinite = family == "spd", family in ("spd", "quasidefinite")
    if not solver_cases.applies(solver, spd, quasidefinite):
        pytest.skip(f"{solver} does not take {family} matrices")
    full = problem.full()
    rng = np.random.default_rng(7)
    b = np.asfortranarray(rng.standard_normal((problem.n, 3)))
    case = solver_cases.make_case(solver, problem.upper, full)
    if case.analyse is not None:
        case.analyse()
    case.factor()
    assert accuracy.backward_error(full, case.solve(b), b) < 1e-10
    assert accuracy.backward_error(full, case.solve(b[:, 0].copy()), b[:, 0]) < 1e-10

    if case.refactor is None:
        return
    values = _changed_values(problem, rng)
    changed = problems.full_from_upper(sp.csc_matrix((values, problem.upper.indices, problem.upper.indptr),
                                                     shape=problem.upper.shape))
    case.refactor(values)
    assert accuracy.backward_error(changed, case.solve(b), b) < 1e-10
    inertia = case.stats().get("inertia")
    if inertia is not None:
        assert tuple(inertia) == dense_inertia(changed)
