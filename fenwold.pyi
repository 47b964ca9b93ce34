"""pybind11 sparse LDLT solver with symbolic reuse"""

import typing

import numpy
import numpy.typing

class LDLTSolver:
    """
    Construct an LDLT solver for a symmetric sparse matrix with reusable symbolic
    analysis.
    """

    def __init__(self, A: object, triangle: str = 'upper', ordering: str = 'amd', factorization: str = 'ldlt') -> None:
        """
        Construct an LDLT solver for a symmetric sparse matrix.

        Notes
        -----
        This class is not thread-safe. Do not call refactor() or solve() concurrently
        on the same solver instance from multiple Python threads.

        Symmetry is assumed but not checked. The selected stored triangle is assumed to
        match the matrix data actually provided. Passing a nonsymmetric matrix, or
        choosing the wrong stored triangle, may produce incorrect results or solver
        failure.

        The constructor performs both symbolic analysis and numeric factorization. To
        update the numeric values without re-analyzing, use refactor(). For a new
        sparsity pattern, create a new solver.

        Parameters
        ----------
        A : scipy.sparse.csc_matrix or csr_matrix
            Square sparse matrix. The solver uses CSC storage internally. CSR is
            accepted and converted to CSC.

        triangle : {'upper', 'lower'}
            Which stored triangle represents the symmetric matrix.

        ordering : {'default', 'amd', 'metis', 'colamd'}
            Fill-reducing ordering used during symbolic analysis.

        factorization : {'ldlt', 'ldlt_tpp', 'ldlt_sbk', 'ldlt_unpivoted'}
            LDLT variant. 'ldlt' is the default LDLT.
        """

    def refactor(self, values: typing.Annotated[numpy.typing.ArrayLike, numpy.float64]) -> None:
        """
        Reuse the existing numeric factorization for new values with the same sparsity
        pattern.

        Parameters
        ----------
        values : numpy.ndarray
            1D float64 array of nonzero values, in the same CSC storage order as
            the matrix passed to the constructor. The length must match the number
            of stored entries in the sparsity pattern (i.e., ``A.data`` from the
            original scipy sparse matrix).

            Non-float64 arrays are cast automatically, but passing float64 avoids
            the copy.
        """

    def solve(self, rhs: numpy.ndarray, inplace: bool = False) -> numpy.ndarray:
        """
        Solve Ax=b or AX=B.

        By default allocates and returns a new array. With inplace=True, overwrites
        rhs in place and returns it. Inplace requires:
        - 1D: writeable, C-contiguous float64
        - 2D: writeable, F-contiguous float64
        """

    def inertia(self) -> tuple:
        """Return (num_negative, num_zero, num_positive) pivots."""

    def info(self) -> dict: ...
    @property
    def n(self) -> int: ...
    @property
    def symbolic_status(self) -> str: ...
    @property
    def numeric_status(self) -> str: ...
