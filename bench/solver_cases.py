"""The solvers the benchmark runs: fenwold and the peers a user would otherwise pick.

Each case takes the stored upper triangle (``upper``, canonical CSC) and the full
matrix and offers the same steps, so the worker in run_bench.py can time them
alike:

* ``analyse()``: ordering and symbolic analysis; ``None`` when the solver does
  not expose it apart from the first factorization (fenwold: ``LDLTSolver(...)``
  does both; SuperLU and QDLDL likewise);
* ``factor()``: the first numeric factorization (with the analysis when there is
  no separate ``analyse``);
* ``refactor(values)``: a numeric factorization of new values (in the order of
  ``upper.data``) on the kept analysis; ``None`` when the solver has none;
* ``solve(b)`` for one (1-D) or many (2-D, F-ordered) right-hand sides;
* ``stats()``: what the solver reports about its factorization: inertia, nnz(L),
  flops, delayed / perturbed pivots, refinement steps (keys absent when unknown).

The peers are optional: nothing of fenwold depends on them. ``REQUIRES`` names
the modules a case imports and the package that brings each, so that a peer
that is not installed is reported with the reason instead of being dropped.
"""

from __future__ import annotations

import ctypes
import importlib

import numpy as np
import scipy.sparse as sp

# solver kind -> ((module, how to install it), ...)
REQUIRES: dict[str, tuple[tuple[str, str], ...]] = {
    "fenwold": (("fenwold", "the extension itself: ./dev.sh build"),),
    "superlu": (("scipy.sparse.linalg", "pip install scipy"),),
    "pardiso": (("pypardiso", "pip install pypardiso mkl"),),
    "mumps": (("mumps", "apt-get install libmumps-seq-dev; pip install python-mumps"),),
    "cholmod": (("sksparse.cholmod", "apt-get install libsuitesparse-dev; pip install scikit-sparse==0.4.16"),),
    "qdldl": (("qdldl", "pip install qdldl"),),
}

# Which matrices a solver accepts: "any" symmetric, "spd" only, or "quasidefinite"
# (SPD, or [[H, B^T], [B, -C]] with H and C SPD: an LDL^T with a diagonal D exists in any order).
SCOPE = {"fenwold": "any", "superlu": "any", "pardiso": "any", "mumps": "any", "cholmod": "spd",
         "qdldl": "quasidefinite"}

# What is said beside a peer's figures.
NOTES = {
    "superlu": "LU of the full matrix (SciPy defaults, COLAMD); no inertia, no refactor",
    "pardiso": "MKL PARDISO, matrix type -2 (real symmetric indefinite), OpenMP threads on all cores",
    "mumps": "MUMPS sequential build (one process; threaded BLAS only), SYM=2",
    "cholmod": "CHOLMOD supernodal Cholesky (SPD only)",
    "qdldl": "QDLDL up-looking LDL^T with AMD, no pivoting (quasi-definite only)",
}


def solver_kind(solver: str) -> str:
    return solver.partition(":")[0]


def unavailable_reason(solver: str) -> str | None:
    """None when the solver's modules import; otherwise why not and how to install them."""
    kind = solver_kind(solver)
    if kind not in REQUIRES:
        return f"unknown solver {solver!r}"
    for module, install in REQUIRES[kind]:
        try:
            importlib.import_module(module)
        except Exception as error:  # an import can fail in many ways (missing shared library, ABI)
            return f"{type(error).__name__}: {error} ({install})"
    return None


def import_modules(solver: str) -> None:
    """Imports the solver's modules (raises when one does not import)."""
    for module, _ in REQUIRES[solver_kind(solver)]:
        importlib.import_module(module)


def applies(solver: str, spd: bool, quasidefinite: bool) -> bool:
    scope = SCOPE[solver_kind(solver)]
    return scope == "any" or (scope == "spd" and spd) or (scope == "quasidefinite" and quasidefinite)


def ldl_flops(column_counts: np.ndarray) -> float:
    """Floating-point operations of an LDL^T whose L has the given off-diagonal counts per column:
    each column of c entries costs c divisions and c(c+1)/2 multiply-adds of the update."""
    c = column_counts.astype(np.float64)
    return float(np.sum(c + c * (c + 1.0)))


# ----------------------------------------------------------------------------


class FenwoldCase:
    analyse = None

    def __init__(self, upper: sp.csc_matrix, full: sp.csc_matrix, option: str) -> None:
        import fenwold

        self.module, self.upper, self.ordering, self.solver = fenwold, upper, option or "default", None

    def factor(self) -> None:
        self.solver = None  # one solver alive at a time, so peak memory covers one
        self.solver = self.module.LDLTSolver(self.upper, triangle="upper", ordering=self.ordering,
                                             factorization="ldlt")

    def refactor(self, values: np.ndarray) -> None:
        self.solver.refactor(values)

    def solve(self, b: np.ndarray) -> np.ndarray:
        return self.solver.solve(b)

    def stats(self) -> dict:
        return {"inertia": [int(c) for c in self.solver.inertia()],
                "factor_bytes": int(self.solver.info()["factor_size_double"])}


class SuperLUCase:
    analyse = None
    refactor = None

    def __init__(self, upper: sp.csc_matrix, full: sp.csc_matrix, option: str) -> None:
        self.full, self.lu = full, None

    def factor(self) -> None:
        from scipy.sparse.linalg import splu

        self.lu = None
        self.lu = splu(self.full)

    def solve(self, b: np.ndarray) -> np.ndarray:
        return self.lu.solve(b)

    def stats(self) -> dict:
        nnz_l = int(self.lu.L.nnz - self.lu.shape[0])
        return {"nnz_L": nnz_l, "nnz_U": int(self.lu.U.nnz), "factor_bytes": 8 * int(self.lu.L.nnz + self.lu.U.nnz)}


class PardisoCase:
    """MKL PARDISO through pypardiso's handle, phases called one by one.

    Matrix type -2 takes the upper triangle in CSR with every diagonal entry stored
    (explicit zeros added where the matrix has none). The CSR upper triangle is the
    CSC lower triangle, i.e. the transpose of ``upper``'s pattern. Options: "" for the
    defaults of ``pardisoinit``, "scaled" for scaling and weighted matching
    (iparm(11) = iparm(13) = 1, 1-based as in the documentation).
    """

    MATRIX_TYPE = -2

    def __init__(self, upper: sp.csc_matrix, full: sp.csc_matrix, option: str) -> None:
        import pypardiso

        if option not in ("", "scaled"):
            raise ValueError(f"unknown PARDISO option {option!r}")
        n = upper.shape[0]
        rows = upper.indices.astype(np.int64)
        cols = np.repeat(np.arange(n, dtype=np.int64), np.diff(upper.indptr))
        missing = np.setdiff1d(np.arange(n), rows[rows == cols])  # diagonal entries PARDISO needs stored
        rows, cols = np.concatenate([rows, missing]), np.concatenate([cols, missing])
        order = np.argsort(rows * n + cols, kind="stable")  # CSR order of the upper triangle
        position = np.empty(order.size, dtype=np.int64)
        position[order] = np.arange(order.size)
        self.value_positions = position[:upper.nnz]  # where each entry of upper.data goes
        self.n = n
        self.values = np.zeros(order.size)
        self.values[self.value_positions] = upper.data
        self.ia = (np.concatenate([[0], np.cumsum(np.bincount(rows, minlength=n))]) + 1).astype(np.int32)
        self.ja = (cols[order] + 1).astype(np.int32)
        self.handle = pypardiso.PyPardisoSolver(mtype=self.MATRIX_TYPE)
        mtype = ctypes.c_int32(self.MATRIX_TYPE)
        self.handle.libmkl.pardisoinit(self.handle.pt.ctypes.data_as(ctypes.c_void_p), ctypes.byref(mtype),
                                       self.handle.iparm.ctypes.data_as(ctypes.c_void_p))
        iparm = self.handle.iparm  # 0-based array: iparm[k - 1] is iparm(k) of the documentation
        iparm[17] = -1  # iparm(18) < 0: report nnz(L)
        iparm[18] = -1  # iparm(19) < 0: report factorization MFLOP
        if option == "scaled":
            iparm[10] = 1  # iparm(11): scaling
            iparm[12] = 1  # iparm(13): weighted matching
        self.refinement_steps = 0

    def _call(self, phase: int, b: np.ndarray | None = None) -> np.ndarray | None:
        handle = self.handle
        rhs = np.zeros(1) if b is None else np.asfortranarray(b, dtype=np.float64)
        x = np.zeros_like(rhs, order="F")
        columns = 1 if rhs.ndim == 1 else rhs.shape[1]
        error = ctypes.c_int32(0)
        pointer_int = ctypes.POINTER(ctypes.c_int32)
        pointer_double = ctypes.POINTER(ctypes.c_double)
        handle._mkl_pardiso(
            handle.pt.ctypes.data_as(ctypes.POINTER(handle._pt_type[0])), ctypes.byref(ctypes.c_int32(1)),
            ctypes.byref(ctypes.c_int32(1)), ctypes.byref(ctypes.c_int32(self.MATRIX_TYPE)),
            ctypes.byref(ctypes.c_int32(phase)), ctypes.byref(ctypes.c_int32(self.n)),
            self.values.ctypes.data_as(pointer_double), self.ia.ctypes.data_as(pointer_int),
            self.ja.ctypes.data_as(pointer_int), handle.perm.ctypes.data_as(pointer_int),
            ctypes.byref(ctypes.c_int32(columns)), handle.iparm.ctypes.data_as(pointer_int),
            ctypes.byref(ctypes.c_int32(0)), rhs.ctypes.data_as(pointer_double), x.ctypes.data_as(pointer_double),
            ctypes.byref(error))
        if error.value != 0:
            raise RuntimeError(f"PARDISO phase {phase} returned error {error.value}")
        return None if b is None else x

    def analyse(self) -> None:
        self._call(11)

    def factor(self) -> None:
        self._call(22)

    def refactor(self, values: np.ndarray) -> None:
        self.values[self.value_positions] = values
        self._call(22)

    def solve(self, b: np.ndarray) -> np.ndarray:
        x = self._call(33, b)
        self.refinement_steps = max(self.refinement_steps, int(self.handle.iparm[6]))
        return x

    def stats(self) -> dict:
        iparm = self.handle.iparm
        positive, negative = int(iparm[21]), int(iparm[22])
        return {"inertia": [negative, self.n - positive - negative, positive],
                "nnz_L": int(iparm[17]) - self.n,  # iparm(18) counts the diagonal too
                "flops": 1e6 * float(iparm[18]),
                "perturbed_pivots": int(iparm[13]),
                "refinement_steps": self.refinement_steps,
                "factor_bytes": 1024 * int(iparm[16])}

    def __del__(self) -> None:
        try:
            self._call(-1)
        except Exception:
            pass


class MumpsCase:
    """MUMPS (python-mumps over Debian's sequential build), SYM=2 on the upper triangle.

    Options: the ordering name, "amd" or "scotch" (this build has no METIS)."""

    def __init__(self, upper: sp.csc_matrix, full: sp.csc_matrix, option: str) -> None:
        import mumps

        self.ordering = option or "amd"
        if self.ordering not in mumps.orderings:
            raise ValueError(f"unknown MUMPS ordering {self.ordering!r}")
        self.context = mumps.Context()
        # COO of the upper triangle in the order of upper.data; the context keeps the arrays it hands to MUMPS.
        self.context.set_matrix(sp.coo_array(upper), symmetric=True)
        self.n = upper.shape[0]

    def analyse(self) -> None:
        self.context.analyze(ordering=self.ordering)

    def factor(self) -> None:
        self.context.factor(reuse_analysis=True)

    def refactor(self, values: np.ndarray) -> None:
        self.context.data[:] = values
        self.context.factor(reuse_analysis=True)

    def solve(self, b: np.ndarray) -> np.ndarray:
        return self.context.solve(b)

    def stats(self) -> dict:
        infog, rinfog = self.context.mumps_instance.infog, self.context.mumps_instance.rinfog
        ordering_used = self.context.analysis_stats.ordering
        negative, zero = int(infog[12]), max(int(infog[28]), 0)
        entries = int(infog[29]) if infog[29] >= 0 else -int(infog[29]) * 1_000_000
        return {"inertia": [negative, zero, self.n - negative - zero],
                "nnz_L": entries - self.n,  # INFOG(29): entries of the factors, diagonal included
                "flops": float(rinfog[3]),
                "delayed_pivots": int(infog[13]),
                "ordering_used": ordering_used,
                "factor_bytes": 8 * entries}


