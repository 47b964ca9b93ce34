"""Property-based fuzzing of the Python surface: random small symmetric matrices in random
formats and element types, valid and corrupted, with random right-hand sides. Every outcome
must be a correct solution (checked against dense NumPy) or one of the documented exceptions,
and the caller's objects must come back unchanged."""
import os

import numpy as np
import pytest
import scipy.sparse as sp

hypothesis = pytest.importorskip("hypothesis")
from hypothesis import HealthCheck, given, settings  # noqa: E402
from hypothesis import strategies as st  # noqa: E402

from fenwold import LDLTSolver  # noqa: E402
from problems import dense_inertia  # noqa: E402

# Enough to cover every corruption with every format in a CI run; raise it locally to fuzz longer.
EXAMPLES = int(os.environ.get("FENWOLD_FUZZ_EXAMPLES", "300"))
FUZZ = settings(max_examples=EXAMPLES, deadline=None, derandomize=True,
                suppress_health_check=[HealthCheck.too_slow, HealthCheck.data_too_large])

INTAKE_MESSAGES = {
    "expected a SciPy sparse matrix", "row index out of bounds", "indptr must be nondecreasing",
    "indptr must be nonnegative", "invalid CSC indptr length", "indptr exceeds number of stored entries",
    "CSC indices and data must have the same length", "CSC arrays must be 1D",
}
FACTOR_FAILURES = {"numeric factorization failed: SparseMatrixIsSingular",
                   "numeric factorization failed: SparseFactorizationFailed"}
CORRUPTIONS = ["none", "wide index", "negative index", "index = n", "non-monotone indptr", "long indptr end",
               "float indices", "misaligned data", "read-only arrays", "nan value", "zero row"]


def misaligned(values):
    out = np.frombuffer(bytearray(values.nbytes + 1), dtype=values.dtype, offset=1, count=values.size)
    out[...] = values
    return out


@st.composite
def cases(draw):
    n = draw(st.integers(1, 10))
    rng = np.random.default_rng(draw(st.integers(0, 2**32 - 1)))
    density = draw(st.sampled_from([0.0, 0.2, 0.5, 1.0]))
    M = sp.random(n, n, density=density, random_state=rng).toarray()
    diagonal = draw(st.sampled_from(["dominant", "mixed signs", "zero", "random"]))
    dense = M + M.T
    if diagonal == "dominant":
        dense += np.diag(np.abs(dense).sum(axis=1) + 1.0)
    elif diagonal == "mixed signs":
        dense += np.diag(np.where(np.arange(n) % 2 == 0, 1.0, -1.0) * (np.abs(dense).sum(axis=1) + 1.0))
    elif diagonal == "zero":
        np.fill_diagonal(dense, 0.0)
    return {
        "dense": dense,
        "triangle": draw(st.sampled_from(["upper", "lower"])),
        "format": draw(st.sampled_from(["csc", "csr", "coo", "lil", "csc_array", "csr_array"])),
        "index_dtype": draw(st.sampled_from([np.int32, np.int64, np.uint16, np.uint64])),
        "value_dtype": draw(st.sampled_from([np.float64, np.float32, np.int64])),
        "corruption": draw(st.sampled_from(CORRUPTIONS)),
        "ordering": draw(st.sampled_from(["default", "amd", "metis", "colamd"])),
        "factorization": draw(st.sampled_from(["ldlt", "ldlt_tpp", "ldlt_sbk", "ldlt_unpivoted"])),
        "rhs_columns": draw(st.sampled_from([None, 0, 1, 3])),
        "inplace": draw(st.booleans()),
        "rhs_misaligned": draw(st.booleans()),
    }


