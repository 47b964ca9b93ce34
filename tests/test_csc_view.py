"""Intake of the caller's SciPy matrix: accepted forms, rejections, no side effects."""
import weakref

import numpy as np
import pytest
import scipy.sparse as sp

from fenwold import LDLTSolver
# Stored upper triangle of a 3x3 positive definite matrix, and the full matrix.
from problems import SMALL_SPD as FULL
from problems import SMALL_SPD_UPPER as UPPER


def upper_csc():
    return sp.csc_matrix(UPPER)


def tampered(**arrays):
    """A canonical-looking CSC matrix whose arrays were replaced afterwards."""
    A = upper_csc()
    for name, value in arrays.items():
        setattr(A, name, np.asarray(value))
    A.has_canonical_format = True
    return A


def with_shape(shape):
    A = upper_csc()
    A.has_canonical_format = True
    A._shape = shape
    return A


@pytest.mark.parametrize(
    "make, message",
    [
        (lambda: UPPER, "expected a SciPy sparse matrix"),
        (lambda: UPPER.tolist(), "expected a SciPy sparse matrix"),
        (lambda: None, "expected a SciPy sparse matrix"),
        (lambda: sp.coo_array(np.array([1.0, 0.0, 2.0])), "expected a 2D sparse matrix"),
        (lambda: sp.csc_matrix(np.ones((3, 4))), "matrix must be square"),
        (lambda: with_shape((2**31, 2**31)), "matrix dimension does not fit in C int"),
        (lambda: with_shape((-1, -1)), "matrix dimension does not fit in C int"),
        (lambda: tampered(data=np.ones((5, 1))), "CSC arrays must be 1D"),
        (lambda: tampered(indptr=np.array([[0, 2], [3, 5]])), "CSC arrays must be 1D"),
        (lambda: tampered(indptr=np.array([0, 1, 3])), "invalid CSC indptr length"),
        (lambda: tampered(data=np.ones(4)), "CSC indices and data must have the same length"),
        (lambda: tampered(indptr=np.array([0, 3, -1, 5])), "indptr must be nonnegative"),
        (lambda: tampered(indptr=np.array([0, 3, 1, 5])), "indptr must be nondecreasing"),
        (lambda: tampered(indices=np.array([0, 0, 1, 3, 2], dtype=np.int32)), "row index out of bounds"),
        (lambda: tampered(indices=np.array([0, 0, 1, -1, 2], dtype=np.int32)), "row index out of bounds"),
        # Out-of-range entries past the last column pointer are still rejected.
        (lambda: tampered(indptr=np.array([0, 1, 2, 3]), indices=np.array([0, 0, 1, 7, 2], dtype=np.int32)),
         "row index out of bounds"),
        (lambda: tampered(indptr=np.array([0, 1, 3, 6])), "indptr exceeds number of stored entries"),
    ],
)
def test_rejections(make, message):
    with pytest.raises(ValueError) as error:
        LDLTSolver(make())
    assert str(error.value) == message


def test_unconvertible_arrays_raise_numpy_errors():
    A = tampered(data=np.array(["x"] * 5, dtype=object))
    with pytest.raises(ValueError, match="could not convert"):
        LDLTSolver(A)


class Recording(sp.csr_matrix):
    """Records the conversion methods called on the caller's object."""

    def tocsc(self, *args, **kwargs):
        self.__dict__.setdefault("calls", []).append(("tocsc", args, kwargs))
        return super().tocsc(*args, **kwargs)

    def copy(self):
        self.__dict__.setdefault("calls", []).append(("copy", (), {}))
        return super().copy()


class RecordingCOO(sp.coo_matrix):
    def tocsc(self, *args, **kwargs):
        self.__dict__.setdefault("calls", []).append(("tocsc", args, kwargs))
        return super().tocsc(*args, **kwargs)


def test_non_square_matrix_is_not_converted():
    A = Recording(np.ones((3, 4)))
    with pytest.raises(ValueError, match="^matrix must be square$"):
        LDLTSolver(A)
    assert A.__dict__.get("calls", []) == []


