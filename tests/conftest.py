import numpy as np
import pytest
import scipy.sparse as sp


class Systems:
    """Small symmetric test matrices, built full; `stored` keeps one triangle."""

    @staticmethod
    def spd(n, seed=0, density=0.2):
        rng = np.random.default_rng(seed)
        M = sp.random(n, n, density=density, random_state=rng)
        A = M + M.T
        # Diagonal dominance keeps it well conditioned and positive definite.
        A = A + sp.diags(np.asarray(abs(A).sum(axis=1)).ravel() + 1.0)
        return sp.csc_matrix(A)

    @staticmethod
    def indefinite(n, seed=0, density=0.2):
        rng = np.random.default_rng(seed)
        M = sp.random(n, n, density=density, random_state=rng)
        A = M + M.T
        signs = np.where(np.arange(n) % 3 == 0, -1.0, 1.0)
        A = A + sp.diags(signs * (np.asarray(abs(A).sum(axis=1)).ravel() + 1.0))
        return sp.csc_matrix(A)

    @staticmethod
    def kkt(n, m, seed=0):
        """[[H, B^T], [B, 0]] with H positive definite and B of full row rank."""
        rng = np.random.default_rng(seed)
        H = Systems.spd(n, seed=seed)
        B = sp.random(m, n, density=0.3, random_state=rng) + sp.eye(m, n)
        return sp.csc_matrix(sp.bmat([[H, B.T], [B, None]]))

    @staticmethod
    def stored(A, triangle="upper", fmt="csc"):
        half = sp.triu(A) if triangle == "upper" else sp.tril(A)
        return half.asformat(fmt)

    @staticmethod
    def make(kind, n, seed=0):
        if kind == "spd":
            return Systems.spd(n, seed)
        if kind == "indefinite":
            return Systems.indefinite(n, seed)
        if kind == "kkt":
            return Systems.kkt(n - n // 3, n // 3, seed)
        raise ValueError(kind)


def assert_solves(A, x, b):
    """x solves A x = b as well as a dense solve does."""
    reference = np.linalg.solve(A.toarray(), b)
    scale = max(1.0, float(np.abs(reference).max(initial=0.0)))
    np.testing.assert_allclose(x, reference, rtol=1e-8, atol=1e-10 * scale)


@pytest.fixture(scope="session")
def systems():
    return Systems


@pytest.fixture(scope="session")
def check_solution():
    return assert_solves