def build(case):
    """The stored triangle in the requested form, corrupted as requested; and the matrix it means."""
    dense = case["dense"].copy()
    n = dense.shape[0]
    if case["corruption"] == "zero row":
        dense[n // 2, :] = dense[:, n // 2] = 0.0
    half = np.triu(dense) if case["triangle"] == "upper" else np.tril(dense)
    values = half.astype(case["value_dtype"])
    meant = values.astype(np.float64)
    meant = meant + np.triu(meant, 1).T if case["triangle"] == "upper" else meant + np.tril(meant, -1).T
    kind = case["format"]
    corruption = case["corruption"]
    if corruption == "none" or kind in ("coo", "lil"):
        maker = {"csc": sp.csc_matrix, "csr": sp.csr_matrix, "coo": sp.coo_matrix, "lil": sp.lil_matrix,
                 "csc_array": sp.csc_array, "csr_array": sp.csr_array}[kind]
        return maker(values), meant, "none"
    A = (sp.csc_matrix if kind.startswith("csc") else sp.csr_matrix)(values)
    if kind.endswith("_array"):
        A = (sp.csc_array if kind.startswith("csc") else sp.csr_array)(A)
    indices = A.indices.astype(case["index_dtype"])
    indptr = A.indptr.astype(np.int64)
    data = A.data.copy()
    nnz = indices.size
    if corruption == "wide index" and nnz:
        indices = indices.astype(np.int64)
        indices[nnz // 2] += 2**32
    elif corruption == "negative index" and nnz:
        indices = indices.astype(np.int64)
        indices[0] = -1
    elif corruption == "index = n" and nnz:
        indices = indices.astype(np.int64)
        indices[-1] = n
    elif corruption == "non-monotone indptr" and n >= 2 and nnz:
        indptr[1] = nnz
        indptr[2 if n >= 3 else 1] = 0 if n >= 3 else indptr[1]
    elif corruption == "long indptr end":
        indptr[-1] = nnz + 3
    elif corruption == "float indices":
        indices = indices.astype(np.float64) + 0.25
    elif corruption == "misaligned data":
        data = misaligned(data)
    elif corruption == "read-only arrays":
        for array in (indices, indptr, data):
            array.flags.writeable = False
    elif corruption == "nan value" and nnz:
        data = data.astype(np.float64)
        data[nnz // 2] = np.nan
    else:
        corruption = "none"
    A.indices, A.indptr, A.data = indices, indptr, data
    # Pretend to be canonical half the time, so both intake paths see the corruption.
    canonical = bool(n % 2)
    A.has_canonical_format = canonical
    A.has_sorted_indices = canonical
    return A, meant, corruption


def snapshot(A):
    if hasattr(A, "indptr"):
        return [np.array(a, copy=True) for a in (A.data, A.indices, A.indptr)]
    return [A.toarray()]


def check_solution(meant, X, B):
    residual = np.abs(meant @ X - B).max(initial=0.0)
    bound = 1e-10 * (np.abs(meant).sum(axis=1).max(initial=0.0) * np.abs(X).max(initial=0.0)
                     + np.abs(B).max(initial=0.0))
    assert residual <= bound, (residual, bound)


@FUZZ
@given(cases())
def test_every_outcome_is_a_solution_or_a_documented_error(case):
    A, meant, corruption = build(case)
    before = snapshot(A)
    try:
        solver = LDLTSolver(A, triangle=case["triangle"], ordering=case["ordering"],
                            factorization=case["factorization"])
    except ValueError as error:
        assert str(error) in INTAKE_MESSAGES, error
        assert corruption not in ("none", "misaligned data", "read-only arrays", "nan value", "zero row")
        return
    except TypeError as error:
        assert corruption == "float indices" and "integer dtype" in str(error)
        return
    except RuntimeError as error:
        assert str(error) in FACTOR_FAILURES, error
        return
    finally:
        for kept, now in zip(before, snapshot(A)):
            np.testing.assert_array_equal(kept, now)
    assert corruption in ("none", "misaligned data", "read-only arrays", "zero row"), corruption
    n = meant.shape[0]
    # Inertia and solution are checked only where every eigenvalue is farther from zero than
    # 1e-8 times the largest: there a pivoted factorization must get both right.
    expected = dense_inertia(meant, rtol=1e-8)
    separated = expected[1] == 0
    pivoting = case["factorization"] in ("ldlt", "ldlt_tpp")
    if pivoting and separated:
        assert solver.inertia() == expected
    rng = np.random.default_rng(n)
    columns = case["rhs_columns"]
    B = rng.standard_normal(n) if columns is None else np.asfortranarray(rng.standard_normal((n, columns)))
    rhs = B.copy(order="F")
    if case["rhs_misaligned"] and columns is None:
        rhs = misaligned(rhs)
    try:
        X = solver.solve(rhs, inplace=case["inplace"])
    except RuntimeError as error:
        # Statically pivoted and unpivoted variants may meet an exact zero pivot.
        assert str(error) == "solve failed: SparseMatrixIsSingular" and not (pivoting and separated), error
        return
    if not case["inplace"]:
        np.testing.assert_array_equal(rhs, B)
    if pivoting and separated:
        check_solution(meant, X, B)
