"""Dolan-Moré performance profiles of a benchmark run (bench/run_bench.py JSON).

For one measure (analyse+factor, refactor or solve time), each solver s and problem
p give the ratio r(p, s) = t(p, s) / min over solvers of t(p, ·); the profile of s is
the fraction of problems with r(p, s) <= tau, drawn against tau on a log scale. A
problem the solver did not solve (failure, timeout, not applicable: CHOLMOD and
QDLDL only take SPD / quasi-definite matrices), or solved with a backward error
above the limit, counts as never reached, so its curve stays below 1.

Usage: python bench/profile_plot.py RESULTS.json [OUTPUT.png]   (needs matplotlib)
"""

from __future__ import annotations

import json
import math
import sys
from pathlib import Path

MEASURES = [("first_s", "analyse + factor"), ("refactor_s", "refactor (numeric factorization)"),
            ("solve1_s", "solve, 1 right-hand side")]
BACKWARD_ERROR_LIMIT = 1e-10


def ratios(payload: dict, measure: str) -> dict[str, list[float]]:
    """Performance ratios per solver over every problem of the run (inf where unsolved).
    Solvers that never report the measure (SuperLU has no refactor) are left out."""
    solvers = [s for s in payload["options"]["solvers"] if s not in payload.get("missing", {})]
    labels = [p["label"] for p in payload["problems"]]
    times: dict[str, dict[str, float]] = {label: {} for label in labels}
    reporting = set()
    for case in payload["cases"]:
        if case.get("status") != "ok" or measure not in case:
            continue
        reporting.add(case["solver"])
        if case["backward_error"] <= BACKWARD_ERROR_LIMIT:
            times[case["label"]][case["solver"]] = max(case[measure], 1e-9)
    result: dict[str, list[float]] = {s: [] for s in solvers if s in reporting}
    for label in labels:
        best = min(times[label].values(), default=None)
        for solver in result:
            t = times[label].get(solver)
            result[solver].append(math.inf if t is None or best is None else t / best)
    return result


def write_profile(payload: dict, path: Path) -> Path:
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    figure, axes = plt.subplots(1, len(MEASURES), figsize=(5.2 * len(MEASURES), 4.4), sharey=True)
    problem_count = len(payload["problems"])
    for axis, (measure, title) in zip(axes, MEASURES):
        per_solver = ratios(payload, measure)
        finite = [r for values in per_solver.values() for r in values if math.isfinite(r)]
        top = max(max(finite, default=2.0) * 1.2, 2.0)
        for solver, values in sorted(per_solver.items()):
            steps = sorted(values)
            taus = [1.0] + [r for r in steps if math.isfinite(r)] + [top]
            fractions = [sum(r <= tau for r in steps) / len(steps) for tau in taus]
            axis.step(taus, fractions, where="post", label=solver,
                      linewidth=2.4 if solver.startswith("fenwold") else 1.4)
        axis.set_xscale("log")
        axis.set_xlim(1.0, top)
        axis.set_ylim(0.0, 1.02)
        axis.set_title(title)
        axis.set_xlabel("τ (time / best time)")
        axis.grid(True, which="both", alpha=0.3)
    axes[0].set_ylabel(f"fraction of the {problem_count} problems within τ of the best")
    axes[-1].legend(loc="lower right", fontsize=8)
    machine = payload.get("machine", {})
    figure.suptitle(f"Performance profiles ({machine.get('cores', '?')} cores: {machine.get('cpu', '')})", fontsize=10)
    figure.tight_layout()
    figure.savefig(path, dpi=110)
    plt.close(figure)
    return path


def main(argv: list[str]) -> int:
    if not argv:
        print(__doc__, file=sys.stderr)
        return 2
    source = Path(argv[0])
    target = Path(argv[1]) if len(argv) > 1 else source.with_suffix(".png")
    print(write_profile(json.loads(source.read_text()), target))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
