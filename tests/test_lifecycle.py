"""Instances Python can make without a finished constructor, and constructors run twice."""
import numpy as np
import pytest
import scipy.sparse as sp

from fenwold import LDLTSolver
# Stored upper triangle of a 3x3 positive definite matrix, and the full matrix.
from problems import SMALL_SPD as FULL
from problems import SMALL_SPD_UPPER as UPPER

NOT_INITIALIZED = "^LDLTSolver object is not initialized"

MEMBER_CALLS = {
    "n": lambda s: s.n,
    "symbolic_status": lambda s: s.symbolic_status,
    "numeric_status": lambda s: s.numeric_status,
    "info": lambda s: s.info(),
    "inertia": lambda s: s.inertia(),
    "solve": lambda s: s.solve(np.ones(3)),
    "solve in place": lambda s: s.solve(np.ones(3), inplace=True),
    "refactor": lambda s: s.refactor(np.ones(5)),
}


class Subclass(LDLTSolver):
    pass


@pytest.mark.parametrize("member", sorted(MEMBER_CALLS))
@pytest.mark.parametrize("cls", [LDLTSolver, Subclass])
def test_members_of_an_instance_without_init_raise(cls, member):
    bare = cls.__new__(cls)
    with pytest.raises(TypeError, match=NOT_INITIALIZED):
        MEMBER_CALLS[member](bare)


def test_init_after_new_makes_a_working_solver():
    solver = LDLTSolver.__new__(LDLTSolver)
    LDLTSolver.__init__(solver, sp.csc_matrix(UPPER))
    b = np.array([1.0, 2.0, 3.0])
    np.testing.assert_allclose(solver.solve(b), np.linalg.solve(FULL, b), rtol=1e-13)


def test_failed_init_leaves_an_instance_that_can_still_be_initialized():
    solver = LDLTSolver.__new__(LDLTSolver)
    with pytest.raises(ValueError, match="^matrix must be square$"):
        solver.__init__(sp.csc_matrix(np.ones((2, 3))))
    with pytest.raises(TypeError, match=NOT_INITIALIZED):
        solver.info()
    solver.__init__(sp.csc_matrix(UPPER))
    assert solver.n == 3


def test_second_init_is_refused_and_keeps_the_solver():
    solver = LDLTSolver(sp.csc_matrix(UPPER))
    with pytest.raises(TypeError, match="^LDLTSolver object is already initialized"):
        solver.__init__(sp.identity(5, format="csc"))
    assert solver.n == 3
    b = np.array([1.0, 2.0, 3.0])
    np.testing.assert_allclose(solver.solve(b), np.linalg.solve(FULL, b), rtol=1e-13)


# The program ends while solvers are alive: idle ones in globals and in a
# reference cycle, and daemon threads still refactoring and solving (engine
# threads and OpenBLAS in use at the moment the interpreter shuts down). The
# threads finish constructing first: on CPython 3.13 and older a daemon thread
# that is inside Python code called from C++ (SciPy, during construction) when
# shutdown begins is ended by unwinding the C++ frames without the interpreter,
# which no extension survives; CPython 3.14 makes such threads wait instead.
SHUTDOWN_SCRIPT = """
import sys, threading, time
sys.path.insert(0, {bench!r})
import numpy as np
from fenwold import LDLTSolver
from problems import laplacian, stored_triangle

A = laplacian(40, 3)
U = stored_triangle(A, "upper")
idle = [LDLTSolver(U, ordering=ordering) for ordering in ("amd", "metis")]
cycle = [LDLTSolver(U)]
cycle.append(cycle)
constructed = threading.Semaphore(0)

def busy():
    solver = LDLTSolver(U)
    constructed.release()
    while True:
        solver.refactor(U.data)
        solver.solve(np.ones((A.shape[0], 4)))

for _ in range(2):
    threading.Thread(target=busy, daemon=True).start()
for _ in range(2):
    constructed.acquire()
time.sleep({delay})
print("exiting", flush=True)
"""


@pytest.mark.parametrize("delay", [0.0, 0.3, 0.7, 1.1])
def test_interpreter_shutdown_with_live_and_busy_solvers(delay):
    import pathlib
    import subprocess
    import sys

    bench = str(pathlib.Path(__file__).resolve().parent.parent / "bench")
    script = SHUTDOWN_SCRIPT.format(bench=bench, delay=delay)
    result = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=120)
    assert (result.returncode, result.stdout.strip()) == (0, "exiting"), result.stderr[-2000:]
