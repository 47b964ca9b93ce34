"""Benchmark of fenwold against the sparse direct solvers a user would otherwise pick.

Solvers (bench/solver_cases.py): fenwold; SciPy's SuperLU; and, when installed, the
optional peers MKL PARDISO (pypardiso), MUMPS (python-mumps), CHOLMOD
(scikit-sparse, SPD matrices only) and QDLDL (quasi-definite matrices only). A peer
that does not import is reported as missing with the reason.

For every problem (bench/problems.py) and every solver, one fresh Python process
loads the matrix, measures, and reports back, so that the peak memory of one
solver is its own. Measured per case:

* analyse / factor: ordering + symbolic analysis, and the first numeric
  factorization, where the solver separates them; "analyse+factor" always (for
  fenwold ``LDLTSolver(...)``, which does both);
* refactor: a numeric factorization of the same values on the kept analysis;
* solve 1 / solve 10: a solve with 1 and with 10 right-hand sides;
* backward error: max over all 11 right-hand sides of ||Ax-b|| / (||A|| ||x|| + ||b||), inf-norms;
* inertia as the solver reports it, checked against the problem's exact one;
* nnz(L), flops of the factorization and GF/s (flops / numeric factorization
  time), delayed or perturbed pivots, PARDISO's refinement steps, where the
  solver reports them; for fenwold, whose extension reports none of them, the
  engine's own (with its analysis and factorization apart) from the C++ tool
  engine_stats when it is built, and the DGEMM rate of its BLAS in the run;
* peak MB: growth of the process's peak RSS over all the solver's work, from
  after its modules are imported (loading a library's code is no work on the
  matrix, and for the tiny systems it would outweigh everything else);
* cores: CPU time / wall time of the numeric factorization.

A step slower than 0.5 s is timed once; quicker ones are repeated at least
``--repeat`` times and until they have taken 0.2 s together (at most 2000
times), and the median is reported, so that the tiny systems get microsecond
figures.

Prints a Markdown table to stdout (progress to stderr), writes the figures as
JSON, the table and a per-solver summary as Markdown, and (with matplotlib) a
performance profile (bench/profile_plot.py) to bench/results/. Exit status 1 when
a fenwold case failed, has a backward error above 1e-10 or a wrong inertia
(peers only report).

Usage: python bench/run_bench.py [--quick] [--problems NAME[:SIZE],...] [--solvers S,...]
                                 [--repeat N] [--timeout SECONDS] [--output FILE.json] [--no-plot]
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
import solver_cases
from accuracy import backward_error, matrix_inf_norm
from peak_memory import PeakMemory

BENCH_DIR = Path(__file__).resolve().parent
RESULTS_DIR = BENCH_DIR / "results"
# C++ tools built with the engine's tests (./dev.sh bench builds them): the engine's own
# counts for fenwold's rows, and the DGEMM rate of the BLAS it links.
TOOLS_DIR = BENCH_DIR.parent / "build" / "cpp"
ENGINE_STATS = Path(os.environ.get("FENWOLD_ENGINE_STATS", TOOLS_DIR / "engine_stats"))
DGEMM_RATE = Path(os.environ.get("FENWOLD_DGEMM_RATE", TOOLS_DIR / "dgemm_rate"))
DGEMM_ORDER = 2000

# Tiny systems first (n = 100 and about 1 000), then the real matrices, then each family's size ladder.
DEFAULT_PROBLEMS = [
    "laplace2d:10", "helmholtz2d:10", "laplace3d:10", "kktqd:27",
    "t2dal", "bloweybq", "SiNa", "cvxqp3",
    "laplace3d:20", "laplace3d:30", "laplace3d:40", "laplace3d:50", "laplace3d:60",
    "stokes3d:10", "stokes3d:16", "stokes3d:24",
    "laplace2d:300", "laplace2d:700", "helmholtz2d:300", "helmholtz2d:700",
    "kktqd:100", "kktqd:200",
]
QUICK_PROBLEMS = ["laplace2d:10", "t2dal", "laplace3d:15", "stokes3d:8", "helmholtz2d:60", "kktqd:30"]
DEFAULT_SOLVERS = ["fenwold:default", "pardiso", "pardiso:scaled", "mumps:amd", "mumps:scotch", "cholmod",
                   "qdldl", "superlu"]
MANY_RHS = 10
BACKWARD_ERROR_LIMIT = 1e-10
# Timing policy: a step this slow runs once; quicker ones are repeated for a median.
RUN_ONCE_ABOVE_SECONDS = 0.5
MIN_TOTAL_SECONDS = 0.2
MAX_REPEATS = 2000
# Families whose matrices are quasi-definite beyond the SPD and negative definite ones.
QUASIDEFINITE_FAMILIES = {"kktqd"}


# ----------------------------------------------------------------------------
# Worker: one problem, one solver, in its own process


class Timing:
    """Median wall and CPU time of repeated calls, repeated as the timing policy says."""

    def __init__(self, repeat: int) -> None:
        self.repeat = repeat
        self.wall: list[float] = []
        self.cpu: list[float] = []

    def more(self) -> bool:
        if not self.wall:
            return True
        if self.wall[0] >= RUN_ONCE_ABOVE_SECONDS or len(self.wall) >= MAX_REPEATS:
            return False
        return len(self.wall) < self.repeat or sum(self.wall) < MIN_TOTAL_SECONDS

    def run(self, call):
        cpu, wall = time.process_time(), time.perf_counter()
        result = call()
        self.wall.append(time.perf_counter() - wall)
        self.cpu.append(time.process_time() - cpu)
        return result

    def median(self) -> float:
        return float(np.median(self.wall))

    def cores(self) -> float:
        return float(sum(self.cpu) / sum(self.wall)) if sum(self.wall) > 0 else 0.0


def timed(call, repeat: int) -> tuple[Timing, object]:
    timing, result = Timing(repeat), None
    while timing.more():
        result = timing.run(call)
    return timing, result


def run_worker(task: dict) -> dict:
    upper = problems.canonical_csc(sp.load_npz(task["matrix"]))
    full = problems.full_from_upper(upper)
    norm_a = matrix_inf_norm(full)
    rng = np.random.default_rng(12345)
    b = rng.standard_normal(upper.shape[0])
    b_many = np.asfortranarray(rng.standard_normal((upper.shape[0], MANY_RHS)))
    values = upper.data.copy()
    repeat = task["repeat"]
    solver_cases.import_modules(task["solver"])

    memory = PeakMemory()
    memory.start()
    result: dict = {"solver": task["solver"], "problem": task["problem"], "label": task["label"]}
    case = solver_cases.make_case(task["solver"], upper, full)

    # The first factorization: analysis and numeric factorization, timed apart where the solver separates them
    # (the repetition policy looks at both together).
    first, analyse, factor = Timing(repeat), Timing(repeat), Timing(repeat)

    def analyse_and_factor() -> None:
        if case.analyse is not None:
            analyse.run(case.analyse)
        factor.run(case.factor)

    while first.more():
        first.run(analyse_and_factor)
    result["first_s"] = first.median()
    if case.analyse is not None:
        result["analyse_s"] = analyse.median()
        result["factor_s"] = factor.median()
    numeric = factor
    if case.refactor is not None:
        numeric, _ = timed(lambda: case.refactor(values), repeat)
        result["refactor_s"] = numeric.median()
    result["cores"] = numeric.cores()
    solve_one, x = timed(lambda: case.solve(b), repeat)
    solve_many, x_many = timed(lambda: case.solve(b_many), repeat)
    result["solve1_s"], result[f"solve{MANY_RHS}_s"] = solve_one.median(), solve_many.median()
    result["repeats"] = {"factor": len(factor.wall), "refactor": len(numeric.wall), "solve1": len(solve_one.wall)}
    result["peak_bytes"] = memory.growth_bytes()
    result["peak_method"] = memory.method

    result["backward_error"] = max(backward_error(full, x, b, norm_a), backward_error(full, x_many, b_many, norm_a))
    result.update(case.stats())
    flops = result.get("flops")
    numeric_seconds = result.get("refactor_s", result.get("factor_s"))
    if flops and numeric_seconds:
        result["gflops_per_s"] = flops / numeric_seconds / 1e9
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
    base = {"solver": task["solver"], "problem": task["problem"], "label": task["label"]}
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


def engine_summary(matrix_file: Path, ordering: str, timeout: float) -> dict | None:
    """fenwold's analysis and first factorization timed apart, with the engine's nnz(L) (diagonal
    excluded, explicit zeros of merged fronts included), flops and delayed pivots: one run of
    `engine_stats --summary` on the same matrix, the extension's constructor doing both steps in
    one call. None when the tool is not built or fails."""
    if not ENGINE_STATS.exists():
        return None
    market_file = matrix_file.with_suffix(".mtx")
    if not market_file.exists():
        import scipy.io

        scipy.io.mmwrite(market_file, sp.load_npz(matrix_file))
    try:
        completed = subprocess.run([str(ENGINE_STATS), str(market_file), ordering, "--summary"], capture_output=True,
                                   text=True, timeout=timeout)
    except subprocess.TimeoutExpired:
        return None
    lines = completed.stdout.strip().splitlines()
    if completed.returncode != 0 or not lines:
        return None
    return json.loads(lines[-1])


def add_engine_counts(result: dict, summary: dict, n: int) -> None:
    result["analyse_s"], result["factor_s"] = summary["analyse_s"], summary["factor_s"]
    result["nnz_L"] = summary["nnz_l"] - n
    result["flops"] = summary["flops"]
    result["delayed_pivots"] = summary["delayed_pivots"]
    result["counts_from"] = "engine_stats"
    if result.get("refactor_s"):
        result["gflops_per_s"] = summary["flops"] / result["refactor_s"] / 1e9


def dgemm_rate(cores: int) -> dict | None:
    """The DGEMM rate of the engine's BLAS in this run, on as many threads as the run has cores."""
    if not DGEMM_RATE.exists():
        return None
    import blas_rates

    try:
        rates = blas_rates.run_dgemm_rate(DGEMM_RATE, [DGEMM_ORDER], cores)
    except (OSError, subprocess.CalledProcessError):
        return None
    return {"n": DGEMM_ORDER, "threads": cores, "gflops": rates[0]["gflops"]} if rates else None


def number_text(value, scale: float = 1.0, digits: int = 3) -> str:
    if value is None:
        return "-"
    scaled = value * scale
    if scaled != 0 and abs(scaled) < 10 ** -digits:
        return f"{scaled:.1e}"
    return f"{scaled:.{digits}f}"


def megabytes(value: int | None) -> str:
    return "-" if value is None else f"{value / 2**20:.1f}"


def inertia_text(result: dict, problem: problems.Problem) -> str:
    inertia = result.get("inertia")
    if inertia is None:
        return "-"
    verdict = "ok" if problem.inertia_matches(tuple(inertia)) else "WRONG"
    return f"({inertia[0]}, {inertia[1]}, {inertia[2]}) {verdict}"


def pivots_text(result: dict) -> str:
    parts = []
    if "delayed_pivots" in result:
        parts.append(f"{result['delayed_pivots']} delayed")
    if "perturbed_pivots" in result:
        parts.append(f"{result['perturbed_pivots']} perturbed")
    if "refinement_steps" in result:
        parts.append(f"{result['refinement_steps']} refinement steps")
    return ", ".join(parts) or "-"


def problem_size(problem: problems.Problem, size: int | None) -> str:
    return "-" if size is None else str(size)


TABLE_HEADER = ("| problem | size | n | solver | analyse s | factor s | analyse+factor s | refactor s | solve 1 ms | "
                f"solve {MANY_RHS} ms | backward error | inertia | nnz(L) M | GFlop | GF/s | peak MB | pivots | cores |")


