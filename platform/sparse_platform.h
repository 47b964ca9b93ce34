/*
 * Records and operations of the sparse LDL^T platform the solver core calls.
 *
 * C-compatible: usable from C and C++ without Python. Every operation is
 * noexcept at the boundary; failures are reported through the `status`
 * member of the returned or updated record, never by throwing. All
 * operations may be called with the interpreter's thread state released.
 */
#ifndef FENWOLD_PLATFORM_SPARSE_PLATFORM_H
#define FENWOLD_PLATFORM_SPARSE_PLATFORM_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#define FENWOLD_NOEXCEPT noexcept
extern "C" {
#else
#define FENWOLD_NOEXCEPT
#endif

typedef int32_t SparseStatus_t;

enum {
  SparseStatusOK = 0,
  SparseFactorizationFailed = -1,
  SparseMatrixIsSingular = -2,
  SparseInternalError = -3,
  SparseParameterError = -4,
  SparseStatusReleased = -2147483647
};

/* Matrix attribute bits. */
enum {
  SparseAttributeTranspose = 1u << 0,
  SparseAttributeLowerTriangle = 1u << 1, /* clear: upper triangle */
  SparseAttributeKindShift = 2,
  SparseAttributeKindMask = 3u << 2,
  SparseAttributeKindOrdinary = 0u << 2,
  SparseAttributeKindSymmetric = 3u << 2
};

/* Factorization types. */
enum {
  SparseFactorizationLDLT = 1,
  SparseFactorizationLDLTUnpivoted = 2,
  SparseFactorizationLDLTSBK = 3,
  SparseFactorizationLDLTTPP = 4
};

/* Ordering methods. */
enum {
  SparseOrderDefault = 0,
  SparseOrderUser = 1,
  SparseOrderAMD = 2,
  SparseOrderMetis = 3,
  SparseOrderCOLAMD = 4
};

/* Scaling methods. SparseScalingMatching equilibrates and, when that leaves a
   small diagonal entry (saddle point and KKT systems), scales by a
   maximum-product matching instead; SparseScalingDefault equilibrates. */
enum { SparseScalingDefault = 0, SparseScalingUser = 1, SparseScalingNone = 2, SparseScalingMatching = 3 };

typedef struct {
  int32_t rowCount;
  int32_t columnCount;
  const int64_t *columnStarts; /* columnCount + 1 entries */
  const int32_t *rowIndices;
  uint16_t attributes;
  uint8_t blockSize;
} MatrixStructureRecord;

typedef struct {
  MatrixStructureRecord structure;
  const double *data;
} MatrixRecord;

typedef struct {
  SparseStatus_t status;
  int32_t rowCount;
  int32_t columnCount;
  uint16_t attributes;
  uint8_t blockSize;
  uint8_t factorizationType;
  void *opaqueHandle;
  size_t workspaceSizeFloat;
  size_t workspaceSizeDouble;
  size_t factorSizeFloat;
  size_t factorSizeDouble;
} SymbolicFactorRecord;

typedef struct {
  SparseStatus_t status;
  uint32_t attributes;
  SymbolicFactorRecord symbolicFactorization;
  uint8_t userFactorStorage;
  void *opaqueHandle;
  size_t solveWorkspaceStatic;
  size_t solveWorkspacePerRHS;
} SparseOpaqueFactorization_Double;

typedef void *(*SparseAllocateFunction)(size_t);
typedef void (*SparseReleaseFunction)(void *);
typedef void (*SparseReportErrorFunction)(const char *);

typedef struct {
  int32_t control;
  int32_t orderMethod;
  const int32_t *order;                /* user order (orderMethod 1), n entries */
  const int32_t *ignoreRowsAndColumns; /* unused by this platform; must be null */
  SparseAllocateFunction malloc;
  SparseReleaseFunction free;
  SparseReportErrorFunction reportError;
} SymbolicOptionsRecord;

typedef struct {
  int32_t control;
  int32_t scalingMethod;
  const double *scaling; /* scalingMethod 1: n factors */
  double pivotTolerance;
  double zeroTolerance;
} NumericOptionsRecord;

typedef struct {
  int32_t count;
  double *data;
} DenseVectorRecord;

typedef struct {
  int32_t rowCount;
  int32_t columnCount;
  int32_t columnStride;
  uint32_t attributes;
  double *data;
} DenseMatrixRecord;

/* The numeric options a factorization uses when the caller supplies none. */
NumericOptionsRecord SparseDefaultNumericOptions(void) FENWOLD_NOEXCEPT;

/* 1. Ordering and symbolic analysis. status 0 on success, -4 for invalid
 * arguments (nothing is left allocated), -3 on allocation failure. */
SymbolicFactorRecord _SparseSymbolicFactorSymmetric(uint8_t factorizationType,
                                                    MatrixStructureRecord structure,
                                                    SymbolicOptionsRecord options) FENWOLD_NOEXCEPT;

/* The options (allocation and release functions included) kept with a symbolic factor. */
SymbolicOptionsRecord _SparseGetOptionsFromSymbolicFactor(const SymbolicFactorRecord *symbolic) FENWOLD_NOEXCEPT;

/* 2. Numeric factorization. Factor storage and the temporary workspace come from
 * the allocation function kept with the symbolic factor; a non-null
 * `workspace` of at least workspaceSizeDouble bytes, 16-byte aligned, is used
 * instead of a temporary one (a refactor takes the same). `factorStorage` must be null: storage always belongs to
 * the factorization. Status -4 for invalid arguments, among them numeric
 * options with a NaN tolerance or a non-finite user scaling factor. When
 * status is not 0, nothing is left allocated and opaqueHandle is null: the
 * record needs no release. */
SparseOpaqueFactorization_Double _SparseNumericFactorSymmetric_Double(const SymbolicFactorRecord *symbolic,
                                                                      const MatrixRecord *matrix,
                                                                      const NumericOptionsRecord *options,
                                                                      void *factorStorage,
                                                                      void *workspace) FENWOLD_NOEXCEPT;

/* The numeric options stored with a factorization. */
NumericOptionsRecord _SparseGetOptionsFromNumericFactor_Double(const SparseOpaqueFactorization_Double *factor)
    FENWOLD_NOEXCEPT;

/* 3. Refactor new values of the same pattern into `factor`, in place. A
 * matrix of another size or entry count, or options refused as in 2., give
 * status -4 and leave the factorization live (and unusable for solves). */
void _SparseRefactorSymmetric_Double(const MatrixRecord *matrix, SparseOpaqueFactorization_Double *factor,
                                     const NumericOptionsRecord *options, void *workspace) FENWOLD_NOEXCEPT;

/* 4. Solve in place: the columns of `xb` are overwritten by the solutions.
 * `b` must be null. Refuses, writing nothing, unless factor->status is 0,
 * columnCount >= 1, columnStride >= rowCount and rowCount equals n.
 * `workspace` holds solveWorkspaceStatic + k * solveWorkspacePerRHS bytes. */
void _SparseSolveOpaque_Double(const SparseOpaqueFactorization_Double *factor, const DenseMatrixRecord *b,
                               const DenseMatrixRecord *xb, void *workspace) FENWOLD_NOEXCEPT;

/* 5. Pivot inertia: positive, zero and negative counts, in this order. */
SparseStatus_t SparseGetInertia(SparseOpaqueFactorization_Double factor, int *positive, int *zero,
                                int *negative) FENWOLD_NOEXCEPT;

/* 6. Release; numeric factorizations before the symbolic factor they use.
 * A zeroed record is a no-op. */
void _SparseDestroyOpaqueNumeric_Double(SparseOpaqueFactorization_Double *factor) FENWOLD_NOEXCEPT;
void _SparseDestroyOpaqueSymbolic(SymbolicFactorRecord *symbolic) FENWOLD_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif
