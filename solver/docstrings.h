// Python-visible documentation of LDLTSolver and its methods.
#pragma once

namespace fenwold::docstrings {

inline constexpr const char* kClass =
    "\nConstruct an LDLT solver for a symmetric sparse matrix with reusable symbolic\nanalysis.\n";

// Adjacent literals are joined with nothing between them, so each line has to carry its own
// newline. The option names repeat those accepted by parse_triangle, parse_ordering and
// parse_factorization; a name listed here but not handled there is rejected when the solver is
// constructed, so change both together.
inline constexpr const char* kInit =
    "\n"
    "Construct an LDLT solver for a symmetric sparse matrix.\n"
    "\n"
    "Notes\n"
    "-----\n"
    "This class is not thread-safe. Do not call refactor() or solve() concurrently\n"
    "on the same solver instance from multiple Python threads.\n"
    "\n"
    "Symmetry is assumed but not checked. The selected stored triangle is assumed to\n"
    "match the matrix data actually provided. Passing a nonsymmetric matrix, or\n"
    "choosing the wrong stored triangle, may produce incorrect results or solver\n"
    "failure.\n"
    "\n"
    "The constructor performs both symbolic analysis and numeric factorization. To\n"
    "update the numeric values without re-analyzing, use refactor(). For a new\n"
    "sparsity pattern, create a new solver.\n"
    "\n"
    "Parameters\n"
    "----------\n"
    "A : scipy.sparse.csc_matrix or csr_matrix\n"
    "    Square sparse matrix. The solver uses CSC storage internally. CSR is\n"
    "    accepted and converted to CSC.\n"
    "\n"
    "triangle : {'upper', 'lower'}\n"
    "    Which stored triangle represents the symmetric matrix.\n"
    "\n"
    "ordering : {'default', 'amd', 'metis', 'colamd'}\n"
    "    Fill-reducing ordering used during symbolic analysis.\n"
    "\n"
    "factorization : {'ldlt', 'ldlt_tpp', 'ldlt_sbk', 'ldlt_unpivoted'}\n"
    "    LDLT variant. 'ldlt' is the default LDLT.\n";

// Order matters as much as length, because values are matched to the pattern by position. A
// pattern with 5 stored entries takes 5 values, duplicates included, and a count check cannot
// notice that two of them were swapped.
inline constexpr const char* kRefactor =
    "\n"
    "Reuse the existing numeric factorization for new values with the same sparsity\n"
    "pattern.\n"
    "\n"
    "Parameters\n"
    "----------\n"
    "values : numpy.ndarray\n"
    "    1D float64 array of nonzero values, in the same CSC storage order as\n"
    "    the matrix passed to the constructor. The length must match the number\n"
    "    of stored entries in the sparsity pattern (i.e., ``A.data`` from the\n"
    "    original scipy sparse matrix).\n"
    "\n"
    "    Non-float64 arrays are cast automatically, but passing float64 avoids\n"
    "    the copy.\n";

// The two layouts correspond to DoubleVector and DoubleColumns in the solver class. Matrices are
// column-major because the engine treats each column as one right-hand side and reaches the next
// by a fixed stride.
inline constexpr const char* kSolve =
    "\n"
    "Solve Ax=b or AX=B.\n"
    "\n"
    "By default allocates and returns a new array. With inplace=True, overwrites\n"
    "rhs in place and returns it. Inplace requires:\n"
    "- 1D: writeable, C-contiguous float64\n"
    "- 2D: writeable, F-contiguous float64\n";

// The order is that of the tuple built in LDLTSolver::inertia, the reverse of the platform call's
// outputs. A diagonal matrix with entries 2, -1 and 4 gives (1, 0, 2).
inline constexpr const char* kInertia = "Return (num_negative, num_zero, num_positive) pivots.";

}  // namespace fenwold::docstrings