def markdown_table(rows: list[tuple[problems.Problem, int | None, dict]]) -> str:
    lines = [TABLE_HEADER, "|" + "---|" * (TABLE_HEADER.count("|") - 1)]
    for problem, size, result in rows:
        name_cells = f"| {problem.name} | {problem_size(problem, size)} | {problem.n} | {result['solver']} |"
        if result.get("status") != "ok":
            lines.append(name_cells + f" {result.get('status')} |" + " |" * 13)
            continue
        nnz_l = result.get("nnz_L")
        flops = result.get("flops")
        lines.append(
            name_cells
            + f" {number_text(result.get('analyse_s'))} | {number_text(result.get('factor_s'))} |"
            + f" {number_text(result['first_s'])} | {number_text(result.get('refactor_s'))} |"
            + f" {number_text(result['solve1_s'], 1e3)} | {number_text(result[f'solve{MANY_RHS}_s'], 1e3)} |"
            + f" {result['backward_error']:.1e} | {inertia_text(result, problem)} |"
            + f" {number_text(nnz_l, 1e-6)} | {number_text(flops or None, 1e-9)} |"
            + f" {number_text(result.get('gflops_per_s'), 1.0, 1)} | {megabytes(result.get('peak_bytes'))} |"
            + f" {pivots_text(result)} | {number_text(result.get('cores'), 1.0, 1)} |"
        )
    return "\n".join(lines)


