"""DGEMM rates of the BLAS libraries on this machine, side by side.

Measures, for square n x n products and 1 and 2 BLAS threads:

* the BLAS the engine links (system OpenBLAS), through the C++ program
  ``dgemm_rate`` built from bench/dgemm_rate.cpp (skipped with a note when it
  has not been built);
* the OpenBLAS bundled in NumPy's wheel, through ``numpy.matmul``;
* optionally any shared library exporting a Fortran-style dgemm, through ctypes
  (``--library PATH[:SYMBOL]``, e.g. an OpenBLAS installed into a throwaway
  virtual environment).

OpenBLAS fixes its thread count when it is loaded, so every measurement runs in
a fresh process with OPENBLAS_NUM_THREADS (and OMP_NUM_THREADS) set.

Usage: python bench/blas_rates.py [--dgemm-rate build/cpp/dgemm_rate] [--sizes 500 1000 2000]
                                  [--threads 1 2] [--library PATH[:SYMBOL]] [--json FILE]
"""

from __future__ import annotations

import argparse
import ctypes
import json
import os
import re
import subprocess
import sys
import time
from pathlib import Path

import numpy as np

ROOT = Path(__file__).resolve().parent.parent
DEFAULT_DGEMM_RATE = ROOT / "build" / "cpp" / "dgemm_rate"
MIN_TOTAL_SECONDS = 0.5
MIN_CALLS = 3


def best_seconds(call) -> float:
    """Best wall time of repeated calls after one untimed warm-up call."""
    call()
    best = float("inf")
    total = 0.0
    calls = 0
    while calls < MIN_CALLS or total < MIN_TOTAL_SECONDS:
        start = time.perf_counter()
        call()
        elapsed = time.perf_counter() - start
        best = min(best, elapsed)
        total += elapsed
        calls += 1
    return best


def gflops(n: int, seconds: float) -> float:
    return 2.0 * n**3 / seconds * 1e-9


def operands(n: int) -> tuple[np.ndarray, np.ndarray, np.ndarray]:
    rng = np.random.default_rng(n)
    a = np.asfortranarray(rng.standard_normal((n, n)))
    b = np.asfortranarray(rng.standard_normal((n, n)))
    return a, b, np.zeros((n, n), order="F")


def measure_numpy(sizes: list[int]) -> list[dict]:
    results = []
    for n in sizes:
        a, b, c = operands(n)
        seconds = best_seconds(lambda: np.matmul(a, b, out=c))
        results.append({"n": n, "seconds": seconds, "gflops": gflops(n, seconds)})
    return results


def measure_library(sizes: list[int], library: str) -> list[dict]:
    """Rates of a Fortran-style dgemm (32-bit integers) exported by a shared library."""
    path, _, symbol = library.partition(":")
    dgemm = getattr(ctypes.CDLL(path), symbol or "dgemm_")
    dgemm.restype = None
    results = []
    for n in sizes:
        a, b, c = operands(n)
        no_transpose = ctypes.c_char(b"N")
        size = ctypes.c_int(n)
        one = ctypes.c_double(1.0)
        zero = ctypes.c_double(0.0)
        pointer = ctypes.POINTER(ctypes.c_double)
        args = (
            ctypes.byref(no_transpose), ctypes.byref(no_transpose),
            ctypes.byref(size), ctypes.byref(size), ctypes.byref(size), ctypes.byref(one),
            a.ctypes.data_as(pointer), ctypes.byref(size), b.ctypes.data_as(pointer), ctypes.byref(size),
            ctypes.byref(zero), c.ctypes.data_as(pointer), ctypes.byref(size),
        )
        seconds = best_seconds(lambda: dgemm(*args))
        if not np.allclose(c, a @ b):
            raise RuntimeError(f"{library}: dgemm returned a wrong product for n={n}")
        results.append({"n": n, "seconds": seconds, "gflops": gflops(n, seconds)})
    return results


def thread_environment(threads: int) -> dict[str, str]:
    env = dict(os.environ)
    env["OPENBLAS_NUM_THREADS"] = str(threads)
    env["OMP_NUM_THREADS"] = str(threads)
    return env


def run_in_fresh_process(worker_args: list[str], threads: int) -> list[dict]:
    completed = subprocess.run(
        [sys.executable, __file__, *worker_args],
        env=thread_environment(threads), capture_output=True, text=True, check=True,
    )
    return json.loads(completed.stdout)


