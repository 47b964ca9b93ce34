"""Deterministic test problems with their known facts, for the tests, the demo and the benchmark.

Two kinds of generator live here. The matrix families (Laplacians, saddle point
systems, random diagonally dominant and random-pattern matrices) return the full
symmetric matrix as SciPy CSC, which the tests store as one triangle with
:func:`stored_triangle`; :func:`dense_inertia` is the one dense reference for
the inertia of a small matrix.

The benchmark problems and the real matrices of tests/data come as a
:class:`Problem` whose ``upper`` is the upper triangle (diagonal included) of a
symmetric matrix as a canonical SciPy CSC matrix (sorted row indices, no
duplicates), ready for ``LDLTSolver(p.upper, triangle="upper")``; its ``data``
array is the value order that ``refactor`` expects. ``full()`` gives both
triangles, for residuals and for peers that need the whole matrix.

Each problem states its exact inertia (negative, zero, positive eigenvalue
counts) when it is known, with the argument in the generator's docstring; the
families give theirs in their docstrings.

The tests import this module through tests/conftest.py, which puts bench/ on
the import path; the bench scripts, run as ``python bench/NAME.py``, find it
beside them.
"""

from __future__ import annotations

from dataclasses import dataclass, field
from pathlib import Path
from typing import Callable

import numpy as np
import scipy.io
import scipy.sparse as sp

# The real matrices are part of the checkout (see tests/data/README.md); nothing else is searched.
MATRIX_DIR = Path(__file__).resolve().parent.parent / "tests" / "data"

Inertia = tuple[int, int, int]


@dataclass
class Problem:
    name: str
    upper: sp.csc_matrix
    expected_inertia: Inertia | None
    description: str
    # Number of eigenvalues so close to zero relative to the matrix norm that
    # rounding decides their computed sign: the inertia is only determined up
    # to moving that many eigenvalues between the three counts.
    undetermined: int = 0
    # Positions in upper.data of the diagonal entries, one per column.
    diagonal_positions: np.ndarray = field(init=False, repr=False)

    def __post_init__(self) -> None:
        self.upper = canonical_csc(self.upper)
        self.diagonal_positions = diagonal_positions(self.upper)

    @property
    def n(self) -> int:
        return self.upper.shape[0]

    @property
    def stored_entries(self) -> int:
        return self.upper.nnz

    def full(self) -> sp.csc_matrix:
        return full_from_upper(self.upper)

    def inertia_matches(self, inertia: Inertia) -> bool:
        """True when ``inertia`` agrees with the expected one up to the undetermined eigenvalues."""
        if self.expected_inertia is None:
            return True
        if sum(inertia) != self.n:
            return False
        moved = sum(abs(got - want) for got, want in zip(inertia, self.expected_inertia)) // 2
        return moved <= self.undetermined


def canonical_csc(matrix: sp.spmatrix) -> sp.csc_matrix:
    result = sp.csc_matrix(matrix)
    result.sum_duplicates()
    result.sort_indices()
    result.indices = result.indices.astype(np.int32, copy=False)
    result.data = result.data.astype(np.float64, copy=False)
    return result


def upper_triangle(matrix: sp.spmatrix) -> sp.csc_matrix:
    return canonical_csc(sp.triu(matrix, format="csc"))


def full_from_upper(upper: sp.csc_matrix) -> sp.csc_matrix:
    strict = sp.triu(upper, k=1, format="csc")
    return canonical_csc(upper + strict.T)


def diagonal_positions(upper: sp.csc_matrix) -> np.ndarray:
    """Index into ``upper.data`` of entry (j, j) for every column j; -1 where it is not stored.

    With sorted row indices of an upper triangle, the diagonal is the last entry of its column.
    """
    n = upper.shape[0]
    last = upper.indptr[1:] - 1
    columns = np.arange(n)
    has_entries = upper.indptr[1:] > upper.indptr[:-1]
    stored = np.zeros(n, dtype=bool)
    stored[has_entries] = upper.indices[last[has_entries]] == columns[has_entries]
    return np.where(stored, last, -1)


# ----------------------------------------------------------------------------
# Triangles


def _read_only(array: np.ndarray) -> np.ndarray:
    array.flags.writeable = False
    return array


