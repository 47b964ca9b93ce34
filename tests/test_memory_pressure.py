"""Construction, refactor and solve under an address-space limit end, either
with a correct solution or with a memory error, never in a hang or a crash.

Each case runs in its own process, which sets RLIMIT_AS once numpy, scipy and
fenwold are imported and the matrix is built, leaving a given amount of room.
"""
import json
import os
import pathlib
import subprocess
import sys
import textwrap

import pytest

import problems

# AddressSanitizer reserves terabytes of address space for its shadow memory,
# so an address-space limit says nothing about the memory the solver may use.
pytestmark = [
    pytest.mark.skipif("asan" in os.environ.get("LD_PRELOAD", ""),
                       reason="address-space limits are meaningless under AddressSanitizer"),
    pytest.mark.skipif(not sys.platform.startswith("linux"), reason="reads /proc/self/status"),
]

BENCH = pathlib.Path(problems.__file__).resolve().parent
MiB = 1 << 20
# A hang shows as a child still running after this; a run takes about a second.
HANG_SECONDS = 60

CHILD = textwrap.dedent("""
    import json, resource, sys
    import numpy as np
    import scipy.sparse as sp
    sys.path.insert(0, sys.argv[1])
    import fenwold
    from accuracy import backward_error
    from problems import laplacian

    def status(key):
        with open("/proc/self/status") as lines:
            return next(int(line.split()[1]) * 1024 for line in lines if line.startswith(key))

    room = int(sys.argv[2])
    A = laplacian(30, 3)
    lower = sp.tril(A).tocsc()
    # Two columns: a solve of several right-hand sides calls BLAS too.
    rows = np.arange(A.shape[0], dtype=float)
    b = np.column_stack([np.cos(rows), np.sin(rows)])
    start = status("VmSize:")
    if room >= 0:
        resource.setrlimit(resource.RLIMIT_AS, (start + room, start + room))
    try:
        solver = fenwold.LDLTSolver(lower, triangle="lower")
        errors = [backward_error(A, solver.solve(b), b)]
        solver.refactor(lower.data * 2.0)
        errors.append(backward_error(2.0 * A, solver.solve(b), b))
        outcome = {"outcome": "solved", "errors": errors}
    except MemoryError:
        outcome = {"outcome": "MemoryError"}
    except RuntimeError as error:
        if "SparseInternalError" not in str(error):
            raise
        outcome = {"outcome": "SparseInternalError", "message": str(error)}
    outcome["need"] = status("VmPeak:") - start
    print(json.dumps(outcome), flush=True)
""")


def run_child(room):
    """The child's outcome with `room` bytes of address space beyond its size when limited (-1: no limit)."""
    try:
        done = subprocess.run([sys.executable, "-c", CHILD, str(BENCH), str(room)], capture_output=True, text=True,
                              timeout=HANG_SECONDS, env=os.environ.copy())
    except subprocess.TimeoutExpired:
        pytest.fail(f"still running after {HANG_SECONDS} s with {room / MiB:.0f} MiB of room: a hang")
    assert done.returncode == 0, f"room {room / MiB:.0f} MiB: exit {done.returncode}\n{done.stderr[-3000:]}"
    return json.loads(done.stdout.strip().splitlines()[-1])


@pytest.fixture(scope="module")
def unlimited_need():
    """Address space a run takes beyond the size of the process when the limit would be set."""
    outcome = run_child(-1)
    assert outcome["outcome"] == "solved"
    return outcome["need"]


def check_outcome(outcome):
    if outcome["outcome"] == "solved":
        assert max(outcome["errors"]) < 1e-12, outcome
    else:
        assert outcome["outcome"] in ("MemoryError", "SparseInternalError"), outcome


# Little room: the BLAS work buffers (128 MiB of address space each) may not
# fit at all, or fewer of them than there are cores.
@pytest.mark.parametrize("room_mib", [0, 16, 64, 128, 200, 300, 500])
def test_little_room(room_mib):
    check_outcome(run_child(room_mib * MiB))


# Around what an unlimited run takes: everything but the last allocations fits.
@pytest.mark.parametrize("offset_mib", [-128, -16, 0, 64, 200])
def test_room_near_the_need(unlimited_need, offset_mib):
    room = unlimited_need + offset_mib * MiB
    outcome = run_child(room)
    check_outcome(outcome)
    if offset_mib >= 64:
        # Room for everything an unlimited run used, and for what the C
        # library's per-thread heaps may take differently from run to run.
        assert outcome["outcome"] == "solved", outcome