class CholmodCase:
    """CHOLMOD (scikit-sparse) supernodal Cholesky, default ordering; SPD only."""

    def __init__(self, upper: sp.csc_matrix, full: sp.csc_matrix, option: str) -> None:
        self.upper, self.full, self.factor_object = upper, full, None

    def analyse(self) -> None:
        from sksparse import cholmod

        self.factor_object = None
        self.factor_object = cholmod.analyze(self.full, mode="supernodal")

    def factor(self) -> None:
        self.factor_object.cholesky_inplace(self.full)

    def refactor(self, values: np.ndarray) -> None:
        # scikit-sparse takes the whole symmetric matrix: rebuild it from the new upper-triangle values.
        upper = sp.csc_matrix((values, self.upper.indices, self.upper.indptr), shape=self.upper.shape)
        self.factor_object.cholesky_inplace((upper + sp.triu(upper, 1).T).tocsc())

    def solve(self, b: np.ndarray) -> np.ndarray:
        return self.factor_object(b)

    def stats(self) -> dict:
        L = self.factor_object.L()
        counts = np.diff(L.indptr) - 1
        return {"inertia": [0, 0, self.full.shape[0]],  # the Cholesky factorization succeeded: SPD
                "nnz_L": int(counts.sum()), "flops": ldl_flops(counts), "factor_bytes": 8 * int(L.nnz)}


class QdldlCase:
    """QDLDL (AMD ordering, no pivoting) on the upper triangle; quasi-definite matrices only."""

    analyse = None

    def __init__(self, upper: sp.csc_matrix, full: sp.csc_matrix, option: str) -> None:
        self.upper, self.solver = upper, None

    def factor(self) -> None:
        import qdldl

        self.solver = None
        self.solver = qdldl.Solver(self.upper, upper=True)

    def refactor(self, values: np.ndarray) -> None:
        self.solver.update(sp.csc_matrix((values, self.upper.indices, self.upper.indptr), shape=self.upper.shape),
                           upper=True)

    def solve(self, b: np.ndarray) -> np.ndarray:
        if b.ndim == 1:
            return self.solver.solve(b)
        return np.column_stack([self.solver.solve(np.ascontiguousarray(b[:, j])) for j in range(b.shape[1])])

    def stats(self) -> dict:
        L, d, _ = self.solver.factors()
        counts = np.diff(sp.csc_matrix(L).indptr)
        return {"inertia": [int((d < 0).sum()), int((d == 0).sum()), int((d > 0).sum())],
                "nnz_L": int(L.nnz), "flops": ldl_flops(counts), "factor_bytes": 8 * int(L.nnz + d.size)}


CASES = {"fenwold": FenwoldCase, "superlu": SuperLUCase, "pardiso": PardisoCase, "mumps": MumpsCase,
         "cholmod": CholmodCase, "qdldl": QdldlCase}


def make_case(solver: str, upper: sp.csc_matrix, full: sp.csc_matrix):
    kind, _, option = solver.partition(":")
    if kind not in CASES:
        raise ValueError(f"unknown solver {solver!r}")
    return CASES[kind](upper, full, option)