# A 3x3 positive definite matrix small enough to check by hand (diagonally
# dominant, inertia (0, 0, 3)): its upper triangle as a dense array, and the full
# matrix. Read-only, since every test that imports them shares them.
SMALL_SPD_UPPER = _read_only(np.array([[4.0, 1.0, 0.0], [0.0, 5.0, 2.0], [0.0, 0.0, 6.0]]))
SMALL_SPD = _read_only(SMALL_SPD_UPPER + np.triu(SMALL_SPD_UPPER, 1).T)


def stored_triangle(matrix: sp.spmatrix, triangle: str = "upper", fmt: str = "csc") -> sp.spmatrix:
    """The upper or lower triangle (diagonal included) of ``matrix``, as the solver is given it."""
    half = sp.triu(matrix) if triangle == "upper" else sp.tril(matrix)
    return half.asformat(fmt)


# ----------------------------------------------------------------------------
# Dense reference for the inertia


def dense_inertia(matrix, rtol: float | None = None) -> Inertia:
    """(negative, zero, positive) eigenvalue counts of a symmetric matrix, from dense eigenvalues.

    An eigenvalue within ``rtol * max|eigenvalue|`` of zero counts as zero: its
    sign is not determined. The default rtol, n * machine epsilon, is the size
    of the perturbation a backward-stable factorization may make, so eigenvalues
    beyond it have a sign every correct solver must find. A caller that also
    needs a well-conditioned matrix (to check a solution) passes a larger rtol
    and requires no zero eigenvalues.
    """
    dense = matrix.toarray() if sp.issparse(matrix) else np.asarray(matrix, dtype=np.float64)
    eigenvalues = np.linalg.eigvalsh(dense)
    if rtol is None:
        rtol = dense.shape[0] * np.finfo(np.float64).eps
    tolerance = rtol * np.abs(eigenvalues).max(initial=0.0)
    negative = int((eigenvalues < -tolerance).sum())
    positive = int((eigenvalues > tolerance).sum())
    return negative, eigenvalues.size - negative - positive, positive


# ----------------------------------------------------------------------------
# Finite-difference operators


def laplacian_1d(k: int) -> sp.csr_matrix:
    """tridiag(-1, 2, -1) of order k: the Dirichlet second difference, SPD with
    eigenvalues 2 - 2 cos(i pi / (k + 1)), i = 1..k."""
    return sp.diags([-np.ones(k - 1), 2.0 * np.ones(k), -np.ones(k - 1)], [-1, 0, 1], format="csr")


def laplacian_1d_eigenvalues(k: int) -> np.ndarray:
    return 2.0 - 2.0 * np.cos(np.arange(1, k + 1) * np.pi / (k + 1))


def laplacian_eigenvalues(k: int, dim: int) -> np.ndarray:
    """All eigenvalues of :func:`laplacian` (k, dim), ascending: the sums of ``dim`` 1-D eigenvalues."""
    mu = laplacian_1d_eigenvalues(k)
    eigenvalues = mu
    for _ in range(dim - 1):
        eigenvalues = np.add.outer(eigenvalues, mu).ravel()
    return np.sort(eigenvalues)


def kronecker_sum(factors: list[sp.spmatrix]) -> sp.csr_matrix:
    """sum_d I x ... x T_d x ... x I, with the first factor varying slowest."""
    sizes = [f.shape[0] for f in factors]
    total = None
    for d, factor in enumerate(factors):
        left = sp.identity(int(np.prod(sizes[:d], dtype=np.int64)), format="csr")
        right = sp.identity(int(np.prod(sizes[d + 1:], dtype=np.int64)), format="csr")
        term = sp.kron(sp.kron(left, factor), right, format="csr")
        total = term if total is None else total + term
    return sp.csr_matrix(total)


def laplacian(k: int, dim: int) -> sp.csc_matrix:
    """Dirichlet 5-point (dim=2) or 7-point (dim=3) Laplacian on a k^dim grid: SPD,
    the Kronecker sum of SPD second differences."""
    return kronecker_sum([laplacian_1d(k)] * dim).tocsc()