LINE = re.compile(r"dgemm n=(\d+) threads=\S+ seconds=([0-9.eE+-]+) gflops=([0-9.eE+-]+)")


def run_dgemm_rate(program: Path, sizes: list[int], threads: int) -> list[dict]:
    completed = subprocess.run(
        [str(program), *map(str, sizes)], env=thread_environment(threads), capture_output=True, text=True, check=True,
    )
    results = []
    for match in LINE.finditer(completed.stdout):
        results.append({"n": int(match[1]), "seconds": float(match[2]), "gflops": float(match[3])})
    return results


def linked_blas(program: Path) -> str:
    """The BLAS shared object the program resolves to (via ldd), for the report."""
    try:
        listing = subprocess.run(["ldd", str(program)], capture_output=True, text=True, check=True).stdout
    except (OSError, subprocess.CalledProcessError):
        return "unknown"
    for line in listing.splitlines():
        if "blas" in line and "=>" in line:
            target = line.split("=>")[1].split("(")[0].strip()
            return os.path.realpath(target)
    return "unknown"


def numpy_blas() -> str:
    try:
        blas = np.__config__.CONFIG["Build Dependencies"]["blas"]
        return f"{blas['name']} {blas['version']}"
    except (AttributeError, KeyError, TypeError):
        return "unknown"


def parse_args(argv: list[str] | None) -> argparse.Namespace:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--dgemm-rate", type=Path, default=DEFAULT_DGEMM_RATE,
                        help="the program built from bench/dgemm_rate.cpp (default: build/cpp/dgemm_rate)")
    parser.add_argument("--sizes", type=int, nargs="+", default=[500, 1000, 2000])
    parser.add_argument("--threads", type=int, nargs="+", default=[1, 2])
    parser.add_argument("--library", action="append", default=[],
                        help="also measure PATH[:SYMBOL] (Fortran dgemm with 32-bit integers; default symbol dgemm_)")
    parser.add_argument("--json", type=Path, help="also write the figures to this JSON file")
    parser.add_argument("--numpy-worker", action="store_true", help=argparse.SUPPRESS)
    parser.add_argument("--library-worker", help=argparse.SUPPRESS)
    return parser.parse_args(argv)


def main(argv: list[str] | None = None) -> int:
    args = parse_args(argv)
    if args.numpy_worker:
        print(json.dumps(measure_numpy(args.sizes)))
        return 0
    if args.library_worker:
        print(json.dumps(measure_library(args.sizes, args.library_worker)))
        return 0

    size_args = ["--sizes", *map(str, args.sizes)]
    columns: list[tuple[str, dict[int, list[dict]]]] = []
    if args.dgemm_rate.is_file():
        print(f"engine BLAS ({args.dgemm_rate}): {linked_blas(args.dgemm_rate)}")
        columns.append(("engine BLAS (C++ dgemm_)",
                        {t: run_dgemm_rate(args.dgemm_rate, args.sizes, t) for t in args.threads}))
    else:
        print(f"engine BLAS: {args.dgemm_rate} not built; build the C++ tests (target dgemm_rate) to include it")
    print(f"NumPy {np.__version__} BLAS: {numpy_blas()}")
    columns.append(("NumPy BLAS (matmul)",
                    {t: run_in_fresh_process(["--numpy-worker", *size_args], t) for t in args.threads}))
    for library in args.library:
        print(f"extra library: {library}")
        columns.append((Path(library.partition(":")[0]).name,
                        {t: run_in_fresh_process(["--library-worker", library, *size_args], t) for t in args.threads}))

    header = "| n | threads | " + " | ".join(f"{name} GFLOP/s" for name, _ in columns) + " |"
    print()
    print(header)
    print("|---|---|" + "---|" * len(columns))
    for threads in args.threads:
        for index, n in enumerate(args.sizes):
            rates = []
            for _, by_threads in columns:
                rows = by_threads[threads]
                rates.append(f"{rows[index]['gflops']:.1f}" if index < len(rows) else "-")
            print(f"| {n} | {threads} | " + " | ".join(rates) + " |")

    if args.json:
        args.json.parent.mkdir(parents=True, exist_ok=True)
        payload = {name: {str(t): rows for t, rows in by_threads.items()} for name, by_threads in columns}
        args.json.write_text(json.dumps(payload, indent=2))
    return 0


if __name__ == "__main__":
    sys.exit(main())