def duration_text(seconds: float) -> str:
    """A duration with a unit that keeps two or three significant digits: 70 µs, 31 ms, 2.8 s."""
    # A duration that rounds up to the next unit takes it: 0.9996 s is "1 s", not "1e+03 ms".
    for unit, scale in (("s", 1.0), ("ms", 1e-3), ("µs", 1e-6)):
        if seconds >= scale * (1.0 - 5e-4) or unit == "µs":
            return f"{seconds / scale:.3g} {unit}"
    raise AssertionError("unreachable")


def summary_table(rows: list[tuple[problems.Problem, int | None, dict]], solvers: list[str]) -> str:
    """One line per problem, one column per solver: analyse+factor / refactor / solve-1 times;
    the fastest analyse+factor in bold; a wrong inertia or a backward error above 1e-10 flagged."""
    by_label: dict[str, dict[str, dict]] = {}
    meta: dict[str, tuple[problems.Problem, int | None]] = {}
    for problem, size, result in rows:
        by_label.setdefault(result["label"], {})[result["solver"]] = result
        meta[result["label"]] = (problem, size)
    header = "| problem | n | " + " | ".join(solvers) + " |"
    lines = [header, "|" + "---|" * (len(solvers) + 2)]
    for label, results in by_label.items():
        problem, _ = meta[label]
        ok = {s: r for s, r in results.items() if r.get("status") == "ok"}
        best = min((r["first_s"] for r in ok.values()), default=None)
        cells = []
        for solver in solvers:
            result = results.get(solver)
            if result is None:
                cells.append("")
                continue
            if result.get("status") != "ok":
                status = result["status"].split(":")[0]
                cells.append("skipped" if status.startswith("skipped") else status.split(" after")[0])
                continue
            first = duration_text(result["first_s"])
            if result["first_s"] == best:
                first = f"**{first}**"
            refactor = duration_text(result["refactor_s"]) if "refactor_s" in result else "-"
            text = f"{first} / {refactor} / {duration_text(result['solve1_s'])}"
            if result["backward_error"] > BACKWARD_ERROR_LIMIT:
                text += f" (berr {result['backward_error']:.0e})"
            if result.get("inertia") is not None and not problem.inertia_matches(tuple(result["inertia"])):
                text += " (inertia WRONG)"
            cells.append(text)
        lines.append(f"| {label} | {problem.n} | " + " | ".join(cells) + " |")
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
        # The cores this run may use (a `taskset` restricts them), which every solver sees;
        # the machine may have more.
        "cores": len(os.sched_getaffinity(0)),
        "machine_cores": os.cpu_count(),
        "python": platform.python_version(),
        "numpy": np.__version__,
        "scipy": scipy.__version__,
        "OPENBLAS_NUM_THREADS": os.environ.get("OPENBLAS_NUM_THREADS"),
        "peer_versions": peer_versions(),
    }