@pytest.mark.parametrize(
    "make, calls",
    [
        (lambda: Recording(UPPER), [("tocsc", (), {"copy": False})]),
        # Duplicate coordinates: the converted object is canonicalised, never the caller's.
        (lambda: RecordingCOO((np.array([4.0, 0.5, 0.5, 5.0, 2.0, 6.0]),
                               (np.array([0, 0, 0, 1, 1, 2]), np.array([0, 1, 1, 1, 2, 2]))), shape=(3, 3)),
         [("tocsc", (), {})]),
    ],
)
def test_conversion_calls_and_result(make, calls, check_solution):
    A = make()
    before = (A.data.copy(), A.format)
    solver = LDLTSolver(A)
    assert A.__dict__["calls"] == calls
    np.testing.assert_array_equal(A.data, before[0])
    assert A.format == before[1]
    b = np.array([1.0, 2.0, 3.0])
    check_solution(sp.csc_matrix(FULL), solver.solve(b), b)


def test_non_canonical_csc_is_copied_and_left_alone(check_solution):
    # Column 1 holds its diagonal entry twice; column 2 lists rows 2 and 1 (unsorted).
    A = sp.csc_matrix((np.array([4.0, 1.0, 2.5, 2.5, 6.0, 2.0]),
                       np.array([0, 0, 1, 1, 2, 1], dtype=np.int32),
                       np.array([0, 1, 4, 6], dtype=np.int32)), shape=(3, 3))
    data, indices, indptr = A.data.copy(), A.indices.copy(), A.indptr.copy()
    flags = (A.has_canonical_format, A.has_sorted_indices)
    assert flags == (False, False)
    solver = LDLTSolver(A)
    np.testing.assert_array_equal(A.data, data)
    np.testing.assert_array_equal(A.indices, indices)
    np.testing.assert_array_equal(A.indptr, indptr)
    assert (A.has_canonical_format, A.has_sorted_indices) == flags
    # The stored pattern is the canonical one: 5 entries, refactor wants that many.
    with pytest.raises(ValueError, match="with 5 elements"):
        solver.refactor(np.ones(6))
    b = np.array([1.0, 2.0, 3.0])
    check_solution(sp.csc_matrix(FULL), solver.solve(b), b)


def held_after_swap(A, name):
    """Whether the solver built from A keeps A's own array `name` alive."""
    original = getattr(A, name)
    ref = weakref.ref(original)
    solver = LDLTSolver(A)
    setattr(A, name, original.copy())
    del original
    return solver, ref() is not None


@pytest.mark.parametrize(
    "make, data_shared, indices_shared",
    [
        (lambda: upper_csc(), True, True),
        (lambda: sp.csc_matrix(UPPER.astype(np.float32)), False, True),
        (lambda: tampered(indices=upper_csc().indices.astype(np.int64), indptr=upper_csc().indptr.astype(np.int64)),
         True, False),
        (lambda: sp.csc_matrix(UPPER.astype(np.int64)), False, True),
    ],
)
def test_arrays_are_used_without_copy_only_when_types_match(make, data_shared, indices_shared):
    _, data_held = held_after_swap(make(), "data")
    _, indices_held = held_after_swap(make(), "indices")
    assert (data_held, indices_held) == (data_shared, indices_shared)


def test_refactor_releases_the_original_values():
    A = upper_csc()
    solver, held = held_after_swap(A, "data")
    assert held
    ref = weakref.ref(A)
    del A
    assert ref() is not None  # the pattern keeps the caller's matrix
    solver.refactor(np.array([4.0, 1.0, 5.0, 2.0, 6.0]))
    assert ref() is not None
    del solver
    assert ref() is None


@pytest.mark.parametrize(
    "make, caller_kept",
    [(upper_csc, True), (lambda: sp.csr_matrix(UPPER), False), (lambda: sp.coo_matrix(UPPER), False)],
)
def test_solver_holds_the_caller_matrix_only_when_it_is_canonical_csc(make, caller_kept):
    A = make()
    ref = weakref.ref(A)
    solver = LDLTSolver(A)
    del A
    assert (ref() is not None) == caller_kept
    assert solver.n == 3


def test_sparse_array_classes_are_accepted(check_solution):
    b = np.array([1.0, 2.0, 3.0])
    for A in (sp.csc_array(UPPER), sp.csr_array(UPPER), sp.dok_array(UPPER), sp.lil_array(UPPER)):
        check_solution(sp.csc_matrix(FULL), LDLTSolver(A).solve(b), b)


def test_empty_matrix_passes_intake_but_not_analysis():
    with pytest.raises(RuntimeError) as error:
        LDLTSolver(sp.csc_matrix((0, 0)))
    assert str(error.value) == "symbolic factorization failed: SparseParameterError"
