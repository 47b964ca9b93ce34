"""Checks an installed fenwold wheel on a machine that has none of the libraries it links.

Run by check_self_contained.sh inside the minimal Debian root, with bench/problems.py
and bench/accuracy.py copied beside this file:

    python wheel_smoke.py README.md EXPECTED_VERSION

Each check prints PASS or FAIL with its reason; the last line counts them.
"""

import importlib.metadata
import re
import sys
import traceback
from pathlib import Path

import numpy as np
import scipy.sparse as sp

import accuracy
import fenwold
import problems

# Name fragments of the libraries the wheel carries (OpenBLAS, SuiteSparse's AMD, COLAMD
# and config, METIS, the GCC Fortran runtime that OpenBLAS needs).
BUNDLED_FRAGMENTS = ("openblas", "libamd", "libcolamd", "suitesparseconfig", "libmetis", "gfortran", "quadmath")
# The ones fenwold itself links: they must be the wheel's own copies once a solve has run.
LINKED_FRAGMENTS = ("openblas", "libamd", "libcolamd", "libmetis")
BACKWARD_ERROR_BOUND = 1e-12


def check_metadata(expected_version):
    version = importlib.metadata.version("fenwold")
    assert version == expected_version, f"package metadata says {version}, expected {expected_version}"
    public = {name for name in vars(fenwold) if not name.startswith("_")}
    assert public == {"LDLTSolver"}, f"module attributes {sorted(public)}"
    assert not hasattr(fenwold, "__version__"), "the version lives in the package metadata only"


def check_readme_example(readme):
    code = re.search(r"```python\n(.*?)```", Path(readme).read_text(), re.S).group(1)
    namespace = {}
    exec(compile(code, readme, "exec"), namespace)
    K, x, solver, upper, values = (namespace[name] for name in ("K", "x", "solver", "upper", "values"))
    error = accuracy.backward_error(sp.csc_matrix(K), x, np.ones(K.shape[0]))
    assert error < BACKWARD_ERROR_BOUND, f"backward error {error:.2e} of the first solve"
    refactored = upper.copy()
    refactored.data = values
    expected = problems.dense_inertia(problems.full_from_upper(refactored))
    assert solver.inertia() == expected, f"inertia {solver.inertia()} after refactor, dense eigenvalues give {expected}"


def check_laplacian(ordering):
    problem = problems.laplace(20, 3)
    solver = fenwold.LDLTSolver(problem.upper, triangle="upper", ordering=ordering)
    assert solver.inertia() == problem.expected_inertia, f"inertia {solver.inertia()}, expected {problem.expected_inertia}"
    b = np.random.default_rng(0).standard_normal(problem.n)
    error = accuracy.backward_error(problem.full(), solver.solve(b), b)
    assert error < BACKWARD_ERROR_BOUND, f"backward error {error:.2e}"


def mapped_files():
    """Paths of the files mapped into this process (the last field of /proc/self/maps)."""
    files = set()
    for line in Path("/proc/self/maps").read_text().splitlines():
        fields = line.split(maxsplit=5)
        if len(fields) == 6 and fields[5].startswith("/"):
            files.add(fields[5])
    return files


def check_libraries_are_the_wheels():
    """Every OpenBLAS, SuiteSparse, METIS or Fortran runtime library in the process comes from
    a wheel (fenwold's, or NumPy's and SciPy's own copies), none from the system."""
    wheel_libs = Path(fenwold.__file__).resolve().parent / "fenwold.libs"
    bundled = {path for path in mapped_files() if any(fragment in Path(path).name for fragment in BUNDLED_FRAGMENTS)}
    from_system = sorted(path for path in bundled if "/site-packages/" not in path)
    assert not from_system, f"loaded from the system: {from_system}"
    own = [Path(path).name for path in bundled if Path(path).parent == wheel_libs]
    missing = [fragment for fragment in LINKED_FRAGMENTS if not any(fragment in name for name in own)]
    assert not missing, f"not loaded from {wheel_libs}: {missing} (loaded there: {sorted(own)})"


def main(readme, expected_version):
    checks = [("metadata and module attributes", lambda: check_metadata(expected_version)),
              ("README example", lambda: check_readme_example(readme))]
    checks += [(f"3-D Laplacian 20^3, ordering={ordering}", lambda ordering=ordering: check_laplacian(ordering))
               for ordering in ("default", "amd", "metis", "colamd")]
    checks.append(("libraries loaded from the wheels", check_libraries_are_the_wheels))
    failed = 0
    for name, check in checks:
        try:
            check()
            print(f"PASS {name}")
        except Exception:  # report every check, then fail
            failed += 1
            print(f"FAIL {name}\n{traceback.format_exc()}")
    print(f"wheel: {len(checks) - failed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    if len(sys.argv) != 3:
        raise SystemExit(__doc__)
    sys.exit(main(sys.argv[1], sys.argv[2]))