def peer_versions() -> dict:
    from importlib import metadata

    versions = {}
    for package in ("pypardiso", "mkl", "python-mumps", "scikit-sparse", "qdldl", "matplotlib"):
        try:
            versions[package] = metadata.version(package)
        except metadata.PackageNotFoundError:
            versions[package] = None
    return versions


def parse_args(argv: list[str] | None) -> argparse.Namespace:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--quick", action="store_true",
                        help="a short list of small problems (under two minutes), unless --problems is given")
    parser.add_argument("--problems", help="comma-separated NAME or NAME:SIZE (grid points per direction); "
                                           f"known: {', '.join(problems.GENERATORS)}")
    parser.add_argument("--solvers", default=",".join(DEFAULT_SOLVERS),
                        help="comma-separated fenwold:ORDERING, superlu, pardiso[:scaled], mumps:ORDERING, cholmod, "
                             "qdldl")
    parser.add_argument("--repeat", type=int, default=5, help="least repetitions of a quick step (default 5)")
    parser.add_argument("--timeout", type=float, default=600.0, help="seconds allowed per case (default 600)")
    parser.add_argument("--output", type=Path, help="JSON file (default bench/results/bench-<time>.json); "
                                                    "the Markdown files and the plot go beside it")
    parser.add_argument("--no-plot", action="store_true", help="skip the performance-profile plot")
    parser.add_argument("--worker", help=argparse.SUPPRESS)
    return parser.parse_args(argv)


def is_quasidefinite(name: str, problem: problems.Problem) -> bool:
    inertia = problem.expected_inertia
    definite = inertia is not None and inertia[1] == 0 and 0 in (inertia[0], inertia[2])
    return definite or name in QUASIDEFINITE_FAMILIES


def is_spd(problem: problems.Problem) -> bool:
    inertia = problem.expected_inertia
    return inertia is not None and inertia[0] == 0 and inertia[1] == 0


def family_of(name: str, size: int | None) -> str:
    return name if size is not None else f"{name} (matrix)"


def write_reports(args, solvers, runnable, missing, not_applicable, rows, complete: bool,
                  dgemm: dict | None = None) -> Path:
    """The JSON and Markdown reports of the cases run so far (rewritten after each case, so that an
    interrupted run leaves what it measured); the table goes to stdout once the run is complete."""
    table = markdown_table(rows)
    missing_text = "\n".join(f"- {solver}: missing: {reason}" for solver, reason in missing.items())
    if complete:
        print(table + ("\n\nNot run:\n" + missing_text if missing else ""))
    output = args.output
    output.parent.mkdir(parents=True, exist_ok=True)
    payload = {
        "complete": complete,
        "machine": {**machine_description(), "dgemm": dgemm},
        "options": {"quick": args.quick, "repeat": args.repeat, "solvers": solvers, "timeout": args.timeout},
        "missing": missing,
        "notes": {solver: solver_cases.NOTES.get(solver_cases.solver_kind(solver), "") for solver in solvers},
        "not_applicable": not_applicable,
        "problems": [
            {"name": p.name, "label": label, "size": size, "n": p.n, "stored_entries": p.stored_entries,
             "description": p.description, "expected_inertia": p.expected_inertia, "undetermined": p.undetermined}
            for label, (p, size) in {r["label"]: (p, s) for p, s, r in rows}.items()
        ],
        "cases": [
            {**result, "inertia_ok": None if result.get("inertia") is None
             else problem.inertia_matches(tuple(result["inertia"]))}
            for problem, _, result in rows
        ],
    }
    output.write_text(json.dumps(payload, indent=2))
    summary = summary_table(rows, runnable)
    blas_line = ("" if dgemm is None else
                 f"DGEMM of the engine's BLAS in this run (n = {dgemm['n']}, {dgemm['threads']} threads): "
                 f"{dgemm['gflops']:.1f} GF/s. ")
    output.with_suffix(".md").write_text(
        blas_line + "analyse+factor / refactor / solve (1 right-hand side); the fastest analyse+factor in bold.\n\n"
        + summary
        + "\n\n" + table + ("\n\nNot run:\n" + missing_text + "\n" if missing else "\n"))
    if complete:
        print(f"\nJSON written to {output}; tables to {output.with_suffix('.md')}", file=sys.stderr)
    return output


