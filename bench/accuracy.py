"""Residual and normwise backward error of a computed solution, in the infinity norm."""

from __future__ import annotations

import numpy as np
import scipy.sparse as sp


def matrix_inf_norm(full: sp.spmatrix) -> float:
    """Largest absolute row sum of the full (both triangles) matrix."""
    return float(abs(full).sum(axis=1).max())


def residual_inf_norm(full: sp.spmatrix, x: np.ndarray, b: np.ndarray) -> np.ndarray:
    """||A x - b||_inf, one value per right-hand side column (a scalar array for 1-D b)."""
    return np.abs(full @ x - b).max(axis=0)


def backward_error(full: sp.spmatrix, x: np.ndarray, b: np.ndarray, norm_a: float | None = None) -> float:
    """Largest over the columns of ||A x - b|| / (||A|| ||x|| + ||b||) (inf-norms)."""
    if not np.all(np.isfinite(x)):
        return float("inf")
    if norm_a is None:
        norm_a = matrix_inf_norm(full)
    residual = residual_inf_norm(full, x, b)
    scale = norm_a * np.abs(x).max(axis=0) + np.abs(b).max(axis=0)
    with np.errstate(divide="ignore", invalid="ignore"):
        ratio = np.where(scale > 0, residual / scale, np.where(residual > 0, np.inf, 0.0))
    return float(np.max(ratio))
