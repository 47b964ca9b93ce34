/*
 * Screens the matrix structure and options, returning the first problem found as a string literal,
 * or nullptr when there is none. The factorization type is tested first, then the structure, then
 * the options, whose check relies on a column count already shown to be positive. Within each step
 * a value is tested before it is used as a bound or an index.
 */
#include "engine/symbolic/argument_check.h"

#include <vector>

namespace fenwold::engine {

namespace {

const char* structure_error(const MatrixStructureRecord& structure) {
  const int32_t n = structure.columnCount;
  if (structure.rowCount < 1 || structure.columnCount < 1) return "the matrix has no rows or columns";
  if (structure.rowCount != structure.columnCount) return "the matrix is not square";
  if (structure.blockSize != 1) return "block size must be 1";
  if ((structure.attributes & SparseAttributeKindMask) != SparseAttributeKindSymmetric) {
    return "the matrix kind is not symmetric";
  }
  if ((structure.attributes & SparseAttributeTranspose) != 0) return "a transposed structure is not supported";
  const int64_t* starts = structure.columnStarts;
  if (starts == nullptr) return "column starts are missing";
  if (starts[0] < 0) return "column starts are negative";
  // Starts that never decrease from a non-negative first one keep every p of the index loop below
  // non-negative; starts[0] itself may be above zero.
  for (int32_t j = 0; j < n; ++j) {
    if (starts[j + 1] < starts[j]) return "column starts decrease";
  }
  // With no entries the row indices are never read, so a null pointer is accepted here.
  if (starts[n] == starts[0]) return nullptr;
  if (structure.rowIndices == nullptr) return "row indices are missing";
  for (int64_t p = starts[0]; p < starts[n]; ++p) {
    const int32_t i = structure.rowIndices[p];
    if (i < 0 || i >= n) return "a row index is out of range";
  }
  return nullptr;
}

const char* options_error(const SymbolicOptionsRecord& options, int32_t n) {
  if (options.ignoreRowsAndColumns != nullptr) return "ignoring rows and columns is not supported";
  if (options.orderMethod < SparseOrderDefault || options.orderMethod > SparseOrderCOLAMD) {
    return "unknown ordering method";
  }
  if (options.orderMethod != SparseOrderUser) return nullptr;
  if (options.order == nullptr) return "the user order is missing";
  std::vector<bool> seen(static_cast<std::size_t>(n), false);
  for (int32_t k = 0; k < n; ++k) {
    const int32_t v = options.order[k];
    // The range test must come first, as seen[v] needs 0 <= v < n. Passing n distinct values in
    // that range proves a permutation: for n = 3, {0, 2, 2} fails at k = 2.
    if (v < 0 || v >= n || seen[v]) return "the user order is not a permutation";
    seen[v] = true;
  }
  return nullptr;
}

}  // namespace

const char* symbolic_argument_error(uint8_t factorization_type, const MatrixStructureRecord& structure,
                                    const SymbolicOptionsRecord& options) {
  if (factorization_type < SparseFactorizationLDLT || factorization_type > SparseFactorizationLDLTTPP) {
    return "unknown factorization type";
  }
  if (const char* error = structure_error(structure)) return error;
  return options_error(options, structure.columnCount);
}

}  // namespace fenwold::engine