def main(argv: list[str] | None = None) -> int:
    args = parse_args(argv)
    if args.worker:
        print(json.dumps(run_worker(json.loads(args.worker))))
        return 0

    args.output = args.output or RESULTS_DIR / f"bench-{dt.datetime.now().strftime('%Y%m%d-%H%M%S')}.json"
    selected = parse_problem_list(args.problems or ",".join(QUICK_PROBLEMS if args.quick else DEFAULT_PROBLEMS))
    solvers = [s.strip() for s in args.solvers.split(",") if s.strip()]
    for solver in solvers:
        if solver_cases.solver_kind(solver) not in solver_cases.CASES:
            raise SystemExit(f"unknown solver {solver!r}")
    missing = {solver: reason for solver in solvers if (reason := solver_cases.unavailable_reason(solver))}
    for solver, reason in missing.items():
        print(f"{solver}: missing: {reason}", file=sys.stderr)
    runnable = [solver for solver in solvers if solver not in missing]

    dgemm = dgemm_rate(len(os.sched_getaffinity(0)))
    rows: list[tuple[problems.Problem, int | None, dict]] = []
    not_applicable: list[dict] = []
    # A solver that timed out or crashed on one rung of a family's ladder is not run on the larger rungs.
    given_up: dict[tuple[str, str], str] = {}
    with tempfile.TemporaryDirectory(prefix="fenwold-bench-") as scratch:
        for name, size in selected:
            problem = problems.make(name, size, quick=args.quick)
            label = name if size is None else f"{name}:{size}"
            matrix_file = Path(scratch) / f"{label.replace(':', '-')}.npz"
            sp.save_npz(matrix_file, problem.upper)
            for solver in runnable:
                if not solver_cases.applies(solver, is_spd(problem), is_quasidefinite(name, problem)):
                    not_applicable.append({"solver": solver, "label": label})
                    continue
                base = {"solver": solver, "problem": problem.name, "label": label}
                family = (solver, family_of(name, size))
                if family in given_up:
                    rows.append((problem, size, {**base, "status": f"skipped ({given_up[family]} on a smaller size)"}))
                    continue
                print(f"{label} (n={problem.n}) {solver} ...", file=sys.stderr, end=" ", flush=True)
                start = time.perf_counter()
                task = {**base, "matrix": str(matrix_file), "repeat": args.repeat}
                result = run_case(task, args.timeout)
                if solver_cases.solver_kind(solver) == "fenwold" and result["status"] == "ok":
                    ordering = solver.partition(":")[2] or "default"
                    summary = engine_summary(matrix_file, ordering, args.timeout)
                    if summary is not None:
                        add_engine_counts(result, summary, problem.n)
                print(f"{result['status']} ({time.perf_counter() - start:.1f} s)", file=sys.stderr, flush=True)
                if result["status"].startswith(("timeout", "crashed")) and size is not None:
                    given_up[family] = result["status"].split(" (")[0]
                rows.append((problem, size, result))
                write_reports(args, solvers, runnable, missing, not_applicable, rows, complete=False, dgemm=dgemm)

    output = write_reports(args, solvers, runnable, missing, not_applicable, rows, complete=True, dgemm=dgemm)
    if not args.no_plot:
        try:
            import profile_plot

            picture = profile_plot.write_profile(json.loads(output.read_text()), output.with_suffix(".png"))
            print(f"performance profile written to {picture}", file=sys.stderr)
        except ImportError as error:
            print(f"no performance profile: {error} (pip install matplotlib)", file=sys.stderr)
    return 0 if all(case_passed(problem, result) for problem, _, result in rows) else 1


def case_passed(problem: problems.Problem, result: dict) -> bool:
    """fenwold cases must run, be accurate and count the inertia right; peers only report."""
    if not result["solver"].startswith("fenwold"):
        return True
    return (result.get("status") == "ok" and result["backward_error"] <= BACKWARD_ERROR_LIMIT
            and problem.inertia_matches(tuple(result["inertia"])))


if __name__ == "__main__":
    sys.exit(main())
