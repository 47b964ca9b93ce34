"""Deterministic test problems for the demo and the benchmark.

Every generator returns a :class:`Problem` whose ``upper`` is the upper triangle
(diagonal included) of a symmetric matrix as a canonical SciPy CSC matrix
(sorted row indices, no duplicates), ready for ``LDLTSolver(p.upper,
triangle="upper")``; its ``data`` array is the value order that ``refactor``
expects. ``full()`` gives both triangles, for residuals and for peers that need
the whole matrix.

Each problem states its exact inertia (negative, zero, positive eigenvalue
counts) when it is known, with the argument in the generator's docstring.
"""

from __future__ import annotations

from dataclasses import dataclass, field
from pathlib import Path
from typing import Callable

import numpy as np
import scipy.io
import scipy.sparse as sp

MATRIX_DIR = Path("/work/shared/matrices")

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
# Finite-difference operators


def laplacian_1d(k: int) -> sp.csr_matrix:
    """tridiag(-1, 2, -1) of order k: the Dirichlet second difference, SPD with
    eigenvalues 2 - 2 cos(i pi / (k + 1)), i = 1..k."""
    return sp.diags([-np.ones(k - 1), 2.0 * np.ones(k), -np.ones(k - 1)], [-1, 0, 1], format="csr")


def laplacian_1d_eigenvalues(k: int) -> np.ndarray:
    return 2.0 - 2.0 * np.cos(np.arange(1, k + 1) * np.pi / (k + 1))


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


def laplace(k: int, dim: int) -> Problem:
    """Dirichlet 5-point (dim=2) or 7-point (dim=3) Laplacian on a k^dim grid.

    The Kronecker sum of SPD second differences is SPD: inertia (0, 0, k^dim).
    """
    matrix = kronecker_sum([laplacian_1d(k)] * dim)
    n = k**dim
    stencil = {2: "5-point", 3: "7-point"}.get(dim, f"{2 * dim + 1}-point")
    return Problem(f"laplace{dim}d", upper_triangle(matrix), (0, 0, n),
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
    mu = laplacian_1d_eigenvalues(k)
    eigenvalues = mu
    for _ in range(dim - 1):
        eigenvalues = np.add.outer(eigenvalues, mu).ravel()
    eigenvalues = np.sort(eigenvalues)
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
    matrix = kronecker_sum([laplacian_1d(k)] * dim) - sigma * sp.identity(n, format="csr")
    return Problem(f"helmholtz{dim}d", upper_triangle(matrix), (negative, 0, n - negative),
                   f"{dim}-D Laplacian - {sigma:.6g} I, {k}^{dim} grid ({negative} negative, "
                   f"spectrum {distance:.2e} away from 0)")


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


def stokes_grid_for(unknowns: int) -> int:
    """Smallest grid k whose Stokes system has at least ``unknowns`` unknowns."""
    k = 2
    while 3 * k * k * (k - 1) + k**3 - 1 < unknowns:
        k += 1
    return k


# ----------------------------------------------------------------------------
# Real matrices (Matrix Market files holding the lower triangle)


REAL_MATRICES: dict[str, tuple[Inertia, int, str]] = {
    # name: (expected inertia, undetermined eigenvalues, description)
    "t2dal": ((4257, 0, 0), 1, "thermal model (all eigenvalues negative, one near 0)"),
    "bloweybq": ((0, 0, 10001), 1, "Cahn-Hilliard optimization (one eigenvalue near 0)"),
    "SiNa": ((5, 0, 5738), 0, "quantum chemistry, dense-ish fronts"),
    "cvxqp3": ((7500, 0, 10000), 0, "convex QP KKT, needs 2x2 and delayed pivots"),
}


def load_matrix_market(name: str, directory: Path = MATRIX_DIR) -> Problem:
    inertia, undetermined, description = REAL_MATRICES[name]
    try:
        matrix = scipy.io.mmread(directory / f"{name}.mtx", spmatrix=False)
    except TypeError:  # SciPy before 1.15 has no spmatrix keyword
        matrix = scipy.io.mmread(directory / f"{name}.mtx")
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
}


def make(name: str, size: int | None = None, quick: bool = False) -> Problem:
    """The named problem at ``size`` (grid points per direction), or at its default or quick size."""
    if name not in GENERATORS:
        raise KeyError(f"unknown problem {name!r}; known: {', '.join(GENERATORS)}")
    generator, default_size, quick_size = GENERATORS[name]
    if size is None:
        size = quick_size if quick else default_size
    return generator(size)
