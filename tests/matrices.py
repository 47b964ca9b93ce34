"""Test matrix families, built deterministically, with the facts tests check."""

import pathlib

import numpy as np
import pytest
import scipy.io
import scipy.sparse as sp
import scipy.sparse.linalg

# The real test matrices live in the shared folder beside the checkout.
SHARED_MATRICES = next(
    (path for path in (pathlib.Path(__file__).resolve().parents[2] / "shared" / "matrices",
                       pathlib.Path("/work/shared/matrices")) if path.is_dir()),
    None)


def laplacian_1d(k):
    return sp.diags([-np.ones(k - 1), 2 * np.ones(k), -np.ones(k - 1)], [-1, 0, 1])


def laplacian_2d(k):
    one = laplacian_1d(k)
    eye = sp.identity(k)
    return (sp.kron(one, eye) + sp.kron(eye, one)).tocsc()


def laplacian_3d(k):
    one = laplacian_1d(k)
    eye = sp.identity(k)
    return (sp.kron(sp.kron(one, eye), eye) + sp.kron(sp.kron(eye, one), eye) + sp.kron(sp.kron(eye, eye), one)).tocsc()


def kkt(k, regularisation=0.0, seed=0):
    """[[H, B^T], [B, -reg I]] with H a 2-D Laplacian and B a random full-row-rank constraint block."""
    rng = np.random.default_rng(seed)
    H = laplacian_2d(k)
    n1 = H.shape[0]
    m = n1 // 3
    B = sp.random(m, n1, density=3.0 / n1, random_state=rng) + sp.eye(m, n1)
    C = -regularisation * sp.identity(m)
    return sp.bmat([[H, B.T], [B, C]]).tocsc()


def saddle_zero_block(k, seed=1):
    """A saddle point system whose zero (2,2) block needs 2x2 pivots."""
    return kkt(k, 0.0, seed)


def helmholtz(k, shift):
    """2-D Laplacian shifted into the interior of its spectrum: many negative eigenvalues."""
    return (laplacian_2d(k) - shift * sp.identity(k * k)).tocsc()


def zero_diagonal_random(n, seed=2):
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
    return symmetric_from_triangle(upper)


def badly_scaled(A, seed=3):
    rng = np.random.default_rng(seed)
    d = 10.0 ** rng.uniform(-6, 6, A.shape[0])
    D = sp.diags(d)
    return (D @ A @ D).tocsc()


def shared_matrix(name):
    if SHARED_MATRICES is None:
        pytest.skip("the shared test matrices are not beside this checkout")
    return sp.csc_matrix(scipy.io.mmread(SHARED_MATRICES / f"{name}.mtx", spmatrix=False))


def dense_inertia(A):
    eigenvalues = np.linalg.eigvalsh(A.toarray())
    scale = np.max(np.abs(eigenvalues)) if eigenvalues.size else 1.0
    tol = scale * A.shape[0] * np.finfo(float).eps
    return (int(np.sum(eigenvalues < -tol)), int(np.sum(np.abs(eigenvalues) <= tol)), int(np.sum(eigenvalues > tol)))


def backward_error(A, x, b):
    r = A @ x - b
    norm_a = scipy.sparse.linalg.norm(A, np.inf)
    return np.linalg.norm(r, np.inf) / (norm_a * np.linalg.norm(x, np.inf) + np.linalg.norm(b, np.inf))


def stored_triangle(A, triangle):
    return sp.triu(A, format="csc") if triangle == "upper" else sp.tril(A, format="csc")


def symmetric_from_triangle(T):
    """The full symmetric matrix whose upper or lower triangle T stores."""
    return (T + T.T - sp.diags(T.diagonal())).tocsc()