def shifted_laplacian(k: int, shift: float, dim: int = 2) -> sp.csc_matrix:
    """L - shift I for the Laplacian L of :func:`laplacian`: indefinite once the shift
    passes the smallest eigenvalue, with the eigenvalues of :func:`laplacian_eigenvalues`
    minus ``shift``."""
    return (laplacian(k, dim) - shift * sp.identity(k**dim)).tocsc()


def laplace(k: int, dim: int) -> Problem:
    """Dirichlet 5-point (dim=2) or 7-point (dim=3) Laplacian on a k^dim grid.

    The Kronecker sum of SPD second differences is SPD: inertia (0, 0, k^dim).
    """
    n = k**dim
    stencil = {2: "5-point", 3: "7-point"}.get(dim, f"{2 * dim + 1}-point")
    return Problem(f"laplace{dim}d", upper_triangle(laplacian(k, dim)), (0, 0, n),
                   f"{dim}-D {stencil} Laplacian, {k}^{dim} grid (SPD)")


def laplace3d(k: int = 50) -> Problem:
    return laplace(k, 3)


def laplace2d(k: int = 500) -> Problem:
    return laplace(k, 2)


def helmholtz_shift(k: int, dim: int, target: float) -> tuple[float, int, float]:
    """A shift sigma near ``target`` that lies in a wide gap of the Laplacian's spectrum.

    The eigenvalues of the Dirichlet Laplacian on a k^dim grid are the sums
    mu_i1 + ... + mu_id of 1-D eigenvalues, so they are known exactly. Among the
    gaps between consecutive eigenvalues close to ``target`` (within 200
    eigenvalues, and within a twentieth of the spectrum, to either side) the
    widest is taken, and sigma is its midpoint. Returns (sigma, number of
    eigenvalues below sigma, distance from sigma to the spectrum).
    """
    eigenvalues = laplacian_eigenvalues(k, dim)
    centre = int(np.searchsorted(eigenvalues, target))
    window = min(200, max(2, eigenvalues.size // 20))
    low = max(centre - window, 0)
    high = min(centre + window, eigenvalues.size - 1)
    gaps = np.diff(eigenvalues[low:high + 1])
    widest = low + int(np.argmax(gaps))
    sigma = 0.5 * (eigenvalues[widest] + eigenvalues[widest + 1])
    return float(sigma), widest + 1, float(0.5 * gaps[widest - low])


def helmholtz(k: int = 300, dim: int = 2, target: float = 0.5) -> Problem:
    """Shifted Laplacian L - sigma I (indefinite Helmholtz-type operator) on a k^dim grid.

    L is the Dirichlet Laplacian of :func:`laplace`, whose eigenvalues are
    known in closed form; L - sigma I has the eigenvalues of L shifted by
    -sigma, so its inertia is (#eigenvalues below sigma, 0, the rest). sigma is
    placed in the middle of a wide spectral gap (see :func:`helmholtz_shift`)
    so that the count does not depend on rounding.
    """
    sigma, negative, distance = helmholtz_shift(k, dim, target)
    n = k**dim
    return Problem(f"helmholtz{dim}d", upper_triangle(shifted_laplacian(k, sigma, dim)), (negative, 0, n - negative),
                   f"{dim}-D Laplacian - {sigma:.6g} I, {k}^{dim} grid ({negative} negative, "
                   f"spectrum {distance:.2e} away from 0)")


# ----------------------------------------------------------------------------
# Saddle point systems and random matrices (full symmetric, SciPy CSC)


def random_constraints(rows: int, columns: int, density: float, rng: np.random.Generator) -> sp.spmatrix:
    """A random constraint block (entries uniform in [0, 1)) plus the leading identity,
    which keeps it of full row rank in practice."""
    return sp.random(rows, columns, density=density, random_state=rng) + sp.eye(rows, columns)


def saddle_point(H: sp.spmatrix, B: sp.spmatrix, regularisation: float = 0.0) -> sp.csc_matrix:
    """[[H, B^T], [B, -regularisation I]]. For H SPD and B of full row rank the inertia is
    (rows of B, 0, order of H) by a congruence with diag(H, -(B H^-1 B^T + regularisation I)).
    With regularisation 0 the (2,2) block holds no stored entries."""
    C = -regularisation * sp.identity(B.shape[0])
    return sp.bmat([[H, B.T], [B, C]]).tocsc()


def kkt(k: int, regularisation: float = 0.0, seed: int = 0) -> sp.csc_matrix:
    """:func:`saddle_point` with H the 2-D Laplacian on a k^2 grid and k^2 // 3 random constraints."""
    rng = np.random.default_rng(seed)
    H = laplacian(k, 2)
    n1 = H.shape[0]
    return saddle_point(H, random_constraints(n1 // 3, n1, 3.0 / n1, rng), regularisation)


def saddle_zero_block(k: int, seed: int = 1) -> sp.csc_matrix:
    """A saddle point system whose zero (2,2) block needs 2x2 pivots."""
    return kkt(k, 0.0, seed)


def zero_diagonal_random(n: int, seed: int = 2) -> sp.csc_matrix:
    """Random symmetric matrix with an all-zero diagonal: no 1x1 pivot is ever acceptable at first."""
    rng = np.random.default_rng(seed)
    M = sp.random(n, n, density=4.0 / n, random_state=rng)
    M = M + M.T + sp.diags(np.ones(n - 1), 1) + sp.diags(np.ones(n - 1), -1)
    M = M.tolil()
    M.setdiag(0.0)
    return M.tocsc()


def arrowhead(n, variant="tiny", seed=4):
    """Upper triangle of an arrowhead: a diagonal of negligible entries and a last row/column coupling to all.

    No diagonal entry can be a pivot, so threshold pivoting delays every column up to the last one. The couplings
    of the n - 1 others span only one direction (two for "two_hubs", whose last two rows/columns couple to all), so
    after one 2x2 pivot per coupling direction everything left is at or below the zero tolerance.
    Variants: "tiny" (diagonal 1e-30, couplings 1), "zero" (zero diagonal but the last, couplings 1), "random"
    (diagonal +-1e-30, random couplings), "two_hubs" (diagonal 1e-30, two random coupling rows).
    Every entry of the pattern is stored, zeros included, so refactor can swap values.
    """
    rng = np.random.default_rng(seed)
    hubs = 2 if variant == "two_hubs" else 1
    leaves = n - hubs
    diagonal = np.full(n, 1e-30)
    if variant == "zero":
        diagonal[:] = 0.0
        diagonal[-1] = 1.0
    elif variant == "random":
        diagonal *= rng.choice([-1.0, 1.0], n)
    couplings = np.ones((hubs, leaves)) if variant in ("tiny", "zero") else rng.uniform(-1.0, 1.0, (hubs, leaves))
    indptr, indices, data = [0], [], []
    for j in range(n):
        if j < leaves:
            indices.append([j])
            data.append([diagonal[j]])
        else:
            hub = j - leaves
            indices.append(np.arange(j + 1))
            data.append(np.concatenate([couplings[hub], [0.5] * hub, [diagonal[j]]]))
        indptr.append(indptr[-1] + len(indices[-1]))
    return sp.csc_matrix((np.concatenate(data), np.concatenate(indices), indptr), shape=(n, n))


def paired_leaves(k, small=1e-30):
    """[[small I, I], [I, P]] with P a path of diagonal `small`: every leaf is delayed to its partner, where a
    2x2 pivot takes both; nonsingular (each eigenvalue p of P gives a pair near (p +- sqrt(p^2 + 4)) / 2)."""
    I = sp.identity(k)
    P = sp.diags([np.ones(k - 1), np.full(k, small), np.ones(k - 1)], [-1, 0, 1])
    return sp.bmat([[small * I, I], [I, P]]).tocsc()


def paired_arrowhead(n, small=1e-30, seed=5):
    """An arrowhead whose n - 1 leaves come in coupled pairs: the pairs are 2x2 pivots, so it is nonsingular."""
    rng = np.random.default_rng(seed)
    leaves = n - 1
    pairs = np.arange(0, leaves - 1, 2)
    rows = np.concatenate([np.arange(n), pairs, np.arange(leaves)])
    cols = np.concatenate([np.arange(n), pairs + 1, np.full(leaves, n - 1)])
    vals = np.concatenate([np.full(n, small), np.ones(pairs.size), rng.uniform(0.5, 1.0, leaves)])
    upper = sp.csc_matrix((vals, (rows, cols)), shape=(n, n))
    return full_from_upper(upper)


def badly_scaled(matrix: sp.spmatrix, seed: int = 3) -> sp.csc_matrix:
    """D A D with D diagonal over twelve orders of magnitude: a congruence, so the inertia of A."""
    rng = np.random.default_rng(seed)
    D = sp.diags(10.0 ** rng.uniform(-6, 6, matrix.shape[0]))
    return (D @ matrix @ D).tocsc()


def diagonally_dominant(n: int, density: float, rng: np.random.Generator, negative_every: int = 0) -> sp.csc_matrix:
    """Random symmetric matrix whose diagonal exceeds each row's off-diagonal sum by at least 1,
    so it is well conditioned; its diagonal is negative at every ``negative_every``-th index
    (none when 0) and positive elsewhere. By Gershgorin's theorem the inertia is (number of
    negative diagonal entries, 0, the rest)."""
    M = sp.random(n, n, density=density, random_state=rng)
    A = M + M.T
    signs = np.where(np.arange(n) % negative_every == 0, -1.0, 1.0) if negative_every else 1.0
    return sp.csc_matrix(A + sp.diags(signs * (np.asarray(abs(A).sum(axis=1)).ravel() + 1.0)))


def random_spd(n: int, seed: int = 0, density: float = 0.2) -> sp.csc_matrix:
    return diagonally_dominant(n, density, np.random.default_rng(seed))


def random_indefinite(n: int, seed: int = 0, density: float = 0.2) -> sp.csc_matrix:
    return diagonally_dominant(n, density, np.random.default_rng(seed), negative_every=3)


def random_kkt(n: int, m: int, seed: int = 0) -> sp.csc_matrix:
    """[[H, B^T], [B, 0]] with H = :func:`random_spd` (n) and B (m x n) of full row rank."""
    rng = np.random.default_rng(seed)
    return saddle_point(random_spd(n, seed=seed), random_constraints(m, n, 0.3, rng))


def random_system(kind: str, n: int, seed: int = 0) -> sp.csc_matrix:
    """A small nonsingular system of order n: "spd", "indefinite" or "kkt" (a third constraints)."""
    if kind == "spd":
        return random_spd(n, seed)
    if kind == "indefinite":
        return random_indefinite(n, seed)
    if kind == "kkt":
        return random_kkt(n - n // 3, n // 3, seed)
    raise ValueError(kind)


def random_symmetric_pattern(rng: np.random.Generator) -> tuple[sp.csc_matrix, bool]:
    """A random symmetric matrix of order 1 to 39 with normal entries, some diagonal entries
    zero half the time, and an empty row and column (so exactly singular) 30 % of the time.
    Returns the matrix and whether it has that empty row."""
    n = int(rng.integers(1, 40))
    density = float(rng.uniform(0.02, 0.5))
    M = sp.random(n, n, density=density, random_state=rng, data_rvs=lambda k: rng.standard_normal(k))
    M = (M + M.T).tolil()
    if rng.random() < 0.5:  # zero diagonal entries, as in saddle points
        for i in rng.choice(n, size=int(rng.integers(0, n + 1)), replace=False):
            M[i, i] = 0.0
    empty = rng.random() < 0.3
    if empty:
        i = int(rng.integers(0, n))
        M[i, :] = 0.0
        M[:, i] = 0.0
    return sp.csc_matrix(M), empty


# ----------------------------------------------------------------------------
# 3-D Stokes saddle point system


@dataclass
class StokesSystem:
    """The pieces of the 3-D Stokes system, kept so that values can be changed on a fixed pattern."""

    problem: Problem
    velocity_count: int
    pressure_count: int
    base_values: np.ndarray

    def values(self, velocity_shift: np.ndarray | float = 0.0, regularisation: float = 0.0) -> np.ndarray:
        """Values of [[H + diag(velocity_shift), B^T], [B, -regularisation I]] in the stored order.

        A positive shift keeps H SPD and a non-negative regularisation keeps
        the (2,2) block negative semidefinite, so the inertia stays
        (pressure_count, 0, velocity_count) for any such values: this is the
        kind of change an interior-point or Newton iteration makes between two
        factorizations of one pattern.
        """
        values = self.base_values.copy()
        diagonal = self.problem.diagonal_positions
        values[diagonal[: self.velocity_count]] += velocity_shift
        values[diagonal[self.velocity_count:]] = -regularisation
        return values

    def full(self, values: np.ndarray) -> sp.csc_matrix:
        """Both triangles of the system with ``values`` on the stored pattern."""
        upper = self.problem.upper
        return full_from_upper(sp.csc_matrix((values, upper.indices, upper.indptr), shape=upper.shape))


def difference_matrix(k: int) -> sp.csr_matrix:
    """k x (k - 1) cell-divergence of face values in 1-D: (D u)_i = u_i - u_{i-1}, walls are zero."""
    return sp.diags([np.ones(k - 1), -np.ones(k - 1)], [0, -1], shape=(k, k - 1), format="csr")


def stokes_system(k: int = 24, viscosity: float = 1.0) -> StokesSystem:
    """Stokes flow in the unit cube on a k^3 marker-and-cell (staggered) grid.

    Unknowns: the three velocity components on the interior cell faces
    (3 k^2 (k - 1) of them, zero on the walls) followed by the pressures in
    all cells but the last one (k^3 - 1; pinning one pressure removes the
    constant mode). With h = 1/k,

        K = [[H, B^T], [B, 0]],   H = viscosity / h^2 * blockdiag(L_x, L_y, L_z),
                                  B = 1/h * [D_x, D_y, D_z] (rows of the pinned cell removed),

    where L_c is the 7-point Dirichlet Laplacian on the face grid of
    component c and D_c the face-to-cell difference in direction c. The
    (2,2) block is stored with explicit zeros on its diagonal, so that a
    regularisation -delta I can later be set on the same pattern.

    Exact inertia: (m, 0, n1) with n1 = 3 k^2 (k - 1) velocities, m = k^3 - 1 pressures.
    * H is SPD: each L_c is a Kronecker sum of SPD tridiag(-1, 2, -1).
    * B has full row rank m: B^T p (p extended by 0 in the pinned cell) is
      the pressure difference across every interior face, so B^T p = 0 makes p
      constant on the connected grid of cells, hence zero.
    * With S = B H^{-1} B^T (SPD by the two facts above),
      K = [[I, 0], [B H^{-1}, I]] diag(H, -S) [[I, H^{-1} B^T], [0, I]],
      a congruence, so by Sylvester's law K has n1 positive and m negative
      eigenvalues. The same holds with H + diag(s), s >= 0, and -delta I,
      delta >= 0, in place of H and 0 (then S + delta I is SPD).
    """
    if k < 2:
        raise ValueError("the Stokes grid needs k >= 2 cells per direction")
    h = 1.0 / k
    t_faces, t_cells = laplacian_1d(k - 1), laplacian_1d(k)
    difference = difference_matrix(k)
    identity = sp.identity(k, format="csr")
    blocks_h, blocks_b = [], []
    for component in range(3):
        blocks_h.append(kronecker_sum([t_faces if d == component else t_cells for d in range(3)]))
        factors = [difference if d == component else identity for d in range(3)]
        blocks_b.append(sp.kron(sp.kron(factors[0], factors[1]), factors[2], format="csr"))
    velocity_block = (viscosity / h**2) * sp.block_diag(blocks_h, format="csr")
    constraint = (1.0 / h) * sp.hstack(blocks_b, format="csr")[:-1, :]
    velocity_count = velocity_block.shape[0]
    pressure_count = constraint.shape[0]

    # Assemble the upper triangle from triplets so that the explicit zeros of the
    # (2,2) diagonal stay in the pattern (sparse sums would drop them).
    h_upper = sp.triu(velocity_block, format="coo")
    b_transposed = constraint.T.tocoo()
    pressure_diagonal = np.arange(velocity_count, velocity_count + pressure_count)
    rows = np.concatenate([h_upper.row, b_transposed.row, pressure_diagonal])
    cols = np.concatenate([h_upper.col, b_transposed.col + velocity_count, pressure_diagonal])
    vals = np.concatenate([h_upper.data, b_transposed.data, np.zeros(pressure_count)])
    n = velocity_count + pressure_count
    upper = sp.coo_matrix((vals, (rows, cols)), shape=(n, n)).tocsc()

    problem = Problem("stokes3d", upper, (pressure_count, 0, velocity_count),
                      f"3-D Stokes saddle point (MAC grid {k}^3): {velocity_count} velocities, "
                      f"{pressure_count} pressures, zero (2,2) block")
    if np.any(problem.diagonal_positions < 0):
        raise AssertionError("every diagonal entry of the Stokes system must be stored")
    return StokesSystem(problem, velocity_count, pressure_count, problem.upper.data.copy())


def stokes3d(k: int = 24) -> Problem:
    return stokes_system(k).problem


def kkt_quasidefinite(k: int = 150, regularisation: float = 1e-4) -> Problem:
    """Quasi-definite KKT system [[H, B^T], [B, -delta I]] of :func:`kkt` (H the 2-D Laplacian on a
    k^2 grid, k^2 // 3 random constraints), with every entry of the (2,2) diagonal stored.

    H is SPD and -(B H^-1 B^T + delta I) is negative definite whatever B, so by the congruence of
    :func:`saddle_point` the inertia is (rows of B, 0, k^2), and an LDL^T with diagonal D exists
    in every symmetric order (quasi-definite).
    """
    full = kkt(k, regularisation)
    constraints = full.shape[0] - k * k
    return Problem("kktqd", upper_triangle(full), (constraints, 0, k * k),
                   f"quasi-definite KKT: 2-D Laplacian {k}^2 grid, {constraints} random constraints, -{regularisation:g} I")


def stokes_grid_for(unknowns: int) -> int:
    """Smallest grid k whose Stokes system has at least ``unknowns`` unknowns."""
    k = 2
    while 3 * k * k * (k - 1) + k**3 - 1 < unknowns:
        k += 1
    return k


# ----------------------------------------------------------------------------
# Real matrices: gzip-compressed Matrix Market files holding the lower triangle,
# in tests/data (their source, licence and facts: tests/data/README.md)


REAL_MATRICES: dict[str, tuple[Inertia, int, str]] = {
    # name: (expected inertia, undetermined eigenvalues, description)
    "t2dal": ((4257, 0, 0), 1, "thermal model (all eigenvalues negative, one near 0)"),
    "bloweybq": ((0, 0, 10001), 1, "Cahn-Hilliard optimization (one eigenvalue near 0)"),
    "SiNa": ((5, 0, 5738), 0, "quantum chemistry, dense-ish fronts"),
    "cvxqp3": ((7500, 0, 10000), 0, "convex QP KKT, needs 2x2 and delayed pivots"),
}


def load_matrix_market(name: str, directory: Path = MATRIX_DIR) -> Problem:
    """The real matrix ``name`` with its recorded inertia; a missing file raises, it is never skipped."""
    inertia, undetermined, description = REAL_MATRICES[name]
    path = directory / f"{name}.mtx.gz"
    try:
        matrix = scipy.io.mmread(path, spmatrix=False)
    except TypeError:  # SciPy before 1.15 has no spmatrix keyword
        matrix = scipy.io.mmread(path)
    problem = Problem(name, upper_triangle(matrix), inertia, description, undetermined)
    if problem.n != sum(inertia):
        raise ValueError(f"{name}: dimension {problem.n} does not match the recorded inertia {inertia}")
    return problem


# ----------------------------------------------------------------------------
# Registry used by the benchmark: name -> (generator of size, default size, quick size)


def _real(name: str) -> Callable[[int | None], Problem]:
    return lambda _size: load_matrix_market(name)


GENERATORS: dict[str, tuple[Callable[[int | None], Problem], int | None, int | None]] = {
    **{name: (_real(name), None, None) for name in REAL_MATRICES},
    "laplace3d": (laplace3d, 50, 20),
    "laplace2d": (laplace2d, 500, 150),
    "stokes3d": (stokes3d, 24, 10),
    "helmholtz2d": (helmholtz, 300, 100),
    "kktqd": (kkt_quasidefinite, 150, 40),
}


def make(name: str, size: int | None = None, quick: bool = False) -> Problem:
    """The named problem at ``size`` (grid points per direction), or at its default or quick size."""
    if name not in GENERATORS:
        raise KeyError(f"unknown problem {name!r}; known: {', '.join(GENERATORS)}")
    generator, default_size, quick_size = GENERATORS[name]
    if size is None:
        size = quick_size if quick else default_size
    return generator(size)
