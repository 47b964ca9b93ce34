"""Benchmark of fenwold against SciPy's SuperLU on a table of problems.

For every problem (bench/problems.py) and every solver configuration, one
fresh Python process loads the matrix, measures, and reports back; a fresh
process per case keeps the peak-memory figure of one solver free of what the
others left behind. Measured per case:

* construct: wall time of ``LDLTSolver(...)`` (symbolic analysis + numeric
  factorization; the analysis alone is not reachable from Python), or of
  ``splu`` for SuperLU; the median when repeated (small problems are repeated,
  large ones are built once);
* refactor: median of ``--repeat`` calls of ``refactor`` with the same values
  (SuperLU has no refactor on a kept pattern);
* solve 1 / solve 10: median wall time of a solve with 1 and with 10 right-hand sides;
* backward error: max over all 11 right-hand sides of ||Ax-b|| / (||A|| ||x|| + ||b||), inf-norms;
* inertia: ``inertia()``, checked against the problem's exact inertia;
* factor MB: ``info()["factor_size_double"]`` (predicted factor bytes) for
  fenwold, stored L and U values (8 bytes each) for SuperLU;
* peak MB: growth of the process's peak RSS over all the solver's work.

Prints a Markdown table to stdout (progress to stderr) and writes the figures as
JSON to bench/results/. Exit status 1 when a fenwold case failed, has a
backward error above 1e-10 or a wrong inertia (peers only report).

Usage: python bench/run_bench.py [--quick] [--problems NAME[:SIZE],...] [--repeat N]
                                 [--solvers fenwold:default,fenwold:amd,fenwold:metis,superlu]
                                 [--timeout SECONDS] [--output FILE]
"""

from __future__ import annotations

import argparse
import datetime as dt
import json
import os
import platform
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import numpy as np
import scipy
import scipy.sparse as sp

import problems
from accuracy import backward_error, matrix_inf_norm
from peak_memory import PeakMemory

BENCH_DIR = Path(__file__).resolve().parent
RESULTS_DIR = BENCH_DIR / "results"
DEFAULT_PROBLEMS = ["t2dal", "bloweybq", "SiNa", "cvxqp3", "laplace3d", "laplace2d", "stokes3d", "helmholtz2d"]
DEFAULT_SOLVERS = ["fenwold:default", "fenwold:amd", "fenwold:metis", "superlu"]
MANY_RHS = 10
BACKWARD_ERROR_LIMIT = 1e-10
# Constructions are repeated (for a median) only while they stay this cheap.
REPEAT_CONSTRUCTION_BELOW_SECONDS = 0.5


# ----------------------------------------------------------------------------
# Worker: one problem, one solver, in its own process


def median_time(call, repeat: int) -> tuple[float, object]:
    times, result = [], None
    for _ in range(max(repeat, 1)):
        start = time.perf_counter()
        result = call()
        times.append(time.perf_counter() - start)
    return float(np.median(times)), result


# Each case builds its solver from the stored upper triangle or from the full
# matrix, whichever it takes; the previous solver is dropped first so that peak
# memory covers one solver at a time.


class FenwoldCase:
    def __init__(self, ordering: str, factorization: str) -> None:
        import fenwold

        self.module = fenwold
        self.ordering = ordering
        self.factorization = factorization
        self.solver = None

    def construct(self, upper: sp.csc_matrix, full: sp.csc_matrix) -> None:
        self.solver = None
        self.solver = self.module.LDLTSolver(upper, triangle="upper", ordering=self.ordering,
                                             factorization=self.factorization)

    def refactor(self, values: np.ndarray) -> None:
        self.solver.refactor(values)

    def solve(self, b: np.ndarray) -> np.ndarray:
        return self.solver.solve(b)

    def inertia(self) -> list[int]:
        return [int(c) for c in self.solver.inertia()]

    def factor_bytes(self) -> int:
        return int(self.solver.info()["factor_size_double"])


class SuperLUCase:
    # SciPy's SuperLU cannot refactor new values on a kept analysis.
    refactor = None

    def __init__(self) -> None:
        self.lu = None

    def construct(self, upper: sp.csc_matrix, full: sp.csc_matrix) -> None:
        from scipy.sparse.linalg import splu

        self.lu = None
        self.lu = splu(full)

    def solve(self, b: np.ndarray) -> np.ndarray:
        return self.lu.solve(b)

    def inertia(self) -> None:
        return None

    def factor_bytes(self) -> int:
        return 8 * int(self.lu.L.nnz + self.lu.U.nnz)


def make_case(solver: str):
    kind, _, ordering = solver.partition(":")
    if kind == "fenwold":
        return FenwoldCase(ordering or "default", "ldlt")
    if kind == "superlu":
        return SuperLUCase()
    raise ValueError(f"unknown solver {solver!r}")


def run_worker(task: dict) -> dict:
    upper = problems.canonical_csc(sp.load_npz(task["matrix"]))
    full = problems.full_from_upper(upper)
    norm_a = matrix_inf_norm(full)
    rng = np.random.default_rng(12345)
    b = rng.standard_normal(upper.shape[0])
    b_many = np.asfortranarray(rng.standard_normal((upper.shape[0], MANY_RHS)))
    values = upper.data.copy()
    repeat = task["repeat"]
    case = make_case(task["solver"])

    memory = PeakMemory()
    memory.start()
    result: dict = {"solver": task["solver"], "problem": task["problem"]}
    construct_times = []
    while True:
        start = time.perf_counter()
        case.construct(upper, full)
        construct_times.append(time.perf_counter() - start)
        if len(construct_times) >= repeat or construct_times[0] >= REPEAT_CONSTRUCTION_BELOW_SECONDS:
            break
    result["construct_s"] = float(np.median(construct_times))
    if case.refactor is not None:
        result["refactor_s"], _ = median_time(lambda: case.refactor(values), repeat)
    result["solve1_s"], x = median_time(lambda: case.solve(b), repeat)
    result[f"solve{MANY_RHS}_s"], x_many = median_time(lambda: case.solve(b_many), repeat)
    result["peak_bytes"] = memory.growth_bytes()
    result["peak_method"] = memory.method

    result["backward_error"] = max(backward_error(full, x, b, norm_a), backward_error(full, x_many, b_many, norm_a))
    result["inertia"] = case.inertia()
    result["factor_bytes"] = case.factor_bytes()
    result["status"] = "ok"
    return result


# ----------------------------------------------------------------------------
# Driver


def parse_problem_list(text: str) -> list[tuple[str, int | None]]:
    selected = []
    for item in filter(None, (part.strip() for part in text.split(","))):
        name, _, size = item.partition(":")
        if name not in problems.GENERATORS:
            raise SystemExit(f"unknown problem {name!r}; known: {', '.join(problems.GENERATORS)}")
        selected.append((name, int(size) if size else None))
    return selected


def run_case(task: dict, timeout: float) -> dict:
    command = [sys.executable, str(Path(__file__).resolve()), "--worker", json.dumps(task)]
    base = {"solver": task["solver"], "problem": task["problem"]}
    try:
        completed = subprocess.run(command, capture_output=True, text=True, timeout=timeout, cwd=BENCH_DIR)
    except subprocess.TimeoutExpired:
        return {**base, "status": f"timeout after {timeout:.0f} s"}
    lines = completed.stdout.strip().splitlines()
    if completed.returncode == 0 and lines:
        return json.loads(lines[-1])
    if completed.returncode < 0:
        return {**base, "status": f"crashed (signal {-completed.returncode})"}
    message = (completed.stderr.strip().splitlines() or ["no output"])[-1]
    return {**base, "status": f"error: {message}"}


def seconds_text(value: float | None, scale: float = 1.0, digits: int = 3) -> str:
    return "-" if value is None else f"{value * scale:.{digits}f}"


def megabytes(value: int | None) -> str:
    return "-" if value is None else f"{value / 2**20:.1f}"


def inertia_text(result: dict, problem: problems.Problem) -> str:
    inertia = result.get("inertia")
    if inertia is None:
        return "-"
    verdict = "ok" if problem.inertia_matches(tuple(inertia)) else "WRONG"
    return f"({inertia[0]}, {inertia[1]}, {inertia[2]}) {verdict}"


def markdown_table(rows: list[tuple[problems.Problem, dict]]) -> str:
    header = ("| problem | n | stored nnz | solver | construct s | refactor s | solve 1 ms | "
              f"solve {MANY_RHS} ms | backward error | inertia | factor MB | peak MB |")
    lines = [header, "|" + "---|" * (header.count("|") - 1)]
    for problem, result in rows:
        name_cells = f"| {problem.name} | {problem.n} | {problem.stored_entries} | {result['solver']} |"
        if result.get("status") != "ok":
            lines.append(name_cells + f" {result.get('status')} |" + " |" * 7)
            continue
        error = result["backward_error"]
        lines.append(
            name_cells
            + f" {seconds_text(result['construct_s'])} | {seconds_text(result.get('refactor_s'))} |"
            + f" {seconds_text(result['solve1_s'], 1e3, 2)} | {seconds_text(result[f'solve{MANY_RHS}_s'], 1e3, 2)} |"
            + f" {error:.1e} | {inertia_text(result, problem)} |"
            + f" {megabytes(result.get('factor_bytes'))} | {megabytes(result.get('peak_bytes'))} |"
        )
    return "\n".join(lines)


def machine_description() -> dict:
    cpu = platform.processor()
    try:
        for line in Path("/proc/cpuinfo").read_text().splitlines():
            if line.startswith("model name"):
                cpu = line.split(":", 1)[1].strip()
                break
    except OSError:
        pass
    return {
        "cpu": cpu,
        "cores": os.cpu_count(),
        "python": platform.python_version(),
        "numpy": np.__version__,
        "scipy": scipy.__version__,
        "OPENBLAS_NUM_THREADS": os.environ.get("OPENBLAS_NUM_THREADS"),
    }


def parse_args(argv: list[str] | None) -> argparse.Namespace:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--quick", action="store_true", help="smaller generated problems (the real matrices stay)")
    parser.add_argument("--problems", default=",".join(DEFAULT_PROBLEMS),
                        help="comma-separated NAME or NAME:SIZE (grid points per direction); "
                             f"known: {', '.join(problems.GENERATORS)}")
    parser.add_argument("--solvers", default=",".join(DEFAULT_SOLVERS),
                        help="comma-separated fenwold:ORDERING and superlu")
    parser.add_argument("--repeat", type=int, default=5, help="repetitions for the medians (default 5)")
    parser.add_argument("--timeout", type=float, default=900.0, help="seconds allowed per case (default 900)")
    parser.add_argument("--output", type=Path, help="JSON file (default bench/results/bench-<time>.json)")
    parser.add_argument("--worker", help=argparse.SUPPRESS)
    return parser.parse_args(argv)


def main(argv: list[str] | None = None) -> int:
    args = parse_args(argv)
    if args.worker:
        print(json.dumps(run_worker(json.loads(args.worker))))
        return 0

    selected = parse_problem_list(args.problems)
    solvers = [s.strip() for s in args.solvers.split(",") if s.strip()]
    for solver in solvers:
        if solver.partition(":")[0] not in ("fenwold", "superlu"):
            raise SystemExit(f"unknown solver {solver!r}")
    rows: list[tuple[problems.Problem, dict]] = []
    with tempfile.TemporaryDirectory(prefix="fenwold-bench-") as scratch:
        for name, size in selected:
            problem = problems.make(name, size, quick=args.quick)
            matrix_file = Path(scratch) / f"{name}.npz"
            sp.save_npz(matrix_file, problem.upper)
            for solver in solvers:
                print(f"{problem.name} (n={problem.n}) {solver} ...", file=sys.stderr, end=" ", flush=True)
                start = time.perf_counter()
                task = {"problem": problem.name, "matrix": str(matrix_file), "solver": solver,
                        "repeat": args.repeat}
                result = run_case(task, args.timeout)
                print(f"{result['status']} ({time.perf_counter() - start:.1f} s)", file=sys.stderr, flush=True)
                rows.append((problem, result))

    print(markdown_table(rows))
    output = args.output or RESULTS_DIR / f"bench-{dt.datetime.now().strftime('%Y%m%d-%H%M%S')}.json"
    output.parent.mkdir(parents=True, exist_ok=True)
    payload = {
        "machine": machine_description(),
        "options": {"quick": args.quick, "repeat": args.repeat, "solvers": solvers},
        "problems": [
            {"name": p.name, "n": p.n, "stored_entries": p.stored_entries, "description": p.description,
             "expected_inertia": p.expected_inertia, "undetermined": p.undetermined}
            for p in {problem.name: problem for problem, _ in rows}.values()
        ],
        "cases": [
            {**result, "inertia_ok": None if result.get("inertia") is None
             else problem.inertia_matches(tuple(result["inertia"]))}
            for problem, result in rows
        ],
    }
    output.write_text(json.dumps(payload, indent=2))
    print(f"\nJSON written to {output}", file=sys.stderr)
    return 0 if all(case_passed(problem, result) for problem, result in rows) else 1


def case_passed(problem: problems.Problem, result: dict) -> bool:
    """fenwold cases must run, be accurate and count the inertia right; peers only report."""
    if not result["solver"].startswith("fenwold"):
        return True
    return (result.get("status") == "ok" and result["backward_error"] <= BACKWARD_ERROR_LIMIT
            and problem.inertia_matches(tuple(result["inertia"])))


if __name__ == "__main__":
    sys.exit(main())
