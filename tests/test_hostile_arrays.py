"""Matrices and arrays a caller can build that the solver must refuse or handle exactly:
indices of wide or non-integer types, column pointers SciPy's own routines would trust,
and arrays whose elements sit at odd byte offsets."""
import numpy as np
import pytest
import scipy.sparse as sp

from fenwold import LDLTSolver
# Stored upper triangle of a 3x3 positive definite matrix, and the full matrix.
from problems import SMALL_SPD as FULL
from problems import SMALL_SPD_UPPER as UPPER

ROWS = np.array([0, 0, 1, 1, 2])  # the row indices of UPPER in CSC order


def with_arrays(canonical=True, **arrays):
    """UPPER in CSC form with some arrays replaced after construction."""
    A = sp.csc_matrix(UPPER)
    for name, value in arrays.items():
        setattr(A, name, value)
    A.has_canonical_format = canonical
    A.has_sorted_indices = canonical
    return A


def misaligned(values):
    """A writeable copy of `values` whose elements start one byte off alignment."""
    values = np.asarray(values)
    out = np.frombuffer(bytearray(values.nbytes + 1), dtype=values.dtype, offset=1, count=values.size)
    out = out.reshape(values.shape)
    out[...] = values
    assert not out.flags.aligned
    return out


@pytest.mark.parametrize(
    "indices",
    [
        # Each would become a valid row if narrowed to int32 first.
        ROWS.astype(np.int64) + np.array([0, 0, 2**32, 0, 0]),
        ROWS.astype(np.int64) - np.array([0, 0, 2**32, 0, 0]),
        ROWS.astype(np.uint64) + np.array([0, 0, 2**63, 0, 0], dtype=np.uint64),
        ROWS.astype(np.uint32) + np.array([0, 0, 2**31, 0, 0], dtype=np.uint32),
    ],
    ids=["int64+2^32", "int64-2^32", "uint64+2^63", "uint32+2^31"],
)
@pytest.mark.parametrize("canonical", [True, False])
def test_wide_row_indices_are_checked_before_narrowing(indices, canonical):
    with pytest.raises(ValueError, match="^row index out of bounds$"):
        LDLTSolver(with_arrays(canonical, indices=indices))


@pytest.mark.parametrize(
    "arrays, what",
    [
        ({"indices": ROWS + 0.7}, "CSC indices"),
        ({"indices": ROWS.astype(bool)}, "CSC indices"),
        ({"indptr": np.array([0.0, 1.0, 3.0, 5.0])}, "CSC indptr"),
    ],
)
def test_index_arrays_of_non_integer_type_are_refused(arrays, what):
    with pytest.raises(TypeError, match=f"^{what} must have an integer dtype"):
        LDLTSolver(with_arrays(**arrays))


@pytest.mark.parametrize("dtype", [np.uint8, np.int16, np.uint32, np.int64, np.uint64])
def test_index_arrays_of_any_integer_type_are_accepted(dtype):
    A = with_arrays(indices=ROWS.astype(dtype), indptr=np.array([0, 1, 3, 5], dtype=dtype))
    b = np.array([1.0, 2.0, 3.0])
    np.testing.assert_allclose(LDLTSolver(A).solve(b), np.linalg.solve(FULL, b), rtol=1e-13)


@pytest.mark.parametrize(
    "indptr, message",
    [
        (np.array([0, 2, 1, 5]), "indptr must be nondecreasing"),
        (np.array([0, 4, 2, 5]), "indptr must be nondecreasing"),
        (np.array([0, -3, 2, 5]), "indptr must be nonnegative"),
        (np.array([0, 1, 3, 9]), "indptr exceeds number of stored entries"),
        (np.array([0, 1, 3]), "invalid CSC indptr length"),
    ],
)
def test_column_pointers_are_checked_before_canonicalisation(indptr, message):
    """A non-canonical matrix is summed and sorted by SciPy, which trusts its column pointers."""
    A = with_arrays(canonical=False, indptr=indptr)
    before = (A.data.copy(), A.indices.copy(), A.indptr.copy())
    with pytest.raises(ValueError) as error:
        LDLTSolver(A)
    assert str(error.value) == message
    for kept, now in zip(before, (A.data, A.indices, A.indptr)):
        np.testing.assert_array_equal(kept, now)


def test_misaligned_matrix_arrays_solve_exactly():
    A = with_arrays(data=misaligned(sp.csc_matrix(UPPER).data), indices=misaligned(ROWS.astype(np.int32)),
                    indptr=misaligned(np.array([0, 1, 3, 5], dtype=np.int64)))
    b = np.array([1.0, 2.0, 3.0])
    np.testing.assert_allclose(LDLTSolver(A).solve(b), np.linalg.solve(FULL, b), rtol=1e-13)


def test_misaligned_refactor_values():
    solver = LDLTSolver(sp.csc_matrix(UPPER))
    solver.refactor(misaligned(2.0 * sp.csc_matrix(UPPER).data))
    b = np.array([1.0, 2.0, 3.0])
    np.testing.assert_allclose(solver.solve(b), np.linalg.solve(2.0 * FULL, b), rtol=1e-13)


@pytest.mark.parametrize("shape", [(3,), (3, 1), (3, 4)])
@pytest.mark.parametrize("inplace", [False, True])
def test_misaligned_right_hand_sides(shape, inplace):
    solver = LDLTSolver(sp.csc_matrix(UPPER))
    B = np.arange(1.0, 1.0 + np.prod(shape)).reshape(shape, order="F")
    rhs = misaligned(B) if len(shape) == 1 else np.asfortranarray(misaligned(B.T).T)
    assert not rhs.flags.aligned
    X = solver.solve(rhs, inplace=inplace)
    np.testing.assert_allclose(X, np.linalg.solve(FULL, B), rtol=1e-13)
    assert (X is rhs) == inplace
    np.testing.assert_array_equal(rhs, X if inplace else B)
